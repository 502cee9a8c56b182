/*
 * Moves values between request variables and the items of a method call, and keeps the handle
 * texts by which variables refer to objects. On the way in, FillItemFromReference looks up a
 * variable or expands a text and passes it on to the converters for scalars and arrays. On the way
 * out, StoreItemInReferencedVariable goes through AssignMetaItemToVariable, which turns an item
 * into plain text, a temporary grid or a new object reference before the store is called. The
 * handle registry is the shared state: an object must be entered there before its variable is
 * stored and taken out before it is deleted.
 */
#include "objects/metaobj/ItemVariables.h"

#include <memory>

#include "base/ErrorNumbers.h"
#include "base/HandleRegistry.h"
#include "dom/Dom.h"
#include "metatags/ArrayResult.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/VariableTags.h"
#include "objects/metaobj/MetaObject.h"
#include "objects/metaobj/MetaObjectItem.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableAssignment.h"
#include "variables/VariableLookup.h"

using MetaObj::CMetaObject;
using MetaObj::CMetaObjectArray;
using MetaObj::CMetaObjectItem;
using MetaObj::CMetaObjectStruct;
using MetaObj::CTypeDesc;

namespace {

constexpr int32_t kRefused = errnum::kMethodParameters;

void ToNarrow(const CWideText& wide, CText& out)
{
    out.AssignString(wide.GetNarrow());
}

// Deletes a reference that no variable owns, giving its handler use back.
void EndReference(CMetaObject* object)
{
    // The destructor releases too, but Detach has already cleared the handler pointer, so the use
    // is given back once. Callers holding a registered object must unregister it first.
    object->Detach();
    delete object;
}

// The types whose items read and write a text value.
bool HoldsTextValue(const CTypeDesc& type)
{
    // An array descriptor carries the type code of its elements, so an array of Int would pass the
    // range test below if it were not turned away here.
    if (type.IsArray())
        return false;
    const uint32_t code = type.TypeCode;
    // The range test relies on the numeric order of the type codes: a code added between Int and
    // Currency is accepted as text without further change.
    return (code >= MetaObj::kTypeInt && code <= MetaObj::kTypeCurrency) ||
           code == MetaObj::kTypeUnknown || code == MetaObj::kTypeEnumeration;
}

// The array item behind item, when its type is an array of scalars.
CMetaObjectArray* AsArrayItem(CMetaObjectItem& item)
{
    const CTypeDesc& type = item.GetTypeDesc();
    // Arrays of structures have no grid form. An array of objects does get through here and is
    // refused later, when its first element is converted as text.
    if (!type.IsArray() || type.TypeCode == MetaObj::kTypeStructure)
        return nullptr;
    return dynamic_cast<CMetaObjectArray*>(&item);
}

// The text of the document a DOM scalar names: its document element as
// markup, empty when it has none. False when the handle names no document.
bool DocumentText(const Scalar& scalar, CText& text)
{
    // The registry hands back an untyped pointer, and the kind passed with the lookup is what
    // justifies the cast to a document.
    const auto* document = static_cast<const dom::Document*>(HandleRegistry::Instance().Lookup(
        scalar.GetData(), scalar.GetDataSize(), kHandleKindDomDocument));
    if (document == nullptr)
        return false;
    // Emptied before the root is looked for, so a document without a document element succeeds
    // with an empty text and ScalarToItem marks the item Empty.
    text.Empty();
    if (const dom::Element root = document->getDocumentElement())
        return document->SerializeNode(root, text);
    return true;
}

// The data of a marked scalar is a handle, not a value. The markers are therefore tested before
// the plain text path, which would otherwise store the handle's digits in the item.
int32_t ScalarToItem(const Scalar& scalar, CMetaObjectItem& item)
{
    const CTypeDesc& type = item.GetTypeDesc();
    if (type.IsArray())
        return kRefused;
    const uint32_t flags = scalar.GetFlags();
    if ((flags & VAR_DOM_DOCUMENT) != 0) {
        CText text;
        // The type is tested first, so a document is not serialized for an item that could not
        // take it.
        if (type.TypeCode != MetaObj::kTypeString || !DocumentText(scalar, text))
            return kRefused;
        item.SetValueFromText(CWideText::ConstructFromNarrow(text.GetString()));
        item.SetEmpty(text.IsEmpty());
        return 0;
    }
    if ((flags & VAR_OBJECT) != 0) {
        // An object item is both an item and a proxy, hence the cast across the two bases; it
        // yields null for an item that cannot hold a handler.
        auto* proxy = dynamic_cast<MetaObj::CMetaProxy*>(&item);
        const CMetaObject* object = ObjectPointerFromVariable(&scalar);
        if (type.TypeCode != MetaObj::kTypeObject || proxy == nullptr || object == nullptr)
            return kRefused;
        // Sharing adds a use for the item, so item and variable can be released in either order.
        // The item's former handler is released even when sharing fails.
        return proxy->ShareHandler(*object) == MetaObj::kStatusOk ? 0 : kRefused;
    }
    if ((flags & VAR_SCRIPT_CONTEXT) != 0)
        return kRefused;
    CText text;
    text.AssignBytes(scalar.GetData(), scalar.GetDataSize());
    // Set before the type is checked, so a refused item may still have had its Empty mark changed.
    item.SetEmpty(text.IsEmpty());
    return ItemFromText(text, item);
}

// Walks the data cells of a grid of rows x columns row by row, the order
// in which an array item keeps its elements (the last dimension fastest):
// step receives the iterator, standing at the element's position, and the
// cell's row and column. A grid of one column is a one-dimensional array.
template <typename Step>
int32_t ForEachGridCell(int32_t rows, int32_t columns, Step step)
{
    // For 2 rows and 3 columns the positions run (0,0), (0,1), (0,2), (1,0) and so on, and step
    // gets the cells (1,1), (1,2), (1,3), (2,1): a cell number is the position plus one, because
    // row 0 holds the column names.
    MetaObj::ArrayIndexIterator at;
    at.AddDimension(0, rows - 1);
    if (columns > 1)
        at.AddDimension(0, columns - 1);
    for (; !at.Done(); at.Next()) {
        // With one column the iterator has a single dimension, so index 1 must not be asked for.
        const int32_t column = columns > 1 ? at.Index(1) + 1 : 1;
        const int32_t result = step(at, at.Index(0) + 1, column);
        if (result != 0)
            return result;
    }
    return 0;
}

// Gives the item the shape of the grid while keeping its declared element type. The old elements
// are dropped before the new shape is tried, so a refusal after that point does not bring them
// back.
int32_t ArrayToItem(const Array& grid, CMetaObjectItem& item)
{
    CMetaObjectArray* array = AsArrayItem(item);
    if (array == nullptr)
        return kRefused;
    const uint32_t code = item.GetTypeDesc().TypeCode;
    const int32_t lastRow = grid.GetLastRow();
    const int32_t lastCol = grid.GetLastCol();
    array->ClearElements();
    CTypeDesc shape(code, 0, true);
    // AddBound takes a lower bound and a count, while AddDimension in ForEachGridCell takes the
    // first and the last index: 3 rows are (0, 3) here and (0, 2) there.
    shape.AddBound(0, lastRow);
    // The second dimension must appear under the same condition as in ForEachGridCell, or the
    // positions would not match the shape.
    if (lastCol > 1)
        shape.AddBound(0, lastCol);
    if (!array->SetupFromTypeDesc(shape))
        return kRefused;

    const CTypeDesc elementType(code, 0, false);
    return ForEachGridCell(lastRow, lastCol, [&](const MetaObj::ArrayIndexIterator& at,
                                                 int32_t row, int32_t column) {
        // The element belongs to the unique_ptr until the array has accepted it, so a refusal
        // deletes it. After release the array owns it, and a failing text conversion leaves it in
        // place.
        std::unique_ptr<CMetaObjectItem> element(MetaObj::CreateMetaObjectItem(elementType));
        if (element == nullptr || !array->SetElementAt(element.get(), at))
            return kRefused;
        CMetaObjectItem& stored = *element.release();
        CText text;
        text.AssignBytes(grid.GetCellData(row, column), grid.GetCellLength(row, column));
        return ItemFromText(text, stored);
    });
}

// Stores grid as a temporary array of the request's local scope; text
// becomes the reference that makes an assignment copy it.
int32_t StoreTemporaryGrid(TQueryThread* request, Array& grid, CText& text) REQUIRES(GetGlobalLock())
{
    // StoreArrayResult needs somewhere to write this flag; its value is not used afterwards.
    bool htmlEncode = false;
    return StoreArrayResult(request, nullptr, grid, &text, &htmlEncode, false) ? 0 : kRefused;
}

// Members a = 1 and b = 2 become a grid of two columns with a and b in row 0 and 1 and 2 in row 1.
// A member that is itself a structure, an array or an object makes the whole conversion fail, and
// nothing has been stored by then.
int32_t StructureToGrid(CMetaObjectItem& item, TQueryThread* request, CText& text) REQUIRES(GetGlobalLock())
{
    auto* structure = dynamic_cast<CMetaObjectStruct*>(&item);
    if (item.GetTypeDesc().IsArray() || structure == nullptr)
        return kRefused;
    const uint32_t members = structure->MemberCount();
    Array grid("", "", nullptr, 1, static_cast<int32_t>(members));
    for (uint32_t k = 0; k < members; ++k) {
        CMetaObjectItem* member = structure->MemberAt(k);
        const auto column = static_cast<int32_t>(k + 1);
        CText name;
        CText value;
        ToNarrow(member->GetTypeDesc().ExtraText, name);
        if (ItemToText(*member, value) != 0 ||
            grid.SetCellData(0, column, name.GetString(), name.GetCharCount()) != ARRAY_RESULT_DONE ||
            grid.SetCellData(1, column, value.GetString(), value.GetCharCount()) != ARRAY_RESULT_DONE)
            return kRefused;
    }
    return StoreTemporaryGrid(request, grid, text);
}

int32_t ArrayItemToGrid(CMetaObjectArray& array, TQueryThread* request, CText& text) REQUIRES(GetGlobalLock())
{
    int32_t rows = 0;
    int32_t columns = 0;
    GetItemGridSize(array, rows, columns);
    // Catches the (0, 0) that GetItemGridSize answers for shapes without a grid, before an array
    // is built from it.
    if (rows <= 0 || columns <= 0)
        return kRefused;
    Array grid("", "", nullptr, rows, columns);
    const int32_t result = ForEachGridCell(rows, columns, [&](const MetaObj::ArrayIndexIterator& at,
                                                              int32_t row, int32_t column) {
        // Stays empty when the position has no element, which still writes the cell.
        CText value;
        if (const CMetaObjectItem* element = array.GetElementAt(at)) {
            const int32_t converted = ItemToText(*element, value);
            if (converted != 0)
                return converted;
        }
        return grid.SetCellData(row, column, value.GetString(), value.GetCharCount()) ==
                       ARRAY_RESULT_DONE
                   ? 0
                   : kRefused;
    });
    return result != 0 ? result : StoreTemporaryGrid(request, grid, text);
}

// Gives the variable a reference of its own to the item's object. The checks, the sharing and the
// registration come before the purge, so a refusal in any of them leaves the old variable as it
// was.
int32_t StoreObjectItem(CMetaObjectItem& item, TQueryThread* request, const CText& name,
                        const CText& scope) REQUIRES(GetGlobalLock())
{
    const auto* proxy = dynamic_cast<const MetaObj::CMetaProxy*>(&item);
    // The purge below would take a name without its bare part for the
    // whole scope and delete every variable in it.
    const char* bare = SkipScopePrefix(name.GetString());
    if (!item.IsValueSet() || proxy == nullptr || bare == nullptr || *bare == '\0')
        return kRefused;
    // Owned by this function until the store accepts the variable; from then on
    // ReleaseObjectVariable ends it.
    auto* object = new CMetaObject;
    CText handle;
    // Registration is tried only after sharing succeeded. In both failures the registry has no
    // entry for the object, so deleting it is enough.
    if (object->ShareHandler(*proxy) != MetaObj::kStatusOk || !RegisterObjectHandle(object, handle)) {
        EndReference(object);
        return kRefused;
    }
    TQueryApplication* server = request->Server();
    // The variable's old object goes before the new one is stored.
    server->PurgeVariable(request, name, scope);
    const int32_t result =
        server->SetVariableText(request, name, scope, handle, nullptr, VAR_OBJECT | VAR_TRANSIENT,
                                ReleaseObjectVariable, nullptr);
    if (result != 0) {
        // No variable took the reference, so nothing else will end it.
        UnregisterObjectHandle(object);
        EndReference(object);
    }
    return result;
}

}  // namespace

