// A minimal HTTP/1.0 GET client for the server's own URL requests (start-up
// and shutdown URLs, cron, per-application start-up URLs, the page fetch of
// a tag). A process-wide count of live fetchers lets a caller cap how many
// run at once.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Socket.h"
#include "base/Text.h"

class TUrlFetcher {
public:
    // Returned when a limit is set and the live count has reached it.
    static constexpr int kAtLimit = -1000;
    // Returned by ReceiveResponse when nothing arrived within the poll time.
    static constexpr int kNotYet = -2;

    // limit 0 means no limit; the live count includes this fetcher.
    explicit TUrlFetcher(int32_t limit = 0);
    ~TUrlFetcher();
    TUrlFetcher(const TUrlFetcher&) = delete;
    TUrlFetcher& operator=(const TUrlFetcher&) = delete;

    // Places taken without a fetcher object.
    static void TakeFetcherPlace();
    static void ReleaseFetcherPlace();
    static int32_t LiveCount();

    // Splits an "http://host[:port][/path]" text in place. Outputs the URL
    // lacks are left as the caller set them. 0, or -1 when the text is null
    // or does not start with "http://" (exactly, in lower case).
    static int SplitHttpUrl(char* url, char*& host, char*& port, char*& path);

    // Splits a copy of the URL (port "80" and path "/" by default) and sends
    // the request. 0, -1 or -1000.
    int Fetch(const char* url, const char* userAgent, const char* sender);
    // Connects to the host and sends one GET request. 0, -1 or -1000. Texts
    // holding a CR or LF are refused (-1): they would add header lines.
    int SendGet(const char* host, const char* port, const char* path, const char* userAgent,
                const char* sender);
    // Reads the response; on success the body (everything after the empty
    // line, at most 65534 bytes) goes to text when given. With a time-out
    // above 0 (microseconds) that passes without data: -2. -1 on a receive
    // error, -1000 at the limit.
    int ReceiveResponse(CText* text, long pollTimeoutMicroseconds);
    int Close();
    // Connecting, sending and receiving give up once the monotonic clock
    // (platform/Clock.h) reaches this reading.
    void SetDeadline(int64_t monotonicMilliseconds) { connection_->SetDeadline(monotonicMilliseconds); }

private:
    bool AtLimit() const;

    int32_t limit_;
    std::unique_ptr<SocClient> connection_;
};
