/*
 * Checks the calendar arithmetic on day numbers and records, the conversion to and from struct tm,
 * and the reading of text by a strftime-like format. Day numbers start at 1 on 25 November -4714,
 * which leaves 0 to mean "no such date"; RecordToDayNumber answers -1 instead. Validation also
 * writes to the record: it fills in weekday and day of the year and sets or clears the flags that
 * say which half of the record counts. Weekdays need care, as records number Sunday 7 while
 * DayOfWeek and struct tm number it 0.
 */
#include "metatags/DateTime.h"

#include <cstring>
#include <string>

#include "Utf8Locale.h"

namespace {

using CalendarTest = Utf8LocaleTest;
using ScanDateTimeTest = Utf8LocaleTest;

// Leaves hasDate alone, so a test that needs the date to count must set the flag itself or
// validate the record.
DateTimeRecord Date(int32_t year, int32_t month, int32_t day)
{
    DateTimeRecord r;
    r.year = year;
    r.month = month;
    r.day = day;
    return r;
}

TEST_F(CalendarTest, DayNumbersAtTheEdgesAndAcrossLeapYears)
{
    // Years run from -1 straight to 1, as the neighbouring numbers 1721425 and 1721426 show. The
    // year 6000000 would need about 2.19 billion days, more than a signed 32-bit number holds.
    const struct {
        int32_t year, month, day, dayNumber;
    } cases[] = {
        {2000, 1, 1, 2451545},
        {-4714, 11, 25, 1},   // the first day
        {-4714, 11, 24, 0},   // before it
        {-4715, 12, 31, 0},   // a year before -4714
        {0, 6, 1, 0},         // there is no year 0
        {2000, 13, 1, 0},
        {2000, 0, 1, 0},
        {2000, 1, 32, 0},
        {2000, 1, 0, 0},
        {1, 1, 1, 1721426},
        {-1, 12, 31, 1721425},  // 1 BC is followed by AD 1
        {1582, 10, 4, 2299150},
        {1582, 10, 15, 2299161},  // proleptic: no days dropped
        {2000, 2, 29, 2451604},
        {2000, 3, 1, 2451605},
        {1900, 2, 28, 2415079},
        {1900, 3, 1, 2415080},  // 1900 is no leap year
        {6000000, 1, 1, 0},     // past what a day number holds: refused, never wrapped
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.dayNumber, GregorianToDayNumber(c.year, c.month, c.day))
            << c.year << "-" << c.month << "-" << c.day;
        // Day number 0 stands for a refused date, so there is nothing to convert back.
        if (c.dayNumber > 0) {
            int32_t y, m, d;
            DayNumberToGregorian(c.dayNumber, &y, &m, &d);
            EXPECT_EQ(c.year, y);
            EXPECT_EQ(c.month, m);
            EXPECT_EQ(c.day, d);
        }
    }
}

TEST_F(CalendarTest, DayNumbersRoundTripAndCountWeekdays)
{
    // 997 is prime and shares no factor with the 7 days of the week or the 4 and 400 years of the
    // leap cycles, so the samples drift through them without testing all four million days.
    for (int32_t n = 1; n < 4000000; n += 997) {
        int32_t y, m, d;
        DayNumberToGregorian(n, &y, &m, &d);
        ASSERT_NE(0, y);
        ASSERT_EQ(n, GregorianToDayNumber(y, m, d)) << n;
    }
    // Starts from sevens to show that a refused number overwrites the outputs with zeros.
    int32_t y = 7, m = 7, d = 7;
    DayNumberToGregorian(0, &y, &m, &d);
    EXPECT_EQ(0, y + m + d);
    DayNumberToGregorian(INT32_MAX, &y, &m, &d);  // the largest never overflows
    // The true year is about 5.87 million. An overflow on the way would give something far smaller
    // or negative.
    EXPECT_GT(y, 5000000);

    EXPECT_EQ(6, DayOfWeek(2451545));  // 1 January 2000, a Saturday
    EXPECT_EQ(0, DayOfWeek(2451546));
    EXPECT_EQ(1, DayOfWeek(GregorianToDayNumber(2000, 1, 31)));
}

