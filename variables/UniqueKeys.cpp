#include "variables/UniqueKeys.h"

#include "base/Text.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

uint32_t RandomWord32()
{
    uint32_t word = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&word);
    size_t left = sizeof word;
    while (left > 0) {
        const ssize_t n = getrandom(bytes + (sizeof word - left), left, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Without the kernel's random source no key can be made that
            // others could not guess; a weaker fallback would hand out
            // guessable user references.
            std::abort();
        }
        left -= static_cast<size_t>(n);
    }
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
