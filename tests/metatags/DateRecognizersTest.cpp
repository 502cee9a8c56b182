/*
 * Feeds date and time texts to the recognizers and checks which one takes a text and what it
 * writes into the record. RecognizeDateTime answers 0 for ISO texts, 1 for the strict form, 2 for
 * numeric dates and 3 for free-form ones; where both ISO and another would fit, ISO wins. Tables
 * of texts go through Check, which compares the recognizer first and the fields after it. Direct
 * calls to a single recognizer show limits that the combined call would hide. The patterns must be
 * compiled before any of this, which the fixture does.
 */
#include "metatags/DateRecognizers.h"

#include <ctime>
#include <string>

#include "Utf8Locale.h"

namespace {

class DateRecognizersTest : public Utf8LocaleTest {
protected:
    void SetUp() override
    {
        // The base has to run first, so that its locale is in force when the patterns are
        // compiled.
        Utf8LocaleTest::SetUp();
        // Compiled under the UTF-8 locale: the patterns' raw bytes must still
        // be taken as Latin-1.
        ASSERT_TRUE(CompileDatePatterns());
    }

    // Two-digit years are expected in the current century by local time, so it is worked out at
    // run time. tm_year counts from 1900: 124 gives 2024, and the integer division cuts that to
    // 2000.
    static int32_t Century()
    {
        const time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        return (local.tm_year + 1900) / 100 * 100;
    }
};

// The defaults let a table row stop after the day when no time is expected. Year 0 can stand for
// "no date" because the calendar used here has no such year.
struct Expected {
    const char* text;
    int32_t recognizer;  // kDateUnrecognized: refused by all
    int32_t year, month, day;  // year 0: no date
    // -1 is needed as the mark because hour 0 is a real result: "12:00:00 AM" gives it.
    int32_t hour = -1, minute = 0, second = 0, nanoseconds = 0;  // hour -1: no time
};

void Check(const Expected& c)
{
    DateTimeRecord r;
    // A mismatch leaves Check but not the caller's loop, so the remaining rows still run. For a
    // refused text the record's contents are not looked at.
    ASSERT_EQ(c.recognizer, RecognizeDateTime(c.text, &r)) << c.text;
    if (c.recognizer == kDateUnrecognized)
        return;
    // The flag is compared even when no date is expected, so a time alone must not claim to have
    // one.
    EXPECT_EQ(c.year != 0 ? 1 : 0, r.hasDate) << c.text;
    if (c.year != 0) {
        EXPECT_EQ(c.year, r.year) << c.text;
        EXPECT_EQ(c.month, r.month) << c.text;
        EXPECT_EQ(c.day, r.day) << c.text;
    }
    EXPECT_EQ(c.hour >= 0 ? 1 : 0, r.hasTime) << c.text;
    if (c.hour >= 0) {
        EXPECT_EQ(c.hour, r.hour) << c.text;
        EXPECT_EQ(c.minute, r.minute) << c.text;
        EXPECT_EQ(c.second, r.second) << c.text;
        EXPECT_EQ(c.nanoseconds, r.nanoseconds) << c.text;
    }
}

constexpr int32_t kNone = kDateUnrecognized;

TEST_F(DateRecognizersTest, Iso8601)
{
    // Week 1 of 2000 starts on Monday 3 January, so W05-1 is 28 days later, 31 January; day 031 of
    // the year is the same date. The number of bare digits picks the form: eight for a date, seven
    // for a day of the year, six for a time. A fraction is scaled to nanoseconds, ",5" becoming
    // 500000000.
    const Expected cases[] = {
        {"2000-01-31", 0, 2000, 1, 31},
        {"20000131", 0, 2000, 1, 31},
        {"2000-W05-1", 0, 2000, 1, 31},
        {"2000W051", 0, 2000, 1, 31},
        {"2000-031", 0, 2000, 1, 31},
        {"2000031", 0, 2000, 1, 31},
        {"2000-01-31T12:30:00,5", 0, 2000, 1, 31, 12, 30, 0, 500000000},
        {"20000131T123000.123456789", 0, 2000, 1, 31, 12, 30, 0, 123456789},
        {"T12:30:00", 0, 0, 0, 0, 12, 30, 0},
        {"12:30:00", 0, 0, 0, 0, 12, 30, 0},
        {"123000", 0, 0, 0, 0, 12, 30, 0},
        {"2000-0131", kNone, 0, 0, 0},  // hyphen on one side only
        {"2000-W051", kNone, 0, 0, 0},
        {"12:3000", kNone, 0, 0, 0},    // colon on one side only
        {"2000-01-31T12:30:00T", kNone, 0, 0, 0},
        {"2000-01-31T", kNone, 0, 0, 0},
        {"2000-02-30", kNone, 0, 0, 0},
        {"1999-366", kNone, 0, 0, 0},
        {"2000-01-31T12:30:00.1234567890", kNone, 0, 0, 0},  // ten fraction digits
    };
    for (const Expected& c : cases)
        Check(c);
    DateTimeRecord r;
    // The longest valid form, with nine fraction digits, has 29 characters.
    EXPECT_FALSE(RecognizeIsoDateTime("2000-01-31T12:30:00,123456789X", &r));  // 30 characters
}

TEST_F(DateRecognizersTest, Strict)
{
    // ISO wants a T between date and time, so the blank is what brings these texts to recognizer
    // 1. It must be exactly one blank, and hour 24 is refused.
    const Expected cases[] = {
        {"2000-01-31 12:30:00.25", 1, 2000, 1, 31, 12, 30, 0, 250000000},
        {"2000-01-31 23:59:59", 1, 2000, 1, 31, 23, 59, 59},
        {"2000-01-31  12:30:00", kNone, 0, 0, 0},
        {"2000-01-31 12:30:00 x", kNone, 0, 0, 0},
        {"2000-01-31 24:00:00", kNone, 0, 0, 0},
    };
    for (const Expected& c : cases)
        Check(c);
    DateTimeRecord r;
    // Called directly, this recognizer takes a plain date too, which the combined call would
    // credit to ISO. Compact dates and comma fractions it leaves to ISO.
    EXPECT_TRUE(RecognizeStrictDateTime("2000-01-31", &r));
    EXPECT_FALSE(RecognizeStrictDateTime("20000131", &r));
    EXPECT_FALSE(RecognizeStrictDateTime("12:30:00,5", &r));
}

TEST_F(DateRecognizersTest, NumericAndTwoDigitYears)
{
    const int32_t century = Century();
    // A number above 12 can't be a month, and 99 can only be a year. 05/03/05 is read as 5 March,
    // with the middle number as the month, whereas 05/13/05 is 13 May. Twelve o'clock is the
    // special case of the markers: 12 AM is hour 0 and 12 PM stays 12, while 1 PM becomes 13.
    const Expected cases[] = {
        {"12/31/1999", 2, 1999, 12, 31},
        {"31/12/1999", 2, 1999, 12, 31},
        {"1999/12/31", 2, 1999, 12, 31},
        {"1999-12-31", 0, 1999, 12, 31},  // ISO first
        {"1999//12//31", 2, 1999, 12, 31},
        {"31.12.1999 23:59:58", 2, 1999, 12, 31, 23, 59, 58},
        {"123/1/2", 2, 123, 1, 2},
        {"02/29/2000", 2, 2000, 2, 29},
        {"05/03/05", 2, century + 5, 3, 5},
        {"05/13/05", 2, century + 5, 5, 13},  // a middle number above 12 is the day
        {"99/12/31", 2, century + 99, 12, 31},
        {"31/12/99", 2, century + 99, 12, 31},
        {"12/31/99", 2, century + 99, 12, 31},
        {"12:00:00 AM", 2, 0, 0, 0, 0, 0, 0},
        {"12:00:00 PM", 2, 0, 0, 0, 12, 0, 0},
        {"01:30:00 pm", 2, 0, 0, 0, 13, 30, 0},
        {"01:30:00am", 2, 0, 0, 0, 1, 30, 0},
        {"1.30.00", kNone, 0, 0, 0},  // read as a date with full stops, which it is not
        {"12-31/1999", kNone, 0, 0, 0},  // different separators
        {"12:30.00", kNone, 0, 0, 0},
        {"13/13/1999", kNone, 0, 0, 0},
        {"02/29/1999", kNone, 0, 0, 0},
        {"25/12/05", kNone, 0, 0, 0},    // no number marks itself as the year
        {"1/123/1999", kNone, 0, 0, 0},  // a day of three digits
        {"13:00:00 PM", kNone, 0, 0, 0},
        {"12/31/1999  10:00:00", kNone, 0, 0, 0},
    };
    for (const Expected& c : cases)
        Check(c);
}

TEST_F(DateRecognizersTest, FreeFormInTheListedLanguages)
{
    // Names are given as Latin-1 bytes. Some literals are split, as in "\xfa" "ar", because a hex
    // escape would otherwise swallow the following a as another digit. A weekday must agree with
    // the date: 31 January 2000 was a Monday, so Tuesday is refused.
    const Expected cases[] = {
        {"Monday, January 31, 2000", 3, 2000, 1, 31},
        {"Jan 31 2000", 3, 2000, 1, 31},
        {"31. Januar 2000", 3, 2000, 1, 31},
        {"2000-Jan-31", 3, 2000, 1, 31},
        {"2000. jan. 31", 3, 2000, 1, 31},
        {"  31 janvier 2000  ", 3, 2000, 1, 31},
        {"segunda-feira 31 janeiro 2000", 3, 2000, 1, 31},
        {"1 ao\xfbt 2000", 3, 2000, 8, 1},
        {"L\xf8rdag 1 Januar 2000", 3, 2000, 1, 1},
        {"L\xd8RDAG 1 JANUAR 2000", 3, 2000, 1, 1},  // Latin-1 capitals fold
        {"\xderi\xf0judagur 1 Febr\xfa" "ar 2000", 3, 2000, 2, 1},
        {"Monday, January 31, 2000 10:30:00 PM", 3, 2000, 1, 31, 22, 30, 0},
        {"10:30:00 AM Monday, January 31, 2000", 3, 2000, 1, 31, 10, 30, 0},
        {"12:00:00 AM 31 Jan 2000", 3, 2000, 1, 31, 0, 0, 0},
        {"10:30:00 EM", 3, 0, 0, 0, 22, 30, 0},  // the Swedish afternoon
        {"Tuesday, January 31, 2000", kNone, 0, 0, 0},  // wrong weekday
        {"Mon, 31 Jan 2000 10:00:00 GMT", kNone, 0, 0, 0},  // GMT is no marker
        {"31 Foo 2000", kNone, 0, 0, 0},
        {"31 February 2000", kNone, 0, 0, 0},
        {"13:00:00 PM 31 Jan 2000", kNone, 0, 0, 0},
        {"Monday January", kNone, 0, 0, 0},
    };
    for (const Expected& c : cases)
        Check(c);

    DateTimeRecord r;
    EXPECT_FALSE(RecognizeFreeFormDateTime("10:30:00", &r));  // neither date nor marker
    // The date has 24 characters, and 76 blanks make it 100. Trailing blanks are otherwise
    // ignored, so the length alone decides: 100 is refused and 99 accepted.
    const std::string padded = "Monday, January 31, 2000" + std::string(76, ' ');
    EXPECT_FALSE(RecognizeFreeFormDateTime(padded.c_str(), &r));  // 100 characters
    EXPECT_TRUE(RecognizeFreeFormDateTime(padded.substr(0, 99).c_str(), &r));
}

TEST_F(DateRecognizersTest, MisspeltNamesOfTheTableAndTheirCorrectForms)
{
    // The listed spelling and the correct one must both be accepted. The weekday check makes this
    // a real test of the name, since it has to map to the right day.
    const Expected cases[] = {
        // 1 February 2000 was a Tuesday; the table lists "ter\xe7" "ai-feira".
        {"ter\xe7" "ai-feira 1 fevereiro 2000", 3, 2000, 2, 1},
        {"ter\xe7" "a-feira 1 fevereiro 2000", 3, 2000, 2, 1},
        // 31 December 2000 was a Sunday; only the Danish row has "S\xf8ndag"
        // with a December, listed as "Dezember".
        {"S\xf8ndag 31 Dezember 2000", 3, 2000, 12, 31},
        {"S\xf8ndag 31 December 2000", 3, 2000, 12, 31},
        {"S\xf8n 31 dec 2000", 3, 2000, 12, 31},
    };
    for (const Expected& c : cases)
        Check(c);
}

TEST_F(DateRecognizersTest, NullAndEmptyTexts)
{
    DateTimeRecord r;
    // Set beforehand to show that the record is cleared even when there is no text.
    r.hasDate = 1;
    EXPECT_EQ(kNone, RecognizeDateTime(nullptr, &r));
    EXPECT_EQ(0, r.hasDate);
    EXPECT_EQ(kNone, RecognizeDateTime("", &r));
    EXPECT_EQ(kNone, RecognizeDateTime("   ", &r));
    EXPECT_TRUE(CompileDatePatterns());  // a second call keeps the compiled table
    // The record is optional: without one the caller still learns which recognizer matched.
    EXPECT_EQ(0, RecognizeDateTime("2000-01-31", nullptr));
}

}  // namespace
