// CTagIterator: the meta tag scanner. It walks a text, finds each tag, splits
// it into words, answers attribute lookups, cuts out the body of a block tag
// and trims the text around control tags. It never expands anything: values
// come back as written, at most without one pair of outer quotes.
//
// Three shapes are tags:
//   <@NAME attributes>   an opening tag (the name starts with '@')
//   </@NAME ...>          a closing word, read with the same grammar
//   @@scope$name[r,c]     a variable reference, read as a @VAR tag whose first
//                         positional attribute is the reference
//
// Word 0 is the tag name as written ("@VAR", "/@IF"); words 1 and up are
// attributes: NAME=value when the word holds an '=' outside quotes, brackets
// and nested tags, positional otherwise. A tag has at most 32 words.
//
// The substitution driver owns one iterator per text and hands it to every
// handler, which reads `name`, `wordCount`, `tagStart` and `tagLength`
// directly and everything else through the member functions.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "base/ByteCopy.h"
#include "base/Text.h"

class CTagIterator {
public:
    static constexpr int32_t kMaxWords = 32;

    // Codes returned by NextConditionalTag: the tag index of the word minus one.
    enum ConditionalCode : int {
        kCondNone = 0,
        kCondIf = 23,
        kCondIfEqual = 24,
        kCondIfEmpty = 25,
        kCondElse = 26,
        kCondEndIfBlock = 27,   // "/@IF"
        kCondEndIf = 28,        // "@ENDIF"
        kCondEndIfEqual = 29,   // "/@IFEQUAL"
        kCondElseIf = 119,
        kCondElseIfEmpty = 120,
        kCondElseIfEqual = 121,
    };

    // Positioned at the start of text (not owned); the next NextTag searches
    // from offset 0 itself.
    explicit CTagIterator(CText* text);
    virtual ~CTagIterator();

    CTagIterator(const CTagIterator&) = delete;
    CTagIterator& operator=(const CTagIterator&) = delete;

    // Finds and parses the next tag. False at the end of the text and at a
    // malformed tag (more than 32 words, or no closing '>' at the top level
    // before the end of the text); the caller then stops scanning.
    bool NextTag();
    // NextTag until the tag name equals name, ignoring case.
    bool FindTag(const CText* name);
    // NextTag until the name begins with prefix (ignoring case); on success
    // prefix receives the whole tag name.
    bool FindTagByPrefix(CText* prefix);
    // Empties a1 and a2, FindTagByPrefix, then positional attributes 1 to 3
    // (unquoted) into a1..a3 as far as the tag has them.
    bool FindTagByPrefixWithArgs(CText* prefix, CText* a1, CText* a2, CText* a3);
    // Empties a1 and a2, NextTag, then positional attributes 1 and 2.
    bool NextTagWithArgs(CText* a1, CText* a2);

    uint32_t GetPosition() const { return position; }
    // The next NextTag searches from offset itself.
    void SetPosition(uint32_t offset);
    void Rewind() { SetPosition(0); }

    // Attribute lookup by position (1 = first attribute, negative counts from
    // the end, 0 = by name only) and by name (ignoring case). False leaves out
    // untouched. With unquote, one pair of matching outer quotes is removed.
    bool GetAttribute(const CText* attributeName, int32_t attributePosition, CText* out,
                      bool unquote) const;
    bool GetAttribute(const char* attributeName, int32_t attributePosition, CText* out,
                      bool unquote) const;
    // The attribute GetAttribute finds with unquote, without a copy: the
    // bytes lie in the scanned text and stay valid until it changes.
    bool PeekAttribute(const CText& attributeName, int32_t attributePosition, const char** value,
                       uint32_t* valueLength) const;
    // The value of the attribute attributeName, found by name only (as
    // GetAttribute with position 0 and unquote), without a copy: the bytes
    // lie in the scanned text and stay valid until it changes. The driver
    // reads one attribute of every tag this way. The name is a keyword: it
    // holds none of the characters that mean something inside a tag (white
    // space, '=', quotes, brackets, angle brackets).
    bool FindAttributeValue(const char* attributeName, uint32_t nameLength, const char** value,
                            uint32_t* valueLength) const
    {
        // Most tags have no such word: their '='s stand elsewhere.
        if (nameLength == 0 || (nameLength < 31 && (words.equalsMask & EqualsBit(nameLength)) == 0))
            return false;
        return FindNamedValue(attributeName, nameLength, value, valueLength);
    }
    // The raw word (0 = the name; negative counts from the end).
    bool GetWord(int32_t index, CText* out) const;
    // Whether the word holds a top-level '='.
    bool HasEquals(int32_t index) const;

