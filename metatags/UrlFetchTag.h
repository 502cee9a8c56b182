// @URL inserts the page at LOCATION as it was fetched (TQueryThread::
// FetchUrlText, defined here too): no HTML encoding, and a failure shows as
// the location followed by its reason. LOCATION (position 1), BASE,
// USERAGENT and FROM (by name) are unquoted once more and expanded.
//
// Only "http://" addresses are fetched. The fetch gives up the process-wide
// lock, ends by the request's time-out, keeps at most 65534 bytes of body,
// and refuses an agent or from text that would add header lines. It
// declines restricted mode.
#pragma once

#include <cstdint>

#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

bool UrlTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
            bool* referencesAsText, bool* sqlEncode, TQueryThread* thread)
    REQUIRES(GetGlobalLock());
