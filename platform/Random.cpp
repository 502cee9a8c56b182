/*
 * Fills a buffer with getrandom, which may deliver fewer bytes than asked, hence the loop.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

bool FillRandom(void* buffer, std::size_t length)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::getrandom(bytes, length, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The buffer may be partly filled by now.
            return false;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace platform
