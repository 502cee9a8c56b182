// Tags that treat variables as objects rather than values: @VARINFO tells a
// variable's kind and size, @VARNAMES lists the names of a scope's variables
// as an array result (metatags/ArrayResult.h), @PURGE deletes one variable
// or every variable of a scope's key.
//
// All three decline restricted mode. They run on the request's thread under
// the process-wide lock, which also makes a purge atomic with respect to
// other requests; none keeps state of its own.
#pragma once

#include <cstdint>

#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

// NAME (position 1), ATTRIBUTE (position 2), SCOPE: "type", "rows", "cols"
// or "size" of the variable; empty for another attribute or a missing
// variable. The tag stays while the request has no user key.
bool VarInfoTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
// SCOPE: the names of the scope key's variables, ascending by byte value,
// each once, without those that begin with '_' (temporary arrays, script
// contexts). The tag stays when the scope cannot be resolved.
bool VarNamesTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
// NAME (position 1), SCOPE (position 2): deletes the variable, or with only
// a scope every variable of its key; the system scope is refused (-608).
// Always replaced by nothing.
bool PurgeTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
