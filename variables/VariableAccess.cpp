// The heap store's reads and writes of one variable, one array cell, one
// row or one column, addressed by a name that may carry a subscript.
// Reads hand out copies; writes change the stored variable in place when
// they can and replace it otherwise. Every in-place change stamps the
// stored variable with the next sequence number.

#include <algorithm>
#include <cstring>

#include "base/Text.h"
#include "variables/Variable.h"
#include "variables/VariableNames.h"
#include "variables/VariableStore.h"

namespace {

// A name split into base name and subscript, each at most 39 characters.
struct SplitName {
    explicit SplitName(const char* name)
    {
        SplitVariableName(name, base, sizeof base, subscript, sizeof subscript);
    }
    // An empty subscript stands for the whole variable, so the callers below use this test to
    // choose between the variable itself and a part of it.
    bool HasSubscript() const { return subscript[0] != '\0'; }

    char base[kVariableNameBufferSize];
    char subscript[kVariableNameBufferSize];
};

// Callers run this before any lookup, so a call that fails leaves the caller with an empty copy
// and not with the value of an earlier call. A null copy means the caller wants none.
void ResetCopy(VariableCopyOut copy)
{
    if (copy != nullptr)
        copy->reset();
}

}  // namespace

// The result tells only whether the base name was found under the key. The subscript plays no part
// in it and goes to CopyForSubscript, which picks what is copied.
bool VariableHeapStore::GetVariable(const char* name, const char* key, VariableCopyOut copy)
{
    ResetCopy(copy);
    const SplitName split(name);
    Variable* stored = Find(split.base, key);
    if (stored == nullptr)
        return false;
    if (copy != nullptr)
        *copy = CopyForSubscript(*stored, split.subscript);
    return true;
}

// Without a subscript this hands out the stored variable itself and leaves cell untouched, which
// saves a copy but ties the pointer to the life of the stored variable. With a subscript the
// result belongs to cell and lasts only as long as cell keeps it.
const Variable* VariableHeapStore::ReadVariable(const char* name, const char* key,
                                                std::unique_ptr<Variable>& cell)
{
    const SplitName split(name);
    Variable* stored = Find(split.base, key);
    if (stored == nullptr || !split.HasSubscript())
        return stored;
    cell = CopyForSubscript(*stored, split.subscript);
    return cell.get();
}

bool VariableHeapStore::GetVariableByIndex(uint32_t index, const char* key, VariableCopyOut copy)
{
    ResetCopy(copy);
    KeyRecord* record = FindKey(key);
    // Indexes count from 1, so 0 is refused here. It would otherwise pass the size test below and
    // wrap around in index - 1.
    if (record == nullptr || index == 0)
        return false;
    const auto& walk = record->variables.Walk();
    // With three variables under the key, index 3 reads walk[2] and index 4 fails, which lets a
    // caller count up from 1 until the result is false.
    if (index > walk.size())
        return false;
    if (copy != nullptr)
        *copy = CopyForSubscript(*walk[index - 1]->variable, "");
    return true;
}

// Gives the hash of the base name alone, so "a[2]" and "a" hash alike. Both branches have to agree
// for the same base name, or a lookup by hash would miss. The name must not be null.
uint64_t VariableHeapStore::NameHash(const char* name)
{
    // Most names carry no subscript and are short: hashed where they stand.
    if (std::strchr(name, '[') == nullptr) {
        const size_t length = std::strlen(name);
        // A longer name is hashed only up to kVariableNameMax characters, which matches the cut
        // that the split makes in the other branch.
        return CaseFoldedHash(name, static_cast<uint32_t>(std::min<size_t>(length, kVariableNameMax)));
    }
    const SplitName split(name);  // cut as stored names are
    return CaseFoldedHash(split.base, static_cast<uint32_t>(std::strlen(split.base)));
}

// Different hashes can share a slot through the remainder, so true means only that the name may be
// there and a real search must still decide.
bool VariableHeapStore::MayHaveNameOutside(uint64_t nameHash) const
{
    return nameCounts_[nameHash % kNameCountSlots] != 0;
}

bool VariableHeapStore::VariableExists(const char* name, const char* key)
{
    const SplitName split(name);
    // Only the base name counts: "a[99]" exists as soon as a does, whatever the size of its grid.
    return Find(split.base, key) != nullptr;
}

