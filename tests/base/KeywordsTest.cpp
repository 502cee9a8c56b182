/*
 * Checks the keyword and typed-text tables through the functions that read them. LookupKeywordText
 * and LookupTypedText set a pointer on a hit, and on a miss leave it alone and log a line;
 * LoadResourceText and LoadTypedResourceText fill a CText instead and empty it on a miss. The
 * Keyword helper turns a lookup into a string, and the tests for missing rows rest on it.
 * KeywordTableRows and TypedTextTableRows give the rows themselves, so their totals can be held
 * against the lists here, which must change whenever a row is added or removed.
 */
#include "base/Keywords.h"

#include "base/Log.h"
#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace {

// The pointer starts as null and a miss leaves it so, which becomes "<miss>". A row whose text is
// empty, such as 10004/2, gives "" and so stays distinct from a row that does not exist.
std::string Keyword(int16_t category, int16_t index)
{
    const char* text = nullptr;
    LookupKeywordText(category, index, &text);
    return text != nullptr ? text : "<miss>";
}

struct KeywordCase {
    int16_t category;
    int16_t index;
    const char* text;
};

TEST(KeywordsLookup, FindsRowsAtTheEdgesOfEveryCategory)
{
    const KeywordCase cases[] = {
        {10001, 2, "[Warning] <b>Memory is low!</b>  Debugging information will be truncated."},
        {10002, 1, "Error.htx"},
        {10002, 2, "Zarvo.log"},
        {10002, 4, "Header.htx"},
        {10002, 5, "Zarvo FM Preferences"},
        {10003, 1, "Zarvo"},
        {10004, 1, "KestroLink"},
        {10004, 2, ""},
        {10010, 1, "FMJ3"},
        {10010, 5, "FMK3"},
        {12800, 1, "HTTP_SEARCH_ARGS"},
        {12800, 18, "CLIENT_IP"},
        {12800, 24, "ZARVO_CLIENT"},
        {12900, 1, "FORM"},
        {12900, 20, "0"},
        {12900, 164, "@CRLF"},
        {12900, 166, "@!"},
        {12900, 215, "@CRYPT"},
        {12901, 1, "loggingLevel"},
        {12901, 25, "Set-Cookie: Zarvo_UserReference=<@USERREFERENCE>; path=/\r\n"},
        {12901, 41, "resultSet"},
        {12901, 101, "monitorPassword"},
        {12902, 1, "ACTION"},
        {12902, 14, "NUM"},
        {12902, 92, "NUM"},
        {12902, 137, "COLUMNS"},
        {12903, 1, "ALTUSERKEY"},
        {12903, 79, "REQUESTQUEUELIMIT"},
        {12904, 1, "@__REF"},
        {12904, 2, "NONE"},
        {12905, 3, "SINGLETHREADED"},
        {12906, 1, "Zarvo Class File Handler"},
        {12906, 3, "Meta object native object handler for Zarvo Class Files"},
        {12907, 1, "Version"},
        {12907, 16, "ErrorsGenerated"},
        {12908, 9, "LastUsedBy"},
        {12909, 2, "Domain"},
        {12910, 1, "Rule"},
        {12911, 4, "Except"},
        {13000, 1, "Internal"},
        {13000, 5, "JavaScript"},
        {13000, 6, "Perl"},
        {14000, 1, "DIVIDED BY 0: "},
        {14000, 2, "Error: Bad Input Parameter: "},
    };
    // Keyword returns a std::string, so the comparison is by characters and not by address.
    for (const KeywordCase& c : cases)
        EXPECT_EQ(Keyword(c.category, c.index), c.text) << c.category << "/" << c.index;
}

