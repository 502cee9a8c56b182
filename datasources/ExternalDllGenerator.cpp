// The External DLL action's executor: the feature switch, the expanded
// parameter values, and the hand-over to the DLL data source.

#include "datasources/ExternalDllGenerator.h"

#include <new>
#include <vector>

#include "base/ErrorNumbers.h"
#include "datasources/DataSource.h"
#include "datasources/ExternalDllDataSource.h"
#include "metatags/MetaTagHandler.h"
#include "server/QueryThread.h"

void TNTQueryGenerator::Generate() REQUIRES(GetGlobalLock())
{
    if (thread == nullptr)
        return;
    CText switchValue;
    thread->GetFeatureSwitch(CText("externalSwitch"), switchValue);
    // An empty switch value leaves the action allowed. A value that is neither empty nor "on"
    // refuses it before any parameter is expanded.
    if (!switchValue.IsEmpty() && !switchValue.IsEqualString("on")) {
        CText detail("External action not available");
        thread->ReportError(errnum::kFeatureDisabled, &detail);
        return;
    }
    if (dllAction == nullptr)
        return;
    // Emptied first, so that a repeated Generate does not add a second set of values behind the
    // first.
    parameterList.Clear();
    // Gathered first, so that the expansion runs here, where the lock is
    // known to be held, and not inside the list's visitor.
    std::vector<const TNTExternalParameter*> parameters;
    // The pointers refer to the action's own list, which must not change until the loop below is
    // done.
    dllAction->GetParameterList().ForEach(
        [&parameters](const TNTExternalParameter& parameter) { parameters.push_back(&parameter); });
    for (const TNTExternalParameter* parameter : parameters) {
        CText value(parameter->Value);
        // An empty value has nothing to expand but is still appended: the library receives the
        // values by position, so leaving one out would shift those behind it.
        if (!value.IsEmpty())
            thread->ExpandMetaTags(&value, kExpandToEnd, kExpandNormal, true, true, false);
        parameterList.AppendCopy(parameter->Name, value);
    }
}

int16_t TNTQueryGenerator::Execute()
{
    if (dataSource == nullptr)
        return kDsGeneralError;
    // The type is lost in this call. The data source reads the pointer as a TNTParameterList, so
    // nothing else may be passed here.
    return dataSource->ExecuteSQL(static_cast<const void*>(&parameterList));
}

void TNTQueryGenerator::GetText(CText& text)
{
    // The values "a" and "b" give "a; b; ", with the separator after the last one too.
    parameterList.ForEach([&text](const TNTExternalParameter& parameter) {
        text.AppendText(parameter.Value);
        text.AppendString("; ");
    });
}

// ---- Factories of the External DLL action ----------------------------------------

TDataSource* TNTQuerySpecification::CreateDataSource(TQueryThread* thread)
{
    const CText target = EffectiveTarget(thread);
    // Gives null when memory runs out, so the caller has to check the result.
    return new (std::nothrow) TNTDataSource(thread, target.GetString());
}

bool TNTQuerySpecification::AcceptsDataSource(TDataSource* connection, TQueryThread* thread)
{
    // The kind is compared before the cast below, which is valid for a TNTDataSource and no other
    // data source.
    if (connection == nullptr || connection->GetKindCode() != kDataSourceKind)
        return false;
    const CText target = EffectiveTarget(thread);
    return static_cast<TNTDataSource*>(connection)->GetTargetName().IsEqualDataCase(target, true);
}

TQueryGenerator* TNTQuerySpecification::CreateGenerator(TQueryThread* thread,
                                                         TDataSource* connection)
{
    return new (std::nothrow) TNTQueryGenerator(thread, this, connection);
}
