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
#pragma once

#include <cstdint>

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

using MetaTagHandler = bool (*)(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);

// Serves a tag whose name has no handler in the tag table (custom tags and
// object tags). It may leave in defaultEncoding (emptied by the caller) the
// encoding a custom tag declares. True when it produced the tag's output,
// false to leave the tag in the text.
bool DispatchCustomTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                       bool* referencesAsText, bool* sqlEncode, CText* defaultEncoding,
                       TQueryThread* request);
