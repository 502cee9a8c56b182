#include "base/EncodeDecode.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/Text.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

bool IsAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Value of a hexadecimal digit of a URL escape; anything else counts 0.
int UrlDigitValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

// One replacement found by a matcher: `oldCount` characters at the current
// position become `newCount` bytes of `bytes`.
struct Substitution {
    char bytes[16];
    uint32_t oldCount = 0;
    uint32_t newCount = 0;

    void Set(const char* s, uint32_t consumed) {
        newCount = static_cast<uint32_t>(std::strlen(s));
        std::memcpy(bytes, s, newCount);
        oldCount = consumed;
    }
};

bool MatchUrlEscape(const char* at, uint32_t, Substitution& sub) {
    unsigned char c = static_cast<unsigned char>(*at);
    if (IsAsciiAlnum(c))
        return false;
    char escape[4] = {'%', kHexDigits[c >> 4], kHexDigits[c & 0x0F], '\0'};
    sub.Set(escape, 1);
    return true;
}

// Whether any byte is above 127: most pages have none, and the whole
// response is looked at. Four words at a time are joined and tested once,
// then eight bytes at a time.
bool HasHighByte(const char* s, uint32_t n) {
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    uint32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        uint64_t words[4];
        std::memcpy(words, s + i, sizeof words);
        if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0)
            return true;
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, s + i, sizeof word);
        if ((word & kHighBits) != 0)
            return true;
    }
    for (; i < n; ++i)
        if (static_cast<unsigned char>(s[i]) > 127)
            return true;
    return false;
}

bool MatchHighByte(const char* at, uint32_t, Substitution& sub) {
    unsigned char c = static_cast<unsigned char>(*at);
    if (c <= 127)
        return false;
    char reference[16];
    std::snprintf(reference, sizeof reference, "&#%03u;", static_cast<unsigned>(c));
    sub.Set(reference, 1);
    return true;
}

// A literal rule: every occurrence of `find` becomes `replacement`.
struct Rule {
    const char* find;
    const char* replacement;
};

// Walks the text from its start and replaces each match through Replace,
// resuming after the inserted bytes so they are never looked at again. A
// replacement that cannot be stored leaves the matched characters as they
// were and the walk goes on after them.
template <class Matcher>
void ReplaceWalk(CText& text, Matcher match) {
    uint32_t i = 0;
    for (;;) {
        uint32_t chars = text.GetCharCount();
        if (i >= chars)
            return;
        const char* at = text.GetBuffer() + i;
        Substitution sub;
        if (!match(at, chars - i, sub)) {
            ++i;
            continue;
        }
        if (text.Replace(i, sub.oldCount, sub.bytes, sub.newCount) != 0)
            i += sub.newCount;
        else
            i += sub.oldCount;
    }
}

void ReplaceRule(CText& text, const Rule& rule) {
    const uint32_t findLength = static_cast<uint32_t>(std::strlen(rule.find));
    ReplaceWalk(text, [&](const char* at, uint32_t left, Substitution& sub) {
        if (left < findLength || std::memcmp(at, rule.find, findLength) != 0)
            return false;
        sub.Set(rule.replacement, findLength);
        return true;
    });
}

// The literal passes of modes 3 to 6, in the order they are applied.
constexpr Rule kHtmlRules[] = {{"&", "&amp;"}, {">", "&gt;"}, {"<", "&lt;"}, {"\"", "&quot;"}};
constexpr Rule kLineBreakRules[] = {{"\r\n", "<br>"}, {"\r", "<br>"}, {"\n", "<br>"}};
constexpr Rule kScriptRules[] = {{"\\", "\\\\"}, {"\r\n", "\\n"}, {"\r", "\\n"},
                                 {"\n", "\\n"},  {"\t", "\\t"},   {"'", "\\'"},
                                 {"\"", "\\\""}};
constexpr Rule kSqlRules[] = {{"'", "''"}};

template <std::size_t N>
void ApplyRules(CText& text, const Rule (&rules)[N]) {
    for (const Rule& rule : rules)
        ReplaceRule(text, rule);
}

