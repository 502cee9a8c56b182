#include "variables/UniqueKeys.h"

#include "base/Text.h"
#include "platform/Random.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

uint32_t RandomWord32()
{
    uint32_t word = 0;
    // Without the kernel's random source no key can be made that others
    // could not guess; a weaker fallback would hand out guessable user
    // references.
    if (!platform::FillRandom(&word, sizeof word))
        std::abort();
    return word;
}

void GenerateUniqueKey(CText& out)
{
    const uint32_t first = RandomWord32();
    const uint32_t second = RandomWord32();
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    char key[32];
    std::snprintf(key, sizeof key, "%08X%08X%X", static_cast<unsigned>(first),
                  static_cast<unsigned>(second), static_cast<unsigned>(now));
    out = key;
}