    // For a block tag: finds the matching closing word (nested blocks of the
    // same name counted), puts the text between into body (one leading CR,
    // then one leading LF dropped), widens tagLength through the closing word
    // and removes one CR and one LF that follow it in the text. False when no
    // closing word follows; nothing changes then.
    bool ExtractBlockBody(CText* body);

    // NextTagWithArgs until a conditional word; its code, kCondNone at the end.
    int NextConditionalTag(CText* a1, CText* a2);
    // Called with the iterator before the opening conditional tag: finds the
    // first else branch of the outer level and the closing word that balances
    // the opening tag. False when the text ends first.
    bool FindIfBranch(CText* a1, CText* a2, uint32_t* elseStart, uint32_t* elseLength,
                      uint32_t* endStart, uint32_t* endLength);

    // The text around the current tag. On a plain iterator these edit the
    // text in place. On the driver's iterator (output mode, below) they work
    // on the output buffer and the read position instead, and the offsets
    // of the scanned text stay as they were.
    //
    // Drops what stands before the current tag from the result (a plain
    // iterator deletes it, and the tag then starts at 0).
    void CutTextBeforeTag();
    // Nothing after the current tag reaches the result; the scan ends there.
    void CutTextAfterTag();
    // One CR, then one LF, standing right after the current tag (at
    // GetPosition() + tagLength) leave the result, whether the tag is then
    // replaced or kept.
    void DropLineEndAfterTag();
    // Appends to `to` what stands before the current tag in the result: the
    // output so far and the untouched text up to the tag.
    void AppendTextBeforeTag(CText* to) const;
    // Assigns to `to` the text from the current tag's first character to the
    // end of the text, unexpanded (the tag, its block and what follows).
    void CopyTextFromTag(CText* to);

    // The scanned text. On the driver's iterator only its part from
    // GetPosition() on is still to come; what stands before the tag is read
    // with AppendTextBeforeTag.
    CText* GetText() const { return text; }

    // ---- Output mode: used by TQueryThread::ExpandMetaTags only ----
    // From StartOutput on the scanned text is read, never spliced: the
    // result is built in a separate buffer, from the untouched text between
    // tags and the outputs of replaced tags, and written back by
    // FinishOutput. Offsets (GetPosition, tagLength, the stop offset) are
    // offsets of the scanned text.
    // stopOffset: tags that start at or after it are not expanded.
    void StartOutput(uint32_t stopOffset);
    uint32_t GetStopOffset() const { return stopOffset; }
    // The current tag is replaced by `out`; the scan resumes right after the
    // tag (and a line end dropped after it), so `out` is never scanned.
    void ReplaceTag(const CText& out);
    // The current tag stays; the next NextTag searches one character into it.
    void KeepTag();
    // Writes the result into the scanned text (unchanged when no tag was
    // replaced and nothing was cut before a tag).
    void FinishOutput();

    // Changes whenever the scan gives `name` other bytes: while it stays the
    // same, so does the name (the driver keeps the handler it looked up).
    uint32_t GetNameSerial() const { return nameSerial; }
    // A number of the current tag that no other tag read on this thread has
    // (0 once the scan moved off it): what is read off the tag's words may
    // be kept under it, for the tag's handler to take instead of reading the
    // same words again.
    uint64_t GetTagSerial() const { return tagSerial; }

    // Read (never written) directly by handlers.
    CText name;                    // word 0 of the current tag
    int32_t wordCount = 0;         // words of the current tag, the name included
    const char* tagStart = nullptr;  // first character of the current tag
    uint32_t tagLength = 0;        // characters of the current tag (a block: through its closing word)

    // Whether the fast reader of plain tags reads the tag at s[start] (no
    // byte at or after s[limit]) as the full grammar does: true when it
    // declines the tag or gives the same words and length. For tests and
    // the tag scanner's fuzz target.
    static bool PlainReadAgrees(const char* s, uint32_t start, uint32_t limit);

private:
    // One parsed tag: words as offsets into the text, so that they stay
    // valid when the text's buffer moves.
    struct ParsedTag {
        int32_t count = 0;
        uint32_t length = 0;
        bool reference = false;           // the @@ form: word 0 is the @VAR keyword
        uint32_t offset[kMaxWords];
        uint32_t wordLength[kMaxWords];
        uint32_t equalsAt[kMaxWords];     // offset in the word of its first top-level '='
        bool hasEquals[kMaxWords];
        // EqualsBit(equalsAt) of every attribute word holding a '=': a
        // lookup by a name of n ordinary characters can only match a word
        // whose first '=' stands at n.
        uint32_t equalsMask = 0;
    };

