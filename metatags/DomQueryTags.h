// The DOM query tags: facts about the elements that an ELEMENT expression
// selects in a document variable (metatags/DomTags.h).
//
//   @ELEMENTNAME        tag names
//   @ELEMENTATTRIBUTE   the value of the attribute ATTRIBUTE (empty when absent)
//   @ELEMENTVALUE       the element's text, with CR LF line ends
//   @ELEMENTATTRIBUTES  every attribute: a grid with one column per distinct
//                       name (letter case counts), the names in row 0 and
//                       the tag names in column 0
//
// One selected element gives its value as text; several, or TYPE=ARRAY,
// give a temporary local array by the array result convention
// (metatags/ArrayResult.h). TYPE=TEXT turns references into text for this
// tag and the rest of the text. The tags never change the document. They
// run on the request's thread under the process-wide lock.
#pragma once

#include <cstdint>

#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

bool ElementNameTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                    bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
bool ElementAttributeTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                         bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
bool ElementAttributesTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                          bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
bool ElementValueTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                     bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