TEST_F(CalendarTest, LeapYearsAndValidation)
{
    // Year 0 and negative years count as no leap years here, although the day numbers accept
    // negative years.
    const struct {
        int32_t year;
        bool leap;
    } years[] = {{2000, true}, {1900, false}, {2004, true}, {2001, false}, {1600, true},
                 {0, false},   {-4, false}};
    for (const auto& c : years)
        EXPECT_EQ(c.leap, IsLeapYear(c.year)) << c.year;

    DateTimeRecord r = Date(2000, 2, 29);
    ASSERT_TRUE(ValidateDate(&r));
    EXPECT_EQ(1, r.hasDate);
    // Counts from 1: 31 days of January plus 29 make 60.
    EXPECT_EQ(60, r.dayOfYear);
    EXPECT_EQ(2, r.weekday);  // Tuesday
    r = Date(2000, 12, 31);
    ASSERT_TRUE(ValidateDate(&r));
    EXPECT_EQ(366, r.dayOfYear);
    r = Date(2000, 1, 2);
    ASSERT_TRUE(ValidateDate(&r));
    EXPECT_EQ(7, r.weekday);  // Sunday is 7

    // Negative years are refused here too, so validation is narrower than GregorianToDayNumber.
    // The loop works on a copy because the flag is set first, to show that a failure clears it.
    for (DateTimeRecord bad : {Date(1999, 2, 29), Date(2000, 4, 31), Date(0, 1, 1),
                               Date(2000, 13, 1), Date(2000, 1, 0), Date(-5, 1, 1)}) {
        bad.hasDate = 1;
        EXPECT_FALSE(ValidateDate(&bad));
        EXPECT_EQ(0, bad.hasDate);
    }

    DateTimeRecord t;
    t.hour = 23, t.minute = 59, t.second = 59, t.nanoseconds = 999999999;
    EXPECT_TRUE(ValidateTime(&t));
    EXPECT_EQ(1, t.hasTime);
    // Each row breaks one limit: hour 24, minute 60, second 60, a full billion nanoseconds, or an
    // hour below 0. The first entry names std::tuple, which gives the braced ones after it their
    // type.
    for (auto [h, m, s, ns] : {std::tuple{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0},
                               {0, 0, 0, 1000000000}, {-1, 0, 0, 0}}) {
        t.hour = h, t.minute = m, t.second = s, t.nanoseconds = ns;
        EXPECT_FALSE(ValidateTime(&t));
        EXPECT_EQ(0, t.hasTime);
    }
}

TEST_F(CalendarTest, RecordDayNumbersWeekAndOrdinalDates)
{
    EXPECT_EQ(2451545, RecordToDayNumber(Date(2000, 1, 1)));
    // 30 February must not slide into March, as plain day arithmetic would let it.
    EXPECT_EQ(-1, RecordToDayNumber(Date(2000, 2, 30)));  // would be 1 March
    EXPECT_EQ(-1, RecordToDayNumber(Date(0, 1, 1)));

    DateTimeRecord r;
    ASSERT_TRUE(DayNumberToRecord(2451545 + 30, &r));
    EXPECT_EQ(2000, r.year);
    EXPECT_EQ(1, r.month);
    EXPECT_EQ(31, r.day);
    EXPECT_EQ(1, r.weekday);
    EXPECT_FALSE(DayNumberToRecord(0, &r));

    // Week 1 is the one with the year's first Thursday. 1 January 2009 was itself a Thursday, so
    // that week began on Monday 29 December 2008. Week 53 is accepted even in a year that lacks
    // it: Monday of 2001-W53 is 31 December, so Tuesday falls in 2002. Week 54 is refused.
    const struct {
        int32_t year, week, weekday, y, m, d;
    } weeks[] = {
        {2000, 5, 1, 2000, 1, 31},
        {2009, 1, 1, 2008, 12, 29},  // week 1 starts in the year before
        {2004, 53, 7, 2005, 1, 2},
        {2001, 53, 2, 2002, 1, 1},   // 2001 has no week 53: runs into 2002
        {2005, 1, 1, 2005, 1, 3},    // 1 January 2005 (Saturday) is in 2004's last week
    };
    for (const auto& c : weeks) {
        ASSERT_TRUE(WeekDateToRecord(c.year, c.week, c.weekday, &r)) << c.year << "W" << c.week;
        EXPECT_EQ(c.y, r.year);
        EXPECT_EQ(c.m, r.month);
        EXPECT_EQ(c.d, r.day);
        EXPECT_EQ(c.weekday, r.weekday);
    }
    EXPECT_FALSE(WeekDateToRecord(2000, 0, 1, &r));
    EXPECT_FALSE(WeekDateToRecord(2000, 54, 1, &r));
    EXPECT_FALSE(WeekDateToRecord(2000, 1, 8, &r));

    ASSERT_TRUE(OrdinalDateToRecord(2000, 366, &r));
    EXPECT_EQ(12, r.month);
    EXPECT_EQ(31, r.day);
    EXPECT_EQ(366, r.dayOfYear);
    EXPECT_FALSE(OrdinalDateToRecord(1999, 366, &r));
    EXPECT_FALSE(OrdinalDateToRecord(2000, 0, &r));
}

