/*
 * Changes the rows of an array variable along one path: read the attributes, fetch the variable,
 * build a new Array from the rows to keep or add, and store it. PushOrUnshift and PopOrShift each
 * serve a pair of tags, with a bool choosing the end of the array, and both hand the new array to
 * ReplaceArray. AddRowsTag and DelRowsTag look up the variable together with its store and build
 * the new array for that store. TAddedRows hides whether VALUE was an array or plain text; its
 * Read must succeed before its other methods are used.
 */
#include "metatags/ArrayRowTags.h"

#include <algorithm>
#include <memory>

#include "base/ErrorNumbers.h"
#include "base/Text.h"
#include "metatags/ArrayCells.h"
#include "metatags/ArrayResult.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "metatags/VariableTags.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableReferences.h"
#include "variables/VariableStore.h"

namespace {

void ReportWithWord(TQueryThread* thread, int32_t error, const char* tagWord) REQUIRES(GetGlobalLock())
{
    const CText detail(tagWord);
    thread->ReportError(error, &detail);
}

// The rows a VALUE adds: the data rows of a referenced array, or one row of
// one cell holding the text.
class TAddedRows {
public:
    // False after -614 when VALUE refers to something other than an array.
    bool Read(TQueryThread* thread, const CText& value, const char* tagWord) REQUIRES(GetGlobalLock())
    {
        if (IsVariableReference(value)) {
            // A reference that yields no variable leaves m_source null, so its text is then added
            // as a plain value.
            m_source = thread->ParseVariableReference(value);
            if (m_source != nullptr && !IsArray(m_source.get())) {
                // Copying the handle of a document or object into a cell
                // would give it a second owner.
                ReportWithWord(thread, errnum::kArrayExpected, tagWord);
                return false;
            }
        }
        if (m_source == nullptr)
            m_plain = value;
        return true;
    }
    // GetLastRow counts data rows only, since row 0 holds the column names. A plain value counts
    // as one column, so it fits only a one-column array.
    int32_t Rows() const { return m_source != nullptr ? Source().GetLastRow() : 1; }
    int32_t LastCol() const { return m_source != nullptr ? Source().GetLastCol() : 1; }
    // Puts the rows at toRow on, columns firstCol (0 or 1) to the last; a
    // plain value goes to column 1.
    void CopyTo(Array& to, int32_t toRow, int32_t firstCol) const
    {
        // A plain value brings no row name, so firstCol is ignored and column 0 stays unset.
        if (m_source == nullptr) {
            to.SetCellData(toRow, 1, m_plain.GetString(), m_plain.GetCharCount());
            return;
        }
        // With toRow 4 and three source rows, rows 1 to 3 go to rows 4 to 6. Callers size the
        // target for them beforehand.
        for (int32_t r = 1; r <= Source().GetLastRow(); ++r)
            CopyArrayRowCells(Source(), r, firstCol, Source().GetLastCol(), to, toRow + r - 1,
                              firstCol);
    }

private:
    // The cast relies on Read having refused anything but an array; m_source must not be null
    // here.
    const Array& Source() const { return static_cast<const Array&>(*m_source); }

