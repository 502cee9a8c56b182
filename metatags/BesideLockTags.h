// The tags of a page that may run with the process-wide lock given up.
//
// A page's results are expanded tag by tag. Most of a plain page is
// assignments to and reads of its own local variables, which live in the
// request's own store (TQueryThread::localStore): such a tag touches
// nothing another request can reach, so it needs no lock. The driver asks
// here before each tag of a results text whose expansion may run beside
// the lock (TQueryThread::expandBesideLock); for any tag this does not
// vouch for it takes the lock back first.
//
// A tag is vouched for only in forms whose whole handling is known to stay
// within the request: every attribute it reads is plain text (no tag in
// it), its names are plain (no scope prefix, subscript or reference, no
// secret, switch or script-bridge name), and the local variables it reads
// or replaces are plain scalars under a local key that exists already (a
// new key runs the server's key callbacks, which read the settings).
// Nothing is logged meanwhile: the driver opens the gap only at logging
// level 0 and keeps that level for the run (besideLockLoggingLevel).
#pragma once

#include <cstdint>

#include "metatags/MetaTagHandler.h"

class CTagIterator;
class TQueryThread;

// Whether the tag, dispatched to handler in mode, may run now without the
// process-wide lock. Reads the request's own state only, so it may be
// asked beside the lock.
bool TagRunsBesideLock(MetaTagHandler handler, uint8_t mode, const CTagIterator& tag,
                       TQueryThread& thread);
