// The recording handler library: serves the short name it is listed under
// with RecordingHandler objects and lets the tests read their journal.

#include "RecordingHandler.h"

namespace MetaObj {
class CMetaObjectEnvironment;
}

namespace {

testhandler::Journal g_journal;

}  // namespace

extern "C" {

uint32_t GetHandlerVersion() { return 0x10000; }
void SetEnvironment(MetaObj::CMetaObjectEnvironment*) {}
int32_t InitHandler(int32_t) { return 1; }
MetaObj::CMetaObjectHandler* GetHandlerObject(const char*) { return new testhandler::RecordingHandler(g_journal); }
MetaObj::CMetaObjectHandlerInfo* GetHandlerInfo(const char* shortName)
{
    g_journal.calls.push_back(std::string("GetHandlerInfo ") + shortName);
    return new testhandler::TestHandlerInfo(shortName, g_journal.features);
}

testhandler::Journal* RecordingJournal() { return &g_journal; }

}  // extern "C"
