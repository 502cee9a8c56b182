// The pair reader over search strings and post bodies, the argument maps of
// a request, and the cookies that become cookie-scope variables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/RequestArguments.h"
#include "support/TempDir.h"
#include "../variables/RequestFixture.h"

namespace {

using requestfixture::Str;

// The defaulted comparison lets whole vectors of pairs be compared with EXPECT_EQ, so a wrong
// count, order or byte in any pair fails the check.
struct Pair {
    std::string name;
    std::string value;
    bool operator==(const Pair&) const = default;
};

// gtest finds this operator through the namespace of Pair and uses it in failure messages; without
// it a failed comparison would print the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Pair& pair)
{
    return out << "{" << pair.name << "=" << pair.value << "}";
}

// Runs the reader to its end and returns what it gave. The source is copied by length, not as a C
// string, so NUL bytes reach the reader. The reader is given the address of text, which therefore
// has to stay alive through the loop. Names are received in a 255-character buffer, which the long
// name case below depends on.
std::vector<Pair> ReadAll(const std::string& source)
{
    CText text;
    text.AssignBytes(source.data(), static_cast<uint32_t>(source.size()));
    CValueListIterator pairs(&text);
    std::vector<Pair> out;
    CTextLocal<255> name;
    CText value;
    while (pairs.Next(name, value))
        out.push_back({Str(name), Str(value)});
    EXPECT_FALSE(pairs.Next(name, value)) << "a finished reader stays finished";
    return out;
}

// The values of name in one argument map, in order.
std::vector<std::string> Values(const TNameChain<TNamedValueList>& map, const char* name)
{
    // An absent name and a name without values both give an empty vector, so a caller can't tell
    // the two apart from the result.
    std::vector<std::string> out;
    TNamedValueList* node = map.Find(CText(name));
    if (node == nullptr)
        return out;
    for (ListIterators<CText> value(node->values); value; value.Next())
        out.push_back(Str(value.Current()));
    return out;
}

// The leading dashes are part of the constant because the reader reports the whole delimiter line
// as its boundary. The same text with two more dashes closes a body.
const std::string kBoundary = "-----------------------------7e43a1b2c";

// Builds one part: delimiter line, headers, blank line, data. The first eol after the headers ends
// the last header line and the second makes the blank line. The eol after the data belongs to the
// delimiter that follows, so Field("first", "1") reads back as "1" without a line break.
std::string Part(const std::string& headers, const std::string& data, const char* eol = "\r\n")
{
    return kBoundary + eol + headers + eol + eol + data + eol;
}

// The name goes between the quotes as it is, so a name holding a quote would end the attribute
// early.
std::string Field(const std::string& name, const std::string& data, const char* eol = "\r\n")
{
    return Part("Content-Disposition: form-data; name=\"" + name + "\"", data, eol);
}

TEST(ValueListIteratorTest, UrlEncodedPairs)
{
    const std::string longName(300, 'n');
    // A piece without '=' gives an empty pair when an '&' follows it, but nothing when it is the
    // last piece: "flag&y=2" gives two pairs and "flag" none. The first '=' splits, so "x=a=b" has
    // the value "a=b". The 300-character name doesn't fit the 255-character buffer and comes back
    // empty, while its value is kept and the reader goes on to k.
    const struct {
        std::string source;
        std::vector<Pair> pairs;
    } cases[] = {
        {"", {}},
        {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
        {"a=&=b", {{"a", ""}, {"", "b"}}},
        {"x=a=b&y", {{"x", "a=b"}}},
        {"flag&y=2", {{"", ""}, {"y", "2"}}},
        {"flag", {}},
        {"a=1&&b=2", {{"a", "1"}, {"", ""}, {"b", "2"}}},
        {"a=1&", {{"a", "1"}}},
        {"x=%2", {{"x", "%2"}}},  // decoding belongs to the parsers
        {longName + "=v&k=w", {{"", "v"}, {"k", "w"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.pairs, ReadAll(c.source)) << c.source;
}

TEST(ValueListIteratorTest, OffsetsAndLengthsDescribeEachPair)
{
    CText text("ab=1&flag&c=22");
    CValueListIterator pairs(&text);
    CTextLocal<255> name;
    CText value;
    // The outputs start with values the reader should not leave behind: multipart is true here so
    // that the later EXPECT_FALSE proves Next wrote it.
    uint32_t offset = 99, length = 99;
    bool multipart = true;
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    while (pairs.Next(name, value, &offset, &length, &multipart))
        spans.emplace_back(offset, length);
    EXPECT_FALSE(multipart);
    // A span covers name, '=' and value but not the '&': "ab=1" is at 0, the '&' at 4, "flag" at 5
    // and "c=22" at 10. The piece "flag" still has its span of 4, although its name and value are
    // returned empty.
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0, 4}, {5, 4}, {10, 4}}), spans);
    EXPECT_EQ("ab=1&flag&c=22", Str(text)) << "the source is left unchanged";

    // A reader over no text at all acts like a finished one.
    CValueListIterator none(nullptr);
    EXPECT_FALSE(none.Next(name, value));
}

TEST(ValueListIteratorTest, MultipartParts)
{
    const std::string closing = kBoundary + "--\r\n";
    // The length 17 is the 16 bytes written plus the terminating NUL of the literal, so the data
    // has a NUL inside and another at its end, besides a line break that must not be taken for the
    // end of the part. The pair is named after the name attribute; the filename plays no part in
    // it.
    const std::string file =
        Part("Content-Disposition: form-data; name=\"upload\"; filename=\"../../etc/passwd\"\r\n"
             "Content-Type: application/octet-stream",
             std::string("line1\r\nline2\0end", 17));
    // A part is returned only once the delimiter after it is found, so a body cut short or lacking
    // its closing line gives no pair for its last part. A part that is malformed but followed by a
    // delimiter still counts: without a blank line it gives an empty pair, without a field name an
    // empty name with its value, and reading goes on with the next part.
    const struct {
        const char* label;
        std::string source;
        std::vector<Pair> pairs;
    } cases[] = {
        {"two fields", Field("first", "1") + Field("second", "a&b=c") + closing,
         {{"first", "1"}, {"second", "a&b=c"}}},
        {"lone line feeds", Field("first", "x", "\n") + Field("second", "", "\n") + kBoundary + "--\n",
         {{"first", "x"}, {"second", ""}}},
        {"file part keeps its bytes", file + closing,
         {{"upload", std::string("line1\r\nline2\0end", 17)}}},
        {"repeated names", Field("n", "1") + Field("n", "2") + closing, {{"n", "1"}, {"n", "2"}}},
        {"no blank line before the next boundary",
         kBoundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n" + Field("b", "2") + closing,
         {{"", ""}, {"b", "2"}}},
        {"no field name", Part("Content-Disposition: attachment", "v") + closing, {{"", "v"}}},
        {"no closing boundary", Field("a", "1") + "trailing", {}},
        {"cut in the headers", kBoundary + "\r\nContent-Disposition: form-data; name=\"a", {}},
        {"only the boundary", kBoundary + "\r\nContent-Disposition", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.pairs, ReadAll(c.source)) << c.label;
}

TEST(ValueListIteratorTest, RecognisesMultipartByItsDelimiterAndHeader)
{
    // The expected line end is the one the body itself uses, as the reader takes it from the text;
    // the lone line feed case above relies on that too.
    CText crlf((Field("a", "1") + kBoundary + "--\r\n").c_str());
    CValueListIterator multipart(&crlf);
    EXPECT_TRUE(multipart.IsMultipart());
    EXPECT_EQ(kBoundary, Str(multipart.GetBoundary()));
    EXPECT_EQ("\r\n", Str(multipart.GetLineEnd()));

    // Dashes without a part header, and a short dash run, are URL-encoded.
    CText dashes((kBoundary + "\r\nx=1").c_str());
    EXPECT_FALSE(CValueListIterator(&dashes).IsMultipart());
    CText shortRun("----------------------------\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1");
    EXPECT_FALSE(CValueListIterator(&shortRun).IsMultipart());
}

TEST(ValueListIteratorTest, BytesReadInPlaceGiveWhatTheirTextGives)
{
    // The bytes are a window of a larger buffer, as a request's search
    // string or body is in its connection: nothing past the window's end
    // may be read, and a NUL inside it is a byte like any other.
    const std::string file = Field("upload", std::string("a\0b", 3)) + kBoundary + "--\r\n";
    // Each tail is chosen to change the result if it were read. In "a=1&b" followed by "=2",
    // reading on would give the pair b=2, while the window alone gives just a=1. The length 10 in
    // the NUL case counts the terminating NUL of the literal, so the value of b is "2" and a NUL.
    const struct {
        const char* label;
        std::string window;
        std::string after;
    } cases[] = {
        {"url-encoded", "a=1&b=2", "&c=3"},
        {"a NUL inside", std::string("a=1\0x&b=2", 10), "&c=3"},
        {"a pair cut by the end", "a=1&b", "=2"},
        {"multipart", file, Field("extra", "1")},
        {"empty", "", "a=1"},
    };
    for (const auto& c : cases) {
        // The view passed to the reader owns no bytes, so the buffer is a named object that
        // outlives the reader.
        const std::string buffer = c.window + c.after;
        CValueListIterator inPlace(std::string_view(buffer.data(), c.window.size()));
        std::vector<Pair> pairs;
        CTextLocal<255> name;
        CText value;
        while (inPlace.Next(name, value))
            pairs.push_back({Str(name), Str(value)});
        // This only demands that both ways of building a reader agree; which pairs are right is
        // settled by the tables of the tests before.
        EXPECT_EQ(ReadAll(c.window), pairs) << c.label;
    }
}

class RequestArgumentsTest : public requestfixture::RequestFixture {
protected:
    // Field 0 holds the search string and field 2 the post body. The search string is parsed
    // first, which is why its values come before those of the body in the combined map. Values are
    // added to what the maps already hold, so a test that parses twice on one request has to clear
    // them.
    void Parse(const std::string& search, const std::string& post)
    {
        request.cgiFields[0].AssignBytes(search.data(), static_cast<uint32_t>(search.size()));
        request.cgiFields[2].AssignBytes(post.data(), static_cast<uint32_t>(post.size()));
        request.ParseSearchArguments();
        request.ParsePostArguments();
    }
    // The value starts as "stale" so that a getter which leaves its output untouched for a missing
    // name is told apart from one that empties it.
    std::string Get(void (TQueryThread::*getter)(const CText&, CText&), const char* name)
    {
        CText value("stale");
        (request.*getter)(CText(name), value);
        return Str(value);
    }
    // Has to run before the calls whose log rows a test looks for, since rows are written as those
    // calls happen.
    void EnableDebugRows()
    {
        PutSystem("logDir", logDir.File("logs"));
        app.loggingLevel = 3;
    }
    std::string LogFile() const { return testsupport::TempDir::ReadPath(logDir.File("logs/Zarvo.log")); }

    testsupport::TempDir logDir;
};

TEST_F(RequestArgumentsTest, SearchAndPostArgumentsFillTheThreeMaps)
{
    Parse("a=1&b=2&A=3&n=1&zz=0", "n=2&post=x&A=4&Mid=m");
    // Names match whatever their case: a=1 and A=3 share one entry, and A=4 from the body joins
    // them in the combined map, giving 1, 3, 4.
    EXPECT_EQ((std::vector<std::string>{"1", "3"}), Values(request.searchArguments, "a"));
    EXPECT_EQ("a", Str(request.searchArguments.Find(CText("A"))->name)) << "first spelling kept";
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), Values(request.arguments, "n"));
    EXPECT_EQ((std::vector<std::string>{"1", "3", "4"}), Values(request.arguments, "A"));
    EXPECT_EQ((std::vector<std::string>{"4"}), Values(request.postArguments, "a"));
    std::vector<std::string> names;
    for (TNamedValueList* node = request.arguments.First(); node != nullptr; node = node->next)
        names.push_back(Str(node->name));
    // The chain is kept in name order without regard to case. In byte order "Mid" would come
    // before "a"; here it stands between "b" and "n".
    EXPECT_EQ((std::vector<std::string>{"a", "b", "Mid", "n", "post", "zz"}), names);
    EXPECT_EQ(6u, request.arguments.Count());

