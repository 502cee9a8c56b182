/*
 * Checks the table of error texts from two sides: by looking up single numbers, and by walking all
 * its rows. A lookup hands back three numbers and two texts through reference arguments, so the
 * tests fill these with marker values first to see what was written. Known numbers must replace
 * every marker, and unknown ones must leave all of them alone and log a line. The walks over the
 * rows fix their order and keep the texts within the size an error record can hold.
 */
#include "base/ErrorNumbers.h"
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
    // A sample of rows with the exact wording expected, including leading and double spaces, which
    // are part of the texts. The second number is 4 for the two script errors listed here and 0
    // for the others. A hint of one space stands for no advice, and the row test further down
    // relies on hints never being empty.
    const struct {
        int32_t number;
        int32_t second;
        const char* message;
        const char* hint;
    } cases[] = {
        {-1, 0, "There was not enough memory to complete the requested operation.", " "},
        {errnum::kObjectNotFound, 0, "The specified object was not found.", " "},
        {errnum::kDataSourceConnect, 0, "Unable to connect to the specified data source.",
         "Verify that data source is properly configured and that database server is online."},
        {errnum::kScriptRuntimeInit, 4, "Cannot initialize the JavaScript runtime.", " "},
        {errnum::kScriptTimeout, 4, "Script execution timeout.", " "},
        {errnum::kTransactionAlreadyOpen, 0, "Begin Transaction encountered while existing transaction still open.", " "},
        {errnum::kDataSourceLost, 0, "Unable to communicate with the specified data source.",
         "The existing connection was lost.  Please try again."},
        {errnum::kConfigWrite, 0, "Could not write to configuration file.", "Check the file permissions."},
        {errnum::kFileLock, 0, "Unable to obtain a write lock on the file", " "},
        {errnum::kMaxActions, 0, "The number of actions executed so far exceeds the limit.",
         "Check for an endless loop, or increase the maxActions configuration variable value."},
        {errnum::kClassFileCalledDirectly, 0, "Zarvo Class Files may not be called directly.",
         "To call a method in a Zarvo Class File, use the Call Method Action instead."},
        {errnum::kConfigInCookieScope, 0, "You may not set configuration variables in the cookie scope.",
         "Try using the user or local scope instead."},
        {errnum::kNoOpenCollection, 0, "The object does not hold an open collection.", " "},
        {errnum::kNativeReleased, 0, "The native object was released.", " "},
        {errnum::kTooManyUrlRequests, 0, "The maximum number of concurrent URL requests has been exceeded.  Please try again later.",
         " "},
        {errnum::kTagArgumentsUndefined, 0, " The Arguments associated with tags are not defined", " "},
        {errnum::kExternalEnvNoValue, 0, " External action environment variable has name but no value", " "},
        {errnum::kPurgeFailed, 0, "The specified Purge call could not be executed.", " "},
    };
    for (const auto& c : cases) {
        // The marker -7 differs from every expected result. Since most expected numbers are 0,
        // starting from 0 would let a lookup that writes nothing pass these checks.
        int32_t first = -7, second = -7, third = -7;
        // Starting from null shows whether the lookup supplied a text at all. The fatal checks
        // below then end the test before a missing text reaches the string comparisons.
        const char* message = nullptr;
        const char* hint = nullptr;
        LookupErrorText(c.number, first, second, third, message, hint);
        ASSERT_NE(message, nullptr) << c.number;
        ASSERT_NE(hint, nullptr) << c.number;
        EXPECT_EQ(first, 0) << c.number;
        EXPECT_EQ(second, c.second) << c.number;
        EXPECT_EQ(third, 0) << c.number;
        // Compares contents, not addresses, so the table is free to store its texts in any way.
        // The number is added to each check because all rows share the same lines of code.
        EXPECT_STREQ(message, c.message) << c.number;
        EXPECT_STREQ(hint, c.hint) << c.number;
    }
}

