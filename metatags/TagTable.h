// The tag table: the handler of every tag index 1 to 215 (the index of the
// tag's name in keyword category 12900), null for the words that have none.
// LoadKeywordTexts builds the tag trie from it.
#pragma once

#include <cstdint>

#include "metatags/MetaTagHandler.h"

// @COOKIENAMES, @EXPIRE and @JAVA: always false, so the tag stays as written.
bool DeclineTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);

extern const MetaTagHandler g_TagTable[215];

// Handler of tag index (1 to 215); null outside the table.
MetaTagHandler TagTableHandler(int32_t index);
