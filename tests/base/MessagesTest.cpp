#include "base/Messages.h"

#include "base/Log.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(MessagesLookup, RowsGiveTheirNumbersMessageAndHint)
{
    const struct {
        int32_t number;
        int32_t second;
        const char* message;
        const char* hint;
    } cases[] = {
        {-1, 0, "There was not enough memory to complete the requested operation.", " "},
        {-2, 0, "The specified object was not found.", " "},
        {-4, 0, "Unable to connect to the specified data source.",
         "Verify that data source is properly configured and that database server is online."},
        {-13, 4, "Cannot initialize the JavaScript runtime.", " "},
        {-15, 4, "Script execution timeout.", " "},
        {-16, 0, "Begin Transaction encountered while existing transaction still open.", " "},
        {-113, 0, "Unable to communicate with the specified data source.",
         "The existing connection was lost.  Please try again."},
        {-116, 0, "Could not write to configuration file.", "Check the file permissions."},
        {-304, 0, "Unable to obtain a write lock on the file", " "},
        {-506, 0, "The number of actions executed so far exceeds the limit.",
         "Check for an endless loop, or increase the maxActions configuration variable value."},
        {-507, 0, "Zarvo Class Files may not be called directly.",
         "To call a method in a Zarvo Class File, use the Call Method Action instead."},
        {-609, 0, "You may not set configuration variables in the cookie scope.",
         "Try using the user or local scope instead."},
        {-817, 0, "The object does not hold an open collection.", " "},
        {-819, 0, "The native object was released.", " "},
        {-1000, 0, "The maximum number of concurrent URL requests has been exceeded.  Please try again later.",
         " "},
        {-1020, 0, " The Arguments associated with tags are not defined", " "},
        {-1031, 0, " External action environment variable has name but no value", " "},
        {-1050, 0, "The specified Purge call could not be executed.", " "},
    };
    for (const auto& c : cases) {
        int32_t first = -7, second = -7, third = -7;
        const char* message = nullptr;
        const char* hint = nullptr;
        LookupErrorText(c.number, first, second, third, message, hint);
        ASSERT_NE(message, nullptr) << c.number;
        ASSERT_NE(hint, nullptr) << c.number;
        EXPECT_EQ(first, 0) << c.number;
        EXPECT_EQ(second, c.second) << c.number;
        EXPECT_EQ(third, 0) << c.number;
        EXPECT_STREQ(message, c.message) << c.number;
        EXPECT_STREQ(hint, c.hint) << c.number;
    }
}

TEST(MessagesTable, HoldsEveryErrorNumberOnce)
{
    const std::vector<int32_t> expected = {
        -1, -2, -3, -4, -5, -8, -9, -10, -11, -12, -13, -14, -15, -16, -17, -18, -20, -21, -22,
        -23, -24, -25, -26, -27, -100, -101, -102, -103, -104, -105, -106, -107, -110, -111,
        -112, -113, -116, -117, -118, -201, -202, -203, -204, -205, -206, -301, -302, -303,
        -304, -305, -306, -321, -322, -323, -324, -325, -326, -327, -328, -329, -401, -501,
        -502, -503, -504, -505, -506, -507, -510, -511, -512, -513, -514, -515, -520, -521,
        -522, -601, -602, -603, -604, -605, -606, -607, -608, -609, -610, -611, -612, -613,
        -614, -615, -616, -617, -618, -619, -620, -621, -622, -623, -624, -700, -701, -702,
        -800, -801, -802, -803, -804, -805, -806, -807, -808, -809, -810, -811, -812, -813,
        -814, -815, -816, -817, -819, -820, -821, -822, -901, -902, -903, -904, -905, -906,
        -1000, -1020, -1030, -1031, -1050};
    std::vector<int32_t> numbers;
    for (const ErrorTextRow& row : ErrorTableRows())
        numbers.push_back(row.number);
    EXPECT_EQ(numbers, expected);
}

// Error records keep their texts in 255-byte fields (254 characters); a
// longer text would not be stored at all.
TEST(MessagesTable, TextsFitAnErrorRecordField)
{
    for (const ErrorTextRow& row : ErrorTableRows()) {
        ASSERT_NE(row.message, nullptr) << row.number;
        ASSERT_NE(row.hint, nullptr) << row.number;
        EXPECT_GT(std::strlen(row.message), 0u) << row.number;
        EXPECT_GT(std::strlen(row.hint), 0u) << row.number;
        EXPECT_LE(std::strlen(row.message), 254u) << row.number;
        EXPECT_LE(std::strlen(row.hint), 254u) << row.number;
    }
}

TEST(MessagesLookup, MissStoresNothingAndLogs)
{
    testsupport::LogCapture log;
    // -818 is a handler status with no text of its own; 0 and -9999 are no errors.
    for (int32_t number : {-818, -9999, 0}) {
        int32_t first = 11, second = 12, third = 13;
        const char* message = "Unknown error";
        const char* hint = "Error text missing";
        LookupErrorText(number, first, second, third, message, hint);
        EXPECT_EQ(first, 11);
        EXPECT_EQ(second, 12);
        EXPECT_EQ(third, 13);
        EXPECT_STREQ(message, "Unknown error");
        EXPECT_STREQ(hint, "Error text missing");
    }
    std::string lines = log.Text();
    EXPECT_NE(lines.find("RESOURCE   Failed to get string resource errNum = -818.\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("RESOURCE   Failed to get string resource errNum = -9999.\n"), std::string::npos);
    EXPECT_NE(lines.find("RESOURCE   Failed to get string resource errNum = 0.\n"), std::string::npos);
}

}  // namespace
