// The tags that tell where a request runs: the application and class file
// being executed (from the request's call stack), the action in progress,
// the registered application, the server's version and platform, the
// request's domain and document directory, a fresh temporary file name and
// the object handlers the object framework knows.
//
// Three tags act on the server and need the configuration privilege
// (TQueryApplication::HasConfigPrivilege): @CONFIGPATH, @RELOADCONFIG and
// @PURGECACHE. Without it they report -27 with "Insufficient security
// privileges", change nothing and stay in the text.
//
// @DOMAIN, @TMPFILENAME, @RELOADCONFIG and @PURGECACHE decline restricted
// mode (the pre-pass of a loop body must not act on the server); the
// others run in it.
// All run on the request's thread under the process-wide lock and keep no
// state of their own.
#pragma once

#include <cstdint>

#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

// The innermost application file of the call stack (frames running class
// files are passed over): its full name, its directory, and its name with
// the directory taken out once. The tag stays without a call stack.
bool AppFileTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool AppFilePathTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                    bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool AppFileNameTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                    bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
// The innermost file when it is a class file: its name without its
// directory, and its directory; empty otherwise.
bool ClassFileTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                  bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool ClassFilePathTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                      bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
// The name of the action being run; empty when none runs.
bool CurrentActionTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                      bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
// Path, name and key of the request's registered application; empty when
// the key is not registered. Never encoded.
bool AppPathTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
bool AppNameTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
bool AppKeyTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
bool VersionTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool PlatformTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
bool DomainTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
// The directory on which the request's relative file names rest.
bool WebRootTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
// A new name in the temporary directory (TMPDIR when it names a directory,
// else /tmp) that no file had when it was made; no file is created.
bool TmpFileNameTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                    bool* referencesAsText, bool* sqlEncode, TQueryThread* thread);
// The installation's configuration directory, ending with "/".
bool ConfigPathTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                   bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());
// Reloads the configuration; the tag stays when the reload fails.
bool ReloadConfigTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                     bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
// PATH (position 1), TYPES (position 2: "all" (default), "zaf" or
// "include"): drops the cached files below PATH.
bool PurgeCacheTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                   bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
