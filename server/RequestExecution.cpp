// Request execution: one request, whose CGI fields and user reference are
// set, becomes the output text of its response. The worker sends that text
// after the header; a request the server does not take in its present
// start-up or shutdown state, or whose application stays busy, ends with an
// empty output (the client gets the header alone).

#include <cstdlib>
#include <cstring>

#include "appfiles/ClassDef.h"
#include "appfiles/ZarvoFile.h"
#include "base/ErrorNumbers.h"
#include "objects/metaobj/ItemVariables.h"
#include "metatags/MetaTagHandler.h"
#include "objects/actions/CallMethodAction.h"
#include "objects/actions/MethodInvocation.h"
#include "objects/classfiles/ZCFObject.h"
#include "objects/metaobj/MetaObject.h"
#include "objects/metaobj/MetaObjectItem.h"
#include "server/ActionLoop.h"
#include "server/ConfigVariables.h"
#include "server/QueryApplication.h"
#include "server/QueryCallStack.h"
#include "server/QueryThread.h"
#include "server/ResultsGenerator.h"
#include "threads/Threads.h"
#include "variables/Scopes.h"
#include "variables/UniqueKeys.h"
#include "variables/Variable.h"
#include "variables/VariableReferences.h"

namespace {

constexpr uint32_t kSearchArgsField = 0;
constexpr uint32_t kPathArgsField = 1;
constexpr uint32_t kServerNameField = 8;
// Pause between two looks at a busy application; the lock is given up.
constexpr uint32_t kBusyPollMilliseconds = 10;

// key becomes "__" + the client address + a fresh unique key. The worker's
// prepared keys are made in place: emptied, they keep their blocks for the
// next request's keys.
void MakeRequestKey(const CText& clientAddress, CText& key)
{
    // A unique key is 24 characters: it fits the inline room.
    CTextSmall<32> unique;
    GenerateUniqueKey(unique);
    // Room for the whole key at once, so the appends need not grow it.
    key.AssignBytes("__", 2, 3 + clientAddress.GetCharCount() + unique.GetCharCount());
    key.AppendText(clientAddress).AppendText(unique);
}

// A setting read without a scope as an unsigned number; 0 when it is not
// one.
uint32_t ReadUnsignedSetting(TQueryApplication* server, TQueryThread* thread,
                             const TQueryApplication::SettingName& setting) REQUIRES(GetGlobalLock())
{
    // A number's digits fit the inline room: no block per read.
    CTextSmall<32> text;
    server->GetSettingText(thread, setting, text);
    return static_cast<uint32_t>(std::strtoul(text.GetString(), nullptr, 10));
}

// The call stack's limits, read on every request.
const TQueryApplication::SettingName& ReturnDepthSetting()
{
    static const TQueryApplication::SettingName name(ConfigName(kConfigReturnDepth).GetString());
    return name;
}

const TQueryApplication::SettingName& MaxActionsSetting()
{
    static const TQueryApplication::SettingName name(ConfigName(kConfigMaxActions).GetString());
    return name;
}

void TouchUserKey(TQueryApplication* server, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    // Read in place: the store's touch neither expands the key nor changes it.
    const CText& userKey = thread->ScopeKeyText(SCOPE_USER);
    if (!userKey.IsEmpty())
        server->expiringStore.TouchKey(userKey.GetString());
}

// The domain scope key of the request's domain, from the domainScopeKey
// setting. The built-in setting hashes the lower-cased domain and reads
// nothing else (built-in tags win over custom ones), so the key it gave is
// used again for the worker's next request from the same domain; not while
// the expansion is logged or when it reported an error.
void ReadDomainKey(TQueryApplication* server, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    CText& key = thread->domainKey;
    server->ReadSystemSettingText(thread, ConfigName(kConfigDomainScopeKey).GetString(), key);
    if (key.IsEmpty())
        return;
    const bool builtIn =
        key.IsEqualBytesCase(kBuiltInDomainScopeKey,
                             static_cast<uint32_t>(std::strlen(kBuiltInDomainScopeKey)), true) &&
        thread->GetLoggingLevel() == 0;
    if (builtIn && !thread->keptDomainKey.IsEmpty() &&
        thread->keptDomainKeyFor.IsEqualDataCase(thread->domain, true)) {
        key = thread->keptDomainKey;
        return;
    }
    const uint32_t errors = thread->GetErrorCount();
    thread->ExpandMetaTags(&key, kExpandToEnd, kExpandNormal, false, false, false);
    if (builtIn && thread->GetErrorCount() == errors) {
        thread->keptDomainKeyFor = thread->domain;
        thread->keptDomainKey = key;
    }
}

void WriteRequestLog(TQueryApplication* server, const CText& logText) REQUIRES(GetGlobalLock())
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
        {
            GlobalLockGap gap;
            SleepMilliseconds(kBusyPollMilliseconds);
        }
        if (IsKilled())
            throw 1;
    }
    return !registry.IsAppBusy(applicationKey);
}

