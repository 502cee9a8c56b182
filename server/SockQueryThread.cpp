// The socket request thread: one request after another from the server's
// request queue, read, served under the process-wide lock and answered over
// the CGI wire protocol.
#include "server/SockQueryThread.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "base/Cookie.h"
#include "base/Keywords.h"
#include "server/QueryApplication.h"
#include "server/RequestArguments.h"
#include "server/UnixApplication.h"

namespace {

// Indices of the CGI fields.
enum : uint32_t {
    kFieldSearchArgs = 0,
    kFieldPathArgs = 1,
    kFieldPostArgs = 2,
    kFieldMethod = 3,
    kFieldClientAddress = 4,
    kFieldFromUser = 5,
    kFieldUserName = 6,
    kFieldServerName = 8,
    kFieldServerPort = 9,
    kFieldScriptName = 10,
    kFieldReferer = 11,
    kFieldUserAgent = 12,
    kFieldContentType = 13,
    kFieldContentLength = 14,
    kFieldClientIp = 17,
    kFieldCookie = 19,
    kFieldPluginName = 22,
    kFieldZarvoClient = 23,
};

constexpr const char kPageHeader[] = "Content-Type: text/html\n\n";
constexpr uint32_t kDocumentDirectoryMax = 255;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The number of pairs the argument parsers will read from text[0, length),
// read where the connection keeps it.
int64_t CountArguments(const char* text, int32_t length)
{
    if (text == nullptr || length <= 0)
        return 0;
    CValueListIterator pairs(std::string_view(text, static_cast<size_t>(length)));
    CTextLocal<255> name;
    CText value;
    int64_t count = 0;
    while (pairs.Next(name, value))
        ++count;
    return count;
}

void AssignField(CText& field, const char* text, int32_t length)
{
    field.Empty();
    if (text != nullptr && length > 0)
        field.AssignBytes(text, static_cast<uint32_t>(length));
}

}  // namespace

TSockQueryThread::TSockQueryThread(TUnixApplication* serverObject)
    : TQueryThread(serverObject), unixServer_(serverObject)
{
}

TSockQueryThread::~TSockQueryThread() = default;

CText TSockQueryThread::LastCookieValue(const CText& header, const char* name)
{
    const std::string_view text(header.GetString(), header.GetCharCount());
    const std::string_view wanted(name);
    CText value;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view pair = text.substr(at, end - at);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == wanted) {
            const std::string_view found = pair.substr(equals + 1);
            value.Empty();
            if (!found.empty() && found.size() <= CCookie::kMaxPartChars)
                value.AssignBytes(found.data(), static_cast<uint32_t>(found.size()));
        }
        at = end + 1;
    }
    return value;
}

void TSockQueryThread::Yield(std::uint32_t hint)
{
    // A request the reaper marked stops here; a listed one is still alive.
    if (reaperEntry.killed)
        throw 1;
    if (reaperEntry.listed)
        reaperEntry.lastYield = ReaperSecond();
    TQueryThread::Yield(hint);
}

bool TSockQueryThread::IsKilled() { return reaperEntry.killed; }

int TSockQueryThread::NextRequest()
{
    std::unique_ptr<SocCGITripServer> next = unixServer_->TakeRequest();
    if (!next)
        return -1;
    return TakeConnection(std::move(next)) ? 1 : 0;
}

int TSockQueryThread::TryNextRequest()
{
    bool stopping = false;
    std::unique_ptr<SocCGITripServer> next = unixServer_->TryTakeRequest(stopping);
    if (!next)
        return stopping ? -1 : kNothingQueued;
    return TakeConnection(std::move(next)) ? 1 : 0;
}

bool TSockQueryThread::MoreQueued() { return unixServer_->QueuedCount() > 0; }

const std::atomic<bool>* TSockQueryThread::StopFlag() { return &unixServer_->LoopDone(); }

bool TSockQueryThread::TakeConnection(std::unique_ptr<SocCGITripServer> connection)
{
    client_ = std::move(connection);
    if (client_)
        client_->SetWaitingWorkers(&unixServer_->WaitingWorkers());
    uint32_t number = 0;
    bool read = client_ && client_->ReceiveRequest(number);
    if (read) {
        // Each argument becomes a list node and often a variable: a request
        // with more than the wire allows is refused before any of that.
        const char* data = nullptr;
        int32_t length = 0;
        int64_t count = 0;
        if (client_->GetQueryString(data, length))
            count = CountArguments(data, length);
        client_->GetRequestBody(data, length);
        count += CountArguments(data, length);
        read = count <= client_->Limits().maxArguments;
    }
    if (read) {
        requestNumber_ = number;
        return true;
    }
    CountBadConnection();
    client_.reset();
    return false;
}

void TSockQueryThread::CountBadConnection()
{
    AcquireGlobalLock();
    if (unixServer_->statistics)
        unixServer_->statistics->Add(kStatNumTripBadConn, 1);
    ReleaseGlobalLock();
}

