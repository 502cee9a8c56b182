// The row loops (@ROWS, @COLS) and the counting loop (@FOR) through the real
// driver on a real request: walks over arrays of several shapes, nesting,
// loop control, encoding, streaming and the loop frames they leave behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TagRequest.h"
#include "base/ErrorNumbers.h"
#include "server/RequestRoadFixture.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

using tagrequest::Str;
using tagrequest::TagRequest;
using tagrequest::Text;

struct PageCase {
    const char* page;
    const char* expected;
};

class RowLoopTags : public TagRequest {
protected:
    void SetUp() override
    {
        TagRequest::SetUp();
        // grid: 3 rows x 3 columns, cells "<row><column letter>".
        PutArray("grid", 3, 3, [](int32_t r, int32_t c) {
            return std::to_string(r) + static_cast<char>('a' + c - 1);
        });
        PutArray("pair", 2, 1, [](int32_t r, int32_t) { return "p" + std::to_string(r); });
        PutArray("empty", 0, 2, [](int32_t, int32_t) { return std::string(); });
        PutArray("markup", 1, 1, [](int32_t, int32_t) { return std::string("<b>"); });
        PutArray("resultSet", 2, 1, [](int32_t r, int32_t) { return "r" + std::to_string(r); });
        PutLocal("scalar", "text");
    }

    // A local array (of request, or of owner); row 0 holds the column names
    // "c1", "c2", ...
    template <class Cell>
    void PutArray(const char* name, int32_t rows, int32_t columns, Cell cell,
                  TQueryThread* owner = nullptr)
    {
        VariableStore& store = LocalScope(owner != nullptr ? *owner : request);
        ASSERT_TRUE(store.CreateArray(nullptr, name, requestfixture::kLocalKey, rows, columns));
        std::unique_ptr<Variable> copy;
        ASSERT_TRUE(store.GetVariable(name, requestfixture::kLocalKey, &copy));
        for (int32_t r = 0; r <= rows; ++r)
            for (int32_t c = 1; c <= columns; ++c) {
                const std::string text = r == 0 ? "c" + std::to_string(c) : cell(r, c);
                ASSERT_EQ(kStoreDone,
                          store.SetArrayCell(copy.get(), r, c, text.data(),
                                             static_cast<uint32_t>(text.size())));
            }
    }

    void ExpectPages(const std::vector<PageCase>& cases)
    {
        for (const PageCase& c : cases) {
            EXPECT_EQ(c.expected, Expand(c.page)) << c.page;
            EXPECT_EQ(std::vector<int32_t>{}, TakeErrors(request)) << c.page;
            EXPECT_TRUE(request.tagLoopFrames.empty()) << c.page;
            EXPECT_FALSE(request.IsInTagLoop()) << c.page;
            request.ClearLoopControl();
        }
    }

    // before, the loop open ("<@ROWS ...>") over body, after: comes out as
    // the same loop with a bare @COL at the body's end, which keeps its
    // passes from being planned and expands each of them.
    void ExpectPlannedAsExpanded(const std::string& open, const std::string& body,
                                 const std::string& before = "", const std::string& after = "")
    {
        const std::string planned = before + open + body + "</@ROWS>" + after;
        const std::string expanded = before + open + body + "<@COL></@ROWS>" + after;
        const std::string want = Expand(expanded.c_str());
        ExpectPages({{planned.c_str(), want.c_str()}});
    }
};

