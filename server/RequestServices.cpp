// The small services through which tags, actions, data sources and objects
// reach the state of their request: CGI fields, settings, feature switches,
// debug mode, the current date, error fields, earlier action results, scope
// names, the default error page, file paths and the lock around outside
// calls.
#include <clocale>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "base/DiskFile.h"
#include "base/Keywords.h"
#include "base/Text.h"
#include "appfiles/QueryAction.h"
#include "appfiles/ZarvoFile.h"
#include "metatags/KeywordTexts.h"
#include "server/CountSetting.h"
#include "server/ErrorRecords.h"
#include "server/QueryApplication.h"
#include "server/QueryCallStack.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableLookup.h"
#include "variables/VariableReferences.h"

namespace {

constexpr uint32_t kCgiCookie = 19;
constexpr uint32_t kCgiScriptName = 10;
constexpr uint32_t kCgiActionPath = 16;
constexpr uint32_t kDefaultArgumentArrayLimit = 10000;

// The whole file, or false when it cannot be read.
bool ReadWholeFile(const CText& path, CText& out)
{
    if (path.IsEmpty())
        return false;
    std::ifstream in(path.GetString(), std::ios::binary);
    if (!in)
        return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail())
        return false;
    out.Empty();
    if (!bytes.empty())
        out.AssignBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return true;
}

}  // namespace

void TQueryThread::GetCGIField(int32_t index, CText& text) const
{
    text.Empty();
    if (index >= 0 && static_cast<uint32_t>(index) < kCgiFieldCount)
        text.AssignText(cgiFields[index]);
}

void TQueryThread::SetCGIField(int32_t index, const char* data, uint32_t length)
{
    if (index < 0 || static_cast<uint32_t>(index) >= kCgiFieldCount || data == nullptr)
        return;
    cgiFields[index].Empty();
    if (length > 0)
        cgiFields[index].AssignBytes(data, length);
}

void TQueryThread::GetCookieHeader(CText& text) const { text.AssignText(cgiFields[kCgiCookie]); }

void TQueryThread::GetScriptName(CText& text) { text.AssignText(cgiFields[kCgiScriptName]); }

void TQueryThread::GetActionPath(CText& text)
{
    const CText& field = cgiFields[kCgiActionPath];
    std::string path(field.GetString(), field.GetCharCount());
    for (char& c : path)
        if (c == ':')
            c = '/';
    if (!path.empty() && path.front() != '/')
        path.insert(path.begin(), '/');
    if (!path.empty() && path.back() == '/')
        path.pop_back();
    text.Empty();
    if (!path.empty())
        text.AssignBytes(path.data(), static_cast<uint32_t>(path.size()));
}

uint32_t TQueryThread::GetCurrentColumn() const
{
    return tagLoopFrames.empty() ? 0 : static_cast<uint32_t>(tagLoopFrames.back().column);
}

void TQueryThread::SetStartRow(const CText& text)
{
    if (text.IsEmpty())
        startRow = "1";
    else
        startRow.AssignText(text);
}

void TQueryThread::ReadNumberSettings()
{
    TQueryApplication* app = Server();
    if (app == nullptr)
        return;
    // Read before every action: the names are made once.
    using SettingName = TQueryApplication::SettingName;
    static const SettingName kCurrencyChar("currencyChar");
    static const SettingName kDecimalChar("decimalChar");
    static const SettingName kDbDecimalChar("DBdecimalChar");
    static const SettingName kThousandsChar("thousandsChar");
    static const SettingName* const kSettings[] = {&kCurrencyChar, &kDecimalChar, &kDbDecimalChar,
                                                   &kThousandsChar};
    CText* const fields[] = {&currencyChar, &decimalChar, &dbDecimalChar, &thousandsChar};
    // While no request key can hold one of the names, each reads as the
    // system scope's plain setting: the texts read at the same change count
    // of the system key, by the same server, are the ones a read gives now.
    bool systemOnly = true;
    for (const SettingName* setting : kSettings)
        systemOnly = systemOnly && !app->RequestKeysMayHold(this, setting->hash);
    const uint64_t changes = app->permanentStore.UncountedKeyChanges();
    if (systemOnly && numberSettingsServer == app->serverSerial && numberSettingsChanges == changes)
        return;
    for (size_t i = 0; i < std::size(kSettings); ++i) {
        app->GetSettingText(this, *kSettings[i], *fields[i]);
        // One that is no plain scalar (an array reads as a reference) is
        // read afresh each time.
        systemOnly = systemOnly && app->ReadSetting(kSettings[i]->name.GetString()) != nullptr;
    }
    numberSettingsServer = systemOnly ? app->serverSerial : 0;
    numberSettingsChanges = changes;
}

