/*
 * Converts between calendar dates, serial day numbers and struct tm, and reads text into struct tm
 * by a format. The day number is the hub: week and ordinal dates are turned into one, go through
 * DayNumberToRecord and end in ValidateDate, which derives weekday and dayOfYear from year, month
 * and day. The scanner only splits text into struct tm fields and checks no ranges. TmToDateRecord
 * does that afterwards, so a scanned text should pass through it before its fields are relied on.
 */
#include "metatags/DateTime.h"

#include <climits>
#include <cstring>

#include "metatags/DateNames.h"

// ---------------------------------------------------------------- calendar

namespace {

// February has 29 here, so ValidateDate needs its separate leap year test to refuse 29 February in
// a common year.
constexpr int32_t kDaysInMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

}  // namespace

int32_t GregorianToDayNumber(int32_t year, int32_t month, int32_t day)
{
    // With -4714 as the lowest year, y below starts at 87 or more and is still positive after the
    // January and February step back.
    if (year == 0 || year < -4714 || month < 1 || month > 12 || day < 1 || day > 31)
        return 0;
    // 64-bit: the terms outgrow 32 bits long before the year does. The
    // range check keeps y positive, so integer division is floor division.
    int64_t y = int64_t(year) + (year < 0 ? 4801 : 4800);
    int64_t m;
    // Years are counted from March (m 0 is March, 11 is February), which puts the leap day at the
    // end of the year where it shifts no later month. January and February therefore belong to the
    // year before.
    if (month <= 2) {
        m = month + 9;
        y -= 1;
    } else {
        m = month - 3;
    }
    // The terms are the days in whole centuries, in the remaining years and in the months before
    // m, where (m * 153 + 2) / 5 gives 0, 31, 61 and so on. For 1 January 2000, y is 6799 and m is
    // 10: 2447124 + 36159 + 306 + 1 - 32045 = 2451545.
    const int64_t n = y / 100 * 146097 / 4 + y % 100 * 1461 / 4 +
                      (m * 153 + 2) / 5 + day - 32045;
    if (n < 1 || n > INT32_MAX)
        return 0;
    return static_cast<int32_t>(n);
}

void DayNumberToGregorian(int32_t dayNumber, int32_t* year, int32_t* month, int32_t* day)
{
    int32_t y = 0, m = 0, d = 0;
    if (dayNumber >= 1) {
        // Working in quarter days keeps the average century of 36524.25 days whole, as 146097. The
        // offset is 4 * 32045 - 1, the counterpart of the 32045 subtracted in
        // GregorianToDayNumber. For 2451545, t is 9934359, c is 67, yy becomes 6799, mm 10 and d
        // 1.
        const int64_t t = int64_t(dayNumber) * 4 + 128179;
        const int64_t c = t / 146097;
        int64_t r = (t % 146097) / 4 * 4 + 3;
        int64_t yy = c * 100 + r / 1461;
        r = (r % 1461) / 4 * 5 + 2;
        int64_t mm = r / 153;
        d = static_cast<int32_t>((r % 153) / 5 + 1);
        // Back from the March count: mm 0 to 9 are March to December, 10 and 11 are January and
        // February of the following year. In the example, 6799 and 10 become 6800 and 1, then 2000
        // once 4800 is taken off.
        if (mm < 10) {
            mm += 3;
        } else {
            yy += 1;
            mm -= 9;
        }
        yy -= 4800;
        // The arithmetic has a year 0 but the calendar here has none, so 0 becomes -1 and -1
        // becomes -2, mirroring the 4801 used for negative years in the other direction.
        if (yy <= 0)
            yy -= 1;
        y = static_cast<int32_t>(yy);
        m = static_cast<int32_t>(mm);
    }
    // A caller may pass null for a part it does not need.
    if (year != nullptr)
        *year = y;
    if (month != nullptr)
        *month = m;
    if (day != nullptr)
        *day = d;
}

