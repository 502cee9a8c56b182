// Stand-in: replaced when the array construction tags land.
#pragma once

#include <cstdint>

class CText;
class CTagIterator;
class TQueryThread;

// @ARRAY ROWS COLS VALUE RDELIM CDELIM: a new array result.
bool ArrayTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