// ---- Object handles ---------------------------------------------------------

bool RegisterObjectHandle(CMetaObject* object, CText& handle)
{
    // One byte more than the 8 digits, for the terminating zero.
    char text[HandleRegistry::kHandleTextLength + 1];
    handle.Empty();
    if (!HandleRegistry::Instance().Register(object, kHandleKindObject, text))
        return false;
    handle.AssignString(text);
    return true;
}

CMetaObject* LookupObjectHandle(const char* text, uint32_t length)
{
    return static_cast<CMetaObject*>(
        HandleRegistry::Instance().Lookup(text, length, kHandleKindObject));
}

CMetaObject* LookupObjectHandle(const CText& text)
{
    return LookupObjectHandle(text.GetString(), text.GetCharCount());
}

bool UnregisterObjectHandle(const CMetaObject* object)
{
    return HandleRegistry::Instance().Unregister(object);
}

CMetaObject* ObjectPointerFromVariable(const Variable* variable)
{
    // The marker is checked before the data is looked up, so a user's text that equals a live
    // handle does not reach the object.
    if (!IsScalar(variable) || (variable->GetFlags() & VAR_OBJECT) == 0)
        return nullptr;
    const auto* scalar = static_cast<const Scalar*>(variable);
    return LookupObjectHandle(scalar->GetData(), scalar->GetDataSize());
}