int32_t DayOfWeek(int32_t dayNumber)
{
    // Adding 7 before the second remainder keeps the result in 0 to 6 for negative numbers too,
    // and 64 bits let the largest int32_t take the + 1. Day 2451545 gives 2451546 % 7 = 6, a
    // Saturday.
    return static_cast<int32_t>(((int64_t(dayNumber) + 1) % 7 + 7) % 7);
}

bool IsLeapYear(int32_t year)
{
    if (year < 1)
        return false;
    if (year % 400 == 0)
        return true;
    if (year % 100 == 0)
        return false;
    return year % 4 == 0;
}

bool ValidateDate(DateTimeRecord* record)
{
    if (record == nullptr)
        return false;
    // Cleared up front so that each later failure leaves the record marked as having no date. The
    // old weekday and dayOfYear stay in place on failure.
    record->hasDate = 0;
    const int32_t year = record->year, month = record->month, day = record->day;
    if (year <= 0 || month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1])
        return false;
    if (month == 2 && day == 29 && !IsLeapYear(year))
        return false;
    const int32_t dayNumber = GregorianToDayNumber(year, month, day);
    const int32_t firstOfYear = GregorianToDayNumber(year, 1, 1);
    // The fields can be sound and the date still lie past the last day number, which comes back as
    // 0.
    if (dayNumber == 0 || firstOfYear == 0)
        return false;
    record->dayOfYear = dayNumber - firstOfYear + 1;
    const int32_t weekday = DayOfWeek(dayNumber);
    // DayOfWeek has Sunday as 0, the record has it as 7.
    record->weekday = weekday == 0 ? 7 : weekday;
    record->hasDate = 1;
    return true;
}

bool ValidateTime(DateTimeRecord* record)
{
    if (record == nullptr)
        return false;
    // The upper limit of 59 for seconds means a leap second, 60, is refused.
    const bool valid = record->hour >= 0 && record->hour <= 23 && record->minute >= 0 &&
                       record->minute <= 59 && record->second >= 0 && record->second <= 59 &&
                       record->nanoseconds >= 0 && record->nanoseconds < 1000000000;
    record->hasTime = valid ? 1 : 0;
    return valid;
}

int32_t RecordToDayNumber(const DateTimeRecord& record)
{
    const int32_t dayNumber = GregorianToDayNumber(record.year, record.month, record.day);
    int32_t year, month, day;
    DayNumberToGregorian(dayNumber, &year, &month, &day);
    // The zero test is needed on its own: an empty record converts to 0 and back to 0, 0, 0, which
    // would compare equal. 31 February 2001 comes back as 3 March and fails. Years BC pass here,
    // although ValidateDate refuses them.
    if (dayNumber == 0 || year != record.year || month != record.month || day != record.day)
        return -1;
    return dayNumber;
}

bool DayNumberToRecord(int32_t dayNumber, DateTimeRecord* record)
{
    if (record == nullptr)
        return false;
    record->hasDate = 0;
    // The fields are overwritten before validation, so after a false return they hold the
    // converted date, for instance a negative year for a day BC.
    DayNumberToGregorian(dayNumber, &record->year, &record->month, &record->day);
    return ValidateDate(record);
}

bool WeekDateToRecord(int32_t year, int32_t week, int32_t weekday, DateTimeRecord* record)
{
    if (record == nullptr || year <= 0 || week < 1 || week > 53 || weekday < 1 || weekday > 7)
        return false;
    const int32_t firstOfYear = GregorianToDayNumber(year, 1, 1);
    if (firstOfYear == 0)
        return false;
    int32_t w = DayOfWeek(firstOfYear);
    if (w == 0)
        w = 7;
    // ISO week 1 is the week with the year's first Thursday. If 1 January is Monday to Thursday,
    // week 1 starts on the Monday on or before it, otherwise on the next Monday. In 2000 it was a
    // Saturday (w 6), so monday is 2451545 - 6 + 8 = 2451547, 3 January.
    const int64_t monday = w <= 4 ? int64_t(firstOfYear) - w + 1 : int64_t(firstOfYear) - w + 8;
    const int64_t dayNumber = monday + int64_t(week - 1) * 7 + (weekday - 1);
    if (dayNumber < 1 || dayNumber > INT32_MAX || !DayNumberToRecord(int32_t(dayNumber), record))
        return false;
    record->weekday = weekday;
    return true;
}