// Flags and type describe the whole variable even when the name has a subscript. Both outputs are
// optional; a caller that passes null for both uses the return code as an existence test.
int32_t VariableHeapStore::GetVariableInfo(const char* name, const char* key, uint32_t* flags,
                                           uint32_t* type)
{
    // Cleared before the search, so a missing variable leaves zeros and not whatever the caller
    // had there.
    if (flags != nullptr)
        *flags = 0;
    if (type != nullptr)
        *type = 0;
    const SplitName split(name);
    Variable* stored = Find(split.base, key);
    if (stored == nullptr)
        return kStoreNoSuchVariable;
    if (flags != nullptr)
        *flags = stored->GetFlags();
    if (type != nullptr)
        *type = stored->GetType();
    return kStoreDone;
}

// Assigns an array to all of a stored array, to one column, one row or one cell. Both checks come
// before the first write, so a refused assignment leaves the stored array as it was.
int32_t VariableHeapStore::SectionAssign(Array* stored, Array* value, char* subscript)
{
    int32_t row = -1;
    int32_t column = -1;
    ParseSubscript(subscript, stored, row, column);
    if (row == -1 && column == -1)
        subscript[0] = '\0';  // the whole array, for the out copy

    // The value must have exactly the shape of the section. For a stored grid of 4 by 3 and row 2
    // with all columns, wantRows is 1 and wantCols is 3, so only a 1 by 3 value fits.
    const int32_t wantRows = row == -1 ? stored->GetLastRow() : 1;
    const int32_t wantCols = column == -1 ? stored->GetLastCol() : 1;
    if (value->GetLastRow() != wantRows || value->GetLastCol() != wantCols)
        return kStoreShapeMismatch;

    // Every target index must lie in the grid (-1 stands for "all").
    auto outside = [](int32_t index, int32_t last) { return index < -1 || index > last; };
    // With a last row of 4, rows -1 to 4 pass while -2 and 5 fail. Index 0 passes too, so the name
    // row or name column can be a target when it is named outright.
    if (outside(row, stored->GetLastRow()) || outside(column, stored->GetLastCol()))
        return kStoreBadSubscript;

    auto copyCell = [&](int32_t r, int32_t c, int32_t vr, int32_t vc) {
        stored->SetCellData(r, c, value->GetCellData(vr, vc), value->GetCellLength(vr, vc));
    };
    // The loops start at 1, so assigning a whole array here leaves the stored name row and name
    // column alone.
    if (row == -1 && column == -1) {
        for (int32_t r = 1; r <= stored->GetLastRow(); ++r)
            for (int32_t c = 1; c <= stored->GetLastCol(); ++c)
                copyCell(r, c, r, c);
    } else if (row == -1) {
        // The shape check made sure that the value has a single column, so its column 1 feeds the
        // target column row by row.
        for (int32_t r = 1; r <= stored->GetLastRow(); ++r)
            copyCell(r, column, r, 1);
    } else if (column == -1) {
        for (int32_t c = 1; c <= stored->GetLastCol(); ++c)
            copyCell(row, c, 1, c);
    } else {
        copyCell(row, column, 1, 1);
    }
    return kStoreDone;
}

