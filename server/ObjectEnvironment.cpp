// The server object's part in the object framework: the environment it
// installs for the process at construction and releases at destruction.

#include <cstdio>

#include "objects/classfiles/ZCFEntryPoints.h"
#include "objects/metaobj/HandlerRegistration.h"
#include "objects/metaobj/ItemVariables.h"
#include "server/QueryApplication.h"

void TQueryApplication::InstallObjectEnvironment()
{
    // The framework keeps a copy; this one goes when the function returns.
    MetaObj::CMetaObjectEnvironment environment;
    environment.ObjectSecurity = ObjectCreationSecurityHook;
    MetaObj::InstallMetaObjectEnvironment(&environment);
    // A copied object variable gets a reference of its own.
    InstallObjectVariableCopyHook();
    RegisterClassFileHandler();
}

void TQueryApplication::RegisterClassFileHandler()
{
    MetaObj::CStaticRegistrationInfo existing;
    if (MetaObj::FindStaticRegistration(kClassFileHandlerShortName, existing))
        return;
    MetaObj::CStaticRegistrationInfo record;
    std::snprintf(record.shortName, sizeof record.shortName, "%s", kClassFileHandlerShortName);
    std::snprintf(record.name, sizeof record.name, "%s", "Zarvo Class Files");
    std::snprintf(record.description, sizeof record.description, "%s",
                  "Morvalent Zarvo Class File Handler");
    record.getHandlerObject = ZCFGetHandlerObject;
    record.getHandlerInfo = ZCFGetHandlerInfo;
    record.getHandlerVersion = ZCFGetHandlerVersion;
    record.setEnvironment = ZCFSetEnvironment;
    record.supportsScanning = 1;
    MetaObj::RegisterStaticHandler(&record);
}

void TQueryApplication::ReleaseObjectEnvironment() { MetaObj::ReleaseMetaObjectEnvironment(); }
