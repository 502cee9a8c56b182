// The request-argument tags: on a request whose arguments were parsed from
// real search and post texts, and served end to end with the wire client
// over URL-encoded and multipart requests.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TagRequest.h"
#include "base/ErrorNumbers.h"
#include "support/ServerProcess.h"
#include "support/WireClient.h"
#include "variables/Variable.h"

namespace {

using tagrequest::Str;
using tagrequest::TagRequest;
using tagrequest::Text;

// A page often joins several tags with bars, so an empty result still shows between its neighbours
// and a failure points at one tag.
struct PageCase {
    const char* page;
    const char* expected;
};

class ArgumentTags : public TagRequest {
protected:
    // The two parse calls take no arguments and read the fields, so the fields must be filled
    // first. Both run each time, and an empty text stands for a request without that kind of
    // argument.
    void Parse(const std::string& search, const std::string& post)
    {
        request.cgiFields[0] = Text(search);
        request.cgiFields[2] = Text(post);
        request.ParseSearchArguments();
        request.ParsePostArguments();
    }
    // The values of the one-column array a reference text names.
    std::vector<std::string> ColumnOf(const std::string& reference)
    {
        // A tag with TYPE=ARRAY puts out a reference and not the values, so the request has to
        // resolve it before the cells can be read.
        std::unique_ptr<Variable> found = request.ParseVariableReference(Text(reference));
        EXPECT_TRUE(IsArray(found.get())) << reference;
        std::vector<std::string> values;
        // The expectation above only records a failure and lets the code go on. This return keeps
        // the cast below from being applied to something that is no array.
        if (!IsArray(found.get()))
            return values;
        const auto& array = static_cast<const Array&>(*found);
        EXPECT_EQ(1, array.GetLastCol());
        // Data rows count from 1; row 0 holds the column names and is left out of the values.
        for (int32_t row = 1; row <= array.GetLastRow(); ++row)
            values.emplace_back(array.GetCellData(row, 1), array.GetCellLength(row, 1));
        return values;
    }
};

TEST_F(ArgumentTags, FirstValuesOfTheThreeLists)
{
    // The name a has two search values, and "Both" and "both" meet across the lists in different
    // case. The text x+y%21 decodes to "x y!", and "empty" is present without a value.
    Parse("a=1&a=2&Both=s&sp=x+y%21", "p=3&both=q&empty=");
    // One page names its argument through this variable, so the inner tag must be expanded before
    // the lookup.
    PutLocal("which", "a");
    const PageCase cases[] = {
        {"<@SEARCHARG a>|<@SEARCHARG NAME=A>|<@SEARCHARG NAME='<@VAR which>'>", "1|1|1"},
        {"<@SEARCHARG sp>|<@SEARCHARG p>|<@SEARCHARG missing>|<@SEARCHARG>", "x y!|||"},
        {"<@POSTARG p>|<@POSTARG a>|<@POSTARG both>|<@POSTARG empty>", "3||q|"},
        // Search values come before post values of the same name.
        {"<@ARG a>|<@ARG p>|<@ARG BOTH>|<@ARG missing>", "1|3|s|"},
        {"<@SEARCHARG a FORMAT='num:US-accounting'>|<@ARG NAME=Both FORMAT=case:upper>",
         "$ 1.00|S"},
    };
    for (const PageCase& c : cases)
        EXPECT_EQ(c.expected, Expand(c.page)) << c.page;
    // Missing arguments and tags without a name give empty text and report no error.
    EXPECT_EQ(0u, request.GetErrorCount());
    // They compute from the request, so the restricted pass leaves them.
    const char* restricted = "<@SEARCHARG a><@POSTARG p><@ARG a>";
    EXPECT_EQ(restricted, Expand(restricted, kExpandRestricted));
}

TEST_F(ArgumentTags, MissingArgumentsAreTracedFromLevelThreeExceptSearchArguments)
{
    Parse("", "");
    PutSystem("logToResults", "true");
    // The lambda reads debugText afresh at each call, so it sees what the latest expansion added.
    auto traced = [&](const char* row) {
        return Str(request.debugText).find(row) != std::string::npos;
    };
    app.loggingLevel = 3;
    EXPECT_EQ("", Expand("<@SEARCHARG gone1><@POSTARG gone2><@ARG gone3>"));
    // The page names gone1 just like the other two, yet a missing search argument leaves no row at
    // this level.
    EXPECT_FALSE(traced("gone1"));
    EXPECT_TRUE(traced("Missing post argument: gone2"));
    EXPECT_TRUE(traced("Missing argument: gone3"));
    // Rows from the first expansion would otherwise still match the search for "gone" below.
    request.debugText.Empty();
    app.loggingLevel = 2;
    Expand("<@POSTARG gone2><@ARG gone3>");
    EXPECT_FALSE(traced("gone"));
}

TEST_F(ArgumentTags, TypeArrayGivesAllValuesAsOneColumn)
{
    // Both lists hold the name a, so each tag's choice of list shows in its values. The value of b
    // decodes to "<x>".
    Parse("a=1&a=2&b=%3Cx%3E", "a=3&c=");
    using Values = std::vector<std::string>;
    EXPECT_EQ((Values{"1", "2"}), ColumnOf(Expand("<@SEARCHARG NAME=a TYPE=ARRAY>")));
    EXPECT_EQ((Values{"3"}), ColumnOf(Expand("<@POSTARG NAME=a TYPE=array>")));
    // The values of both lists are joined with the search values first: 1 and 2, then 3.
    EXPECT_EQ((Values{"1", "2", "3"}), ColumnOf(Expand("<@ARG a TYPE=Array>")));
    // The format does not touch array cells: the text stays "<x>", neither formatted nor encoded.
    EXPECT_EQ((Values{"<x>"}), ColumnOf(Expand("<@ARG b TYPE=ARRAY FORMAT='%d'>")));
    // An argument with an empty value still makes one row with an empty cell. The missing one in
    // the next case gives an array with no rows, which still has its one column.
    EXPECT_EQ((Values{""}), ColumnOf(Expand("<@POSTARG c TYPE=ARRAY>")));
    EXPECT_EQ((Values{}), ColumnOf(Expand("<@SEARCHARG NAME=missing TYPE=ARRAY>")));
    EXPECT_EQ(0u, request.GetErrorCount());

    // Shown, the array is written as a table and not encoded again.
    CText shown = Text("<@SEARCHARG NAME=a TYPE=ARRAY APREFIX='[' ASUFFIX=']' RPREFIX='('"
                       " RSUFFIX=')' CPREFIX='<' CSUFFIX='>'>");
    // Row 1 becomes (<1>) and row 2 (<2>), with the array's own brackets around both. The bare
    // angle brackets would read &lt; and &gt; if the finished table were encoded.
    request.ExpandMetaTags(&shown, kExpandToEnd, kExpandNormal, true, true, false);
    EXPECT_EQ("[(<1>)(<2>)]", Str(shown));

    // The cap on arrays from outside input: values up to it make the array;
    // one more refuses it whole (-625, nothing shown), never a cut part.
    PutSystem("maxInputArrayCells", "2");
    EXPECT_EQ((Values{"1", "2"}), ColumnOf(Expand("<@SEARCHARG a TYPE=ARRAY>")));
    EXPECT_TRUE(TakeErrors(request).empty());
    // ARG counts both lists together: two search values and one post value make three, one above
    // the cap of 2. The search list alone still fitted.
    EXPECT_EQ("[]", Expand("[<@ARG a TYPE=ARRAY>]"));
    EXPECT_EQ(std::vector<int32_t>{errnum::kArrayTooLarge}, TakeErrors(request));
}

TEST_F(ArgumentTags, CgiParamReadsTheFieldsByName)
{
    // The value is stored by index but asked for by name, in upper case, in lower case and through
    // a variable.
    request.cgiFields[TQueryThread::kCgiClientIp] = "10.1.2.3";
    request.cgiFields[1] = "/extra/path";
    PutLocal("field", "client_ip");
    const PageCase cases[] = {
        {"<@CGIPARAM CLIENT_IP>|<@CGIPARAM NAME=client_ip>|<@CGIPARAM '<@VAR field>'>",
         "10.1.2.3|10.1.2.3|10.1.2.3"},
        {"<@CGIPARAM PATH_ARGS>|<@CGIPARAM NOT_A_FIELD>|<@CGIPARAM>", "/extra/path||"},
    };
    for (const PageCase& c : cases)
        EXPECT_EQ(c.expected, Expand(c.page)) << c.page;
    // It serves the restricted pass (configuration values).
    EXPECT_EQ("10.1.2.3", Expand("<@CGIPARAM CLIENT_IP>", kExpandRestricted));
    // Requests through the web server's plug-in have no path arguments here.
    request.cgiFields[22] = "PLUGIN";
    // Field 1 still holds the path set above, yet the tag gives nothing. The bar after it shows
    // that the tag was expanded and not left in the text.
    EXPECT_EQ("|", Expand("<@CGIPARAM PATH_ARGS>|"));
}

TEST_F(ArgumentTags, UserReferenceCookieOnlyForANewUserReference)
{
    request.userReference = "10.0.0.5ABCDEF";
    request.newUserReference = true;
    // The expected text is a complete header line, including its closing CR LF.
    const std::string line = "Set-Cookie: Zarvo_UserReference=10.0.0.5ABCDEF; path=/\r\n";
    EXPECT_EQ(line, Expand("<@USERREFERENCECOOKIE>"));
    EXPECT_EQ(line, Expand("<@USERREFERENCECOOKIE>", kExpandRestricted));
    // The reference itself stays set, so the flag alone decides whether the line is written.
    request.newUserReference = false;
    EXPECT_EQ("", Expand("<@USERREFERENCECOOKIE>"));
}

// Served end to end: the forwarding program's request, its arguments and
// cookies as the wire client sends them.
class ArgumentTagsServed : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One server process serves all tests of this suite, so what it caches or keeps for a
        // visitor lasts from one test to the next.
        server = new testsupport::ServerProcess;
        server->Start({"-u", "-c", "Test_Server", "-w", "no"});
        // A request sent before this line appears could find the server not yet accepting, so
        // nothing runs until it is there.
        ASSERT_TRUE(server->WaitForLine("Started accepting user requests")) << server->Output();
    }
    static void TearDownTestSuite()
    {
        server->Signal(SIGTERM);
        // Ending with status 0 after SIGTERM is part of what is tested. The wait also comes before
        // the delete, so the object outlives its process.
        EXPECT_EQ(0, server->Wait());
        delete server;
        server = nullptr;
    }

    // Serves one page whose action shows results (tags written as they are).
    static testsupport::WireResponse Serve(const std::string& results, const std::string& query,
                                           const std::string& body,
                                           const std::vector<std::pair<std::string, std::string>>&
                                               pairs = {})
    {
        // The page text is placed inside an XML element, where a bare < would start markup. "<@ARG
        // a>" is written as "&lt;@ARG a&gt;", and parsing the file restores the tag.
        std::string escaped;
        for (char c : results) {
            if (c == '<')
                escaped += "&lt;";
            else if (c == '>')
                escaped += "&gt;";
            else if (c == '&')
                escaped += "&amp;";
            else
                escaped += c;
        }
        // The square brackets around the results are the marks by which Page finds them in the
        // output.
        const std::string file =
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<ZAF Version=\"0x02000002\">\n"
            "<Comments/>\n<Program><ActionRef Ref=\"Show\"/></Program>\n<Actions>"
            "<ResultAction ID=\"Show\" Sig=\"null\"><ResultsOutput Ref=\"Show.Results\"/>"
            "</ResultAction></Actions>\n<DataSources/>\n<Outputs><Output ID=\"Show.Results\" "
            "Type=\"HTML\">[" +
            escaped + "]</Output></Outputs>\n</ZAF>\n";
        testsupport::WireClient client;
        // Each page text has a path of its own: the server caches a file by
        // its path, so a second text under one path would not be asked for.
        const std::string path =
            "/app/args" + std::to_string(std::hash<std::string>{}(results)) + ".zaf";
        client.AddPair("PATH_INFO", path);
        client.AddPair("QUERY_STRING", query);
        for (const auto& [name, value] : pairs)
            client.AddPair(name, value);
        client.SetBody(body);
        // The client supplies the file under the same path it requests, so the server can get the
        // page from it and no file on disk is needed.
        client.AddFile(path, file);
        return client.Run(server->Port());
    }
    // The text between the page's brackets.
    static std::string Page(const testsupport::WireResponse& response)
    {
        const std::string output = response.Output();
        // The first opening and the last closing bracket are used, so brackets within the results
        // survive: "[a[1]b]" gives "a[1]b".
        const size_t open = output.find('[');
        const size_t close = output.rfind(']');
        // Without a proper pair of brackets the whole output is returned behind a marker. It
        // cannot pass for a page, and the failure message shows what came instead.
        if (open == std::string::npos || close == std::string::npos || close < open)
            return "<no page> " + output;
        return output.substr(open + 1, close - open - 1);
    }

    static testsupport::ServerProcess* server;
};