    static constexpr uint32_t EqualsBit(uint32_t at) { return 1u << (at < 31 ? at : 31); }
    // The plain reader, else the full grammar.
    static bool ParseTag(const char* s, uint32_t start, uint32_t limit, ParsedTag& parsed);
    static bool ParsePlainTag(const char* s, uint32_t start, uint32_t limit, ParsedTag& parsed);
    static bool ParseFullTag(const char* s, uint32_t start, uint32_t limit, ParsedTag& parsed);
    // Make `name` hold these bytes / nothing; both count a change in
    // nameSerial.
    void SetName(const char* bytes, uint32_t length);
    void ClearName();
    void Refresh();
    // Start and length of word index (already in range).
    const char* WordStart(int32_t index) const;
    uint32_t WordLength(int32_t index) const;
    bool WordValid(int32_t index) const;
    // Word index of the text s (the text's buffer, fetched once by the caller).
    const char* WordIn(const char* s, int32_t index) const;
    bool AttributeFromWord(const char* s, int32_t index, const char* attributeName,
                           uint32_t nameLength, const char** value, uint32_t* valueLength) const;
    // The first word from 1 on, other than skip, that is attributeName=value.
    bool FindNamedWord(const char* s, const char* attributeName, uint32_t nameLength,
                       int32_t skip, const char** value, uint32_t* valueLength) const;
    // One pair of matching outer quotes off the value.
    static void Unquote(const char** value, uint32_t* valueLength);
    // FindAttributeValue past its quick test.
    bool FindNamedValue(const char* attributeName, uint32_t nameLength, const char** value,
                        uint32_t* valueLength) const;
    // The lookup behind GetAttribute and FindAttributeValue.
    bool LocateAttribute(const char* attributeName, uint32_t nameLength,
                         int32_t attributePosition, bool unquote, const char** value,
                         uint32_t* valueLength) const;

    // Applies a line end dropped after a tag that was not replaced (or
    // before anything reads past the tag).
    void ApplyPendingDrop();
    // Takes count characters at `at` (after the current tag) out of the
    // scanned text by moving the tag's own characters over them, so that
    // the cost is the tag's length and later offsets stay as they are.
    void DeleteInPlace(uint32_t at, uint32_t count);

    // The result being built in output mode: bytes appended at the end,
    // inline, since the driver appends twice per tag.
    class OutputBytes {
    public:
        void Clear() { m_size = 0; }
        void Reserve(size_t n)
        {
            if (n > m_capacity)
                Regrow(n);
        }
        void Append(const char* bytes, size_t n)
        {
            if (n > m_capacity - m_size)
                Regrow(m_size + n + m_size / 2);
            CopyBytes(m_data.get() + m_size, bytes, n);
            m_size += n;
        }
        const char* Data() const { return m_data.get(); }
        size_t Size() const { return m_size; }

    private:
        void Regrow(size_t capacity);
        std::unique_ptr<char[]> m_data;
        size_t m_size = 0;
        size_t m_capacity = 0;
    };

    CText* text;
    // Output mode (see StartOutput).
    bool outputMode = false;
    bool outputUsed = false;     // the result differs from the scanned text
    OutputBytes output;          // the result before `copied`
    uint32_t copied = 0;         // scanned text before it is settled
    uint32_t stopOffset = 0xFFFFFFFFu;
    uint32_t dropAt = 0;         // a line end dropped after the tag,
    uint32_t dropCount = 0;      // not yet taken out of the scanned text
    const char* base = nullptr;  // the text's buffer as last seen
    uint32_t position = 0;       // offset of the current tag
    uint32_t end = 0;            // characters of the text
    bool positionSet = true;
    ParsedTag words;
    uint64_t tagSerial = 0;
    uint32_t nameSerial = 0;
    // name's bytes, kept by SetName and ClearName (the only writers of
    // name), so that comparing the next tag's name asks the text for nothing.
    const char* nameBytes = nullptr;
};