bool TSockQueryThread::StartProcessing()
{
    AcquireGlobalLock();
    TQueryThread::StartProcessing();
    unixServer_->RegisterWithReaper(this);
    if (GetLoggingLevel() >= 3)
        AddDebugRow(CText("[Thread] Start processing"));
    return true;
}

bool TSockQueryThread::StopProcessing()
{
    if (GetLoggingLevel() >= 3)
        AddDebugRow(CText("[Thread] Stop processing"));
    TQueryThread::StopProcessing();
    ReleaseGlobalLock();
    return true;
}

void TSockQueryThread::StopProcessingOutsideLock()
{
    unixServer_->UnregisterFromReaper(this);
    TQueryThread::StopProcessingOutsideLock();
}

void TSockQueryThread::ReadRequestFields()
{
    if (!client_)
        return;
    SocCGITripServer& in = *client_;
    const char* text = nullptr;
    int32_t length = 0;
    using Getter = bool (TripServer::*)(const char*&, int32_t&);
    const struct {
        uint32_t field;
        Getter get;
    } sources[] = {
        {kFieldSearchArgs, &TripServer::GetQueryString},
        {kFieldPathArgs, &TripServer::GetPathInfo},
        {kFieldPostArgs, &TripServer::GetRequestBody},
        {kFieldMethod, &TripServer::GetRequestMethod},
        {kFieldClientAddress, &TripServer::GetRemoteHost},
        {kFieldFromUser, &TripServer::GetHttpFrom},
        {kFieldUserName, &TripServer::GetRemoteUser},
        {kFieldServerName, &TripServer::GetServerName},
        {kFieldServerPort, &TripServer::GetServerPort},
        {kFieldScriptName, &TripServer::GetScriptName},
        {kFieldPluginName, &TripServer::GetPluginName},
        {kFieldReferer, &TripServer::GetHttpReferer},
        {kFieldUserAgent, &TripServer::GetHttpUserAgent},
        {kFieldContentType, &TripServer::GetContentType},
        {kFieldContentLength, &TripServer::GetContentLength},
        {kFieldClientIp, &TripServer::GetRemoteAddr},
    };
    for (const auto& source : sources) {
        if ((in.*source.get)(text, length))
            AssignField(cgiFields[source.field], text, length);
        else
            cgiFields[source.field].Empty();
    }

    CText header;
    if (in.GetHttpCookie(text, length))
        AssignField(header, text, length);
    // The forwarding program appends the client's address after the
    // browser's own cookies, so a browser cannot pose as another address by
    // sending the cookie first.
    clientAddress = LastCookieValue(header, "Zarvo_CGIIP");
    static const CText kClientKindCookie("Zarvo_Client");
    clientKind = CCookie(header).GetValue(kClientKindCookie, ';');
    if (!clientKind.IsEmpty())
        cgiFields[kFieldZarvoClient].AssignText(clientKind);
    // Field 19 holds the browser's cookies: everything before the client
    // kind cookie, without the "; " in front of it.
    const int32_t kind = header.Find("Zarvo_Client", 0, 1);
    cgiFields[kFieldCookie].Empty();
    if (kind < 0)
        cgiFields[kFieldCookie].AssignText(header);
    else if (kind >= 2)
        cgiFields[kFieldCookie].AssignBytes(header.GetString(), static_cast<uint32_t>(kind - 2));
    SplitRequestPaths();
}

void TSockQueryThread::SplitRequestPaths()
{
    if (!client_)
        return;
    const char* text = nullptr;
    int32_t length = 0;
    // Views of the connection's fields, which live as long as it does.
    std::string_view pi, pt;
    if (client_->GetPathInfo(text, length) && length > 0)
        pi = std::string_view(text, static_cast<size_t>(length));
    if (client_->GetPathTranslated(text, length) && length > 0)
        pt = std::string_view(text, static_cast<size_t>(length));

    std::string_view directory;
    size_t prefixLength = 0;  // characters of PATH_INFO before the prefix ends
    if (pt.empty()) {
        prefixLength = 0;
    } else if (pi.empty()) {
        // Nothing to match: the web server's directory of the file.
        size_t cut = pt.size();
        while (cut > 0 && !IsSeparator(pt[cut - 1]))
            --cut;
        directory = pt.substr(0, cut > 0 ? cut - 1 : 0);
    } else {
        // Walk both paths back one component at a time while their tails
        // agree (letter case ignored, '/' and '\' distinct).
        size_t p = pi.size() - 1;
        size_t t = pt.size() - 1;
        while (p != 0) {
            while (p > 0 && !IsSeparator(pi[p]))
                --p;
            if (t != 0)
                while (t > 0 && !IsSeparator(pt[t]))
                    --t;
            const size_t n = pt.size() - t - 1;
            bool same = pi.size() - p - 1 == n;
            // The two mostly spell a shared component alike: one compare
            // of the bytes, and the letter by letter one only when they differ.
            if (same && pi.substr(p + 1, n) != pt.substr(t + 1, n)) {
                for (size_t i = 0; same && i < n; ++i)
                    same = FoldAscii(pi[p + 1 + i]) == FoldAscii(pt[t + 1 + i]);
            }
            if (!same) {
                size_t q = p + 1;
                while (q < pi.size() && !IsSeparator(pi[q]))
                    ++q;
                if (q < pi.size())
                    p = q;
                size_t u = t + 1;
                while (u < pt.size() && !IsSeparator(pt[u]))
                    ++u;
                if (u < pt.size())
                    t = u;
                break;
            }
            if (p != 0) {
                --p;
                if (t != 0)
                    --t;
            }
        }
        directory = pt.substr(0, t);
        prefixLength = p;
    }

    // A directory too long for the field is not cut: a cut one would name
    // another directory.
    documentDirectory.Empty();
    if (directory.size() <= kDocumentDirectoryMax && !directory.empty())
        documentDirectory.AssignBytes(directory.data(), static_cast<uint32_t>(directory.size()));
    const std::string_view prefix = pi.empty() ? std::string_view("/") : pi.substr(0, prefixLength + 1);
    urlPrefix.Empty();
    if (!documentDirectory.IsEmpty() && !prefix.empty())
        urlPrefix.AssignBytes(prefix.data(), static_cast<uint32_t>(prefix.size()));
    urlPrefixPath_.assign(prefixLength > 0 && prefix.size() <= kDocumentDirectoryMax ? prefix : "/");
}