bool OrdinalDateToRecord(int32_t year, int32_t dayOfYear, DateTimeRecord* record)
{
    if (record == nullptr || year < 1 || dayOfYear < 1 ||
        dayOfYear > (IsLeapYear(year) ? 366 : 365))
        return false;
    const int32_t firstOfYear = GregorianToDayNumber(year, 1, 1);
    // The last day is checked in 64 bits first, because the int32_t sum in the return below must
    // not overflow.
    if (firstOfYear == 0 || int64_t(firstOfYear) + dayOfYear - 1 > INT32_MAX)
        return false;
    return DayNumberToRecord(firstOfYear + dayOfYear - 1, record);
}

// ---------------------------------------------------------------- struct tm

bool DateRecordToTm(struct tm* tm, const DateTimeRecord& record, bool clear)
{
    if (tm == nullptr)
        return false;
    if (record.hasDate) {
        // Validation writes to its argument, so it runs on a copy. This also recomputes weekday
        // and dayOfYear, so stale values in the record do not reach tm.
        DateTimeRecord check = record;
        if (!ValidateDate(&check))
            return false;
        tm->tm_mday = check.day;
        tm->tm_year = check.year - 1900;
        tm->tm_mon = check.month - 1;
        tm->tm_wday = check.weekday == 7 ? 0 : check.weekday;
        tm->tm_yday = check.dayOfYear - 1;
        tm->tm_isdst = -1;
    } else if (clear) {
        tm->tm_mday = 0;
        tm->tm_year = 0;
        tm->tm_mon = 0;
        tm->tm_wday = 0;
        tm->tm_yday = 0;
        tm->tm_isdst = -1;
    }
    if (record.hasTime) {
        // By now the date part may already be in tm, so a false return does not mean that tm is
        // unchanged.
        if (record.hour < 0 || record.hour > 23 || record.minute < 0 || record.minute > 59 ||
            record.second < 0 || record.second > 59 || record.nanoseconds < 0 ||
            record.nanoseconds > 999999999)
            return false;
        tm->tm_hour = record.hour;
        tm->tm_min = record.minute;
        tm->tm_sec = record.second;
    } else if (clear) {
        tm->tm_hour = 0;
        tm->tm_min = 0;
        tm->tm_sec = 0;
    }
    return true;
}