TEST_F(RowLoopTags, RowsWalksTheRowsItsBoundsAllow)
{
    ExpectPages({
        {"<@ROWS ARRAY=grid>[<@CURROW>:<@COL 1>]</@ROWS>", "[1:1a][2:2a][3:3a]"},
        {"<@ROWS>[<@COL NUM=1>]</@ROWS>", "[r1][r2]"},  // the result set by default
        {"<@ROWS ARRAY=grid STEP=2><@CURROW></@ROWS>", "13"},
        {"<@ROWS ARRAY=grid START=3 STOP=1 STEP=-1><@CURROW></@ROWS>", "321"},
        {"<@ROWS ARRAY=grid START=3 STOP=1><@CURROW></@ROWS>", ""},
        {"<@ROWS ARRAY=grid START=1 STOP=3 STEP=-1><@CURROW></@ROWS>", ""},
        {"<@ROWS ARRAY=grid START=1 STOP=3 STEP=0><@CURROW></@ROWS>", ""},
        {"<@ROWS ARRAY=grid START=0 STOP=1><@COL 2>,</@ROWS>", "c2,1b,"},
        {"<@ROWS ARRAY=grid START=2 STOP=99><@CURROW></@ROWS>", "23"},
        {"<@ROWS ARRAY=grid START=3 STOP=3><@CURROW></@ROWS>", "3"},
        {"<@ROWS ARRAY=grid START=-1 STOP=2><@CURROW></@ROWS>", ""},
        {"<@ROWS ARRAY=grid START=abc STOP=1><@CURROW>,</@ROWS>", "0,1,"},
        {"<@ROWS ARRAY=grid STOP=''><@CURROW></@ROWS>", "123"},
        {"<@ROWS ARRAY='<@VAR NAME=which>' SCOPE=local><@CURROW></@ROWS>", ""},
        {"a<@ROWS ARRAY=empty>x</@ROWS>b", "ab"},
        {"a<@ROWS ARRAY=missing>x</@ROWS>b", "ab"},
        {"a<@ROWS ARRAY=scalar>x</@ROWS>b", "ab"},
        {"a<@ROWS ARRAY=''>x</@ROWS>b", "ab"},
        {"<@ROWS ARRAY=grid>never closed", "<@ROWS ARRAY=grid>never closed"},
        // Outside a loop the row tags read no frame.
        {"<@CURROW>|<@CURCOL>|<@COL 1>", "0|0|"},
    });
}

TEST_F(RowLoopTags, ColsWalksTheColumnsOfTheInnermostRow)
{
    ExpectPages({
        {"<@ROWS ARRAY=grid><@COLS>(<@CURCOL>=<@COL>)</@COLS>|<@CURCOL>;</@ROWS>",
         "(1=1a)(2=1b)(3=1c)|4;(1=2a)(2=2b)(3=2c)|4;(1=3a)(2=3b)(3=3c)|4;"},
        // Before the first @COLS of a loop the column is 0: @COL alone is empty.
        {"<@ROWS ARRAY=pair>[<@COL>]<@COL 0><@COL 5></@ROWS>", "[][]"},
        {"<@ROWS ARRAY=empty><@COLS>x</@COLS></@ROWS>", ""},
        {"<@ROWS ARRAY=pair><@COLS>never closed</@ROWS>",
         "<@COLS>never closed<@COLS>never closed"},
    });
    // Outside @ROWS, or right inside a counting loop, there is no row.
    for (const char* page : {"<@COLS>x</@COLS>", "<@FOR STOP=1><@COLS>x</@COLS></@FOR>"}) {
        const std::string out = Expand(page);
        EXPECT_NE(std::string::npos, out.find("<@COLS>x</@COLS>")) << page;
        EXPECT_EQ(std::vector<int32_t>{errnum::kBadRowsLoop}, TakeErrors(request)) << page;
        EXPECT_TRUE(request.tagLoopFrames.empty());
    }
}

// A loop formats its cells beside the lock when nothing is logged; while
// logging it runs under the lock and warns once per row.
TEST_F(RowLoopTags, FormattedCellsWarnOnlyWhileLogging)
{
    PutArray("prices", 2, 2, [](int32_t r, int32_t c) {
        return c == 2 ? std::string(1, char('w' + r)) : r == 1 ? std::string("1") : std::string("2.5");
    });
    const std::string page =
        "<@ROWS ARRAY=prices><@COL 1 FORMAT=\"num:,,2,.,,,-,\">/<@COL 2 FORMAT=\"num:bogus\">;</@ROWS>";
    const std::string warning = "[Warning] COL: FORMAT=\"num:bogus\" unrecognized, text not formatted";
    app.loggingLevel = 1;
    EXPECT_EQ("1.00/x;2.50/y;", Expand(page));
    const std::string rows = Str(request.logText);
    const size_t first = rows.find(warning);
    ASSERT_NE(std::string::npos, first) << rows;
    EXPECT_NE(std::string::npos, rows.find(warning, first + 1)) << rows;
    request.logText.Empty();
    app.loggingLevel = 0;
    EXPECT_EQ("1.00/x;2.50/y;", Expand(page));
    EXPECT_FALSE(DebugRowsContain(warning));
    EXPECT_FALSE(request.formatWarningsOff);
}