testsupport::ServerProcess* ArgumentTagsServed::server = nullptr;

// The first four parts show single values. The last walks the array of all values of a and puts a
// comma after each, so two values read "1,2,".
const char kArgumentPage[] =
    "<@SEARCHARG a>|<@POSTARG a>|<@ARG a>|<@ARG b>|"
    "<@ROWS ARRAY='<@ARG NAME=a TYPE=ARRAY>'><@COL 1>,</@ROWS>";

TEST_F(ArgumentTagsServed, ArgumentsOfUrlEncodedAndMultipartRequests)
{
    const std::string boundary = "-----------------------------7e43a1b2c";
    // An empty line ends the part's headers. The CR LF after the value belongs to the next
    // boundary, so "two\r\nlines" keeps its inner line break but gains none at the end.
    auto field = [&](const std::string& name, const std::string& value) {
        return boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
               value + "\r\n";
    };
    // In the first case b decodes to "x y&" and is shown encoded as "x y&amp;". In the second, a
    // is 1 in the query and 3 in the post, so ARG shows 1 and the array lists 1,3. The multipart
    // case has no query, so its first part is empty.
    const struct {
        const char* label;
        std::string query, body, expected;
    } cases[] = {
        {"query only", "a=1&a=2&b=x+y%26", "", "1||1|x y&amp;|1,2,"},
        {"url-encoded post", "a=1", "a=3&b=%3Cb%3E", "1|3|1|&lt;b&gt;|1,3,"},
        {"multipart post", "", field("a", "m1") + field("b", "two\r\nlines") + field("a", "m2") +
                                   boundary + "--\r\n",
         "|m1|m1|two\r\nlines|m1,m2,"},
    };
    for (const auto& c : cases) {
        const testsupport::WireResponse response = Serve(kArgumentPage, c.query, c.body);
        EXPECT_TRUE(response.ended) << c.label;
        EXPECT_EQ(c.expected, Page(response)) << c.label << "\n" << response.Output();
    }
}

