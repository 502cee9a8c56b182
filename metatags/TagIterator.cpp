#include "metatags/TagIterator.h"

#include <algorithm>
#include <cstring>

#include "metatags/KeywordTexts.h"
#include "metatags/TagSyntaxScan.h"

namespace {

// Character classes of the "C" locale, whatever the process locale is: tag
// syntax must not change with the environment.
inline bool IsSpaceC(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool IsAlphaC(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool IsAlnumC(char c)
{
    return IsAlphaC(c) || (c >= '0' && c <= '9');
}

// Names are short: eight bytes at a time inline beats a call to memcmp.
inline bool SameBytes(const char* a, const char* b, uint32_t n)
{
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y)
            return false;
    }
    for (; i < n; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

inline bool SameIgnoringCase(const char* a, const char* b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        if (UpperCaseChar(a[i]) != UpperCaseChar(b[i]))
            return false;
    }
    return true;
}

// The serial of the last tag read on this thread (GetTagSerial).
thread_local uint64_t t_lastTagSerial = 0;

// The name a reference tag (@@...) stands for.
const CText& VarTagName()
{
    static const CText fallback("@VAR");
    const CText& keyword = TagKeyword(kTagVAR);
    return keyword.IsEmpty() ? fallback : keyword;
}

void Assign(CText* out, const char* value, uint32_t length)
{
    if (length == 0)
        out->Empty();
    else
        out->AssignBytes(value, length);
}

void AppendBytes(CText* to, const char* bytes, uint32_t length)
{
    if (length == 0)
        return;
    if (to->IsEmpty()) {
        to->AssignBytes(bytes, length);
        return;
    }
    // The bytes and a new NUL take the place of the text's NUL.
    const uint32_t at = to->GetLength() - 1;
    if (to->Replace(at, 1, nullptr, length + 1) == 0)
        return;
    char* buffer = to->GetBuffer();
    std::memcpy(buffer + at, bytes, length);
    buffer[at + length] = '\0';
}

}  // namespace

CTagIterator::CTagIterator(CText* scanned) : text(scanned)
{
    nameBytes = name.GetString();
    Refresh();
    tagStart = base;
}

CTagIterator::~CTagIterator() = default;

void CTagIterator::Refresh()
{
    if (text == nullptr) {
        base = "";
        end = 0;
        return;
    }
    // GetString without the call around it: this runs twice per tag.
    const char* buffer = text->GetBuffer();
    base = buffer != nullptr ? buffer : "";
    end = text->GetCharCount();
}

// Most tags are plain: "<@NAME A=1 B=\"a text\">", words of ordinary
// characters between white space, no brackets or nested tags, a quoted part
// closed by the next quote of either kind. They are read here in one tight
// loop, with the same results as the full grammar below (PlainReadAgrees).
// Anything else (a quote inside another kind's, a bracket, a '<' outside
// quotes, too many words, the end of the text before '>') returns false,
// and the full grammar reads the tag from its start again.
bool CTagIterator::ParsePlainTag(const char* s, uint32_t start, uint32_t limit, ParsedTag& p)
{
    uint32_t i = start + 1;  // after the '<'
    uint32_t equalsMask = 0;
    for (int32_t w = 0; w < kMaxWords; ++w) {
        const uint32_t wordStart = i;
        bool hasEquals = false;
        uint32_t equalsAt = 0;
        for (;;) {
            i = tagscan::SkipOrdinary(s, i, limit);
            if (i >= limit)
                return false;
            const char c = s[i];
            if (c == '"' || c == '\'') {
                // The full grammar opens the quote here and, when the next
                // quote is of the same kind, closes it there, reading
                // nothing between; another kind would nest.
                const uint32_t close = tagscan::SkipToQuote(s, i + 1, limit);
                if (close >= limit || s[close] != c)
                    return false;
                i = close + 1;
                continue;
            }
            if (c != '=')
                break;
            if (!hasEquals) {
                hasEquals = true;
                equalsAt = i - wordStart;
            }
            ++i;
        }
        p.offset[w] = wordStart;
        p.wordLength[w] = i - wordStart;
        p.hasEquals[w] = hasEquals;
        p.equalsAt[w] = equalsAt;
        if (hasEquals && w > 0)
            equalsMask |= EqualsBit(equalsAt);
        const char c = s[i];
        if (c == '>') {
            p.length = i + 1 - start;
            p.count = w + 1;
            p.equalsMask = equalsMask;
            return true;
        }
        if (!IsSpaceC(c))
            return false;
        while (i < limit && IsSpaceC(s[i]))
            ++i;
        if (i < limit && s[i] == '>') {
            p.length = i + 1 - start;
            p.count = w + 1;
            p.equalsMask = equalsMask;
            return true;
        }
    }
    return false;
}

// Parses the tag that begins at s[start]; nothing at or after s[limit] is read.
// Every step moves i, the tag's length and the current word's length
// together, so both lengths are read off i where a word or the tag ends.
bool CTagIterator::ParseTag(const char* s, uint32_t start, uint32_t limit, ParsedTag& p)
{
    if (start < limit && s[start] == '<' && ParsePlainTag(s, start, limit, p)) {
        p.reference = false;
        return true;
    }
    return ParseFullTag(s, start, limit, p);
}

bool CTagIterator::PlainReadAgrees(const char* s, uint32_t start, uint32_t limit)
{
    ParsedTag plain;
    if (start >= limit || s[start] != '<' || !ParsePlainTag(s, start, limit, plain))
        return true;
    ParsedTag full;
    if (!ParseFullTag(s, start, limit, full) || full.reference || full.count != plain.count ||
        full.length != plain.length || full.equalsMask != plain.equalsMask)
        return false;
    for (int32_t w = 0; w < full.count; ++w)
        if (full.offset[w] != plain.offset[w] || full.wordLength[w] != plain.wordLength[w] ||
            full.hasEquals[w] != plain.hasEquals[w] ||
            (full.hasEquals[w] && full.equalsAt[w] != plain.equalsAt[w]))
            return false;
    return true;
}

bool CTagIterator::ParseFullTag(const char* s, uint32_t start, uint32_t limit, ParsedTag& p)
{
    p.count = 0;
    p.equalsMask = 0;
    p.reference = false;
    p.length = 0;
    uint32_t i = start;
    if (i >= limit)
        return false;
    int32_t w = 0;
    bool reference = false;
    if (s[i] == '<') {
        ++i;
    } else if (s[i] == '@' && i + 1 < limit && s[i + 1] == '@') {
        i += 2;
        reference = true;
        p.reference = true;
        p.offset[0] = start;
        p.wordLength[0] = 0;
        p.equalsAt[0] = 0;
        p.hasEquals[0] = false;
        w = 1;
    } else {
        return false;
    }

    for (;;) {
        if (i >= limit || w >= kMaxWords) {
            p.length = i - start;
            return false;
        }
        int quoteDepth = 0;
        char quoteKind = 0;
        int bracketDepth = 0;
        int tagDepth = 0;
        const uint32_t wordStart = i;
        p.offset[w] = i;
        p.hasEquals[w] = false;
        p.equalsAt[w] = 0;
        for (;;) {
            // A run of ordinary characters belongs to the word as it is, and
            // so does everything in quotes up to the next quote.
            if (!reference)
                i = quoteDepth > 0 ? tagscan::SkipToQuote(s, i, limit) : tagscan::SkipOrdinary(s, i, limit);
            if (i >= limit) {
                p.length = i - start;
                if (!reference)
                    return false;
                p.wordLength[w] = i - wordStart;
                p.count = w + 1;
                return true;
            }
            const char c = s[i];
            const bool top = quoteDepth == 0 && bracketDepth == 0 && tagDepth == 0;
            if (top && !reference && IsSpaceC(c)) {
                p.wordLength[w] = i - wordStart;
                while (i < limit && IsSpaceC(s[i]))
                    ++i;
                if (i < limit && s[i] == '>') {
                    p.length = i + 1 - start;
                    p.count = w + 1;
                    return true;
                }
                ++w;
                break;
            }
            if (c == '=' && top) {
                if (!p.hasEquals[w]) {
                    p.hasEquals[w] = true;
                    p.equalsAt[w] = i - wordStart;
                    if (w > 0)
                        p.equalsMask |= EqualsBit(i - wordStart);
                }
            } else if (!reference && (c == '\'' || c == '"')) {
                // Single and double quotes alternate as they nest: a quote of
                // the innermost level's kind closes it, any other opens one.
                if (quoteDepth == 0 || quoteKind != c) {
                    ++quoteDepth;
                    quoteKind = c;
                } else {
                    --quoteDepth;
                    quoteKind = c == '\'' ? '"' : '\'';
                }
            } else if (c == '[' && quoteDepth == 0 && tagDepth == 0) {
                ++bracketDepth;
            } else if (c == ']' && bracketDepth > 0 && quoteDepth == 0 && tagDepth == 0) {
                --bracketDepth;
            } else if (!reference && c == '<' && quoteDepth == 0 && bracketDepth == 0 &&
                       ((i + 1 < limit && s[i + 1] == '@') ||
                        (i + 2 < limit && s[i + 1] == '/' && s[i + 2] == '@'))) {
                ++tagDepth;
            } else if (!reference && c == '>' && quoteDepth == 0 && bracketDepth == 0) {
                if (tagDepth == 0) {
                    p.wordLength[w] = i - wordStart;
                    p.length = i + 1 - start;
                    p.count = w + 1;
                    return true;
                }
                --tagDepth;
            } else if (reference && top && !IsAlnumC(c) && c != '_' && c != '$') {
                p.wordLength[w] = i - wordStart;
                p.length = i - start;
                p.count = w + 1;
                return true;
            }
            ++i;
        }
    }
}

void CTagIterator::SetName(const char* bytes, uint32_t length)
{
    // Pages repeat tag names: a name that is already there is not copied
    // again.
    if (name.GetCharCount() == length && SameBytes(nameBytes, bytes, length))
        return;
    name.Empty();
    Assign(&name, bytes, length);
    nameBytes = name.GetString();
    ++nameSerial;
}

void CTagIterator::ClearName()
{
    tagSerial = 0;
    if (name.IsEmpty())
        return;
    name.Empty();
    nameBytes = name.GetString();
    ++nameSerial;
}

bool CTagIterator::NextTag()
{
    if (text == nullptr || text->IsEmpty()) {
        ClearName();
        return false;
    }
    ApplyPendingDrop();
    Refresh();
    if (!positionSet)
        ++position;
    if (position >= end) {
        ClearName();
        return false;
    }

    // Every opener holds an '@' ("<@", "</@", "@@"), so only the '@'s are
    // looked at: the earliest opener whose '@' is the first one found
    // starts at most two characters before it, never before the search
    // position.
    const char* s = base;
    uint32_t k = position;
    for (;;) {
        const void* hit = std::memchr(s + k, '@', end - k);
        if (hit == nullptr) {
            ClearName();
            return false;
        }
        const uint32_t at = static_cast<uint32_t>(static_cast<const char*>(hit) - s);
        if (at >= position + 2 && s[at - 2] == '<' && s[at - 1] == '/') {
            k = at - 2;
            break;
        }
        if (at >= position + 1 && s[at - 1] == '<') {
            k = at - 1;
            break;
        }
        if (at + 1 < end && s[at + 1] == '@') {
            k = at;
            break;
        }
        k = at + 1;
        if (k >= end) {
            ClearName();
            return false;
        }
    }

    if (!ParseTag(s, k, end, words)) {
        ClearName();
        wordCount = 0;
        return false;
    }
    wordCount = words.count;
    tagLength = words.length;
    if (words.reference) {
        const CText& var = VarTagName();
        SetName(var.GetString(), var.GetCharCount());
    } else {
        SetName(s + words.offset[0], words.wordLength[0]);
    }
    position = k;
    tagStart = s + k;
    positionSet = false;
    tagSerial = ++t_lastTagSerial;
    return true;
}

bool CTagIterator::FindTag(const CText* tagName)
{
    while (NextTag()) {
        if (tagName != nullptr && name.IsEqualText(*tagName))
            return true;
    }
    return false;
}

bool CTagIterator::FindTagByPrefix(CText* prefix)
{
    const char* p = prefix != nullptr ? prefix->GetString() : "";
    const uint32_t n = prefix != nullptr ? prefix->GetCharCount() : 0;
    while (NextTag()) {
        if (name.StartsWith(p, n, false)) {
            if (prefix != nullptr)
                prefix->AssignText(name);
            return true;
        }
    }
    return false;
}

bool CTagIterator::FindTagByPrefixWithArgs(CText* prefix, CText* a1, CText* a2, CText* a3)
{
    if (a1 != nullptr)
        a1->Empty();
    if (a2 != nullptr)
        a2->Empty();
    if (!FindTagByPrefix(prefix))
        return false;
    if (wordCount > 1) {
        CText* args[3] = {a1, a2, a3};
        for (int32_t i = 1; i <= 3 && i < wordCount; ++i)
            GetAttribute("", i, args[i - 1], true);
    }
    return true;
}

bool CTagIterator::NextTagWithArgs(CText* a1, CText* a2)
{
    if (a1 != nullptr)
        a1->Empty();
    if (a2 != nullptr)
        a2->Empty();
    if (!NextTag())
        return false;
    if (wordCount > 1)
        GetAttribute("", 1, a1, true);
    if (wordCount > 2)
        GetAttribute("", 2, a2, true);
    return true;
}

void CTagIterator::SetPosition(uint32_t offset)
{
    Refresh();
    position = offset;
    tagStart = base + (offset <= end ? offset : end);
    positionSet = true;
    tagSerial = 0;
}

const char* CTagIterator::WordStart(int32_t index) const
{
    return WordIn(text->GetString(), index);
}

const char* CTagIterator::WordIn(const char* s, int32_t index) const
{
    if (index == 0 && words.reference)
        return VarTagName().GetString();
    return s + words.offset[index];
}

// A handler may have shortened the text under the tag; a word that no longer
// lies inside it is never read.
bool CTagIterator::WordValid(int32_t index) const
{
    if (index == 0 && words.reference)
        return true;
    const uint64_t wordEnd = uint64_t(words.offset[index]) + words.wordLength[index];
    return text != nullptr && wordEnd <= text->GetCharCount();
}

uint32_t CTagIterator::WordLength(int32_t index) const
{
    if (index == 0 && words.reference)
        return VarTagName().GetCharCount();
    return words.wordLength[index];
}

// The value of word index when it is the attribute attributeName (its text
// starts with the name followed directly by '=').
bool CTagIterator::AttributeFromWord(const char* s, int32_t index, const char* attributeName,
                                     uint32_t nameLength, const char** value,
                                     uint32_t* valueLength) const
{
    const char* w = WordIn(s, index);
    const uint32_t length = WordLength(index);
    if (nameLength >= length || w[nameLength] != '=' || !SameIgnoringCase(w, attributeName, nameLength))
        return false;
    *value = w + nameLength + 1;
    *valueLength = length - nameLength - 1;
    return true;
}

bool CTagIterator::GetAttribute(const CText* attributeName, int32_t attributePosition,
                                CText* out, bool unquote) const
{
    return GetAttribute(attributeName != nullptr ? attributeName->GetString() : "",
                        attributePosition, out, unquote);
}

bool CTagIterator::PeekAttribute(const CText& attributeName, int32_t attributePosition,
                                 const char** value, uint32_t* valueLength) const
{
    return text != nullptr && LocateAttribute(attributeName.GetString(), attributeName.GetCharCount(),
                                              attributePosition, true, value, valueLength);
}

bool CTagIterator::GetAttribute(const char* attributeName, int32_t attributePosition, CText* out,
                                bool unquote) const
{
    if (out == nullptr || text == nullptr)
        return false;
    if (attributeName == nullptr)
        attributeName = "";
    const char* value = nullptr;
    uint32_t valueLength = 0;
    if (!LocateAttribute(attributeName, static_cast<uint32_t>(std::strlen(attributeName)),
                         attributePosition, unquote, &value, &valueLength))
        return false;
    Assign(out, value, valueLength);
    return true;
}

bool CTagIterator::FindNamedValue(const char* attributeName, uint32_t nameLength,
                                  const char** value, uint32_t* valueLength) const
{
    if (text == nullptr)
        return false;
    const char* s = text->GetString();
    if (!FindNamedWord(s, attributeName, nameLength, -1, value, valueLength))
        return false;
    Unquote(value, valueLength);
    return true;
}

bool CTagIterator::FindNamedWord(const char* s, const char* attributeName, uint32_t nameLength,
                                 int32_t skip, const char** value, uint32_t* valueLength) const
{
    const uint64_t textLength = text->GetCharCount();
    for (int32_t i = 1; i < wordCount; ++i) {
        // Only a word with an '=' past the name can be NAME=value.
        if (!words.hasEquals[i] || i == skip || words.wordLength[i] <= nameLength ||
            uint64_t(words.offset[i]) + words.wordLength[i] > textLength)
            continue;
        if (AttributeFromWord(s, i, attributeName, nameLength, value, valueLength))
            return true;
    }
    return false;
}

void CTagIterator::Unquote(const char** value, uint32_t* valueLength)
{
    const char* v = *value;
    const uint32_t n = *valueLength;
    if (n >= 2 && (v[0] == '\'' || v[0] == '"') && v[n - 1] == v[0]) {
        *value = v + 1;
        *valueLength = n - 2;
    }
}

bool CTagIterator::LocateAttribute(const char* attributeName, uint32_t nameLength,
                                   int32_t attributePosition, bool unquote, const char** valueOut,
                                   uint32_t* valueLengthOut) const
{
    const char* s = text->GetString();
    const char* value = nullptr;
    uint32_t valueLength = 0;
    bool found = false;
    int32_t tried = -1;

    if (attributePosition != 0) {
        const int32_t index =
            attributePosition < 0 ? attributePosition + wordCount : attributePosition;
        if (index >= 1 && index < wordCount && WordValid(index)) {
            tried = index;
            if (!words.hasEquals[index]) {
                value = WordIn(s, index);
                valueLength = WordLength(index);
                found = true;
            } else if (AttributeFromWord(s, index, attributeName, nameLength, &value, &valueLength)) {
                found = true;
            } else if (nameLength == 0) {
                const uint32_t eq = words.equalsAt[index];
                value = WordIn(s, index) + eq + 1;
                valueLength = WordLength(index) - eq - 1;
                found = true;
            }
        }
    }

    if (!found && nameLength > 0)
        found = FindNamedWord(s, attributeName, nameLength, tried, &value, &valueLength);
    if (!found)
        return false;
    if (unquote)
        Unquote(&value, &valueLength);
    *valueOut = value;
    *valueLengthOut = valueLength;
    return true;
}

bool CTagIterator::GetWord(int32_t index, CText* out) const
{
    const int32_t i = index < 0 ? index + wordCount : index;
    if (out == nullptr || i < 0 || i >= wordCount || !WordValid(i))
        return false;
    Assign(out, WordStart(i), WordLength(i));
    return true;
}

bool CTagIterator::HasEquals(int32_t index) const
{
    const int32_t i = index < 0 ? index + wordCount : index;
    if (i < 0 || i >= wordCount)
        return false;
    return words.hasEquals[i];
}

bool CTagIterator::ExtractBlockBody(CText* body)
{
    if (text == nullptr)
        return false;
    ApplyPendingDrop();
    Refresh();
    const uint32_t bodyStart = position + tagLength;
    if (bodyStart > end || name.GetCharCount() < 1)
        return false;
    const char* blockName = name.GetString() + 1;  // the name without its '@'
    const uint32_t n = name.GetCharCount() - 1;
    const char* s = base;

    int depth = 1;
    uint32_t closeAt = 0;  // offset of the '<' of the closing word
    bool closed = false;
    for (uint32_t k = bodyStart + 1; k + n <= end;) {
        if (SameIgnoringCase(s + k, blockName, n) && (k + n == end || !IsAlphaC(s[k + n]))) {
            if (k >= 2 && s[k - 2] == '<' && s[k - 1] == '@') {
                ++depth;
            } else if (k >= 3 && s[k - 3] == '<' && s[k - 2] == '/' && s[k - 1] == '@') {
                if (--depth == 0) {
                    closeAt = k - 3;
                    closed = true;
                    break;
                }
            }
            k += n > 0 ? n : 1;
        } else {
            ++k;
        }
    }
    // A closing word standing in the opening tag itself cannot close the block.
    if (!closed || closeAt < bodyStart)
        return false;

    ParsedTag closing;
    if (!ParseTag(s, closeAt, end, closing))
        return false;

    uint32_t skip = 0;
    const uint32_t bodyLength = closeAt - bodyStart;
    if (skip < bodyLength && s[bodyStart + skip] == '\r')
        ++skip;
    if (skip < bodyLength && s[bodyStart + skip] == '\n')
        ++skip;
    if (body != nullptr)
        Assign(body, s + bodyStart + skip, bodyLength - skip);

    tagLength += bodyLength + closing.length;
    DropLineEndAfterTag();
    return true;
}

int CTagIterator::NextConditionalTag(CText* a1, CText* a2)
{
    static constexpr int32_t kConditionalTags[] = {
        kTagIF,     kTagIFEQUAL, kTagIFEMPTY,    kTagELSE,         kTagEndIF,        kTagENDIF,
        kTagEndIFEQUAL, kTagELSEIF, kTagELSEIFEMPTY, kTagELSEIFEQUAL,
    };
    while (NextTagWithArgs(a1, a2)) {
        for (int32_t index : kConditionalTags) {
            if (name.IsEqualText(TagKeyword(index)))
                return index - 1;
        }
    }
    return kCondNone;
}

bool CTagIterator::FindIfBranch(CText* a1, CText* a2, uint32_t* elseStart, uint32_t* elseLength,
                                uint32_t* endStart, uint32_t* endLength)
{
    *elseLength = 0;
    uint32_t opened = 0;
    uint32_t closedCount = 0;
    bool branchRecorded = false;
    CText probe;
    for (;;) {
        const int code = NextConditionalTag(a1, a2);
        switch (code) {
        case kCondNone:
            return false;
        case kCondIfEqual:
        case kCondIfEmpty:
            ++opened;
            break;
        case kCondIf:
            // <@IF ... TRUE=x FALSE=y> is the one-line form and opens no block.
            if (!GetAttribute(&AttributeKeyword(kAttrTRUE), 0, &probe, false) &&
                !GetAttribute(&AttributeKeyword(kAttrFALSE), 0, &probe, false))
                ++opened;
            break;
        case kCondElse:
        case kCondElseIf:
        case kCondElseIfEmpty:
        case kCondElseIfEqual:
            if (opened - closedCount == 1 && !branchRecorded) {
                *elseStart = position;
                *elseLength = tagLength;
                branchRecorded = true;
            }
            break;
        default:  // the closing words
            ++closedCount;
            if (closedCount == opened) {
                *endStart = position;
                *endLength = tagLength;
                return true;
            }
            break;
        }
    }
}

void CTagIterator::CutTextBeforeTag()
{
    if (text == nullptr)
        return;
    Refresh();
    if (outputMode) {
        // What stood before the tag is the output and the untouched text up
        // to the tag: both are left behind.
        output.Clear();
        copied = std::max(copied, std::min(position, end));
        outputUsed = true;
        wordCount = 0;
        tagSerial = 0;
        return;
    }
    if (position > 0 && position <= end)
        text->Replace(0, position, nullptr, 0);
    tagSerial = 0;
    position = 0;
    Refresh();
    tagStart = base;
    wordCount = 0;
}

void CTagIterator::CutTextAfterTag()
{
    if (text == nullptr)
        return;
    Refresh();
    const uint32_t tagEnd = position + tagLength;
    // A line end dropped after the tag goes with the rest; one dropped
    // inside the tag (which has grown since) is applied first.
    if (dropCount != 0 && dropAt >= tagEnd)
        dropCount = 0;
    ApplyPendingDrop();
    // Cutting the end off moves nothing, so it is done in place in both
    // modes.
    if (tagEnd < end)
        text->Replace(tagEnd, end - tagEnd, nullptr, 0);
    Refresh();
    tagStart = base + (position <= end ? position : end);
    wordCount = 0;
    tagSerial = 0;
}

void CTagIterator::DropLineEndAfterTag()
{
    if (text == nullptr)
        return;
    Refresh();
    const uint32_t at = position + tagLength;
    if (outputMode) {
        // Kept pending: when the tag is replaced the read position simply
        // skips the line end; only a kept tag needs it taken out in place.
        if (dropCount != 0 && dropAt != at)
            ApplyPendingDrop();
        dropAt = at;
        uint32_t k = at + dropCount;
        if (k < end && base[k] == '\r') {
            ++dropCount;
            ++k;
        }
        if (k < end && base[k] == '\n')
            ++dropCount;
        return;
    }
    if (at < end && base[at] == '\r') {
        text->Replace(at, 1, nullptr, 0);
        Refresh();
    }
    if (at < end && base[at] == '\n') {
        text->Replace(at, 1, nullptr, 0);
        Refresh();
    }
    tagStart = base + (position <= end ? position : end);
}

void CTagIterator::AppendTextBeforeTag(CText* to) const
{
    if (to == nullptr || text == nullptr)
        return;
    const char* s = text->GetString();
    const uint32_t at = std::min(position, text->GetCharCount());
    if (outputMode) {
        AppendBytes(to, output.Data(), static_cast<uint32_t>(output.Size()));
        if (at > copied)
            AppendBytes(to, s + copied, at - copied);
        return;
    }
    AppendBytes(to, s, at);
}

void CTagIterator::CopyTextFromTag(CText* to)
{
    if (to == nullptr)
        return;
    to->Empty();
    if (text == nullptr)
        return;
    ApplyPendingDrop();
    Refresh();
    if (position < end)
        AppendBytes(to, base + position, end - position);
}

// ---- Output mode ----------------------------------------------------------------

void CTagIterator::OutputBytes::Regrow(size_t capacity)
{
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (m_size != 0)
        std::memcpy(grown.get(), m_data.get(), m_size);
    m_data = std::move(grown);
    m_capacity = capacity;
}

void CTagIterator::StartOutput(uint32_t stop)
{
    outputMode = true;
    outputUsed = false;
    output.Clear();
    copied = 0;
    dropCount = 0;
    stopOffset = stop;
}

void CTagIterator::DeleteInPlace(uint32_t at, uint32_t count)
{
    Refresh();
    if (at >= end || count == 0 || at < position)
        return;
    count = std::min(count, end - at);
    // What stands before the tag is never read again: settle it into the
    // output. Then close the gap from the left: only the tag's own
    // characters move (right, by count), so the cost is the tag's length,
    // and the text after the gap keeps its offsets.
    const uint32_t tagAt = std::min(position, end);
    if (tagAt > copied) {
        output.Append(base + copied, tagAt - copied);
        copied = tagAt;
    }
    outputUsed = true;
    const uint32_t from = copied;
    char* buffer = text->GetBuffer();
    std::memmove(buffer + from + count, buffer + from, at - from);
    copied += count;
    position += count;
    for (int32_t w = 0; w < words.count; ++w)
        if (words.offset[w] >= from && words.offset[w] < at)
            words.offset[w] += count;
    if (stopOffset != 0xFFFFFFFFu && stopOffset >= from) {
        if (stopOffset < at)
            stopOffset += count;
        else if (stopOffset < at + count)
            stopOffset = at + count;
    }
    Refresh();
    tagStart = base + position;
}

void CTagIterator::ApplyPendingDrop()
{
    if (dropCount == 0)
        return;
    const uint32_t count = dropCount;
    dropCount = 0;
    DeleteInPlace(dropAt, count);
}

void CTagIterator::ReplaceTag(const CText& out)
{
    Refresh();
    // The handler may have widened the tag past a line end it dropped
    // earlier; that one is taken out first, as it stands inside the tag.
    auto tagEnd = [this] {
        const uint32_t at = std::min(position, end);
        return at + std::min(tagLength, end - at);
    };
    if (dropCount != 0 && dropAt != tagEnd())
        ApplyPendingDrop();
    const uint32_t tagAt = std::max(copied, std::min(position, end));
    uint32_t resume = std::max(tagAt, tagEnd());
    resume += dropCount;  // a line end dropped right after the tag
    dropCount = 0;

    if (!outputUsed) {
        output.Reserve(size_t(end) + 64);
        outputUsed = true;
    }
    output.Append(base + copied, tagAt - copied);
    if (!out.IsEmpty())
        output.Append(out.GetBuffer(), out.GetCharCount());
    copied = std::min(resume, end);
    // SetPosition(copied), the text being as last refreshed.
    position = copied;
    tagStart = base + copied;
    positionSet = true;
    tagSerial = 0;
}

void CTagIterator::KeepTag()
{
    ApplyPendingDrop();
}

void CTagIterator::FinishOutput()
{
    ApplyPendingDrop();
    if (!outputMode || !outputUsed || text == nullptr)
        return;
    Refresh();
    if (end > copied)
        output.Append(base + copied, end - copied);
    if (output.Size() == 0)
        text->Empty();
    else
        text->AssignBytes(output.Data(), static_cast<uint32_t>(output.Size()));
    output.Clear();
    outputUsed = false;
    outputMode = false;
    copied = 0;
    Refresh();
    position = 0;
    positionSet = true;
    tagStart = base;
    tagSerial = 0;
}
