// @ELEMENTNAME, @ELEMENTATTRIBUTE, @ELEMENTATTRIBUTES and @ELEMENTVALUE:
// one value as text, several (or TYPE=ARRAY) as a temporary array, TYPE=TEXT
// rendering, and the errors that leave the tag in the text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TagRequest.h"
#include "base/ErrorNumbers.h"
#include "variables/Variable.h"

namespace {

using namespace tagrequest;

// Checks what the element query tags expand to against a small document in the local variable doc,
// which SetUp builds through @DOMINSERT. Expand turns a page into text; Grid follows the array
// reference in such text and prints its cells, so one string comparison covers the shape as well
// as the contents. Error counts separate an empty answer from a refused tag.
class DomQueryTags : public TagRequest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because Build already expands a tag on the request.
        TagRequest::SetUp();
        // The third item has no attributes and no content, and B differs from b only in case; the
        // expected grids depend on both.
        Build("doc",
              "<list><item a='1' b='2'>one</item><item b='3' c='4'>two\nlines</item>"
              "<item/><other B='5'/></list>");
    }
    void Build(const std::string& name, const std::string& xml)
    {
        // A fatal failure here ends Build only, not the test that called it.
        ASSERT_EQ("", Expand("<@DOMINSERT OBJECT=" + name + " SCOPE=local>" + xml +
                             "</@DOMINSERT>"));
    }
    // The grid a tag's output refers to, row 0 and column 0 included:
    // "r0c0,r0c1;r1c0,..." ; "<not an array>" otherwise.
    std::string Grid(const std::string& page)
    {
        // The page must expand to the reference alone. found owns the result, and array below
        // refers into it.
        const std::unique_ptr<Variable> found = request.ParseVariableReference(Text(Expand(page)));
        if (!IsArray(found.get()))
            return "<not an array>";
        const auto& array = static_cast<const Array&>(*found);
        std::string text;
        // Both limits are last indexes, hence the inclusive loops. One name makes two rows of two
        // cells: an empty row 0, then an empty cell and list, printed as ",;,list".
        for (int32_t r = 0; r <= array.GetLastRow(); ++r) {
            for (int32_t c = 0; c <= array.GetLastCol(); ++c) {
                text.append(array.GetCellData(r, c), array.GetCellLength(r, c));
                if (c < array.GetLastCol())
                    text += ',';
            }
            if (r < array.GetLastRow())
                text += ';';
        }
        return text;
    }
};

