/*
 * Loads the keyword tables and checks sample slots of each group, the month and afternoon names,
 * and what readers get once the tables are freed. The slots are process-wide state: loading fills
 * them, freeing sets them to null, and the lookup functions either return the slot pointer or
 * substitute an empty text. Since other suites share the slots, the fixture loads them both before
 * and after each test.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "base/Keywords.h"
#include "base/Text.h"
#include "metatags/KeywordTexts.h"

namespace {

// Shows a null slot as "<null>", so a failed comparison tells an unloaded slot from one holding an
// empty text. The overload below does the same for the plain pointers that lookups return.
std::string Str(const std::unique_ptr<CText>& t)
{
    return t == nullptr ? "<null>" : std::string(t->GetString(), t->GetCharCount());
}

std::string Str(const CText* t)
{
    return t == nullptr ? "<null>" : std::string(t->GetString(), t->GetCharCount());
}

class KeywordTextsTest : public ::testing::Test {
protected:
    void SetUp() override { LoadKeywordTexts(); }
    // Other suites rely on loaded slots.
    void TearDown() override { LoadKeywordTexts(); }
};

TEST_F(KeywordTextsTest, SlotsHoldTheKeywordsOfEveryGroup)
{
    // Keyword numbers count from 1 and the arrays from 0, hence the - 1 on the constants. The
    // lookup functions further down take the number itself.
    EXPECT_EQ(Str(g_TagKeywords[kTagVAR - 1]), "@VAR");
    EXPECT_EQ(Str(g_TagKeywords[0]), "FORM");
    EXPECT_EQ(Str(g_TagKeywords[kTagCRYPT - 1]), "@CRYPT");
    EXPECT_EQ(Str(g_TagKeywords[kTagBang - 1]), "@!");
    EXPECT_EQ(Str(g_TagKeywords[164]), "");  // index 165 is unused: an empty text
    EXPECT_EQ(Str(g_CgiFieldKeywords[0]), "HTTP_SEARCH_ARGS");
    EXPECT_EQ(Str(g_CgiFieldKeywords[23]), "ZARVO_CLIENT");
    EXPECT_EQ(Str(g_ErrorClassKeywords[4]), "JavaScript");
    EXPECT_EQ(Str(g_ConfigNameKeywords[0]), "loggingLevel");
    EXPECT_EQ(Str(g_TagAttributeKeywords[kAttrENCODING - 1]), "ENCODING");
    EXPECT_EQ(Str(g_TagAttributeKeywords[kAttrSortNUM - 1]), "NUM");
    EXPECT_EQ(Str(g_TagAttributeKeywords[kAttrCOLUMNS - 1]), "COLUMNS");
    EXPECT_EQ(Str(g_ConfigKeyKeywords[0]), "ALTUSERKEY");
    EXPECT_EQ(Str(g_ReferenceKeywords[0]), "@__REF");
    EXPECT_EQ(Str(g_DataSourceKeyKeywords[2]), "SINGLETHREADED");
    EXPECT_EQ(Str(g_DomainKeyKeywords[1]), "Domain");
    EXPECT_EQ(Str(g_ObjectRuleKeyKeywords[0]), "Rule");
    EXPECT_EQ(Str(g_ObjectRuleKeywords[3]), "Except");

    // Compares addresses, not texts: number 5 must lead to the very object in element 4.
    EXPECT_EQ(KeywordSlot(kKeywordErrorClasses, 5), g_ErrorClassKeywords[4].get());
    // Numbers outside the group, here 7 above and 0 below, give null instead of reading past the
    // array.
    EXPECT_EQ(KeywordSlot(kKeywordErrorClasses, 7), nullptr);
    EXPECT_EQ(KeywordSlot(kKeywordErrorClasses, 0), nullptr);
    EXPECT_EQ(KeywordSlot(kKeywordCalcMessages, 1), nullptr);  // a category without slots
    EXPECT_EQ(KeywordSlot(kKeywordReference, 2), nullptr);     // only "@__REF" is loaded
    // KeywordText returns a reference, so a number without a slot yields an empty text where
    // KeywordSlot would yield null.
    EXPECT_EQ(Str(&KeywordText(kKeywordTags, 300)), "");
    EXPECT_EQ(Str(&TagKeyword(kTagIFEQUAL)), "@IFEQUAL");
    EXPECT_EQ(Str(&AttributeKeyword(kAttrNAME)), "NAME");
}

TEST_F(KeywordTextsTest, MonthAndAfternoonNamesComeFromTheCLocale)
{
    // Whatever locale the process runs in, the names are the "C" ones.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string the pointer refers
    // to.
    const std::string saved = previous != nullptr ? previous : "C";
    // Stops at the first locale the machine has. If none is installed, the names are still checked
    // under the current locale.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr)
            break;
    }
    LoadKeywordTexts();
    // Restored before the checks, so later tests run in the locale they started with.
    std::setlocale(LC_ALL, saved.c_str());

    EXPECT_EQ(Str(g_MonthAbbreviations[0]), "Jan");
    EXPECT_EQ(Str(g_MonthNames[0]), "January");
    EXPECT_EQ(Str(g_MonthAbbreviations[2]), "Mar");
    EXPECT_EQ(Str(g_MonthNames[11]), "December");
    EXPECT_EQ(Str(g_PMDesignator), "PM");
}

TEST_F(KeywordTextsTest, FreeEmptiesEverySlotAndLoadRestoresThem)
{
    FreeKeywordTexts();
    for (int32_t category : {kKeywordTags, kKeywordCgiFields, kKeywordErrorClasses,
                             kKeywordConfigNames, kKeywordTagAttributes, kKeywordConfigKeys,
                             kKeywordReference, kKeywordDataSourceKeys, kKeywordDomainKeys,
                             kKeywordObjectRuleKeys, kKeywordObjectRules}) {
        // The one upper bound serves groups of different sizes; numbers past the end of a short
        // group are null whether or not it is loaded.
        for (int32_t index = 1; index <= 215; ++index)
            EXPECT_EQ(KeywordSlot(category, index), nullptr) << category << "/" << index;
    }
    for (int month = 0; month < 12; ++month) {
        EXPECT_EQ(g_MonthAbbreviations[month], nullptr);
        EXPECT_EQ(g_MonthNames[month], nullptr);
    }
    EXPECT_EQ(g_PMDesignator, nullptr);
    // Readers see empty texts rather than null.
    EXPECT_TRUE(TagKeyword(kTagVAR).IsEmpty());
    EXPECT_TRUE(AttributeKeyword(kAttrNAME).IsEmpty());

    // Loading after a free must work within the same process, not just the first time.
    LoadKeywordTexts();
    EXPECT_EQ(Str(g_TagKeywords[kTagVAR - 1]), "@VAR");
}

}  // namespace
