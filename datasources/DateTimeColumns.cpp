// Date, time and timestamp columns as text in the request's formats, and
// the reformatting of a date value between two formats.
//
// strftime with the 64-bit time_t of glibc formats every year, so one path
// serves all dates. Should it still fail (no room, or a format that writes
// nothing) the value is written by the numeric formatter below, which knows
// nothing of calendars and so is safe for any year.

#include <cstdio>
#include <cstring>
#include <ctime>

#include "datasources/DataSource.h"
#include "metatags/DateTime.h"

namespace {

constexpr uint32_t kFormatBufferSize = 255;

// Fills in the weekday and the day of the year of a date held in tm.
void CompleteDate(struct tm& tm)
{
    DateTimeRecord record;
    if (TmToDateRecord(&record, tm) && record.hasDate != 0)
        DateRecordToTm(&tm, record, false);
}

// Midnight of a date, daylight saving unknown.
struct tm DateOnly(int year, unsigned month, unsigned day)
{
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = static_cast<int>(month) - 1;
    tm.tm_mday = static_cast<int>(day);
    tm.tm_isdst = -1;
    return tm;
}

// Writes tm by format using only its numbers: %Y %y %m %d %H %M %S %j and
// %%; every other directive is written as it stands. Returns the length
// written (cut to size - 1).
uint32_t FormatNumerically(const struct tm& tm, const char* format, char* out, uint32_t size)
{
    if (size == 0)
        return 0;
    uint32_t length = 0;
    auto put = [&](const char* text) {
        for (; *text != '\0' && length + 1 < size; ++text)
            out[length++] = *text;
    };
    char number[32];
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%' || p[1] == '\0') {
            const char one[2] = {*p, '\0'};
            put(one);
            continue;
        }
        ++p;
        number[0] = '\0';
        switch (*p) {
        case 'Y': std::snprintf(number, sizeof number, "%d", tm.tm_year + 1900); break;
        case 'y': std::snprintf(number, sizeof number, "%02d", ((tm.tm_year + 1900) % 100 + 100) % 100); break;
        case 'm': std::snprintf(number, sizeof number, "%02d", tm.tm_mon + 1); break;
        case 'd': std::snprintf(number, sizeof number, "%02d", tm.tm_mday); break;
        case 'H': std::snprintf(number, sizeof number, "%02d", tm.tm_hour); break;
        case 'M': std::snprintf(number, sizeof number, "%02d", tm.tm_min); break;
        case 'S': std::snprintf(number, sizeof number, "%02d", tm.tm_sec); break;
        case 'j': std::snprintf(number, sizeof number, "%03d", tm.tm_yday + 1); break;
        case '%': std::snprintf(number, sizeof number, "%%"); break;
        default: std::snprintf(number, sizeof number, "%%%c", *p); break;
        }
        put(number);
    }
    out[length] = '\0';
    return length;
}

// strftime, or the numeric formatter when strftime writes nothing for a
// format that is not empty. Returns the text length + 1.
uint32_t WriteDate(const struct tm& tm, const char* format, char* out, uint32_t size)
{
    if (size == 0)
        return 0;
    out[0] = '\0';
    if (*format == '\0')
        return 1;
    size_t length = std::strftime(out, size, format, &tm);
    if (length == 0)
        length = FormatNumerically(tm, format, out, size);
    return static_cast<uint32_t>(length) + 1;
}

}  // namespace

uint32_t TDataSource::FormatDateParts(struct tm& tm, char* buffer, uint32_t size,
                                      const CText& format, const char* fallback) const
{
    const char* pattern = format.GetString();
    if (owner == nullptr && format.IsEmpty())
        pattern = fallback;
    CompleteDate(tm);
    return WriteDate(tm, pattern, buffer, size);
}

uint32_t TDataSource::ConvertDateColumn(char* buffer, uint32_t size, const CText& format) const
{
    TDateColumn date{};
    std::memcpy(&date, buffer, sizeof date);
    struct tm tm = DateOnly(date.year, date.month, date.day);
    return FormatDateParts(tm, buffer, size, format, "%Y/%m/%d");
}

uint32_t TDataSource::ConvertTimestampColumn(char* buffer, uint32_t size,
                                             const CText& format) const
{
    TTimestampColumn stamp{};
    std::memcpy(&stamp, buffer, sizeof stamp);
    struct tm tm = DateOnly(stamp.year, stamp.month, stamp.day);
    tm.tm_hour = stamp.hour;
    tm.tm_min = stamp.minute;
    tm.tm_sec = stamp.second;
    return FormatDateParts(tm, buffer, size, format, "%Y/%m/%d %H:%M:%S");
}

uint32_t TDataSource::ConvertTimeColumn(char* buffer, uint32_t size, const CText& format) const
{
    TTimeColumn time{};
    std::memcpy(&time, buffer, sizeof time);
    // A time column has no date: it is shown on today's date.
    const std::time_t now = std::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    tm.tm_hour = time.hour;
    tm.tm_min = time.minute;
    tm.tm_sec = time.second;
    tm.tm_isdst = -1;
    const char* pattern = format.GetString();
    if (format.IsEmpty())
        pattern = owner == nullptr ? "%H:%M:%S" : "%X";
    return WriteDate(tm, pattern, buffer, size);
}

void TDataSource::FormatDateTime(CText& value, const CText& inputFormat,
                                 const CText& outputFormat)
{
    if (value.IsEmpty() || inputFormat.IsEmpty() || outputFormat.IsEmpty())
        return;
    struct tm tm {};
    ScanDateTimeByFormat(value.GetString(), inputFormat.GetString(), &tm);
    char out[kFormatBufferSize];
    WriteDate(tm, outputFormat.GetString(), out, sizeof out);
    value.AssignString(out);
}
