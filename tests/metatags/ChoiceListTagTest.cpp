// @CHOICELIST: the select form with its marks and attributes, the radio
// grid and its fill orders, and the errors that leave the tag in the text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TagRequest.h"
#include "base/ErrorNumbers.h"

namespace {

using namespace tagrequest;

// Fixture whose tests share five arrays, held as local variables of the request and made anew
// before each test. The tags under test reach them through <@VAR name>, so array building and
// variable lookup take part in these tests too.
class ChoiceListTag : public TagRequest {
protected:
    void SetUp() override
    {
        // The base goes first because MakeArray expands tags through it.
        TagRequest::SetUp();
        MakeArray("abc", "a,b,c");
        MakeArray("nums", "1,2,3");
        MakeArray("five", "a,b,c,d,e");
        // A semicolon starts a new row, so this is a column of two cells, while "abc" is one row
        // of three. A SELECTED array may thus have another shape than the options.
        MakeArray("pick", "b;c");
        MakeArray("square", "1,2;3,4");
    }
    // Builds the array in the tag language itself: the inner @ARRAY parses the cells and @ASSIGN
    // stores the result, leaving no output, hence the expected "". A failed ASSERT leaves this
    // helper alone and SetUp goes on, but gtest then skips the test body.
    void MakeArray(const std::string& name, const std::string& cells)
    {
        ASSERT_EQ("", Expand("<@ASSIGN NAME=" + name + " SCOPE=local VALUE=\"<@ARRAY VALUE='" +
                             cells + "'>\">"));
    }
    // The radio grid reduced to its buttons' values, rows split by '/',
    // cells by ',', an empty cell as '-'.
    static std::string Layout(const std::string& html)
    {
        std::string layout;
        size_t row = html.find("<TR");
        while (row != std::string::npos) {
            const size_t rowEnd = html.find("</TR>", row);
            if (!layout.empty())
                layout += '/';
            std::string cells;
            // The search for a cell may run into the next row, so rowEnd bounds it. npos is the
            // largest size_t and ends the loop as well.
            for (size_t cell = html.find("<TD", row); cell < rowEnd;
                 cell = html.find("<TD", cell + 1)) {
                if (!cells.empty())
                    cells += ',';
                const size_t cellEnd = html.find("</TD>", cell);
                const size_t value = html.find("value=\"", cell);
                // An empty cell has no value of its own, so the search finds the next cell's
                // button or npos. Both lie beyond cellEnd, which is how the gap is noticed.
                if (value > cellEnd) {
                    cells += '-';
                    continue;
                }
                // Seven is the length of value=" including the quote. With value at 10 the text
                // starts at 17, and a closing quote at 18 gives a length of 18 - 17 = 1.
                cells += html.substr(value + 7, html.find('"', value + 7) - value - 7);
            }
            layout += cells;
            row = html.find("<TR", rowEnd);
        }
        return layout;
    }
};

TEST_F(ChoiceListTag, SelectFormMarksOptionsByValueOrText)
{
    struct Case {
        std::string attributes;
        std::string options;  // the OPTION elements expected
    };
    // SELECTED=B marks b, so case is ignored. With VALUES given, both the value 2 and the text b
    // select the second option, and an array marks each option it names.
    const std::vector<Case> cases = {
        {"SELECTED=B", "<OPTION>a</OPTION>\n<OPTION SELECTED>b</OPTION>\n<OPTION>c</OPTION>\n"},
        {"VALUES='<@VAR nums>' SELECTED=2",
         "<OPTION VALUE=\"1\">a</OPTION>\n<OPTION VALUE=\"2\" SELECTED>b</OPTION>\n"
         "<OPTION VALUE=\"3\">c</OPTION>\n"},
        {"VALUES='<@VAR nums>' SELECTED=b",
         "<OPTION VALUE=\"1\">a</OPTION>\n<OPTION VALUE=\"2\" SELECTED>b</OPTION>\n"
         "<OPTION VALUE=\"3\">c</OPTION>\n"},
        {"SELECTED='<@VAR pick>'",
         "<OPTION>a</OPTION>\n<OPTION SELECTED>b</OPTION>\n<OPTION SELECTED>c</OPTION>\n"},
        {"SELECTED=z", "<OPTION>a</OPTION>\n<OPTION>b</OPTION>\n<OPTION>c</OPTION>\n"},
        // No selection given preselects nothing.
        {"", "<OPTION>a</OPTION>\n<OPTION>b</OPTION>\n<OPTION>c</OPTION>\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ("<SELECT NAME=ChoiceList  SIZE=1>\n" + c.options + "</SELECT>\n",
                  Expand("<@CHOICELIST OPTIONS='<@VAR abc>' " + c.attributes + ">"))
            << c.attributes;
    }
    // A selection that matches nothing, such as z, is no error.
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(ChoiceListTag, SelectElementAttributes)
{
    const std::string options = "<OPTION>a</OPTION>\n<OPTION>b</OPTION>\n<OPTION>c</OPTION>\n";
    struct Case {
        std::string attributes;
        std::string head;
    };
    // A bare first word serves as the name, and an empty SIZE falls back to 1. MULTIPLE in
    // SELECTEXTRAS is dropped when the attribute was given as well, but the lower-case spelling is
    // kept. Event handlers come before SIZE, onBlur ahead of onClick whatever their order in the
    // tag, with "; return true;" appended.
    const std::vector<Case> cases = {
        {"pick SIZE=''", "<SELECT NAME=pick  SIZE=1>"},
        {"NAME=pick SIZE=4 CLASS=k STYLE='color: red'",
         "<SELECT NAME=pick  SIZE=4 CLASS=\"k\" STYLE=\"color: red\">"},
        {"MULTIPLE=yes SELECTEXTRAS=MULTIPLE", "<SELECT NAME=ChoiceList  SIZE=1 MULTIPLE=yes>"},
        {"MULTIPLE=yes SELECTEXTRAS=multiple",
         "<SELECT NAME=ChoiceList  SIZE=1 MULTIPLE=yes multiple>"},
        {"SELECTEXTRAS='id=x'", "<SELECT NAME=ChoiceList  SIZE=1 id=x>"},
        {"ONCLICK='f()' ONBLUR=g()",
         "<SELECT NAME=ChoiceList  onBlur=\"g(); return true;\" onClick=\"f(); return true;\" "
         "SIZE=1>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.head + "\n" + options + "</SELECT>\n",
                  Expand("<@CHOICELIST " + c.attributes + " OPTIONS='<@VAR abc>'>"))
            << c.attributes;
    }
}

TEST_F(ChoiceListTag, RadioGridFillsByColumnsOrRows)
{
    struct Case {
        std::string attributes;
        std::string layout;
    };
    // Five options in two columns need three rows. Filled by columns, the default, the first
    // column takes a, b, c and the second d, e, which reads a,d/b,e/c,- by rows. ROWS=2 gives
    // three columns in the same way. COLUMNS=0 acts as if absent, and seven columns leave two
    // empty cells.
    const std::vector<Case> cases = {
        {"TYPE=radio", "a/b/c/d/e"},
        {"TYPE=checkbox COLUMNS=2", "a,d/b,e/c,-"},
        {"TYPE=radio COLUMNS=2 ORDER=rows", "a,b/c,d/e,-"},
        {"TYPE=radio ROWS=2", "a,c,e/b,d,-"},
        {"TYPE=radio COLUMNS=0", "a/b/c/d/e"},
        {"TYPE=radio COLUMNS=7", "a,b,c,d,e,-,-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.layout, Layout(Expand("<@CHOICELIST OPTIONS='<@VAR five>' " + c.attributes +
                                          ">")))
            << c.attributes;
}

TEST_F(ChoiceListTag, RadioButtonsSubmitTheOptionAndShowTheValue)
{
    // The roles are swapped against the select form: here the option is submitted and the VALUES
    // cell is the label between prefix and suffix. The empty TDEXTRAS leaves the blank in "<TD >",
    // and three buttons in two columns leave a last cell without a button.
    EXPECT_EQ("<TABLE border=1>\n"
              "<TR class=r>\n<TD >\n"
              "<INPUT type=\"RADIO\" name=size  onChange=\"c(); return true;\" value=\"a\">(1)\n"
              "</TD>\n<TD >\n"
              "<INPUT type=\"RADIO\" name=size  onChange=\"c(); return true;\" value=\"b\" "
              "CHECKED>(2)\n"
              "</TD>\n</TR>\n"
              "<TR class=r>\n<TD >\n"
              "<INPUT type=\"RADIO\" name=size  onChange=\"c(); return true;\" value=\"c\">(3)\n"
              "</TD>\n<TD >\n</TD>\n</TR>\n"
              "</TABLE>",
              Expand("<@CHOICELIST NAME=size TYPE=radio OPTIONS='<@VAR abc>' VALUES='<@VAR nums>' "
                     "SELECTED=B ONCHANGE=c() COLUMNS=2 ORDER=ROWS TABLEEXTRAS=border=1 "
                     "TREXTRAS=class=r TDEXTRAS='' LABELPREFIX='(' LABELSUFFIX=')'>"));
    // Each cell of a SELECTED array checks the first button it names.
    const std::string checked = Expand("<@CHOICELIST TYPE=radio OPTIONS='<@VAR abc>' "
                                       "SELECTED='<@VAR pick>' COLUMNS=3>");
    // The closing bracket right after the value shows that a is not checked. Without VALUES the
    // option is its own label.
    EXPECT_NE(std::string::npos, checked.find("value=\"a\">a")) << checked;
    EXPECT_NE(std::string::npos, checked.find("value=\"b\" CHECKED>b")) << checked;
    EXPECT_NE(std::string::npos, checked.find("value=\"c\" CHECKED>c")) << checked;
}

TEST_F(ChoiceListTag, FailuresAndEncoding)
{
    // In turn: no OPTIONS at all, five options against three values, and a row of three against a
    // square of two by two.
    const std::vector<std::string> refused = {
        "<@CHOICELIST NAME=x>",
        "<@CHOICELIST OPTIONS='<@VAR five>' VALUES='<@VAR nums>'>",
        "<@CHOICELIST OPTIONS='<@VAR nums>' VALUES='<@VAR square>'>",
    };
    // Matched to the refused tags by index, so both lists must keep the same order and length.
    const std::vector<int32_t> errors = {errnum::kTagArgumentsUndefined, errnum::kArrayDimensions,
                                         errnum::kArrayDimensions};
    // The tag stays (the driver then goes on into it and expands the
    // references in its attributes).
    for (size_t i = 0; i < refused.size(); ++i) {
        // Position 0 means the output still starts with the tag. The whole text can't be compared,
        // since the references inside it have been expanded.
        EXPECT_EQ(0u, Expand(refused[i]).find("<@CHOICELIST ")) << refused[i];
        EXPECT_EQ(std::vector<int32_t>{errors[i]}, TakeErrors(request)) << refused[i];
    }
    // A grid far past the cap on cells is refused rather than built.
    const std::string huge = "<@CHOICELIST TYPE=radio OPTIONS='<@VAR abc>' COLUMNS=4000000000>";
    // 4000000000 fits an unsigned 32-bit number but not a signed one, so the column count must not
    // turn negative on its way to the cap.
    EXPECT_EQ(0u, Expand(huge).find("<@CHOICELIST "));
    EXPECT_EQ(std::vector<int32_t>{errnum::kArrayTooLarge}, TakeErrors(request));

    // Options given as plain text give none.
    EXPECT_EQ("<SELECT NAME=ChoiceList  SIZE=1>\n</SELECT>\n", Expand("<@CHOICELIST OPTIONS=a,b>"));
    // Unlike the select form, the table has no line end after its closing tag.
    EXPECT_EQ("<TABLE >\n</TABLE>", Expand("<@CHOICELIST TYPE=radio OPTIONS=a,b>"));
    // The line end after the tag goes; ENCODING applies to the whole markup.
    EXPECT_EQ("%3CSELECT%20NAME%3Dx%20%20SIZE%3D1%3E%0A%3C%2FSELECT%3E%0Anext",
              Expand("<@CHOICELIST x OPTIONS=none ENCODING=URL>\r\nnext"));
    const std::string restricted = "<@CHOICELIST OPTIONS='<@VAR abc>'>";
    // In restricted mode even the <@VAR abc> inside the tag stays as written.
    EXPECT_EQ(restricted, Expand(restricted, kExpandRestricted));
    // Holds because TakeErrors has emptied the list after the refusals above.
    EXPECT_EQ(0u, request.GetErrorCount());
}

}  // namespace