// The argument must be a CMetaObject pointer that was converted to void, as the cast cannot check
// it. The result has no handle yet.
void* ShareObjectForVariableCopy(void* object)
{
    if (object == nullptr)
        return nullptr;
    auto* shared = new CMetaObject;
    if (shared->ShareHandler(*static_cast<CMetaObject*>(object)) != MetaObj::kStatusOk) {
        EndReference(shared);
        return nullptr;
    }
    return shared;
}

void InstallObjectVariableCopyHook()
{
    // The hooks are installed as a whole set, so the present set is read and one member changed.
    VariableCopyHooks hooks = InstalledVariableCopyHooks();
    hooks.shareObject = ShareObjectForVariableCopy;
    InstallVariableCopyHooks(hooks);
}

// ---- Items and texts --------------------------------------------------------

int32_t ItemFromText(const CText& text, CMetaObjectItem& item)
{
    // The Empty mark is left to the callers. The 0 answered below says that the type takes text,
    // not that this text suited the value.
    if (!HoldsTextValue(item.GetTypeDesc()))
        return kRefused;
    item.SetValueFromText(CWideText::ConstructFromNarrow(text.GetString()));
    return 0;
}

int32_t ItemToText(const CMetaObjectItem& item, CText& out)
{
    // On refusal out keeps whatever the caller had in it.
    if (!HoldsTextValue(item.GetTypeDesc()))
        return kRefused;
    CWideText value;
    item.GetValueAsText(value);
    ToNarrow(value, out);
    return 0;
}