TEST_F(ArgumentTagsServed, CgiFieldsAndTheUserReferenceCookie)
{
    // The pairs carry the names REMOTE_ADDR and HTTP_USER_AGENT, while the page asks for client_ip
    // and USER_AGENT, so the mapping between them is tested as well.
    const testsupport::WireResponse first =
        Serve("<@ASSIGN NAME=seen VALUE=1 SCOPE=user><@CGIPARAM client_ip>|<@CGIPARAM USER_AGENT>|"
              "<@USERREFERENCECOOKIE>",
              "", "",
              {{"REMOTE_ADDR", "10.0.0.5"}, {"HTTP_USER_AGENT", "Agent/1"}});
    const std::string page = Page(first);
    const std::string prefix = "10.0.0.5|Agent/1|Set-Cookie: Zarvo_UserReference=";
    // The prefix must stand at the very start, because the reference is cut out below by its
    // length.
    ASSERT_EQ(0u, page.find(prefix)) << first.Output();
    const size_t end = page.find("; path=/\r\n");
    ASSERT_NE(std::string::npos, end) << page;
    // What lies between the prefix and the path attribute is the bare reference, which the second
    // request sends back as its cookie.
    const std::string reference = page.substr(prefix.size(), end - prefix.size());
    // The searches above would also succeed if nothing stood between the two marks.
    EXPECT_FALSE(reference.empty());

    // The visitor who brings the cookie back gets no new one.
    const testsupport::WireResponse again =
        Serve("<@USERREFERENCECOOKIE>", "", "",
              {{"REMOTE_ADDR", "10.0.0.5"}, {"HTTP_COOKIE", "Zarvo_UserReference=" + reference}});
    EXPECT_EQ("", Page(again)) << again.Output();
}

}  // namespace