TEST_F(CalendarTest, RecordsAndBrokenDownTime)
{
    DateTimeRecord r = Date(2000, 1, 31);
    r.hasDate = 1;
    r.hour = 13, r.minute = 5, r.second = 9, r.hasTime = 1;
    struct tm tm;
    // Fills the structure with junk, so that a field the conversion fails to write would show up.
    std::memset(&tm, 0x55, sizeof tm);
    ASSERT_TRUE(DateRecordToTm(&tm, r, true));
    // struct tm counts years from 1900, and months and days of the year from 0. tm_isdst is -1 to
    // leave the question of daylight time open, as mktime expects it.
    EXPECT_EQ(100, tm.tm_year);
    EXPECT_EQ(0, tm.tm_mon);
    EXPECT_EQ(31, tm.tm_mday);
    EXPECT_EQ(1, tm.tm_wday);
    EXPECT_EQ(30, tm.tm_yday);
    EXPECT_EQ(-1, tm.tm_isdst);
    EXPECT_EQ(13, tm.tm_hour);

    DateTimeRecord back;
    ASSERT_TRUE(TmToDateRecord(&back, tm));
    EXPECT_EQ(1, back.hasDate);
    EXPECT_EQ(1, back.hasTime);
    EXPECT_EQ(31, back.day);
    EXPECT_EQ(1, back.weekday);

    // Time only: clear zeroes the date fields.
    DateTimeRecord timeOnly;
    // tm still holds the date from above, with day 31, so the zero below proves the clearing.
    timeOnly.hasTime = 1;
    timeOnly.hour = 7;
    ASSERT_TRUE(DateRecordToTm(&tm, timeOnly, true));
    EXPECT_EQ(0, tm.tm_mday);
    EXPECT_EQ(7, tm.tm_hour);

    DateTimeRecord invalid = Date(1999, 2, 29);
    // With the flag set the date counts and is checked, and 1999 had no 29 February.
    invalid.hasDate = 1;
    EXPECT_FALSE(DateRecordToTm(&tm, invalid, true));

    // A day of 0 is taken to mean that there is no date, the same state that clearing produces
    // above. The time is still carried over.
    struct tm noDate = {};
    noDate.tm_hour = 10;
    ASSERT_TRUE(TmToDateRecord(&back, noDate));
    EXPECT_EQ(0, back.hasDate);
    EXPECT_EQ(1, back.hasTime);
    EXPECT_EQ(10, back.hour);

    struct tm bad = {};
    // Months run from 0 to 11, so 12 is one too many, and 1 below is February.
    bad.tm_mon = 12;
    bad.tm_mday = 1;
    EXPECT_FALSE(TmToDateRecord(&back, bad));
    bad.tm_mon = 1;
    bad.tm_mday = 30;  // 30 February
    EXPECT_FALSE(TmToDateRecord(&back, bad));
    // A refused date takes the time down with it, although hour 0 would be valid.
    EXPECT_EQ(0, back.hasTime);
}