// Picks one of two ways. A value of the stored type, or a scalar aimed at a cell of an array,
// changes the variable in place; otherwise the old variable is deleted and a new one stored. With
// an array under a, a scalar for "a[2][3]" changes one cell, but a scalar for "a" replaces the
// array.
int32_t VariableHeapStore::SetVariable(VariableCopyOut copy, const char* name, const char* key,
                                       Variable* value)
{
    // The value must not be the object that copy owns, because that object is destroyed here
    // before the value is read.
    ResetCopy(copy);
    if (!IsScalar(value) && !IsArray(value))
        return kStoreNothingStored;
    // Not const, since SectionAssign may empty the subscript to make the out copy cover the whole
    // array.
    SplitName split(name);
    Variable* stored = FindForChange(split.base, key);

    int32_t result = kStoreNothingStored;
    bool copyOnCellFailure = false;
    const bool inPlace = stored != nullptr &&
                         (stored->GetType() == value->GetType() ||
                          (IsArray(stored) && IsScalar(value) && split.HasSubscript()));
    if (inPlace) {
        bool stamp = true;
        if (IsScalar(stored)) {
            if (split.HasSubscript())
                return kStoreSubscriptOnScalar;
            // Must run before Assign, while the old value that the callback belongs to is still in
            // place.
            CallReleaseCallback(stored, this);
            stored->Assign(*value);
            result = kStoreDone;
        } else if (IsScalar(value)) {
            auto* array = static_cast<Array*>(stored);
            auto* scalar = static_cast<Scalar*>(value);
            int32_t row = -1;
            int32_t column = -1;
            copyOnCellFailure = true;
            // A negative index means a whole row or column, which cannot take a single value.
            // Nothing is written in that case, so the stamp stays as it was.
            if (!ParseSubscript(split.subscript, array, row, column) || row < 0 || column < 0) {
                result = kStoreBadSubscript;
                stamp = false;
            } else {
                // The array's own code becomes the result and is later compared with kStoreDone
                // and kStoreBadSubscript, so the two sets of codes have to agree.
                result = array->SetCellData(row, column, scalar->GetData(), scalar->GetDataSize());
            }
        } else if (!split.HasSubscript()) {
            stored->Assign(*value);
            result = kStoreDone;
        } else {
            result = SectionAssign(static_cast<Array*>(stored), static_cast<Array*>(value),
                                   split.subscript);
            // A refused section has changed nothing, so the variable keeps its sequence number.
            stamp = result == kStoreDone;
        }
        if (stamp)
            stored->SetStamp(NextSequenceNumber());
    } else {
        // Reached when an array is assigned to a name such as "s[1]" while s is a scalar. The
        // refusal comes before the delete, so the scalar survives.
        if (IsScalar(stored) && split.HasSubscript())
            return kStoreSubscriptOnScalar;
        // After this the stored pointer no longer refers to a live variable; it is set again from
        // Store below before anything reads it.
        if (stored != nullptr)
            DeleteVariable(split.base, key);
        std::unique_ptr<Variable> fresh;
        if (IsScalar(value)) {
            fresh = std::make_unique<Scalar>(split.base, key, this, *static_cast<Scalar*>(value));
        } else {
            fresh = std::make_unique<Array>(split.base, key, this, *static_cast<Array*>(value));
        }
        // Store takes ownership and may return null, which is reported as nothing stored and
        // leaves the copy empty.
        stored = Store(std::move(fresh));
        result = stored != nullptr ? kStoreDone : kStoreNothingStored;
    }

    // The variable now stored under the name, changed in place or new.
    if (copy != nullptr && stored != nullptr &&
        (result == kStoreDone || (result == kStoreBadSubscript && copyOnCellFailure)))
        *copy = CopyForSubscript(*stored, split.subscript);
    return result;
}

// Stores a variable under the name and key it carries itself. A cell copy named "a[2][3]"
// therefore goes back into that cell of a.
int32_t VariableHeapStore::PutVariable(VariableCopyOut copy, Variable* variable)
{
    ResetCopy(copy);
    if (variable == nullptr)
        return kStoreNothingStored;
    // The whole name goes to the split, which cuts base name and subscript
    // each on its own: cutting the name first could drop the subscript of a
    // cell copy and store the cell over its whole array.
    char key[kScopeKeyMax + 1];
    variable->GetUserRef(key, sizeof key);
    const CIStrings name(variable->Name());
    return SetVariable(copy, name.GetString(), key, variable);
}

int32_t VariableHeapStore::SetScalarData(VariableCopyOut copy, const char* name, const char* key,
                                         const char* bytes, uint32_t length, uint32_t flags,
                                         const VariableAttributes* attributes)
{
    // A new name of a key that exists (a request's local variables, mostly):
    // the variable is made from the bytes at once, and added where the
    // search found no node, instead of a value made first and copied by
    // SetVariable. Only names and keys no step would cut or split.
    if (copy == nullptr && TakesNewScalarAsItStands(name, key)) {
        // AddScalar makes no check for a variable of the same name, so the failed search just
        // before it is what rules out a duplicate. A missing key or a known name falls through to
        // SetVariable.
        KeyRecord* record = FindKey(key);
        if (record != nullptr && FindVariableNode(record, name) == nullptr) {
            AddScalar(*record, name, key, bytes, length, flags, attributes);
            return kStoreDone;
        }
    }
    // This temporary has no name, key or store; SetVariable gives the stored variable its own from
    // the arguments.
    Scalar value("", "", nullptr, bytes, length);
    value.SetFlags(flags);
    if (attributes != nullptr)
        value.SetAttributes(attributes);
    return SetVariable(copy, name, key, &value);
}

