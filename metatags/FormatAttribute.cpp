/*
 * Rewrites a value by a format text and leaves the value as it was, usually with a debug-row
 * warning, when that cannot be done. A single value goes through ApplyFormatAttribute, which finds
 * out how a date is written if the caller did not say, gets the parsed format from a per-thread
 * cache and formats into a separate buffer before touching the value. ApplyDateFormatAttribute
 * first settles which format and input format to pass on. RepeatedFormat serves loops: it keeps
 * the parsed format and its buffers between calls, and sends dates back through the single-value
 * path.
 */
#include "metatags/FormatAttribute.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/CaseFold.h"
#include "base/EncodeDecode.h"
#include "base/Text.h"
#include "metatags/CLocale.h"
#include "metatags/DateRecognizers.h"
#include "metatags/DateTime.h"
#include "metatags/OutputFormat.h"
#include "server/QueryThread.h"

namespace {

// The terminating NUL is not counted, so the prefix length is 9.
constexpr char kDateTimePrefix[] = "datetime:";
constexpr size_t kDateTimePrefixLength = sizeof kDateTimePrefix - 1;

// The message brings its own colon, giving rows such as "[Warning] " + tag name + ": input text
// not valid, text not formatted".
void Warn(TQueryThread* request, const char* tagName, const std::string& message) REQUIRES(GetGlobalLock())
{
    if (request->formatWarningsOff || request->GetLoggingLevel() <= 0)
        return;
    CText row("[Warning] ");
    row.AppendString(tagName);
    row.AppendString(message.c_str());
    request->AddDebugRow(row);
}

// Finds how a value meant for a "datetime:" format is written: one of the
// request's own date settings that reads all of it, else the form the date
// recognisers find, into which the working copy is then rewritten.
bool FindDateInputFormat(TQueryThread* request, std::string* working, std::string* inputFormat,
                         const char* tagName) REQUIRES(GetGlobalLock())
{
    // The settings are tried in this order and the first that fits wins, so a value that both the
    // date and the time format could read counts as a date.
    void (TQueryThread::*const settings[])(CText&) const = {
        &TQueryThread::GetDateFormat, &TQueryThread::GetTimeFormat,
        &TQueryThread::GetTimestampFormat};
    CText setting;
    for (auto get : settings) {
        (request->*get)(setting);
        struct tm read;
        const char* end = ScanDateTimeByFormat(working->c_str(), setting.GetString(), &read);
        // A partial match does not count: with the setting "%Y-%m-%d", the value "2024-05-06
        // 10:00:00" leaves the time unread and the next setting is tried.
        if (end != nullptr && *end == '\0') {
            *inputFormat = kDateTimePrefix;
            inputFormat->append(setting.GetString(), setting.GetCharCount());
            return true;
        }
    }

    DateTimeRecord record;
    if (RecognizeDateTime(working->c_str(), &record) == kDateUnrecognized) {
        Warn(request, tagName, ": input date unrecognized, text not formatted");
        return false;
    }
    // The layout names just the parts that were found: date and time give "datetime:%Y-%m-%d
    // %H:%M:%S", a time alone gives "datetime:%H:%M:%S". The working copy is written by the same
    // layout below, so the two must stay in step.
    std::string layout;
    if (record.hasDate)
        layout = "%Y-%m-%d";
    if (record.hasDate && record.hasTime)
        layout += ' ';
    if (record.hasTime)
        layout += "%H:%M:%S";
    *inputFormat = kDateTimePrefix + layout;

    // length stays 0 when the record does not convert to a tm. The working copy then becomes
    // empty, and the outcome is left to the formatting step.
    struct tm written = {};
    char buffer[100];
    size_t length = 0;
    if (DateRecordToTm(&written, record, true)) {
        length = GetCLocale() != locale_t(0)
                     ? strftime_l(buffer, sizeof buffer, layout.c_str(), &written, GetCLocale())
                     : strftime(buffer, sizeof buffer, layout.c_str(), &written);
    }
    working->assign(buffer, length);
    return true;
}

// Meant for results other than kDone; a code without a case of its own gets the general wording.
const char* ResultWarning(int32_t result)
{
    switch (result) {
    case TFormatSpec::kFormatError:
        return ": format string error, text not formatted";
    case TFormatSpec::kOutputTooLong:
        return ": formatted output excessively long, text not formatted";
    case TFormatSpec::kInputInvalid:
        return ": input text not valid, text not formatted";
    default:
        return ": formatting error, text not formatted";
    }
}

// The parsed form of the format (and input format) this thread used last:
// a row loop formats every row's cell by the same text, and parsing a
// format costs several times what applying it does. A format's parse
// depends on its texts alone.
const std::shared_ptr<const TFormatSpec>& ParsedFormat(const CText& format, const char* input)
{
    // hasInput keeps "no input format" apart from an empty one, since both store an empty string
    // in input.
    struct Last {
        std::string format;
        std::string input;
        bool hasInput = false;
        std::shared_ptr<const TFormatSpec> spec;
    };
    thread_local Last last;
    const std::string_view text(format.GetString(), format.GetCharCount());
    const bool hasInput = input != nullptr;
    if (last.spec == nullptr || std::string_view(last.format) != text ||
        last.hasInput != hasInput || (hasInput && last.input != input)) {
        // This gives up the cache's own hold only. A RepeatedFormat that copied the pointer keeps
        // its spec alive.
        last.spec.reset();
        last.spec = std::make_shared<const TFormatSpec>(format.GetString(), input);
        last.format = text;
        last.hasInput = hasInput;
        last.input = hasInput ? input : "";
    }
    // The reference is to the thread's single cache slot, so the next call with other texts
    // replaces what it points to. Copy the shared_ptr to hold the spec any longer.
    return last.spec;
}

// False, with its warning, for a format that was not recognised.
bool IsRecognized(TQueryThread* request, const TFormatSpec& spec, const CText& format,
                  const char* tagName) REQUIRES(GetGlobalLock())
{
    // A negative category marks a format that the parser did not recognise.
    if (spec.GetCategory() >= 0)
        return true;
    Warn(request, tagName,
         std::string(": FORMAT=\"") + format.GetString() + "\" unrecognized, text not formatted");
    return false;
}

// Formats text (NUL-terminated) by a recognised spec into output, room
// bytes: the formatted length, or -1 (warned) when the value stays as it
// was.
int64_t FormatInto(TQueryThread* request, const TFormatSpec& spec, const char* text, char* output,
                   size_t room, const char* tagName) REQUIRES(GetGlobalLock())
{
    // The signed 64-bit result leaves room for -1 beside every 32-bit length, so an empty result
    // (0) is not mistaken for a failure.
    size_t length = 0;
    const int32_t result = spec.Format(output, room, text, &length);
    if (result != TFormatSpec::kDone) {
        Warn(request, tagName, ResultWarning(result));
        return -1;
    }
    return static_cast<int64_t>(length);
}

}  // namespace