// Passes whose tags only read the row are read once and then written out
// row by row: what they give must stay what expanding each pass gives, down
// to the text between and around the tags.
TEST_F(RowLoopTags, RowReadingPassesGiveWhatExpandingEachPassGives)
{
    ExpectPages({
        {"<@ROWS ARRAY=grid STOP=2>a@b <@COL '2'>|<@COL NUM=3>|<@COL 3x>|<@COL 0>|<@COL 9>|"
         "<@CURROW>,<@CURCOL>\r\n</@ROWS>",
         "a@b 1b|1c|1c|||1,0\r\n"
         "a@b 2b|2c|2c|||2,0\r\n"},
        {"<@ROWS ARRAY=grid START=2><@COL 1><@COL 2></@ROWS>", "2a2b3a3b"},
        {"<@ROWS ARRAY=markup>\r\n<@COL 1> & <@COL 1></@ROWS>\r\nafter",
         "&lt;b&gt; & &lt;b&gt;after"},
        {"<@ROWS ARRAY=pair>no tags;</@ROWS>", "no tags;no tags;"},
        {"<@ROWS ARRAY=pair></@ROWS>.", "."},
        // A tag that is no plain read puts the whole body back on the
        // expansion of each pass.
        {"<@ROWS ARRAY=pair><@COL 1><@COL></@ROWS>", "p1p2"},
    });
    const std::string page = "<@ROWS ARRAY=markup>[<@COL 1>]</@ROWS>";
    CText plain = Text(page.c_str());
    request.ExpandMetaTags(&plain, kExpandToEnd, kExpandNormal, false, false, false);
    EXPECT_EQ("[&lt;b&gt;]", Str(plain));
}

// Formatted cells of a pass read once: the formatted, the unformatted
// (empty, outside the row, not fitting the format) and the encoded ones
// must come out as expanding each pass gives them. The second page's bare
// @COL (empty here) sends every pass through the expansion.
TEST_F(RowLoopTags, FormattedRowReadsGiveWhatExpandingEachPassGives)
{
    PutArray("amounts", 4, 2, [](int32_t r, int32_t c) {
        const char* const cells[][2] = {{"1234.5", "<b>"}, {"", "a&b"}, {"12abc", ""}, {"-7", "x"}};
        return std::string(cells[r - 1][c - 1]);
    });
    const std::string body =
        "[<@COL 1 FORMAT=\"num:3-*,\\,,2,.,,,(,)\">|<@COL 2 FORMAT=case:upper>|"
        "<@COL 2 FORMAT=num:simple-integer>|<@COL 3 FORMAT=case:upper>]";
    const std::string expected = "[1,234.50|&lt;B&gt;|&lt;b&gt;|][|A&amp;B|a&amp;b|]"
                                 "[12abc|||][(7.00)|X|x|]";
    const std::string planned = "<@ROWS ARRAY=amounts>" + body + "</@ROWS>";
    const std::string expanded = "<@ROWS ARRAY=amounts>" + body + "<@COL></@ROWS>";
    ExpectPages({{planned.c_str(), expected.c_str()}, {expanded.c_str(), expected.c_str()}});
}