// Decides whether name and key can be stored unchanged. Either bracket disqualifies a name, and so
// does a name or key beyond its limit, because SetVariable would treat those differently.
bool VariableHeapStore::TakesNewScalarAsItStands(const char* name, const char* key)
{
    return name != nullptr && key != nullptr && std::strlen(name) <= kVariableNameMax &&
           std::strpbrk(name, "[]") == nullptr && std::strlen(key) <= kScopeKeyMax;
}

// Expects a name and key that TakesNewScalarAsItStands has accepted and that the record does not
// hold yet; neither is tested here.
void VariableHeapStore::AddScalar(KeyRecord& record, const char* name, const char* key,
                                  const char* bytes, uint32_t length, uint32_t flags,
                                  const VariableAttributes* attributes)
{
    auto fresh = std::make_unique<Scalar>(name, key, this, bytes, length);
    fresh->SetFlags(flags);
    if (attributes != nullptr)
        fresh->SetAttributes(attributes);
    AddVariable(record, name, key, std::move(fresh));
}

// Does not search the record, so the caller must already know that the name is new there. False
// means nothing was added and the value has to be stored another way.
bool VariableHeapStore::AddNewScalar(KeyRecord& record, const char* name, const char* key,
                                     const char* bytes, uint32_t length, uint32_t flags,
                                     const VariableAttributes* attributes)
{
    if (!TakesNewScalarAsItStands(name, key))
        return false;
    AddScalar(record, name, key, bytes, length, flags, attributes);
    return true;
}

bool VariableHeapStore::CreateArray(VariableCopyOut copy, const char* name, const char* key,
                                    int32_t lastRow, int32_t lastCol)
{
    ResetCopy(copy);
    // A grid always has its name row and name column; a negative last
    // index would leave it without them.
    if (lastRow < 0 || lastCol < 0 || lastRow == INT32_MAX || lastCol == INT32_MAX)
        return false;
    const SplitName split(name);
    if (split.HasSubscript())
        return false;
    Variable* stored = FindForChange(split.base, key);
    // An existing array is resized in place and stays the same object. The last indexes are set
    // first because Resize takes no sizes of its own.
    if (IsArray(stored)) {
        auto* array = static_cast<Array*>(stored);
        array->SetLastRow(lastRow);
        array->SetLastCol(lastCol);
        array->Resize();
    } else if (stored == nullptr || IsScalar(stored)) {
        if (stored != nullptr)
            DeleteVariable(split.base, key);
        // Made for the store, which takes it as it is.
        stored = Store(std::make_unique<Array>(split.base, key, this, lastRow, lastCol));  // counted as a change there
        if (!IsArray(stored))
            return false;
    } else {
        return false;
    }
    stored->SetStamp(NextSequenceNumber());
    // The two -1 arguments stand for all rows and all columns, so the caller gets a copy of the
    // whole array.
    if (copy != nullptr)
        *copy = std::make_unique<Array>(*static_cast<Array*>(stored), -1, -1);
    return true;
}

// Writes new bytes through a copy: its name and key lead back to the stored scalar or cell, and
// both are updated so that they stay alike. A copy named "a[2][3]" writes to that cell of a.
bool VariableHeapStore::SetValue(Variable* copy, const char* bytes, uint32_t length)
{
    if (!IsScalar(copy))
        return false;
    char key[kScopeKeyMax + 1];
    copy->GetUserRef(key, sizeof key);
    const SplitName split(copy->Name().GetString());
    Variable* stored = FindForChange(split.base, key);
    if (stored == nullptr)
        return false;
    stored->SetStamp(NextSequenceNumber());
    auto* scalarCopy = static_cast<Scalar*>(copy);
    if (IsScalar(stored)) {
        static_cast<Scalar*>(stored)->SetData(bytes, length);
        scalarCopy->SetData(bytes, length);
        return true;
    }
    if (!IsArray(stored))
        return false;
    auto* array = static_cast<Array*>(stored);
    int32_t row = -1;
    int32_t column = -1;
    // One value needs one cell, so a subscript that leaves the row or the column open is refused.
    if (!ParseSubscript(split.subscript, array, row, column) || row < 0 || column < 0)
        return false;
    // A cell outside the grid is not written, so the copy keeps its bytes
    // and the caller learns the write failed.
    if (array->SetCellData(row, column, bytes, length) != ARRAY_RESULT_DONE)
        return false;
    scalarCopy->SetData(bytes, length);
    return true;
}

