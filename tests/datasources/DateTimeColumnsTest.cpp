// Date, time and timestamp columns written in the request's formats, across
// the years where 32-bit calendars fail.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "datasources/DataSource.h"
#include "server/QueryThread.h"

namespace {

// The buffer is both input and output: the column's bytes lie at its start and the text is written
// over them. The returned length counts the terminating NUL, and size may be set below the real
// 256 bytes to test a lack of room.
std::string Convert(const TDataSource& source, TDataSource::TTimestampColumn stamp,
                    const char* format, uint32_t size = 64)
{
    char buffer[256] = {};
    std::memcpy(buffer, &stamp, sizeof stamp);
    const uint32_t length = source.ConvertTimestampColumn(buffer, size, CText(format));
    EXPECT_EQ(std::strlen(buffer) + 1, length);
    return buffer;
}

std::string ConvertDate(const TDataSource& source, TDataSource::TDateColumn date,
                        const char* format)
{
    char buffer[64] = {};
    std::memcpy(buffer, &date, sizeof date);
    const uint32_t length = source.ConvertDateColumn(buffer, sizeof buffer, CText(format));
    EXPECT_EQ(std::strlen(buffer) + 1, length);
    return buffer;
}

TEST(DateTimeColumnsTest, DatesAndTimestampsOfEveryYear)
{
    TQueryThread request;
    TDataSource owned(&request, "Sales", nullptr);
    TDataSource ownerless;
    struct Case {
        TDataSource::TTimestampColumn stamp;
        const char* format;
        const TDataSource* source;
        const char* expected;
    };
    // The stamp carries no weekday or day of the year, so %a, %A and %j must be worked out from
    // the date. 03:14:08 on 19 January 2038 is one second past the largest signed 32-bit time.
    // With an empty format a source without an owner writes its numeric form, while an owned one
    // writes an empty text.
    const Case cases[] = {
        {{1900, 1, 1, 0, 0, 0, 0}, "%d.%m.%Y %a", &owned, "01.01.1900 Mon"},
        {{1960, 12, 31, 8, 5, 9, 0}, "%d.%m.%Y %H:%M:%S", &owned, "31.12.1960 08:05:09"},
        {{1970, 1, 1, 0, 0, 0, 0}, "%Y-%m-%d %A", &owned, "1970-01-01 Thursday"},
        {{1999, 12, 31, 23, 59, 59, 5}, "%d.%m.%Y", &owned, "31.12.1999"},
        {{2038, 1, 19, 3, 14, 8, 0}, "%Y/%m/%d %H:%M:%S %j", &owned, "2038/01/19 03:14:08 019"},
        {{2040, 2, 29, 12, 0, 0, 0}, "%c", &owned, "Wed Feb 29 12:00:00 2040"},
        {{9999, 12, 31, 23, 59, 59, 0}, "%B %d, %Y (%a)", &owned, "December 31, 9999 (Fri)"},
        {{9999, 12, 31, 23, 59, 59, 0}, "", &ownerless, "9999/12/31 23:59:59"},
        {{2038, 1, 19, 3, 14, 8, 0}, "", &owned, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Convert(*c.source, c.stamp, c.format)) << c.format;

    // February 1900 has 28 days, as 1900 is no leap year, so this is the month's last day.
    EXPECT_EQ("1900/02/28", ConvertDate(ownerless, {1900, 2, 28}, ""));
    EXPECT_EQ("9999-12-31 Fri", ConvertDate(owned, {9999, 12, 31}, "%Y-%m-%d %a"));
    EXPECT_EQ("2038-01-19", ConvertDate(owned, {2038, 1, 19}, "%F"));
}

TEST(DateTimeColumnsTest, WithoutRoomTheDateIsStillWrittenAsADate)
{
    // Ten bytes hold nine characters and the NUL, one short of the ten-character date, so its last
    // digit is lost.
    TDataSource source;
    // strftime cannot fit the text: the numeric form takes over, cut to the
    // buffer, and never shows a time of day in place of the date.
    EXPECT_EQ("2040-02-2", Convert(source, {2040, 2, 29, 12, 0, 0, 0}, "%Y-%m-%d", 10));
}

TEST(DateTimeColumnsTest, TimeColumns)
{
    TDataSource ownerless;
    TQueryThread request;
    TDataSource owned(&request, "Sales", nullptr);
    struct Case {
        const TDataSource* source;
        const char* format;
        const char* expected;
    };
    // Unlike timestamps, times get the numeric form for an empty format with or without an owner.
    for (const Case& c : {Case{&ownerless, "", "07:08:09"}, Case{&owned, "", "07:08:09"},
                          Case{&owned, "%I.%M %p", "07.08 AM"}}) {
        char buffer[64] = {};
        const TDataSource::TTimeColumn time{7, 8, 9};
        std::memcpy(buffer, &time, sizeof time);
        EXPECT_EQ(std::strlen(c.expected) + 1,
                  c.source->ConvertTimeColumn(buffer, sizeof buffer, CText(c.format)));
        EXPECT_STREQ(c.expected, buffer);
    }
}

TEST(DateTimeColumnsTest, FormatDateTimeNeedsAllThreeTexts)
{
    TDataSource source;
    struct Case {
        const char* value;
        const char* input;
        const char* output;
        const char* expected;
    };
    // The value is read by the input format and rewritten in place by the output format. If either
    // format is empty it stays as it was. The years 1899 and 2099 both lie outside a signed 32-bit
    // time.
    for (const Case& c : {Case{"12/31/2099", "%m/%d/%Y", "%Y-%m-%d", "2099-12-31"},
                          Case{"12/31/1899", "%m/%d/%Y", "%d.%m.%Y", "31.12.1899"},
                          Case{"12/31/2099", "%m/%d/%Y", "", "12/31/2099"},
                          Case{"12/31/2099", "", "%Y", "12/31/2099"}}) {
        CText value(c.value);
        source.FormatDateTime(value, CText(c.input), CText(c.output));
        EXPECT_STREQ(c.expected, value.GetString()) << c.output;
    }
}

}  // namespace
