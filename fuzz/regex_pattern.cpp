// Fuzzes the bounds check of regular expressions and the library behind it:
// any pattern is refused by the check or by the library, or compiles and
// matches a subject without exhausting the stack or the memory. The first
// byte picks the syntax, the pattern runs to the first NUL and the subject
// follows it.
#include <cstddef>
#include <cstdint>
#include <string>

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
    // With back-references the library's matcher takes time that grows
    // steeply with the subject and the number of references (a limit the
    // README states); such subjects stay short, so that the fuzzer looks for
    // faults rather than rediscovering that slowness.
    bool backReference = false;
    for (size_t i = 0; i + 1 < pattern.size() && !backReference; ++i)
        backReference = pattern[i] == '\\' && pattern[i + 1] >= '1' && pattern[i + 1] <= '9';
    const std::string matched = backReference ? subject.substr(0, 16) : subject;
    CRegex::Group groups[10];
    regex.Match(matched.c_str(), groups, 10);
    return 0;
}
