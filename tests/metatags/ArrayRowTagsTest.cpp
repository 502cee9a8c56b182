// @PUSH, @UNSHIFT, @POP, @SHIFT, @ADDROWS and @DELROWS through the real
// driver, on arrays in the request's variable stores.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArrayGrid.h"
#include "base/ErrorNumbers.h"

namespace {

using arraygrid::ArrayTagRequest;
using requestfixture::kLocalKey;

// A page and what it leaves: the tag's output and the array's grid.
struct RowCase {
    const char* page;
    // A returned array is written here as "=" and its grid, so the bare cell "3" and the one-cell
    // array "=|;|3" stay distinct.
    const char* output;
    const char* grid;
};

class ArrayRowTags : public ArrayTagRequest {
protected:
    void SetUp() override
    {
        ArrayTagRequest::SetUp();
        // The row and column names here differ from those of the arrays the cases change, so a
        // grid shows whose names survived.
        PutArray("two", "|X;x|8;y|9");
        PutArray("pair", "|X|Y;q|5|6");
        PutLocal("text", "plain");
    }
    // Builds the text that refers to a local variable, so that a page can pass a whole array as a
    // value. It holds spaces, so the pages put it in double quotes.
    static std::string Ref(const char* name)
    {
        return std::string("<@__REF name=") + name + " userref=" + kLocalKey + ">";
    }
    // Each case starts from grid as array "a"; the output of an array result
    // is shown as its grid.
    void RunCases(const char* grid, const std::vector<RowCase>& cases)
    {
        for (const RowCase& c : cases) {
            // The tags change the array in place, so each case needs it put back first.
            PutArray("a", grid);
            std::string output = Expand(c.page);
            if (output.find("<@__REF") != std::string::npos)
                output = "=" + GridOfReference(output);
            EXPECT_EQ(c.output, output) << c.page;
            EXPECT_EQ(c.grid, Grid("a")) << c.page;
            EXPECT_TRUE(TakeErrors(request).empty()) << c.page;
        }
    }
    // The tag goes, leaving nothing.
    void ExpectRefused(const std::string& page, const char* detail, int32_t error)
    {
        // A refused row tag expands to nothing, so the error list is the only sign of the refusal.
        EXPECT_EQ("", Expand(page)) << page;
        ExpectOnlyError(page, error, detail);
    }
};

TEST_F(ArrayRowTags, PushAndUnshiftAddRowsWithoutNames)
{
    const std::string pushTwo = "<@PUSH a \"" + Ref("two") + "\">";
    const std::string unshiftTwo = "<@UNSHIFT ARRAY=a VALUE=\"" + Ref("two") + "\">";
    // Names are lost from the whole array, not just from the added rows: K, a, b and c are all
    // gone after one push. Unshifting a two-row array keeps its order, 8 before 9, as one block.
    RunCases("|K;a|1;b|2;c|3", {
                                   {"<@PUSH a 4>", "", "|;|1;|2;|3;|4"},
                                   {"<@UNSHIFT a VALUE=0>", "", "|;|0;|1;|2;|3"},
                                   {pushTwo.c_str(), "", "|;|1;|2;|3;|8;|9"},
                                   {unshiftTwo.c_str(), "", "|;|8;|9;|1;|2;|3"},
                               });
    const std::string pushPair = "<@PUSH a \"" + Ref("pair") + "\">";
    // The value has two columns like the target, so its row fits. "||" is the row of two column
    // names, both empty.
    RunCases("|A|B;r1|1|2", {{pushPair.c_str(), "", "||;|1|2;|5|6"}});

    // A missing array is made (unscoped: in the default assignment scope);
    // each push adds a row.
    EXPECT_EQ("", Expand("<@PUSH fresh one><@PUSH fresh two>"));
    EXPECT_EQ("|;|one;|two", Grid("fresh", requestfixture::kUserKey));
    EXPECT_TRUE(TakeErrors(request).empty());
}

TEST_F(ArrayRowTags, PushRefusalsLeaveTheArray)
{
    const std::string scalarRef = "<@PUSH a \"" + Ref("text") + "\">";
    PutArray("a", "|A|B;r1|1|2");
    ExpectRefused("<@PUSH a>", "@PUSH", errnum::kNoValueToAdd);
    // One value makes a row of one cell, which does not fit two columns.
    ExpectRefused("<@PUSH a 7>", "@PUSH", errnum::kArrayColumnsDiffer);
    ExpectRefused("<@UNSHIFT text 7>", "@UNSHIFT", errnum::kArrayExpected);
    // Copying a non-array's value into a cell is refused.
    ExpectRefused(scalarRef, "@PUSH", errnum::kArrayExpected);
    // The names are still there too, though a push that succeeds drops them, so a refusal must
    // come before any change.
    EXPECT_EQ("|A|B;r1|1|2", Grid("a"));
    EXPECT_EQ("plain", Local("text"));
    // In restricted mode the tag stays as text, even one that would otherwise be refused.
    EXPECT_EQ("<@PUSH a 7>", Expand("<@PUSH a 7>", kExpandRestricted));
}

TEST_F(ArrayRowTags, PopAndShiftTakeRows)
{
    // One row of one column comes back as the bare cell. NUM=2 gives an array in the rows' own
    // order, 2 then 3 for @POP, not in the order of popping. NUM=0 takes nothing yet still drops
    // the names, and a NUM that is no number counts as 1.
    RunCases("|K;a|1;b|2;c|3", {
                                   {"<@POP a>", "3", "|;|1;|2"},
                                   {"<@SHIFT a>", "1", "|;|2;|3"},
                                   {"<@POP a NUM=2>", "=|;|2;|3", "|;|1"},
                                   {"<@SHIFT ARRAY=a NUM=2>", "=|;|1;|2", "|;|3"},
                                   {"<@POP a NUM=0>", "=|", "|;|1;|2;|3"},
                                   {"<@POP a NUM=x>", "3", "|;|1;|2"},
                               });
    // With two columns even a single row comes back as an array.
    RunCases("|A|B;r1|1|2;r2|3|4", {{"<@POP a>", "=||;|3|4", "||;|1|2"}});
    ExpectRefused("<@POP nosuch>", "@POP", errnum::kArrayExpected);
    ExpectRefused("<@SHIFT text>", "@SHIFT", errnum::kArrayExpected);
}

TEST_F(ArrayRowTags, TakingEveryRowDeletesTheArrayWithAWarning)
{
    app.loggingLevel = 1;
    // A NUM above the row count takes what there is, 2 rows for NUM=5, and a negative one takes
    // every row, whereas 0 takes none.
    RunCases("|K;a|1;b|2", {
                               {"<@SHIFT a NUM=2>", "=|;|1;|2", "<none>"},
                               {"<@SHIFT a NUM=5>", "=|;|1;|2", "<none>"},
                               {"<@POP a NUM=-1>", "=|;|1;|2", "<none>"},
                           });
    // The warning goes to the debug rows only; RunCases has already checked that no error was
    // reported.
    EXPECT_TRUE(DebugRowsContain("[Warning] @SHIFT exhausted all rows in array."));
    EXPECT_TRUE(DebugRowsContain("[Warning] @POP exhausted all rows in array."));
    // The last row still comes back as a bare cell when taking it deletes the array.
    RunCases("|K;a|1", {{"<@POP a>", "1", "<none>"}});
}

TEST_F(ArrayRowTags, AddRowsInsertsAtAPositionKeepingNames)
{
    const std::string pair = Ref("pair");
    const std::string at0 = "<@ADDROWS a \"" + pair + "\" POSITION=0>";
    const std::string at1 = "<@ADDROWS ARRAY=a VALUE=\"" + pair + "\" POSITION=1>";
    const std::string atEnd = "<@ADDROWS a \"" + pair + "\">";
    const std::string beyond = "<@ADDROWS a \"" + pair + "\" POSITION=9>";
    const std::string negative = "<@ADDROWS a \"" + pair + "\" POSITION=-4>";
    // POSITION is the number of rows that stay in front: 0 inserts before r1, 1 between r1 and r2.
    // A position past the end or below zero appends. The added row brings its name q, but the
    // columns keep the target's names A and B, not X and Y.
    RunCases("|A|B;r1|1|2;r2|3|4", {
                                       {at0.c_str(), "", "|A|B;q|5|6;r1|1|2;r2|3|4"},
                                       {at1.c_str(), "", "|A|B;r1|1|2;q|5|6;r2|3|4"},
                                       {atEnd.c_str(), "", "|A|B;r1|1|2;r2|3|4;q|5|6"},
                                       {beyond.c_str(), "", "|A|B;r1|1|2;r2|3|4;q|5|6"},
                                       {negative.c_str(), "", "|A|B;r1|1|2;r2|3|4;q|5|6"},
                                   });
    // A plain value has no row name to bring, so its row gets an empty one.
    RunCases("|K;r1|1", {{"<@ADDROWS a 0 POSITION=0>", "", "|K;|0;r1|1"}});

    // An empty text is no value yet; a missing array is made.
    PutLocal("empty", "");
    EXPECT_EQ("", Expand("<@ADDROWS empty one><@ADDROWS ARRAY=made VALUE=v SCOPE=local>"));
    EXPECT_EQ("|;|one", Grid("empty"));
    EXPECT_EQ("|;|v", Grid("made"));
    EXPECT_TRUE(TakeErrors(request).empty());

    PutArray("a", "|A|B;r1|1|2");
    ExpectRefused("<@ADDROWS a>", "@ADDROWS", errnum::kNoValueToAdd);
    ExpectRefused("<@ADDROWS a 7>", "@ADDROWS", errnum::kArrayColumnsDiffer);
    ExpectRefused("<@ADDROWS text 7>", "@ADDROWS", errnum::kArrayExpected);
    EXPECT_EQ("|A|B;r1|1|2", Grid("a"));
    EXPECT_EQ("plain", Local("text"));
}

TEST_F(ArrayRowTags, DelRowsDeletesARangeKeepingNames)
{
    app.loggingLevel = 1;
    // Without POSITION the rows go from the end: NUM=2 removes d and e. POSITION counts from 1 and
    // NUM defaults to 1, so POSITION=2 removes b alone; a range past the end is cut, so POSITION=2
    // NUM=10 leaves only a. A position of 0, below it or past the last row deletes nothing and is
    // no error.
    RunCases("|K;a|1;b|2;c|3;d|4;e|5",
             {
                 {"<@DELROWS a>", "", "|K;a|1;b|2;c|3;d|4"},
                 {"<@DELROWS a NUM=2>", "", "|K;a|1;b|2;c|3"},
                 {"<@DELROWS a POSITION=2>", "", "|K;a|1;c|3;d|4;e|5"},
                 {"<@DELROWS a POSITION=2 NUM=10>", "", "|K;a|1"},
                 {"<@DELROWS a POSITION=5 NUM=1>", "", "|K;a|1;b|2;c|3;d|4"},
                 {"<@DELROWS a NUM=0>", "", "|K;a|1;b|2;c|3;d|4;e|5"},
                 {"<@DELROWS a POSITION=9>", "", "|K;a|1;b|2;c|3;d|4;e|5"},
                 {"<@DELROWS a POSITION=0>", "", "|K;a|1;b|2;c|3;d|4;e|5"},
                 {"<@DELROWS a POSITION=-3 NUM=2>", "", "|K;a|1;b|2;c|3;d|4;e|5"},
                 {"<@DELROWS a POSITION=1 NUM=5>", "", "<none>"},
                 {"<@DELROWS a NUM=99>", "", "<none>"},
             });
    EXPECT_TRUE(DebugRowsContain("[Warning] @DELROWS exhausted all rows in array."));
    ExpectRefused("<@DELROWS nosuch>", "@DELROWS", errnum::kArrayExpected);
    ExpectRefused("<@DELROWS text>", "@DELROWS", errnum::kArrayExpected);
}

TEST_F(ArrayRowTags, ChangedArraysAreTracedAtLevelThree)
{
    app.loggingLevel = 3;
    PutArray("a", "|K;a|1");
    Expand("<@PUSH a 2 SCOPE=local><@DELROWS a>");
    // Two tags change the same array, but it is listed once, under its scope and name.
    ASSERT_EQ(1u, request.changedVariables.size());
    EXPECT_EQ("local$a", requestfixture::Str(request.changedVariables[0].first));
}

}  // namespace
