// The request's date settings: the formats its dates, times and timestamps
// are written and read in.
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {

// The setting name as the request reads it (nearer scopes first), else its
// system value, else fallback.
void ReadDateSetting(const TQueryThread& request, const char* name, const CText& fallback,
                     CText& out) REQUIRES(GetGlobalLock())
{
    out.Empty();
    if (TQueryApplication* app = request.Server()) {
        // Reading a variable takes the request for its scope keys only; it
        // does not change the request.
        auto* thread = const_cast<TQueryThread*>(&request);
        const CText setting(name);
        app->GetVariableText(thread, setting, CText(), out);
        if (out.IsEmpty())
            app->GetVariableText(nullptr, setting, CText(kSystemScopeKey), out);
    }
    if (out.IsEmpty())
        out.AssignText(fallback);
}

}  // namespace

void TQueryThread::GetDateFormat(CText& text) const
{
    ReadDateSetting(*this, "dateFormat", dateFormat, text);
}

void TQueryThread::GetTimeFormat(CText& text) const
{
    ReadDateSetting(*this, "timeFormat", timeFormat, text);
}

void TQueryThread::GetTimestampFormat(CText& text) const
{
    ReadDateSetting(*this, "timestampFormat", timestampFormat, text);
}

int32_t TQueryThread::GetApplicationHook28() const
{
    const TQueryApplication* app = Server();
    return app != nullptr ? app->ReturnZero() : 0;
}
