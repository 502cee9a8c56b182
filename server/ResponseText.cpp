// Stand-in: replaced when the response text lands.
// The final response: the httpHeader setting (read without a scope, its
// meta tags expanded) before the output.
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

void TQueryThread::GetResponseText(const char*& data, uint32_t& length)
{
    CText header;
    if (TQueryApplication* app = Server())
        app->GetVariableText(this, CText("httpHeader"), CText(), header);
    if (!header.IsEmpty())
        ExpandMetaTags(&header, kExpandToEnd, kExpandNormal, false, false, false);
    header.AppendText(output);
    output = header;
    headerSent = false;
    data = output.GetString();
    length = output.GetCharCount();
}
