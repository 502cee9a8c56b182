/*
 * Finds built-in texts by scanning constant tables from the start, comparing both key parts. The
 * Load functions run the matching lookup with a null pointer and assign whatever comes back to the
 * caller's text.
 */
#include "base/Keywords.h"

#include "base/Log.h"
#include "base/Text.h"

void LookupKeywordText(int16_t category, int16_t index, const char** text)
{
    const int32_t wantedCategory = category;
    const int32_t wantedIndex = index;
    // The first match wins, so of two rows with the same key the later one is never returned.
    for (const KeywordRow& row : KeywordTableRows()) {
        if (row.category == wantedCategory && row.index == wantedIndex) {
            *text = row.text;
            return;
        }
    }
    if (IsLoggingOn()) {
        LogLinePrefix();
        LogMessage("RESOURCE", "Failed to get string resource (resID = %d, index = %d)", wantedCategory,
                   wantedIndex);
    }
}

void LookupTypedText(uint32_t type, int16_t id, const char** text)
{
    const int32_t wantedId = id;
    for (const TypedTextRow& row : TypedTextTableRows()) {
        if (row.type == type && row.id == wantedId) {
            *text = row.text;
            return;
        }
    }
    if (IsLoggingOn()) {
        LogLinePrefix();
        LogMessage("RESOURCE", "Failed to get string resource resType = %d, resID = %d",
                   static_cast<int32_t>(type), wantedId);
    }
}

void LoadResourceText(int16_t category, int16_t index, CText& text)
{
    const char* found = nullptr;
    LookupKeywordText(category, index, &found);
    text.AssignString(found);
}

void LoadTypedResourceText(uint32_t type, int16_t id, CText& text)
{
    // Must start as null: a miss does not write to it, and AssignString would otherwise receive an
    // indeterminate pointer.
    const char* found = nullptr;
    LookupTypedText(type, id, &found);
    text.AssignString(found);
}
