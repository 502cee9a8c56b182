// Stand-in: replaced when the flow and text tags land. @ERROR with one
// field word writes that field of the request's first error record.

#include "metatags/MetaTagHandler.h"
#include "metatags/TagIterator.h"
#include "server/ErrorRecords.h"
#include "server/QueryThread.h"

bool ErrorFieldTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                   TQueryThread* thread)
{
    // Returning false makes ExpandMetaTags keep the tag as written, so outside normal mode it
    // stays in the text.
    if (mode != kExpandNormal || thread == nullptr)
        return false;
    CText word;
    // With no attribute name to look for, the field word is found by its position, 1.
    tag->GetAttribute(static_cast<const char*>(nullptr), 1, &word, true);
    const ErrorRecord* record = thread->errors.RecordAt(0);
    // True with out left empty removes the tag, so a request without errors shows nothing here.
    if (record == nullptr)
        return true;
    const ErrorText* field = nullptr;
    if (word.IsEqualString("MESSAGE1"))
        field = &record->message1;
    else if (word.IsEqualString("MESSAGE2"))
        field = &record->message2;
    else if (word.IsEqualString("POSITION"))
        field = &record->position;
    else if (word.IsEqualString("APPFILENAME"))
        field = &record->appFileName;
    else if (word.IsEqualString("APPFILEPATH"))
        field = &record->appFilePath;
    // Text fields are copied by byte count and the numbers are written from the record itself. A
    // word that matches no field leaves out as it came, and the tag still disappears.
    if (field != nullptr)
        out->AssignBytes(field->GetString(), field->GetCharCount());
    else if (word.IsEqualString("NUMBER1"))
        out->AssignLong(record->number1);
    else if (word.IsEqualString("NUMBER2"))
        out->AssignLong(record->number2);
    return true;
}