    EXPECT_EQ("1", Get(&TQueryThread::GetSearchArgument, "A"));
    // Of several values a getter returns the first, so the combined map answers "1" for n, from
    // the search string, and the post map "2".
    EXPECT_EQ("1", Get(&TQueryThread::GetArgument, "n"));
    EXPECT_EQ("2", Get(&TQueryThread::GetPostArgument, "N"));
    EXPECT_EQ("", Get(&TQueryThread::GetPostArgument, "b"));
    EXPECT_EQ("", Get(&TQueryThread::GetSearchArgument, "post"));
    EXPECT_EQ("", Get(&TQueryThread::GetArgument, "missing"));
}

// A query string or a body alone fills its own map and the combined one
// alike, the other part's map staying empty.
TEST_F(RequestArgumentsTest, AQueryOrABodyAloneFillsTheMaps)
{
    for (const bool inQuery : {true, false}) {
        // Both rounds use the same request, so without clearing, the second would find the values
        // of the first.
        request.searchArguments.Clear();
        request.postArguments.Clear();
        request.arguments.Clear();
        // The second name sorts before the first, and "a" arrives after "A": the entry keeps the
        // spelling "A" and the values 3, 1 in order of arrival, not sorted.
        const std::string pairs = "b=2&A=3&a=1";
        Parse(inQuery ? pairs : "", inQuery ? "" : pairs);
        const auto& own = inQuery ? request.searchArguments : request.postArguments;
        const auto& other = inQuery ? request.postArguments : request.searchArguments;
        const TNameChain<TNamedValueList>* const maps[] = {&own, &request.arguments};
        for (const auto* map : maps) {
            std::vector<std::string> names;
            for (TNamedValueList* node = map->First(); node != nullptr; node = node->next)
                names.push_back(Str(node->name));
            EXPECT_EQ((std::vector<std::string>{"A", "b"}), names) << inQuery;
            EXPECT_EQ((std::vector<std::string>{"3", "1"}), Values(*map, "a")) << inQuery;
        }
        EXPECT_EQ(0u, other.Count()) << inQuery;
    }
}