// A number format whose own texts hold no byte the encoding changes gives
// cells that are not looked at again; one whose texts do, a cell left
// unformatted, and an unformatted column still come out encoded, as
// expanding each pass gives them.
TEST_F(RowLoopTags, FormattedCellsAreEncodedWhereTheirTextsNeedIt)
{
    PutArray("cells", 4, 2, [](int32_t r, int32_t c) {
        const char* const cells[][2] = {
            {"1234.5", "a&b"}, {"-7", "<\">"}, {"", "'"}, {"x<y", "plain"}};
        return std::string(cells[r - 1][c - 1]);
    });
    const std::string body =
        "[<@COL 1 FORMAT=\"num:3-*,&,2,.,,,-,\">|<@COL 1 FORMAT=num:comma-float>|"
        "<@COL 1 FORMAT=\"num:,,,.,+,;,<,>\">|<@COL 2>|<@COL 1>]";
    const std::string expected = "[1&amp;234.50|1,234.5|+1234.5;|a&amp;b|1234.5]"
                                 "[-7.00|-7.|&lt;7.&gt;|&lt;&quot;&gt;|-7]"
                                 "[|||'|]"
                                 "[x&lt;y|x&lt;y|x&lt;y|plain|x&lt;y]";
    const std::string planned = "<@ROWS ARRAY=cells>" + body + "</@ROWS>";
    const std::string expanded = "<@ROWS ARRAY=cells>" + body + "<@COL></@ROWS>";
    ExpectPages({{planned.c_str(), expected.c_str()}, {expanded.c_str(), expected.c_str()}});
}

// A planned loop appends the text after one pass's last tag together with
// the text before the next pass's first tag, and the last tail after the
// loop: every walk length (the joint first serves the third pass) and
// every place of the text around the tags must come out as expanding each
// pass gives it (the trailing bare @COL, empty here, forces that).
TEST_F(RowLoopTags, TextAroundThePassesOfAPlannedLoopComesOutOncePerPass)
{
    PutArray("four", 4, 2, [](int32_t r, int32_t c) { return std::to_string(10 * r + c); });
    const char* const bodies[] = {
        "h<@COL 1>t", "<@COL 1>t", "h<@COL 1>", "<@COL 1><@COL 2>", "[<@COL 1><@CURROW>m<@COL 2>]\r\n",
        "no tags", "h<@COL 1 FORMAT=\"num:,,1,.,,,-,\">t",
    };
    const char* const walks[] = {"STOP=1", "STOP=2", "STOP=3", "", "START=4 STOP=1 STEP=-1",
                                 "STEP=3", "START=5"};
    for (const char* body : bodies) {
        for (const char* walk : walks) {
            ExpectPlannedAsExpanded(std::string("<@ROWS ARRAY=four ") + walk + ">", body, "a", "z");
        }
    }
    ExpectPages({
        {"a<@ROWS ARRAY=four>h<@COL 1>t</@ROWS>z", "ah11th21th31th41tz"},
        {"a<@ROWS ARRAY=four START=3>no tags</@ROWS>z", "ano tagsno tagsz"},
        {"<@ROWS ARRAY=four STEP=2>[<@COL 2><@CURROW>]</@ROWS>", "[121][323]"},
    });
}

// A planned pass gathers its pieces before they reach the output: cells of
// every short length (each a distinct byte pattern, so that a piece copied
// short, long or over its neighbour shows), and texts and cells longer
// than what a pass gathers at once, must come out as expanding each pass
// gives them.
TEST_F(RowLoopTags, PlannedPassesOfAnyPieceLengthGiveWhatExpandingGives)
{
    PutArray("lengths", 20, 3, [](int32_t r, int32_t c) {
        std::string cell;
        const int32_t length = c == 3 ? 500 + 7 * r : r - 1;
        for (int32_t i = 0; i < length; ++i)
            cell += static_cast<char>('A' + (i + r + c) % 26);
        if (c == 2)
            cell += '&';
        return cell;
    });
    const std::string longText(700, 'x');
    const char* const bodies[] = {
        "<@COL 1>|<@COL 2>|<@CURROW>",
        "[<@COL 1><@COL 1>]<@COL 3>;",
        "<@COL 3><@COL 3>",
    };
    std::vector<std::string> pages;
    for (const char* body : bodies)
        pages.push_back(body);
    pages.push_back(longText + "<@COL 1>" + longText);
    pages.push_back("<@COL 1>" + longText + "<@COL 3>.");
    for (const std::string& body : pages) {
        ExpectPlannedAsExpanded("<@ROWS ARRAY=lengths>", body);
    }
    // The expansion itself, to pin what the comparisons compare.
    EXPECT_EQ("|&amp;|1D|E&amp;|2",
              Expand("<@ROWS ARRAY=lengths STOP=2><@COL 1>|<@COL 2>|<@CURROW></@ROWS>"));
}

