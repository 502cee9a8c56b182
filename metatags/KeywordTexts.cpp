/*
 * Copies the keyword table into one array of owned texts per category and serves them by category
 * and 1-based index. A single list of groups drives loading, lookup by category and freeing, so
 * all three cover the same arrays. Loading starts with the tags, because the trie is filled from
 * their texts, and ends with the month and afternoon words, which belong to no category and are
 * loaded and freed apart.
 */
#include "metatags/KeywordTexts.h"

#include <locale.h>
#include <time.h>

#include "base/Text.h"
#include "metatags/TagTable.h"
#include "metatags/TagTrie.h"

KeywordSlots<kTagKeywordCount> g_TagKeywords;
KeywordSlots<kCgiFieldKeywordCount> g_CgiFieldKeywords;
KeywordSlots<kErrorClassKeywordCount> g_ErrorClassKeywords;
KeywordSlots<kConfigNameKeywordCount> g_ConfigNameKeywords;
KeywordSlots<kTagAttributeKeywordCount> g_TagAttributeKeywords;
KeywordSlots<kConfigKeyKeywordCount> g_ConfigKeyKeywords;
KeywordSlots<kReferenceKeywordCount> g_ReferenceKeywords;
KeywordSlots<kDataSourceKeyKeywordCount> g_DataSourceKeyKeywords;
KeywordSlots<kDomainKeyKeywordCount> g_DomainKeyKeywords;
KeywordSlots<kObjectRuleKeyKeywordCount> g_ObjectRuleKeyKeywords;
KeywordSlots<kObjectRuleKeywordCount> g_ObjectRuleKeywords;

KeywordSlots<12> g_MonthAbbreviations;
KeywordSlots<12> g_MonthNames;
std::unique_ptr<CText> g_PMDesignator;

namespace {

// Describes one global slot array; the group only points into it, and count is also the highest
// valid index.
struct SlotGroup {
    int32_t category;
    std::unique_ptr<CText>* slots;
    int32_t count;
};

// Every category with slots, in the order they are loaded after the tags.
const SlotGroup kGroups[] = {
    {kKeywordTags, g_TagKeywords.data(), kTagKeywordCount},
    {kKeywordCgiFields, g_CgiFieldKeywords.data(), kCgiFieldKeywordCount},
    {kKeywordErrorClasses, g_ErrorClassKeywords.data(), kErrorClassKeywordCount},
    {kKeywordConfigNames, g_ConfigNameKeywords.data(), kConfigNameKeywordCount},
    {kKeywordTagAttributes, g_TagAttributeKeywords.data(), kTagAttributeKeywordCount},
    {kKeywordConfigKeys, g_ConfigKeyKeywords.data(), kConfigKeyKeywordCount},
    {kKeywordDataSourceKeys, g_DataSourceKeyKeywords.data(), kDataSourceKeyKeywordCount},
    {kKeywordDomainKeys, g_DomainKeyKeywords.data(), kDomainKeyKeywordCount},
    {kKeywordObjectRuleKeys, g_ObjectRuleKeyKeywords.data(), kObjectRuleKeyKeywordCount},
    {kKeywordObjectRules, g_ObjectRuleKeywords.data(), kObjectRuleKeywordCount},
    {kKeywordReference, g_ReferenceKeywords.data(), kReferenceKeywordCount},
};

// The tag index the keyword table leaves unused: its slot stays empty
// without a lookup, which would log a miss at every start.
constexpr int32_t kUnusedTagIndex = 165;

// Gives each slot a text object even when nothing is looked up for it, so a loaded slot is never
// null. Row i + 1 of the table lands in slot i.
void LoadGroup(const SlotGroup& group)
{
    for (int32_t i = 0; i < group.count; ++i) {
        auto text = std::make_unique<CText>();
        if (group.category != kKeywordTags || i + 1 != kUnusedTagIndex)
            LoadResourceText(static_cast<int16_t>(group.category), static_cast<int16_t>(i + 1),
                             *text);
        group.slots[i] = std::move(text);
    }
}

// Formats one field of a calendar time with the "C" locale's names, so that
// the month and AM/PM words never depend on the process locale.
std::unique_ptr<CText> FormatTimeWord(locale_t cLocale, const char* format, int month, int hour)
{
    struct tm when = {};
    when.tm_year = 70;
    when.tm_mon = month;
    when.tm_mday = 1;
    when.tm_hour = hour;
    char buffer[32];
    size_t length = 0;
    // Without a locale the length stays 0, so the unset buffer is not read and the word comes out
    // empty.
    if (cLocale != locale_t(0))
        length = strftime_l(buffer, sizeof buffer, format, &when, cLocale);
    auto text = std::make_unique<CText>();
    text->AssignBytes(buffer, static_cast<uint32_t>(length));
    return text;
}

void FreeGroup(const SlotGroup& group)
{
    for (int32_t i = 0; i < group.count; ++i)
        group.slots[i].reset();
}

}  // namespace

void LoadKeywordTexts()
{
    LoadGroup(kGroups[0]);

    // Each tag slot is dereferenced here, so the tag group must be loaded first. Index 24 takes
    // the text in slot 23 and the handler of table entry 24.
    for (int32_t index = 1; index <= kTagKeywordCount; ++index)
        g_TagTrie.Insert(*g_TagKeywords[index - 1], TagTableHandler(index));

    for (size_t g = 1; g < sizeof kGroups / sizeof kGroups[0]; ++g)
        LoadGroup(kGroups[g]);

    locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    for (int month = 0; month < 12; ++month) {
        g_MonthAbbreviations[month] = FormatTimeWord(cLocale, "%b", month, 0);
        g_MonthNames[month] = FormatTimeWord(cLocale, "%B", month, 0);
    }
    // Hour 20 makes "%p" give the afternoon word; the month passed has no effect on it.
    g_PMDesignator = FormatTimeWord(cLocale, "%p", 0, 20);
    if (cLocale != locale_t(0))
        freelocale(cLocale);
}

// Texts handed out by KeywordSlot or KeywordText live in these slots, so no such pointer or
// reference may be used afterwards.
void FreeKeywordTexts()
{
    for (const SlotGroup& group : kGroups)
        FreeGroup(group);
    for (int month = 0; month < 12; ++month) {
        g_MonthAbbreviations[month].reset();
        g_MonthNames[month].reset();
    }
    g_PMDesignator.reset();
}

CText* KeywordSlot(int32_t category, int32_t index)
{
    for (const SlotGroup& group : kGroups) {
        // The first group of the category decides. For the 215 tags, index 1 reads slot 0 and
        // index 215 slot 214, while 0 and 216 give null.
        if (group.category == category)
            return index >= 1 && index <= group.count ? group.slots[index - 1].get() : nullptr;
    }
    return nullptr;
}

const CText& EmptyKeywordText()
{
    // Built on first use and not part of the slots, so it outlives FreeKeywordTexts and callers
    // may hold the reference.
    static const CText empty;
    return empty;
}

const CText& KeywordText(int32_t category, int32_t index)
{
    const CText* slot = KeywordSlot(category, index);
    return slot != nullptr ? *slot : EmptyKeywordText();
}
