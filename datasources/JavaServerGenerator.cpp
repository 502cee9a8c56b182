// The Java action's executor and the factories of its data source and
// executor: see JavaServerGenerator.h.

#include "datasources/JavaServerGenerator.h"

#include <new>

#include "appfiles/JavaAction.h"
#include "base/ErrorNumbers.h"
#include "datasources/JavaServerDataSource.h"
#include "metatags/MetaTagHandler.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {

// An unset switch allows the feature; a set one only when it says "on".
bool SwitchAllows(TQueryThread& thread, const char* name) REQUIRES(GetGlobalLock())
{
    CText value;
    thread.GetFeatureSwitch(CText(name), value);
    return value.IsEmpty() || value.IsEqualString("on");
}

}  // namespace

// ---- Factories of the Java action ------------------------------------------------

TDataSource* TJavaQuerySpecification::CreateDataSource(TQueryThread* thread)
{
    return new (std::nothrow) TJavaDataSource(thread, "", "");
}

TQueryGenerator* TJavaQuerySpecification::CreateGenerator(TQueryThread* thread, TDataSource* connection)
{
    return new (std::nothrow) TJavaQueryGenerator(thread, this, connection);
}

// ---- The executor ----------------------------------------------------------------

TJavaQueryGenerator::TJavaQueryGenerator(TQueryThread* thread, TJavaQuerySpecification* action,
                                         TDataSource* source)
    : TQueryGenerator(thread, action, source), java(action)
{
}

TJavaQueryGenerator::~TJavaQueryGenerator() = default;

CText TJavaQueryGenerator::Expanded(const CText& text) const REQUIRES(GetGlobalLock())
{
    CText copy(text);
    if (!copy.IsEmpty())
        thread->ExpandMetaTags(&copy, kExpandToEnd, kExpandNormal, false, true, false);
    return copy;
}

void TJavaQueryGenerator::Generate()
{
    if (thread == nullptr || java == nullptr)
        return;
    if (!SwitchAllows(*thread, "javaSwitch") || !SwitchAllows(*thread, "externalSwitch")) {
        CText detail("Java action is not available");
        thread->ReportError(errnum::kFeatureDisabled, &detail);
        return;
    }
    ClassName = Expanded(java->ClassName);
    if (TQueryApplication* app = thread->Server())
        ClassName = app->ResolveFilePath(thread, ClassName);
    Kind = java->Kind == TJavaQuerySpecification::kBean ? 1 : 0;
    CText server = Expanded(java->JavaServer);
    if (!server.IsEmpty())
        Server = server;
    CText port = Expanded(java->JavaServerPort);
    if (!port.IsEmpty())
        Port = port;
    for (const CText& parameter : java->Parameters)
        AddArgument(Expanded(parameter));
}

int16_t TJavaQueryGenerator::Execute()
{
    if (dataSource == nullptr)
        return kDsGeneralError;
    return dataSource->ExecuteSQL(static_cast<const void*>(this));
}
