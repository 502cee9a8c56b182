// CValueListIterator: reads the name/value pairs of a request's search
// string, of a URL-encoded post body, or the parts of a multipart form body.
// The request context's argument parsers and getters built on it live in
// server/RequestArguments.cpp (see the argument block of TQueryThread).
//
// Ownership: the iterator does not own its source text; the text must
// outlive the iterator and must not change while it is read. The source is
// never modified.
//
// Defined results for malformed input (nothing here ever reads outside the
// source):
//   URL-encoded  a pair without '=' before the next '&' gives an empty name
//                and value; a tail without any '=' ends the reading.
//   multipart    a part whose blank line comes after the next boundary gives
//                an empty name and value; a part with no blank line or no
//                following boundary at all ends the reading.
// Each call does work proportional to the bytes it steps over, so reading a
// whole body is linear in its size.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/Text.h"

// Decodes an argument value as browsers encode form data: every '+' becomes
// a blank, then each "%XX" becomes its byte (an encoded plus stays a plus).
void DecodeArgumentValue(CText& value);

class CValueListIterator {
public:
    // source may be null (no pairs). Multipart form data is recognised by
    // its leading delimiter line of dashes and a "Content-Disposition"
    // header; anything else is read as URL-encoded. The iterator reads the
    // text's bytes where they are: the text outlives it and does not change
    // while it reads.
    explicit CValueListIterator(const CText* source);
    // The same over bytes that are no text of their own (a request's
    // search string or body where the connection keeps them), under the
    // same rule: they outlive the iterator and do not change.
    explicit CValueListIterator(std::string_view source);

    CValueListIterator(const CValueListIterator&) = delete;
    CValueListIterator& operator=(const CValueListIterator&) = delete;

    // Empties name and value, then reads the next pair. pairOffset and
    // pairLength (when given) receive where the pair or part lies in the
    // source; isMultipart (when given) whether the source is multipart.
    // false when no pair is left. A name longer than name can hold comes out
    // empty.
    bool Next(CText& name, CText& value, uint32_t* pairOffset = nullptr,
              uint32_t* pairLength = nullptr, bool* isMultipart = nullptr);

    bool IsMultipart() const { return m_isMultipart; }
    const CText& GetBoundary() const { return m_boundary; }
    const CText& GetLineEnd() const { return m_lineEnd; }

private:
    bool NextUrlEncoded(CText& name, CText& value, uint32_t& length);
    bool NextPart(CText& name, CText& value, uint32_t& length);
    // The first blank line (two line ends) at or after from, remembered so
    // that parts without one do not rescan the rest of the body.
    size_t FindBlankLine(std::string_view data, size_t from);

    std::string_view m_source;
    // Start of the pair or part read last, as an offset into the source.
    uint32_t m_offset = 0;
    bool m_started = false;
    bool m_finished = false;
    bool m_isMultipart = false;
    CText m_boundary;
    CText m_lineEnd;
    size_t m_blankLine = 0;
    bool m_blankLineKnown = false;
};
