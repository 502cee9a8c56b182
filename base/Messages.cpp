/*
 * Scans the error table from the front, so the first row with a given number supplies the texts.
 */
#include "base/Messages.h"

#include "base/Log.h"

void LookupErrorText(int32_t errorNumber, int32_t& first, int32_t& second, int32_t& third,
                     const char*& message, const char*& hint)
{
    for (const ErrorTextRow& row : ErrorTableRows()) {
        if (row.number == errorNumber) {
            first = row.first;
            second = row.second;
            third = row.third;
            // These pointers are the row's own, not copies, so callers must not free them.
            message = row.message;
            hint = row.hint;
            return;
        }
    }
    if (IsLoggingOn()) {
        LogLinePrefix();
        LogMessage("RESOURCE", "Failed to get string resource errNum = %d", errorNumber);
    }
}
