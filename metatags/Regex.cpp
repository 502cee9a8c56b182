#include "metatags/Regex.h"

#include <regex.h>

#include <cstring>
#include <string>
#include <vector>

#include "metatags/CLocale.h"

namespace {

// Patterns written for the BSD matcher mark word starts and ends with the
// classes [[:<:]] and [[:>:]]; the C library spells them \< and \>.
std::string RewriteWordBoundaries(const char* pattern)
{
    static constexpr char kStart[] = "[[:<:]]";
    static constexpr char kEnd[] = "[[:>:]]";
    constexpr size_t kLength = sizeof kStart - 1;
    std::string rewritten;
    rewritten.reserve(std::strlen(pattern));
    for (const char* p = pattern; *p != '\0';) {
        if (std::strncmp(p, kStart, kLength) == 0) {
            rewritten += "\\<";
            p += kLength;
        } else if (std::strncmp(p, kEnd, kLength) == 0) {
            rewritten += "\\>";
            p += kLength;
        } else {
            rewritten += *p++;
        }
    }
    return rewritten;
}

}  // namespace

struct CRegex::Compiled {
    regex_t regex;
};

CRegex::CRegex() : expression(std::make_unique<Compiled>()) {}

CRegex::~CRegex()
{
    Free();
}

void CRegex::Free()
{
    if (compiled)
        regfree(&expression->regex);
    compiled = false;
}

bool CRegex::Compile(const char* pattern, int flags)
{
    Free();
    errorText.clear();
    if (pattern == nullptr)
        pattern = "";
    int cflags = 0;
    if (flags & kExtended)
        cflags |= REG_EXTENDED;
    if (flags & kIgnoreCase)
        cflags |= REG_ICASE;
    if (flags & kNoSubexpressions)
        cflags |= REG_NOSUB;
    if (flags & kNewline)
        cflags |= REG_NEWLINE;

    CLocaleScope cLocale;
    const std::string rewritten = RewriteWordBoundaries(pattern);
    const int status = regcomp(&expression->regex, rewritten.c_str(), cflags);
    if (status != 0) {
        char message[256];
        regerror(status, &expression->regex, message, sizeof message);
        errorText = message;
        return false;
    }
    compiled = true;
    return true;
}

size_t CRegex::GroupCount() const
{
    return compiled ? expression->regex.re_nsub : 0;
}

bool CRegex::Match(const char* subject, Group* groups, size_t groupCount, int flags) const
{
    if (!compiled || subject == nullptr)
        return false;
    int eflags = 0;
    if (flags & kNotAtLineStart)
        eflags |= REG_NOTBOL;
    if (flags & kNotAtLineEnd)
        eflags |= REG_NOTEOL;

    // Small group counts (every date pattern) stay on the stack.
    constexpr size_t kInline = 64;
    regmatch_t inlineMatches[kInline];
    std::vector<regmatch_t> heapMatches;
    regmatch_t* matches = inlineMatches;
    if (groups == nullptr)
        groupCount = 0;
    if (groupCount > kInline) {
        heapMatches.resize(groupCount);
        matches = heapMatches.data();
    }

    CLocaleScope cLocale;
    if (regexec(&expression->regex, subject, groupCount, groupCount > 0 ? matches : nullptr,
                eflags) != 0)
        return false;
    for (size_t i = 0; i < groupCount; ++i) {
        groups[i].start = static_cast<int32_t>(matches[i].rm_so);
        groups[i].end = static_cast<int32_t>(matches[i].rm_eo);
    }
    return true;
}
