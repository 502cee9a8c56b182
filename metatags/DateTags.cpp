// The date, time and type-test tags.
#include "metatags/DateTags.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "base/Text.h"
#include "metatags/CLocale.h"
#include "metatags/CalcExpression.h"
#include "metatags/DateRecognizers.h"
#include "metatags/DateTime.h"
#include "metatags/FormatAttribute.h"
#include "metatags/KeywordTexts.h"
#include "metatags/TagIterator.h"
#include "server/QueryThread.h"

namespace {

// The day number of 1 January 1970.
constexpr int64_t kEpochDay = 2440588;
// The 64-bit type makes products and quotients with this constant 64-bit too, so a 32-bit day
// count times 86400 cannot overflow before the range check in SecondsOf.
constexpr int64_t kSecondsPerDay = 86400;

// The kind picks the request setting that is tried first, and in ReadAs also the parts a
// recognised text must have. A further kind needs its own case in SettingOf and in ReadAs, as
// neither switch has a default.
enum class ValueKind { Date, Time, Timestamp };

// The attribute's value, unquoted (twice unless once is set) and expanded;
// false when the attribute is missing or its value is empty.
bool ReadValue(TQueryThread* thread, CTagIterator* tag, int32_t attribute, int32_t position,
               CText& value, bool once = false) REQUIRES(GetGlobalLock())
{
    // On failure the callers decide what an absent attribute means: some leave the output as it
    // was, others write a text.
    if (!tag->GetAttribute(&AttributeKeyword(attribute), position, &value, true))
        return false;
    // This runs before the expansion, so quotes that come out of a nested tag are not removed
    // here.
    if (!once)
        value.Unquote();
    thread->ExpandMetaTags(&value, kExpandToEnd, kExpandNormal, false, false, false);
    // Emptiness is judged after the expansion, so a value whose tags expand to nothing counts as
    // missing.
    return !value.IsEmpty();
}

// The request's dateFormat, timeFormat or timestampFormat.
void SettingOf(TQueryThread* thread, ValueKind kind, CText& format) REQUIRES(GetGlobalLock())
{
    switch (kind) {
    case ValueKind::Date: thread->GetDateFormat(format); break;
    case ValueKind::Time: thread->GetTimeFormat(format); break;
    case ValueKind::Timestamp: thread->GetTimestampFormat(format); break;
    }
}

// Reads text as a date, a time or a timestamp: by the request's setting of
// that kind when it reads the whole text, otherwise by the recognisers,
// which must find the parts of that kind (a date without time, a time
// without date, or both).
bool ReadAs(TQueryThread* thread, ValueKind kind, const CText& text, DateTimeRecord& record) REQUIRES(GetGlobalLock())
{
    CText format;
    SettingOf(thread, kind, format);
    // Callers such as DateDiffTag pass the same record twice, so parts of an earlier text must not
    // survive into this one.
    record.Clear();
    // Starting from zeros gives a defined value to the fields that the format does not mention.
    struct tm tm = {};
    const char* end = ScanDateTimeByFormat(text.GetString(), format.GetString(), &tm);
    // The scan has to end on the terminating NUL. Text left over after the format is used up sends
    // the whole value to the recognisers instead.
    if (end != nullptr && *end == '\0') {
        // Once the setting has read the whole text its verdict is final: a failed conversion is
        // not followed by a try with the recognisers.
        if (!TmToDateRecord(&record, tm))
            return false;
        return kind == ValueKind::Time || record.hasDate != 0;
    }
    if (RecognizeDateTime(text.GetString(), &record) == kDateUnrecognized)
        return false;
    // Extra parts are refused as well as missing ones. 2000-01-31 12:30:00 is recognised with both
    // a date and a time, so on this path it is a timestamp but neither a date nor a time.
    switch (kind) {
    case ValueKind::Date: return record.hasDate != 0 && record.hasTime == 0;
    case ValueKind::Time: return record.hasTime != 0 && record.hasDate == 0;
    case ValueKind::Timestamp: return record.hasDate != 0 && record.hasTime != 0;
    }
    return false;
}

// The leading decimal digits of text with an optional sign (blanks before
// them allowed); 0 when there are none. False when the number lies outside
// the signed 32-bit range.
bool WholeNumber(const CText& text, int32_t& number)
{
    const char* s = text.GetString();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long long value = std::strtoll(s, &end, 10);
    // No digits were consumed, so "abc" gives 0 and counts as success, while "12abc" gives 12
    // because parsing stops at the first other character.
    if (end == s) {
        number = 0;
        return true;
    }
    // ERANGE covers numbers too long for 64 bits and the comparisons cover the rest, such as
    // 3000000000. The caller's number is left unchanged on failure.
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return false;
    number = static_cast<int32_t>(value);
    return true;
}

// Seconds since 1970 of a day number and a time of day, or false when they
// lie outside the signed 32-bit range.
bool SecondsOf(int64_t dayNumber, int64_t secondsOfDay, int32_t& seconds)
{
    // Day 2440589 with 60 seconds gives 1 * 86400 + 60 = 86460. The largest result that fits is
    // 24855 days and 11647 seconds, which is 2147483647.
    const int64_t value = (dayNumber - kEpochDay) * kSecondsPerDay + secondsOfDay;
    if (value < INT32_MIN || value > INT32_MAX)
        return false;
    seconds = static_cast<int32_t>(value);
    return true;
}

// For example, 12:30:05 gives 43200 + 1800 + 5 = 45005.
int64_t SecondsOfDay(const DateTimeRecord& record)
{
    return record.hour * 3600 + record.minute * 60 + record.second;
}

// strftime in the "C" locale into at most 79 characters; false when the
// result does not fit.
bool WriteTime(const struct tm& tm, const CText& format, CText& out)
{
    char buffer[80];
    // The locale object keeps month and day names independent of the process locale. Without one,
    // plain strftime follows whatever locale is current.
    const size_t length =
        GetCLocale() != locale_t(0)
            ? strftime_l(buffer, sizeof buffer, format.GetString(), &tm, GetCLocale())
            : strftime(buffer, sizeof buffer, format.GetString(), &tm);
    // strftime returns 0 both for a result that does not fit and for one that is empty, and the
    // two cannot be told apart. A zero length is therefore accepted just for an empty format, and
    // the unspecified buffer contents are not used.
    if (length == 0 && !format.IsEmpty())
        return false;
    out.AssignBytes(buffer, static_cast<uint32_t>(length));
    return true;
}

// Writes a record (date, time or both) with a format.
bool WriteRecord(const DateTimeRecord& record, const CText& format, CText& out)
{
    struct tm tm = {};
    // The short circuit leaves out untouched when the record cannot be converted, so callers can
    // still put their error text there.
    return DateRecordToTm(&tm, record, true) && WriteTime(tm, format, out);
}

// FORMAT, expanded, applied to a result: with the setting the result was
// written in as its input format (an empty FORMAT then changes nothing), or
// without one.
void ApplyFormat(TQueryThread* thread, CTagIterator* tag, CText* out, const char* tagName,
                 const CText* setting) REQUIRES(GetGlobalLock())
{
    CText format;
    // Without a FORMAT attribute the result stays as the tag wrote it.
    if (!tag->GetAttribute(&AttributeKeyword(kAttrFORMAT), 0, &format, true))
        return;
    format.Unquote();
    thread->ExpandMetaTags(&format, kExpandToEnd, kExpandNormal, false, false, false);
    // A null setting marks a result that is handed on without an input format, such as a count of
    // seconds. In that case an empty FORMAT is still passed on.
    if (setting == nullptr) {
        ApplyFormatAttribute(thread, out, &format, nullptr, tagName);
    } else if (!format.IsEmpty()) {
        ApplyDateFormatAttribute(thread, out, &format, setting, tagName);
    }
}

using CurrentFormatter = void (TQueryThread::*)(CText&, const CText&, const CText&);
using SettingGetter = void (TQueryThread::*)(CText&) const;

// Member function pointers let one body serve the three current-time tags. The formatter and the
// getter must belong to the same kind, because the getter's setting is later named as the format
// the formatter's result is written in.
bool CurrentTag(uint8_t mode, CText* out, CTagIterator* tag, TQueryThread* thread,
                CurrentFormatter formatter, SettingGetter getter, const char* tagName) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    const CText none;
    (thread->*formatter)(*out, none, none);
    CText setting;
    (thread->*getter)(setting);
    ApplyFormat(thread, tag, out, tagName, &setting);
    return true;
}

