// Fuzzes the bounds check of regular expressions and the library behind it:
// any pattern is refused by the check or by the library, or compiles and
// matches a subject of the length the server matches in its own process
// without exhausting the stack or the memory. The first byte picks the
// syntax, the pattern runs to the first NUL and the subject follows it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "metatags/MatchHost.h"
#include "metatags/Regex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const int flags = (data[0] & 1) != 0 ? CRegex::kExtended : 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t nul = rest.find('\0');
    const std::string pattern = rest.substr(0, nul);
    const std::string subject = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
    CRegex regex;
    if (!regex.Compile(pattern.c_str(), flags))
        return 0;
    // The server matches only short subjects in its own process; longer
    // ones go to the match host, where the request's time-out ends them.
    const size_t inProcess = (regex.HasBackReferences() ? matchhost::kHostedSubjectWithBackReferences
                                                        : matchhost::kHostedSubject) - 1;
    const std::string matched = subject.substr(0, inProcess);
    CRegex::Group groups[10];
    regex.Match(matched.c_str(), groups, 10);
    return 0;
}
