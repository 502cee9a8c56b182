#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "metatags/TagIterator.h"
#include "metatags/TagTrie.h"
#include "objects/customtags/CustomTagTags.h"
#include "server/QueryThread.h"

namespace {

// Small handlers registered under names no real tag uses.
std::string g_output;  // what @ZOUT writes
int g_calls = 0;       // @ZOUT calls

void Set(CText* out, const std::string& s)
{
    out->AssignBytes(s.data(), static_cast<uint32_t>(s.size()));
}

bool ZOut(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread*)
{
    ++g_calls;
    Set(out, g_output);
    return true;
}

// The VALUE attribute (or the first positional one) as written.
bool ZEcho(uint8_t, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    tag->GetAttribute(&AttributeKeyword(kAttrVALUE), 1, out, true);
    return true;
}

// The VALUE attribute expanded, as most handlers read their values.
bool ZExpand(uint8_t, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread* thread)
{
    tag->GetAttribute(&AttributeKeyword(kAttrVALUE), 1, out, true);
    thread->ExpandMetaTags(out, kExpandToEnd, kExpandNormal, false, false, false);
    return true;
}

// Generated markup: no default encoding for this tag.
bool ZRaw(uint8_t, CText* out, CTagIterator*, bool* htmlEncode, bool*, bool* sqlEncode,
          TQueryThread*)
{
    Set(out, "<i>'");
    *htmlEncode = false;
    *sqlEncode = false;
    return true;
}

bool ZShowRefs(uint8_t, CText* out, CTagIterator*, bool*, bool* referencesAsText, bool*,
               TQueryThread*)
{
    Set(out, *referencesAsText ? "1" : "0");
    return true;
}

bool ZSetRefs(uint8_t, CText*, CTagIterator*, bool*, bool* referencesAsText, bool*,
              TQueryThread*)
{
    *referencesAsText = true;
    return true;
}

bool ZFail(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread* thread)
{
    thread->ReportError(-18);
    Set(out, "F");
    return true;
}

// A handler that refuses restricted mode.
bool ZMode(uint8_t mode, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread*)
{
    if (mode != kExpandNormal)
        return false;
    Set(out, "M");
    return true;
}

// A block tag: "[" + expanded body + "]"; stays when its block is not closed.
bool ZBlock(uint8_t, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread* thread)
{
    CText body;
    if (!tag->ExtractBlockBody(&body))
        return false;
    thread->ExpandMetaTags(&body, kExpandToEnd, kExpandNormal, false, false, false);
    out->AssignString("[");
    out->AppendText(body);
    out->AppendString("]");
    return true;
}

// Handlers that edit the text around their tag, as the flow, loop and
// assignment tags do.
std::string g_before;  // what @ZFLUSH saw before its tag

// @EXIT: nothing after the tag survives.
bool ZExit(uint8_t, CText*, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    tag->CutTextAfterTag();
    return true;
}

// @ASSIGN: the line end after the tag goes; KEEP=1 then declines the tag.
bool ZDrop(uint8_t, CText*, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    tag->DropLineEndAfterTag();
    CText keep;
    return !tag->GetAttribute("KEEP", 0, &keep, true);
}

// A streaming loop: sends what stands before it, then cuts it off.
bool ZFlush(uint8_t, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    CText before("(");
    tag->AppendTextBeforeTag(&before);
    g_before = std::string(before.GetString(), before.GetCharCount());
    tag->CutTextBeforeTag();
    Set(out, "F");
    return true;
}

// A block that is taken and then declined: the block stays, its line end
// after the closing word does not.
bool ZBlockKeep(uint8_t, CText*, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    CText body;
    tag->ExtractBlockBody(&body);
    return false;
}

// Drops the line end after the opening tag, then takes the block.
bool ZDropBlock(uint8_t, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    tag->DropLineEndAfterTag();
    CText body;
    if (!tag->ExtractBlockBody(&body))
        return false;
    out->AssignString("[");
    out->AppendText(body);
    out->AppendString("]");
    return true;
}

// @IF's way: reads the rest of the text from its tag, widens the tag over
// it up to the first '|', and drops the line end after that.
bool ZRest(uint8_t, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    CText rest;
    tag->CopyTextFromTag(&rest);
    const std::string r(rest.GetString(), rest.GetCharCount());
    const size_t bar = r.find('|');
    if (bar == std::string::npos)
        return false;
    tag->tagLength = static_cast<uint32_t>(bar + 1);
    Set(out, "{" + std::to_string(bar + 1) + "}");
    tag->DropLineEndAfterTag();
    return true;
}

// Reads on through the next tag with the driver's own iterator, as the
// conditional tags look for their branches, and takes both tags.
bool ZSwallow(uint8_t, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    const uint32_t start = tag->GetPosition();
    const bool found = tag->NextTag();
    const uint32_t end = tag->GetPosition() + tag->tagLength;
    tag->SetPosition(start);
    if (!found)
        return false;
    tag->tagLength = end - start;
    Set(out, "S");
    return true;
}

class ExpandMetaTagsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        LoadKeywordTexts();
        const struct {
            const char* name;
            MetaTagHandler handler;
        } handlers[] = {
            {"@ZOUT", ZOut},           {"@ZECHO", ZEcho},       {"@ZEXPAND", ZExpand},
            {"@ZRAW", ZRaw},           {"@ZSHOWREFS", ZShowRefs}, {"@ZSETREFS", ZSetRefs},
            {"@ZFAIL", ZFail},         {"@ZMODE", ZMode},       {"@ZBLOCK", ZBlock},
            {"@ZEXIT", ZExit},         {"@ZDROP", ZDrop},       {"@ZFLUSH", ZFlush},
            {"@ZBK", ZBlockKeep},      {"@ZDB", ZDropBlock},    {"@ZREST", ZRest},
            {"@ZSWALLOW", ZSwallow},
        };
        for (const auto& h : handlers)
            g_TagTrie.Insert(CText(h.name), h.handler);
    }

    void SetUp() override
    {
        g_output.clear();
        g_calls = 0;
    }

    std::string Expand(const std::string& input, uint32_t end = kExpandToEnd,
                       unsigned mode = kExpandNormal, bool html = false, bool refs = false,
                       bool sql = false)
    {
        CText text;
        text.AssignBytes(input.data(), static_cast<uint32_t>(input.size()));
        request.ExpandMetaTags(&text, end, mode, html, refs, sql);
        return std::string(text.GetString(), text.GetCharCount());
    }

    TQueryThread request;
};

