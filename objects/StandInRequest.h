// Work on objects that needs a request context when none is at hand.
//
// An object can be let go off any request thread: the expiry thread ends
// idle scopes with the objects their variables hold, and a handler may
// give up its last use anywhere. What the release must still do needs a
// request: the fetch of the variable's expiry URL reads the server's
// settings through one, and a class-file object's destructor runs its
// actions in one and removes its instance scope through one.
//
// RunOnStandInRequest makes a request context of its own for the server,
// runs the work on that context's own thread holding the process-wide lock,
// and waits for it having given up every hold of that lock it had, so that
// the work can take it (and other requests run meanwhile). Whatever the
// caller walks must therefore bear other threads' changes while it waits.
// A fetch inside the work ends by the server's queryTimeout like any fetch
// of a request. Errors the work reports stay with the stand-in and go with
// it.
//
// Threads: any thread, holding the lock or not; not a request thread,
// which has its own context and must not wait on another one.
#pragma once

#include <functional>

class TQueryApplication;
class TQueryThread;

// False, with nothing run, without a server, when the calling thread keeps
// the lock through gaps (its no-yield flag is set), or when no thread
// could be started: the caller then does without a request.
bool RunOnStandInRequest(TQueryApplication* server, const std::function<void(TQueryThread&)>& work);