void GetItemGridSize(const CMetaObjectItem& item, int32_t& rows, int32_t& columns)
{
    const CTypeDesc& type = item.GetTypeDesc();
    rows = 0;
    columns = 0;
    if (!type.IsArray()) {
        rows = 1;
        columns = 1;
        return;
    }
    if (type.TypeCode == MetaObj::kTypeStructure)
        return;
    // Needed for the call but dropped afterwards: a dimension of 4 elements fills rows 1 to 4
    // whatever its lower bound is.
    int32_t lower = 0;
    if (type.BoundCount() == 1) {
        type.GetBound(0, lower, rows);
        columns = 1;
    } else if (type.BoundCount() == 2) {
        type.GetBound(0, lower, rows);
        type.GetBound(1, lower, columns);
    }
}

void GetItemReferenceText(const CMetaObjectItem& item, CText& text)
{
    ToNarrow(item.GetReference(), text);
}

void GetItemVariableReference(const CMetaObjectItem& item, CText& name, CText& scope)
{
    name.Empty();
    scope.Empty();
    CWideText wideName;
    CWideText wideScope;
    if (!item.GetVariableReference(wideName, wideScope))
        return;
    ToNarrow(wideName, name);
    ToNarrow(wideScope, scope);
}

// ---- Variables and items ----------------------------------------------------

