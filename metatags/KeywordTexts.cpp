#include "metatags/KeywordTexts.h"

#include <locale.h>
#include <time.h>

#include "base/Text.h"
#include "metatags/TagTable.h"
#include "metatags/TagTrie.h"

CText* g_TagKeywords[kTagKeywordCount] = {};
CText* g_CgiFieldKeywords[kCgiFieldKeywordCount] = {};
CText* g_ErrorClassKeywords[kErrorClassKeywordCount] = {};
CText* g_ConfigNameKeywords[kConfigNameKeywordCount] = {};
CText* g_TagAttributeKeywords[kTagAttributeKeywordCount] = {};
CText* g_ConfigKeyKeywords[kConfigKeyKeywordCount] = {};
CText* g_ReferenceKeywords[kReferenceKeywordCount] = {};
CText* g_DataSourceKeyKeywords[kDataSourceKeyKeywordCount] = {};
CText* g_DomainKeyKeywords[kDomainKeyKeywordCount] = {};
CText* g_ObjectRuleKeyKeywords[kObjectRuleKeyKeywordCount] = {};
CText* g_ObjectRuleKeywords[kObjectRuleKeywordCount] = {};

CText* g_MonthAbbreviations[12] = {};
CText* g_MonthNames[12] = {};
CText* g_PMDesignator = nullptr;

namespace {

struct SlotGroup {
    int32_t category;
    CText** slots;
    int32_t count;
};

// Every category with slots, in the order they are loaded after the tags.
const SlotGroup kGroups[] = {
    {kKeywordTags, g_TagKeywords, kTagKeywordCount},
    {kKeywordCgiFields, g_CgiFieldKeywords, kCgiFieldKeywordCount},
    {kKeywordErrorClasses, g_ErrorClassKeywords, kErrorClassKeywordCount},
    {kKeywordConfigNames, g_ConfigNameKeywords, kConfigNameKeywordCount},
    {kKeywordTagAttributes, g_TagAttributeKeywords, kTagAttributeKeywordCount},
    {kKeywordConfigKeys, g_ConfigKeyKeywords, kConfigKeyKeywordCount},
    {kKeywordDataSourceKeys, g_DataSourceKeyKeywords, kDataSourceKeyKeywordCount},
    {kKeywordDomainKeys, g_DomainKeyKeywords, kDomainKeyKeywordCount},
    {kKeywordObjectRuleKeys, g_ObjectRuleKeyKeywords, kObjectRuleKeyKeywordCount},
    {kKeywordObjectRules, g_ObjectRuleKeywords, kObjectRuleKeywordCount},
    {kKeywordReference, g_ReferenceKeywords, kReferenceKeywordCount},
};

void StoreSlot(CText*& slot, CText* text)
{
    delete slot;
    slot = text;
}

void LoadGroup(const SlotGroup& group)
{
    for (int32_t i = 0; i < group.count; ++i) {
        CText* text = new CText;
        LoadResourceText(static_cast<int16_t>(group.category), static_cast<int16_t>(i + 1), *text);
        StoreSlot(group.slots[i], text);
    }
}

// Formats one field of a calendar time with the "C" locale's names, so that
// the month and AM/PM words never depend on the process locale.
CText* FormatTimeWord(locale_t cLocale, const char* format, int month, int hour)
{
    struct tm when = {};
    when.tm_year = 70;
    when.tm_mon = month;
    when.tm_mday = 1;
    when.tm_hour = hour;
    char buffer[32];
    size_t length = 0;
    if (cLocale != locale_t(0))
        length = strftime_l(buffer, sizeof buffer, format, &when, cLocale);
    CText* text = new CText;
    text->AssignBytes(buffer, static_cast<uint32_t>(length));
    return text;
}

void FreeGroup(const SlotGroup& group)
{
    for (int32_t i = 0; i < group.count; ++i)
        StoreSlot(group.slots[i], nullptr);
}

}  // namespace

void LoadKeywordTexts()
{
    LoadGroup(kGroups[0]);

    for (int32_t index = 1; index <= kTagKeywordCount; ++index)
        g_TagTrie.Insert(*g_TagKeywords[index - 1], TagTableHandler(index));

    for (size_t g = 1; g < sizeof kGroups / sizeof kGroups[0]; ++g)
        LoadGroup(kGroups[g]);

    locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    for (int month = 0; month < 12; ++month) {
        StoreSlot(g_MonthAbbreviations[month], FormatTimeWord(cLocale, "%b", month, 0));
        StoreSlot(g_MonthNames[month], FormatTimeWord(cLocale, "%B", month, 0));
    }
    StoreSlot(g_PMDesignator, FormatTimeWord(cLocale, "%p", 0, 20));
    if (cLocale != locale_t(0))
        freelocale(cLocale);
}

void FreeKeywordTexts()
{
    for (const SlotGroup& group : kGroups)
        FreeGroup(group);
    for (int month = 0; month < 12; ++month) {
        StoreSlot(g_MonthAbbreviations[month], nullptr);
        StoreSlot(g_MonthNames[month], nullptr);
    }
    StoreSlot(g_PMDesignator, nullptr);
}

CText* KeywordSlot(int32_t category, int32_t index)
{
    for (const SlotGroup& group : kGroups) {
        if (group.category == category)
            return index >= 1 && index <= group.count ? group.slots[index - 1] : nullptr;
    }
    return nullptr;
}

const CText& EmptyKeywordText()
{
    static const CText empty;
    return empty;
}

const CText& KeywordText(int32_t category, int32_t index)
{
    const CText* slot = KeywordSlot(category, index);
    return slot != nullptr ? *slot : EmptyKeywordText();
}
