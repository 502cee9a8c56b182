// The class-file handler's entry points and its copy of the environment.
#include "objects/classfiles/ZCFEntryPoints.h"

#include <new>

#include "objects/classfiles/ZCFObject.h"
#include "objects/classfiles/ZCFObjectInfo.h"
#include "platform/Mutex.h"

namespace {

// Made on first use and never destroyed, so that no thread finds it gone
// while the process ends.
struct HandlerEnvironment {
    Mutex mutex;
    MetaObj::CMetaObjectEnvironment environment GUARDED_BY(mutex);
};

HandlerEnvironment& Environment()
{
    static auto* const environment = new HandlerEnvironment;
    return *environment;
}

}  // namespace

MetaObj::CMetaObjectHandler* ZCFGetHandlerObject(const char*)
{
    return new (std::nothrow) TZCFObject;
}

MetaObj::CMetaObjectHandlerInfo* ZCFGetHandlerInfo(const char*) { return new TZCFObjectInfo; }

uint32_t ZCFGetHandlerVersion() { return MetaObj::kHandlerInterfaceVersion; }

void ZCFSetEnvironment(MetaObj::CMetaObjectEnvironment* environment)
{
    if (environment == nullptr)
        return;
    HandlerEnvironment& own = Environment();
    MutexLock hold(own.mutex);
    own.environment.Assign(*environment);
}

std::vector<CText> ZCFClassSearchPaths()
{
    HandlerEnvironment& own = Environment();
    MutexLock hold(own.mutex);
    return own.environment.ClassSearchPaths;
}

MetaObj::ObjectSecurityCallback ZCFSecurityCallback()
{
    HandlerEnvironment& own = Environment();
    MutexLock hold(own.mutex);
    return own.environment.ObjectSecurity;
}

uint32_t ZCFModuleWord()
{
    HandlerEnvironment& own = Environment();
    MutexLock hold(own.mutex);
    return own.environment.Word;
}
