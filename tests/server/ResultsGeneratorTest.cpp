// The results generator: tag expansion of an action's text, and the error
// output that replaces it when the request has errors.
#include <gtest/gtest.h>

#include <string>

#include "base/ErrorNumbers.h"
#include "server/RequestRoadFixture.h"
#include "server/ResultsGenerator.h"

namespace {

using roadtest::Str;

// Runs a results text through the generator and checks both the status it returns and the text it
// leaves behind. Each test sets up the inherited request and the action, then calls Generate,
// which expands the text in place. A reported error stays on the request, so later calls in that
// test give error output too.
class ResultsGeneratorTest : public roadtest::RoadFixture {
protected:
    std::string Generate(const std::string& in, int16_t expected)
    {
        THTMLResultsGenerator generator(&request, &action, nullptr);
        CText text;
        text.AssignBytes(in.data(), static_cast<uint32_t>(in.size()));
        EXPECT_EQ(generator.Generate(text), expected) << in;
        return Str(text);
    }
    TQuerySpecification action;
};

TEST_F(ResultsGeneratorTest, ExpandsAndTrimsTheResultsText)
{
    // Carriage returns at the end are dropped, while one at the start becomes a space; a lone one
    // counts as trailing and leaves nothing.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"sum <@CALC 1+2>", "sum 3"},
        {"line\r\r", "line"},
        {"\rstart", " start"},
        {"\r", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Generate(c.in, 0), c.out) << c.in;
}

TEST_F(ResultsGeneratorTest, ErrorOutputShowsOutsideTextEncodedAndUnexpanded)
{
    const CText detail("<script>alert(1)</script><@CALC 6*7>");
    const CText errorOutput("Failed: <@ERROR MESSAGE2>\r");
    action.SetErrorOutput(&errorOutput);

    request.ReportError(errnum::kAppFileInvalid, &detail);
    EXPECT_EQ(Generate("results <@CALC 1+1>", kErrorOutputShown),
              "Failed: &lt;script&gt;alert(1)&lt;/script&gt;&lt;@CALC 6*7&gt;");

    // Without an error output of its own the default page shows the field
    // the same way.
    const CText none("");
    action.SetErrorOutput(&none);
    const std::string page = Generate("results", kErrorOutputShown);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;&lt;@CALC 6*7&gt;"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    // 6*7 makes 42, so that number would appear if the detail's tag had been expanded.
    EXPECT_EQ(page.find("42"), std::string::npos);
}

TEST_F(ResultsGeneratorTest, InsideAClassMethodNoDefaultPage)
{
    request.ReportError(errnum::kAppFileInvalid);
    request.methodObject = reinterpret_cast<TZCFObject*>(&action);
    // The status still tells of the error, though the text stays as it was.
    EXPECT_EQ(Generate("kept", kErrorOutputShown), "kept");
    // The action is destroyed before the base fixture's request, so the pointer is cleared while
    // both exist.
    request.methodObject = nullptr;
}

}  // namespace
