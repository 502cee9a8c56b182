// The command-line action's executor and the factories of its data source
// and executor: see CommandLineExecutor.h.

#include "datasources/CommandLineExecutor.h"

#include <new>
#include <string>

#include "appfiles/ExternalAction.h"
#include "base/ErrorNumbers.h"
#include "datasources/UnixQueryAction.h"
#include "metatags/MetaTagHandler.h"
#include "datasources/FileRoots.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "threads/Threads.h"

// ---- The command-line action's factories ---------------------------------------

TQuerySpecification* TUnixQuerySpecification::Clone(TQuerySpecification* target) const
{
    // A caller that passes a target gets that object filled in; only a null target makes a new one
    // of this class here.
    return TExternalQuerySpecification::Clone(target != nullptr ? target : new TUnixQuerySpecification());
}

TDataSource* TUnixQuerySpecification::CreateDataSource(TQueryThread* thread)
{
    return new (std::nothrow) TStreamDataSource(thread, "", "");
}

TQueryGenerator* TUnixQuerySpecification::CreateGenerator(TQueryThread* thread, TDataSource* connection)
{
    return new (std::nothrow) TUnixQueryGenerator(thread, this, connection);
}

// ConnectDataSource first asks with a null connection and gives up when the answer is true, so
// null must yield false here for a data source to be found or made. Otherwise the kind code alone
// decides: program and arguments travel in the request, so an idle source of this kind serves any
// command.
bool TUnixQuerySpecification::AcceptsDataSource(TDataSource* connection, TQueryThread*)
{
    return connection != nullptr && connection->GetKindCode() == TStreamDataSource::kKindCode;
}

// ---- Executor --------------------------------------------------------------------

TUnixQueryGenerator::TUnixQueryGenerator(TQueryThread* thread, TExternalQuerySpecification* action,
                                         TDataSource* source)
    : TQueryGenerator(thread, action, source), external(action)
{
}

TUnixQueryGenerator::~TUnixQueryGenerator()
{
    // Detaching comes before the reset because the source may go on living in the connection cache
    // while its borrowed stream dies with the request.
    if (auto* stream = dynamic_cast<TStreamDataSource*>(dataSource))
        stream->DetachRequest(request.get());
    {
        // Removing the output file may wait for it.
        GlobalLockGap gap;
        // The inner block ends right after this, so the lock is held again before the thread is
        // used below.
        request.reset();
    }
    if (thread != nullptr && thread->GetLoggingLevel() >= 2)
        thread->AddDebugRow(CText("[External Action] Complete"));
}

CText TUnixQueryGenerator::Expanded(const CText& text) const REQUIRES(GetGlobalLock())
{
    // Expansion edits its text in place, so it works on a copy and the action's own text keeps its
    // meta tags for the next run.
    CText copy(text);
    if (thread != nullptr && !copy.IsEmpty())
        thread->ExpandMetaTags(&copy, kExpandToEnd, kExpandNormal, false, true, false);
    return copy;
}

void TUnixQueryGenerator::Generate()
{
    if (thread == nullptr || external == nullptr)
        return;
    CText switchValue;
    thread->GetFeatureSwitch(CText("externalSwitch"), switchValue);
    // Only the value "off" blocks the action; an unset switch lets it run.
    if (!switchValue.IsEmpty() && switchValue.IsEqualString("off")) {
        CText detail("External action not available");
        thread->ReportError(errnum::kFeatureDisabled, &detail);
        return;
    }

    CText command;
    external->GetCommand(command);
    command = Expanded(command);
    // Only a program below the program directory runs: a name from request
    // data must not start whatever the server's user may run.
    std::string program;
    // The length is passed explicitly, and a null string is replaced by "", since std::string must
    // not be built from a null pointer.
    if (ConfineProgramName(
            thread, std::string(command.GetString() != nullptr ? command.GetString() : "", command.GetCharCount()),
            program) == NameReach::Refused) {
        thread->ReportError(errnum::kFilePermission, &command);
        return;
    }
    // Made only after the switch and program checks, so a refusal there leaves the request null.
    request = std::make_unique<UnixStreamEvent>();
    request->SetProgram(CText(program.c_str()));
    request->SetWorkingDirectory(CText(thread->GetDocumentDirectory()));

    CExternalParameterArray parameters;
    external->GetParameters(parameters);
    for (uint32_t i = 0; i < parameters.GetCount(); ++i) {
        const CExternalParameter& item = parameters.GetAt(i);
        // A wholly empty parameter is skipped, while a value without a name ends the run.
        if (item.Name.IsEmpty()) {
            if (item.Value.IsEmpty())
                continue;
            CText detail("External action environment variable has value but no name");
            thread->ReportError(errnum::kExternalEnvNoName, &detail);
            return;
        }
        // A parameter CITY whose value expands to Oslo gives the clearing "CITY=", the setting
        // "CITY=Oslo" and the argument "CITY". Only the value is expanded, never the name.
        CText clearing(item.Name);
        clearing.AppendChar('=');
        CText setting(clearing);
        setting.AppendText(Expanded(item.Value));
        request->AddClearing(clearing);
        request->AddSetting(setting);
        request->AddArgument(item.Name);
    }
}

int16_t TUnixQueryGenerator::Execute()
{
    if (dataSource == nullptr)
        return kDsGeneralError;
    return dataSource->ExecuteSQL(request.get());
}
