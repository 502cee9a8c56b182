// TSockQueryThread: the worker thread that serves the requests the
// forwarding program sends over the CGI wire protocol. It supplies what
// TQueryThread leaves to the transport: taking the next queued connection
// and reading its request, the 24 CGI fields, the document directory and URL
// prefix, output blocks, the final response, the time-out page and files
// fetched from the web server's side.
//
// Locking: NextRequest and the request read run without the process-wide
// lock; StartProcessing takes it and StopProcessing gives it up, so the
// request itself runs under it (given up only at yields, sleeps and blocking
// sends and receives, which SocCGITripServer brackets itself). The final
// response's shared parts (settings, header) are read under the lock
// (PrepareResults); it is encoded, joined and sent, with the end message,
// and the connection closed, without it (SendPreparedResults).
//
// Ownership: the worker owns the connection of the request it serves from
// TakeConnection until Cleanup (or until a send fails); the reaper entry is
// shared with the server's reaper list from StartProcessing to
// StopProcessing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/QueryThread.h"
#include "server/WireProtocol.h"
#include "threads/Threads.h"

class TUnixApplication;

class TSockQueryThread : public TQueryThread {
public:
    explicit TSockQueryThread(TUnixApplication* serverObject);
    ~TSockQueryThread() override;

    // Slot 0: a request the reaper marked throws the time-out signal (the
    // int 1) here; otherwise the yield time is recorded and the lock given
    // up as usual.
    // A request thread yields holding the lock.
    void Yield(std::uint32_t hint) override REQUIRES(GetGlobalLock());
    int NextRequest() override;
    int TryNextRequest() override;
    bool MoreQueued() override;
    const std::atomic<bool>* StopFlag() override;
    // Reads the request message of connection; false (NumTripBadConn + 1,
    // connection closed) when it cannot be read or carries more arguments
    // than the wire limits allow.
    bool TakeConnection(std::unique_ptr<SocCGITripServer> connection);
    // The lock is taken here and given up in StopProcessing, across
    // functions, which the thread-safety analysis cannot follow.
    bool StartProcessing() override ACQUIRE(GetGlobalLock()) NO_THREAD_SAFETY_ANALYSIS;
    bool StopProcessing() override RELEASE(GetGlobalLock()) NO_THREAD_SAFETY_ANALYSIS;
    void StopProcessingOutsideLock() override;
    bool IsKilled() override;
    void ReadRequestFields() override;
    bool FlushOutput(const char* data, uint32_t length) override REQUIRES(GetGlobalLock());
    void SendResults() override REQUIRES(GetGlobalLock());
    bool PrepareResults() override REQUIRES(GetGlobalLock());
    void SendPreparedResults() override;
    void Cleanup() override;
    void SendTimeoutPage() override REQUIRES(GetGlobalLock());
    void NormalizeFilePath(CText& path) override;
    bool GetNetworkFile(const char* path, std::unique_ptr<char[]>& data,
                        int32_t& length) override REQUIRES(GetGlobalLock());
    bool HasConnection() override { return client_ != nullptr; }
    uint32_t GetRequestNumber() override { return client_ ? requestNumber_ : 0; }

    // Works out documentDirectory, urlPrefix and the URL prefix path from
    // PATH_INFO and PATH_TRANSLATED: the longest tail of whole path
    // components they share.
    void SplitRequestPaths();
    const std::string& GetUrlPrefixPath() const { return urlPrefixPath_; }

    // The value of the last cookie called name (exact) in a cookie header:
    // the forwarding program appends its own cookies after the browser's.
    static CText LastCookieValue(const CText& header, const char* name);

protected:
    TUnixApplication* unixServer_;
    std::unique_ptr<SocCGITripServer> client_;
    uint32_t requestNumber_ = 0;
    std::string urlPrefixPath_;
    // What PrepareResults read for SendPreparedResults to finish.
    ResponseParts prepared_;

private:
    void DropClient();
    void CountBadConnection();
};
