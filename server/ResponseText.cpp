// The response of a request: the expanded httpHeader, sent exactly once,
// then the output, pushed in blocks while actions ask for it or whole at
// the end.
#include "base/EncodeDecode.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {

// httpHeader as read for the request, with its meta tags expanded now, so
// that cookies set so far are part of it. header is empty on entry.
void ExpandHeaderInto(TQueryThread& thread, CText& header) REQUIRES(GetGlobalLock())
{
    static const TQueryApplication::SettingName kHttpHeader("httpHeader");
    if (TQueryApplication* app = thread.Server())
        app->GetSettingText(&thread, kHttpHeader, header);
    // Cleared however the expansion ends (a time-out leaves by a throw).
    struct HeaderScope {
        explicit HeaderScope(bool& flag) : flag(flag) { flag = true; }
        ~HeaderScope() { flag = false; }
        HeaderScope(const HeaderScope&) = delete;
        HeaderScope& operator=(const HeaderScope&) = delete;
        bool& flag;
    } scope(thread.expandingHeader);
    thread.ExpandMetaTags(&header, kExpandToEnd, kExpandNormal, false, false, false);
}

}  // namespace

void TQueryThread::SendHttpHeader()
{
    if (headerSent)
        return;
    CText header;
    ExpandHeaderInto(*this, header);
    FlushOutput(header.GetString(), header.GetCharCount());
    headerSent = true;
}

void TQueryThread::GetResponseText(const char*& data, uint32_t& length)
{
    ResponseParts parts = PrepareResponse();
    FinishResponse(parts);
    data = output.GetString();
    length = output.GetCharCount();
}

TQueryThread::ResponseParts TQueryThread::PrepareResponse()
{
    ResponseParts parts;
    static const TQueryApplication::SettingName kEncodeResults("encodeResults");
    // "true" or "false" fits the inline room: no block per request.
    CTextSmall<16> setting;
    if (TQueryApplication* app = Server())
        app->GetSettingText(this, kEncodeResults, setting);
    parts.encode = setting.IsEqualString("true");
    if (!headerSent)
        ExpandHeaderInto(*this, parts.header);
    headerSent = false;
    return parts;
}

void TQueryThread::FinishResponse(ResponseParts& parts)
{
    // Only the output is encoded (each byte above 127 as a numeric
    // reference), never the header in front of it.
    if (parts.encode)
        TEncodeDecode(&output).Encode(TEncodeDecode::kNumericReferences);
    if (parts.header.IsEmpty())
        return;
    parts.header.AppendText(output);
    // The joined text becomes the output without a copy.
    if (!output.SwapWith(parts.header))
        output = parts.header;
}