// Longer short pieces (up to twice the widest fixed-size copy and past it)
// and row numbers written where a pass's gathered bytes near their room's
// end must come out as expanding each pass gives them.
TEST_F(RowLoopTags, PlannedPassesOfLongerPiecesAndNumbersAtTheRoomsEnd)
{
    PutArray("longer", 40, 1, [](int32_t r, int32_t) {
        std::string cell;
        for (int32_t i = 0; i < r; ++i)
            cell += static_cast<char>('a' + (i * 7 + r) % 26);
        return cell;
    });
    for (const size_t before : {498, 500, 501, 502, 505, 511}) {
        const std::string body = std::string(before, 'y') + "<@CURROW>|<@COL 1>";
        ExpectPlannedAsExpanded("<@ROWS ARRAY=longer>", body);
    }
}

// A formatted cell is written straight into the room a pass is gathered in
// when the room the format needs is left there, else after the bytes
// gathered have gone out, and a long one (needing more than the whole room)
// in the format's own buffer: each, at every place near the room's end,
// encoded or not, must come out as expanding each pass gives it.
TEST_F(RowLoopTags, FormattedCellsNearAndPastTheRoomsEnd)
{
    PutArray("figures", 12, 2, [](int32_t r, int32_t c) {
        if (c == 1)
            return std::to_string(r * 1234567) + ".5";
        std::string digits;
        for (int32_t i = 0; i < 40 * r; ++i)
            digits += static_cast<char>('1' + (i + r) % 9);
        return digits;
    });
    for (const size_t before : {0, 380, 430, 446, 447, 448, 500}) {
        const std::string body = std::string(before, 'y') +
                                 "<@COL 1 FORMAT=\"num:3-*,&,2,.,,,-,\">|"
                                 "<@COL 2 FORMAT=num:comma-integer>|<@COL 1 FORMAT=num:simple-float>";
        ExpectPlannedAsExpanded("<@ROWS ARRAY=figures>", body);
    }
    EXPECT_EQ("1&amp;234&amp;567.50|2,345,678,912,345,678,912,345,678,912,345,678,912,345|1234567.5",
              Expand("<@ROWS ARRAY=figures STOP=1><@COL 1 FORMAT=\"num:3-*,&,2,.,,,-,\">|"
                     "<@COL 2 FORMAT=num:comma-integer>|<@COL 1 FORMAT=num:simple-float></@ROWS>"));
}

// Short planned passes are gathered many to one append, so the room fills
// at any place of a later pass: long walks of short passes (every cell a
// distinct length and pattern), in either direction and with steps, and an
// inner planned loop inside an expanded outer one must come out in order,
// as expanding each pass gives them, with the text after the loop last.
TEST_F(RowLoopTags, ManyShortPlannedPassesComeOutInOrder)
{
    PutArray("many", 300, 2, [](int32_t r, int32_t c) {
        std::string cell;
        for (int32_t i = 0; i < (r * c) % 11; ++i)
            cell += static_cast<char>('a' + (i + r) % 26);
        return cell;
    });
    const char* const bodies[] = {"<@COL 1>;", "[<@CURROW>|<@COL 2>]", "<@COL 1><@COL 2>\r\n"};
    const char* const walks[] = {"", "STEP=7", "START=300 STOP=1 STEP=-1", "STOP=1"};
    for (const char* body : bodies) {
        for (const char* walk : walks) {
            ExpectPlannedAsExpanded(std::string("<@ROWS ARRAY=many ") + walk + ">", body, "a", "z");
        }
    }
    const std::string nested =
        "<@ROWS ARRAY=pair><@CURROW>:<@ROWS ARRAY=many STEP=3>(<@COL 1>)</@ROWS>;</@ROWS>z";
    const std::string want =
        Expand("<@ROWS ARRAY=pair><@CURROW>:<@ROWS ARRAY=many STEP=3>(<@COL 1>)<@COL></@ROWS>;"
               "</@ROWS>z");
    ExpectPages({{nested.c_str(), want.c_str()}});
}

