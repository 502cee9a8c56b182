// Variables and value items: how the arguments of a method call are filled
// from the request's variables and texts, and how returned items go back
// into variables; and the object handles through which variables refer to
// objects.
//
// Object handles. A variable never holds an address. The objects that
// variables own (MetaObj::CMetaObject references) are entered in the
// process's handle registry (base/HandleRegistry.h) under the kind
// kHandleKindObject; that table is the ObjectHandleRegistry. A variable
// holds the 8-digit handle text with the marker VAR_OBJECT, and only a
// variable carrying that marker resolves to an object: a plain text that
// happens to spell a live handle names nothing. The variable owns its
// reference: its release callback (ReleaseObjectVariable) unregisters and
// deletes exactly the reference its own handle names, so a copy of the
// variable (which gets a reference and a handle of its own through
// ShareObjectForVariableCopy) ends only its own.
//
// Results are 0 or a negative error number: -800 (errnum::kMethodParameters)
// for every refusal below, or the number an operation called here answers.
// Conversions stop at the first failing element or member; what was made
// before stays made. Nothing here reports on the request itself except the
// store and lookup operations it calls.
//
// Arrays: an array variable is a grid whose data cells run from (1, 1) to
// (last row, last column); an array item holds its elements in position
// order with the last dimension fastest, so a grid is read and written row
// by row. Items of more than two dimensions have no grid and are refused.
//
// Threads: everything runs on request threads (and the expiry thread, for
// ReleaseObjectVariable) under the process-wide lock, which also guards the
// handle registry.
#pragma once

#include <cstdint>

#include "base/Text.h"
#include "threads/Threads.h"

namespace MetaObj {
class CMetaObject;
class CMetaObjectItem;
}  // namespace MetaObj

class TQueryThread;
class Variable;
class VariableAttributes;
class VariableStore;

// ---- Object handles ---------------------------------------------------------

// Enters object (not owned by the registry) and makes handle its 8-digit
// handle text; false (handle empty) for a null object.
bool RegisterObjectHandle(MetaObj::CMetaObject* object, CText& handle);
// The live reference named by exactly 8 hexadecimal digits; null for any
// other text and for a handle not (or no longer) registered.
MetaObj::CMetaObject* LookupObjectHandle(const char* text, uint32_t length);
MetaObj::CMetaObject* LookupObjectHandle(const CText& text);
// Removes object's entry; false when it had none.
bool UnregisterObjectHandle(const MetaObj::CMetaObject* object);

// The reference an object variable (a scalar marked VAR_OBJECT) holds; null
// for any other variable and for a handle that no longer resolves. The
// reference stays the variable's.
MetaObj::CMetaObject* ObjectPointerFromVariable(const Variable* variable);

// The release callback of object variables, run by the store just before it
// deletes one: unregisters the reference the variable's handle names,
// fetches the variable's expiry URL, then detaches the reference from its
// handler and deletes it; off a request thread that work runs on a stand-in
// request. value is not used. Defined with object creation
// (objects/actions/ObjectCreation.cpp).
void ReleaseObjectVariable(void* value, Variable* variable, VariableStore* store);

// The object hook of the variable copy (variables/VariableAssignment.h): a
// new reference sharing object's handler, or null when it cannot share.
// The caller registers it and its variable owns it.
void* ShareObjectForVariableCopy(void* object);
// Installs that hook, keeping the document hook already installed.
void InstallObjectVariableCopyHook();

// ---- Items and texts --------------------------------------------------------

// The item's SetValueFromText with the text. Only items of a scalar type
// that reads text (Int to Currency, Unknown, Enumeration, no dimensions);
// any other item is refused.
int32_t ItemFromText(const CText& text, MetaObj::CMetaObjectItem& item);
// out := the item's GetValueAsText (empty when it has no narrow form); the
// same items as ItemFromText.
int32_t ItemToText(const MetaObj::CMetaObjectItem& item, CText& out);

// (rows, columns) of the grid an item fills: (1, 1) for an item without
// dimensions; (count, 1) for one dimension; the two counts for two; (0, 0)
// for more dimensions, for none, and for a structure with dimensions.
void GetItemGridSize(const MetaObj::CMetaObjectItem& item, int32_t& rows, int32_t& columns);

// The narrow forms of the item's reference text, and of the name and scope
// of its variable reference (both empty when it is none).
void GetItemReferenceText(const MetaObj::CMetaObjectItem& item, CText& text);
void GetItemVariableReference(const MetaObj::CMetaObjectItem& item, CText& name, CText& scope);

// ---- Variables and items ----------------------------------------------------

// Fills item from variable (a copy the caller owns):
//   text scalar      ItemFromText, Empty set for an empty text
//   document scalar  a String item receives the document element's markup
//   object scalar    an object item shares the variable's object
//   array            an array item of one dimension (one data column) or two
//                    receives every data cell, row by row; an array without
//                    data rows is refused
int32_t VariableToItem(const Variable& variable, MetaObj::CMetaObjectItem& item);

// Stores item into the variable name of scope for request:
//   structure  an array with the member names in row 0, their values in row 1
//   array      an array of the item's grid size holding its elements row by
//              row (a missing element is an empty cell)
//   object     a variable of its own reference (the variable is purged first,
//              releasing what it held); an item without a value is refused
//   other      its text
// Temporary arrays go to the request's local scope. attributes (borrowed,
// may be null; an assignment's cookie attributes) go with every stored form
// but the object reference. Returns the store's result when the conversion
// succeeded.
int32_t AssignMetaItemToVariable(MetaObj::CMetaObjectItem& item, TQueryThread* request,
                                 const CText& name, const CText& scope,
                                 const VariableAttributes* attributes = nullptr)
    REQUIRES(GetGlobalLock());

// Fills one call argument: a Void item needs nothing; a variable reference
// reads the variable (made empty first when missing; a secret is refused,
// RefuseSecretRead in variables/VariableLookup.h, and the item not filled); any other reference
// text is expanded as page text and read into the item (Empty set when it
// expands to nothing).
int32_t FillItemFromReference(TQueryThread* request, MetaObj::CMetaObjectItem& item)
    REQUIRES(GetGlobalLock());

// Stores one returned argument or result into the variable its reference
// names and records the change for the debug output. A Void item stores
// nothing; an item that is no variable reference, or names no variable, is
// refused.
int32_t StoreItemInReferencedVariable(TQueryThread* request, MetaObj::CMetaObjectItem& item)
    REQUIRES(GetGlobalLock());
