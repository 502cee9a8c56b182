// The server object's part in the object framework: the environment it
// installs for the process at construction and releases at destruction.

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
}

void TQueryApplication::ReleaseObjectEnvironment() { MetaObj::ReleaseMetaObjectEnvironment(); }
