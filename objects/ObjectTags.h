// The object and collection tags: @CREATEOBJECT and @NULLOBJECT put an
// object (or the null object) into a variable, @ISNULLOBJECT tests for the
// null object, @NUMOBJECTS, @OBJECTAT and the block tag @OBJECTS read the
// collection an object holds. The assignment forms (AssignNewObject,
// AssignNullObject, AssignCollectionItem) are what @ASSIGN calls when the
// value of an assignment is one of these tags.
//
// Objects live in their variables (objects/actions/ObjectCreation.h): a
// variable owns its object, and these tags only borrow it for the length of
// one tag. A collection a tag opens is closed again before the tag returns,
// on every path; an item a tag fetches is freed through the object that
// delivered it before the tag returns.
//
// Handler statuses become error numbers through MetaStatusToErrorNumber and
// are reported on the request with the OBJECT value as detail text.
//
// Threads: everything runs on the request's thread under the process-wide
// lock, handler calls included.
#pragma once

#include <cstdint>

#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;
class VariableAttributes;

namespace MetaObj {
class CMetaObject;
class CMetaObjectItem;
}  // namespace MetaObj

// Tag handlers (metatags/MetaTagHandler.h).
bool CreateObjectTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                     bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
// @NULLOBJECT declines restricted mode (it stores a variable).
bool NullObjectTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                   bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool IsNullObjectTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                     bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool NumObjectsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                   bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool ObjectAtTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
bool ObjectsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());

// The assignment forms. valueTag is positioned on the tag written as the
// assignment's value; name and scope name the assigned variable; attributes
// (borrowed, may be null) are the assignment's. out may be null; when given
// it is emptied first. True when the form stored the variable.

// Creates the object of TYPE and OBJECTID into name/scope (the object
// security list and the handler decide). An empty name fails silently; a
// missing OBJECTID reports -814 (detail: the name); a failed creation -622
// (detail: OBJECTID).
bool AssignNewObject(uint8_t mode, CText* out, CTagIterator* valueTag, TQueryThread* thread, const CText& name,
                     const CText& scope, const VariableAttributes* attributes) REQUIRES(GetGlobalLock());
// Stores the null object; *out becomes a reference to the variable.
bool AssignNullObject(uint8_t mode, CText* out, CTagIterator* valueTag, TQueryThread* thread, const CText& name,
                      const CText& scope, const VariableAttributes* attributes) REQUIRES(GetGlobalLock());
// Stores item NUM of the collection of OBJECT; false without an item or
// when the store fails (reported, detail OBJECT).
bool AssignCollectionItem(uint8_t mode, CText* out, CTagIterator* valueTag, TQueryThread* thread,
                          const CText& name, const CText& scope, const VariableAttributes* attributes)
    REQUIRES(GetGlobalLock());

// Item number (1-based, the leading decimal number of number; 0 when none)
// of the collection of the object in name/scope, or null: for an empty
// number (no error), a missing object (-2), an object without collection
// (-817), a number beyond the count (no error) and every failing handler
// step (reported). *object receives the object (null when none); the item
// belongs to its handler and is freed with (*object)->FreeRecord.
MetaObj::CMetaObjectItem* GetCollectionItemAt(TQueryThread* thread, const CText& name, const CText& scope,
                                              const CText& number, MetaObj::CMetaObject** object)
    REQUIRES(GetGlobalLock());

// Array result of the object handlers: "Name", "Type" and "Path" (built-in
// handlers first, with the path "[Internal]", then those of the handler list
// file).
bool MetaObjectHandlersTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                           bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());

// Registers the tags of the object framework in the tag table, the object
// forms of <@ASSIGN> and the dispatch of custom tags (metatags/TagTable.h);
// called by RegisterAllSubsystems.
void RegisterObjectTags();
