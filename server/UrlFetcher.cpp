/*
 * Sends one HTTP GET over a socket connection and hands back the body. Fetch cuts the URL into
 * host, port and path for SendGet, which connects and sends; ReceiveResponse then reads from the
 * same connection, so it has to follow a successful send. A process-wide atomic count rises and
 * falls with the objects and with places taken by hand, and sending and receiving both check it
 * against the object's own limit first.
 */
#include "server/UrlFetcher.h"

#include <atomic>
#include <cstring>
#include <string>

#include <sys/socket.h>

namespace {

std::atomic<int32_t> g_liveCount{0};

bool HasLineBreak(const char* text)
{
    return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

bool IsEmptyText(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

TUrlFetcher::TUrlFetcher(int32_t limit) : limit_(limit), connection_(std::make_unique<SocClient>())
{
    g_liveCount.fetch_add(1);
}

TUrlFetcher::~TUrlFetcher()
{
    g_liveCount.fetch_sub(1);
    connection_->Close();
}

void TUrlFetcher::TakeFetcherPlace() { g_liveCount.fetch_add(1); }

void TUrlFetcher::ReleaseFetcherPlace() { g_liveCount.fetch_sub(1); }

int32_t TUrlFetcher::LiveCount() { return g_liveCount.load(); }

// The count includes the asking object: with limit 5, four live fetchers pass, and once a fifth
// place is taken every fetcher with that limit is refused.
bool TUrlFetcher::AtLimit() const
{
    return limit_ != 0 && g_liveCount.load() >= limit_;
}

int TUrlFetcher::SplitHttpUrl(char* url, char*& host, char*& port, char*& path)
{
    if (url == nullptr || std::strncmp(url, "http://", 7) != 0)
        return -1;
    // The host and port move one place to the left, onto the second '/', so
    // that a NUL fits between them and the path, which stays where it is.
    char* source = url + 7;
    char* target = url + 6;
    host = target;
    // Only the first colon separates; a later one is copied into the port text.
    bool portSeen = false;
    while (*source != '\0' && *source != '/') {
        if (*source == ':' && !portSeen) {
            *target = '\0';
            port = target + 1;
            portSeen = true;
        } else {
            *target = *source;
        }
        ++target;
        ++source;
    }
    *target = '\0';
    if (*source == '/')
        path = source;
    return 0;
}

int TUrlFetcher::Fetch(const char* url, const char* userAgent, const char* sender)
{
    if (IsEmptyText(url))
        return -1;
    // The split writes into its text, and host points into this copy, so the copy has to live
    // until SendGet returns.
    std::string copy(url);
    char* host = nullptr;
    // Literals can serve as defaults because the split repoints port and path but writes only
    // through its own cursor into the copy.
    char* port = const_cast<char*>("80");
    char* path = const_cast<char*>("/");
    if (SplitHttpUrl(copy.data(), host, port, path) != 0)
        return -1;
    return SendGet(host, port, path, userAgent != nullptr ? userAgent : "",
                   sender != nullptr ? sender : "");
}

int TUrlFetcher::SendGet(const char* host, const char* port, const char* path, const char* userAgent,
                         const char* sender)
{
    if (AtLimit())
        return kAtLimit;
    if (HasLineBreak(host) || HasLineBreak(port) || HasLineBreak(path) || HasLineBreak(userAgent) ||
        HasLineBreak(sender))
        return -1;

    CText request("GET ");
    request.AppendString(path).AppendString(" HTTP/1.0\r\n");
    if (!IsEmptyText(host)) {
        request.AppendString("Host: ").AppendString(host);
        if (!IsEmptyText(port))
            request.AppendChar(':').AppendString(port);
        request.AppendString("\r\n");
    }
    if (!IsEmptyText(userAgent))
        request.AppendString("User-Agent: ").AppendString(userAgent).AppendString("\r\n");
    if (!IsEmptyText(sender))
        request.AppendString("From: ").AppendString(sender).AppendString("\r\n");
    // The empty line ends the request header; without it the server would go on waiting for more
    // lines.
    request.AppendString("\r\n");

    CText address;
    const char* dotted = HostAddressText(host, address);
    if (dotted == nullptr)
        return -1;
    if (connection_->Connect(AF_INET, dotted, port) != 0)
        return -1;
    if (connection_->SendText(request) != 0)
        return -1;
    return 0;
}

int TUrlFetcher::ReceiveResponse(CText* text, long pollTimeoutMicroseconds)
{
    if (AtLimit())
        return kAtLimit;
    // A connection that failed or was closed never becomes readable; saying
    // "not yet" would keep a polling caller waiting for ever.
    if (!connection_->IsOpen())
        return -1;
    // A time-out of 0 or less skips this wait and goes straight to receiving.
    if (pollTimeoutMicroseconds > 0 && !connection_->WaitReadable(pollTimeoutMicroseconds))
        return kNotYet;
    if (connection_->ReceiveHeader(2) < 0)
        return -1;
    // Overwrites the header in the receive area.
    int length = connection_->ReceiveHeader(1);
    if (length < 0)
        return -1;
    if (text != nullptr)
        text->AssignBytes(connection_->Buffer(), static_cast<uint32_t>(length));
    return 0;
}

int TUrlFetcher::Close()
{
    connection_->Close();
    return 0;
}
