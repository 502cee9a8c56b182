// The tags of a page that may run with the process-wide lock given up.
//
// A page's results are expanded tag by tag. Most of a plain page is
// assignments to and reads of its own local variables, which live in the
// request's own store (TQueryThread::localStore), reads of its own
// arguments and request fields, and loops over its own arrays: such a tag
// touches nothing another request can reach, so it needs no lock. A page's
// results are expanded in a BesideLockRun: before each tag of the results
// text the run asks here, gives the lock up for a tag vouched for (when a
// processor is spare) and takes it back before any other. The texts such a
// tag nests (a value, a branch, a loop body) are checked tag by tag as they
// are expanded, and the first tag not vouched for takes the lock back for
// the rest of the outer tag.
//
// A tag is vouched for only in forms whose own handling is known to stay
// within the request: the attributes that choose what it touches are plain
// text (no tag in them), its names are plain (no scope prefix, subscript or
// reference, no secret, switch or script-bridge name), and the local
// variables it reads or replaces are plain scalars (or, for a loop, an
// array) under a local key that exists already, or that the request may
// create without the lock (its key callback reads a setting, which the
// request read when it started: TQueryThread::localKeySetting). Of the
// assignments that build their variable, only a local array from plain
// text is vouched for: it takes the lock for its settings alone
// (SharedReadHold). Nothing is logged meanwhile: the run opens only at
// logging level 0 and keeps that level for its length
// (besideLockLoggingLevel).
#pragma once

#include <cstdint>
#include <optional>

#include "metatags/MetaTagHandler.h"

class CTagIterator;
class CText;
struct KeyRecord;
struct VariableNode;
class TQueryThread;
class VariableHeapStore;

// Whether the tag's own text (past its "<@" opener) holds no other tag (nor
// a reference, which is written as one): then every attribute its handler
// expands is left as it stands. Most tags that cannot run beside the lock
// are told by this scan alone.
bool IsPlainTagText(const CTagIterator& tag);

// A variable name every step of an assignment or a read takes as it stands:
// no tag, scope prefix, subscript, reference or quote to resolve, no cut,
// and none of the names the server treats apart (secrets, the debugging
// switches its logging level reads, the key time-out, the script bridge).
bool IsPlainOwnName(const CText& name);

// The tag's NAME (else its first attribute) into name, when it is a plain
// own name; name must have room for a variable name (kVariableNameMax).
bool ReadPlainOwnName(const CTagIterator& tag, CText& name);
// Whether the tag's SCOPE, read by name only as the handlers read it, is
// "local".
bool NamesLocalScope(const CTagIterator& tag);
// What the check of a tag (TagRunsBesideLock) found under the tag's plain
// own name in the request's local store, kept for the tag's handler: the
// handler's quick road then need not look again. Pointers into the
// request's local store (TQueryThread::localStore).
struct CheckedLocalName {
    KeyRecord* record = nullptr;   // the local key's; null while it is absent
    VariableNode* node = nullptr;  // the name's; null when the key has none
};
// For the handler of tag, on the thread that checked it: what the check
// found when it read the local variable under the tag's name, and found a
// plain scalar or nothing there; false otherwise (the handler looks
// itself). Given once: the reading is gone after it. It holds because
// nothing changes the request's local store between a tag's check and its
// handler, and no other thread reaches that store.
bool TakeCheckedLocalName(const CTagIterator& tag, const TQueryThread& thread,
                          CheckedLocalName& found);
// The request's own local store once it is set up for the request's server
// under a local key (TQueryThread::localKey); null before.
VariableHeapStore* ReadyLocalStore(TQueryThread& thread);

// Whether the tag, dispatched to handler in mode, may run now without the
// process-wide lock. Reads the request's own state only, so it may be
// asked beside the lock. In the restricted mode the vouched handlers
// decline at once, leaving the tag as it stands.
bool TagRunsBesideLock(MetaTagHandler handler, uint8_t mode, const CTagIterator& tag,
                       TQueryThread& thread);

// The run of one results text's tags beside the lock. The outermost
// expansion of a page's results makes one (TQueryThread::expandBesideLock)
// and registers it as the request's run (TQueryThread::besideLockRun) for
// its length, putting back the run it found. Only that expansion opens the
// gap; the expansions its handlers nest can only close it. Used by the
// request's own thread only.
class BesideLockRun {
public:
    BesideLockRun(TQueryThread& thread, bool allowed);
    // Takes the lock back however the expansion ends.
    ~BesideLockRun();
    BesideLockRun(const BesideLockRun&) = delete;
    BesideLockRun& operator=(const BesideLockRun&) = delete;

    // Before a tag of the outermost text: opens the gap for a tag that may
    // run beside the lock (when nothing is logged and a processor is spare),
    // closes it for any other.
    void Before(MetaTagHandler handler, unsigned mode, const CTagIterator& tag)
        NO_THREAD_SAFETY_ANALYSIS;
    // Before a tag of a text nested in the current tag: closes the gap
    // unless the tag may run beside the lock.
    void BeforeNested(MetaTagHandler handler, unsigned mode, const CTagIterator& tag)
        NO_THREAD_SAFETY_ANALYSIS;
    // Takes the lock back (no effect when it is held).
    void Close() NO_THREAD_SAFETY_ANALYSIS;
    bool IsOpen() const { return gap_.has_value(); }

private:
    TQueryThread& thread_;
    const bool allowed_;
    BesideLockRun* const enclosing_;
    std::optional<SpareProcessorGap> gap_;
};

// Whether the request's run has the lock given up now.
bool RunsBesideLock(const TQueryThread& thread);

// Takes the lock for a short read of shared state (a setting, say) by a
// vouched tag's handler while the request's run has it given up, and gives
// it up again: the run stays open, so the tags after it still run beside
// the lock. Takes nothing when the lock is held already. Used by the
// request's own thread only.
class SharedReadHold {
public:
    explicit SharedReadHold(const TQueryThread& thread) NO_THREAD_SAFETY_ANALYSIS;
    ~SharedReadHold() NO_THREAD_SAFETY_ANALYSIS;
    SharedReadHold(const SharedReadHold&) = delete;
    SharedReadHold& operator=(const SharedReadHold&) = delete;

private:
    bool taken_ = false;
};
// For a vouched tag's handler about to take a path the check could not
// foresee (a value that may name a variable, a loop body that does more
// than read its row): takes the lock back when the request's run has it
// given up.
void TakeLockBackFromRun(TQueryThread& thread);