// The tests: "1" when VALUE reads as kind, else "0".
bool IsKindTag(uint8_t mode, CText* out, CTagIterator* tag, TQueryThread* thread, ValueKind kind) REQUIRES(GetGlobalLock())
{
    // Returning false declines the tag before any attribute is read or out is changed. The other
    // handlers begin with the same test.
    if (mode != kExpandNormal)
        return false;
    CText value;
    DateTimeRecord record;
    // A missing or empty VALUE skips the reading and answers "0" like an unreadable one. The
    // record is needed by ReadAs but its contents are not used here.
    const bool is = ReadValue(thread, tag, kAttrVALUE, 1, value) && ReadAs(thread, kind, value, record);
    out->AssignString(is ? "1" : "0");
    return true;
}

// The seconds tags read one value of a kind and answer its seconds.
bool ToSecondsTag(uint8_t mode, CText* out, CTagIterator* tag, TQueryThread* thread,
                  int32_t attribute, ValueKind kind, const char* invalid, const char* tagName) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    // A missing or empty attribute ends the tag with true and leaves out unchanged, which differs
    // from a value that is present but unreadable: that one gets the invalid text.
    CText value;
    // A timestamp loses its quotes once only.
    if (!ReadValue(thread, tag, attribute, 1, value, kind == ValueKind::Timestamp))
        return true;
    DateTimeRecord record;
    int32_t seconds = 0;
    bool valid = ReadAs(thread, kind, value, record);
    if (valid && kind == ValueKind::Time) {
        seconds = static_cast<int32_t>(SecondsOfDay(record));
        valid = seconds >= 0;
    } else if (valid) {
        // A day number of 0 or less is treated as a failed conversion, so it is refused before the
        // seconds are computed. A plain date counts from its midnight: 2 January 1970 gives 86400,
        // and the timestamp one minute later gives 86460.
        const int32_t day = RecordToDayNumber(record);
        valid = day > 0 &&
                SecondsOf(day, kind == ValueKind::Timestamp ? SecondsOfDay(record) : 0, seconds);
    }
    // The error text returns early so that FORMAT is not applied to it.
    if (!valid) {
        out->AssignString(invalid);
        return true;
    }
    out->AssignLong(seconds);
    ApplyFormat(thread, tag, out, tagName, nullptr);
    return true;
}

