// Stand-in: replaced when the request tags land.
#include "metatags/RequestTags.h"

#include "base/Text.h"
#include "server/QueryThread.h"

bool UserReferenceTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*,
                      TQueryThread* thread)
{
    out->AssignText(thread->userReference);
    return true;
}
