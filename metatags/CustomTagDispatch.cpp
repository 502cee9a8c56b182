// Names outside the tag table: custom tag packages and object tags belong to
// the object framework. Until it serves them, no such name has a handler and
// the tag stays in the text as written.

#include "metatags/MetaTagHandler.h"

bool DispatchCustomTag(uint8_t, CText*, CTagIterator*, bool*, bool*, bool*, CText*,
                       TQueryThread*)
{
    return false;
}