int32_t VariableToItem(const Variable& variable, CMetaObjectItem& item)
{
    if (IsScalar(&variable))
        return ScalarToItem(static_cast<const Scalar&>(variable), item);
    if (IsArray(&variable))
        return ArrayToItem(static_cast<const Array&>(variable), item);
    return kRefused;
}

// The order of the tests matters. Structures go first by type code, with or without dimensions,
// then arrays of scalars; what is still an array after that is refused, so that the object and
// text branches see items without dimensions.
int32_t AssignMetaItemToVariable(CMetaObjectItem& item, TQueryThread* request, const CText& name,
                                 const CText& scope, const VariableAttributes* attributes)
{
    const uint32_t code = item.GetTypeDesc().TypeCode;
    CText text;
    int32_t converted = 0;
    if (code == MetaObj::kTypeStructure)
        converted = StructureToGrid(item, request, text);
    else if (CMetaObjectArray* array = AsArrayItem(item))
        converted = ArrayItemToGrid(*array, request, text);
    else if (item.GetTypeDesc().IsArray())
        converted = kRefused;
    else if (code == MetaObj::kTypeObject)
        return StoreObjectItem(item, request, name, scope);
    else
        converted = ItemToText(item, text);
    if (converted != 0)
        return converted;
    // For a structure or array, text is now the reference to the temporary grid and the store
    // copies that array; for other items it is the value, such as 42 for an Int.
    return request->Server()->SetVariableText(request, name, scope, text, attributes);
}

int32_t FillItemFromReference(TQueryThread* request, CMetaObjectItem& item)
{
    if (item.GetTypeDesc().TypeCode == MetaObj::kTypeVoid)
        return 0;
    if (item.IsVariableReference()) {
        CText name;
        CText scope;
        GetItemVariableReference(item, name, scope);
        TQueryApplication* server = request->Server();
        std::unique_ptr<Variable> copy;
        VariableStore* store = nullptr;
        // The lookup gets copies because it may change them, while name and scope are still needed
        // as the item spelled them.
        CText findName(name);
        CText findScope(scope);
        int32_t scopeId = SCOPE_OTHER;
        server->FindVariableWithScopeId(request, findName, findScope, copy, store, scopeId);
        // A secret never reaches a handler (the refusal is reported).
        if (RefuseSecretRead(*server, request, findName, findScope, scopeId) != 0)
            return kRefused;
        // Reached after the secret check, so a refused name is not created as an empty variable
        // either. The second lookup starts again from the original name and scope.
        if (copy == nullptr) {
            server->SetVariableText(request, name, scope, CText());
            findName = name;
            findScope = scope;
            server->FindVariable(request, findName, findScope, copy, store);
        }
        return copy == nullptr ? kRefused : VariableToItem(*copy, item);
    }
    CText text;
    GetItemReferenceText(item, text);
    request->ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, false, false);
    item.SetEmpty(text.IsEmpty());
    return ItemFromText(text, item);
}

int32_t StoreItemInReferencedVariable(TQueryThread* request, CMetaObjectItem& item)
{
    if (!item.IsVariableReference())
        return kRefused;
    CText name;
    CText scope;
    GetItemVariableReference(item, name, scope);
    const CTypeDesc& type = item.GetTypeDesc();
    // A plain Void item skips the store, and with it the demand for a name, but its change is
    // still recorded below.
    if (type.TypeCode != MetaObj::kTypeVoid || type.IsArray()) {
        if (name.IsEmpty())
            return kRefused;
        const int32_t result = AssignMetaItemToVariable(item, request, name, scope);
        if (result != 0)
            return result;
    }
    RecordChangedVariable(scope, name, CText(), request);
    return 0;
}
