/*
 * Writes a request's trace row as a DEBUG log line while logging is on.
 */
#include "base/Log.h"
#include "server/QueryThread.h"

void TQueryThread::AddDebugRow(const CText& text)
{
    if (!IsLoggingOn())
        return;
    LogLinePrefix();
    LogMessage("DEBUG", "%s", text.GetString());
}
