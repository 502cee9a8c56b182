// The built-in tags about custom tag packages.
//
// @RELOADCUSTOMTAGS SCOPE=system|application empties one registry and reads
// its directory again, so that changed package files take effect without a
// restart. It changes server state, so it asks for a password: the
// server-wide registry needs the configuration privilege
// (TQueryApplication::HasConfigPrivilege), an application's registry the
// application's own configuration password in the requester's user-scope
// configPasswd. A refusal reports -27 "Insufficient security privileges"
// and leaves the tag in the text; a SCOPE naming neither scope leaves it
// there silently. Objects already held in variables are not touched.
//
// @CUSTOMTAGS SCOPE=[system|application] lists the tags of the registries
// as a three-column array result (tag name, package, "System" or
// "Application"); another SCOPE reports -26.
//
// Both run on the request's thread under the process-wide lock, which
// guards the registries (the dispatcher reads them under it too).
#pragma once

#include <cstdint>

#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

bool ReloadCustomTags(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                      bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
bool CustomTagsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                   bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());

// Serves a tag whose name has no handler in the tag table (custom tags and
// object tags). It may leave in defaultEncoding (emptied by the caller) the
// encoding a custom tag declares. True when it produced the tag's output,
// false to leave the tag in the text. The tag driver calls it through the
// dispatch RegisterObjectTags registers (metatags/TagTable.h).
bool DispatchCustomTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                       bool* referencesAsText, bool* sqlEncode, CText* defaultEncoding,
                       TQueryThread* request) REQUIRES(GetGlobalLock());
