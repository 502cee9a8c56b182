// The entry points of the class-file handler, the built-in counterparts of
// a handler library's exports, and the handler's own copy of the object
// environment.
//
// The framework hands the handler the global environment each time it
// makes one of its objects or descriptions (ZCFSetEnvironment); the copy
// stays until the next call replaces it. It is guarded by a mutex of its
// own, made on first use and kept to the end of the process, because the
// loader of non-request threads reads it without the process-wide lock.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Text.h"
#include "objects/metaobj/HandlerRegistration.h"

// The handler's short name, the identity prefix before "://".
inline constexpr char kClassFileHandlerShortName[] = "ZCF";

// A new unbound TZCFObject (name ignored); null when memory runs out.
MetaObj::CMetaObjectHandler* ZCFGetHandlerObject(const char* shortName);
// A new TZCFObjectInfo (name ignored); the caller destroys it.
MetaObj::CMetaObjectHandlerInfo* ZCFGetHandlerInfo(const char* shortName);
// MetaObj::kHandlerInterfaceVersion.
uint32_t ZCFGetHandlerVersion();
// Copies environment into the handler's copy; nothing for null.
void ZCFSetEnvironment(MetaObj::CMetaObjectEnvironment* environment);

// Read from the handler's copy under its mutex.
std::vector<CText> ZCFClassSearchPaths();
MetaObj::ObjectSecurityCallback ZCFSecurityCallback();
// The environment's word, taken as the module whose icons the handler's
// description loads (0: none).
uint32_t ZCFModuleWord();