TEST_F(RequestArgumentsTest, ValuesAndNamesAreDecoded)
{
    // In "a+b%2Bc" the order of the two steps matters: decoding first would turn %2B into a plus
    // and then into a blank, giving "a b c" in place of "a b+c".
    const struct {
        const char* search;
        const char* name;
        const char* value;
    } cases[] = {
        {"x=a+b%2Bc", "x", "a b+c"},      // '+' turns blank before decoding
        {"na%6De=1", "name", "1"},        // names are decoded too
        {"e=", "e", ""},                  // empty values are kept
        {"cut=50%2", "cut", "50%2"},      // an escape cut short stays as it is
    };
    for (const auto& c : cases) {
        TQueryThread fresh(&app);
        fresh.cgiFields[0] = c.search;
        fresh.ParseSearchArguments();
        CText value("stale");
        fresh.GetSearchArgument(CText(c.name), value);
        EXPECT_EQ(std::string(c.value), Str(value)) << c.search;
    }
    TQueryThread binary(&app);
    binary.cgiFields[0] = "hi=%FF%00x";
    binary.ParseSearchArguments();
    CText value;
    binary.GetSearchArgument(CText("hi"), value);
    // The length is given because a string built from the literal alone would stop at the decoded
    // NUL and hold one byte.
    EXPECT_EQ(std::string("\xFF\0x", 3), Str(value));
}