// Every index of every category is present up to its last row, and the row
// after it is missing: a dropped or extra row shows here.
TEST(KeywordsLookup, EveryCategoryHoldsExactlyItsRows)
{
    const struct {
        int16_t category;
        // The highest index in the category, which is not the number of rows where one is unused:
        // 10001 has 2 here with index 1 unused, so it holds a single row.
        int16_t rows;
        int16_t unused;  // an index without a row, 0 for none
    } categories[] = {
        {10001, 2, 1},   {10002, 5, 0},  {10003, 1, 0},  {10004, 5, 0},  {10010, 5, 0},
        {12800, 24, 0},  {12900, 215, 165}, {12901, 102, 0}, {12902, 137, 0}, {12903, 80, 0},
        {12904, 2, 0},   {12905, 3, 0},  {12906, 3, 0},  {12907, 16, 0}, {12908, 10, 0},
        {12909, 2, 0},   {12910, 2, 0},  {12911, 4, 0},  {13000, 6, 0},  {14000, 2, 0},
    };
    size_t total = 0;
    for (const auto& c : categories) {
        for (int16_t i = 1; i <= c.rows; ++i) {
            if (i == c.unused)
                EXPECT_EQ(Keyword(c.category, i), "<miss>") << c.category << "/" << i;
            else
                EXPECT_NE(Keyword(c.category, i), "<miss>") << c.category << "/" << i;
        }
        // Indexes start at 1, so 0 must miss in every category, as must the index just past the
        // last row.
        EXPECT_EQ(Keyword(c.category, 0), "<miss>") << c.category;
        EXPECT_EQ(Keyword(c.category, static_cast<int16_t>(c.rows + 1)), "<miss>") << c.category;
        total += static_cast<size_t>(c.rows - (c.unused != 0 ? 1 : 0));
    }
    // The loop only sees the categories listed above. Comparing the totals, 624 rows by this list,
    // also exposes a row in an unlisted category or a second row for the same index.
    EXPECT_EQ(KeywordTableRows().size(), total);
}

// Start-up copies every slot of these categories into its keyword array; a
// slot without a row would leave an empty keyword that matches nothing.
TEST(KeywordsLookup, EverySlotLoadedAtStartUpHasARow)
{
    // The slot counts are the constants themselves and not literals, so raising one without adding
    // its row fails here.
    const struct {
        int16_t category;
        int32_t slots;
    } loaded[] = {
        {kKeywordTags, kTagKeywordCount},
        {kKeywordCgiFields, kCgiFieldKeywordCount},
        {kKeywordErrorClasses, kErrorClassKeywordCount},
        {kKeywordConfigNames, kConfigNameKeywordCount},
        {kKeywordTagAttributes, kTagAttributeKeywordCount},
        {kKeywordConfigKeys, kConfigKeyKeywordCount},
        {kKeywordReference, kReferenceKeywordCount},
        {kKeywordDataSourceKeys, kDataSourceKeyKeywordCount},
        {kKeywordDomainKeys, kDomainKeyKeywordCount},
        {kKeywordObjectRuleKeys, kObjectRuleKeyKeywordCount},
        {kKeywordObjectRules, kObjectRuleKeywordCount},
    };
    for (const auto& c : loaded) {
        for (int32_t i = 1; i <= c.slots; ++i) {
            if (c.category == kKeywordTags && i == 165)
                continue;  // the one unused tag index
            EXPECT_NE(Keyword(c.category, static_cast<int16_t>(i)), "<miss>") << c.category << "/" << i;
        }
    }
    // The unused tag index really has no row, so its slot stays empty.
    EXPECT_EQ(Keyword(kKeywordTags, 165), "<miss>");
}

TEST(KeywordsLookup, NoCategoryAndIndexRepeats)
{
    std::set<std::pair<int32_t, int32_t>> seen;
    for (const KeywordRow& row : KeywordTableRows()) {
        // insert reports false in second when the pair is already in the set, which marks the
        // repeated row.
        EXPECT_TRUE(seen.insert({row.category, row.index}).second) << row.category << "/" << row.index;
        // A null text would make a row that exists look like a miss to Keyword.
        EXPECT_NE(row.text, nullptr);
    }
}