// A worker keeps the readings of its last loops' bodies for its next loops
// with the same bodies: bodies that differ in a byte, more of them than are
// kept, two loops of one page, and the same body while logging (when its
// FORMAT sends each pass through the expansion, with its warnings) must
// each come out as its own, round after round.
TEST_F(RowLoopTags, KeptReadingsServeOnlyTheirOwnBodies)
{
    const char* const bodies[] = {"[<@COL 1>]", "[<@COL 2>]", "[<@COL 3>]",  "(<@COL 1>)",
                                  "[<@CURROW>]", "[<@COL 1>|", "<@COL 2><@COL 1>"};
    for (int round = 0; round < 3; ++round) {
        for (const char* body : bodies) {
            ExpectPlannedAsExpanded("<@ROWS ARRAY=grid>", body);
        }
        ExpectPages({{"<@ROWS ARRAY=grid STOP=2><@COL 1></@ROWS>|"
                      "<@ROWS ARRAY=grid STOP=2><@COL 2></@ROWS>",
                      "1a2a|1b2b"}});
    }
    const std::string page = "<@ROWS ARRAY=grid STOP=2><@COL 1 FORMAT=\"num:bogus\">;</@ROWS>";
    const std::string warning = "[Warning] COL: FORMAT=\"num:bogus\" unrecognized, text not formatted";
    for (const int level : {0, 1, 0, 1}) {
        app.loggingLevel = level;
        request.logText.Empty();
        EXPECT_EQ("1a;2a;", Expand(page.c_str())) << level;
        const std::string rows = Str(request.logText);
        const size_t first = rows.find(warning);
        EXPECT_EQ(level > 0, first != std::string::npos && rows.find(warning, first + 1) != std::string::npos)
            << level << ": " << rows;
    }
    app.loggingLevel = 0;
}

// A body with a tag that does more than read its row is not written from a
// reading of its tags, even where every tag is a row tag: ENCODING (here
// NONE, which keeps the markup) and a tag inside a tag are honoured as the
// expansion honours them.
TEST_F(RowLoopTags, RowTagsThatDoMoreThanReadTheRowAreExpanded)
{
    ExpectPages({
        {"<@ROWS ARRAY=markup>[<@COL 1 ENCODING=NONE>|<@COL 1>]</@ROWS>", "[<b>|&lt;b&gt;]"},
        {"<@ROWS ARRAY=grid STOP=2>[<@COL '<@CURROW>'>]</@ROWS>", "[1a][2b]"},
    });
}

TEST_F(RowLoopTags, NestedLoopsEachReadTheirOwnFrame)
{
    ExpectPages({
        {"<@ROWS ARRAY=grid STOP=2>{<@CURROW>:<@ROWS ARRAY=pair><@CURROW><@COL 1></@ROWS>:"
         "<@CURROW><@COL 3>}</@ROWS>",
         "{1:1p12p2:11c}{2:1p12p2:22c}"},
        // @COL reads the innermost frame that walks an array, past a @FOR.
        {"<@ROWS ARRAY=pair><@FOR START=1 STOP=2>(<@CURROW>,<@COL 1>)</@FOR></@ROWS>",
         "(1,p1)(2,p1)(1,p2)(2,p2)"},
        {"<@FOR START=1 STOP=2><@FOR START=5 STOP=6><@CURROW></@FOR>.<@CURROW>;</@FOR>",
         "56.1;56.2;"},
        // A nested @COLS leaves the outer loop's flag set for its @BREAK.
        {"<@ROWS ARRAY=grid><@CURROW><@COLS></@COLS><@IF '<@CURROW> = 2'><@BREAK></@IF>;"
         "</@ROWS>",
         "1;2"},
    });
}