// The length test comes first so that the comparison has 9 bytes to read. Case is ignored:
// "DateTime:%Y" qualifies, "date" does not.
bool IsDateTimeFormat(const char* format, uint32_t length)
{
    return length >= kDateTimePrefixLength &&
           EqualFoldedAscii(format, kDateTimePrefix, static_cast<uint32_t>(kDateTimePrefixLength));
}

// True means value now holds the formatted text. On every false return it is unchanged, because it
// is assigned only after formatting has succeeded.
bool ApplyFormatAttribute(TQueryThread* request, CText* value, const CText* format,
                          const CText* inputFormat, const char* tagName)
{
    if (request == nullptr || value == nullptr || format == nullptr || tagName == nullptr ||
        value->IsEmpty())
        return false;

    // The value is formatted from its own bytes; only a date written in a
    // form the recognisers find is rewritten first, in a copy.
    const char* text = value->GetString();
    size_t textLength = value->GetCharCount();
    std::string working;
    std::string derivedInput;
    const char* input = inputFormat != nullptr ? inputFormat->GetString() : nullptr;
    // An input format from the caller, even an empty one, is used as given. The search runs just
    // for a datetime format without one.
    if (inputFormat == nullptr && IsDateTimeFormat(format->GetString(), format->GetCharCount())) {
        working.assign(text, textLength);
        if (!FindDateInputFormat(request, &working, &derivedInput, tagName))
            return false;
        // input and text now point into derivedInput and working, which must stay unmodified until
        // the formatting is done.
        input = derivedInput.c_str();
        text = working.c_str();
        textLength = working.size();
    }

    const TFormatSpec& spec = *ParsedFormat(*format, input);
    if (!IsRecognized(request, spec, *format, tagName))
        return false;

    // A short value (a cell of a listing, mostly) is formatted on the stack.
    const size_t room = RepeatedFormat::RoomFor(std::max<size_t>(textLength, value->GetCharCount()));
    // room is worked out from the longer of the original and the rewritten date, since rewriting
    // can change the length either way.
    char onStack[512];
    std::vector<char> onHeap;
    char* output = onStack;
    if (room > sizeof onStack) {
        try {
            onHeap.resize(room);
        } catch (const std::bad_alloc&) {
            // Running out of memory leaves the value unformatted, and unlike the other formatting
            // failures it adds no warning.
            return false;
        }
        output = onHeap.data();
    }
    const int64_t length = FormatInto(request, spec, text, output, room, tagName);
    if (length < 0)
        return false;
    // text may still point at value's own bytes, which is why the result is built elsewhere and
    // copied in last.
    value->AssignBytes(output, static_cast<uint32_t>(length));
    return true;
}