bool TQueryThread::IsDebugMode()
{
    TQueryApplication* app = Server();
    const int32_t setting = app != nullptr ? app->GetDebugModeSetting(this) : 0;
    if (setting != 0)
        return setting > 0;
    const TZarvoFile* file = GetCurrentAppFile();
    return file != nullptr && file->IsDebug();
}

bool TQueryThread::IsLogToResults()
{
    TQueryApplication* app = Server();
    if (app == nullptr)
        return false;
    CText value;
    app->ReadSwitchText(this, app->logToResultsWatch, "logToResults", value);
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

namespace {

enum class DateKind { Date, Time, Timestamp };

void FormatNow(TQueryThread& request, CText& out, const CText& format, const CText& extra,
               DateKind kind) REQUIRES(GetGlobalLock())
{
    out.Empty();
    CText pattern(format);
    if (!pattern.IsEmpty()) {
        if (!extra.IsEmpty()) {
            pattern.AppendChar(' ');
            pattern.AppendText(extra);
        }
        pattern.Unquote();
        request.ExpandMetaTags(&pattern, kExpandToEnd, kExpandNormal, false, false, false);
    }
    if (pattern.IsEmpty()) {
        if (kind == DateKind::Date)
            request.GetDateFormat(pattern);
        else if (kind == DateKind::Time)
            request.GetTimeFormat(pattern);
        else
            request.GetTimestampFormat(pattern);
    }
    // No time-zone names: their text depends on the machine, not the page.
    std::string spec(pattern.GetString(), pattern.GetCharCount());
    for (size_t at = spec.find("%Z"); at != std::string::npos; at = spec.find("%Z", at))
        spec.erase(at, 2);
    if (spec.empty())
        return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr)
        return;
    char buffer[128];
    // strftime names (%a, %b, %p) come out in the "C" locale whatever the
    // process's locale is.
    locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const size_t n = c != static_cast<locale_t>(nullptr)
                         ? ::strftime_l(buffer, sizeof buffer, spec.c_str(), &local, c)
                         : 0;
    if (c != static_cast<locale_t>(nullptr))
        ::freelocale(c);
    if (n > 0)
        out.AssignBytes(buffer, static_cast<uint32_t>(n));
}

}  // namespace

void TQueryThread::FormatCurrentDate(CText& out, const CText& format, const CText& extra)
{
    FormatNow(*this, out, format, extra, DateKind::Date);
}

void TQueryThread::FormatCurrentTime(CText& out, const CText& format, const CText& extra)
{
    FormatNow(*this, out, format, extra, DateKind::Time);
}

