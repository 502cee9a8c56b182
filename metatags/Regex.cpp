#include "metatags/Regex.h"

#include <regex.h>

#include <algorithm>
#include <cstdint>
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

// Reads a pattern the way the library's parser does, as far as the bounds
// need it, and estimates the elements the library will make of it: each
// element counts one, a group one more than its contents, and a repetition
// multiplies its element by the copies the library makes (two for '+', n
// for {m,n}, m + 1 for {m,}), and the copies that repetitions nested in
// each other multiply to. What the library would refuse as a syntax
// error is left for it to refuse.
class BoundsCheck {
public:
    BoundsCheck(const char* pattern, bool extended) : p(pattern), extended(extended) {}

    std::string Run()
    {
        frames.push_back(Frame{});
        while (*p != '\0' && why.empty())
            Step();
        while (why.empty() && frames.size() > 1)
            Close();
        if (why.empty())
            Commit();
        if (why.empty())
            CheckEmpties(frames.back());
        return why;
    }

    // After Run: whether the pattern refers back to a group.
    bool HasBackReference() const { return !frames.empty() && frames.front().hasBackReference; }

private:
    static constexpr uint64_t kLimit = CRegex::kMaxExpandedSize;

    struct Frame {
        uint64_t total = 0;  // elements of the finished items
        uint64_t last = 0;   // the item a repetition applies to; 0: none
        uint64_t lastNesting = 1;  // copies made of the item's innermost element
        uint64_t nesting = 1;      // the most of any finished item
        bool lastHasBackReference = false;
        bool hasBackReference = false;
        // What can match the empty string, counted with its copies: the
        // library's closure over empty transitions costs at least the square
        // of these, and far more once one of them is repeated without bound
        // or made optional again beside an anchor.
        bool lastIsGroup = false;
        uint32_t lastRepeats = 0;    // repetition operators right after the item
        bool lastEmpty = false;      // the item can match the empty string
        uint64_t lastEmpties = 0;    // its parts that can (itself included)
        uint64_t lastEmptyGroups = 0;  // of those, the groups
        uint64_t lastEmptyLoops = 0;   // its unbounded repetitions of such parts
        uint64_t lastDoubleEmpties = 0;  // its repetitions of such parts ("a??")
        uint64_t empties = 0;        // the same, summed over the finished items
        uint64_t emptyGroups = 0;
        uint64_t emptyLoops = 0;
        uint64_t doubleEmpties = 0;
        bool branchEmpty = true;     // every finished item of this branch can
        bool someBranchEmpty = false;  // an earlier branch ('|') can
        uint32_t group = 0;  // 0: the whole pattern
    };

    void Step()
    {
        const char c = *p++;
        if (c == '\\') {
            const char next = *p;
            if (next == '\0')
                return;  // a trailing backslash: the library's error
            ++p;
            if (next >= '1' && next <= '9')
                BackReference(static_cast<uint32_t>(next - '0'));
            else if (!extended && next == '(')
                Open();
            else if (!extended && next == ')')
                Close();
            else if (!extended && next == '|')
                Alternate();
            else if (!extended && next == '{')
                Interval();
            else if (!extended && next == '+')
                Repeat(2, false, true);
            else if (!extended && next == '?')
                Repeat(1, true, false);
            else if (std::strchr("<>bB`'", next) != nullptr)
                ZeroWidth();
            else
                Atom();
            return;
        }
        switch (c) {
        case '[':
            SkipBracket();
            Atom();
            return;
        case '*':
            Repeat(1, true, true);
            return;
        case '^':
        case '$':
            ZeroWidth();  // in basic syntax perhaps plain text: counted the same
            return;
        default:
            break;
        }
        if (!extended) {
            Atom();
            return;
        }
        switch (c) {
        case '(': Open(); return;
        case ')': Close(); return;
        case '|': Alternate(); return;
        case '+': Repeat(2, false, true); return;
        case '?': Repeat(1, true, false); return;
        case '{': Interval(); return;
        default: Atom(); return;
        }
    }

    static uint64_t Saturated(uint64_t value) { return std::min(value, kLimit + 1); }

    void Commit()
    {
        Frame& frame = frames.back();
        frame.total = Saturated(frame.total + frame.last);
        frame.nesting = std::max(frame.nesting, frame.lastNesting);
        if (frame.last != 0) {
            frame.branchEmpty = frame.branchEmpty && frame.lastEmpty;
            frame.empties = Saturated(frame.empties + frame.lastEmpties);
            frame.emptyGroups = Saturated(frame.emptyGroups + frame.lastEmptyGroups);
            frame.emptyLoops = Saturated(frame.emptyLoops + frame.lastEmptyLoops);
            frame.doubleEmpties = Saturated(frame.doubleEmpties + frame.lastDoubleEmpties);
        }
        frame.last = 0;
        frame.lastNesting = 1;
        frame.lastHasBackReference = false;
        frame.lastIsGroup = false;
        frame.lastRepeats = 0;
        frame.lastEmpty = false;
        frame.lastEmpties = frame.lastEmptyGroups = frame.lastEmptyLoops = 0;
        frame.lastDoubleEmpties = 0;
        if (frame.total > kLimit)
            why = "the pattern expands to more than " + std::to_string(kLimit) + " elements";
    }