void TSockQueryThread::DropClient() { client_.reset(); }

bool TSockQueryThread::FlushOutput(const char* data, uint32_t length)
{
    if (!client_)
        return false;
    if (GetLoggingLevel() >= 3)
        AddDebugRow(CText("[Thread] Returning results"));
    const bool sent = client_->SendOutput(data, static_cast<int32_t>(length));
    if (!sent)
        DropClient();
    return sent;
}

bool TSockQueryThread::PrepareResults()
{
    if (!client_)
        return false;
    prepared_ = PrepareResponse();
    if (GetLoggingLevel() >= 3)
        AddDebugRow(CText("[Thread] Returning results"));
    return true;
}

void TSockQueryThread::SendPreparedResults()
{
    if (!client_)
        return;
    FinishResponse(prepared_);
    prepared_ = ResponseParts();
    client_->SendLastOutput(output.GetString(), static_cast<int32_t>(output.GetCharCount()));
    // The connection is done with either way; closing it is no shared work.
    DropClient();
}

void TSockQueryThread::SendResults()
{
    // Under the lock: the sends give it up for their exchanges themselves.
    if (PrepareResults())
        SendPreparedResults();
}

void TSockQueryThread::Cleanup()
{
    TQueryThread::Cleanup();
    DropClient();
}

void TSockQueryThread::SendTimeoutPage()
{
    if (!client_)
        return;
    CText file;
    if (TQueryApplication* app = Server())
        app->GetVariableText(this, CText("timeoutHtml"), CText(), file);
    std::string page = kPageHeader;
    std::ifstream in;
    if (!file.IsEmpty())
        in.open(file.GetString(), std::ios::binary);
    if (in) {
        page.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        CText builtIn;
        LoadTypedResourceText(kTypedTextHtml, kTypedTextTimeoutPage, builtIn);
        page.append(builtIn.GetString(), builtIn.GetCharCount());
    }
    client_->SendOutput(page.data(), static_cast<int32_t>(page.size()));
}

void TSockQueryThread::NormalizeFilePath(CText& path)
{
    if (!urlPrefixPath_.empty() && urlPrefixPath_ != "/") {
        const int32_t at = path.Find(urlPrefixPath_.c_str(), 0, 1);
        if (at >= 0)
            path.ReplaceWithText(static_cast<uint32_t>(at),
                                 static_cast<uint32_t>(urlPrefixPath_.size()), CText());
    }
    TQueryThread::NormalizeFilePath(path);
}

bool TSockQueryThread::GetNetworkFile(const char* path, std::unique_ptr<char[]>& data,
                                      int32_t& length)
{
    if (!client_ || path == nullptr)
        return false;
    const int64_t start = GetTicks();
    // The file is named by its full path on the web server's side, never
    // relative to this process's working directory.
    CText full(documentDirectory);
    if (full.IsEmpty() || full.GetString()[full.GetCharCount() - 1] != '/')
        full.AppendChar('/');
    full.AppendString(path);
    const int32_t level = GetLoggingLevel();
    if (level >= 2) {
        CText row("[Thread] Getting network file ");
        row.AppendText(full);
        AddDebugRow(row);
    }
    // The web server's side may hold its reply: the wait ends when the
    // request is marked as timed out or runs out of its time.
    client_->SetAbandonMark(&reaperEntry.killed, WaitDeadline());
    const bool found = client_->RequestClientFile(full.GetString(), data, length);
    client_->SetAbandonMark(nullptr);
    StopWhenTimedOut();
    if (found) {
        if (level >= 2)
            AddDebugRow(CText("[Thread] Got file"));
        if (TQueryApplication* app = Server())
            app->RecordNetworkFileRead(static_cast<uint32_t>(length),
                                       static_cast<uint32_t>(GetTicks() - start));
    } else if (level >= 2) {
        AddDebugRow(CText("[Thread] Error requesting file"));
    }
    return found;
}
