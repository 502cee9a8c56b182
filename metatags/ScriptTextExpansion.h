// The expansion of a script's text (the @SCRIPT tag, the Script action):
// its meta tags are expanded with no HTML or SQL encoding, and with the
// system setting scriptEncoding "true" every tag result of the text itself
// becomes JavaScript string contents (backslash, quotes and tab escaped,
// line ends as \n) after any encoding its ENCODING names, so that a value from a
// request cannot become code; the author writes the quotes around it.
// Expansions nested inside (attribute values, METAHTML output) are not
// encoded on their own. The setting is off by default: it changes what
// existing scripts receive.
//
// Runs on the request's thread under the process-wide lock; the switch is
// per thread and lasts for the one expansion.
#pragma once

#include "threads/Threads.h"

class CText;
class TQueryThread;

void ExpandScriptText(TQueryThread& thread, CText* script, bool referencesAsText)
    REQUIRES(GetGlobalLock());
