// Request execution: one request, whose CGI fields and user reference are
// set, becomes the output text of its response. The worker sends that text
// after the header; a request the server does not take in its present
// start-up or shutdown state, or whose application stays busy, ends with an
// empty output (the client gets the header alone).

#include <cstdlib>

#include "appfiles/ZarvoFile.h"
#include "server/ConfigVariables.h"
#include "server/QueryApplication.h"
#include "server/QueryCallStack.h"
#include "server/QueryThread.h"
#include "server/ResultsGenerator.h"
#include "threads/Threads.h"
#include "variables/UniqueKeys.h"

namespace {

constexpr uint32_t kSearchArgsField = 0;
constexpr uint32_t kPathArgsField = 1;
constexpr uint32_t kServerNameField = 8;
// Pause between two looks at a busy application; the lock is given up.
constexpr uint32_t kBusyPollMilliseconds = 10;

// "__" + the client address + a fresh unique key.
CText MakeRequestKey(const CText& clientAddress)
{
    CText unique;
    GenerateUniqueKey(unique);
    CText key("__");
    key.AppendText(clientAddress).AppendText(unique);
    return key;
}

// A setting read without a scope as an unsigned number; 0 when it is not
// one.
uint32_t ReadUnsignedSetting(TQueryApplication* server, TQueryThread* thread, ConfigNameIndex index)
{
    CText text;
    server->GetVariableText(thread, ConfigName(index), CText(), text);
    return static_cast<uint32_t>(std::strtoul(text.GetString(), nullptr, 10));
}

void TouchUserKey(TQueryApplication* server, TQueryThread* thread)
{
    CText userKey;
    thread->GetUserKey(userKey);
    if (!userKey.IsEmpty())
        server->expiringStore.TouchKey(userKey.GetString());
}

void WriteRequestLog(TQueryApplication* server, const CText& logText)
{
    if (!logText.IsEmpty())
        server->WriteLogLine(logText);
}

}  // namespace

bool TQueryThread::WaitForApplication(const CText& path)
{
    TQueryApplication* app = Server();
    TZarvoAppRegistry& registry = app->appRegistry;
    if (registry.IsStartupUrlRequest(applicationKey, path))
        return true;
    // queryTimeout counts seconds everywhere else; the wait does too.
    const int64_t deadline = GetTicks() + static_cast<int64_t>(TQueryApplication::GetQueryTimeout()) * 60;
    while (registry.IsAppBusy(applicationKey) && GetTicks() - deadline < 0) {
        GlobalLockGap gap;
        SleepMilliseconds(kBusyPollMilliseconds);
    }
    return !registry.IsAppBusy(applicationKey);
}

void TQueryThread::Execute()
{
    TQueryApplication* app = Server();
    const CText path = cgiFields[kPathArgsField];

    const CText& serverName = cgiFields[kServerNameField];
    domain = app->LookupDomain(serverName);
    if (domain.IsEmpty())
        domain = serverName;

    if (app->appRegistry.enabled) {
        applicationKey.Empty();
        app->appRegistry.GetAppKeyForPath(this, applicationKey, path, domain);
    }

    if (!app->IsRequestAccepted(path))
        return;
    if (!applicationKey.IsEmpty() && !WaitForApplication(path))
        return;

    EnterDocumentDirectory();
    localKey = MakeRequestKey(clientAddress);
    cookieKey = MakeRequestKey(clientAddress);

    domainKey.Empty();
    app->GetVariableText(this, ConfigName(kConfigDomainScopeKey), CText(kSystemScopeKey), domainKey);
    if (!domainKey.IsEmpty())
        ExpandMetaTags(&domainKey, kExpandToEnd, kExpandNormal, false, false, false);

    ParseSearchArguments();
    ParsePostArguments();
    ParseCookies();

    storeSequence = app->permanentStore.NextSequenceNumber();
    TouchUserKey(app, this);

    const uint32_t returnDepth = ReadUnsignedSetting(app, this, kConfigReturnDepth);
    const uint32_t maxActions = ReadUnsignedSetting(app, this, kConfigMaxActions);
    callStack = std::make_unique<TQueryCallStack>(this, path, returnDepth,
                                                  static_cast<int32_t>(maxActions));
    requestPath = path;
    TraceRequestMarker("START ", true);

    if (GetErrorCount() > 0) {
        // The error output takes the place of the page.
        std::unique_ptr<TResultsGenerator> generator = app->CreateResultsGenerator(this, nullptr, nullptr);
        if (generator)
            generator->Generate(output);
        WriteRequestLog(app, logText);
        return;
    }

    CheckPoint();

    const CText& search = cgiFields[kSearchArgsField];
    if (search.IsEqualString("FORM")) {
        if (TZarvoFile* file = callStack->GetCurrentFile())
            file->GetForm(output);
        WriteRequestLog(app, logText);
        if (!debugText.IsEmpty())
            EndDebugTable();
        return;
    }
    if (search.IsEqualString("RoundAbout"))
        return;

    callStack->NextAction();
    DumpUserVariables();
    RunActions();
    // The connection goes back to the cache; a transaction the file began
    // and never ended is rolled back.
    ReleaseConnection();
    if (inExplicitTransaction)
        AbandonTransaction();
    DumpUserVariables();
    DumpLocalVariables();
    TThread::SetNoYield(false);
    TouchUserKey(app, this);
    WriteRequestLog(app, logText);
    if (!debugText.IsEmpty())
        EndDebugTable();
    TraceRequestMarker("END ", false);
}
