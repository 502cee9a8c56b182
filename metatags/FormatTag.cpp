// The @FORMAT tag: formats any text by a FORMAT output format.

#include "base/Text.h"
#include "metatags/FormatAttribute.h"
#include "metatags/KeywordTexts.h"
#include "metatags/TagIterator.h"
#include "server/QueryThread.h"

// The result is built in out itself: STR is read and expanded there, then FORMAT, and INFORMAT
// only when FORMAT is present. True means the tag is answered, even by an empty or unformatted
// text; a missing STR gives an empty one.
bool FormatTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
               TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    if (!tag->GetAttribute(&AttributeKeyword(kAttrSTR), 1, out, true)) {
        out->Empty();
        return true;
    }
    thread->ExpandMetaTags(out, kExpandToEnd, kExpandNormal, false, true, false);

    CText format, inputFormat;
    if (!tag->GetAttribute(&AttributeKeyword(kAttrFORMAT), 0, &format, true))
        return true;
    thread->ExpandMetaTags(&format, kExpandToEnd, kExpandNormal, false, false, false);
    const bool hasInputFormat =
        tag->GetAttribute(&AttributeKeyword(kAttrINFORMAT), 0, &inputFormat, true);
    if (hasInputFormat)
        thread->ExpandMetaTags(&inputFormat, kExpandToEnd, kExpandNormal, false, false, false);
    // The return value is not needed: when formatting fails, out still holds the expanded STR,
    // which then stands as the tag's value.
    ApplyFormatAttribute(thread, out, &format, hasInputFormat ? &inputFormat : nullptr, "FORMAT");
    return true;
}