TEST_F(ScanDateTimeTest, ReadsByFormat)
{
    // Fields the format doesn't name start as January 2000, day 0 and hour 0. Two-digit years turn
    // at 38: 37 is 2037 and 38 is 1938, and %Y treats 0037 the same way. A weekday name is read
    // but not checked against the date, so "Fri 31" passes though 31 January 2000 was a Monday. A
    // zone name is read over without effect.
    const struct {
        const char* text;
        const char* format;
        int year, month, day, hour;  // year and month as written; day 0 = none
    } cases[] = {
        {"12/31/99", "%m/%d/%y", 1999, 12, 31, 0},
        {"01/01/05", "%m/%d/%y", 2005, 1, 1, 0},
        {"01/01/37", "%m/%d/%y", 2037, 1, 1, 0},
        {"01/01/38", "%m/%d/%y", 1938, 1, 1, 0},
        {"12/31/1999", "%m/%d/%Y", 1999, 12, 31, 0},
        {"1/2/0037", "%m/%d/%Y", 2037, 1, 2, 0},
        {"December 31 1999", "%B %d %Y", 1999, 12, 31, 0},
        {"Dec 31 1999", "%b %d %Y", 1999, 12, 31, 0},
        {"Friday, 31-Dec-1999 23:59:59 GMT", "%A, %d-%b-%Y %H:%M:%S GMT", 1999, 12, 31, 23},
        {"Fri 31", "%a %d", 2000, 1, 31, 0},
        {"12:30:00 PM", "%I:%M:%S %p", 2000, 1, 0, 12},
        {"12:30:00 AM", "%I:%M:%S %p", 2000, 1, 0, 0},
        {"01:30:00 PM", "%I:%M:%S %p", 2000, 1, 0, 13},
        {"01:30:00 AM", "%I:%M:%S %p", 2000, 1, 0, 1},
        {"12:30:00", "%H:%M:%S", 2000, 1, 0, 12},
        {"2000\t \n01", "%Y%t%m", 2000, 1, 0, 0},
        {"50% 2000", "50%% %Y", 2000, 1, 0, 0},
        {"CET 2000", "%Z %Y", 2000, 1, 0, 0},
        {"2000   -01", "%Y -%m", 2000, 1, 0, 0},  // a blank matches any white space
        {"2000-01", "%Y -%m", 2000, 1, 0, 0},     // ... also none
    };
    for (const auto& c : cases) {
        struct tm tm;
        const char* end = ScanDateTimeByFormat(c.text, c.format, &tm);
        ASSERT_NE(nullptr, end) << c.text << " / " << c.format;
        // The return value points behind the last character used, so the terminator means that the
        // whole text was read.
        EXPECT_EQ('\0', *end) << c.text;
        EXPECT_EQ(c.year, tm.tm_year + 1900) << c.text;
        EXPECT_EQ(c.month, tm.tm_mon + 1) << c.text;
        EXPECT_EQ(c.day, tm.tm_mday) << c.text;
        EXPECT_EQ(c.hour, tm.tm_hour) << c.text;
        EXPECT_EQ(-1, tm.tm_isdst);
    }
}

TEST_F(ScanDateTimeTest, RefusesWhatDoesNotFit)
{
    const std::string longWord(70, 'x');
    const std::string longName = "Wednesday" + std::string(60, 'y') + " 1";
    // "Decem" is neither the full name nor the short one, and a prefix is not enough. The rows
    // with 70 characters pass the limit on the length of a word, even where %Z would take any
    // name.
    const struct {
        std::string text;
        const char* format;
    } cases[] = {
        {"december 31 1999", "%B %d %Y"},  // names keep their letter case
        {"Decem 31 1999", "%b %d %Y"},
        {"Fryday 31", "%A %d"},
        {"12/31", "%m/%d/%Y"},       // text ends first
        {"12-31-1999", "%m/%d/%Y"},  // literal differs
        {"200001", "%Y%t%m"},        // %t needs white space
        {"x 2000", "%t%Y"},
        {"1999", "%Y %"},            // a lone percent sign
        {"1 1 1 1 1 1 1 1 1", "%d %d %d %d %d %d %d %d %d"},  // nine stored fields
        {longWord + " 2000", "%Z %Y"},  // words are bounded
        {longName, "%A %d"},
        {std::string(70, 'A'), "%p"},
        {"ab", "%d"},
    };
    for (const auto& c : cases) {
        struct tm tm;
        EXPECT_EQ(nullptr, ScanDateTimeByFormat(c.text.c_str(), c.format, &tm))
            << c.text << " / " << c.format;
    }

    struct tm tm;
    const char* text = "12/31/1999 extra";
    // Text left over is no failure: the result points at the blank after the 10 characters of the
    // date, and the caller decides whether the rest matters.
    EXPECT_EQ(text + 10, ScanDateTimeByFormat(text, "%m/%d/%Y", &tm));
    // Eight stored fields are the most that fit, one fewer than in the refused row above.
    EXPECT_NE(nullptr, ScanDateTimeByFormat("1 1 1 1 1 1 1 1", "%d %d %d %d %d %d %d %d", &tm));
}

}  // namespace
