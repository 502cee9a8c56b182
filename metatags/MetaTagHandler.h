// The calling convention of the meta tag handlers and of the custom-tag
// dispatcher that serves the names the tag table does not handle.
//
// A handler gets the driver's mode, an empty output text, the scanner
// positioned on its tag, this tag's copies of the default HTML and SQL
// encoding flags, the driver's own references-as-text flag (shared by every
// tag of the text being expanded) and the request. It returns true when the
// tag is to be replaced by *out, false to leave the tag as written.
//
// Rules every handler keeps:
// - In restricted mode (mode != kExpandNormal) a handler that computes,
//   changes state or reaches out returns false at once.
// - Attribute values arrive raw; the handler expands each value it uses by
//   calling TQueryThread::ExpandMetaTags on it.
// - A block tag calls CTagIterator::ExtractBlockBody, which widens the tag
//   through its closing word so that the output replaces the whole block.
// - Clearing *htmlEncode or *sqlEncode suppresses the default encoding of
//   this tag's output only; *referencesAsText stays set for the rest of the
//   text.
// - A failure is reported on the request and, as a rule, the tag is still
//   replaced (often by nothing).
//
// The text around the tag. The driver never edits the text it scans: it
// builds the result in a separate output buffer (the untouched text since
// the last replaced tag, then each replaced tag's encoded output) and writes
// it back at the end. Offsets a handler reads (GetPosition(), tagStart,
// tagLength) are those of the scanned text. A handler changes the text around its tag only through these
// operations of the scanner, which act on the output buffer and the read
// position:
// - ExtractBlockBody(&body): the block body; tagLength then reaches through
//   the closing word, and one CR and one LF after the closing word leave
//   the result.
// - DropLineEndAfterTag(): one CR, then one LF, right after the tag
//   (GetPosition() + tagLength) leave the result, whether the handler then
//   replaces the tag or keeps it (returns false).
// - CutTextAfterTag(): nothing after the tag reaches the result, and the
//   scan ends after it.
// - AppendTextBeforeTag(&to): appends what stands before the tag in the
//   result (earlier outputs included); a streaming loop sends it and then
//   calls CutTextBeforeTag(), which leaves it out of the result.
// - CopyTextFromTag(&to): the unexpanded text from the tag's first
//   character to the end (the tag, its block and what follows), for
//   handlers such as @IF that resolve a block themselves; such a handler
//   may then set tagLength to cover the part of it that its output
//   replaces.
// The output replaces the characters from GetPosition() to GetPosition() +
// tagLength, and the scan goes on right after them: the output is never
// scanned again. A line end dropped and then read past (ExtractBlockBody,
// CopyTextFromTag) is taken out by moving the tag's own characters, so a
// handler reads GetPosition() and tagStart again after such a call. A handler does not move the driver's scanner itself
// (NextTag, FindTag, SetPosition, Rewind); to look ahead it scans its own
// copy with its own CTagIterator.
#pragma once

#include <cstdint>

#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

// ExpandMetaTags end position meaning "the whole text".
constexpr uint32_t kExpandToEnd = 0xFFFFFFFFu;

// ExpandMetaTags modes.
constexpr unsigned kExpandNormal = 0;
// Configuration values and the pre-pass over a loop body: handlers that
// compute, change state or reach out decline.
constexpr unsigned kExpandRestricted = 1;

// Whether a text handed to TQueryThread::ExpandMetaTags now would be left
// as written: expansions nest, and past a fixed depth a text is not
// expanded, so that a text that expands into itself ends.
bool ExpansionDepthReached();

using MetaTagHandler = bool (*)(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
