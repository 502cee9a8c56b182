#include "metatags/UrlFetchTag.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/ErrorNumbers.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "platform/Clock.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/UrlFetcher.h"

namespace {

// Tests of the live-fetch count after an answer at the limit before the one
// more try.
constexpr int kLimitRetests = 1000;

enum class FetchStage { Done, Malformed, Send, Receive };

struct FetchOutcome {
    FetchStage stage = FetchStage::Done;
    int status = 0;
    int error = 0;  // errno of a failure other than the limit
    CText body;
};

// One step of the fetch; at the limit the count is tested again, without
// waiting, and the step tried once more as soon as there is room.
template <class Step>
int WithOneRetryAtLimit(int32_t limit, Step step)
{
    int status = step();
    if (status != TUrlFetcher::kAtLimit)
        return status;
    for (int i = 0; i < kLimitRetests; ++i) {
        if (TUrlFetcher::LiveCount() <= limit)
            return step();
    }
    return status;
}

// The network part, run without the process-wide lock.
FetchOutcome FetchWithoutLock(TUrlFetcher& fetcher, int32_t limit, const CText& location,
                              const CText& agent, const CText& from)
{
    FetchOutcome outcome;
    std::string url(location.GetString(), location.GetCharCount());
    char* host = nullptr;
    char* port = const_cast<char*>("80");
    char* path = const_cast<char*>("/");
    if (TUrlFetcher::SplitHttpUrl(url.data(), host, port, path) != 0 || host == nullptr) {
        outcome.stage = FetchStage::Malformed;
        return outcome;
    }
    errno = 0;
    outcome.status = WithOneRetryAtLimit(limit, [&] {
        return fetcher.SendGet(host, port, path, agent.GetString(), from.GetString());
    });
    if (outcome.status != 0) {
        outcome.stage = FetchStage::Send;
        outcome.error = errno;
        return outcome;
    }
    outcome.status = WithOneRetryAtLimit(limit, [&] { return fetcher.ReceiveResponse(&outcome.body, 0); });
    if (outcome.status != 0) {
        outcome.stage = FetchStage::Receive;
        outcome.error = errno;
    }
    return outcome;
}

// body with a <BASE HREF> written right after its head tag (upper case
// first, then lower case; no other spelling); unchanged without one.
void InsertBase(CText& body, const CText& base)
{
    const std::string_view page(body.GetString(), body.GetCharCount());
    size_t head = page.find("<HEAD>");
    if (head == std::string_view::npos)
        head = page.find("<head>");
    if (head == std::string_view::npos)
        return;
    const size_t after = head + 6;
    const std::string_view href(base.GetString(), base.GetCharCount());
    std::string text;
    text.reserve(page.size() + href.size() + 20);
    text.append(page.substr(0, after));
    text.append("\n<BASE HREF=\"").append(href);
    if (href.empty() || href.back() != '/')
        text += '/';
    text.append("\">\n").append(page.substr(after));
    body.AssignBytes(text.data(), static_cast<uint32_t>(text.size()));
}


}  // namespace

CText TQueryThread::FetchUrlText(const CText& location, const CText& base, const CText& userAgent,
                                 const CText& from)
{
    CText agent(userAgent), sender(from);
    TQueryApplication* app = Server();
    int32_t limit = 0;
    if (app != nullptr) {
        CText defaultAgent, defaultFrom;
        app->GetUrlFetchIdentity(this, defaultAgent, defaultFrom);
        if (agent.IsEmpty())
            agent = defaultAgent;
        if (sender.IsEmpty())
            sender = defaultFrom;
        // The fetcher counts itself among the live ones: one more than the
        // pool lets every worker fetch at the same time.
        const int32_t pool = app->GetThreadPoolSize();
        limit = pool > 0 ? pool + 1 : 0;
    }

    TUrlFetcher fetcher(limit);
    // The request may not outlast its time-out waiting on another server:
    // its remaining time bounds the fetch, and a request that runs out of
    // it is answered as timed out.
    const int64_t deadline = WaitDeadline();
    if (deadline != TReaperEntry::kNoDeadline)
        fetcher.SetDeadline(deadline);
    FetchOutcome outcome;
    {
        GlobalLockGap gap;
        outcome = FetchWithoutLock(fetcher, limit, location, agent, sender);
    }
    StopWhenTimedOut();

    CText result(location);
    switch (outcome.stage) {
    case FetchStage::Done:
        result = outcome.body;
        if (!base.IsEmpty())
            InsertBase(result, base);
        return result;
    case FetchStage::Malformed:
        result.AppendString(": malformed URL");
        return result;
    case FetchStage::Send:
        result.AppendString(": unable to send data: ");
        break;
    case FetchStage::Receive:
        result.AppendString(": unable to receive data: ");
        break;
    }
    if (outcome.status == TUrlFetcher::kAtLimit)
        ReportError(errnum::kTooManyUrlRequests, &result);
    else
        result.AppendString(std::strerror(outcome.error));
    return result;
}

bool UrlTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool*, bool*,
            TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    *htmlEncode = false;
    out->Empty();
    CText base, agent, from, location;
    ReadDoublyUnquotedAttribute(tag, thread, kAttrBASE, 0, &base);
    ReadDoublyUnquotedAttribute(tag, thread, kAttrUSERAGENT, 0, &agent);
    ReadDoublyUnquotedAttribute(tag, thread, kAttrFROM, 0, &from);
    ReadDoublyUnquotedAttribute(tag, thread, kAttrLOCATION, 1, &location);
    if (!location.IsEmpty())
        *out = thread->FetchUrlText(location, base, agent, from);
    return true;
}
