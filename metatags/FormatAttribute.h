// The FORMAT attribute of the tags that output values, its front end for
// the date tags, and the @FORMAT tag.
//
// Formatting never fails a request: a format that is not recognised,
// a value that does not fit it or an output that does not fit leaves the
// value as it was and, when the request's logging level is above 0, adds a
// "[Warning] " debug row naming the tag (none while the request's
// formatWarningsOff is set: a row loop at logging level 0 then formats
// beside the lock, where the level may not be read).
#pragma once

#include <cstdint>

#include "metatags/MetaTagHandler.h"
#include "threads/Threads.h"

class CText;
class TQueryThread;

// Whether the format text (length bytes) is a "datetime:" format, the one
// kind that reads the request's date settings.
bool IsDateTimeFormat(const char* format, uint32_t length);

// Reformats *value by the output format in format (see TFormatSpec).
// inputFormat (may be null) says how a "datetime:" format reads the value;
// without it the request's dateFormat, timeFormat and timestampFormat are
// tried in turn and then the date recognisers. tagName names the tag in the
// warning rows. True when *value was replaced by its formatted form; false
// (value untouched) when request, value, format or tagName is null, the
// value is empty, or formatting failed.
bool ApplyFormatAttribute(TQueryThread* request, CText* value, const CText* format,
                          const CText* inputFormat, const char* tagName) REQUIRES(GetGlobalLock());

// The date tags' front end: the value was written in inputTimeFormat (a
// strftime format, as the tag's setting wrote it). A "datetime:" format is
// used as it is; another text that is a valid output format of its own
// ("num:", "case:", ...) formats the value without input format; anything
// else is taken as a bare strftime format. False when an argument is
// missing or formatting failed.
bool ApplyDateFormatAttribute(TQueryThread* request, CText* value, const CText* format,
                              const CText* inputTimeFormat, const char* tagName) REQUIRES(GetGlobalLock());

// @FORMAT STR=text FORMAT=format INFORMAT=format: the expanded STR, reformatted
// when FORMAT is given. Declines in restricted mode.
bool FormatTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
