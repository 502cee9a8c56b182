// Reading one attribute value of a tag the way most handlers use it: found
// by name (or, with a position, by position), one pair of outer quotes
// removed, and its own tags expanded on the request in normal mode without
// default encodings.
#pragma once

#include <cstdint>

#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagIterator.h"
#include "server/QueryThread.h"

// out receives the expanded value (emptied when the tag lacks the
// attribute); true when the tag has it.
inline bool ReadExpandedAttribute(CTagIterator* tag, TQueryThread* thread, int32_t attribute,
                                  int32_t position, CText* out, bool referencesAsText = false)
{
    if (!tag->GetAttribute(&AttributeKeyword(attribute), position, out, true)) {
        out->Empty();
        return false;
    }
    thread->ExpandMetaTags(out, kExpandToEnd, kExpandNormal, false, referencesAsText, false);
    return true;
}