// SECS split into a day number and the seconds of that day, rounded down
// (seconds before 1970 fall on the days before it).
void SplitSeconds(int32_t seconds, int64_t& dayNumber, int64_t& secondsOfDay)
{
    // C++ division rounds toward zero, so negative seconds need the correction below. For -1 the
    // quotient is 0 and the remainder -1, which become day -1 and second 86399, that is 23:59:59
    // on 31 December 1969. For -86400 the remainder is 0 and day -1 is already right.
    int64_t days = seconds / kSecondsPerDay;
    secondsOfDay = seconds % kSecondsPerDay;
    if (secondsOfDay < 0) {
        secondsOfDay += kSecondsPerDay;
        --days;
    }
    dayNumber = kEpochDay + days;
}

// The tags that write SECS as a date, a time of day or both, in the
// setting of that kind. A time of day needs SECS within one day.
bool FromSecondsTag(uint8_t mode, CText* out, CTagIterator* tag, TQueryThread* thread,
                    ValueKind kind, const char* missing, const char* invalid, const char* tagName) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    CText value;
    // Unlike in ToSecondsTag, a missing value does write a text here, and the caller chooses it.
    if (!ReadValue(thread, tag, kAttrSECS, 1, value)) {
        out->AssignString(missing);
        return true;
    }
    CText format;
    SettingOf(thread, kind, format);
    DateTimeRecord record;
    int32_t seconds = 0;
    // SECS without leading digits counts as 0 and so yields the start of 1970, while a number
    // beyond 32 bits is invalid.
    bool valid = WholeNumber(value, seconds);
    if (valid) {
        int64_t day = 0, secondsOfDay = 0;
        SplitSeconds(seconds, day, secondsOfDay);
        // For a time the day is ignored and the record gets no date, so the range test is what
        // keeps 86400 from appearing as 00:00:00. The last accepted value, 86399, is 23:59:59.
        if (kind == ValueKind::Time)
            valid = seconds >= 0 && seconds < kSecondsPerDay;
        else
            valid = DayNumberToRecord(static_cast<int32_t>(day), &record);
        // As an example, 3661 seconds split into hour 1, minute 1 and second 1. A failed date
        // conversion stays failed, since valid is combined and not overwritten.
        if (kind != ValueKind::Date) {
            record.hour = static_cast<int32_t>(secondsOfDay / 3600);
            record.minute = static_cast<int32_t>(secondsOfDay % 3600 / 60);
            record.second = static_cast<int32_t>(secondsOfDay % 60);
            valid = valid && ValidateTime(&record);
        }
        // A result that does not fit WriteTime's buffer also ends in the invalid text.
        valid = valid && WriteRecord(record, format, *out);
    }
    if (!valid) {
        out->AssignString(invalid);
        return true;
    }
    // The same format that wrote the result is passed as its input format, so that FORMAT can read
    // it back.
    ApplyFormat(thread, tag, out, tagName, &format);
    return true;
}

}  // namespace