TEST(MessagesTable, HoldsEveryErrorNumberOnce)
{
    // The complete list of numbers in table order, kept by hand. Since vectors compare element by
    // element, a row that is added, dropped, repeated or moved makes the test fail. Whoever adds a
    // row to the table must enter its number here at the same position. The name for the first
    // number is left out because the lookup test also uses the bare -1.
    const std::vector<int32_t> expected = {
        -1, errnum::kObjectNotFound, errnum::kAppFileInvalid, errnum::kDataSourceConnect, errnum::kAppFileVersion, errnum::kInvalidValue, errnum::kBadVariableKey, errnum::kBadVariableName, errnum::kBadArrayName, errnum::kBadRowsLoop, errnum::kScriptRuntimeInit, errnum::kScriptScope, errnum::kScriptTimeout, errnum::kTransactionAlreadyOpen, errnum::kNoOpenTransaction, errnum::kExpression, errnum::kTagNesting, errnum::kLoopTimeout, errnum::kScriptLanguage,
        errnum::kPerlError, errnum::kExpressionFormat, errnum::kScopeRestricted, errnum::kFileNotInApplication, errnum::kInvalidPassword, errnum::kClientLibraryMissing, errnum::kDataSourceGeneral, errnum::kNoConnection, errnum::kConnectionExists, errnum::kNoDataFound, errnum::kBadColumnNumber, errnum::kTooManyConnections, errnum::kDatabaseOpen, errnum::kDataSourceMissing, errnum::kMetaTagNotForAction,
        errnum::kDataSourceTimeout, errnum::kDataSourceLost, errnum::kConfigWrite, errnum::kDataSourceRequired, errnum::kSqlTooLong, errnum::kGatewayConnect, errnum::kNoGateways, errnum::kGatewayExists, errnum::kGatewayRemove, errnum::kDataSourceExists, errnum::kNoDataSources, errnum::kFileMissing, errnum::kFilePermission, errnum::kFileOpen,
        errnum::kFileLock, errnum::kFileExists, errnum::kNoFileName, errnum::kSmtpConnect, errnum::kMailNoFrom, errnum::kMailNotAscii, errnum::kSmtpCommunication, errnum::kMailNoDestination, errnum::kMailBadFrom, errnum::kMailUnexpected, errnum::kMailBadAttachment, errnum::kMailHeaderTooLong, errnum::kFeatureDisabled, errnum::kBranchNotTopLevel,
        errnum::kReturnDepth, errnum::kFileCorruptNotLoaded, errnum::kBranchFileMissing, errnum::kBranchActionMissing, errnum::kMaxActions, errnum::kClassFileCalledDirectly, errnum::kFileStructureCorrupt, errnum::kActionNoChild, errnum::kActionMalformed, errnum::kBranchDestination, errnum::kBreakOutsideLoop, errnum::kElseWithoutIf, errnum::kNullNode, errnum::kEmptyNode,
        errnum::kContainerExpected, errnum::kSystemScopeConfigOnly, errnum::kNoDomainScope, errnum::kSubscriptRange, errnum::kArrayInitString, errnum::kSubscriptOnScalar, errnum::kSystemPassword, errnum::kPasswordRead, errnum::kPurgeSystemScope, errnum::kConfigInCookieScope, errnum::kSectionShape, errnum::kArrayDimensions, errnum::kArrayInitMismatch, errnum::kArrayDelimiters,
        errnum::kArrayExpected, errnum::kArrayColumnsDiffer, errnum::kScalarIntoColumns, errnum::kNoValueToAdd, errnum::kColsUnparsable, errnum::kFilterExpression, errnum::kMethodScopeOnly, errnum::kNoReplace, errnum::kObjectCreate, errnum::kPurgeCachePassword, errnum::kNoApplicationScope, errnum::kArrayTooLarge, errnum::kOuterJoin, errnum::kInnerToSeveralOuter, errnum::kCyclicJoin,
        errnum::kMethodParameters, errnum::kMethodInvoke, errnum::kMethodResults, errnum::kNoMethodInvocation, errnum::kMethodNotImplemented, errnum::kObjectSecurity, errnum::kMethodCall, errnum::kHandlerAccess, errnum::kNativeCreate, errnum::kNativeBind, errnum::kIntrospection, errnum::kBufferTooSmall, errnum::kObjectMemory, errnum::kBadStateTransition,
        errnum::kObjectIdentity, errnum::kObjectLocate, errnum::kDataNotAvailable, errnum::kNoOpenCollection, errnum::kHandlerUnknownStatus, errnum::kNativeReleased, errnum::kHandlerFeature, errnum::kUnspecified, errnum::kCollectionIndex, errnum::kNotADocument, errnum::kXmlParse, errnum::kElementNotFound, errnum::kDocumentUpdate, errnum::kDocumentDelete, errnum::kDocumentCreate,
        errnum::kTooManyUrlRequests, errnum::kTagArgumentsUndefined, errnum::kExternalEnvNoName, errnum::kExternalEnvNoValue, errnum::kPurgeFailed,
        errnum::kPatternBeyondBounds};
    std::vector<int32_t> numbers;
    // Only the numbers are collected here. The texts are left to the test below and to the sample
    // rows above, so rewording a message does not disturb this comparison.
    for (const ErrorTextRow& row : ErrorTableRows())
        numbers.push_back(row.number);
    EXPECT_EQ(numbers, expected);
}

