// The date, time and type-test tags expanded through the substitution
// driver on a real request, with the default date settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "Utf8Locale.h"
#include "base/Text.h"
#include "metatags/DateRecognizers.h"
#include "metatags/KeywordTexts.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {

struct TagCase {
    const char* page;
    const char* expected;
};

// gtest makes a new fixture object for each test, so settings changed on the request, such as
// thousandsChar or dateFormat, don't reach the next test.
class DateTagsTest : public Utf8LocaleTest {
protected:
    // Runs once, before the first test of the suite, so the keyword texts are loaded before a tag
    // is expanded.
    static void SetUpTestSuite() { LoadKeywordTexts(); }

    void SetUp() override
    {
        Utf8LocaleTest::SetUp();
        ASSERT_TRUE(CompileDatePatterns());
    }

    // The driver rewrites the text in place. The result is taken by its character count and not by
    // a terminator.
    std::string Expand(const char* page, unsigned mode = kExpandNormal)
    {
        CText text(page);
        request.ExpandMetaTags(&text, kExpandToEnd, mode, false, false, false);
        return std::string(text.GetString(), text.GetCharCount());
    }

    void ExpectAll(std::initializer_list<TagCase> cases)
    {
        for (const TagCase& c : cases)
            EXPECT_EQ(c.expected, Expand(c.page)) << c.page;
        // Replies such as "Invalid date!" are ordinary output of the tags. They must not be
        // recorded as errors of the request.
        EXPECT_EQ(0u, request.GetErrorCount());
    }

    // Must stay declared before the request, which is built with its address. Members are
    // destroyed in reverse order, so the request also goes first.
    TQueryApplication app;
    TQueryThread request{&app};
};

TEST_F(DateTagsTest, DayDifferencesAndDayArithmetic)
{
    // The difference is the first date minus the second: 1 March less 28 February is 2 in 2000,
    // with its 29 February, and 1 in 2001. A missing or empty argument gives empty output and not
    // a message. FORMAT changes the date that DAYS returns but not a count of days. A day count
    // that isn't a number acts as 0, and one that leads out of the calendar gives "Error!".
    ExpectAll({
        {"<@DATEDIFF DATE1=03/01/2000 DATE2=02/28/2000>", "2"},
        {"<@DATEDIFF 03/01/2001 02/28/2001>", "1"},
        {"<@DATEDIFF 03/01/1900 02/28/1900>", "1"},  // 1900 is not a leap year
        {"<@DATEDIFF 02/28/2000 03/01/2000>", "-2"},
        {"<@DATEDIFF 2000-03-01 02/28/2000>", "2"},  // the recogniser reads the first
        {"<@DATEDIFF \"2000-03-01 10:00:00\" 02/28/2000>", "Invalid first date!"},
        {"<@DATEDIFF 02/30/2000 02/28/2000>", "Invalid first date!"},
        {"<@DATEDIFF 02/28/2000 nonsense>", "Invalid second date!"},
        {"<@DATEDIFF DATE1=\"'03/01/2000'\" DATE2=02/28/2000>", "2"},  // unquoted twice
        {"<@DATEDIFF DATE1=\"<@SECSTODATE SECS=86400>\" DATE2=01/01/1970>", "1"},
        {"<@DATEDIFF DATE1=03/01/2000>", ""},
        {"<@DATEDIFF DATE1=\"\" DATE2=01/01/1970>", ""},
        {"<@DATEDIFF 03/01/2000 02/28/2000 FORMAT=%d.%m.%Y>", "2"},

        {"<@DAYS DATE=12/31/1999 DAYS=1>", "01/01/2000"},
        {"<@DAYS 12/31/1999 -365>", "12/31/1998"},
        {"<@DAYS 12/31/1999 abc>", "12/31/1999"},
        {"<@DAYS 02/28/2024 1>", "02/29/2024"},
        {"<@DAYS 02/28/2023 1>", "03/01/2023"},
        {"<@DAYS 02/28/2100 +1>", "03/01/2100"},
        {"<@DAYS 12/31/1999 99999999999>", "Error!"},
        {"<@DAYS 2000-01-01 -99999999>", "Error!"},
        {"<@DAYS 13/01/1999 1>", "Invalid date!"},
        {"<@DAYS 12/31/1999>", ""},
        {"<@DAYS 12/31/1999 1 FORMAT=\"%Y-%m-%d\">", "2000-01-01"},
    });
}