// The three unnamed flag pointers are not touched, here or in the other handlers, so the caller's
// values for them stand.
bool CurrentDateTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                    TQueryThread* thread)
{
    return CurrentTag(mode, out, tag, thread, &TQueryThread::FormatCurrentDate,
                      &TQueryThread::GetDateFormat, "CURRENTDATE");
}

bool CurrentTimeTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                    TQueryThread* thread)
{
    return CurrentTag(mode, out, tag, thread, &TQueryThread::FormatCurrentTime,
                      &TQueryThread::GetTimeFormat, "CURRENTTIME");
}

bool CurrentTimestampTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                         TQueryThread* thread)
{
    return CurrentTag(mode, out, tag, thread, &TQueryThread::FormatCurrentTimestamp,
                      &TQueryThread::GetTimestampFormat, "CURRENTTIMESTAMP");
}

bool DateDiffTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                 TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText first, second;
    // Both attributes are read before either result is tested, so DATE2 is expanded even when
    // DATE1 is missing.
    const bool hasFirst = ReadValue(thread, tag, kAttrDATE1, 1, first);
    const bool hasSecond = ReadValue(thread, tag, kAttrDATE2, 2, second);
    if (!hasFirst || !hasSecond)
        return true;
    DateTimeRecord record;
    // The -1 for an unreadable text and a day number that is not positive fall under the one test
    // below.
    const int32_t firstDay = ReadAs(thread, ValueKind::Date, first, record) ? RecordToDayNumber(record) : -1;
    if (firstDay <= 0) {
        out->AssignString("Invalid first date!");
        return true;
    }
    const int32_t secondDay =
        ReadAs(thread, ValueKind::Date, second, record) ? RecordToDayNumber(record) : -1;
    if (secondDay <= 0) {
        out->AssignString("Invalid second date!");
        return true;
    }
    // The result is positive when the first date is the later one: 1 February 2000 against 31
    // January 2000 gives 1. Both numbers are positive, so the subtraction cannot overflow.
    out->AssignLong(firstDay - secondDay);
    ApplyFormat(thread, tag, out, "DATEDIFF", nullptr);
    return true;
}

bool DaysTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
             TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText date, days;
    const bool hasDate = ReadValue(thread, tag, kAttrDATE, 1, date);
    const bool hasDays = ReadValue(thread, tag, kAttrDAYS, 2, days);
    if (!hasDate || !hasDays)
        return true;
    DateTimeRecord record;
    const int32_t day = ReadAs(thread, ValueKind::Date, date, record) ? RecordToDayNumber(record) : -1;
    if (day <= 0) {
        out->AssignString("Invalid date!");
        return true;
    }
    int32_t offset = 0;
    // A DAYS value beyond 32 bits is replaced by a huge offset, which fails the range test below
    // without overflowing the 64-bit sum. DAYS without digits counts as 0, and a negative number
    // goes back in time.
    const int64_t target = static_cast<int64_t>(day) + (WholeNumber(days, offset) ? offset : INT64_MAX / 2);
    CText format;
    thread->GetDateFormat(format);
    // The range test has to come first because the cast to 32 bits could otherwise turn a far
    // target into a plausible day.
    if (target < 1 || target > INT32_MAX ||
        !DayNumberToRecord(static_cast<int32_t>(target), &record) ||
        !WriteRecord(record, format, *out)) {
        out->AssignString("Error!");
        return true;
    }
    ApplyFormat(thread, tag, out, "DAYS", &format);
    return true;
}

// As a worked case, 31 January 2000 is day 2451575, which is 10987 days after the epoch day and
// gives 949276800.
bool DateToSecsTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                   TQueryThread* thread)
{
    return ToSecondsTag(mode, out, tag, thread, kAttrDATE, ValueKind::Date, "Invalid date!",
                        "DATETOSECS");
}