// The bytes that begin some rule of a rule set.
struct RuleStarts {
    bool starts[256] = {};
    template <std::size_t N>
    constexpr explicit RuleStarts(const Rule (&rules)[N]) {
        for (const Rule& rule : rules)
            starts[static_cast<unsigned char>(rule.find[0])] = true;
    }
    bool operator()(char c) const { return starts[static_cast<unsigned char>(c)]; }
};

// Built at compile time, so that reading them costs no initialization check.
template <const auto& Rules>
constexpr RuleStarts kStartsOf{Rules};

// Offset of the first byte of s that begins some rule; n when none does.
// Most texts (a tag's output above all) hold none: four bytes per step.
inline uint32_t FirstRuleStart(const char* s, uint32_t n, const RuleStarts& startsRule) {
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        if (startsRule(s[i]) || startsRule(s[i + 1]) || startsRule(s[i + 2]) || startsRule(s[i + 3]))
            break;
    }
    while (i < n && !startsRule(s[i]))
        ++i;
    return i;
}

// The encoding of a whole text in one pass. It gives the same result as the
// passes above when every replacement can be stored: no pass matches the
// bytes inserted by an earlier one. False (out untouched) when no rule
// matches anywhere, so that the text need not be stored again.
template <const auto& rules>
bool TranslateByRules(const char* s, uint32_t n, std::string& out) {
    const RuleStarts& startsRule = kStartsOf<rules>;
    const uint32_t first = FirstRuleStart(s, n, startsRule);
    if (first == n)
        return false;
    out.reserve(n + n / 8 + 16);
    out.append(s, first);
    for (uint32_t i = first; i < n;) {
        if (!startsRule(s[i])) {
            // A run that no rule can touch goes over in one piece.
            uint32_t run = i + 1;
            while (run < n && !startsRule(s[run]))
                ++run;
            out.append(s + i, run - i);
            i = run;
            continue;
        }
        const Rule* hit = nullptr;
        uint32_t hitLength = 0;
        for (const Rule& rule : rules) {
            uint32_t length = static_cast<uint32_t>(std::strlen(rule.find));
            // Longest match wins, so CR LF is taken before a lone CR.
            if (length > hitLength && length <= n - i && std::memcmp(s + i, rule.find, length) == 0) {
                hit = &rule;
                hitLength = length;
            }
        }
        if (hit == nullptr) {
            out += s[i++];
        } else {
            out += hit->replacement;
            i += hitLength;
        }
    }
    return true;
}

// The text with every match replaced, the runs between matches copied in
// one piece; false, with out untouched, when nothing matches.
template <class Matcher>
bool TranslateByMatcher(const char* s, uint32_t n, Matcher match, std::string& out) {
    bool matched = false;
    uint32_t copied = 0;
    for (uint32_t i = 0; i < n;) {
        Substitution sub;
        if (!match(s + i, n - i, sub)) {
            ++i;
            continue;
        }
        if (!matched)
            out.reserve(n + n / 8 + 16);
        matched = true;
        out.append(s + copied, i - copied);
        out.append(sub.bytes, sub.newCount);
        i += sub.oldCount > 0 ? sub.oldCount : 1;
        copied = i;
    }
    if (matched)
        out.append(s + copied, n - copied);
    return matched;
}

// Stores the whole result at once; false when the text cannot hold it (the
// caller then falls back to replacing step by step).
bool StoreWhole(CText& text, const std::string& result) {
    return text.AssignBytes(result.data(), static_cast<uint32_t>(result.size()));
}

// A literal-rule mode over the whole text; a text that no rule touches
// (the common case) is left as it is before anything is set up.
template <const auto& rules>
void EncodeByRules(CText& text) {
    const char* s = text.GetBuffer();
    const uint32_t n = text.GetCharCount();
    if (FirstRuleStart(s, n, kStartsOf<rules>) == n)
        return;
    std::string result;
    if (TranslateByRules<rules>(s, n, result) && !StoreWhole(text, result))
        ApplyRules(text, rules);
}

// A text that nothing matches (a page without bytes above 127, say) is left
// as it is, not rebuilt.
template <class Matcher>
void EncodeByMatcher(CText& text, Matcher match) {
    std::string result;
    if (TranslateByMatcher(text.GetBuffer(), text.GetCharCount(), match, result) &&
        !StoreWhole(text, result))
        ReplaceWalk(text, match);
}

}  // namespace

