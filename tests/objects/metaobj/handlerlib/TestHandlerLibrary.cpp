// A handler library for the loader tests. Built three times: answering the
// interface version, answering a newer one, and without the version export.
// Besides the handler exports it tells the tests what the server did to it.

#include "TestHandler.h"

namespace MetaObj {
class CMetaObjectEnvironment;
}

namespace {

int g_idleCalls = 0;
const void* g_environment = nullptr;
void (*g_unloadProbe)() = nullptr;

__attribute__((destructor)) void OnUnload()
{
    if (g_unloadProbe != nullptr)
        g_unloadProbe();
}

}  // namespace

extern "C" {

#ifdef TEST_HANDLER_VERSION
uint32_t GetHandlerVersion() { return TEST_HANDLER_VERSION; }
#endif

void SetEnvironment(MetaObj::CMetaObjectEnvironment* environment) { g_environment = environment; }
int32_t InitHandler(int32_t) { return 1; }
MetaObj::CMetaObjectHandler* GetHandlerObject(const char*) { return new testhandler::TestHandler(); }
MetaObj::CMetaObjectHandlerInfo* GetHandlerInfo(const char* shortName)
{
    return new testhandler::TestHandlerInfo(shortName);
}
void ProcessIdle() { ++g_idleCalls; }

int TestHandlerIdleCalls() { return g_idleCalls; }
const void* TestHandlerEnvironment() { return g_environment; }
void TestHandlerSetUnloadProbe(void (*probe)()) { g_unloadProbe = probe; }

}  // extern "C"