    void Alternate()
    {
        Commit();
        Frame& frame = frames.back();
        frame.someBranchEmpty = frame.someBranchEmpty || frame.branchEmpty;
        frame.branchEmpty = true;
    }

    void Atom()
    {
        Commit();
        frames.back().last = 1;
    }

    // An anchor or a word boundary: one element that matches the empty
    // string.
    void ZeroWidth()
    {
        Commit();
        Frame& frame = frames.back();
        frame.last = 1;
        frame.lastEmpty = true;
        frame.lastEmpties = 1;
        ++anchors;
    }

    void CheckEmpties(const Frame& whole)
    {
        if (whole.empties > CRegex::kMaxEmpties)
            why = "more than " + std::to_string(CRegex::kMaxEmpties) +
                  " parts that can match the empty string";
        else if (whole.emptyLoops > CRegex::kMaxEmptyLoops)
            why = "more than " + std::to_string(CRegex::kMaxEmptyLoops) +
                  " unbounded repetitions of what can match the empty string";
        else if (whole.emptyLoops > 0 && whole.empties > CRegex::kMaxEmptiesBesideLoops)
            why = "more than " + std::to_string(CRegex::kMaxEmptiesBesideLoops) +
                  " parts that can match the empty string beside an unbounded repetition of one";
        else if (anchors > 0 && whole.doubleEmpties > CRegex::kMaxDoubleEmptiesBesideAnchors)
            why = "more than " + std::to_string(CRegex::kMaxDoubleEmptiesBesideAnchors) +
                  " repetitions of what can match the empty string beside an anchor";
        else if (whole.emptyGroups > CRegex::kMaxEmptyGroups)
            why = "more than " + std::to_string(CRegex::kMaxEmptyGroups) +
                  " groups that can match the empty string";
    }

    void Open()
    {
        Commit();
        if (frames.size() > CRegex::kMaxGroupDepth) {
            why = "groups nest deeper than " + std::to_string(CRegex::kMaxGroupDepth);
            return;
        }
        Frame frame;
        frame.group = ++groups;
        frames.push_back(frame);
    }

    void Close()
    {
        if (frames.size() == 1) {  // an unmatched ')' is an ordinary character
            Atom();
            return;
        }
        Commit();
        const Frame done = frames.back();
        frames.pop_back();
        Frame& parent = frames.back();
        const bool empty = done.someBranchEmpty || done.branchEmpty;
        parent.last = Saturated(done.total + 1);
        parent.lastIsGroup = true;
        parent.lastEmpty = empty;
        parent.lastEmpties = Saturated(done.empties + (empty ? 1 : 0));
        parent.lastEmptyGroups = Saturated(done.emptyGroups + (empty ? 1 : 0));
        parent.lastEmptyLoops = done.emptyLoops;
        parent.lastDoubleEmpties = done.doubleEmpties;
        parent.lastNesting = done.nesting;
        parent.lastHasBackReference = done.hasBackReference;
        parent.hasBackReference = parent.hasBackReference || done.hasBackReference;
    }

    void BackReference(uint32_t group)
    {
        if (group > groups) {  // no such group: the library's error
            Atom();
            return;
        }
        for (const Frame& frame : frames)
            if (frame.group == group) {
                why = "a back-reference inside the group it refers to";
                return;
            }
        Commit();
        Frame& frame = frames.back();
        frame.last = 1;
        frame.lastHasBackReference = true;
        frame.hasBackReference = true;
        frame.lastEmpty = true;  // the group it names may have matched nothing
        frame.lastEmpties = 1;
    }

