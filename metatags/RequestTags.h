// Stand-in: replaced when the request tags land.
#pragma once

#include <cstdint>

class CText;
class CTagIterator;
class TQueryThread;

// @USERREFERENCE: the request's user reference.
bool UserReferenceTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                      bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