// Error records keep their texts in 255-byte fields (254 characters); a
// longer text would not be stored at all.
TEST(MessagesTable, TextsFitAnErrorRecordField)
{
    for (const ErrorTextRow& row : ErrorTableRows()) {
        // The null checks are fatal because the length checks below would otherwise call strlen on
        // a null pointer, which is undefined.
        ASSERT_NE(row.message, nullptr) << row.number;
        ASSERT_NE(row.hint, nullptr) << row.number;
        EXPECT_GT(std::strlen(row.message), 0u) << row.number;
        // The lower bound requires a non-empty hint even when there is nothing to advise. A single
        // space has length 1 and passes, while "" would fail.
        EXPECT_GT(std::strlen(row.hint), 0u) << row.number;
        // The limit leaves one byte of the 255 for the terminating zero. A text of 254 characters
        // just fits, and one of 255 is already too long.
        EXPECT_LE(std::strlen(row.message), 254u) << row.number;
        EXPECT_LE(std::strlen(row.hint), 254u) << row.number;
    }
}

TEST(MessagesLookup, MissStoresNothingAndLogs)
{
    // Must exist before the first lookup, since the misses log while the loop runs and their lines
    // are read from this object afterwards.
    testsupport::LogCapture log;
    // -19 and -9999 have no row; 0 is no error.
    for (int32_t number : {-19, -9999, 0}) {
        // Three different markers also reveal values written to the wrong argument, which equal
        // ones would hide.
        int32_t first = 11, second = 12, third = 13;
        // The caller's own fallback texts survive a miss. Code that calls the lookup can therefore
        // set defaults first and use the results without asking whether a row was found.
        const char* message = "Unknown error";
        const char* hint = "Error text missing";
        LookupErrorText(number, first, second, third, message, hint);
        EXPECT_EQ(first, 11);
        EXPECT_EQ(second, 12);
        EXPECT_EQ(third, 13);
        EXPECT_STREQ(message, "Unknown error");
        EXPECT_STREQ(hint, "Error text missing");
    }
    // Takes the text once, after all three misses, so each search looks at the same log.
    std::string lines = log.Text();
    // Searching for a piece of the text keeps the checks independent of anything in front of the
    // category. "RESOURCE" has eight letters, so two padding spaces and the separator give the
    // three spaces seen here. The full stop and line end come from the log writer, and including
    // them ensures that the number is matched to its last digit.
    EXPECT_NE(lines.find("RESOURCE   Failed to get string resource errNum = -19.\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("RESOURCE   Failed to get string resource errNum = -9999.\n"), std::string::npos);
    // Zero takes the same path as any other number without a row, so looking it up also leaves a
    // line in the log. Callers that want to avoid this have to test for 0 themselves.
    EXPECT_NE(lines.find("RESOURCE   Failed to get string resource errNum = 0.\n"), std::string::npos);
}

}  // namespace