bool TmToDateRecord(DateTimeRecord* record, const struct tm& tm)
{
    if (record == nullptr)
        return false;
    record->Clear();
    // A day of 0 is let through here because it is the sign for "no date" tested further down.
    if (tm.tm_sec < 0 || tm.tm_sec > 59 || tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_hour < 0 ||
        tm.tm_hour > 23 || tm.tm_mday < 0 || tm.tm_mday > 31 || tm.tm_mon < 0 || tm.tm_mon > 11)
        return false;
    record->hour = tm.tm_hour;
    record->minute = tm.tm_min;
    record->second = tm.tm_sec;
    record->nanoseconds = 0;
    record->hasTime = 1;
    const int64_t year = int64_t(tm.tm_year) + 1900;
    if (year < INT32_MIN || year > INT32_MAX)
        return false;
    record->year = static_cast<int32_t>(year);
    record->month = tm.tm_mon + 1;
    record->day = tm.tm_mday;
    // This is how a text read with a time-only format ends up as a time without a date:
    // ScanDateTimeByFormat leaves tm_mday at 0. Year 0 corresponds to a tm_year of -1900.
    if (record->day == 0 || record->year == 0) {
        record->hasDate = 0;
        return true;
    }
    if (!ValidateDate(record)) {
        record->Clear();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- reading by format

namespace {

// Longest word a directive reads; a longer one does not match.
constexpr size_t kMaxScanWord = 63;
// Directives that store a field; a format with more fits no text.
constexpr int kMaxStoringDirectives = 8;

bool IsScanSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsWordByte(char c)
{
    return c != '\0' && !IsScanSpace(c);
}

bool IsMarkerLetter(char c)
{
    return c == 'A' || c == 'P' || c == 'M';
}

// What %t skips: blanks, tabs, vertical tabs, carriage returns, line feeds.
bool IsTabDirectiveSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\r' || c == '\n';
}

bool StoresField(char directive)
{
    // strchr also finds the terminating zero, so the directive passed in must not be '\0'. The
    // format check in ScanDateTimeByFormat tests for that first.
    return std::strchr("AaBbHIMSdmyYp", directive) != nullptr;
}

// Reads a run of bytes accepted by accept, 1 to kMaxScanWord long and not
// followed by another accepted byte.
template <typename Accept>
bool ReadWord(const char*& p, Accept accept, const char** start, size_t* length)
{
    size_t n = 0;
    while (p[n] != '\0' && accept(p[n])) {
        // The word fails as soon as it passes the limit, and p moves only on success.
        if (++n > kMaxScanWord)
            return false;
    }
    if (n == 0)
        return false;
    *start = p;
    *length = n;
    p += n;
    return true;
}

// Leading white space, then 1 to width digits.
bool ReadNumber(const char*& p, int width, int* value)
{
    while (IsScanSpace(*p))
        ++p;
    int n = 0, v = 0;
    // Stopping at width lets directives stand side by side: %H%M reads 1430 as 14 and 30. With at
    // most 4 digits, v cannot overflow.
    while (n < width && *p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        ++p;
        ++n;
    }
    if (n == 0)
        return false;
    *value = v;
    return true;
}

// The field a number directive reads, and its width; null for the other
// directives.
int* NumberField(char directive, struct tm* tm, int* width)
{
    *width = 2;
    switch (directive) {
    case 'H':
    case 'I':
        return &tm->tm_hour;
    case 'M':
        return &tm->tm_min;
    case 'S':
        return &tm->tm_sec;
    case 'd':
        return &tm->tm_mday;
    case 'm':
        return &tm->tm_mon;
    case 'y':
        return &tm->tm_year;
    case 'Y':
        *width = 4;
        return &tm->tm_year;
    default:
        return nullptr;
    }
}

// Index of word among the English names of slots first to first + count - 1
// (exact letter case), comparing only the first prefix bytes of each name
// when prefix is not 0; -1 when none.
int EnglishNameIndex(const char* word, size_t length, int first, int count, size_t prefix)
{
    const DateNameRow& english = DateNameTable[0];
    for (int i = 0; i < count; ++i) {
        const char* name = english.names[first + i];
        const size_t nameLength = std::strlen(name);
        if (prefix != 0) {
            // The length must equal the prefix, so %b accepts Jan but rejects January, since
            // ReadWord takes in the whole run of letters. May matches both %b and %B.
            if (length == prefix && nameLength >= prefix && std::memcmp(word, name, prefix) == 0)
                return i;
        } else if (length == nameLength && std::memcmp(word, name, length) == 0) {
            return i;
        }
    }
    return -1;
}

}  // namespace

const char* ScanDateTimeByFormat(const char* text, const char* format, struct tm* tm)
{
    if (text == nullptr || format == nullptr || tm == nullptr)
        return nullptr;
    std::memset(tm, 0, sizeof *tm);
    // The month is held as 1 to 12 while reading, as %m stores it, and is lowered by 1 at the end.
    // Starting at 1 makes January the default.
    tm->tm_mon = 1;
    tm->tm_isdst = -1;

    // The format is checked for too many storing directives before any text is read. Stepping over
    // the character after each percent sign keeps the d in %%d from being counted.
    int storing = 0;
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f == '%' && f[1] != '\0') {
            if (StoresField(f[1]) && ++storing > kMaxStoringDirectives)
                return nullptr;
            ++f;
        }
    }

    bool yearByY = false;
    bool twelveHour = false;
    int monthFromName = -1;
    // Points into text rather than at a copy. It is judged only after the loop, since %p may come
    // before or after the hour.
    const char* marker = nullptr;
    size_t markerLength = 0;

    const char* p = text;
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%') {
            if (IsScanSpace(*f)) {
                while (IsScanSpace(*p))
                    ++p;
            } else if (*p != *f) {
                return nullptr;
            } else {
                ++p;
            }
            continue;
        }
        const char directive = *++f;
        if (directive == '\0')
            return nullptr;
        int width;
        if (int* field = NumberField(directive, tm, &width)) {
            if (!ReadNumber(p, width, field))
                return nullptr;
            if (directive == 'I')
                twelveHour = true;
            // %y and %Y share tm_year, so the last one read decides how the value is interpreted.
            if (directive == 'y' || directive == 'Y')
                yearByY = directive == 'Y';
            continue;
        }
        const char* word = nullptr;
        size_t length = 0;
        switch (directive) {
        case 'A':
        case 'a':
        case 'B':
        case 'b': {
            if (!ReadWord(p, IsAsciiLetter, &word, &length))
                return nullptr;
            const bool month = directive == 'B' || directive == 'b';
            const size_t prefix = (directive == 'b' || directive == 'a') ? 3 : 0;
            const int index =
                month ? EnglishNameIndex(word, length, kDateNameMonths, 12, prefix)
                      : EnglishNameIndex(word, length, kDateNameDays, 7, prefix);
            if (index < 0)
                return nullptr;
            // A month name is kept apart so that it wins over %m whatever their order. A day name
            // only has to match: it is not stored and not compared with the date.
            if (month)
                monthFromName = index;
            break;
        }
        case 'p':
            if (!ReadWord(p, IsMarkerLetter, &marker, &markerLength))
                return nullptr;
            break;
        case 't':
            // Unlike a blank in the format, %t needs at least one white space character.
            if (!ReadWord(p, IsTabDirectiveSpace, &word, &length))
                return nullptr;
            break;
        case '%':
            if (*p != '%')
                return nullptr;
            ++p;
            break;
        default:
            while (IsScanSpace(*p))
                ++p;
            if (!ReadWord(p, IsWordByte, &word, &length))
                return nullptr;
            break;
        }
    }

    // Turns the year into an offset from 1900: 24 becomes 124 (2024), 75 stays 75 (1975), and 2024
    // read by %Y becomes 124. Without a year directive the 0 becomes 100, the year 2000.
    if (tm->tm_year < 38)
        tm->tm_year += 100;
    else if (yearByY && tm->tm_year > 199)
        tm->tm_year -= 1900;
    tm->tm_mon -= 1;
    if (monthFromName >= 0)
        tm->tm_mon = monthFromName;
    // The marker counts only for hours read by %I. 3 PM becomes 15, 12 PM stays 12 and 12 AM
    // becomes 0. Anything other than exactly PM, including no marker, is taken as AM.
    if (twelveHour) {
        const bool pm = markerLength == 2 && std::memcmp(marker, "PM", 2) == 0;
        if (pm && tm->tm_hour < 12)
            tm->tm_hour += 12;
        else if (!pm && tm->tm_hour == 12)
            tm->tm_hour = 0;
    }
    // Text left over is not an error here. A caller that needs the whole text to match must check
    // that the result points at its end.
    return p;
}