TEST_F(ExpandMetaTagsTest, ReplacesTagsAndLeavesTheRest)
{
    EXPECT_EQ(Expand("a <@ZECHO VALUE=x> b <@zecho value=y>c"), "a x b yc");
    EXPECT_EQ(Expand("@@abc"), "@@abc");  // no server object, no variables: stays as written
    EXPECT_EQ(Expand(""), "");
    EXPECT_EQ(Expand("no tags at all"), "no tags at all");

    CText emptied("x");
    emptied.Replace(0, 1, nullptr, 0);
    request.ExpandMetaTags(&emptied, kExpandToEnd, kExpandNormal, true, true, true);
    EXPECT_EQ(emptied.GetLength(), 1u);
    request.ExpandMetaTags(nullptr, kExpandToEnd, kExpandNormal, false, false, false);
}

TEST_F(ExpandMetaTagsTest, EveryEncodingValue)
{
    struct Case {
        std::string output;
        std::string encoding;  // empty: no ENCODING attribute
        bool html;
        bool sql;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a b&c-1", "URL", false, false, "a%20b%26c%2D1"},
        {"a b", "url", true, true, "a%20b"},
        {"x\r\ny\rz\nw<", "MULTILINEHTML", true, false, "x<br>y<br>z<br>w<"},
        {"<'\">", "NONE", true, true, "<'\">"},
        {"a<\r\nb&", "MULTILINE", false, false, "a&lt;<br>b&amp;"},
        {"it's \"q\"\\\t\r\n", "JAVASCRIPT", true, false, "it\\'s \\\"q\\\"\\\\\\t\\n"},
        {"it's", "SQL", false, false, "it''s"},
        {"it's", "\"SQL\"", false, false, "it''s"},
        // No ENCODING, or one naming no encoding: SQL wins over HTML.
        {"it's <b>", "", true, true, "it''s <b>"},
        {"it's <b>", "", true, false, "it's &lt;b&gt;"},
        {"it's <b>", "", false, false, "it's <b>"},
        {"it's <b>", "HTML", true, false, "it's &lt;b&gt;"},
        {"it's <b>", "HTML", false, false, "it's <b>"},
        {"it's <b>", "BOGUS", false, true, "it''s <b>"},
        // Empty output gets no encoding.
        {"", "URL", true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("encoding " + c.encoding + " output " + c.output);
        g_output = c.output;
        const std::string tag =
            c.encoding.empty() ? "<@ZOUT>" : "<@ZOUT ENCODING=" + c.encoding + ">";
        EXPECT_EQ(Expand("[" + tag + "]", kExpandToEnd, kExpandNormal, c.html, false, c.sql),
                  "[" + c.expected + "]");
    }
}

TEST_F(ExpandMetaTagsTest, MetaHtmlExpandsTheOutputOnceMoreWithoutHtmlDefault)
{
    g_output = "<@ZECHO VALUE='<b>'> & <@ZECHO VALUE=x>";
    EXPECT_EQ(Expand("<@ZOUT ENCODING=METAHTML>", kExpandToEnd, kExpandNormal, true),
              "<b> & x");
    // The tag's SQL default goes on to the inner tags.
    g_output = "<@ZECHO VALUE=\"a 'b' c\">";
    EXPECT_EQ(Expand("<@ZOUT ENCODING=metahtml>", kExpandToEnd, kExpandNormal, false, false, true),
              "a ''b'' c");
    // The restricted mode does too.
    g_output = "<@ZMODE>";
    EXPECT_EQ(Expand("<@ZOUT ENCODING=METAHTML>", kExpandToEnd, kExpandRestricted), "<@ZMODE>");
}

TEST_F(ExpandMetaTagsTest, OutputIsNeverScannedAgain)
{
    g_output = "<@ZOUT>";
    EXPECT_EQ(Expand("a<@ZOUT>b<@ZOUT>c"), "a<@ZOUT>b<@ZOUT>c");
    EXPECT_EQ(g_calls, 2);
    // Output ending in "<" does not join the text after it into a tag.
    g_output = "<";
    EXPECT_EQ(Expand("<@ZOUT>@ZECHO VALUE=1>"), "<@ZECHO VALUE=1>");
}

TEST_F(ExpandMetaTagsTest, ScanResumesAfterTheEncodedOutput)
{
    // METAHTML output much shorter than the tag it came from: the tag right
    // after it is still found.
    g_output = "<@ZECHO VALUE=short>";
    EXPECT_EQ(Expand("<@ZOUT ENCODING=METAHTML>|<@ZECHO VALUE=next>"), "short|next");
    // Escaped output much longer than the raw one: the tag text at its end
    // is output, not scanned again.
    g_output = std::string(20, '\'') + "<@ZECHO VALUE=x>";
    std::string escaped;
    for (int i = 0; i < 20; ++i)
        escaped += "\\'";
    EXPECT_EQ(Expand("<@ZOUT ENCODING=JAVASCRIPT>|<@ZECHO VALUE=y>"),
              escaped + "<@ZECHO VALUE=x>|y");
    // The end position follows the encoded length too.
    g_output = "<@ZECHO VALUE=short>";
    const std::string text = "<@ZOUT ENCODING=METAHTML>|<@ZECHO VALUE=a>|<@ZECHO VALUE=b>";
    EXPECT_EQ(Expand(text, static_cast<uint32_t>(text.rfind("<@"))), "short|a|<@ZECHO VALUE=b>");
}

TEST_F(ExpandMetaTagsTest, EndPositionStopsAndMovesWithReplacements)
{
    const std::string two = "<@ZECHO VALUE=1>|<@ZECHO VALUE=2>";
    EXPECT_EQ(Expand(two, static_cast<uint32_t>(two.find('|') + 1)), "1|<@ZECHO VALUE=2>");
    EXPECT_EQ(Expand(two, static_cast<uint32_t>(two.find('|'))), "1|<@ZECHO VALUE=2>");
    EXPECT_EQ(Expand(two, 0), two);

    // The end keeps marking the third tag while earlier output shrinks or grows.
    for (const std::string first : {"x", "a-much-longer-output-than-the-tag-itself"}) {
        const std::string text = "<@ZECHO VALUE=" + first + ">|<@ZECHO VALUE=y>|<@ZECHO VALUE=z>";
        EXPECT_EQ(Expand(text, static_cast<uint32_t>(text.rfind("<@"))),
                  first + "|y|<@ZECHO VALUE=z>");
    }

    // An end inside a tag that is replaced by nothing must not wrap around
    // to "the whole text".
    g_output = "";
    EXPECT_EQ(Expand("<@ZOUT>xyz<@ZOUT>", 3), "xyz<@ZOUT>");
    EXPECT_EQ(g_calls, 1);
}

TEST_F(ExpandMetaTagsTest, DeclinedTagStaysAndItsInnerTagsAreExpanded)
{
    // Unknown names go to the custom-tag dispatcher, which declines them.
    EXPECT_EQ(Expand("<@NOSUCH A=<@ZECHO VALUE=in> B=2>"), "<@NOSUCH A=in B=2>");
    // A table word without handler and a closing word alone.
    EXPECT_EQ(Expand("<@ELSE><@ZECHO VALUE=1></@IF>"), "<@ELSE>1</@IF>");
    // A table row whose handler declines.
    EXPECT_EQ(Expand("<@JAVA <@ZECHO VALUE=a>>"), "<@JAVA a>");
    // The scan goes on one character after the declined tag's start.
    EXPECT_EQ(Expand("@@@ZECHO"), "@@@ZECHO");
    EXPECT_EQ(Expand("<@NOSUCH><@ZECHO VALUE=1>"), "<@NOSUCH>1");
    // Restricted mode: the refusing handler's tag stays.
    EXPECT_EQ(Expand("<@ZMODE>", kExpandToEnd, kExpandRestricted), "<@ZMODE>");
    EXPECT_EQ(Expand("<@ZMODE>"), "M");
}

TEST_F(ExpandMetaTagsTest, StopOnError)
{
    const std::string text = "<@ZECHO VALUE=1><@ZFAIL><@ZECHO VALUE=2>";
    EXPECT_EQ(Expand(text), "1F2");
    EXPECT_EQ(request.GetErrorCount(), 1u);

    TQueryThread stopping;
    stopping.stopOnError = true;
    CText t(text.c_str());
    stopping.ExpandMetaTags(&t, kExpandToEnd, kExpandNormal, false, false, false);
    EXPECT_STREQ(t.GetString(), "1<@ZFAIL><@ZECHO VALUE=2>");

    // With errors already present the first tag ends the scan.
    CText again(text.c_str());
    stopping.ExpandMetaTags(&again, kExpandToEnd, kExpandNormal, false, false, false);
    EXPECT_STREQ(again.GetString(), text.c_str());
}

TEST_F(ExpandMetaTagsTest, HandlerFlagsAndReferences)
{
    g_output = "<b>'";
    EXPECT_EQ(Expand("<@ZRAW>|<@ZOUT>", kExpandToEnd, kExpandNormal, true), "<i>'|&lt;b&gt;'");
    EXPECT_EQ(Expand("<@ZRAW>|<@ZOUT>", kExpandToEnd, kExpandNormal, true, false, true),
              "<i>'|<b>''");
    // A handler's references setting stays for the rest of the text only.
    EXPECT_EQ(Expand("<@ZSHOWREFS>|<@ZSETREFS>|<@ZSHOWREFS>"), "0||1");
    EXPECT_EQ(Expand("<@ZSHOWREFS>"), "0");
    EXPECT_EQ(Expand("<@ZSHOWREFS>", kExpandToEnd, kExpandNormal, false, true), "1");
}

TEST_F(ExpandMetaTagsTest, BlockTagReplacesTheWholeBlock)
{
    EXPECT_EQ(Expand("a<@ZBLOCK>\r\nin <@ZECHO VALUE=x>\r\n</@ZBLOCK>\r\nafter"),
              "a[in x\r\n]after");
    EXPECT_EQ(Expand("<@ZBLOCK>1<@ZBLOCK>2</@ZBLOCK>3</@ZBLOCK>."), "[1[2]3].");
    // An unclosed block stays, and the tags in it are still expanded.
    EXPECT_EQ(Expand("<@ZBLOCK>x<@ZECHO VALUE=1>"), "<@ZBLOCK>x1");
}

TEST_F(ExpandMetaTagsTest, MalformedTagEndsTheScan)
{
    EXPECT_EQ(Expand("<@ZECHO VALUE=1> <@X NAME=\"it's\"> <@ZECHO VALUE=2>"),
              "1 <@X NAME=\"it's\"> <@ZECHO VALUE=2>");
}

TEST_F(ExpandMetaTagsTest, NestedAttributeExpansion)
{
    EXPECT_EQ(Expand("<@ZEXPAND VALUE=\"<@ZECHO VALUE='a b'>!\">"), "a b!");
    EXPECT_EQ(Expand("<@ZEXPAND VALUE=<@ZEXPAND VALUE=<@ZECHO VALUE=deep>>>"), "deep");
}

TEST_F(ExpandMetaTagsTest, SelfExpandingOutputEnds)
{
    g_output = "<@ZOUT ENCODING=METAHTML>";
    EXPECT_EQ(Expand("<@ZOUT ENCODING=METAHTML>"), "<@ZOUT ENCODING=METAHTML>");
    EXPECT_GT(g_calls, 10);
}

TEST_F(ExpandMetaTagsTest, HandlersEditTheTextAroundTheirTag)
{
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        // Cut after: the rest is gone, the tags in it never run.
        {"a<@ZECHO VALUE=1><@ZEXIT>b<@ZFAIL>", "a1"},
        {"<@ZBLOCK>x<@ZEXIT>y</@ZBLOCK>z", "[x]z"},
        // A dropped line end goes whether the tag is replaced or kept.
        {"a<@ZDROP>\r\nb<@ZDROP>\nc<@ZDROP>\rd<@ZDROP>\n\re", "abcd\re"},
        {"a<@ZDROP KEEP=1>\r\n<@ZECHO VALUE=1>", "a<@ZDROP KEEP=1>1"},
        {"<@ZDROP KEEP=<@ZECHO VALUE=in>>\r\nz", "<@ZDROP KEEP=in>z"},
        // A kept block loses the line end after its closing word; the tags
        // inside are still expanded.
        {"<@ZBK>x<@ZECHO VALUE=1></@ZBK>\r\ny", "<@ZBK>x1</@ZBK>y"},
        // A line end dropped after the opening tag is not part of the body.
        {"<@ZDB>\r\nbody</@ZDB>\r\nafter", "[body]after"},
        // The tag widened over the text after it.
        {"a<@ZREST>bc|\r\nd<@ZECHO VALUE=e>", "a{11}de"},
        {"a<@ZREST>no bar", "a<@ZREST>no bar"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(Expand(c.input), c.expected);
    }
    EXPECT_EQ(request.GetErrorCount(), 0u);
}

TEST_F(ExpandMetaTagsTest, TextBeforeATagIsTheOutputSoFar)
{
    EXPECT_EQ(Expand("ab<@ZECHO VALUE=1>c<@ZDROP>\nd<@ZFLUSH>e<@ZECHO VALUE=2>"), "Fe2");
    EXPECT_EQ(g_before, "(ab1cd");
    // Cut twice: each time only what came since the last cut.
    EXPECT_EQ(Expand("x<@ZFLUSH>y<@ZECHO VALUE=3><@ZFLUSH>z"), "Fz");
    EXPECT_EQ(g_before, "(Fy3");
}

TEST_F(ExpandMetaTagsTest, EndPositionMarksThePlaceInTheCallersText)
{
    // Dropped line ends and cut text before a tag do not move the end.
    const std::string dropped = "<@ZDROP>\r\n<@ZECHO VALUE=1>|<@ZECHO VALUE=2>";
    EXPECT_EQ(Expand(dropped, static_cast<uint32_t>(dropped.rfind("<@"))), "1|<@ZECHO VALUE=2>");
    const std::string kept = "<@ZDROP KEEP=1>\r\n<@ZECHO VALUE=1>|<@ZECHO VALUE=2>";
    EXPECT_EQ(Expand(kept, static_cast<uint32_t>(kept.rfind("<@"))),
              "<@ZDROP KEEP=1>1|<@ZECHO VALUE=2>");
    const std::string flushed = "abc<@ZFLUSH><@ZECHO VALUE=1>|<@ZECHO VALUE=2>";
    EXPECT_EQ(Expand(flushed, static_cast<uint32_t>(flushed.rfind("<@"))), "F1|<@ZECHO VALUE=2>");
}

TEST_F(ExpandMetaTagsTest, ManyTagsInALargePage)
{
    std::string input;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        const std::string filler(static_cast<size_t>(i % 7), static_cast<char>('a' + i % 26));
        input += filler + "<@ZECHO VALUE=" + std::to_string(i) + ">";
        expected += filler + std::to_string(i);
    }
    input += "tail";
    expected += "tail";
    EXPECT_EQ(Expand(input), expected);

    // Kept tags that drop their line ends, between replaced ones; the end
    // stays at the same tag of the caller's text.
    input.clear();
    expected.clear();
    for (int i = 0; i < 3000; ++i) {
        const std::string n = std::to_string(i);
        input += "<@ZDROP KEEP=" + n + ">\r\n" + (i % 3 == 0 ? "<@ZECHO VALUE=" + n + ">" : "");
        expected += "<@ZDROP KEEP=" + n + ">" + (i % 3 == 0 ? n : "");
    }
    const uint32_t end = static_cast<uint32_t>(input.size());
    input += "<@ZECHO VALUE=after>";
    expected += "<@ZECHO VALUE=after>";
    EXPECT_EQ(Expand(input, end), expected);
}