void TEncodeDecode::Encode(int mode) {
    if (m_text == nullptr || m_text->IsEmpty())
        return;
    CText& text = *m_text;
    switch (mode) {
    case kUrl:
    case kUrlAlso:
        EncodeByMatcher(text, [](const char* at, uint32_t left, Substitution& sub) {
            return MatchUrlEscape(at, left, sub);
        });
        break;
    case kNumericReferences:
        if (!HasHighByte(text.GetBuffer(), text.GetCharCount()))
            break;
        // A lambda, not the function's address, so that the per-byte test is
        // inlined into the walk.
        EncodeByMatcher(text, [](const char* at, uint32_t left, Substitution& sub) {
            return MatchHighByte(at, left, sub);
        });
        break;
    case kHtmlEntities:
        EncodeByRules<kHtmlRules>(text);
        break;
    case kLineBreaks:
        EncodeByRules<kLineBreakRules>(text);
        break;
    case kScriptString:
        EncodeByRules<kScriptRules>(text);
        break;
    case kSqlQuotes:
        EncodeByRules<kSqlRules>(text);
        break;
    default:
        break;
    }
}

void TEncodeDecode::Decode(int mode) {
    if (mode != kUrl && mode != kUrlAlso)
        return;
    if (m_text == nullptr || m_text->IsEmpty())
        return;
    CText& text = *m_text;
    const char* s = text.GetBuffer();
    const uint32_t n = text.GetCharCount();
    if (std::memchr(s, '%', n) == nullptr)
        return;

    auto unescape = [](const char* at, uint32_t left, Substitution& sub) {
        // A '%' needs two characters after it; the decoded byte is not
        // looked at again.
        if (*at != '%' || left < 3)
            return false;
        int value = 16 * UrlDigitValue(static_cast<unsigned char>(at[1])) +
                    UrlDigitValue(static_cast<unsigned char>(at[2]));
        sub.bytes[0] = static_cast<char>(value);
        sub.oldCount = 3;
        sub.newCount = 1;
        return true;
    };
    std::string result;
    result.reserve(n);
    for (uint32_t i = 0; i < n;) {
        Substitution sub;
        if (unescape(s + i, n - i, sub)) {
            result += sub.bytes[0];
            i += sub.oldCount;
        } else {
            result += s[i++];
        }
    }
    // Decoding only shrinks, so step-by-step replacing cannot fail where
    // storing the whole result did.
    if (!StoreWhole(text, result))
        ReplaceWalk(text, unescape);
}

// Every HTML rule replaces one byte: a byte that starts one is changed.
// Built at compile time from the rules themselves.
constinit const std::array<bool, 256> kHtmlEntityBytes = [] {
    std::array<bool, 256> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = kStartsOf<kHtmlRules>.starts[i];
    return bytes;
}();

void HexEncodeBytes(const void* bytes, int32_t count, CText& out) {
    out.Empty();
    if (bytes == nullptr || count < 1)
        return;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    std::string hex;
    hex.reserve(static_cast<std::size_t>(count) * 2);
    for (int32_t i = 0; i < count; ++i) {
        hex += kHexDigits[p[i] >> 4];
        hex += kHexDigits[p[i] & 0x0F];
    }
    if (!StoreWhole(out, hex))
        out.Empty();
}

uint32_t HexDecodeText(const CText& text, void* destination, uint32_t maxBytes,
                       uint32_t* countOut) {
    uint32_t pairs = 0;
    const char* s = text.GetBuffer();
    if (s != nullptr && destination != nullptr) {
        pairs = text.GetCharCount() / 2;
        // Digits 0-9 count their value; any other character its code
        // minus 55, so that A-F give 10-15.
        auto value = [](char c) {
            unsigned char u = static_cast<unsigned char>(c);
            return (u >= '0' && u <= '9') ? u - '0' : u - 55;
        };
        unsigned char* out = static_cast<unsigned char*>(destination);
        const uint32_t written = pairs < maxBytes ? pairs : maxBytes;
        for (uint32_t i = 0; i < written; ++i)
            out[i] = static_cast<unsigned char>(16 * value(s[2 * i]) + value(s[2 * i + 1]));
    }
    if (countOut != nullptr)
        *countOut = pairs;
    return pairs;
}
