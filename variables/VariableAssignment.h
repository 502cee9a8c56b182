// Variable assignment and removal. The operations are members of
// TQueryApplication (server/QueryApplication.h): StoreVariable with its
// refusals, SetVariableText and SetVariableData that build the value,
// PurgeVariable and PurgeScopeKey. This header holds what the layers that
// own documents and objects supply to the assignment.
//
// Assigning the reference text of a document or object variable stores a
// new variable of its own: a copy of the document, or a second proxy of the
// same object. The copy is registered in the handle registry
// (base/HandleRegistry.h) under its own handle, and the new variable carries
// that handle with the referenced variable's flags, attributes and release
// callback. So every such release callback must free what the handle of the
// variable it is given names (and unregister it), never what another
// variable's handle names: each variable then ends its own copy.
//
// Refusals and their error numbers:
//   -8    no value; a setting the configuration rejects; a reference to a
//         document or object variable that names none (not reported)
//   -2    a reference that names no variable (not reported)
//   -10   empty name; the store stored nothing
//   -601  a system variable that is not a configuration variable
//   -603  a subscript outside the array
//   -605  a subscript on a scalar
//   -606  the system scope without the configuration privilege
//   -608  a purge in the system scope
//   -609  a configuration name in the cookie scope
//   -610  an array section whose shape does not fit
//   -621  a value that may not replace the existing variable
//   -903  a document selection that selects nothing
#pragma once

#include <cstdint>

class CText;

// A new document copied from source. With an empty expression it holds a
// deep clone of source's document element. Otherwise expression is an
// XPointer expression: the nodes it selects are cloned deeply in selection
// order, directly into the new document when there is one, under a new
// element named "root" when there are more. selected receives the number of
// nodes selected (1 for the document element). Null when nothing was
// selected or no document could be made.
using DocumentCopyHook = void* (*)(void* source, const CText& expression, uint32_t* selected);

// A new object proxy sharing the object that proxy refers to (the object
// gains a reference); null when proxy refers to none.
using ObjectShareHook = void* (*)(void* proxy);

struct VariableCopyHooks {
    DocumentCopyHook copyDocument = nullptr;
    ObjectShareHook shareObject = nullptr;
};

// Installed once at start-up, before requests run, by whoever owns
// documents and objects; a missing hook makes such a copy fail with -8.
void InstallVariableCopyHooks(const VariableCopyHooks& hooks);
const VariableCopyHooks& InstalledVariableCopyHooks();