void TQueryThread::PrepareRequestKeys()
{
    MakeRequestKey(clientAddress, preparedKeys[0]);
    MakeRequestKey(clientAddress, preparedKeys[1]);
}

void TQueryThread::PrepareRequestFile()
{
    requestFile.Make(cgiFields[kPathArgsField], this);
    requestFilePrepared = true;
}

void TQueryThread::Execute()
{
    TQueryApplication* app = Server();
    // Read in place: the request's fields are set before it runs and no
    // action writes them.
    const CText& path = cgiFields[kPathArgsField];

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
    if (preparedKeys[0].IsEmpty())
        PrepareRequestKeys();
    localKey = preparedKeys[0];
    cookieKey = preparedKeys[1];
    preparedKeys[0].Empty();
    preparedKeys[1].Empty();
    app->ReadLocalKeySetting(this);

    ReadDomainKey(app, this);

    ParseSearchArguments();
    ParsePostArguments();
    ParseCookies();

    storeSequence = app->permanentStore.NextSequenceNumber();
    TouchUserKey(app, this);

    const uint32_t returnDepth = ReadUnsignedSetting(app, this, ReturnDepthSetting());
    const uint32_t maxActions = ReadUnsignedSetting(app, this, MaxActionsSetting());
    if (!requestFilePrepared)
        PrepareRequestFile();
    requestFilePrepared = false;
    callStack = std::make_unique<TQueryCallStack>(this, requestFile, returnDepth,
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

// ===== Class-method call =====

namespace {

constexpr char kMethodScope[] = "method";
constexpr char kLocalScope[] = "local";
constexpr char kThisName[] = "this";

// The narrow form of a wide text; empty when it has none.
CText Narrow(const CWideText& text)
{
    const char* narrow = text.GetNarrow();
    return CText(narrow != nullptr ? narrow : "");
}

// A reference to object, held by the variable "this" of the method scope
// as a registered handle. Failures are reported with "method$this".
void StoreThisVariable(TQueryThread* thread, TQueryApplication* app, TZCFObject* object)
    REQUIRES(GetGlobalLock())
{
    const CText where("method$this");
    MetaObj::Status status = object->AddRef();
    auto reference = std::make_unique<MetaObj::CMetaObject>();
    if (status == MetaObj::kStatusOk)
        status = reference->AttachHandler(object);
    else
        reference.reset();
    if (status != MetaObj::kStatusOk) {
        int16_t number = 0;
        const uint32_t word = status;
        MetaStatusToErrorNumber(&word, &number);
        thread->ReportError(number, &where);
        return;
    }
    CText handle;
    if (!RegisterObjectHandle(reference.get(), handle)) {
        thread->ReportError(errnum::kObjectCreate, &where);
        return;
    }
    // Like every object variable, "this" is released through its own handle
    // (the callback's value is not used: a copy of the variable carries the
    // same callback and value, but a reference of its own).
    const int32_t stored = app->SetVariableData(
        thread, CText(kThisName), CText(kMethodScope), handle.GetString(), handle.GetCharCount(),
        nullptr, VAR_NO_REPLACE | VAR_TRANSIENT | VAR_OBJECT, ReleaseObjectVariable, nullptr);
    if (stored != 0) {
        // The store never took it: the reference goes here.
        UnregisterObjectHandle(reference.get());
        thread->ReportError(errnum::kObjectCreate, &where);
        return;
    }
    reference.release();
}

// The value an input argument brings into the method.
void InputValue(TQueryThread* thread, TQueryApplication* app, MetaObj::CMetaObjectItem& item,
                CText& value) REQUIRES(GetGlobalLock())
{
    value.Empty();
    if (!item.IsOfType(MetaObj::kTypeVoid)) {
        CWideText text;
        item.GetText(text);
        value = Narrow(text);
        return;
    }
    CWideText name, scope;
    if (item.IsVariableReference() && item.GetVariableReference(name, scope)) {
        if (app->GetVariableText(thread, Narrow(name), Narrow(scope), value) != 0)
            value.Empty();
        return;
    }
    if (item.IsVariableReference())
        return;
    value = Narrow(item.GetReference());
    thread->ExpandMetaTags(&value, kExpandToEnd, kExpandNormal, false, false, false);
}

// "__" + the client address + a fresh unique key.
CText TemporaryKey(const CText& clientAddress)
{
    CText key;
    MakeRequestKey(clientAddress, key);
    return key;
}

}  // namespace

void TQueryThread::InvokeClassMethod(TZCFObject* object, MetaObj::CMetaObjectItem** result)
{
    TQueryApplication* app = Server();
    TMethodDef* method = object != nullptr ? object->GetCurrentMethod() : nullptr;
    if (app == nullptr || method == nullptr)
        return;
    const CText savedMethodKey(methodKey);
    const CText savedInstanceKey(instanceKey);
    // A CallMethod action's own call: its result variable takes the return
    // value (read now; the method's actions change the current action).
    auto* caller = dynamic_cast<TCallMethodGenerator*>(currentGenerator);
    const auto* callAction = caller != nullptr && caller->IsCallingForAction()
                                 ? dynamic_cast<const TCallMethodSpecification*>(currentAction)
                                 : nullptr;
    output.Empty();
    methodObject = object;
    CText unique;
    GenerateUniqueKey(unique);
    const CText callKey = CText("__").AppendText(unique);
    methodKey = callKey;
    StoreThisVariable(this, app, object);
    instanceKey = object->GetInstanceKey();

    const CText methodScope(kMethodScope);
    const uint32_t count = object->GetArgumentCount();
    for (uint32_t i = 0; i < count; ++i) {
        MetaObj::CMetaObjectItem* item = object->GetInputArgument(i);
        const bool input = item != nullptr;
        if (item == nullptr)
            item = object->GetOutputArgument(i);
        if (item == nullptr)
            continue;
        const CText name = Narrow(item->GetName());
        CText value;
        if (input)
            InputValue(this, app, *item, value);
        const TParameterDef* parameter = method->GetParameter(i);
        if (!value.IsEmpty() && parameter != nullptr && parameter->DataType != kDataTypeAny &&
            static_cast<int32_t>(parameter->DataType) != GetValueKind(value)) {
            CText detail("Parameter ");
            detail.AppendText(name).AppendString(" doesn't match expected type.");
            ReportError(errnum::kMethodParameters, &detail);
        }
        app->SetVariableText(this, name, methodScope, value);
    }
    if (GetErrorCount() > 0) {
        app->PurgeScopeKey(callKey);
        return;
    }

    canPushOutput = false;
    CallFrame frame;
    frame.file = object->GetClassFile();
    frame.fileName = object->GetClassFileName();
    frame.filePath = object->GetClassFileDirectory();
    frame.methodFrame = true;
    if (method->Body != nullptr)
        frame.current = frame.previous = method->Body;
    const bool temporaryLocal = localKey.IsEmpty();
    if (temporaryLocal)
        localKey = TemporaryKey(clientAddress);
    CText userKey;
    GetUserKey(userKey);
    const bool temporaryUser = userKey.IsEmpty();
    if (temporaryUser) {
        userKeySetting = TemporaryKey(clientAddress);
        userKeyCache.Empty();
    }

    if (method->Body != nullptr) {
        const bool ownStack = callStack == nullptr;
        if (ownStack) {
            const uint32_t returnDepth = ReadUnsignedSetting(app, this, ReturnDepthSetting());
            const uint32_t maxActions = ReadUnsignedSetting(app, this, MaxActionsSetting());
            callStack = std::make_unique<TQueryCallStack>(this, returnDepth,
                                                          static_cast<int32_t>(maxActions));
        }
        if (callStack->PushFrame(frame)) {
            if (GetErrorCount() == 0) {
                callStack->NextAction();
                RunActions();
            }
            callStack->PopFrame();
        }
        if (ownStack)
            callStack.reset();
    }

    for (uint32_t i = 0; i < count; ++i) {
        MetaObj::CMetaObjectItem* item = object->GetOutputArgument(i);
        if (item == nullptr)
            continue;
        CText value;
        app->GetVariableText(this, Narrow(item->GetName()), methodScope, value);
        if (!item->IsOfType(MetaObj::kTypeVoid)) {
            item->SetText(CWideText::ConstructFromNarrow(value.GetString()));
            continue;
        }
        CWideText name, scope;
        if (!item->GetVariableReference(name, scope) ||
            app->SetVariableText(this, Narrow(name), Narrow(scope), value) != 0) {
            const CText variable = Narrow(name);
            ReportError(errnum::kMethodParameters, &variable);
        }
    }

    CText returned;
    if (method->UseReturnValue)
        returned = output;
    else if (!method->ReturnValueName.IsEmpty())
        app->GetVariableText(this, method->ReturnValueName, methodScope, returned);

    methodKey = savedMethodKey;
    instanceKey = savedInstanceKey;
    if (result != nullptr && callAction != nullptr) {
        if (!callAction->ResultName.IsEmpty())
            app->SetVariableText(this, callAction->ResultName, callAction->ResultScope, returned);
    } else if (result != nullptr) {
        if (IsVariableReference(returned)) {
            // The method's variables go below: the value lives on in a
            // variable of the caller's request.
            const CText temporary = MakeTempVariableName();
            const CText local(kLocalScope);
            app->SetVariableText(this, temporary, local, returned);
            app->GetVariableText(this, temporary, local, returned);
        }
        auto* item = new MetaObj::CMetaObjectString;
        item->SetText(CWideText::ConstructFromNarrow(returned.GetString()));
        item->SetValueSet(true);
        *result = item;
    }

    app->PurgeScopeKey(callKey);
    if (temporaryLocal) {
        app->PurgeLocalScope(this);
        localKey.Empty();
    }
    if (temporaryUser) {
        app->expiringStore.DeleteKey(userKeySetting.GetString());
        userKeySetting.Empty();
        userKeyCache.Empty();
    }
}

// ===== End of class-method call =====
