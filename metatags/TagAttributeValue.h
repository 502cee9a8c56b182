// Reading one attribute value of a tag the way most handlers use it: found
// by name (or, with a position, by position), one pair of outer quotes
// removed, and its own tags expanded on the request in normal mode without
// default encodings.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagIterator.h"
#include "server/QueryThread.h"

// out receives the expanded value (emptied when the tag lacks the
// attribute); true when the tag has it.
inline bool ReadExpandedAttribute(CTagIterator* tag, TQueryThread* thread, int32_t attribute,
                                  int32_t position, CText* out, bool referencesAsText = false) REQUIRES(GetGlobalLock())
{
    if (!tag->GetAttribute(&AttributeKeyword(attribute), position, out, true)) {
        out->Empty();
        return false;
    }
    thread->ExpandMetaTags(out, kExpandToEnd, kExpandNormal, false, referencesAsText, false);
    return true;
}

// The same for the tags that take one more pair of quotes off the value
// before expanding it, in the given mode.
inline bool ReadDoublyUnquotedAttribute(CTagIterator* tag, TQueryThread* thread,
                                        int32_t attribute, int32_t position, CText* out,
                                        unsigned mode = kExpandNormal) REQUIRES(GetGlobalLock())
{
    out->Empty();
    if (!tag->GetAttribute(&AttributeKeyword(attribute), position, out, true))
        return false;
    out->Unquote();
    thread->ExpandMetaTags(out, kExpandToEnd, mode, false, false, false);
    return true;
}

// A decimal number at the start of an attribute value (leading blanks and a
// sign allowed, as atoi reads one), held to the 32-bit range instead of
// wrapping; fallback when the text holds no number.
inline int32_t ReadDecimalOr(const CText& text, int32_t fallback)
{
    const char* s = text.GetString();
    char* end = nullptr;
    const long long value = std::strtoll(s, &end, 10);
    if (end == s)
        return fallback;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}