    std::unique_ptr<Variable> m_source;
    CText m_plain;
};

// Copies rows [from, from + count) of source, columns firstCol to the last,
// to rows toRow on of to.
void CopyRows(const Array& source, int32_t from, int32_t count, int32_t firstCol, Array& to,
              int32_t toRow)
{
    // A count of zero copies nothing, so callers may pass a start just past the last row.
    for (int32_t i = 0; i < count; ++i)
        CopyArrayRowCells(source, from + i, firstCol, source.GetLastCol(), to, toRow + i, firstCol);
}

// Puts built in place of name in scope and enters it in the changed-variable
// trace.
void ReplaceArray(TQueryThread* thread, const CText& name, const CText& scope, Array& built) REQUIRES(GetGlobalLock())
{
    CText target(name), targetScope(scope);
    // A failed store returns before the trace, which so names only arrays that were replaced.
    if (thread->Server()->StoreVariable(thread, target, targetScope, &built) != 0)
        return;
    RecordChangedVariable(scope, name, CText("[Array]"), thread);
}

void WarnExhausted(TQueryThread* thread, const char* tagWord) REQUIRES(GetGlobalLock())
{
    if (thread->GetLoggingLevel() <= 0)
        return;
    CText row("[Warning] ");
    row.AppendString(tagWord);
    row.AppendString(" exhausted all rows in array.");
    thread->AddDebugRow(row);
}

// Adds the rows of VALUE after the old rows (push) or before them. A variable that does not exist
// counts as having no rows, so the tag creates it with the column count of VALUE. Each failed
// check returns before the store and leaves the old variable as it was.
void PushOrUnshift(CTagIterator* tag, TQueryThread* thread, const char* tagWord, bool push) REQUIRES(GetGlobalLock())
{
    CText name, value, scope;
    ReadExpandedAttribute(tag, thread, kAttrARRAY, 1, &name);
    const bool haveValue = ReadExpandedAttribute(tag, thread, kAttrVALUE, 2, &value);
    ReadExpandedAttribute(tag, thread, kAttrSCOPE, 0, &scope);
    if (!haveValue) {
        ReportWithWord(thread, errnum::kNoValueToAdd, tagWord);
        return;
    }
    const std::unique_ptr<Variable> old = thread->LookupVariable(name, scope);
    if (old != nullptr && !IsArray(old.get())) {
        ReportWithWord(thread, errnum::kArrayExpected, tagWord);
        return;
    }
    TAddedRows added;
    if (!added.Read(thread, value, tagWord))
        return;
    const auto* oldArray = static_cast<const Array*>(old.get());
    const int32_t oldRows = oldArray != nullptr ? oldArray->GetLastRow() : 0;
    const int32_t lastCol = added.LastCol();
    if (oldArray != nullptr && oldArray->GetLastCol() != lastCol) {
        ReportWithWord(thread, errnum::kArrayColumnsDiffer, tagWord);
        return;
    }
    // Stack and queue tags keep data only: row 0 and column 0 stay empty.
    Array built("", "", nullptr, oldRows + added.Rows(), lastCol);
    // With 3 old rows and 2 added, push keeps the old ones at 1 to 3 and puts the new ones at 4
    // and 5; unshift puts the new ones at 1 and 2 and the old ones at 3 to 5.
    const int32_t oldAt = push ? 1 : 1 + added.Rows();
    if (oldArray != nullptr)
        CopyRows(*oldArray, 1, oldRows, 1, built, oldAt);
    added.CopyTo(built, push ? 1 + oldRows : 1, 1);
    ReplaceArray(thread, name, scope, built);
}

// Writes the taken rows to out, then stores what is left. It returns true after an error too, so
// the tag does not stay.
bool PopOrShift(CText* out, CTagIterator* tag, bool* htmlEncode, bool referencesAsText,
                TQueryThread* thread, const char* tagWord, bool pop) REQUIRES(GetGlobalLock())
{
    CText name, num, scope;
    ReadExpandedAttribute(tag, thread, kAttrARRAY, 1, &name);
    ReadExpandedAttribute(tag, thread, kAttrNUM, 0, &num);
    ReadExpandedAttribute(tag, thread, kAttrSCOPE, 0, &scope);
    const std::unique_ptr<Variable> found = thread->LookupVariable(name, scope);
    if (!IsArray(found.get())) {
        ReportWithWord(thread, errnum::kArrayExpected, tagWord);
        return true;
    }
    const auto& array = static_cast<const Array&>(*found);
    const int32_t rows = array.GetLastRow();
    const int32_t lastCol = array.GetLastCol();
    // A negative count, read unsigned, takes every row.
    const uint32_t wanted = static_cast<uint32_t>(num.IsEmpty() ? 1 : ReadDecimalOr(num, 1));
    // NUM -1 becomes 4294967295 and is cut to the rows there are. NUM 0 takes none, and the data
    // rows are all kept if there are any.
    const int32_t take =
        static_cast<int32_t>(std::min<uint32_t>(wanted, static_cast<uint32_t>(rows)));
    // Popped rows keep their array order: taking 2 of 5 gives rows 4 and 5, not 5 and 4.
    const int32_t firstTaken = pop ? rows - take + 1 : 1;

    if (take == 1 && lastCol == 1) {
        out->AssignText(ArrayCellText(array, firstTaken, 1));
    } else {
        Array taken("", "", nullptr, take, lastCol);
        CopyRows(array, firstTaken, take, 1, taken, 1);
        StoreArrayResult(thread, tag, taken, out, htmlEncode, referencesAsText);
    }

    // Taking every row removes the variable itself instead of leaving an array without rows. An
    // array that had no rows ends here too.
    if (wanted >= static_cast<uint32_t>(rows)) {
        thread->Server()->PurgeVariable(thread, name, scope);
        WarnExhausted(thread, tagWord);
        return true;
    }
    Array rest("", "", nullptr, rows - take, lastCol);
    // Of 5 rows with 2 taken, pop keeps rows 1 to 3 and shift keeps rows 3 to 5, both numbered
    // from 1 again.
    CopyRows(array, pop ? 1 : take + 1, rows - take, 1, rest, 1);
    ReplaceArray(thread, name, scope, rest);
    return true;
}

}  // namespace