// The stanza keys are the upper-case forms of configuration names: a typo in
// either list breaks the match between a stanza key and its variable.
TEST(KeywordsLookup, EveryStanzaKeyIsAnUpperCasedConfigurationName)
{
    // Upper-casing turns a name such as loggingLevel into LOGGINGLEVEL. A missing name is stored
    // as "<MISS>", while a missing key is looked up as "<miss>", so two absent rows cannot match
    // each other by accident.
    std::set<std::string> names;
    for (int16_t i = 1; i <= kConfigNameKeywordCount; ++i) {
        std::string name = Keyword(kKeywordConfigNames, i);
        for (char& c : name)
            c = UpperCaseChar(c);
        names.insert(name);
    }
    // The check runs one way: each key needs a name, but a name without a key passes.
    for (int16_t i = 1; i <= kConfigKeyKeywordCount; ++i)
        EXPECT_TRUE(names.count(Keyword(kKeywordConfigKeys, i))) << Keyword(kKeywordConfigKeys, i);
}

TEST(KeywordsLookup, MissLeavesThePointerAndLogsAResourceLine)
{
    testsupport::LogCapture log;
    // The capture must exist before the lookups, since the lines they log are read back from it
    // below.
    const char* sentinel = "preset";
    const char* text = sentinel;
    LookupKeywordText(13000, 7, &text);
    // Both sides are const char*, so this compares addresses: the pointer must be untouched, not
    // merely point to equal text. A non-null start also tells "left alone" from "set to null".
    EXPECT_EQ(text, sentinel);
    // An index that exists in another category, and a category that does not exist.
    LookupKeywordText(12911, 5, &text);
    LookupKeywordText(12999, 1, &text);
    EXPECT_EQ(text, sentinel);

    std::string lines = log.Text();
    // The search accepts anything before the message, but the closing line break in the pattern
    // fixes where the line ends.
    EXPECT_NE(lines.find("RESOURCE   Failed to get string resource (resID = 13000, index = 7).\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("RESOURCE   Failed to get string resource (resID = 12911, index = 5).\n"),
              std::string::npos);
    EXPECT_NE(lines.find("RESOURCE   Failed to get string resource (resID = 12999, index = 1).\n"),
              std::string::npos);
}

TEST(KeywordsLookup, MissWritesNothingWhileLoggingIsOff)
{
    testsupport::LogCapture log;
    SetLoggingOn(false);
    const char* text = nullptr;
    LookupKeywordText(13000, 7, &text);
    // The typed lookup has its own message, so it needs its own miss to show that it is silent
    // too.
    LookupTypedText(kTypedTextHttp, 0, &text);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(log.Text(), "");
}

TEST(KeywordsLoad, HitAssignsAndMissEmptiesTheText)
{
    // Starting with old content shows that a hit replaces the text and that a miss clears it,
    // where the Lookup functions would leave the caller's value.
    CText text("left over");
    LoadResourceText(kKeywordErrorClasses, 3, text);
    EXPECT_STREQ(text.GetString(), "SQL");
    LoadResourceText(kKeywordErrorClasses, 7, text);
    EXPECT_TRUE(text.IsEmpty());

    text.AssignString("left over");
    LoadTypedResourceText(kTypedTextHtml, 3, text);
    EXPECT_TRUE(text.IsEmpty());
    LoadTypedResourceText(kTypedTextHtml, kTypedTextTimeoutPage, text);
    // The stored count must equal the length up to the first NUL, so the text holds no NUL inside
    // and the count does not include the terminator.
    EXPECT_EQ(text.GetCharCount(), std::string(text.GetString()).size());
    // rfind with position 0 can match only at the start, so this tests the prefix without
    // searching the whole page.
    EXPECT_EQ(std::string(text.GetString()).rfind("<HTML><HEAD><TITLE>Request Timed Out", 0), 0u);
}

// Tabs are written as <TAB> below so that they survive editors.
std::string WithTabs(std::string s)
{
    // Each pass replaces one five-character marker by a single tab, so "a<TAB>b" shrinks from
    // seven characters to three. The tab cannot form a new marker, so the loop ends once find
    // gives npos.
    for (size_t at; (at = s.find("<TAB>")) != std::string::npos;)
        s.replace(at, 5, "\t");
    return s;
}

TEST(KeywordsTypedText, TextsAreByteForByte)
{
    // Line breaks and leading blanks inside the raw strings are part of the expected text, so
    // re-indenting them breaks the test.
    const struct {
        uint32_t type;
        int16_t id;
        std::string text;
    } cases[] = {
        {kTypedTextHtml, kTypedTextErrorPage, R"ZV(<h3>Error</h3>
An error occurred while processing your request:<p>

<@ERRORS>
File: <b><@ERROR APPFILENAME></b><br>
Position: <b><@ERROR position></b><br>
Class: <b><@ERROR class></b><br>
Main Error Number: <b><@ERROR number1></b><br>
<@ifequal <@ERROR number2> 0>
<@else>
Secondary Error Number: <b><@ERROR number2></b><br>
</@ifequal><p>
<i>
<@ERROR message1><br>
<@ifequal <@ERROR message2> "">
<@else><@ERROR message2><br>
</@ifequal><p>
</i>
</@ERRORS>)ZV"},
        {kTypedTextHtml, kTypedTextNotViewable, WithTabs(R"ZV(<HTML>
<HEAD>
<TITLE>Error - Not a viewable document</TITLE>
</HEAD>
<BODY><TAB>
<H2>This is a Zarvo application file.</H2>
<TAB>It is usable only by the Zarvo Application Server.
<P>
<TAB>You are probably seeing this message for one of the following reasons:<BR>
<TAB><UL>
<TAB><LI><B>You are trying to load the application file directly instead of specifying it as a path argument to Zarvo.</B><br> Use the correct URL syntax.
<TAB><LI><B>You are using the <@INCLUDE> tag to include it in result HTML.</B><br>
You cannot do that because this is not an HTML document.
<TAB><LI><B>(Macintosh only) Your WebSTAR action for Zarvo is set up incorrectly.</B><br> Consult your WebSTAR documentation.
<TAB></UL>
</BODY>
</HTML>
<TAB><!--
)ZV")},
        {kTypedTextHtml, kTypedTextTimeoutPage,
         "<HTML><HEAD><TITLE>Request Timed Out</TITLE></HEAD><BODY><H3>Request Timed Out</H3>"
         "Your request could not be completed within the time allowed by the application "
         "server.</BODY></HTML>"},
        {kTypedTextHttp, kTypedTextHttpHeader,
         "Content-Type: text/html<@CRLF><@SETCOOKIES><@USERREFERENCECOOKIE><@CRLF>"},
    };
    for (const auto& c : cases) {
        CText text;
        LoadTypedResourceText(c.type, c.id, text);
        EXPECT_EQ(std::string(text.GetString()), c.text) << c.id;
    }
    // The four cases above are the whole table; a fifth row fails here until it gets a case of its
    // own.
    EXPECT_EQ(TypedTextTableRows().size(), 4u);
}

TEST(KeywordsTypedText, MissesLogTheTypeAsASignedNumber)
{
    testsupport::LogCapture log;
    const char* text = nullptr;
    LookupTypedText(kTypedTextHttp, 0, &text);    // the id belongs to another type
    LookupTypedText(kTypedTextHtml, 128, &text);  // and this one too
    // The type is passed unsigned but logged signed, so 0xFFFFFFFF must appear as -1 and not as
    // 4294967295.
    LookupTypedText(0xFFFFFFFFu, 2, &text);
    EXPECT_EQ(text, nullptr);

    std::string lines = log.Text();
    EXPECT_NE(lines.find("RESOURCE   Failed to get string resource resType = 1752462448, resID = 0.\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("RESOURCE   Failed to get string resource resType = 1752460652, resID = 128.\n"),
              std::string::npos);
    EXPECT_NE(lines.find("RESOURCE   Failed to get string resource resType = -1, resID = 2.\n"),
              std::string::npos);
}

}  // namespace