bool TimeToSecsTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                   TQueryThread* thread)
{
    return ToSecondsTag(mode, out, tag, thread, kAttrTIME, ValueKind::Time, "Invalid time!",
                        "TIMETOSECS");
}

// The time of day is added to the seconds of the date, so 31 January 2000 12:30:00 gives 949276800
// + 45000 = 949321800.
bool TsToSecsTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                 TQueryThread* thread)
{
    return ToSecondsTag(mode, out, tag, thread, kAttrTS, ValueKind::Timestamp,
                        "Invalid timestamp!", "TSTOSECS");
}

// The timestamp is taken as local time in the time zone of the server process, since mktime does
// the conversion. With a zone one hour ahead of UTC, 00:30 on 1 January 2000 becomes 23:30 on 31
// December 1999.
bool ToGmtTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
              TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText value;
    if (!ReadValue(thread, tag, kAttrTS, 1, value, true))
        return true;
    DateTimeRecord record;
    struct tm local = {};
    struct tm gmt = {};
    bool valid = ReadAs(thread, ValueKind::Timestamp, value, record) &&
                 DateRecordToTm(&local, record, true);
    if (valid) {
        // Years the C library may not convert are moved into 1970 and the
        // difference is added back afterwards (with that year's zone rules).
        struct tm moved = local;
        int shift = 0;
        // tm_year counts from 1900, so years 1970 to 2038 are converted as they are. The year 2100
        // has tm_year 200, which gives a shift of 130.
        if (moved.tm_year < 70 || moved.tm_year > 138) {
            shift = moved.tm_year - 70;
            moved.tm_year = 70;
        }
        // A negative value asks mktime to work out for itself whether summer time applies on that
        // date.
        moved.tm_isdst = -1;
        const time_t seconds = mktime(&moved);
        // mktime reports failure as -1, and this is tested before gmtime_r fills gmt.
        valid = seconds != static_cast<time_t>(-1) && gmtime_r(&seconds, &gmt) != nullptr;
        // Adding the shift, and not restoring the old year, keeps a change of year made by the
        // conversion. If 1 January 2100 falls back to 31 December 1969 in the moved year, 69 + 130
        // = 199 gives 2099.
        gmt.tm_year += shift;
    }
    CText format;
    thread->GetTimestampFormat(format);
    if (!valid || !WriteTime(gmt, format, *out)) {
        out->AssignString("Invalid timestamp!");
        return true;
    }
    ApplyFormat(thread, tag, out, "TOGMT", nullptr);
    return true;
}

// The time of day is dropped, so 0 and 86399 both give 1 January 1970.
bool SecsToDateTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                   TQueryThread* thread)
{
    return FromSecondsTag(mode, out, tag, thread, ValueKind::Date, "No parameter !", "Error!",
                          "SECSTODATE");
}

bool SecsToTimeTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                   TQueryThread* thread)
{
    return FromSecondsTag(mode, out, tag, thread, ValueKind::Time, "", "Invalid parameter !",
                          "SECSTOTIME");
}

// Negative seconds are valid here, unlike for SecsToTimeTag, because the date can carry them: -1
// is the last second of 1969.
bool SecsToTsTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                 TQueryThread* thread)
{
    return FromSecondsTag(mode, out, tag, thread, ValueKind::Timestamp, "", "Invalid parameter !",
                          "SECSTOTS");
}

bool IsDateTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
               TQueryThread* thread)
{
    return IsKindTag(mode, out, tag, thread, ValueKind::Date);
}

bool IsTimeTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
               TQueryThread* thread)
{
    return IsKindTag(mode, out, tag, thread, ValueKind::Time);
}

bool IsTimestampTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                    TQueryThread* thread)
{
    return IsKindTag(mode, out, tag, thread, ValueKind::Timestamp);
}

// What counts as a number depends on the request's decimal, currency and thousands characters, so
// the same VALUE can be answered differently under other settings. A missing or empty VALUE
// answers "0".
bool IsNumTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
              TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText value;
    bool is = false;
    if (ReadValue(thread, tag, kAttrVALUE, 1, value)) {
        CText decimal, currency, thousands;
        thread->GetDecimalChar(decimal);
        thread->GetCurrencyChar(currency);
        thread->GetThousandsChar(thousands);
        CCalcExpression calculation(thread, decimal, currency, thousands);
        is = calculation.IsNumber(value);
    }
    out->AssignString(is ? "1" : "0");
    return true;
}
