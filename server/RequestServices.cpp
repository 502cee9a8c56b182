// Stand-in: replaced when the request context lands.
// The request services the meta tags read: debug mode, feature switches,
// error fields, variable lookup by name or reference, scope names and
// include files.

#include <memory>

#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "server/ErrorRecords.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableReferences.h"

bool TQueryThread::IsDebugMode()
{
    TQueryApplication* app = Server();
    return app != nullptr && app->GetDebugModeSetting(this) > 0;
}

bool TQueryThread::IsLogToResults()
{
    TQueryApplication* app = Server();
    if (app == nullptr)
        return false;
    CText value;
    app->GetVariableText(this, CText("logToResults"), CText(), value);
    return value.IsEqualString("true");
}

void TQueryThread::GetFeatureSwitch(const CText& name, CText& value)
{
    value.Empty();
    TQueryApplication* app = Server();
    if (app == nullptr)
        return;
    app->GetVariableText(this, name, CText(kScopeSystem), value);
    if (!value.IsEqualString("on"))
        return;
    // The application may switch a feature off for itself, never on.
    CText own;
    app->GetVariableText(this, name, applicationKey, own);
    if (!own.IsEmpty())
        value = own;
}

void TQueryThread::GetErrorField(const CText& part, CText& out)
{
    out.Empty();
    const ErrorRecord* record = errors.GetCount() > 0 ? errors.RecordAt(0) : nullptr;
    if (record == nullptr)
        return;
    if (part.IsEqualText(TagKeyword(kTagWordCLASS))) {
        out = ErrorClassName(record->errorClass);
    } else if (part.IsEqualText(TagKeyword(kTagWordAPPFILENAME))) {
        out = record->appFileName.GetString();
    } else if (part.IsEqualText(TagKeyword(kTagWordAPPFILEPATH))) {
        out = record->appFilePath.GetString();
    } else if (part.IsEqualText(TagKeyword(kTagWordPOSITION))) {
        out = record->position.GetString();
    } else if (part.IsEqualText(TagKeyword(kTagWordNUMBER1))) {
        out.AssignLong(record->number1);
    } else if (part.IsEqualText(TagKeyword(kTagWordNUMBER2))) {
        out.AssignLong(record->number2);
    } else if (part.IsEqualText(TagKeyword(kTagWordMESSAGE1))) {
        out = record->message1.GetString();
    } else if (part.IsEqualText(TagKeyword(kTagWordMESSAGE2))) {
        out = record->message2.GetString();
    }
}

std::unique_ptr<Variable> TQueryThread::LookupVariable(const CText& name, const CText& scope)
{
    if (IsVariableReference(name))
        return ParseVariableReference(name);
    TQueryApplication* app = Server();
    if (app == nullptr)
        return nullptr;
    CText bareName(name);
    CText key(scope);
    std::unique_ptr<Variable> copy;
    VariableStore* store = nullptr;
    app->FindVariable(this, bareName, key, copy, store);
    return copy;
}

int32_t TQueryThread::ResolveScopeName(const CText& scope, CText& name)
{
    int32_t id = ScopeOfKey(scope);
    if (id == SCOPE_NONE || id == SCOPE_OTHER)
        id = GetScopeId(scope.GetString(), "");
    const char* longName = id == SCOPE_NONE || id == SCOPE_OTHER ? nullptr : GetScopeName(id);
    if (longName == nullptr) {
        name = scope;
        return SCOPE_OTHER;
    }
    name = longName;
    return id;
}

int32_t TQueryThread::LoadIncludeFile(const CText& fileName, CText& out)
{
    TQueryApplication* app = Server();
    if (app == nullptr)
        return errnum::kObjectNotFound;
    CText path(fileName);
    return app->GetIncludeFile(path, out, this);
}
