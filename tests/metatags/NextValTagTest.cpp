// @NEXTVAL through the real driver on a real request: counters in the
// local scope, an array cell, and the values it refuses to count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TagRequest.h"

namespace {

using tagrequest::TagRequest;

// Warning rows need a logging level above 0, and the base SetUp runs first so that this setting is
// not undone by it.
class NextValTag : public TagRequest {
protected:
    void SetUp() override
    {
        TagRequest::SetUp();
        app.loggingLevel = 1;
    }
};

TEST_F(NextValTag, CountsTheVariableInPlace)
{
    struct Case {
        const char* value;
        const char* tag;
        const char* output;
    };
    // Without STEP, or with an empty one, the counter goes up by 1, so 41 becomes 42; a negative
    // step counts down. A trailing blank in the stored value is accepted. Past 2147483647 the
    // value wraps to the lowest 32-bit number instead of being refused.
    const Case cases[] = {
        {"41", "<@NEXTVAL NAME=counter>", "42"},
        {"42", "<@NEXTVAL counter STEP=-2>", "40"},
        {"41", "<@NEXTVAL counter 10>", "51"},  // STEP by position
        {"41 ", "<@NEXTVAL NAME=counter SCOPE=local STEP=''>", "42"},
        {"2147483647", "<@NEXTVAL counter>", "-2147483648"},  // a 32-bit counter
    };
    for (const Case& c : cases) {
        PutLocal("counter", c.value);
        // The tag's output is the new value, not the old one, and the next check confirms that the
        // same value was stored.
        EXPECT_EQ(c.output, Expand(c.tag)) << c.tag;
        EXPECT_EQ(c.output, Local("counter")) << c.tag;
    }
    // NAME and STEP are expanded first.
    PutLocal("step", "5");
    // NAME comes from another variable, so the tag must count "counter" and leave "which" alone: 1
    // + 5 gives 6.
    PutLocal("which", "counter");
    PutLocal("counter", "1");
    EXPECT_EQ("6", Expand("<@NEXTVAL NAME=\"<@VAR NAME=which>\" STEP=\"<@VAR step>\">"));
    EXPECT_EQ(std::vector<int32_t>{}, TakeErrors(request));
}

TEST_F(NextValTag, CountsOneArrayCell)
{
    // Builds one row with the cells 7 and 9. Indexes count from 1, so [1,2] is the 9 and becomes
    // 10, while its neighbour must still be 7.
    Expand("<@ASSIGN NAME=grid SCOPE=local VALUE=\"<@ARRAY ROWS=1 COLS=2 VALUE='7,9'>\">");
    EXPECT_EQ("10", Expand("<@NEXTVAL grid[1,2]>"));
    EXPECT_EQ("7|10", Expand("<@VAR grid[1,1]>|<@VAR grid[1,2]>"));
}

TEST_F(NextValTag, RefusalsLeaveTheVariableAndWarnWithoutErrors)
{
    // Even an array with a single cell is no scalar: without an index the tag refuses it.
    Expand("<@ASSIGN NAME=grid SCOPE=local VALUE=\"<@ARRAY ROWS=1 COLS=1 VALUE='1'>\">");
    PutLocal("word", "4x");
    PutLocal("counter", "1");
    struct Case {
        const char* tag;
        const char* row;
    };
    // A row quotes the name as the tag gave it, with "local$" in front where SCOPE was given.
    // Steps must be whole numbers, so both 1.5 and x are refused.
    const Case cases[] = {
        {"<@NEXTVAL>", "[Warning] NEXTVAL: no name specified"},
        {"<@NEXTVAL NAME=missing SCOPE=local>",
         "[Warning] NEXTVAL: variable \"local$missing\" not found"},
        {"<@NEXTVAL grid>", "[Warning] NEXTVAL: variable \"grid\" not a scalar"},
        {"<@NEXTVAL word>", "[Warning] NEXTVAL: variable \"word\" not an integer"},
        {"<@NEXTVAL counter STEP=1.5>",
         "[Warning] NEXTVAL: bad step \"1.5\" specified for \"counter\""},
        {"<@NEXTVAL counter STEP=x>", "[Warning] NEXTVAL: bad step \"x\" specified for \"counter\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ("", Expand(c.tag)) << c.tag;
        EXPECT_TRUE(DebugRowsContain(c.row)) << c.tag;
    }
    // Read after all the refusals, so a bad step or a bad value that had changed a variable would
    // show here.
    EXPECT_EQ("4x", Local("word"));
    EXPECT_EQ("1", Local("counter"));
    EXPECT_EQ(std::vector<int32_t>{}, TakeErrors(request));
    // Restricted mode keeps the tag and the value.
    EXPECT_EQ("<@NEXTVAL counter>", Expand("<@NEXTVAL counter>", kExpandRestricted));
    EXPECT_EQ("1", Local("counter"));
}

}  // namespace
