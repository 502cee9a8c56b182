// TUnixApplication: the server object of the running server process, a
// TQueryApplication with the process side added: the listener on
// listenerPort with its allowed hosts, the request queue that the accept
// thread fills and the workers empty, the counting semaphore "tq.<port>"
// that wakes an idle worker, and the stop flag of the main loop.
//
// Threads and ownership:
//   - the main thread runs OpenListener, Run and the destructor while no
//     other thread of this object exists (before StartThreads, after the
//     shutdown joined them);
//   - the accept threads (AcceptLoop, AcceptThreadCount of them) touch only
//     the listener, the connections each of them reads, the queue and the
//     semaphore, never the process-wide lock;
//   - each worker takes connections with TakeRequest outside the lock, from
//     the queue or, at the head of the line of idle workers, from the
//     listener itself.
// The queue owns every connection object it holds; TakeRequest hands one to
// its caller. queueMutex_ guards queue_ (and the writes of its size) and
// nothing else; idleMutex_ guards the idle workers' turns on the semaphore
// (it may be held while queueMutex_ is taken, never the other way round);
// readersMutex_ guards the accept threads' inboxes and is held for nothing
// else.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/Socket.h"
#include "base/Text.h"
#include "platform/Mutex.h"
#include "platform/NamedSemaphore.h"
#include "server/QueryApplication.h"
#include "server/WireProtocol.h"
#include "server/WorkerListener.h"
#include "threads/Threads.h"

class TQueryThread;
class TThread;
class TTimerThread;

struct TDumpWriter;

class TUnixApplication : public TQueryApplication {
public:
    // Most worker threads; a larger threadPoolSize is cut to it.
    static constexpr int32_t kMaxWorkerThreads = 256;
    static constexpr uint32_t kRequestSemaphoreMaximum = 10000;

    TUnixApplication();
    ~TUnixApplication() override;

    // validHosts, listenerPort, pidFile and enableZarvoUserDocs are
    // accepted and change nothing now; LibraryPath is kept and put into
    // the environment as LD_LIBRARY_PATH; every other name goes to the
    // base. Nothing of the first five is written back at once.
    bool SetConfigVariable(TQueryThread* thread, const CText& name, CText& value) override REQUIRES(GetGlobalLock());
    // Oracle databases are never shared between threads; the others as the
    // base says.
    bool IsDataSourceMultiThreaded(const TDataSource& source) override REQUIRES(GetGlobalLock());

    // The library search path a page set. The dynamic loader reads
    // LD_LIBRARY_PATH only when the process starts, so whatever loads
    // libraries later searches these directories itself; the environment
    // entry reaches the programs the server starts.
    const CText& GetLibraryPath() const { return libraryPath; }

    // --- Process side (server/ServerProcess.cpp) ---

    // The construction steps after the base: the stanza is prepared and
    // applied (EnsureServerStanza must have succeeded), the wire settings
    // are read (ApplyWireSettings), validHosts and
    // listenerPort are required, the listener is opened, threadPoolSize and
    // requestQueueLimit are read and the request semaphore is made. 0, or
    // the exit code of the process after the ERROR line was logged.
    int OpenListener(const char* programPath);
    // The listen backlog and the limits of one request on the wire, from
    // keys of the server stanza that are read once, before the listener is
    // opened: LISTENBACKLOG (connections, default 1024, the system's maximum
    // caps it), REQUESTREADTIMEOUT (seconds for one whole request to
    // arrive, default 30, 0 for none), MAXREQUESTBYTES (one request, default
    // 128 MiB), PENDINGREQUESTBYTES (all requests being read or read and
    // not yet answered, default 1 GiB) and RESPONSEWRITETIMEOUT (seconds a
    // request's answer may wait on its peer in all, default 30, 0 for no
    // bound beyond each wait's own). An absent key, or one that is not a whole number in
    // its range (a WARNING line says which), keeps the value in force, the
    // default in a new process. They are not configuration variables: a
    // page cannot change them.
    void ApplyWireSettings();
    static constexpr const char kListenBacklogKey[] = "LISTENBACKLOG";
    static constexpr const char kRequestReadTimeoutKey[] = "REQUESTREADTIMEOUT";
    static constexpr const char kMaxRequestBytesKey[] = "MAXREQUESTBYTES";
    static constexpr const char kPendingRequestBytesKey[] = "PENDINGREQUESTBYTES";
    static constexpr const char kResponseWriteTimeoutKey[] = "RESPONSEWRITETIMEOUT";
    // Logs START and VERSION, writes the pid file, loads the variable dump,
    // initialises, starts the clock, the workers, the expiry thread and the
    // accept threads, runs the main loop until the start-up and shutdown URL
    // machine is final, and shuts down (server/MainLoop.cpp). The exit code
    // of the process: 0 after a normal stop, 1 when Initialize failed; a
    // shutdown with requests still running ends the process with 1.
    int Run();
    // The header file, then the base's start-up work.
    bool Initialize(const std::string& configurationName) override REQUIRES(GetGlobalLock());
    void WakeExpiryThread() override;
    // "<configuration directory>/<configuration name>.pid"; empty when the
    // directory is unknown.
    std::string PidFilePath() const;
    // Replaces httpHeader by the bytes of the file headerFile names; a file
    // that cannot be opened leaves the header as it is, an empty one makes
    // it empty.
    void LoadHeaderFile() REQUIRES(GetGlobalLock());
    // Asks the main loop to stop. Safe inside a signal handler.
    static void RequestStop();
    // RequestStop for a stop signal: the main loop also logs
    // "Received shutdown signal" (a signal handler may not write the log).
    static void RequestStopBySignal();
    static bool IsStopRequested();
    // Reads and clears the stop request (tests and a second Run).
    static void ClearStopRequest();