TEST_F(DateTagsTest, SecondsOfDatesTimesAndTimestampsStayIn32Bits)
{
    // The largest signed 32-bit number, 2147483647, falls on 01/19/2038 at 03:14:07. Midnight of
    // that day is 2147472000 and still fits, while the next midnight, 2147558400, doesn't. At the
    // lower end midnight of 12/13/1901 is already too small, yet 20:45:52 on that day is exactly
    // -2147483648, so date and timestamp have different first days.
    ExpectAll({
        {"<@DATETOSECS DATE=01/01/1970>", "0"},
        {"<@DATETOSECS 01/02/1970>", "86400"},
        {"<@DATETOSECS 12/31/1969>", "-86400"},
        {"<@DATETOSECS 02/29/2000>", "951782400"},
        {"<@DATETOSECS 01/19/2038>", "2147472000"},
        {"<@DATETOSECS 01/20/2038>", "Invalid date!"},
        {"<@DATETOSECS 12/14/1901>", "-2147472000"},
        {"<@DATETOSECS 12/13/1901>", "Invalid date!"},
        {"<@DATETOSECS 02/29/1999>", "Invalid date!"},
        {"<@DATETOSECS>", ""},

        {"<@TIMETOSECS TIME=01:00:00>", "3600"},
        {"<@TIMETOSECS 23:59:59>", "86399"},
        {"<@TIMETOSECS 25:00:00>", "Invalid time!"},
        {"<@TIMETOSECS 2000-01-31>", "Invalid time!"},

        {"<@TSTOSECS TS=\"01/01/1970 00:01:00\">", "60"},
        {"<@TSTOSECS \"01/19/2038 03:14:07\">", "2147483647"},
        {"<@TSTOSECS \"01/19/2038 03:14:08\">", "Invalid timestamp!"},
        {"<@TSTOSECS \"12/13/1901 20:45:52\">", "-2147483648"},
        {"<@TSTOSECS \"12/13/1901 20:45:51\">", "Invalid timestamp!"},
        {"<@TSTOSECS \"2000-02-29 12:00:00\">", "951825600"},
        // TS loses one pair of quotes only.
        {"<@TSTOSECS TS=\"'01/01/1970 00:01:00'\">", "Invalid timestamp!"},
        {"<@TSTOSECS 01/01/1970>", "Invalid timestamp!"},
    });
}

TEST_F(DateTagsTest, DatesAndTimesOfSeconds)
{
    // Negative seconds must round down to the day: -1 and -86400 both belong to 12/31/1969, and
    // -86401 to the day before. Division that rounds towards zero would put -1 in 1970. SECSTOTIME
    // takes the seconds of one day, 0 to 86399. The tags differ in their replies to a missing
    // argument, SECSTODATE giving a message and the other two nothing.
    ExpectAll({
        {"<@SECSTODATE SECS=86399>", "01/01/1970"},
        {"<@SECSTODATE -1>", "12/31/1969"},
        {"<@SECSTODATE -86400>", "12/31/1969"},
        {"<@SECSTODATE -86401>", "12/30/1969"},
        {"<@SECSTODATE 951782400>", "02/29/2000"},
        {"<@SECSTODATE 2147483647>", "01/19/2038"},
        {"<@SECSTODATE -2147483648>", "12/13/1901"},
        {"<@SECSTODATE 2147483648>", "Error!"},
        {"<@SECSTODATE abc>", "01/01/1970"},
        {"<@SECSTODATE>", "No parameter !"},
        {"<@SECSTODATE 0 FORMAT=\"%d.%m.%Y\">", "01.01.1970"},

        {"<@SECSTOTIME SECS=3661>", "01:01:01"},
        {"<@SECSTOTIME 86399>", "23:59:59"},
        {"<@SECSTOTIME 86400>", "Invalid parameter !"},
        {"<@SECSTOTIME -1>", "Invalid parameter !"},
        {"<@SECSTOTIME>", ""},

        {"<@SECSTOTS SECS=0>", "01/01/1970 00:00:00"},
        {"<@SECSTOTS -1>", "12/31/1969 23:59:59"},
        {"<@SECSTOTS -86400>", "12/31/1969 00:00:00"},
        {"<@SECSTOTS 2147483647>", "01/19/2038 03:14:07"},
        {"<@SECSTOTS -2147483648>", "12/13/1901 20:45:52"},
        {"<@SECSTOTS 4294967296>", "Invalid parameter !"},
        {"<@SECSTOTS 951825600>", "02/29/2000 12:00:00"},
        {"<@SECSTOTS>", ""},
    });
}