TEST_F(DomQueryTags, OneElementGivesTextSeveralGiveAnArray)
{
    EXPECT_EQ("list", Expand("<@ELEMENTNAME OBJECT=doc>"));
    EXPECT_EQ("2", Expand("<@ELEMENTATTRIBUTE OBJECT=doc ELEMENT=/list/item[1] ATTRIBUTE=b>"));
    EXPECT_EQ("two\r\nlines", Expand("<@ELEMENTVALUE OBJECT=doc ELEMENT=/list/item[2]>"));
    EXPECT_EQ(",;,list", Grid("<@ELEMENTNAME OBJECT=doc TYPE=array>"));
    EXPECT_EQ(",;,item;,item;,item;,other", Grid("<@ELEMENTNAME OBJECT=doc ELEMENT=/list/*>"));
    // A missing attribute reads as empty, not as an error.
    EXPECT_EQ(",;,1;,;,", Grid("<@ELEMENTATTRIBUTE OBJECT=doc ELEMENT=//item ATTRIBUTE=a>"));
    // The third item has no text but keeps its row, which is the final ";,".
    EXPECT_EQ(",;,one;,two\r\nlines;,",
              Grid("<@ELEMENTVALUE OBJECT=doc ELEMENT=//item SCOPE=local>"));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(DomQueryTags, AttributesMakeAColumnPerDistinctName)
{
    // Columns follow first appearance: a and b from the first item, c from the second, B from
    // other. An element without attributes gets a row that is blank even in column 0.
    EXPECT_EQ(",a,b,c,B;item,1,2,,;item,,3,4,;,,,,;other,,,,5",
              Grid("<@ELEMENTATTRIBUTES OBJECT=doc ELEMENT=/list/*>"));
    EXPECT_EQ(",a,b;item,1,2", Grid("<@ELEMENTATTRIBUTES OBJECT=doc ELEMENT=/list/item[1]>"));
    // Nothing to show: no array unless one is asked for.
    EXPECT_EQ("", Expand("<@ELEMENTATTRIBUTES OBJECT=doc ELEMENT=/list/item[3]>"));
    // Two rows of one empty cell each print as a lone ";".
    EXPECT_EQ(";", Grid("<@ELEMENTATTRIBUTES OBJECT=doc ELEMENT=/list/item[3] TYPE=ARRAY>"));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(DomQueryTags, TextTypeRendersTheArrayForTheRestOfTheText)
{
    // The second tag names no TYPE, yet it is rendered too, because the TYPE=TEXT before it still
    // holds.
    EXPECT_EQ("(item)(item)(item)(other)|(1)()()",
              Expand("<@ELEMENTNAME OBJECT=doc ELEMENT=/list/* TYPE=TEXT CPREFIX='(' CSUFFIX=')'>|"
                     "<@ELEMENTATTRIBUTE OBJECT=doc ELEMENT=//item ATTRIBUTE=a CPREFIX='(' "
                     "CSUFFIX=')'>"));
    // A rendered table is not HTML-encoded again; a plain value is.
    Build("amp", "<r><v>a&amp;b</v><v>c</v></r>");
    // The first tag matches a&b and c and renders them as a&bc; the second matches one element, so
    // its value is plain and comes out as a&amp;b.
    CText text = Text("<@ELEMENTVALUE OBJECT=amp ELEMENT=//v TYPE=TEXT>|"
                      "<@ELEMENTVALUE OBJECT=amp ELEMENT=/r/v[1]>");
    request.ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, true, false, false);
    EXPECT_EQ("a&bc|a&amp;b", Str(text));
}

TEST_F(DomQueryTags, EmptySelectionsAndFailures)
{
    Build("bare", "");
    // TYPE=ARRAY makes no array for names when nothing matches, unlike @ELEMENTATTRIBUTES below.
    EXPECT_EQ("", Expand("<@ELEMENTNAME OBJECT=doc ELEMENT=/list/nosuch TYPE=ARRAY>"));
    EXPECT_EQ("", Expand("<@ELEMENTVALUE OBJECT=bare>"));
    EXPECT_EQ(";", Grid("<@ELEMENTATTRIBUTES OBJECT=bare TYPE=ARRAY>"));
    EXPECT_EQ(0u, request.GetErrorCount());

    PutLocal("plain", "text");
    struct Case {
        std::string tag;
        std::vector<int32_t> errors;
    };
    // An empty error list marks a tag that expands to nothing; with errors, the tag must stay as
    // written. A malformed path and a path to text or attribute nodes report the same error.
    const std::vector<Case> cases = {
        {"<@ELEMENTNAME OBJECT=nosuch>", {errnum::kObjectNotFound}},
        {"<@ELEMENTVALUE OBJECT=plain>", {errnum::kObjectNotFound}},
        {"<@ELEMENTNAME OBJECT=''>", {errnum::kBadVariableName, errnum::kObjectNotFound}},
        {"<@ELEMENTNAME OBJECT=doc ELEMENT='/list['>", {errnum::kElementNotFound}},
        {"<@ELEMENTVALUE OBJECT=doc ELEMENT=//item/text()>", {errnum::kElementNotFound}},
        {"<@ELEMENTATTRIBUTES OBJECT=doc ELEMENT=//@a>", {errnum::kElementNotFound}},
        {"<@ELEMENTNAME OBJECT=doc ELEMENT=//namespace::*>", {}},
    };
    for (const Case& c : cases) {
        const std::string out = Expand(c.tag);
        if (c.errors.empty())
            EXPECT_EQ("", out) << c.tag;
        else
            EXPECT_EQ(c.tag, out) << c.tag;
        // Errors are taken after each tag, so none carries over into the next comparison.
        EXPECT_EQ(c.errors, TakeErrors(request)) << c.tag;
    }
    const std::string restricted = "<@ELEMENTNAME OBJECT=doc>";
    EXPECT_EQ(restricted, Expand(restricted, kExpandRestricted));
}

}  // namespace