    // Slot 10: "Linux/<release>; <machine>", filled once.
    void GetPlatformText(CText& out) const override;
    // Slot 8: the base's line, then ", ThreadPoolSize: " and the count.
    void AppendVersionLine(CText& text) override;
    // Slot 15.
    int32_t GetThreadPoolSize() const override { return threadPoolSize; }
    int32_t GetRequestQueueLimit() const { return requestQueueLimit; }
    const CText& GetListenerPort() const { return listenerPort_; }
    const CText& GetHostName() const { return hostName_; }
    const CText& GetHostDomain() const { return hostDomain_; }

    // --- Accept thread and request queue (server/RequestQueue.cpp) ---

    // An accept thread's body (server/RequestReader.h): until the loop is
    // done, accept connections, drop those whose host is not allowed, read
    // each request to its end and queue it whole.
    void AcceptLoop();
    // How many accept threads run: reading requests and finishing answers
    // is system calls, which one thread could not do fast enough for the
    // workers on several processors.
    static uint32_t AcceptThreadCount();
    // Applies requestQueueLimit (a request over it is closed unanswered)
    // and queues the connection.
    void EnqueueRequest(std::unique_ptr<SocCGITripServer> request);
    // Queues the connection and releases the semaphore by one; with a
    // limit above 0, not when that many are queued already. A connection
    // not queued (over the limit) or taken out again (no worker could be
    // woken for it) is closed unanswered.
    enum class PushResult { kQueued, kOverLimit, kNotWoken };
    PushResult PushRequest(std::unique_ptr<SocCGITripServer> connection, size_t limit = 0);
    // Waits for the semaphore, then takes the head of the queue; null when
    // the wait failed or, once the main loop is done, the queue was empty
    // (the worker then ends). A release that finds the queue empty while
    // the server runs is a stray one: the worker waits again.
    //
    // While the accept threads run, the workers at the head of the line
    // wait for a new connection too (WorkerListener): the one the system
    // wakes accepts it, reads the request and returns it without queueing
    // it, unless requests are queued already (it then joins their tail). A
    // request not whole at once goes to an accept thread to be read on, and
    // the worker waits again. Its answer's tail goes to an accept thread
    // like the others.
    //
    // Idle workers take turns at the semaphore, the most recently idle
    // first: as many wait on it as ListenerRoom gives, and the others wait
    // here until they are called, by a push that finds room at the
    // semaphore or by a worker that took a request and left others queued.
    // The system would wake the semaphore's waiters in the order they came,
    // so that each request of a light load went to the worker idle longest,
    // whose memory the caches have dropped; this way a light load keeps to
    // the few workers it needs.
    std::unique_ptr<SocCGITripServer> TakeRequest();
    // The head of the queue without waiting: null when none is queued, with
    // stopping set when the main loop is done and nothing is queued.
    std::unique_ptr<SocCGITripServer> TryTakeRequest(bool& stopping);
    size_t QueuedCount();
    // The workers waiting at the listener now (for tests and diagnostics).
    uint32_t ListeningWorkers();
    // The workers waiting in TakeRequest now: those a request that comes
    // finds ready for it. Read without a lock; it may be behind by a worker.
    const std::atomic<uint32_t>& WaitingWorkers() const { return waitingWorkers_; }
    // Set once the main loop is done: idle workers stop waiting for a slot.
    const std::atomic<bool>& LoopDone() const { return loopDone_; }
    bool IsConnectionTaken() const { return connectionTaken_.load(); }

    // The domain part of a host name ("example.com" of "www.example.com"),
    // found through the resolver; empty when it has none.
    static CText LookupHostDomain(const CText& hostName);


protected:
    // One request worker; tests make workers of their own.
    virtual std::unique_ptr<TThread> CreateWorker();

private:

    void StartThreads();
    void StartExpiryThread();
    void StopThreads();
    // Once the main loop is done: every worker waiting for a request, its
    // turn at the semaphore or a slot wakes, sees it, and ends.
    void WakeWorkersToStop();
    void MainLoop();
    // The shutdown sequence after the main loop; the exit code.
    int Shutdown();
    // Writes the variable dump at the stop; false when it was not written.
    // With workers abandoned it is written by a thread that takes the
    // process-wide lock and keeps it (WriteDumpKeepingLock), waited for a
    // few seconds.
    bool SaveDumpBeforeExit(bool workersAbandoned);
    void WriteDumpKeepingLock(TDumpWriter& writer) NO_THREAD_SAFETY_ANALYSIS;
    // The pid file is written through a temporary file and a rename, and
    // removed at the end of the shutdown.
    bool WritePidFile();
    void RemovePidFile();
    bool ReadSystemInteger(int32_t index, int32_t fallback, int32_t& value) REQUIRES(GetGlobalLock());

    CText libraryPath;

    std::unique_ptr<SocServer> listener_;
    std::atomic<bool> connectionTaken_{false};
    std::atomic<bool> loopDone_{false};
    std::string programPath_;
    CText listenerPort_;
    CText hostName_;
    CText hostDomain_;
    int32_t threadPoolSize = 5;
    int32_t requestQueueLimit = 0;

    // The head of the queue, taken out; null when the queue is empty.
    std::unique_ptr<SocCGITripServer> PopQueued();
    Mutex queueMutex_;
    std::deque<std::unique_ptr<SocCGITripServer>> queue_ GUARDED_BY(queueMutex_);
    // queue_'s size, set under queueMutex_ wherever queue_ changes, so that
    // QueuedCount, asked a few times a request, reads it without the mutex.
    std::atomic<size_t> queuedCount_{0};
    std::atomic<uint32_t> waitingWorkers_{0};
    // The workers started so far (StartThreads), read by the workers.
    std::atomic<uint32_t> startedWorkers_{0};
    std::unique_ptr<TNamedSemaphore> requestSemaphore_;

    // The accept threads' connection check: the connection-taken flag, then
    // the peer against validHosts.
    bool AdmitConnection(const Socket& accepted);
    // A wait at the head of the line for a queued request or a new
    // connection (TakeRequest); signalled as a semaphore wait would set it.
    // Set instead, stepAside tells that the wait found the semaphore over
    // its room, so that the caller goes back into the line.
    std::unique_ptr<SocCGITripServer> ListenForRequest(bool& signalled, bool& stepAside);
    // A connection the listener has, accepted and read by the calling
    // worker: null when there was none, it was refused or dropped, or its
    // request went to an accept thread to be read on. stalled is set when
    // the process is out of handles.
    std::unique_ptr<SocCGITripServer> AcceptDirectly(bool& stalled);
    // The inbox of an accept thread's reader for a connection a worker
    // took, in turn; null while none runs.
    std::shared_ptr<AnswerInbox> NextReaderInbox();
    // Made before the workers, gone after them (StartThreads, destructor).
    std::unique_ptr<WorkerListener> workerListener_;
    Mutex readersMutex_;
    std::vector<std::shared_ptr<AnswerInbox>> readerInboxes_ GUARDED_BY(readersMutex_);
    size_t nextReader_ GUARDED_BY(readersMutex_) = 0;

    // An idle worker's turn at the semaphore (TakeRequest).
    struct IdleWorker {
        CondVar wake;
        bool called = false;
    };
    // How many workers may wait on the semaphore at once: one for each
    // worker at work (at least one). Each of those will finish soon, and its
    // peer then sends the next request on a new connection; with a worker
    // waiting at the listener for it, that connection goes to that worker
    // instead of through an accept thread, the queue and a second wake-up.
    // A worker that comes back from a request takes that room; an idle
    // server keeps to one, the most recently idle.
    uint32_t ListenerRoom() const;
    // Waits until the calling worker may wait on the semaphore: at once
    // when there is room or the main loop is done, else once called.
    void AwaitSemaphoreTurn();
    // After a wait on the semaphore: with requests still queued, the most
    // recently idle worker is called to wait next.
    void LeaveSemaphore();
    // Calls the most recently idle worker while the semaphore has room.
    void CallIdleWorker() REQUIRES(idleMutex_);
    Mutex idleMutex_;
    // Workers waiting on the semaphore or called to.
    uint32_t semaphoreWaiters_ GUARDED_BY(idleMutex_) = 0;
    // The workers at the head of the line that wait in workerListener_: a
    // push rings its bell, which wakes one of them.
    uint32_t listening_ GUARDED_BY(idleMutex_) = 0;
    // The others, the most recently idle last.
    std::vector<IdleWorker*> idleWorkers_ GUARDED_BY(idleMutex_);

    std::unique_ptr<TTimerThread> timerThread_;
    std::unique_ptr<TThread> expiryThread_;
    CText varCachePath_;
    std::string pidFile_;
    std::vector<std::unique_ptr<TThread>> acceptThreads_;
    std::vector<std::unique_ptr<TThread>> workers_;
};
