// CRegex: one compiled POSIX regular expression. The only user of the C
// library's regcomp/regexec/regerror/regfree; everything else in the server
// goes through this class.
//
// Patterns and subjects are bytes: compiling and matching always run in the
// "C" locale, so a pattern may hold any byte 0x01 to 0xFF (ranges such as
// [\x80-\xff] mean those byte values) whatever the process locale is.
//
// Bounds: the C library's matcher copies a counted repetition once per
// count when it compiles, and it recurses on back-references. Compile
// therefore refuses, before the library sees them, a pattern whose
// expansion would exceed kMaxExpandedSize elements, whose repetitions
// nested in each other make more than kMaxNestedCopies copies (the
// matcher's work per subject position grows with that product), whose groups nest deeper than
// kMaxGroupDepth, that repeats a back-reference (directly or inside a
// repeated group), or that refers back to a group it is still inside.
// Parts that can match the empty string (an optional atom, an anchor, a
// group that may match nothing) make the library's compiler work on their
// empty transitions: the square of their count, and far more once one of
// them sits under '*', '+' or "{m,}" or is made optional again beside an
// anchor. So a pattern is also refused, copies counted, past kMaxEmpties
// such parts or kMaxEmptyGroups such groups; past kMaxEmptyLoops unbounded
// repetitions of them; when it holds one, past kMaxEmptiesBesideLoops such
// parts in all or kMaxEmptiesInALoop inside one; for a '+' or "{m,}"
// around such a repetition; when it holds an anchor or word boundary, past
// kMaxDoubleEmptiesBesideAnchors parts repeated again ("a?{0,9}"); and for
// more than kMaxRepeatsInARow repetition operators after one item (their
// meaning is undefined in POSIX; "a*?" passes).
// Refused() then tells such a refusal from a syntax error. Every other
// pattern keeps the library's POSIX meaning.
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

    // Bounds of a pattern (see above).
    static constexpr uint32_t kMaxExpandedSize = 4096;
    static constexpr uint32_t kMaxGroupDepth = 64;
    static constexpr uint32_t kMaxNestedCopies = 256;
    static constexpr uint32_t kMaxRepeatsInARow = 2;
    static constexpr uint32_t kMaxEmpties = 1024;
    static constexpr uint32_t kMaxEmptyGroups = 512;
    static constexpr uint32_t kMaxEmptyLoops = 16;
    static constexpr uint32_t kMaxEmptiesBesideLoops = 256;
    static constexpr uint32_t kMaxEmptiesInALoop = 64;
    static constexpr uint32_t kMaxDoubleEmptiesBesideAnchors = 64;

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
    // Whether the last Compile failed because the pattern is past the
    // bounds rather than because the library could not read it.
    bool Refused() const { return refused; }
    // Whether the compiled pattern refers back to a group (\1 to \9).
    bool HasBackReferences() const { return backReferences; }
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

    // The bounds check alone: empty when pattern (extended or basic syntax,
    // word-boundary classes already rewritten) is within the bounds,
    // otherwise why it is not.
    static std::string CheckBounds(const char* pattern, bool extended);

    // Frees the compiled expression.
    void Free();

private:
    struct Compiled;
    std::unique_ptr<Compiled> expression;
    bool compiled = false;
    bool refused = false;
    bool backReferences = false;
    std::string errorText;
};
