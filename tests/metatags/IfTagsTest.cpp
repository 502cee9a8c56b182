// The conditional tags through the real driver on a real request: blocks,
// else and else-if words, nesting, the one-line form, and the flow tags
// inside branches.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "metatags/TagRequest.h"

namespace {

using tagrequest::TagRequest;

struct PageCase {
    const char* page;
    const char* expected;
};

class IfTags : public TagRequest {
protected:
    void SetUp() override
    {
        TagRequest::SetUp();
        PutLocal("x", "X");
        PutLocal("blank", " ");
        PutLocal("empty", "");
    }
};

TEST_F(IfTags, BlocksChooseTheirBranch)
{
    const PageCase cases[] = {
        {"<@IF 1>yes<@ELSE>no</@IF>", "yes"},
        {"<@IF 0>yes<@ELSE>no</@IF>", "no"},
        {"<@IF 0>yes</@IF>", ""},
        {"<@IF '2 > 1'>yes<@ELSE>no</@IF>", "yes"},
        {"<@IF '<@VAR x> = \"x\"'>x<@ELSE>no</@IF>", "x"},
        {"<@IF 1>yes<@ENDIF>|<@IF 1>yes</@IFEQUAL>", "yes|yes"},
        {"<@IFEQUAL 10 10.0>eq<@ELSE>ne</@IF>", "eq"},
        {"<@IFEQUAL abc ABC>eq<@ELSE>ne</@IF>", "eq"},
        {"<@IFEQUAL abc ab*>eq<@ELSE>ne</@IF>", "eq"},
        {"<@IFEQUAL <@VAR x> y>eq<@ELSE>ne</@IFEQUAL>", "ne"},
        {"<@IFEMPTY @@empty>e<@ELSE>f</@IF>", "e"},
        {"<@IFEMPTY @@blank>e<@ELSE>f</@IF>", "f"},
        {"<@IFEMPTY ''>e</@IFEQUAL>", "e"},
        // The line end right after the opening tag and the else word is not
        // part of a branch; the one before the else and end words is; the
        // one after the end word goes.
        {"<@IF 1>\r\nyes\r\n<@ELSE>\r\nno\r\n</@IF>\r\nafter", "yes\r\nafter"},
        {"<@IF 0>\r\nyes\r\n<@ELSE>\r\nno\r\n</@IF>\nafter", "no\r\nafter"},
        // Branch output is not expanded or encoded twice.
        {"<@IF 1><@LITERAL '<@VAR x>'></@IF>", "<@VAR x>"},
    };
    for (const PageCase& c : cases)
        EXPECT_EQ(c.expected, Expand(c.page)) << c.page;
    EXPECT_EQ(0u, request.GetErrorCount());
    // Branch output is encoded once, as the branch is expanded.
    PutLocal("amp", "a&b");
    EXPECT_EQ("a&amp;b|a&amp;b", Expand("<@IF 1>@@amp</@IF>|@@amp", kExpandNormal, true));
}

TEST_F(IfTags, InvalidConditionIsFalseAndReported)
{
    EXPECT_EQ("no", Expand("<@IF '1 +'>yes<@ELSE>no</@IF>"));
    EXPECT_EQ(std::vector<int32_t>{errnum::kExpression}, TakeErrors(request));
}

TEST_F(IfTags, NestedBlocksAndElseIfChains)
{
    const PageCase nested[] = {
        {"<@IF 0>a<@IF 1>b<@ELSE>c</@IF>d<@ELSE>e</@IF>", "e"},
        {"<@IF 1>a<@IF 0>b<@ELSE>c</@IF>d<@ELSE>e</@IF>", "acd"},
        {"<@IF 1>a<@IFEQUAL 1 2>b<@ELSE>c</@IFEQUAL>d</@IF>", "acd"},
        {"<@IF 1>a<@IF 1 TRUE=t>b<@ELSE>e</@IF>", "atb"},
    };
    for (const PageCase& c : nested)
        EXPECT_EQ(c.expected, Expand(c.page)) << c.page;

    const std::string chain =
        "<@IF '@@n = \"1\"'>one<@ELSEIF '<@VAR n> = \"2\"'>two<@ELSEIFEQUAL @@n 3>three"
        "<@ELSEIFEMPTY @@n>none<@ELSE>other</@IF>.";
    const PageCase values[] = {{"1", "one."}, {"2", "two."}, {"3", "three."},
                               {"", "none."}, {"9", "other."}};
    for (const PageCase& c : values) {
        PutLocal("n", c.page);
        EXPECT_EQ(c.expected, Expand(chain)) << c.page;
    }
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(IfTags, OneLineForm)
{
    const PageCase cases[] = {
        {"[<@IF 1 TRUE=yes FALSE=no>]", "[yes]"},
        {"[<@IF 0 TRUE=yes FALSE=no>]", "[no]"},
        {"[<@IF 0 TRUE=yes>]", "[]"},
        {"[<@IF 1 TRUE='<@VAR x>' FALSE=no>]", "[X]"},
        {"[<@IF 1 TRUE=yes>]\r\n", "[yes]\r\n"},
    };
    for (const PageCase& c : cases)
        EXPECT_EQ(c.expected, Expand(c.page)) << c.page;
}

TEST_F(IfTags, UnclosedBlocksAndRestrictedModeLeaveTheTag)
{
    EXPECT_EQ("<@IF 1>a X", Expand("<@IF 1>a <@VAR x>"));
    EXPECT_EQ("<@IF 1>a</@IF>", Expand("<@IF 1>a</@IF>", kExpandRestricted));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(IfTags, ExitBreakAndContinueInsideNestedBlocks)
{
    EXPECT_EQ("abc", Expand("a<@IF 1>b<@IF 1>c<@EXIT>d</@IF>e</@IF>f"));
    EXPECT_TRUE(request.exitRequested);
    request.exitRequested = false;

    // Outside a loop @BREAK only vanishes and the text goes on.
    EXPECT_EQ("abcdef", Expand("a<@IF 1>b<@IF 1>c<@BREAK>d</@IF>e</@IF>f"));

    // Inside one the pass ends at the tag, and the loop clears the flag.
    request.SetInTagLoop(true);
    EXPECT_EQ("abc", Expand("a<@IF 1>b<@IFEMPTY ''>c<@CONTINUE>d</@IF>e</@IF>f"));
    EXPECT_TRUE(request.continueRequested);
    request.continueRequested = false;
    EXPECT_EQ("a", Expand("a<@IF 1><@BREAK>x</@IF>y"));
    EXPECT_TRUE(request.breakRequested);
}

TEST_F(IfTags, ManyBlocksInALargePage)
{
    std::string page;
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        page += "<@IF " + std::to_string(i % 2) + ">odd<@ELSE>even</@IF>,";
        expected += i % 2 != 0 ? "odd," : "even,";
    }
    EXPECT_EQ(expected, Expand(page));
}

}  // namespace
