// Dates and times as the meta tags compute with them: DateTimeRecord, the
// calendar arithmetic on serial day numbers, the conversions between a
// record and the C library's broken-down time (struct tm), and reading a
// text by a strftime-style format (ScanDateTimeByFormat).
//
// Serial day numbers are Julian day numbers of the proleptic Gregorian
// calendar: day 1 is 25 November 4714 BC, 1 January 2000 is 2451545. Years
// before year 1 count BC (-1 is 1 BC); there is no year 0.
//
// Everything here is a pure function of its arguments: no state, no locale.
#pragma once

#include <cstdint>
#include <ctime>

struct DateTimeRecord {
    int32_t hasTime = 0;      // 1 when the time fields are valid
    int32_t hasDate = 0;      // 1 when the date fields are valid
    int32_t hour = 0;         // 0 to 23
    int32_t minute = 0;       // 0 to 59
    int32_t second = 0;       // 0 to 59
    int32_t nanoseconds = 0;  // 0 to 999999999
    int32_t year = 0;         // 1 and up
    int32_t month = 0;        // 1 to 12
    int32_t day = 0;          // 1 to the month's length
    int32_t weekday = 0;      // 1 Monday to 7 Sunday
    int32_t dayOfYear = 0;    // 1 to 366

    void Clear() { *this = DateTimeRecord(); }
};

// --- Calendar arithmetic ---

// The day number of a date; 0 for year 0, a year before -4714, a month
// outside 1 to 12, a day outside 1 to 31, a date before 25 November 4714 BC
// and a date past the last day number an int32_t holds. The day is not
// checked against the month's length (31 February counts on into March).
int32_t GregorianToDayNumber(int32_t year, int32_t month, int32_t day);
// The date of a day number; 0, 0, 0 for a number below 1.
void DayNumberToGregorian(int32_t dayNumber, int32_t* year, int32_t* month, int32_t* day);
// 0 Sunday to 6 Saturday.
int32_t DayOfWeek(int32_t dayNumber);
// Gregorian rule; false for years below 1.
bool IsLeapYear(int32_t year);
// Checks year (above 0), month and day, then fills weekday and dayOfYear and
// sets hasDate. False (hasDate 0) when the date does not exist.
bool ValidateDate(DateTimeRecord* record);
// Checks hour, minute, second and nanoseconds and sets hasTime accordingly.
bool ValidateTime(DateTimeRecord* record);
// The day number of the record's date; -1 when the fields name no date
// (converting the number back does not give the same year, month and day).
int32_t RecordToDayNumber(const DateTimeRecord& record);
// Clears hasDate, fills year, month and day from the day number and
// validates. False when the number names no date of year 1 or later.
bool DayNumberToRecord(int32_t dayNumber, DateTimeRecord* record);
// ISO week date: year above 0, week 1 to 53, weekday 1 (Monday) to 7. Fills
// the record's date (a week 53 a year does not have runs into the next year)
// and keeps the given weekday. False when the fields are out of range.
bool WeekDateToRecord(int32_t year, int32_t week, int32_t weekday, DateTimeRecord* record);
// Ordinal date: year at least 1, dayOfYear 1 to 365 (366 in a leap year).
bool OrdinalDateToRecord(int32_t year, int32_t dayOfYear, DateTimeRecord* record);

// --- struct tm ---

// Copies the record into tm: with a date (validated again) day, year - 1900,
// month - 1, weekday (Sunday 0), dayOfYear - 1 and tm_isdst -1; with a time,
// hour, minute and second. Absent parts are zeroed when clear is set and
// left alone otherwise. False when a present part is invalid.
bool DateRecordToTm(struct tm* tm, const DateTimeRecord& record, bool clear);
// Reads tm into the record (nanoseconds 0, hasTime 1). A day or year of 0
// means the tm holds no date: true with hasDate 0. False (record cleared)
// when a field is out of range or the date does not exist.
bool TmToDateRecord(DateTimeRecord* record, const struct tm& tm);

// --- Reading by format ---

// Reads text by a strftime-style format: %d %m %y %Y %H %I %M %S read
// numbers of at most 2 (%Y: 4) digits, %A %a %B %b English day and month
// names (exact letter case; %b and %a the first three letters), %p the
// marker (letters A, P, M), %t white space, %% a percent sign, and any other
// directive skips one word. A blank in the format matches any white space
// (also none); other characters must match exactly. Words are at most 63
// characters; a longer word does not match. At most 8 directives that store
// something are allowed.
//
// Two-digit years 00 to 37 are 2000 to 2037, 38 to 99 are 1938 to 1999. tm
// is cleared first (month January, tm_isdst -1); without a date directive
// tm_mday stays 0. Returns the position in text just after what the format
// read, or null when the text does not fit the whole format.
const char* ScanDateTimeByFormat(const char* text, const char* format, struct tm* tm);