bool PushTag(uint8_t mode, CText*, CTagIterator* tag, bool*, bool*, bool*, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    PushOrUnshift(tag, thread, "@PUSH", true);
    return true;
}

bool UnshiftTag(uint8_t mode, CText*, CTagIterator* tag, bool*, bool*, bool*,
                TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    PushOrUnshift(tag, thread, "@UNSHIFT", false);
    return true;
}

bool PopTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
            bool* referencesAsText, bool*, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    return PopOrShift(out, tag, htmlEncode, *referencesAsText, thread, "@POP", true);
}

bool ShiftTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool*, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    return PopOrShift(out, tag, htmlEncode, *referencesAsText, thread, "@SHIFT", false);
}

// Inserts the rows of VALUE after row POSITION; 0 puts them before the first row. A variable that
// does not exist is created, in the default scope if the lookup gave no store.
bool AddRowsTag(uint8_t mode, CText*, CTagIterator* tag, bool*, bool*, bool*,
                TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    const char* const tagWord = "@ADDROWS";
    CText name, value, scope, positionText;
    ReadExpandedAttribute(tag, thread, kAttrARRAY, 1, &name);
    const bool haveValue = ReadExpandedAttribute(tag, thread, kAttrVALUE, 2, &value);
    ReadExpandedAttribute(tag, thread, kAttrSCOPE, 0, &scope);
    ReadExpandedAttribute(tag, thread, kAttrPOSITION, 0, &positionText);
    if (!haveValue) {
        ReportWithWord(thread, errnum::kNoValueToAdd, tagWord);
        return true;
    }
    int32_t position = ReadDecimalOr(positionText, -1);

    TQueryApplication* server = thread->Server();
    CText bareName(name), key(scope);
    std::unique_ptr<Variable> old;
    VariableStore* store = nullptr;
    int32_t scopeId = SCOPE_OTHER;
    if (server->FindVariableWithScopeId(thread, bareName, key, old, store, scopeId) != 0)
        return false;
    if (old != nullptr && !IsArray(old.get())) {
        // An empty plain text is no value yet: the rows replace it.
        if (IsScalar(old.get()) && old->GetDataSize() == 0 && old->GetFlags() == 0 &&
            store != nullptr) {
            // After this, old is null but store is still set, so the code below goes on as for a
            // new array without asking for the default scope.
            store->DeleteVariable(bareName.GetString(), key.GetString());
            old.reset();
        } else {
            ReportWithWord(thread, errnum::kArrayExpected, tagWord);
            return true;
        }
    }
    if (old == nullptr && store == nullptr)
        store = server->ResolveDefaultScope(thread, key, scopeId);
    if (store == nullptr) {
        // The detail names the scope, or the variable when no scope was given.
        const CText detail(scope.IsEmpty() ? name : scope);
        thread->ReportError(errnum::kBadVariableKey, &detail);
        return false;
    }

    TAddedRows added;
    if (!added.Read(thread, value, tagWord))
        return true;
    const auto* oldArray = static_cast<const Array*>(old.get());
    const int32_t lastCol = added.LastCol();
    if (oldArray != nullptr && oldArray->GetLastCol() != lastCol) {
        ReportWithWord(thread, errnum::kArrayColumnsDiffer, tagWord);
        return true;
    }
    const int32_t rows = oldArray != nullptr ? oldArray->GetLastRow() : 0;
    // A negative position, the fallback -1 included, or one past the last row means append.
    if (position < 0 || position > rows)
        position = rows;

    // Names travel: row 0 from the old array, column 0 with every row.
    Array built(bareName.GetString(), key.GetString(), store, rows + added.Rows(), lastCol);
    if (oldArray != nullptr) {
        if (rows >= 1)
            CopyArrayRowCells(*oldArray, 0, 0, lastCol, built, 0, 0);
        // With 4 old rows, position 2 and 3 added rows, old rows 1 and 2 stay, the new ones become
        // 3 to 5, and old rows 3 and 4 move to 6 and 7.
        CopyRows(*oldArray, 1, position, 0, built, 1);
        CopyRows(*oldArray, position + 1, rows - position, 0, built, position + 1 + added.Rows());
    }
    added.CopyTo(built, position + 1, 0);
    if (server->StoreVariable(thread, bareName, key, &built) == 0)
        RecordChangedVariable(key, bareName, CText("[Array]"), thread);
    return true;
}

