// The @SCRIPT tag: runs the script of its EXPR attribute, or else of its
// block up to "</@SCRIPT>", and is replaced by the script's value. SCOPE
// names the scope whose script context the run uses ("immediate": a
// one-time context); LANGUAGE is "JAVASCRIPT" (also when empty); BLOCK and
// TIMEOUT are accepted and only expanded. The javaScriptSwitch feature
// switch must be on.
#pragma once

#include <cstdint>

#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

bool ScriptTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
