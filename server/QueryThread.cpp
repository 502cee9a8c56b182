// Stand-in: replaced when the request context and request services land.
// The least of what the action loop, the call stack and the results
// generator read of the request.
#include "server/QueryThread.h"

#include "appfiles/QuerySpecification.h"
#include "appfiles/ZarvoFile.h"
#include "base/Keywords.h"
#include "server/QueryApplication.h"

namespace {

CText ReadSetting(TQueryThread* thread, const char* name, const char* scope = "")
{
    CText value;
    if (TQueryApplication* app = thread->Server())
        app->GetVariableText(thread, name, scope, value);
    return value;
}

}  // namespace

bool TQueryThread::FlushOutput(const char*, uint32_t)
{
    return false;
}

void TQueryThread::GetDefaultErrorPage(CText& page)
{
    LoadTypedResourceText(kTypedTextHtml, kTypedTextErrorPage, page);
}

bool TQueryThread::IsDebugMode()
{
    const CText mode = ReadSetting(this, "debugMode");
    if (mode.IsEqualString("ForceOn"))
        return true;
    if (mode.IsEqualString("ForceOff"))
        return false;
    const TZarvoFile* file = GetCurrentAppFile();
    return file != nullptr && file->IsDebug();
}

bool TQueryThread::IsLogToResults()
{
    return ReadSetting(this, "logToResults").IsEqualString("true");
}

TZarvoFile* TQueryThread::LoadApplicationFileRelative(CText& path, CText& directory)
{
    ExpandMetaTags(&path, kExpandToEnd, kExpandNormal, false, false, false);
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

void TQueryThread::ReadNumberSettings()
{
    currencyChar = ReadSetting(this, "currencyChar");
    decimalChar = ReadSetting(this, "decimalChar");
    dbDecimalChar = ReadSetting(this, "DBdecimalChar");
    thousandsChar = ReadSetting(this, "thousandsChar");
}

void TQueryThread::SetInExplicitTransaction(bool on)
{
    inExplicitTransaction = on;
    if (!on)
        transactionSource = nullptr;
}

bool TQueryThread::ActionAcceptsTransaction(TQuerySpecification* action)
{
    return action != nullptr && action->AcceptsDataSource(transactionSource, this);
}
