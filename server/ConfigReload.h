// Configuration reload on a signal.
//
// A page asks for a reload with @RELOADCONFIG (TQueryApplication::
// ReloadConfiguration). A server run by the service manager is also asked
// by SIGHUP, which is what the manager's reload sends; TReloadOnHangup
// turns the signal into a reload. The handler only writes a byte to a pipe;
// the object's own thread does the reload under the process-wide lock and
// then calls the done callback (outside the lock) with its result.
//
// One object at a time; it must not outlive the server object. Its
// destructor puts SIGHUP's previous handling back and joins the thread.
// Reloads wait until Run reports the server ready (ReportServerReady): a
// signal that comes while the server is still starting, outside the lock,
// is kept and acted on then.
#pragma once

#include <signal.h>

#include <thread>

class TQueryApplication;

// Called by Run once the server serves requests: tells the service manager
// (READY=1) and lets a reload asked for meanwhile run.
void ReportServerReady();

class TReloadOnHangup {
public:
    // Called on the reload thread: before (starting true) and after
    // (starting false, ok the reload's result) each reload.
    using Callback = void (*)(bool starting, bool ok);

    TReloadOnHangup(TQueryApplication& server, Callback callback);
    ~TReloadOnHangup();

    TReloadOnHangup(const TReloadOnHangup&) = delete;
    TReloadOnHangup& operator=(const TReloadOnHangup&) = delete;

private:
    void Loop();

    TQueryApplication& server_;
    Callback callback_;
    int ends_[2] = {-1, -1};
    struct sigaction previous_ {};
    std::thread thread_;
};