// The driver keeps the handler of the last name it looked up: a name in
// other letter case, or one a handler's own scan passed over, must still
// reach its handler.
TEST_F(ExpandMetaTagsTest, HandlerFollowsEveryNameChange)
{
    g_output = "o";
    EXPECT_EQ(Expand("<@ZECHO VALUE=a><@zecho VALUE=b><@ZEcho c>"), "abc");
    EXPECT_EQ(Expand("<@ZSWALLOW><@ZOUT>x<@ZOUT>|<@zout>"), "Sxo|o");
    EXPECT_EQ(Expand("<@ZSWALLOW><@ZSWALLOW>x<@ZSWALLOW>y<@ZOUT>"), "SxS");
}

// The driver as it was when it spliced each output into the text itself,
// with a plain scanner whose operations edit the text in place: the
// reference the output buffer must match byte for byte (no encodings).
void ExpandInPlace(TQueryThread& request, CText* text)
{
    CTagIterator tag(text);
    CText out;
    bool references = false;
    while (tag.NextTag()) {
        bool html = false;
        bool sql = false;
        out.Empty();
        CText defaultEncoding;
        bool replaced;
        if (MetaTagHandler handler = LookupTagHandler(tag.name))
            replaced = handler(kExpandNormal, &out, &tag, &html, &references, &sql, &request);
        else
            replaced = DispatchCustomTag(kExpandNormal, &out, &tag, &html, &references, &sql,
                                         &defaultEncoding, &request);
        if (!replaced)
            continue;
        const uint32_t characters = text->GetCharCount();
        const uint32_t tagAt = std::min(tag.GetPosition(), characters);
        const uint32_t length = std::min(tag.tagLength, characters - tagAt);
        text->ReplaceWithText(tagAt, length, out);
        tag.SetPosition(tagAt + std::min(out.GetCharCount(), text->GetCharCount() - tagAt));
    }
}