TEST_F(DateTagsTest, TypeTests)
{
    // Needed for the ISNUM case 1,000, where the comma has to count as a thousands separator.
    request.thousandsChar = ",";
    // The three date tests exclude one another: a date with a time is no date, and a date alone is
    // neither timestamp nor time. A missing value answers 0 and not empty text.
    ExpectAll({
        {"<@ISDATE VALUE=2000-01-31>", "1"},
        {"<@ISDATE 01/31/2000>", "1"},
        {"<@ISDATE 02/29/2000>", "1"},
        {"<@ISDATE 02/29/1900>", "0"},
        {"<@ISDATE \"2000-01-31 12:00:00\">", "0"},
        {"<@ISDATE>", "0"},
        {"<@ISTIMESTAMP \"2000-01-31 12:00:00\">", "1"},
        {"<@ISTIMESTAMP \"01/31/2000 12:00:00\">", "1"},
        {"<@ISTIMESTAMP 2000-01-31>", "0"},
        {"<@ISTIME 12:00:00>", "1"},
        {"<@ISTIME 2000-01-31>", "0"},
        {"<@ISTIME 24:00:01>", "0"},
        {"<@ISNUM VALUE=1,000>", "1"},
        {"<@ISNUM -12.5>", "1"},
        {"<@ISNUM 12a>", "0"},
        {"<@ISNUM>", "0"},
    });
}

TEST_F(DateTagsTest, CurrentDateAndTime)
{
    // The clock moves on between calls, so the shape is checked and not the value. regex_match has
    // to cover the whole output, which also rules out stray text around it.
    const std::regex date("\\d\\d/\\d\\d/\\d{4}");
    const std::regex time("\\d\\d:\\d\\d:\\d\\d");
    const std::regex stamp("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d");
    const std::regex dotted("\\d\\d\\.\\d\\d\\.\\d{4}");
    EXPECT_TRUE(std::regex_match(Expand("<@CURRENTDATE>"), date));
    EXPECT_TRUE(std::regex_match(Expand("<@CURRENTTIME>"), time));
    EXPECT_TRUE(std::regex_match(Expand("<@CURRENTTIMESTAMP>"), stamp));
    // A bare strftime format reformats the date.
    EXPECT_TRUE(std::regex_match(Expand("<@CURRENTDATE FORMAT=%d.%m.%Y>"), dotted));
    // An empty FORMAT counts as none and leaves the default format in force.
    EXPECT_TRUE(std::regex_match(Expand("<@CURRENTDATE FORMAT=\"\">"), date));
    // Comes last because it changes the default for later expansions on this request.
    request.dateFormat = "%Y";
    EXPECT_TRUE(std::regex_match(Expand("<@CURRENTDATE>"), std::regex("\\d{4}")));
}

TEST_F(DateTagsTest, RestrictedModeKeepsTheTags)
{
    // The text must come back unchanged, even for "<@DATEDIFF 1 2>", whose arguments are no dates.
    for (const char* page : {"<@CURRENTDATE>", "<@DATEDIFF 1 2>", "<@SECSTODATE 0>", "<@ISNUM 1>",
                             "<@TOGMT \"01/01/2000 00:00:00\">"})
        EXPECT_EQ(page, Expand(page, kExpandRestricted));
}

// Sets TZ for the test and puts the old value back.
class ZoneScope {
public:
    // TZ belongs to the whole process, so a value left behind would reach later tests.
    explicit ZoneScope(const char* zone)
    {
        // setenv may invalidate the pointer from getenv, so the text is copied before the change.
        const char* old = std::getenv("TZ");
        // Tells an unset TZ from an empty one, which have to be restored differently.
        had = old != nullptr;
        if (had)
            saved = old;
        setenv("TZ", zone, 1);
        // Makes the C library read the changed TZ.
        tzset();
    }
    // Restores in the destructor, so the zone is put back however the test's scope is left.
    ~ZoneScope()
    {
        if (had)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had = false;
    std::string saved;
};

TEST_F(DateTagsTest, LocalTimeToGreenwich)
{
    // EST5 is five hours behind Greenwich and names no daylight time, so five hours are added in
    // June as in January. 23:00 on 29 February thus becomes 04:00 on 1 March.
    ZoneScope zone("EST5");
    ExpectAll({
        {"<@TOGMT TS=\"01/01/2000 12:00:00\">", "01/01/2000 17:00:00"},
        {"<@TOGMT \"12/31/1999 20:30:00\">", "01/01/2000 01:30:00"},
        {"<@TOGMT \"2000-02-29 23:00:00\">", "03/01/2000 04:00:00"},
        // Years outside 1970 to 2038 are converted in 1970 and moved back.
        {"<@TOGMT \"06/15/1960 12:00:00\">", "06/15/1960 17:00:00"},
        {"<@TOGMT \"06/15/2100 12:00:00\">", "06/15/2100 17:00:00"},
        {"<@TOGMT \"01/01/2000 12:00:00\" FORMAT=\"datetime:%Y\">", "2000"},
        {"<@TOGMT 01/01/2000>", "Invalid timestamp!"},
        {"<@TOGMT>", ""},
    });
}

}  // namespace
