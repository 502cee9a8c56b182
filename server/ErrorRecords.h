// The error records of a request. A failure inside a request does not stop
// it: it becomes an ErrorRecord, appended to the request's CErrorArray in the
// order the failures happen, and shown afterwards by the error output, the
// default error page and the @ERRORS loop.
//
//   ErrorRecord           one failure: class, two numbers and five texts
//   CErrorArray           the records of one request, held by value
//   ErrorRecordFromNumber class, numbers, message and hint from the error table
//   ErrorClassName        the keyword text that names an error class
//
// The request context's operations on its list (ReportError, AddErrorRecord,
// AddError, PopError, GetErrorCount) are declared in server/QueryThread.h and
// implemented in ErrorRecords.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/Arrays.h"
#include "base/ErrorNumbers.h"
#include "base/Text.h"

// Error classes (0-based; their names are keyword category 13000).
enum ErrorClass : uint32_t {
    kErrorClassInternal = 0,
    kErrorClassExternal = 1,
    kErrorClassSQL = 2,
    kErrorClassDBMS = 3,
    kErrorClassJavaScript = 4,
    kErrorClassPerl = 5,
};
constexpr uint32_t kErrorClassCount = 6;


// Texts of a number the error table has no row for.
inline constexpr const char kUnknownErrorMessage[] = "Unknown error";
inline constexpr const char kUnknownErrorHint[] = "Error text missing";

// A text field of an error record: at most 254 characters in a fixed
// array with its length, so that a record holds no pointer and is copied as
// plain bytes. Assigning a longer text leaves the field as it was.
class ErrorText {
public:
    static constexpr uint32_t kMaxLength = 254;

    // A null text empties the field.
    ErrorText& operator=(const char* text);
    ErrorText& operator=(const CText& text);
    // false (the field unchanged) when the bytes do not fit.
    bool Assign(const char* bytes, uint32_t length);
    // The first kMaxLength bytes at most: a long message is shown cut
    // rather than lost.
    void AssignCut(const char* bytes, size_t length);
    void Empty() { Assign("", 0); }

    const char* GetString() const { return text_; }
    uint32_t GetCharCount() const { return length_; }
    bool IsEmpty() const { return length_ == 0; }

private:
    uint32_t length_ = 0;
    char text_[kMaxLength + 1] = {};
};

struct ErrorRecord {
    uint32_t errorClass = kErrorClassInternal;
    int32_t number1 = 0;        // main number: the table's, or a driver's own code
    int32_t number2 = 0;        // secondary number, 0 when none
    ErrorText message1;         // main message
    ErrorText message2;         // secondary message or hint
    ErrorText appFileName;      // running application file, without directory
    ErrorText appFilePath;      // directory of that file
    ErrorText position;         // running plain action; empty elsewhere
};
// CErrorArray moves records with memcpy and memmove.
static_assert(std::is_trivially_copyable_v<ErrorRecord>, "error records are copied as bytes");

// The records of one request, by value. Destroying or emptying the array
// only frees its buffer. Indexes and results are those of CDynamicArray.
class CErrorArray : public CDynamicArray {
public:
    CErrorArray() : CDynamicArray(sizeof(ErrorRecord)) {}

    // Only another error array can be assigned: records of any other size
    // would be misread.
    bool AssignData(const CData& other) override;

    // Index of the appended copy, or -1 (no memory; the array is unchanged).
    int32_t AppendRecord(const ErrorRecord& record) { return Append(&record); }
    // Record i inside the buffer, valid until the array is next resized;
    // null when i is out of range.
    const ErrorRecord* RecordAt(uint32_t i) const
    {
        return static_cast<const ErrorRecord*>(ElementAt(i));
    }
    // Copies record i into destination; false (destination untouched) when
    // i is out of range.
    bool CopyRecord(uint32_t i, ErrorRecord& destination) const;
};

// Fills class, number1, number2, message1 and message2 of the record from the
// error table's row for errorNumber; a number without a row gives class 0,
// number2 0 and kUnknownErrorMessage / kUnknownErrorHint (and the lookup logs
// the miss). The file name, path and position are left as they were.
void ErrorRecordFromNumber(int32_t errorNumber, ErrorRecord& record);

// The name of an error class ("Internal" .. "Perl"), read from the keyword
// texts; an empty text for a class above 5 or before the keywords are loaded.
const CText& ErrorClassName(uint32_t errorClass);

// Sets where the error arose: position becomes actionName (empty when null:
// no plain action runs), appFilePath the directory of the running file and
// appFileName that file's name without as many leading characters as the
// directory has. Null file texts mean no file runs: both fields empty.
void SetErrorRecordPlace(ErrorRecord& record, const CText* actionName, const CText* fileName,
                         const CText* filePath);

// The debug row of a record: "[Error] ", then number1 and a blank when it is
// not 0, number2 and a blank when it is not 0, message1 and a blank when it
// is not empty, message2 and a blank when it is not empty. A part that no
// longer fits the row's 254 characters is left out; later, shorter parts may
// still land.
void FormatErrorDebugRow(const ErrorRecord& record, CTextLocal<255>& row);