// A datetime format leaves spec_ null, because its input format can differ from value to value.
// Format takes the null as its sign to use the dated path.
RepeatedFormat::RepeatedFormat(const CText& format) : format_(format)
{
    if (IsDateTimeFormat(format_.GetString(), format_.GetCharCount()))
        return;
    spec_ = ParsedFormat(format_, nullptr);
    // A number layout gives plain HTML if none of its six texts needs entities. Separators "," and
    // "." pass, while a prefix holding "<" clears the flag.
    if (const TFormatSpec::NumberLayout* layout = spec_->GetNumberLayout()) {
        givesPlainHtml_ = true;
        for (const std::string* text :
             {&layout->thousandsSeparator, &layout->decimalPoint, &layout->positivePrefix,
              &layout->positiveSuffix, &layout->negativePrefix, &layout->negativeSuffix}) {
            if (NeedsHtmlEntities(text->data(), static_cast<uint32_t>(text->size())))
                givesPlainHtml_ = false;
        }
    }
}

RepeatedFormat::~RepeatedFormat() = default;

// On success the result is in data_ and length_, which point into this object's own buffers, so
// the next call overwrites it.
bool RepeatedFormat::Format(TQueryThread* request, const char* bytes, uint32_t length,
                            const char* tagName)
{
    if (spec_ == nullptr) {
        dated_.AssignBytes(bytes, length);
        if (!ApplyFormatAttribute(request, &dated_, &format_, nullptr, tagName))
            return false;
        data_ = dated_.GetString();
        length_ = dated_.GetCharCount();
        return true;
    }
    if (!Accepts(request, length, tagName))
        return false;
    const size_t room = RoomFor(length);
    // The buffer grows and is not shrunk, so once it has met the longest value a loop allocates no
    // more.
    if (output_.size() < room) {
        try {
            output_.resize(room);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    uint32_t formatted = 0;
    if (!Write(request, bytes, length, tagName, output_.data(), &formatted))
        return false;
    data_ = output_.data();
    length_ = formatted;
    return true;
}

// Needs a parsed spec, so it is not for datetime formats, whose spec_ is null. The caller's buffer
// must hold RoomFor(length) bytes, as Write assumes that much.
bool RepeatedFormat::FormatTo(TQueryThread* request, const char* bytes, uint32_t length,
                              const char* tagName, char* to, uint32_t* written)
{
    return Accepts(request, length, tagName) && Write(request, bytes, length, tagName, to, written);
}

bool RepeatedFormat::Accepts(TQueryThread* request, uint32_t length, const char* tagName)
{
    // An empty value is refused without a warning, matching ApplyFormatAttribute.
    if (request == nullptr || tagName == nullptr || length == 0)
        return false;
    // Only a format that was not recognised needs the call, for its warning.
    return spec_->GetCategory() >= 0 || IsRecognized(request, *spec_, format_, tagName);
}

bool RepeatedFormat::Write(TQueryThread* request, const char* bytes, uint32_t length,
                           const char* tagName, char* to, uint32_t* written)
{
    // As FormatInto does it, here: a loop formats a cell of every row, and
    // the call around TFormatSpec::Format would cost a fifth of a short number's
    // formatting.
    size_t formatted = 0;
    // length only sizes the room; the formatter receives no byte count, so bytes must end with a
    // NUL just as FormatInto's text must.
    const int32_t result = spec_->Format(to, RoomFor(length), bytes, &formatted);
    if (result != TFormatSpec::kDone) {
        Warn(request, tagName, ResultWarning(result));
        return false;
    }
    *written = static_cast<uint32_t>(formatted);
    return true;
}

// Decides what the format means: a datetime format is applied with the given input format, another
// recognised format is applied without it, and anything else is taken as a date layout lacking its
// prefix.
bool ApplyDateFormatAttribute(TQueryThread* request, CText* value, const CText* format,
                              const CText* inputTimeFormat, const char* tagName)
{
    if (request == nullptr || value == nullptr || format == nullptr ||
        inputTimeFormat == nullptr || tagName == nullptr)
        return false;
    CText inputFormat(kDateTimePrefix);
    inputFormat.AppendText(*inputTimeFormat);

    if (IsDateTimeFormat(format->GetString(), format->GetCharCount()))
        return ApplyFormatAttribute(request, value, format, &inputFormat, tagName);
    // Parsed into a local object, so this trial does not push the current entry out of
    // ParsedFormat's cache.
    const TFormatSpec own(format->GetString(), nullptr);
    if (own.GetCategory() >= 0)
        return ApplyFormatAttribute(request, value, format, nullptr, tagName);
    // For example, "%d.%m.%Y", if not recognised as it stands, is applied as "datetime:%d.%m.%Y".
    CText bare(kDateTimePrefix);
    bare.AppendText(*format);
    return ApplyFormatAttribute(request, value, &bare, &inputFormat, tagName);
}
