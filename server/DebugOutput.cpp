// Stand-in: replaced when the debug output lands.
// The request's trace markers.
#include "server/QueryThread.h"

void TQueryThread::TraceRequestMarker(const char* marker, bool /*flag*/)
{
    if (marker != nullptr && GetLoggingLevel() >= 1)
        AddDebugRow(CText(marker));
}