    // A repetition of the last item: the library makes `copies` copies of
    // it; `optional` when it may match no copy, `unbounded` when it has no
    // upper count.
    void Repeat(uint64_t copies, bool optional, bool unbounded)
    {
        Frame& frame = frames.back();
        if (frame.last == 0) {  // nothing to repeat: an ordinary character or an error
            Atom();
            return;
        }
        if (frame.lastHasBackReference) {
            why = "a back-reference inside a repetition";
            return;
        }
        // "a*?" is common (a habit from other syntaxes); longer runs such as
        // "a???+*" mean nothing more and nest the library's empty
        // transitions inside each other.
        if (++frame.lastRepeats > CRegex::kMaxRepeatsInARow) {
            why = "more than " + std::to_string(CRegex::kMaxRepeatsInARow) +
                  " repetition operators in a row";
            return;
        }
        frame.last = frame.last > kLimit / copies ? kLimit + 1 : frame.last * copies;
        if (frame.last > kLimit) {
            why = "the pattern expands to more than " + std::to_string(kLimit) + " elements";
            return;
        }
        const bool wasEmpty = frame.lastEmpty;
        if (unbounded && wasEmpty && copies > 1 && frame.lastEmptyLoops > 0) {
            // "((a?)*)+": the library copies the inner loop into the outer
            // one, and its closure work grows with every such level.
            why = "a repeated copy of an unbounded repetition of what can match the empty string";
            return;
        }
        if (unbounded && wasEmpty && frame.lastEmpties > CRegex::kMaxEmptiesInALoop) {
            why = "an unbounded repetition of more than " + std::to_string(CRegex::kMaxEmptiesInALoop) +
                  " parts that can match the empty string";
            return;
        }
        const uint64_t emptiesBefore = frame.lastEmpties;
        const bool becomesEmpty = optional && !wasEmpty;
        frame.lastEmpty = wasEmpty || optional;
        // The library wraps each optional copy in an empty transition of its
        // own, even around an item that could already match nothing.
        frame.lastEmpties = Saturated(frame.lastEmpties * copies + (optional ? copies : 0));
        frame.lastEmptyGroups = Saturated(frame.lastEmptyGroups * copies +
                                          (becomesEmpty && frame.lastIsGroup ? copies : 0));
        frame.lastEmptyLoops =
            Saturated(frame.lastEmptyLoops * copies + (unbounded && wasEmpty ? 1 : 0));
        // Each copy of an item that can match nothing, made optional again,
        // doubles the empty paths through it; counted as its empty parts.
        frame.lastDoubleEmpties =
            Saturated(frame.lastDoubleEmpties * copies +
                      ((optional || unbounded) && wasEmpty ? copies * emptiesBefore : 0));
        // Repetitions inside repetitions cost the matcher their product
        // for every position of the subject, not just once.
        const bool nested = frame.lastNesting > 1 && copies > 1;
        frame.lastNesting = Saturated(frame.lastNesting * copies);
        if (nested && frame.lastNesting > CRegex::kMaxNestedCopies)
            why = "nested repetitions make more than " + std::to_string(CRegex::kMaxNestedCopies) +
                  " copies";
    }

    // After '{' (or "\{"): {m}, {m,}, {,n} or {m,n}; anything else leaves
    // the brace to the library.
    void Interval()
    {
        const char* q = p;
        auto number = [&q](uint64_t* value) {
            bool digits = false;
            *value = 0;
            for (; *q >= '0' && *q <= '9'; ++q) {
                *value = std::min<uint64_t>(*value * 10 + static_cast<uint64_t>(*q - '0'), 1000000);
                digits = true;
            }
            return digits;
        };
        uint64_t low = 0, high = 0;
        const bool hasLow = number(&low);
        bool comma = false, hasHigh = false;
        if (*q == ',') {
            comma = true;
            ++q;
            hasHigh = number(&high);
        }
        const bool closed = extended ? *q == '}' : q[0] == '\\' && q[1] == '}';
        if (!closed || (!hasLow && !hasHigh)) {
            Atom();
            return;
        }
        p = q + (extended ? 1 : 2);
        const uint64_t copies = !comma ? low : hasHigh ? high : low + 1;
        Repeat(std::max<uint64_t>(copies, 1), low == 0, comma && !hasHigh);
    }

    // After '[': past the closing ']' of the bracket expression.
    void SkipBracket()
    {
        if (*p == '^')
            ++p;
        if (*p == ']')
            ++p;
        while (*p != '\0') {
            if (*p == '[' && (p[1] == ':' || p[1] == '=' || p[1] == '.')) {
                const char close[3] = {p[1], ']', '\0'};
                const char* end = std::strstr(p + 2, close);
                if (end == nullptr) {
                    p += std::strlen(p);
                    return;
                }
                p = end + 2;
            } else if (*p++ == ']') {
                return;
            }
        }
    }

    const char* p;
    const bool extended;
    std::vector<Frame> frames;
    uint32_t groups = 0;
    uint32_t anchors = 0;  // anchors and word boundaries
    std::string why;
};

}  // namespace

std::string CRegex::CheckBounds(const char* pattern, bool extended)
{
    return BoundsCheck(pattern != nullptr ? pattern : "", extended).Run();
}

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
    refused = false;
    backReferences = false;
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
    BoundsCheck check(rewritten.c_str(), (flags & kExtended) != 0);
    errorText = check.Run();
    backReferences = check.HasBackReference();
    if (!errorText.empty()) {
        refused = true;
        return false;
    }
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