TEST_F(ExpandMetaTagsTest, OutputBufferMatchesSplicingInPlace)
{
    const char* const pieces[] = {
        "<@ZECHO VALUE=", "<@ZECHO VALUE=v>", "<@ZDROP>", "<@ZDROP KEEP=1>", "<@ZBK>", "</@ZBK>",
        "<@ZBLOCK>",      "</@ZBLOCK>",       "<@ZDB>",   "</@ZDB>",         "<@ZREST>",
        "<@ZFLUSH>",      "<@ZEXIT>",         "<@NOSUCH ", "@@v",            "|",
        "\r\n",          "\n",               "\r",       "x",               " ",
        ">",              "'",                "\"",       "[",               "]",
    };
    std::mt19937 random(2026);
    for (int round = 0; round < 4000; ++round) {
        std::string input;
        const int count = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i)
            input += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        CText reference;
        reference.AssignBytes(input.data(), static_cast<uint32_t>(input.size()));
        g_before.clear();
        ExpandInPlace(request, &reference);
        const std::string before = g_before;
        const std::string expected(reference.GetString(), reference.GetCharCount());
        g_before.clear();
        ASSERT_EQ(Expand(input), expected) << input;
        ASSERT_EQ(g_before, before) << input;
    }
}

}  // namespace