TEST_F(RowLoopTags, BreakContinueAndExitEndThePassOrTheLoop)
{
    ExpectPages({
        {"<@ROWS ARRAY=grid><@CURROW><@IF '<@CURROW> = 2'><@CONTINUE></@IF>x</@ROWS>.",
         "1x23x."},
        {"<@ROWS ARRAY=grid><@COLS><@COL><@IF '<@CURCOL> = 2'><@BREAK></@IF>,</@COLS>;"
         "</@ROWS>",
         "1a,1b;2a,2b;3a,3b;"},
        {"<@FOR START=1 STOP=5><@CURROW><@IF '<@CURROW> = 2'><@BREAK></@IF>x</@FOR>.",
         "1x2."},
    });
    // @EXIT ends the loop and everything after the block, and stays set for
    // the texts around it.
    EXPECT_EQ("a1x2", Expand("a<@ROWS ARRAY=grid><@CURROW><@IF '<@CURROW> = 2'><@EXIT></@IF>x"
                             "</@ROWS>b"));
    EXPECT_TRUE(request.exitRequested);
    EXPECT_TRUE(request.tagLoopFrames.empty());
}

TEST_F(RowLoopTags, RowPassesEncodeTagOutputAndColumnPassesDoNot)
{
    CText page = Text("<@ROWS ARRAY=markup><@COL 1>|<@COLS><@COL></@COLS></@ROWS>"
                      "|<@FOR STOP=1><@COL 1></@FOR>");
    request.ExpandMetaTags(&page, kExpandToEnd, kExpandNormal, true, false, false);
    // The @FOR pass is not encoded, and outside @ROWS @COL has no row.
    EXPECT_EQ("&lt;b&gt;|<b>|", Str(page));
}

TEST_F(RowLoopTags, RestrictedModeKeepsTheLoopsAndThePrePassKeepsRowTags)
{
    const char* page = "<@ROWS ARRAY=grid>x</@ROWS><@COLS>y</@COLS><@FOR STOP=2>z</@FOR>";
    EXPECT_EQ(page, Expand(page, kExpandRestricted));
    EXPECT_EQ(0u, request.GetErrorCount());
    // The pre-pass replaces the tags that serve in restricted mode once
    // (@CGIPARAM, the comment) and leaves the row tags for the passes.
    request.cgiFields[TQueryThread::kCgiClientIp] = "10.1.2.3";
    ExpectPages({
        {"<@ROWS ARRAY=pair><@CGIPARAM CLIENT_IP>/<@CURROW><@COMMENT>c</@COMMENT>;</@ROWS>",
         "10.1.2.3/1;10.1.2.3/2;"},
    });
}

TEST_F(RowLoopTags, ForWalksItsCounter)
{
    ExpectPages({
        {"<@FOR START=1 STOP=3><@CURROW></@FOR>", "123"},
        {"<@FOR START=3 STOP=1 STEP=-1><@CURROW></@FOR>", "321"},
        {"<@FOR START=1 STOP=3 STEP=-1><@CURROW></@FOR>", ""},
        {"<@FOR START=5 STOP=5 STEP=-4><@CURROW></@FOR>", "5"},
        {"<@FOR START=0 STOP=10 STEP=4><@CURROW>,</@FOR>", "0,4,8,"},
        {"<@FOR START=-2 STOP=-4 STEP=-1><@CURROW>,</@FOR>", "-2,-3,-4,"},
        {"a<@FOR>x</@FOR>b", "ab"},
        {"<@FOR START='<@CALC 1+1>' STOP='<@CALC 2*2>'><@CURROW></@FOR>", "234"},
        {"<@FOR START=1 STOP=2>never closed", "<@FOR START=1 STOP=2>never closed"},
        // A counter that ends at the top of the 32-bit range stops there
        // instead of wrapping round to the bottom.
        {"<@FOR START=2147483646 STOP=2147483647><@CURROW>,</@FOR>", "2147483646,2147483647,"},
        {"<@FOR START=-2147483647 STOP=-2147483648 STEP=-1><@CURROW>,</@FOR>",
         "-2147483647,-2147483648,"},
    });
}