TEST_F(RequestArgumentsTest, PostArgFilterAppliesToUrlEncodedBodiesOnly)
{
    PutSystem("postArgFilter", "<>");
    // The filter works on the decoded body value: it becomes "<b>x</b>" first, then loses each '<'
    // and '>', leaving "bx/b". The escapes alone hold neither character.
    Parse("s=%3Cb%3E", "v=%3Cb%3Ex%3C%2Fb%3E");
    EXPECT_EQ("bx/b", Get(&TQueryThread::GetPostArgument, "v"));
    EXPECT_EQ("<b>", Get(&TQueryThread::GetSearchArgument, "s")) << "search values are not filtered";

    TQueryThread multipart(&app);
    const std::string body = Field("v", "<b>x</b>") + Field("enc", "a+b%2B") + kBoundary + "--\r\n";
    multipart.cgiFields[2].AssignBytes(body.data(), static_cast<uint32_t>(body.size()));
    multipart.ParsePostArguments();
    CText value;
    multipart.GetPostArgument(CText("v"), value);
    EXPECT_EQ("<b>x</b>", Str(value));
    multipart.GetArgument(CText("enc"), value);
    EXPECT_EQ("a+b%2B", Str(value)) << "multipart values are taken as they are";
}

TEST_F(RequestArgumentsTest, MissingArgumentsAreTracedFromLevelThree)
{
    EnableDebugRows();
    Parse("", "");
    Get(&TQueryThread::GetArgument, "gone");
    Get(&TQueryThread::GetPostArgument, "postgone");
    Get(&TQueryThread::GetSearchArgument, "searchgone");
    const std::string log = LogFile();
    EXPECT_NE(std::string::npos, log.find("[Warning] Missing argument: gone"));
    EXPECT_NE(std::string::npos, log.find("[Warning] Missing post argument: postgone"));
    // Only the combined and the post getter leave a row for a missing name; the search getter
    // stays silent at the same level.
    EXPECT_EQ(std::string::npos, log.find("searchgone"));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(RequestArgumentsTest, CookiesBecomeCookieScopeVariables)
{
    EnableDebugRows();
    const std::string longValue(2000, 'v');
    // The cookie "last" stands behind all the skipped ones, so reading it shows that a skip goes
    // on to the next cookie and does not end the parse. "c=x=y" splits at its first '='.
    request.cgiFields[19] = ("a=1; b=; Zarvo_CGIIP=1.2.3.4; c=x=y; zarvo_userreference=U1; "
                             "Zarvo_Client=w; postArgFilter=<>; =nameless; ref=@@system$configPasswd; "
                             "long=" + longValue + "; last=z")
                                .c_str();
    request.ParseCookies();

    EXPECT_EQ("1", Read(&request, "a", "cookie"));
    EXPECT_EQ("x=y", Read(&request, "c", "cookie"));
    EXPECT_EQ("@@system$configPasswd", Read(&request, "ref", "cookie"))
        << "cookie text is never taken for a variable reference";
    EXPECT_EQ("z", Read(&request, "last", "cookie"));
    // These look in the store itself, under the key of the cookie scope, so they show that nothing
    // was written for an empty value, the reserved names or the 2,000-character value.
    for (const char* skipped : {"b", "Zarvo_CGIIP", "Zarvo_UserReference", "Zarvo_Client", "long"})
        EXPECT_EQ("<none>", Stored(app.permanentStore, requestfixture::kCookieKey, skipped)) << skipped;
    EXPECT_EQ("<none>", Stored(app.permanentStore, requestfixture::kCookieKey, "postArgFilter"));
    EXPECT_EQ(0u, request.GetErrorCount()) << "a cookie named after a setting is no request error";
    EXPECT_NE(std::string::npos, LogFile().find("Cookie skipped: postArgFilter"));
}

TEST_F(RequestArgumentsTest, CookieHeaderEdges)
{
    // A name runs up to the next '=' and a value up to the next ';'. In "x;y=2" the first '='
    // comes after the ';', so the name is "x;y".
    const struct {
        const char* header;
        const char* name;
        const char* value;
    } cases[] = {
        {"solo", "solo", "<none>"},             // no '=': no value, ignored
        {"x;y=2", "x;y", "2"},                  // a name may hold ';' when a cookie has no '='
        {"p=1;q=2", "q", "2"},                  // no blank after ';'
        {"p=1;  q=2", " q", "2"},               // only one blank is skipped
        {"t=v;", "t", "v"},
    };
    for (const auto& c : cases) {
        TQueryThread fresh(&app);
        // A request made here has to be given its cookie key by hand, the same one that Stored
        // reads below.
        fresh.cookieKey = requestfixture::kCookieKey;
        fresh.cgiFields[19] = c.header;
        fresh.ParseCookies();
        EXPECT_EQ(std::vector<int32_t>{}, TakeErrors(fresh)) << c.header;
        EXPECT_EQ(c.value, Stored(app.permanentStore, requestfixture::kCookieKey, c.name)) << c.header;
        // The store belongs to the application and outlives each request, so variables of one case
        // would otherwise still be there for the next.
        app.permanentStore.DeleteKey(requestfixture::kCookieKey);
    }
}

TEST_F(RequestArgumentsTest, ValuesOfOneNameAreCappedBySetting)
{
    EnableDebugRows();
    // The limit has to be in place before parsing, as it is applied while the values are added.
    PutSystem("argumentArrayLimit", "3");
    Parse("a=1&a=2&b=x&a=3&a=4", "a=5&a=6&a=7&a=8");
    const auto count = [](const TNameChain<TNamedValueList>& map, const char* name) {
        TNamedValueList* node = map.Find(CText(name));
        uint32_t n = 0;
        if (node != nullptr)
            for (ListIterators<CText> value(node->values); value; value.Next())
                ++n;
        return n;
    };
    // The limit holds for each name in each map. The search string brings four values of a and
    // keeps 1, 2, 3; the body likewise keeps three of its own. The combined map is already full
    // from the search string, so it takes none from the body. Later values are dropped, so the
    // first still answers.
    EXPECT_EQ(3u, count(request.searchArguments, "a"));
    EXPECT_EQ(3u, count(request.postArguments, "a"));
    EXPECT_EQ(3u, count(request.arguments, "a"));
    EXPECT_EQ(1u, count(request.arguments, "b"));
    EXPECT_EQ("1", Get(&TQueryThread::GetArgument, "a"));
    EXPECT_NE(std::string::npos, LogFile().find("argumentArrayLimit"));
}

TEST_F(RequestArgumentsTest, CookiesWithLineBreaksAreSkipped)
{
    EnableDebugRows();
    // Only ';' ends a value, so the carriage return and the text after it, up to "x=1", belong to
    // the value of cr. The whole cookie is dropped, not cut at the break, and its name goes to the
    // log.
    request.cgiFields[19] = "ok=1; cr=a\rSet-Cookie: x=1; lf=b\nX: y";
    request.ParseCookies();
    EXPECT_EQ("1", Read(&request, "ok", "cookie"));
    EXPECT_EQ("<none>", Stored(app.permanentStore, requestfixture::kCookieKey, "cr"));
    EXPECT_EQ("<none>", Stored(app.permanentStore, requestfixture::kCookieKey, "lf"));
    EXPECT_NE(std::string::npos, LogFile().find("line break skipped: cr"));
}

TEST_F(RequestArgumentsTest, CgiFieldsByName)
{
    request.cgiFields[12] = "Agent/1.0";
    request.cgiFields[23] = "browser";
    CText value("stale");
    request.GetCGIFieldByName(CText("user_agent"), value);
    EXPECT_EQ("Agent/1.0", Str(value));
    request.GetCGIFieldByName(CText("ZARVO_CLIENT"), value);
    EXPECT_EQ("browser", Str(value));
    // The value still holds "browser" from the call before, so the empty result shows that an
    // unknown name clears the output.
    request.GetCGIFieldByName(CText("NO_SUCH_FIELD"), value);
    EXPECT_EQ("", Str(value));
}

}  // namespace
