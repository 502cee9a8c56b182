// The response of a request: the expanded httpHeader, sent exactly once,
// then the output, pushed in blocks while actions ask for it or whole at
// the end.
#include "base/EncodeDecode.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {

// httpHeader as read for the request, with its meta tags expanded now, so
// that cookies set so far are part of it.
CText ExpandedHeader(TQueryThread& thread) REQUIRES(GetGlobalLock())
{
    CText header;
    if (TQueryApplication* app = thread.Server())
        app->GetVariableText(&thread, "httpHeader", "", header);
    // Cleared however the expansion ends (a time-out leaves by a throw).
    struct HeaderScope {
        explicit HeaderScope(bool& flag) : flag(flag) { flag = true; }
        ~HeaderScope() { flag = false; }
        HeaderScope(const HeaderScope&) = delete;
        HeaderScope& operator=(const HeaderScope&) = delete;
        bool& flag;
    } scope(thread.expandingHeader);
    thread.ExpandMetaTags(&header, kExpandToEnd, kExpandNormal, false, false, false);
    return header;
}

}  // namespace

void TQueryThread::SendHttpHeader()
{
    if (headerSent)
        return;
    const CText header = ExpandedHeader(*this);
    FlushOutput(header.GetString(), header.GetCharCount());
    headerSent = true;
}

void TQueryThread::GetResponseText(const char*& data, uint32_t& length)
{
    const bool encode = [this]() REQUIRES(GetGlobalLock()) {
        CText setting;
        if (TQueryApplication* app = Server())
            app->GetVariableText(this, "encodeResults", "", setting);
        return setting.IsEqualString("true");
    }();
    // Built in a separate buffer: the header in front, then the output,
    // each byte above 127 as a numeric reference when encoding is on.
    CText response;
    if (!headerSent)
        response = ExpandedHeader(*this);
    headerSent = false;
    CText body(output);
    if (encode)
        TEncodeDecode(&body).Encode(TEncodeDecode::kNumericReferences);
    response.AppendText(body);
    output = response;
    data = output.GetString();
    length = output.GetCharCount();
}
