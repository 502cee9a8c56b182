/*
 * Follows an error from its number to a record, into the array that stores records as bytes, onto
 * a request's list and out again as a trace row. The table lookup supplies the texts, the request
 * may put a detail in place of the hint, and the place of the error is set in a separate step.
 * Numbered() and ExpectNumbered() belong together: one derives a record from an index and the
 * other works out the same values again, so a mixed-up or damaged record shows. Tests that ask for
 * class names load the keyword texts first.
 */
#include "base/ErrorNumbers.h"
#include "server/ErrorRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "base/Messages.h"
#include "metatags/KeywordTexts.h"
#include "server/QueryThread.h"

namespace {

// Takes the length from GetCharCount() and not from a terminator, and as a template it serves
// CText and the text fields of a record alike.
template <class Text>
std::string Str(const Text& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

// A record whose every field names its index, so that a record read back
// from the wrong place or with a text of another record shows.
ErrorRecord Numbered(int i)
{
    const std::string tag = std::to_string(i);
    ErrorRecord record;
    // The class cycles through 0 to 5 so that it stays a valid one: index 8 gives class 2, number1
    // -8 and number2 56.
    record.errorClass = static_cast<uint32_t>(i % 6);
    record.number1 = -i;
    record.number2 = i * 7;
    record.message1 = ("message " + tag).c_str();
    record.message2 = ("hint " + tag).c_str();
    record.appFileName = ("file" + tag + ".zaf").c_str();
    record.appFilePath = ("/apps/" + tag + "/").c_str();
    // The tag sits behind 200 filler characters, so a position that was cut short would lose it
    // and fail the comparison.
    record.position = (std::string(200, 'p') + tag).c_str();
    return record;
}

// Must be changed together with Numbered(), since it repeats the same formulas. A caller passes
// the index the record was built from, which after a removal is no longer its index in the array.
void ExpectNumbered(const ErrorRecord& record, int i)
{
    const std::string tag = std::to_string(i);
    EXPECT_EQ(record.errorClass, static_cast<uint32_t>(i % 6)) << i;
    EXPECT_EQ(record.number1, -i);
    EXPECT_EQ(record.number2, i * 7);
    EXPECT_EQ(Str(record.message1), "message " + tag);
    EXPECT_EQ(Str(record.message2), "hint " + tag);
    EXPECT_EQ(Str(record.appFileName), "file" + tag + ".zaf");
    EXPECT_EQ(Str(record.appFilePath), "/apps/" + tag + "/");
    EXPECT_EQ(Str(record.position), std::string(200, 'p') + tag);
}

// Written out here and not read from the table, so that a changed table text is noticed. The
// table, request and trace tests all compare against these two.
const char kMaxActionsMessage[] = "The number of actions executed so far exceeds the limit.";
const char kMaxActionsHint[] =
    "Check for an endless loop, or increase the maxActions configuration variable value.";

}  // namespace

// ------------------------------------------------ records from the table

TEST(ErrorRecordsTable, FillsFromTheRowOrTheMissTexts)
{
    // A hint of a single blank is the table's own text for rows without advice, and the leading
    // blank of the tag arguments message belongs to its row as well. Both must come through
    // unchanged.
    const struct {
        int32_t number;
        const char* message1;
        const char* message2;
    } cases[] = {
        {errnum::kMaxActions, kMaxActionsMessage, kMaxActionsHint},
        {errnum::kObjectNotFound, "The specified object was not found.", " "},
        {errnum::kDataSourceConnect, "Unable to connect to the specified data source.",
         "Verify that data source is properly configured and that database server is online."},
        // Script rows keep the table's class 0.
        {errnum::kScriptRuntimeInit, "Cannot initialize the JavaScript runtime.", " "},
        {errnum::kTagArgumentsUndefined, " The Arguments associated with tags are not defined", " "},
        {errnum::kPurgeFailed, "The specified Purge call could not be executed.", " "},
        // No row: the miss texts, never a neighbour's.
        {-19, kUnknownErrorMessage, kUnknownErrorHint},
        {-9999, kUnknownErrorMessage, kUnknownErrorHint},
        {0, kUnknownErrorMessage, kUnknownErrorHint},
    };
    for (const auto& c : cases) {
        ErrorRecord record;
        // The record starts with values in the fields the lookup must overwrite (class 3, number2
        // 42) and in those it must leave alone, so both kinds of mistake show.
        record.errorClass = 3;
        record.number2 = 42;
        record.appFileName = "keep.zaf";
        record.appFilePath = "/keep/";
        record.position = "Keep";
        ErrorRecordFromNumber(c.number, record);
        EXPECT_EQ(record.errorClass, kErrorClassInternal) << c.number;
        // The number asked for is kept even without a row: -9999 stays in number1 next to the
        // unknown-error texts.
        EXPECT_EQ(record.number1, c.number);
        EXPECT_EQ(record.number2, 0);
        EXPECT_EQ(Str(record.message1), c.message1) << c.number;
        EXPECT_EQ(Str(record.message2), c.message2) << c.number;
        // The place of the error is not the table's business.
        EXPECT_EQ(Str(record.appFileName), "keep.zaf");
        EXPECT_EQ(Str(record.appFilePath), "/keep/");
        EXPECT_EQ(Str(record.position), "Keep");
    }
}

TEST(ErrorRecordsTable, EveryRowFitsItsRecord)
{
    // A text too long for a field would silently leave the field empty.
    for (const ErrorTextRow& row : ErrorTableRows()) {
        ErrorRecord record;
        // Looking each row up by its number also catches two rows that share a number with
        // different texts, because the lookup can fill in only one of them.
        ErrorRecordFromNumber(row.number, record);
        EXPECT_EQ(Str(record.message1), row.message) << row.number;
        EXPECT_EQ(Str(record.message2), row.hint) << row.number;
    }
}

TEST(ErrorRecordsTable, ClassNamesComeFromTheKeywords)
{
    // Has to come before the lookups, as the class names are taken from the keyword texts.
    LoadKeywordTexts();
    // The order is that of the class numbers. The loop runs to kErrorClassCount, so a new class
    // needs its name here too, or the loop reads past the end of this array.
    const char* names[] = {"Internal", "External", "SQL", "DBMS", "JavaScript", "Perl"};
    for (uint32_t c = 0; c < kErrorClassCount; ++c)
        EXPECT_EQ(Str(ErrorClassName(c)), names[c]) << c;
    // The first number past the last class and the largest possible one both give an empty text.
    EXPECT_TRUE(ErrorClassName(kErrorClassCount).IsEmpty());
    EXPECT_TRUE(ErrorClassName(UINT32_MAX).IsEmpty());
}

// ------------------------------------------------------ the error array

TEST(ErrorRecordsArray, RecordsSurviveGrowthRemovalAndCopies)
{
    CErrorArray errors;
    const int n = 30;
    for (int i = 0; i < n; ++i) {
        ErrorRecord record = Numbered(i);
        // AppendRecord returns the index of the new record, which equals the count before the
        // call.
        ASSERT_EQ(errors.AppendRecord(record), i);
    }
    // The buffer was reallocated several times on the way; every record,
    // moved as bytes, still reads its own texts.
    ASSERT_EQ(errors.GetCount(), static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i)
        ExpectNumbered(*errors.RecordAt(i), i);

    // Closing a gap moves the later records down as bytes.
    ASSERT_EQ(errors.RemoveAt(0), 0);
    // After the first removal index k holds record k + 1, so this takes out record 11. Index 9
    // then still holds record 10 and index 10 holds record 12.
    ASSERT_EQ(errors.RemoveAt(10), 10);
    ExpectNumbered(*errors.RecordAt(0), 1);
    ExpectNumbered(*errors.RecordAt(9), 10);
    ExpectNumbered(*errors.RecordAt(10), 12);

    // A copy outlives its source (saving the records around a method call).
    CErrorArray saved;
    {
        // The source is itself a copy and is destroyed at the end of the block, and errors is
        // emptied right after. The texts in saved must therefore be its own.
        CErrorArray source(errors);
        ASSERT_TRUE(saved.AssignData(source));
    }
    errors.RemoveAll();
    ASSERT_EQ(saved.GetCount(), static_cast<uint32_t>(n - 2));
    ExpectNumbered(*saved.RecordAt(0), 1);
    // 28 of the 30 records are left, so the last index is 27 and holds record 29.
    ExpectNumbered(*saved.RecordAt(n - 3), n - 1);

    // A record copied out is independent of the array.
    ErrorRecord out;
    // Index 5 lies below the second gap and is shifted only by the first, so it holds record 6.
    ASSERT_TRUE(saved.CopyRecord(5, out));
    saved.RemoveAll();
    ExpectNumbered(out, 6);
}

TEST(ErrorRecordsArray, RefusesOtherArraysAndBadIndexes)
{
    CErrorArray errors;
    ErrorRecord record = Numbered(1);
    errors.AppendRecord(record);

    // Its elements are four-byte numbers and not records. Taking them over would make the array
    // read foreign bytes as texts, so the assignment is refused and the old content stays.
    CDynamicArray numbers(sizeof(uint32_t));
    uint32_t v = 5;
    numbers.Append(&v);
    EXPECT_FALSE(errors.AssignData(numbers));
    EXPECT_EQ(errors.GetCount(), 1u);
    ExpectNumbered(*errors.RecordAt(0), 1);

    // With one record in the array, index 1 is the first one past the end and gives null.
    EXPECT_EQ(errors.RecordAt(1), nullptr);
    ErrorRecord untouched = Numbered(7);
    // A failed copy must not touch the caller's record, which is why it is filled beforehand.
    EXPECT_FALSE(errors.CopyRecord(1, untouched));
    ExpectNumbered(untouched, 7);
}

// ------------------------------------------- the request's list of errors

TEST(ErrorRecordsRequest, ReportErrorBuildsFromTheTable)
{
    TQueryThread request;
    request.ReportError(errnum::kMaxActions);
    const CText detail("customers.dbf");
    // A detail takes the place of the table's hint, while the message still comes from the table.
    request.ReportError(errnum::kObjectNotFound, &detail);
    const CText emptyDetail;
    // An empty detail is not the same as none: it replaces the hint with an empty text, whereas a
    // null pointer keeps the hint.
    request.ReportError(errnum::kDataSourceConnect, &emptyDetail);
    request.ReportError(-19);
    // A detail longer than the field keeps the hint in place.
    const CText longDetail(std::string(300, 'd').c_str());
    request.ReportError(errnum::kDataSourceConnect, &longDetail);

    // Stops the test on a wrong count, because the records below are dereferenced without a null
    // check.
    ASSERT_EQ(request.GetErrorCount(), 5u);
    const ErrorRecord& first = *request.errors.RecordAt(0);
    EXPECT_EQ(first.errorClass, kErrorClassInternal);
    EXPECT_EQ(first.number1, errnum::kMaxActions);
    EXPECT_EQ(first.number2, 0);
    EXPECT_EQ(Str(first.message1), kMaxActionsMessage);
    EXPECT_EQ(Str(first.message2), kMaxActionsHint);

    const ErrorRecord& second = *request.errors.RecordAt(1);
    EXPECT_EQ(Str(second.message1), "The specified object was not found.");
    EXPECT_EQ(Str(second.message2), "customers.dbf");

    EXPECT_TRUE(request.errors.RecordAt(2)->message2.IsEmpty());

    const ErrorRecord& missing = *request.errors.RecordAt(3);
    EXPECT_EQ(missing.number1, -19);
    EXPECT_EQ(Str(missing.message1), kUnknownErrorMessage);
    EXPECT_EQ(Str(missing.message2), kUnknownErrorHint);

    EXPECT_EQ(Str(request.errors.RecordAt(4)->message2),
              "Verify that data source is properly configured and that database server is online.");
}

TEST(ErrorRecordsRequest, AddErrorRecordKeepsTheGivenValues)
{
    LoadKeywordTexts();
    TQueryThread request;
    // Nothing is looked up for this number: class, number2 and message stay as passed, and the
    // null second message becomes an empty text.
    request.AddErrorRecord(kErrorClassJavaScript, errnum::kMethodInvoke, 12, "ReferenceError: x is not defined",
                           nullptr);
    ASSERT_EQ(request.GetErrorCount(), 1u);
    const ErrorRecord& record = *request.errors.RecordAt(0);
    EXPECT_EQ(Str(ErrorClassName(record.errorClass)), "JavaScript");
    EXPECT_EQ(record.number1, errnum::kMethodInvoke);
    EXPECT_EQ(record.number2, 12);
    EXPECT_EQ(Str(record.message1), "ReferenceError: x is not defined");
    EXPECT_TRUE(record.message2.IsEmpty());
}

TEST(ErrorRecordsRequest, AddErrorSetsThePlaceOfTheError)
{
    // The request runs no file: a place the caller left in the record goes.
    TQueryThread request;
    ErrorRecord record = Numbered(3);
    request.AddError(record);
    const ErrorRecord& added = *request.errors.RecordAt(0);
    EXPECT_TRUE(added.position.IsEmpty());
    EXPECT_TRUE(added.appFileName.IsEmpty());
    EXPECT_TRUE(added.appFilePath.IsEmpty());
    // Only the place is replaced; the messages of the caller's record are kept.
    EXPECT_EQ(Str(added.message1), "message 3");
}

TEST(ErrorRecordsRequest, PopErrorTakesTheOldestFirst)
{
    TQueryThread request;
    for (int32_t n : {errnum::kBadVariableKey, errnum::kBadVariableName, errnum::kBadArrayName})
        request.ReportError(n);
    ASSERT_EQ(request.GetErrorCount(), 3u);

    ErrorRecord record;
    for (int32_t n : {errnum::kBadVariableKey, errnum::kBadVariableName, errnum::kBadArrayName}) {
        // Each pop copies the oldest record out and removes it, so the list shrinks to zero over
        // the loop.
        ASSERT_TRUE(request.PopError(record));
        EXPECT_EQ(record.number1, n);
    }
    EXPECT_EQ(request.GetErrorCount(), 0u);

    ErrorRecord untouched = Numbered(4);
    // On an empty list the result is false and the caller's record stays as it was.
    EXPECT_FALSE(request.PopError(untouched));
    ExpectNumbered(untouched, 4);

    // Popped and added records interleave in order.
    request.ReportError(errnum::kTransactionAlreadyOpen);
    request.ReportError(errnum::kNoOpenTransaction);
    ASSERT_TRUE(request.PopError(record));
    // Added after one pop, while kNoOpenTransaction is still waiting. It goes to the end of the
    // list, so the next two pops give kNoOpenTransaction and then kExpression.
    request.ReportError(errnum::kExpression);
    ASSERT_TRUE(request.PopError(record));
    EXPECT_EQ(record.number1, errnum::kNoOpenTransaction);
    ASSERT_TRUE(request.PopError(record));
    EXPECT_EQ(record.number1, errnum::kExpression);
}

// ------------------------------------------------------------ the place

TEST(ErrorRecordsPlace, FileNameLosesItsDirectory)
{
    const struct {
        const char* action;
        const char* name;
        const char* path;
        const char* position;
        const char* appFileName;
        const char* appFilePath;
    } cases[] = {
        {"Search Customers", "/shop/orders/list.zaf", "/shop/orders/", "Search Customers",
         "list.zaf", "/shop/orders/"},
        {nullptr, "/list.zaf", "/", "", "list.zaf", "/"},
        // Nothing left after the directory.
        {nullptr, "/shop/", "/shop/", "", "", "/shop/"},
        {nullptr, "/a", "/longer/path/", "", "", "/longer/path/"},
        {"A", nullptr, nullptr, "A", "", ""},
    };
    for (const auto& c : cases) {
        // Starts from a filled record, so that a null argument has to clear its field and not
        // leave the old text there.
        ErrorRecord record = Numbered(1);
        const CText action(c.action), name(c.name), path(c.path);
        // A null in the case is passed on as a null pointer, not as an empty text. In the first
        // case the 13 characters of "/shop/orders/" come off the name and leave "list.zaf"; "/a"
        // is shorter than its path, so nothing is left.
        SetErrorRecordPlace(record, c.action ? &action : nullptr, c.name ? &name : nullptr,
                            c.path ? &path : nullptr);
        EXPECT_EQ(Str(record.position), c.position) << c.name;
        EXPECT_EQ(Str(record.appFileName), c.appFileName) << c.name;
        EXPECT_EQ(Str(record.appFilePath), c.appFilePath) << c.name;
    }

    // A name too long for the field leaves it empty, not stale.
    ErrorRecord record = Numbered(2);
    // Positions of a little over 200 characters fit, as Numbered() relies on; 300 do not.
    const CText longName(std::string(300, 'a').c_str());
    SetErrorRecordPlace(record, &longName, nullptr, nullptr);
    EXPECT_TRUE(record.position.IsEmpty());
}

// ------------------------------------------------------------ the trace

TEST(ErrorRecordsTrace, DebugRowListsTheNonEmptyParts)
{
    ErrorRecord record;
    ErrorRecordFromNumber(errnum::kMaxActions, record);
    CTextLocal<255> row;
    FormatErrorDebugRow(record, row);
    // Every part is followed by a blank, hence the one at the end. number2 is 0 here and is left
    // out.
    EXPECT_EQ(Str(row),
              std::string("[Error] -506 ") + kMaxActionsMessage + " " + kMaxActionsHint + " ");

    ErrorRecord bare;
    bare.number2 = 3;
    // The row still holds the text of the first record, so this also shows that it is started
    // anew. The zero number1 and the empty messages add nothing, not even a blank.
    FormatErrorDebugRow(bare, row);
    EXPECT_EQ(Str(row), "[Error] 3 ");

    // A part that no longer fits is left out; a shorter one after it lands.
    ErrorRecord wide;
    wide.number1 = errnum::kDataSourceGeneral;
    wide.message1 = std::string(250, 'm').c_str();
    wide.message2 = "short";
    // "[Error] -101 " takes 13 characters, and 250 more would pass the 255 of the row. The message
    // is dropped whole and not cut, which leaves room for "short".
    FormatErrorDebugRow(wide, row);
    // The blank after the dropped text still lands.
    EXPECT_EQ(Str(row), "[Error] -101  short ");
}
