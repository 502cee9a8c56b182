/*
 * Puts array results into the request's local store under fresh temporary names and produces the
 * text a tag returns for them. A tag can create an empty stored array and fill it cell by cell, or
 * store a finished one in a single step that also writes the output.
 */
#include "metatags/ArrayResult.h"

#include <cstdio>

#include "base/ErrorNumbers.h"
#include "base/Text.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"
#include "variables/VariableReferences.h"
#include "variables/VariableStore.h"

bool CreateResultArray(TQueryThread* thread, int32_t lastRow, int32_t lastCol,
                       std::unique_ptr<Variable>* copy)
{
    const CText name = thread->MakeTempVariableName();
    return thread->Server()->LocalStore(thread)->CreateArray(
        copy, name.GetString(), thread->localKey.GetString(), lastRow, lastCol);
}

bool SetResultCell(TQueryThread* thread, Variable* copy, int32_t row, int32_t column,
                   const char* bytes, uint32_t length)
{
    // The write goes through the store with the caller's copy passed along, and the store's return
    // code decides whether the cell was accepted.
    const int32_t result =
        thread->Server()->LocalStore(thread)->SetArrayCell(copy, row, column, bytes, length);
    if (result == kStoreDone)
        return true;
    // Two int values of up to 11 characters plus the fixed words need 36 bytes with the
    // terminator, so 64 is enough.
    char detail[64];
    std::snprintf(detail, sizeof detail, "row = %d col = %d", static_cast<int>(row),
                  static_cast<int>(column));
    CText text;
    text.AssignText(detail);
    thread->ReportError(errnum::kSubscriptRange, &text);
    return false;
}

bool StoreArrayResult(TQueryThread* thread, CTagIterator* tag, Array& array, CText* out,
                      bool* htmlEncode, bool referencesAsText)
{
    const CText name = thread->MakeTempVariableName();
    VariableStore& store = *thread->Server()->LocalStore(thread);
    std::unique_ptr<Variable> stored;
    // On refusal the output and the encoding flag are left unchanged.
    if (store.SetVariable(&stored, name.GetString(), thread->localKey.GetString(), &array) != kStoreDone ||
        stored == nullptr)
        return false;
    FinishArrayResult(thread, tag, *stored, out, htmlEncode, referencesAsText);
    return true;
}

void FinishArrayResult(TQueryThread* thread, CTagIterator* tag, const Variable& result,
                       CText* out, bool* htmlEncode, bool referencesAsText)
{
    // The reference is written first and stands as the output unless text is wanted.
    MakeVariableReference(*out, result);
    if (!referencesAsText)
        return;
    // The table is written by looking the array up again by name and local key, so it must already
    // be stored there.
    CText name;
    name.AssignText(result.Name().GetString());
    thread->WriteVariableAsText(tag, name, thread->localKey, out);
    *htmlEncode = false;
}