// Removes up to NUM rows from row POSITION on, or the last NUM rows when POSITION is -1. A
// position outside the array or a NUM below 1 changes nothing; neither is reported as an error.
bool DelRowsTag(uint8_t mode, CText*, CTagIterator* tag, bool*, bool*, bool*,
                TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    const char* const tagWord = "@DELROWS";
    CText name, scope, positionText, numText;
    ReadExpandedAttribute(tag, thread, kAttrARRAY, 1, &name);
    ReadExpandedAttribute(tag, thread, kAttrSCOPE, 0, &scope);
    ReadExpandedAttribute(tag, thread, kAttrPOSITION, 0, &positionText);
    ReadExpandedAttribute(tag, thread, kAttrNUM, 0, &numText);
    // 64 bits keep rows - position + 1 from overflowing when position is a very low negative
    // number.
    int64_t position = ReadDecimalOr(positionText, -1);
    int64_t num = ReadDecimalOr(numText, 1);
    if (num < 1)
        return true;

    TQueryApplication* server = thread->Server();
    CText bareName(name), key(scope);
    std::unique_ptr<Variable> found;
    VariableStore* store = nullptr;
    int32_t scopeId = SCOPE_OTHER;
    server->FindVariableWithScopeId(thread, bareName, key, found, store, scopeId);
    if (!IsArray(found.get()) || store == nullptr) {
        ReportWithWord(thread, errnum::kArrayExpected, tagWord);
        return true;
    }
    const auto& array = static_cast<const Array&>(*found);
    const int64_t rows = array.GetLastRow();
    // With 10 rows and NUM 3, position becomes 8. An array without rows gives position 1, which
    // the range test below turns away.
    if (position == -1) {
        num = std::min(num, rows);
        position = rows - num + 1;
    } else if (position <= rows) {
        // With 10 rows and position 9, NUM 5 is cut to 2. Zero and values below -1 also pass
        // through here and are turned away next.
        num = std::min(num, rows - position + 1);
    }
    if (position <= 0 || position > rows)
        return true;
    // Since num was cut to the rows from position on, it equals rows only when position is 1.
    if (num == rows) {
        server->PurgeVariable(thread, name, scope);
        WarnExhausted(thread, tagWord);
        return true;
    }
    const auto at = static_cast<int32_t>(position);
    const auto count = static_cast<int32_t>(num);
    const auto lastRow = static_cast<int32_t>(rows);
    Array built(bareName.GetString(), key.GetString(), store, lastRow - count, array.GetLastCol());
    // Starting at row 0 keeps the column names. With 10 rows, at 4 and count 3, rows 0 to 3 keep
    // their places and rows 7 to 10 move to 4 to 7.
    CopyRows(array, 0, at, 0, built, 0);
    CopyRows(array, at + count, lastRow - at - count + 1, 0, built, at);
    if (store->SetVariable(nullptr, bareName.GetString(), key.GetString(), &built) == kStoreDone)
        RecordChangedVariable(key, bareName, CText("[Array]"), thread);
    return true;
}
