// The flow and text tags through the real driver on a real request:
// characters, comments, literal text, stopping a text or a loop pass, the
// error loop, include files, the documentation page and the user log line.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "metatags/FlowTags.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "metatags/TagRequest.h"

namespace {

using tagrequest::Str;
using tagrequest::TagRequest;
using tagrequest::Text;

class FlowTags : public TagRequest {
protected:
    void SetUp() override
    {
        TagRequest::SetUp();
        PutLocal("x", "X");
        PutLocal("quote", "it's");
    }
    // Three errors, oldest first: -8, -10, -18.
    void ReportThree()
    {
        request.ReportError(errnum::kInvalidValue);
        request.ReportError(errnum::kBadVariableName);
        request.ReportError(errnum::kExpression);
    }
};

struct PageCase {
    const char* page;
    const char* expected;
};

TEST_F(FlowTags, TextAndFlowTagsInNormalMode)
{
    const PageCase cases[] = {
        {"a<@SQ>b<@DQ>c<@BS>d", "a'b\"c\\d"},
        {"a<@CRLF>b", "a\nb"},
        {"a<@!>b<@! anything at all>c", "abc"},
        {"x<@COMMENT>hidden <@VAR x></@COMMENT>\r\ny", "xy"},
        {"<@COMMENT>never closed <@VAR x>", "<@COMMENT>never closed X"},
        {"<@LITERAL VALUE='<@VAR x>'>", "<@VAR x>"},
        {"<@LITERAL '<@VAR x>'>|<@VAR x>", "<@VAR x>|X"},
        {"a<@EXIT>b<@VAR x>", "a"},
        {"a<@BREAK>b<@CONTINUE>c", "abc"},  // outside a loop they only vanish
        {"<@EXCLUDE><@ASSIGN NAME=y VALUE=5>shown?</@EXCLUDE>\nz<@VAR y>", "z5"},
        {"<@EXCLUDE>never closed", "<@EXCLUDE>never closed"},
        {"<@DEBUG>d<@VAR x></@DEBUG>e", "e"},
        {"<@DEBUG>never closed", "<@DEBUG>never closed"},
        {"<@ERROR PART=CLASS>|<@ERRORS>body</@ERRORS>|", "||"},
    };
    for (const PageCase& c : cases) {
        EXPECT_EQ(c.expected, Expand(c.page)) << c.page;
        EXPECT_EQ(0u, request.GetErrorCount()) << c.page;
    }
    EXPECT_TRUE(request.exitRequested);
    EXPECT_FALSE(request.breakRequested);
    EXPECT_FALSE(request.continueRequested);
}

TEST_F(FlowTags, RestrictedModeServesOnlyThePassiveTags)
{
    const PageCase cases[] = {
        {"<@SQ><@DQ><@BS><@EXIT><@BREAK><@INCLUDE x><@DOCS><@DUMPDEBUG x>",
         "<@SQ><@DQ><@BS><@EXIT><@BREAK><@INCLUDE x><@DOCS><@DUMPDEBUG x>"},
        {"a<@CRLF>b<@!>c<@COMMENT>d</@COMMENT>e", "a\nbce"},
        // The tag stays as written and nothing inside it is expanded.
        {"<@LITERAL VALUE='<@VAR x>'>", "<@LITERAL VALUE='<@VAR x>'>"},
    };
    for (const PageCase& c : cases)
        EXPECT_EQ(c.expected, Expand(c.page, kExpandRestricted)) << c.page;
    EXPECT_FALSE(request.exitRequested);
}

TEST_F(FlowTags, EncodingsOfTheCharacterTags)
{
    // SQL quoting doubles a quote from a variable but not the one of @SQ.
    EXPECT_EQ("'it''s'", Expand("<@SQ><@VAR quote><@SQ>", kExpandNormal, false, true));
    // The default HTML encoding applies to the characters like any output.
    EXPECT_EQ("&quot;", Expand("<@DQ>", kExpandNormal, true));
}

TEST_F(FlowTags, DebugBlockShowsInDebugModeOrWithLogToResults)
{
    const std::string page = "<@DEBUG><b><@VAR x></b></@DEBUG>";
    EXPECT_EQ("", Expand(page));
    PutSystem("logToResults", "TRUE");
    // The body was expanded with the tag's encoding; its output is not
    // encoded again.
    EXPECT_EQ("<b>X</b>", Expand(page));
    PutSystem("logToResults", "false");
    PutSystem("debugMode", "ForceOn");
    EXPECT_EQ("<b>X</b>", Expand(page, kExpandNormal, true));
}

TEST_F(FlowTags, ErrorsRepeatsItsBodyOncePerErrorAndConsumesThem)
{
    ReportThree();
    EXPECT_EQ("[-8 Internal][-10 Internal][-18 Internal]",
              Expand("<@ERRORS>[<@ERROR NUMBER1> <@ERROR PART=class>]</@ERRORS>"));
    EXPECT_EQ(0u, request.GetErrorCount());
    EXPECT_FALSE(request.IsInTagLoop());

    // The fields of the first record; unknown parts and no part give nothing.
    request.ReportError(errnum::kInvalidValue);
    EXPECT_EQ("-8|0||", Expand("<@ERROR number1>|<@ERROR NUMBER2>|<@ERROR PART=nosuch>|<@ERROR>"));
    EXPECT_FALSE(Expand("<@ERROR MESSAGE1>").empty());
}

TEST_F(FlowTags, BreakAndContinueInErrorsEndThePassAndStayInside)
{
    ReportThree();
    EXPECT_EQ("[-8]z", Expand("<@ERRORS>[<@ERROR NUMBER1>]<@BREAK>x</@ERRORS>z"));
    EXPECT_FALSE(request.breakRequested);
    EXPECT_EQ(2u, request.GetErrorCount());
    TakeErrors(request);

    ReportThree();
    EXPECT_EQ("-8-10-18z", Expand("<@ERRORS><@ERROR NUMBER1><@CONTINUE>x</@ERRORS>z"));
    EXPECT_FALSE(request.continueRequested);
    EXPECT_EQ(0u, request.GetErrorCount());

    // Inside nested blocks of the body the pass still ends at the tag.
    ReportThree();
    EXPECT_EQ("[-8]z",
              Expand("<@ERRORS><@IF 1><@IF 1>[<@ERROR NUMBER1>]<@BREAK>a</@IF>b</@IF>c</@ERRORS>z"));
    EXPECT_EQ(2u, request.GetErrorCount());
    TakeErrors(request);

    // An enclosing loop's mark is left as it was.
    request.SetInTagLoop(true);
    ReportThree();
    Expand("<@ERRORS><@BREAK></@ERRORS>");
    EXPECT_TRUE(request.IsInTagLoop());
}

TEST_F(FlowTags, ErrorsBodyThatReportsErrorsStillEnds)
{
    request.ReportError(errnum::kInvalidValue);
    request.ReportError(errnum::kInvalidValue);
    // Each pass reports a new evaluation error: the loop runs once per
    // error it started with and leaves the new ones.
    Expand("<@ERRORS><@CALC '1+'></@ERRORS>");
    EXPECT_EQ((std::vector<int32_t>{errnum::kExpression, errnum::kExpression}),
              TakeErrors(request));
}

class IncludeTag : public FlowTags {
protected:
    void SetUp() override
    {
        FlowTags::SetUp();
        dir.Write("inc.txt", "Hi <@VAR x>");
        dir.Write("quote.txt", "<@VAR quote>");
        request.documentDirectory = dir.Path().c_str();
    }
    testsupport::TempDir dir;
};

TEST_F(IncludeTag, IncludesExpandedOrLiteralText)
{
    const PageCase cases[] = {
        {"[<@INCLUDE FILE=inc.txt>]", "[Hi X]"},
        {"[<@INCLUDE 'inc<@LITERAL .txt>'>]", "[Hi X]"},
        {"[<@INCLUDE FILE=inc.txt LITERAL=true>]", "[Hi <@VAR x>]"},
        {"[<@INCLUDE FILE=inc.txt LITERAL='<@LITERAL TRUE>'>]", "[Hi <@VAR x>]"},
        {"[<@INCLUDE FILE=''>]", "[]"},
        {"[<@INCLUDE FILE=missing.txt>]", "[]"},
    };
    for (const PageCase& c : cases)
        EXPECT_EQ(c.expected, Expand(c.page)) << c.page;
    EXPECT_EQ(0u, request.GetErrorCount());
    // The included text was encoded as it was expanded, and only then.
    EXPECT_EQ("it''s", Expand("<@INCLUDE quote.txt>", kExpandNormal, false, true));
    EXPECT_EQ("&lt;@VAR quote&gt;",
              Expand("<@INCLUDE quote.txt LITERAL=true ENCODING=MULTILINE>", kExpandNormal));
}

TEST_F(IncludeTag, ComesFromTheIncludeCache)
{
    EXPECT_EQ("Hi X", Expand("<@INCLUDE inc.txt>"));
    dir.Write("inc.txt", "changed");
    EXPECT_EQ("Hi X", Expand("<@INCLUDE inc.txt>"));
    app.SetCaching(false);
    EXPECT_EQ("changed", Expand("<@INCLUDE inc.txt>"));
}

TEST_F(IncludeTag, MissingFileWarnsOnlyFromLoggingLevelOne)
{
    const std::string row = "[Warning] Missing include file: missing.txt";
    Expand("<@INCLUDE missing.txt>");
    EXPECT_FALSE(DebugRowsContain(row));
    app.loggingLevel = 1;
    Expand("<@INCLUDE missing.txt>");
    EXPECT_TRUE(DebugRowsContain(row));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(FlowTags, DocsNeedsItsSwitch)
{
    EXPECT_EQ("", Expand("<@DOCS>"));
    EXPECT_EQ("<@DOCS> is not available", TakeOnlyErrorDetail(request));
    EXPECT_EQ((std::vector<int32_t>{}), TakeErrors(request));

    PutSystem("docsSwitch", "On");
    EXPECT_EQ("", Expand("<@DOCS FILE=app.zaf>"));
    EXPECT_EQ(0u, request.GetErrorCount());
    // An application turns it off for itself.
    Put(app.expiringStore, requestfixture::kAppKey, "docsSwitch", "off");
    Expand("<@DOCS>");
    EXPECT_EQ(std::vector<int32_t>{errnum::kFeatureDisabled}, TakeErrors(request));
}

TEST_F(FlowTags, DumpDebugWritesOneUserLineWithoutControlCharacters)
{
    testsupport::LogCapture log;
    EXPECT_EQ("ab", Expand("a<@DUMPDEBUG VALUE='x<@CRLF>[FATAL] forged<@VAR x>' LEVEL=Warn>b"));
    Expand("<@DUMPDEBUG>");
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("USER       User Warn Message: x?[FATAL] forgedX.\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("User Info Message: (empty).\n")) << text;
    // One line per tag: the line feed of the message did not start one.
    EXPECT_EQ(2, std::count(text.begin(), text.end(), '\n')) << text;
}

TEST(QuoteTagValue, QuotesAndEscapes)
{
    const PageCase cases[] = {
        {"it's", "'it<@SQ>s'"},
        {"", "''"},
        {"say \"hi\"", "'say <@DQ>hi<@DQ>'"},
        {"\"quoted\"", "'quoted'"},
        {"'it's'", "'it<@SQ>s'"},
        {"<@VAR x> isn't", "'<@VAR x> isn't'"},  // a tag: only the outer quotes
        {"plain", "'plain'"},
    };
    for (const PageCase& c : cases) {
        CText value(c.page);
        QuoteTagValue(&value);
        EXPECT_EQ(c.expected, Str(value)) << c.page;
    }
    CText value("a@@b'");  // a reference form counts as a tag
    EXPECT_FALSE(EscapeQuotesForTag(&value));
    EXPECT_EQ("a@@b'", Str(value));
    value = "\"a'b\"";
    EXPECT_TRUE(EscapeQuotesForTag(&value));
    EXPECT_EQ("\"a<@SQ>b\"", Str(value));
}

TEST_F(FlowTags, QuotedValuesReadBackUnchanged)
{
    for (const char* original : {"it's", "say \"hi\" & 'bye'", "", "a b  c"}) {
        CText quoted(original);
        QuoteTagValue(&quoted);
        Expand("<@ASSIGN NAME=v VALUE=" + Str(quoted) + " SCOPE=local>");
        EXPECT_EQ(original, Local("v")) << Str(quoted);
    }
}

}  // namespace