void TQueryThread::FormatCurrentTimestamp(CText& out, const CText& format, const CText& extra)
{
    FormatNow(*this, out, format, extra, DateKind::Timestamp);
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

void TQueryThread::GetActionResult(const CText& actionName, uint32_t column, CText& out)
{
    out.Empty();
    TQueryApplication* app = Server();
    if (app == nullptr || column == 0 || localKey.IsEmpty())
        return;
    CText name("__");
    name.AppendText(actionName);
    std::unique_ptr<Variable> copy;
    if (!app->LocalStore(this)->GetVariable(name.GetString(), localKey.GetString(), &copy) ||
        copy == nullptr || copy->GetType() != VARIABLE_TYPE_ARRAY)
        return;
    const auto& array = static_cast<const Array&>(*copy);
    const auto col = static_cast<int32_t>(column);
    if (col > array.GetLastCol() || array.GetLastRow() < 1)
        return;
    const uint32_t length = array.GetCellLength(1, col);
    if (length > 0)
        out.AssignBytes(array.GetCellData(1, col), length);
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
    int32_t scopeId = SCOPE_OTHER;
    app->FindVariableWithScopeId(this, bareName, key, copy, store, scopeId);
    // A secret is never handed on (the refusal is reported).
    if (RefuseSecretRead(*app, this, bareName, key, scopeId) != 0)
        copy.reset();
    return copy;
}

int32_t TQueryThread::ResolveScopeName(const CText& scope, CText& name) REQUIRES(GetGlobalLock())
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
    // The prefix stands for the document directory, which the file request
    // puts in front again with one separator. A prefix of "/" alone is that
    // separator: taking it out would glue the name's first two steps.
    if (urlPrefix.GetCharCount() > 1) {
        const int32_t at = path.Find(urlPrefix.GetString(), 0, 1);
        if (at >= 0)
            path.ReplaceWithText(static_cast<uint32_t>(at), urlPrefix.GetCharCount(), CText());
    }
    // The name goes to the web server below the document directory: one
    // with a NUL or a ".." step could name a file above it, so it is
    // treated as missing and never asked for.
    CText bare(path);
    bare.Unquote();
    if (IsRefusedRequestPath(bare))
        return errnum::kObjectNotFound;
    EnterDocumentDirectory();
    return app->GetIncludeFile(path, out, this);
}

void TQueryThread::GetDefaultErrorPage(CText& out)
{
    out.Empty();
    if (TQueryApplication* app = Server()) {
        CText file;
        if (app->GetVariableText(nullptr, CText("defaultErrorFile"), CText(kSystemScopeKey),
                                 file) == 0)
            ReadWholeFile(file, out);
    }
    if (out.IsEmpty())
        LoadTypedResourceText(kTypedTextHtml, kTypedTextErrorPage, out);
}

void TQueryThread::NormalizeFilePath(CText& path)
{
    EnterDocumentDirectory();
    path.Unquote();
    NormalizePathSeparators(path);
}

void TQueryThread::SetInExplicitTransaction(bool flag)
{
    inExplicitTransaction = flag;
    if (!flag) {
        transactionSource = nullptr;
        TThread::SetNoYield(false);
        return;
    }
    TQueryApplication* app = Server();
    CText blocking;
    if (app != nullptr)
        app->GetVariableText(nullptr, CText("transactionBlocking"), CText(kSystemScopeKey),
                             blocking);
    // Only "true" and "TRUE" turn the blocking on.
    if (blocking.IsEqualBytesCase("true", 4, true) || blocking.IsEqualBytesCase("TRUE", 4, true))
        TThread::SetNoYield(true);
}

void TQueryThread::RequestStop()
{
    lockReleased = true;
    LeaveGlobalLock();
}

bool TQueryThread::TestAndClearStop()
{
    if (!lockReleased)
        return true;
    lockReleased = false;
    EnterGlobalLock();
    return false;
}

uint32_t TQueryThread::GetArgumentArrayLimit()
{
    return ReadCountSetting(Server(), "argumentArrayLimit", kDefaultArgumentArrayLimit);
}

// A file named in an application file (a Branch target): its tags are
// expanded, and a relative name counts from the root. Tags can put request
// input into the name, so it obeys the rules of the request's own path: a
// name that would climb out of the document directory is not looked for.
TZarvoFile* TQueryThread::LoadApplicationFileRelative(CText& path, CText& directory)
{
    ExpandMetaTags(&path, kExpandToEnd, kExpandNormal, false, false, false);
    if (!NormalizeRequestPath(path)) {
        directory.Empty();
        return nullptr;
    }
    const int32_t slash = path.Find("/", static_cast<int32_t>(path.GetCharCount()), -1);
    directory = slash > 0 ? path.Left(static_cast<uint32_t>(slash)) : CText();
    for (CText* text : {&path, &directory}) {
        if (text->IsEmpty() || text->GetString()[0] != '/') {
            CText absolute("/");
            absolute.AppendText(*text);
            *text = absolute;
        }
    }
    TQueryApplication* app = Server();
    return app != nullptr ? app->GetApplicationFile(path, this) : nullptr;
}

bool TQueryThread::ActionAcceptsTransaction(TQuerySpecification* action)
{
    return action != nullptr && action->AcceptsDataSource(transactionSource, this);
}
