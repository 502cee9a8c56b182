// The request, cookie and visitor tags expanded on a request through the
// real driver.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "TagRequest.h"
#include "variables/Variable.h"
#include "variables/VariableAttributes.h"
#include "variables/VariableReferences.h"
#include "variables/VariableStore.h"

namespace {

using namespace tagrequest;

// CGI field indexes of the request.
constexpr int32_t kSearchField = 0;
constexpr int32_t kPostField = 2;
constexpr int32_t kScriptNameField = 10;
constexpr int32_t kActionPathField = 16;
// Holds the raw cookie header, name=value pairs parted by "; ".
constexpr int32_t kCookieField = 19;

// Plays the part of the server: tests fill the raw CGI fields first and then, where parsed
// arguments or cookies are needed, call StartRequest.
class RequestTags : public TagRequest {
protected:
    void SetField(int32_t index, const std::string& text)
    {
        // The length is passed along, so the field does not depend on a terminator.
        request.SetCGIField(index, text.data(), static_cast<uint32_t>(text.size()));
    }
    // Reads the arguments and cookies the fields hold, then starts the
    // request's own assignments, as a request starting does.
    void StartRequest()
    {
        // The fields must be set before this point, since parsing reads whatever they hold now.
        request.ParseSearchArguments();
        request.ParsePostArguments();
        request.ParseCookies();
        // Has to come after ParseCookies: the number marks where the assignments of this request
        // begin. Taken earlier, it would count the cookies the browser sent as newly assigned, and
        // they would be written back.
        request.storeSequence = app.permanentStore.NextSequenceNumber();
    }
    // Rows of the array whose reference the page gives: cells of columns 1
    // on joined by ',', rows by '|'; or the output when it is no reference.
    std::string Rows(const std::string& page)
    {
        const std::string output = Expand(page);
        std::unique_ptr<Variable> found = request.ParseVariableReference(Text(output));
        if (found == nullptr || !IsArray(found.get()))
            return output;
        const auto& array = static_cast<const Array&>(*found);
        // The row count in front tells an array without rows, "rows=0:", from a page that gave no
        // output.
        std::string rows = "rows=" + std::to_string(array.GetLastRow()) + ":";
        for (int32_t r = 1; r <= array.GetLastRow(); ++r) {
            rows += r > 1 ? "|" : "";
            for (int32_t c = 1; c <= array.GetLastCol(); ++c)
                rows += (c > 1 ? "," : "") +
                        std::string(array.GetCellData(r, c), array.GetCellLength(r, c));
        }
        return rows;
    }
};

TEST_F(RequestTags, RequestFacts)
{
    // The action path arrives with colons, and CGINAME turns "shop:cart:" into "/shop/cart",
    // without a slash at the end.
    SetField(kActionPathField, "shop:cart:");
    SetField(kScriptNameField, "/cgi-bin/zarvo");
    request.userReference = "10.0.0.5ABCD";
    const struct {
        const char* page;
        const char* expected;
    } cases[] = {
        {"[<@CGIPATH>]", "[]"},
        {"<@CGINAME>", "/shop/cart"},
        {"<@CGI>", "/cgi-bin/zarvo"},
        {"<@USERREFERENCE>", "10.0.0.5ABCD"},
        {"<@USERREFERENCEARGUMENT>", "_UserReference=10.0.0.5ABCD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, Expand(c.page)) << c.page;
        // These tags give the same text under restricted expansion, unlike the argument name
        // arrays further down.
        EXPECT_EQ(c.expected, Expand(c.page, kExpandRestricted)) << c.page;
    }
}

// The user scope's key: the user reference under the built-in userKey
// setting, another setting expanded, and altuserKey expanded when that
// gives nothing.
TEST_F(RequestTags, UserKeyComesFromTheUserReferenceOrTheSettings)
{
    const struct {
        const char* setting;
        const char* reference;
        const char* key;
    } cases[] = {
        {"<@USERREFERENCE>", "ref1", "ref1"},
        {"<@userreference>", "ref1", "ref1"},
        {"<@USERREFERENCE>-<@USERREFERENCE>", "ref1", "ref1-ref1"},
        {"<@USERREFERENCE>", "", "alt"},
        {"", "", "alt"},
    };
    for (const auto& c : cases) {
        // The key is kept once computed, so without this every row after the first would get the
        // key of the row before.
        request.userKeyCache.Empty();
        request.userKeySetting = c.setting;
        // Gives "alt" only while the user reference is empty and nothing otherwise, so a row that
        // wrongly fell back to it with "ref1" set would end with an empty key.
        request.altuserKeySetting = "<@IFEMPTY '<@USERREFERENCE>'>alt</@IF>";
        request.userReference = c.reference;
        CText key;
        request.GetUserKey(key);
        EXPECT_EQ(c.key, Str(key)) << c.setting << " " << c.reference;
    }
}

TEST_F(RequestTags, VisitorIdIsReadFromTheCookieHeader)
{
    // The name has to match as a whole, so XQRV_VisitorID does not count, and the cookie may stand
    // anywhere in the header. Escapes are undone: v%3B4%2C5 reads as v;4,5.
    const struct {
        const char* header;
        const char* expected;
    } cases[] = {
        {"QRV_VisitorID=v1", "v1"},
        {"a=1; QRV_VisitorID=v2; b=3", "v2"},
        {"a=1; b=2", ""},
        {"XQRV_VisitorID=v3", ""},
        {"", ""},
        // Written escaped by the server, read back as it was assigned.
        {"QRV_VisitorID=v%3B4%2C5", "v;4,5"},
    };
    for (const auto& c : cases) {
        // Only the raw field is set and ParseCookies is not called, so the tag must find the value
        // in the header itself.
        SetField(kCookieField, c.header);
        EXPECT_EQ(c.expected, Expand("<@VISITORID>")) << c.header;
    }
}

TEST_F(RequestTags, SetCookiesWritesTheCookiesThisRequestAssigned)
{
    SetField(kCookieField, "old=1; other=2");
    StartRequest();
    // Holds the characters that could break a header: the semicolon and comma that end a pair, the
    // line break that ends the header, and two control characters.
    PutLocal("hostile", "a; path=/x, b=1\r\nLocation: /y\x01\x7f");
    // Two cookies came with the request, yet nothing has been assigned, so there is nothing to
    // write.
    EXPECT_EQ("", Expand("<@SETCOOKIES>"));

    // A path defaults to "/". In '100% %3B %41' only the '%' before 3B is escaped, to %253B,
    // because reading back would turn %3B into a semicolon; the bare '%' and %41 come back
    // unchanged as they are. In a path the line break is dropped rather than escaped.
    const struct {
        const char* assign;
        const char* line;
    } cases[] = {
        {"<@ASSIGN NAME=plain VALUE=yes SCOPE=cookie>", "Set-cookie: plain=yes; path=/;\r\n"},
        {"<@ASSIGN NAME=full VALUE=v SCOPE=cookie PATH=/app EXPIRES='Fri, 01 Jan 2027 00:00:00 GMT' "
         "DOMAIN=example.org SECURE=true>",
         "Set-cookie: full=v; path=/app; expires=Fri, 01 Jan 2027 00:00:00 GMT; "
         "domain=example.org; secure\r\n"},
        // Nothing in a value can end its pair, add attributes or split the
        // header.
        {"<@ASSIGN NAME=hostile VALUE='<@VAR local$hostile>' SCOPE=cookie>",
         "Set-cookie: hostile=a%3B path=/x%2C b=1%0D%0ALocation: /y%01%7F; path=/;\r\n"},
        // A '%' that would read as an escape is escaped itself; others stay.
        {"<@ASSIGN NAME=percent VALUE='100% %3B %41' SCOPE=cookie>",
         "Set-cookie: percent=100% %253B %41; path=/;\r\n"},
        {"<@ASSIGN NAME=attrs VALUE=z SCOPE=cookie PATH='/p<@CRLF>X: 1'>",
         "Set-cookie: attrs=z; path=/pX: 1;\r\n"},
    };
    std::string all;
    for (const auto& c : cases) {
        Expand(c.assign);
        const std::string lines = Expand("<@SETCOOKIES>");
        // The output grows with each round, as cookies from earlier rows are written again, so the
        // line is searched for rather than compared with the whole.
        EXPECT_NE(std::string::npos, lines.find(c.line)) << lines;
        all = lines;
    }
    // One line per assigned cookie, none for the ones the request brought.
    size_t count = 0;
    for (size_t at = all.find("Set-cookie: "); at != std::string::npos;
         at = all.find("Set-cookie: ", at + 1))
        ++count;
    // The last output holds all assigned cookies, so the count of lines must equal the count of
    // rows; a cookie written twice would show here.
    EXPECT_EQ(std::size(cases), count) << all;
    EXPECT_EQ(std::string::npos, all.find("old=")) << all;
    EXPECT_EQ(all, Expand("<@SETCOOKIES>", kExpandRestricted));
}

TEST_F(RequestTags, SetCookiesSkipsArraysTransientsAndPlainVariables)
{
    StartRequest();
    // An array under the cookie key: it has no single value that a cookie line could carry.
    PutGrid(app.permanentStore, requestfixture::kCookieKey, "grid");
    Expand("<@ASSIGN NAME=kept VALUE=1 SCOPE=cookie>");
    // Stored under the cookie key but without cookie attributes, so it has no path or expiry to
    // write.
    Put(app.permanentStore, requestfixture::kCookieKey, "bare", "no attributes");
    CookieVariableAttributes attributes;
    // This one does have attributes, so VAR_TRANSIENT is the only thing that can keep it out.
    ASSERT_EQ(kStoreDone, app.permanentStore.SetScalarData(nullptr, "passing",
                                                           requestfixture::kCookieKey, "t", 1,
                                                           VAR_TRANSIENT, &attributes));
    // Compared as a whole, so any line for the other three variables would fail the test.
    EXPECT_EQ("Set-cookie: kept=1; path=/;\r\n", Expand("<@SETCOOKIES>"));
}

TEST_F(RequestTags, CookiesComeBackAsTheyWereAssigned)
{
    // What one request assigns, the next one reads from its cookie header.
    StartRequest();
    // Mixes both separators, a tab and the text %3B, which must return as these three characters
    // and not as a semicolon.
    const std::string value = "a;b,c%3Bd\te";
    PutLocal("value", value);
    Expand("<@ASSIGN NAME=round VALUE='<@VAR local$value>' SCOPE=cookie>");
    std::string line = Expand("<@SETCOOKIES>");
    const std::string prefix = "Set-cookie: ";
    ASSERT_EQ(0u, line.find(prefix)) << line;
    // Cuts out name=value, up to the first ';', much as a browser would. This works only because a
    // semicolon inside the value is escaped; otherwise the pair would be cut short.
    const std::string pair = line.substr(prefix.size(), line.find(';') - prefix.size());
    EXPECT_EQ(std::string::npos, pair.find_first_of(";,\t")) << pair;

    // A second request on the same application but with its own local and cookie keys, so the
    // value can reach it only through the header and not through the variables stored by the
    // first.
    TQueryThread next{&app};
    next.localKey = "__10.0.0.5NEXT";
    next.cookieKey = "__10.0.0.5NEXTCOOKIE";
    next.SetCGIField(kCookieField, pair.data(), static_cast<uint32_t>(pair.size()));
    next.ParseCookies();
    EXPECT_EQ(value, Read(&next, "round", "cookie"));
}

TEST_F(RequestTags, ArgumentNameArrays)
{
    // The name a is given twice but is listed once, at its first place. ARGNAMES puts search
    // arguments before post arguments and adds the source as a second column.
    SetField(kSearchField, "a=1&b=2&a=3");
    SetField(kPostField, "c=4");
    StartRequest();
    const struct {
        const char* page;
        const char* expected;
    } cases[] = {
        {"<@ARGNAMES>", "rows=3:a,search|b,search|c,post"},
        {"<@SEARCHARGNAMES>", "rows=2:a|b"},
        {"<@POSTARGNAMES>", "rows=1:c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, Rows(c.page)) << c.page;
        // Under restricted expansion these tags stay in the page as written.
        EXPECT_EQ(c.page, Expand(c.page, kExpandRestricted));
    }
    EXPECT_TRUE(TakeErrors(request).empty());
}

TEST_F(RequestTags, ArgumentNameArraysOfARequestWithoutArguments)
{
    StartRequest();
    // Without arguments the tags still give a reference to an array, one with no rows, so a page
    // can loop over it without a special case.
    EXPECT_EQ("rows=0:", Rows("<@SEARCHARGNAMES>"));
    EXPECT_EQ("rows=0:", Rows("<@ARGNAMES>"));
    CText shown = Text("<@POSTARGNAMES>");
    request.ExpandMetaTags(&shown, kExpandToEnd, kExpandNormal, true, true, false);
    // Shown as text, even an array without rows must not leave its reference in the page.
    EXPECT_FALSE(IsVariableReference(shown)) << Str(shown);
}

}  // namespace
