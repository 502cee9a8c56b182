// CRegex: one compiled POSIX regular expression. The only user of the C
// library's regcomp/regexec/regerror/regfree; everything else in the server
// goes through this class.
//
// Patterns and subjects are bytes: compiling and matching always run in the
// "C" locale, so a pattern may hold any byte 0x01 to 0xFF (ranges such as
// [\x80-\xff] mean those byte values) whatever the process locale is.
//
// Ownership: the object owns the compiled expression and frees it when it is
// destroyed or compiled again. Matching only reads the compiled expression,
// so one object may be matched from several threads at once once it is
// compiled; Compile must not run while another thread matches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CRegex {
public:
    // Compile flags (combine with |).
    static constexpr int kExtended = 1;          // extended syntax (REG_EXTENDED)
    static constexpr int kIgnoreCase = 2;        // REG_ICASE
    static constexpr int kNoSubexpressions = 4;  // REG_NOSUB: groups are not reported
    static constexpr int kNewline = 8;           // REG_NEWLINE

    // Match flags.
    static constexpr int kNotAtLineStart = 1;  // REG_NOTBOL
    static constexpr int kNotAtLineEnd = 2;    // REG_NOTEOL

    // The span of one group in the subject: byte offsets, both -1 when the
    // group took no part in the match.
    struct Group {
        int32_t start = -1;
        int32_t end = -1;
        bool Matched() const { return start >= 0; }
        int32_t Length() const { return Matched() ? end - start : 0; }
    };

    CRegex();
    ~CRegex();
    CRegex(const CRegex&) = delete;
    CRegex& operator=(const CRegex&) = delete;

    // Compiles pattern (NUL-terminated). The word-boundary classes [[:<:]]
    // and [[:>:]] mean the start and the end of a word. True on success;
    // otherwise the object holds no expression and ErrorText describes the
    // failure.
    bool Compile(const char* pattern, int flags);
    bool IsCompiled() const { return compiled; }
    // Number of parenthesised groups of the compiled pattern.
    size_t GroupCount() const;
    // The library's description of the last compile failure; empty after a
    // successful compile.
    const std::string& ErrorText() const { return errorText; }

    // Matches subject (NUL-terminated). groups (may be null) receives up to
    // groupCount spans: element 0 the whole match, element i group i.
    // False when the expression is not compiled or does not match.
    bool Match(const char* subject, Group* groups = nullptr, size_t groupCount = 0,
               int flags = 0) const;

    // Frees the compiled expression.
    void Free();

private:
    struct Compiled;
    std::unique_ptr<Compiled> expression;
    bool compiled = false;
    std::string errorText;
};