TEST_F(RowLoopTags, ForEndsOnAnErrorReportedInsideIt)
{
    // An error of a pass ends the loop after that pass and drops the text
    // after the block.
    // (the failed expression itself shows 0)
    EXPECT_EQ("a10;", Expand("a<@FOR START=1 STOP=3><@CURROW><@CALC '1/'>;</@FOR>b"));
    EXPECT_EQ(std::vector<int32_t>{errnum::kExpression}, TakeErrors(request));
    // Errors the request already had do not end it.
    request.ReportError(errnum::kInvalidValue);
    EXPECT_EQ("a123b", Expand("a<@FOR START=1 STOP=3><@CURROW></@FOR>b"));
    EXPECT_EQ(std::vector<int32_t>{errnum::kInvalidValue}, TakeErrors(request));
}

class RowLoopStreaming : public RowLoopTags {
protected:
    void SetUp() override
    {
        RowLoopTags::SetUp();
        PutSystem("httpHeader", "H|");
        // The client is a request of its own: its local scope is its own.
        PutArray("many", 25, 1, [](int32_t r, int32_t) { return std::to_string(r); }, &client);
        PutArray("pair", 2, 1, [](int32_t r, int32_t) { return "p" + std::to_string(r); }, &client);
        client.localKey = requestfixture::kLocalKey;
        client.output = "earlier|";
    }
    std::string ExpandOnClient(const std::string& page)
    {
        CText text = Text(page);
        client.ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, false, false);
        return Str(text);
    }
    roadtest::CollectingRequest client{&app};
};

TEST_F(RowLoopStreaming, PushSendsEveryPushRowsWithTheTextBeforeTheLoop)
{
    EXPECT_EQ("21,22,23,24,25,after",
              ExpandOnClient("before|<@ROWS ARRAY=many PUSH=10><@COL 1>,</@ROWS>after"));
    ASSERT_EQ(3u, client.blocks.size());
    EXPECT_EQ("H|", client.blocks[0]);
    EXPECT_EQ("earlier|before|1,2,3,4,5,6,7,8,9,10,", client.blocks[1]);
    EXPECT_EQ("11,12,13,14,15,16,17,18,19,20,", client.blocks[2]);
    EXPECT_TRUE(client.output.IsEmpty());
}

TEST_F(RowLoopStreaming, NothingIsPushedWhereOutputMayNotBePushed)
{
    const struct {
        const char* label;
        bool canPush;
        const char* page;
    } cases[] = {
        {"inside a method call", false, "<@ROWS ARRAY=many PUSH=10><@COL 1>,</@ROWS>"},
        {"without PUSH", true, "<@ROWS ARRAY=many><@COL 1>,</@ROWS>"},
        // An inner loop's chunk would overtake the rows its outer loop holds.
        {"an inner loop", true,
         "<@ROWS ARRAY=pair><@ROWS ARRAY=many PUSH=10><@COL 1>,</@ROWS></@ROWS>"},
    };
    for (const auto& c : cases) {
        client.canPushOutput = c.canPush;
        const std::string out = ExpandOnClient(c.page);
        EXPECT_EQ(0u, client.blocks.size()) << c.label;
        EXPECT_EQ(0u, out.find("1,2,3,")) << c.label;
        EXPECT_EQ("earlier|", Str(client.output)) << c.label;
    }
}

TEST_F(RowLoopStreaming, ForStreamsLikeRows)
{
    EXPECT_EQ("5,", ExpandOnClient("<@FOR STOP=5 PUSH=2><@CURROW>,</@FOR>"));
    ASSERT_EQ(3u, client.blocks.size());
    EXPECT_EQ("earlier|1,2,", client.blocks[1]);
    EXPECT_EQ("3,4,", client.blocks[2]);
}

TEST_F(RowLoopTags, ResetDropsTheFramesOfAnAbandonedLoop)
{
    request.tagLoopFrames.emplace_back();
    request.tagLoopFrames.back().row = 7;
    request.SetInTagLoop(true);
    request.Reset();
    EXPECT_TRUE(request.tagLoopFrames.empty());
    EXPECT_FALSE(request.IsInTagLoop());
    EXPECT_EQ(0u, request.GetCurrentColumn());
}

}  // namespace
