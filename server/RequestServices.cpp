// Stand-in: replaced when the request services land.
#include <ctime>

#include "metatags/CLocale.h"
#include "server/QueryThread.h"

namespace {

void FormatCurrent(TQueryThread& thread, CText& out, const CText& format, const CText& extra,
                   const CText& setting)
{
    CText layout(format);
    if (!layout.IsEmpty()) {
        if (!extra.IsEmpty()) {
            layout.AppendChar(' ');
            layout.AppendText(extra);
        }
        layout.Unquote();
        thread.ExpandMetaTags(&layout, kExpandToEnd, kExpandNormal, false, false, false);
    }
    if (layout.IsEmpty())
        layout.AssignText(setting);
    layout.ReplaceAllExact("%Z", "");
    const time_t now = time(nullptr);
    struct tm local = {};
    char buffer[128];
    size_t length = 0;
    if (localtime_r(&now, &local) != nullptr && !layout.IsEmpty())
        length = GetCLocale() != locale_t(0)
                     ? strftime_l(buffer, sizeof buffer, layout.GetString(), &local, GetCLocale())
                     : strftime(buffer, sizeof buffer, layout.GetString(), &local);
    out.AssignBytes(buffer, static_cast<uint32_t>(length));
}

}  // namespace

void TQueryThread::FormatCurrentDate(CText& out, const CText& format, const CText& extra)
{
    FormatCurrent(*this, out, format, extra, dateFormat);
}

void TQueryThread::FormatCurrentTime(CText& out, const CText& format, const CText& extra)
{
    FormatCurrent(*this, out, format, extra, timeFormat);
}

void TQueryThread::FormatCurrentTimestamp(CText& out, const CText& format, const CText& extra)
{
    FormatCurrent(*this, out, format, extra, timestampFormat);
}
