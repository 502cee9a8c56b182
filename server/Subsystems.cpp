/*
 * Calls the registration functions of the application file, data source, database action and
 * object folders in turn, on the calling thread.
 */
#include "server/Subsystems.h"

#include <mutex>

#include "appfiles/QuerySpecificationServer.h"
#include "datasources/DataSourceTags.h"
#include "datasources/UnixQueryAction.h"
#include "dbactions/BindTag.h"
#include "dbactions/SourceSpecifications.h"
#include "objects/ObjectSpecifications.h"
#include "objects/ObjectTags.h"

void RegisterAllSubsystems()
{
    // A second thread calling meanwhile blocks in call_once until the first finishes, so neither
    // returns to half-filled registries.
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterAppFileActionKinds();
        RegisterCommandLineActionKind();
        RegisterDataSourceTags();
        RegisterDatabaseActionKinds();
        RegisterDatabaseActionDocs();
        RegisterBindTag();
        RegisterObjectActionKinds();
        RegisterObjectActionDocs();
        RegisterObjectTags();
    });
}