// The copy must stand for a whole array. The store is written first, and when it refuses the cell
// its code is returned and the copy's cells stay unchanged.
int32_t VariableHeapStore::SetArrayCell(Variable* copy, int32_t row, int32_t column,
                                        const char* bytes, uint32_t length)
{
    if (!IsArray(copy))
        return kStoreBadSubscript;
    copy->SetStamp(NextSequenceNumber());
    char key[kScopeKeyMax + 1];
    copy->GetUserRef(key, sizeof key);
    const SplitName split(copy->Name().GetString());
    Variable* stored = FindForChange(split.base, key);
    if (!IsArray(stored) || split.HasSubscript())
        return kStoreBadSubscript;
    const int32_t result = static_cast<Array*>(stored)->SetCellData(row, column, bytes, length);
    if (result != ARRAY_RESULT_DONE)
        return result;
    // Copy and stored variable get the same sequence number, so comparing stamps does not show the
    // copy as older than the change it made itself.
    stored->SetStamp(copy->GetStamp());
    return static_cast<Array*>(copy)->SetCellData(row, column, bytes, length);
}

// Reads one cell straight from the stored array, without a copy of the array or the cell variable.
int32_t VariableHeapStore::GetArrayCellText(const char* name, const char* key, int32_t row,
                                            int32_t column, CText* text)
{
    const SplitName split(name);
    Variable* stored = Find(split.base, key);
    if (stored == nullptr)
        return kStoreNoSuchVariable;
    if (!IsArray(stored) || split.HasSubscript())
        return kStoreNotArray;
    auto* array = static_cast<Array*>(stored);
    // The casts turn a negative index into a huge one, so a single comparison covers both ends: -1
    // becomes 4294967295. Index 0 passes and reads the name row or name column.
    if (static_cast<uint32_t>(row) > static_cast<uint32_t>(array->GetLastRow()) ||
        static_cast<uint32_t>(column) > static_cast<uint32_t>(array->GetLastCol()))
        return kStoreBadSubscript;
    // Without a text the call still checks that the variable, the array and the cell exist.
    if (text != nullptr)
        text->AssignBytes(array->GetCellData(row, column), array->GetCellLength(row, column));
    return kStoreDone;
}

namespace {

// The stored array a caller's array copy stands for, or null.
Array* StoredArrayOf(VariableHeapStore& store, Variable* copy)
{
    if (!IsArray(copy))
        return nullptr;
    char key[kScopeKeyMax + 1];
    copy->GetUserRef(key, sizeof key);
    const SplitName split(copy->Name().GetString());
    Variable* stored = store.FindForChange(split.base, key);
    // A copy of a single row or column has a subscript in its name and must not be used to grow
    // the whole array.
    if (!IsArray(stored) || split.HasSubscript())
        return nullptr;
    return static_cast<Array*>(stored);
}

}  // namespace

// Adds the row to the stored array and to the caller's copy, so that both keep the same shape and
// sequence number. If no stored array is found, the copy gets no row.
bool VariableHeapStore::AddArrayRow(Variable* copy)
{
    if (!IsArray(copy))
        return false;
    copy->SetStamp(NextSequenceNumber());
    Array* stored = StoredArrayOf(*this, copy);
    if (stored == nullptr)
        return false;
    stored->SetStamp(copy->GetStamp());
    stored->AddRow();
    static_cast<Array*>(copy)->AddRow();
    return true;
}

bool VariableHeapStore::AddArrayColumn(Variable* copy)
{
    if (!IsArray(copy))
        return false;
    copy->SetStamp(NextSequenceNumber());
    Array* stored = StoredArrayOf(*this, copy);
    if (stored == nullptr)
        return false;
    // As with rows, the number drawn for the copy is reused, since drawing a second one would make
    // the two stamps differ.
    stored->SetStamp(copy->GetStamp());
    stored->AddColumn();
    static_cast<Array*>(copy)->AddColumn();
    return true;
}
