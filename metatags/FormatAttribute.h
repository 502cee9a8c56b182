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
#include <memory>
#include <vector>

#include "base/Text.h"
#include "metatags/MetaTagHandler.h"
#include "threads/Threads.h"

class TFormatSpec;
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

// A FORMAT attribute without input format, kept to format many values in
// turn (the cells of a row loop's passes): it is looked up once, not once
// per value, and each value is formatted from its own bytes. A value comes
// out as ApplyFormatAttribute(request, &value, &format, nullptr, tagName)
// leaves it, warnings included. Used by one thread.
class RepeatedFormat {
public:
    explicit RepeatedFormat(const CText& format);
    ~RepeatedFormat();
    RepeatedFormat(const RepeatedFormat&) = delete;
    RepeatedFormat& operator=(const RepeatedFormat&) = delete;

    // Formats the length bytes at bytes (length > 0, a NUL after them):
    // true with the formatted bytes in Data() and Length(), valid until the
    // next call; false when the value stays as it was.
    bool Format(TQueryThread* request, const char* bytes, uint32_t length, const char* tagName)
        REQUIRES(GetGlobalLock());
    // The room FormatTo (and any formatting of a value) needs for a value
    // of length bytes: what the longest format makes of it.
    static constexpr size_t RoomFor(size_t length) { return 2 * length + 64; }
    // Whether FormatTo may be used: any format but a "datetime:" one.
    bool WritesInPlace() const { return spec_ != nullptr; }
    // As Format, the formatted bytes written to to, which has
    // RoomFor(length) bytes (a NUL follows them): true with their length in
    // *written; false (and to's bytes meaningless) when the value stays as
    // it was. A row loop formats a cell straight into the room its pass is
    // gathered in.
    bool FormatTo(TQueryThread* request, const char* bytes, uint32_t length, const char* tagName,
                  char* to, uint32_t* written) REQUIRES(GetGlobalLock());
    const char* Data() const { return data_; }
    uint32_t Length() const { return length_; }
    const CText& Text() const { return format_; }
    // Whether what Format gives (when true) never holds a byte that the
    // HTML encoding changes: a number format whose own texts hold none
    // writes nothing else but digits.
    bool GivesPlainHtml() const { return givesPlainHtml_; }

private:
    // Whether a value is formatted at all: false for a missing argument, an
    // empty value and (with its warning) a format that was not recognised.
    bool Accepts(TQueryThread* request, uint32_t length, const char* tagName)
        REQUIRES(GetGlobalLock());
    // Formats a value Accepts into to (RoomFor(length) bytes), warning when
    // it fails.
    bool Write(TQueryThread* request, const char* bytes, uint32_t length, const char* tagName,
               char* to, uint32_t* written) REQUIRES(GetGlobalLock());

    CText format_;
    // Null for a "datetime:" format: its input format depends on the
    // request's settings and on each value, so those go the whole road.
    std::shared_ptr<const TFormatSpec> spec_;
    std::vector<char> output_;
    CText dated_;
    const char* data_ = nullptr;
    uint32_t length_ = 0;
    bool givesPlainHtml_ = false;
};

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
