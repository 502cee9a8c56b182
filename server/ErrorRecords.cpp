#include "server/ErrorRecords.h"

#include "appfiles/QueryAction.h"

#include "base/Messages.h"
#include "metatags/KeywordTexts.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

#include <cstring>

// -------------------------------------------------------------- ErrorText

bool ErrorText::Assign(const char* bytes, uint32_t length)
{
    if (length > kMaxLength)
        return false;
    std::memcpy(text_, bytes, length);
    text_[length] = '\0';
    length_ = length;
    return true;
}

void ErrorText::AssignCut(const char* bytes, size_t length)
{
    Assign(bytes, static_cast<uint32_t>(length < kMaxLength ? length : kMaxLength));
}

ErrorText& ErrorText::operator=(const char* text)
{
    if (text == nullptr)
        Empty();
    else
        Assign(text, static_cast<uint32_t>(::strnlen(text, kMaxLength + 1)));
    return *this;
}

ErrorText& ErrorText::operator=(const CText& text)
{
    if (text.GetString() == nullptr)
        Empty();
    else
        Assign(text.GetString(), text.GetCharCount());
    return *this;
}

// ------------------------------------------------------------- CErrorArray

bool CErrorArray::AssignData(const CData& other)
{
    if (dynamic_cast<const CErrorArray*>(&other) == nullptr)
        return false;
    return CDynamicArray::AssignData(other);
}

bool CErrorArray::CopyRecord(uint32_t i, ErrorRecord& destination) const
{
    const ErrorRecord* record = RecordAt(i);
    if (record == nullptr)
        return false;
    destination = *record;
    return true;
}

// ------------------------------------------------------ building records

void ErrorRecordFromNumber(int32_t errorNumber, ErrorRecord& record)
{
    // A miss stores nothing, so these stand for a number without a row.
    int32_t first = 0;
    int32_t second = 0;
    int32_t third = 0;
    const char* message = kUnknownErrorMessage;
    const char* hint = kUnknownErrorHint;
    LookupErrorText(errorNumber, first, second, third, message, hint);

    // The table's class column, even for the three script rows: their middle
    // number says JavaScript, but what pages have always shown is class 0.
    record.errorClass = static_cast<uint32_t>(first);
    record.number1 = errorNumber;
    record.number2 = third;
    record.message1 = message;
    record.message2 = hint;
}

static_assert(kErrorClassCount == kErrorClassKeywordCount, "one keyword per error class");

const CText& ErrorClassName(uint32_t errorClass)
{
    const CText* name = errorClass < kErrorClassCount ? g_ErrorClassKeywords[errorClass].get() : nullptr;
    return name != nullptr ? *name : EmptyKeywordText();
}

void SetErrorRecordPlace(ErrorRecord& record, const CText* actionName, const CText* fileName,
                         const CText* filePath)
{
    // Emptied first: a name too long for the field must not leave the place
    // of an earlier error behind.
    record.position.Empty();
    record.appFileName.Empty();
    record.appFilePath.Empty();

    if (actionName != nullptr)
        record.position = *actionName;
    if (fileName == nullptr)
        return;
    const uint32_t directoryLength = filePath != nullptr ? filePath->GetCharCount() : 0;
    const uint32_t nameLength = fileName->GetCharCount();
    if (directoryLength < nameLength)
        record.appFileName = fileName->GetString() + directoryLength;
    if (filePath != nullptr)
        record.appFilePath = *filePath;
}

void FormatErrorDebugRow(const ErrorRecord& record, CTextLocal<255>& row)
{
    row = "[Error] ";
    if (record.number1 != 0)
        row.AppendLong(record.number1).AppendChar(' ');
    if (record.number2 != 0)
        row.AppendLong(record.number2).AppendChar(' ');
    if (!record.message1.IsEmpty())
        row.AppendString(record.message1.GetString()).AppendChar(' ');
    if (!record.message2.IsEmpty())
        row.AppendString(record.message2.GetString()).AppendChar(' ');
}

// ------------------------------------------- the request's list of errors

namespace {

// AddError's view of the rest of the request.

// Before an out-of-memory error is recorded, the server's document and
// include caches are flushed whole to give memory back. Without a server
// object there is nothing to flush. Errors are reported while the lock is
// held, but the report functions are reached from nearly every function and
// are not marked, so the analysis is off for this one function.
void FreeMemoryForError(TQueryThread& thread) NO_THREAD_SAFETY_ANALYSIS
{
    TQueryApplication* app = thread.Server();
    if (app == nullptr)
        return;
    app->FlushDocumentCache(&thread, CText());
    app->FlushIncludeCache(&thread, CText());
}

// The running plain action and application file of the request's innermost
// call frame; without a call stack the request is outside any file.
void SetPlaceOfError(TQueryThread& thread, ErrorRecord& record)
{
    if (thread.callStack == nullptr || !thread.callStack->HasFrame()) {
        SetErrorRecordPlace(record, nullptr, nullptr, nullptr);
        return;
    }
    const TQueryCallStack& stack = *thread.callStack;
    const TQuerySpecification* action = stack.GetCurrentAction();
    const bool plain = action != nullptr && !action->IsContainer() && !action->IsGroup();
    const CText* fileName = &stack.GetCurrentFileName();
    const CText* filePath = &stack.GetCurrentFilePath();
    if (stack.GetCurrentFile() == nullptr)
        fileName = filePath = nullptr;
    SetErrorRecordPlace(record, plain ? &action->GetNameText() : nullptr, fileName, filePath);
}

}  // namespace

void TQueryThread::ReportError(int32_t errorNumber, const CText* detail)
{
    ErrorRecord record;
    ErrorRecordFromNumber(errorNumber, record);
    if (detail != nullptr)
        record.message2 = *detail;
    AddError(record);
}

void TQueryThread::AddErrorRecord(uint32_t errorClass, int32_t number1, int32_t number2,
                                  const char* message1, const char* message2)
{
    ErrorRecord record;
    record.errorClass = errorClass;
    record.number1 = number1;
    record.number2 = number2;
    record.message1 = message1;
    record.message2 = message2;
    AddError(record);
}

void TQueryThread::AddError(ErrorRecord& record)
{
    if (record.number1 == errnum::kOutOfMemory)
        FreeMemoryForError(*this);

    SetPlaceOfError(*this, record);

    // A record that cannot be appended (no memory) is lost without notice.
    errors.AppendRecord(record);

    if (GetLoggingLevel() > 0) {
        CTextLocal<255> row;
        FormatErrorDebugRow(record, row);
        AddDebugRow(row);
    }
}

bool TQueryThread::PopError(ErrorRecord& record)
{
    if (!errors.CopyRecord(0, record))
        return false;
    errors.RemoveAt(0);
    return true;
}
