// The Java action's executor and the factories of its data source and
// executor: see JavaServerGenerator.h.

#include "datasources/JavaServerGenerator.h"

#include <new>
#include <string>

#include "appfiles/JavaAction.h"
#include "base/CaseFold.h"
#include "base/ErrorNumbers.h"
#include "datasources/JavaServerDataSource.h"
#include "metatags/MetaTagHandler.h"
#include "datasources/FileRoots.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {

// An unset switch allows the feature; a set one only when it says "on".
bool SwitchAllows(TQueryThread& thread, const char* name) REQUIRES(GetGlobalLock())
{
    // The setting is fetched afresh on each call, so a switch changed between two runs takes
    // effect at the next Generate.
    CText value;
    thread.GetFeatureSwitch(CText(name), value);
    return value.IsEmpty() || value.IsEqualString("on");
}

// The explicit count carries the bytes over without relying on a terminator, and an empty text
// never has its character pointer read.
std::string Bytes(const CText& text)
{
    return text.IsEmpty() ? std::string() : std::string(text.GetString(), text.GetCharCount());
}

}  // namespace

// ---- Factories of the Java action ------------------------------------------------

TDataSource* TJavaQuerySpecification::CreateDataSource(TQueryThread* thread)
{
    return new (std::nothrow) TJavaDataSource(thread, "", "");
}

// Allocation does not throw: when memory runs out the result is null, which the caller has to
// expect.
TQueryGenerator* TJavaQuerySpecification::CreateGenerator(TQueryThread* thread, TDataSource* connection)
{
    return new (std::nothrow) TJavaQueryGenerator(thread, this, connection);
}

// Execute passes the executor on as an untyped pointer, so a connection of another kind must be
// turned away here by its kind code.
bool TJavaQuerySpecification::AcceptsDataSource(TDataSource* connection, TQueryThread*)
{
    return connection != nullptr && connection->GetKindCode() == kJavaDataSourceKind;
}

// ---- The executor ----------------------------------------------------------------

TJavaQueryGenerator::TJavaQueryGenerator(TQueryThread* thread, TJavaQuerySpecification* action,
                                         TDataSource* source)
    : TQueryGenerator(thread, action, source), java(action)
{
}

TJavaQueryGenerator::~TJavaQueryGenerator() = default;

// Works on a copy, so the action keeps its texts as written. IsAllowedPeer depends on that when it
// compares against the unexpanded host and port.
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
    // Both switches must allow the run, and they are asked before any meta tag is expanded, so a
    // refused action evaluates none of its texts.
    if (!SwitchAllows(*thread, "javaSwitch") || !SwitchAllows(*thread, "externalSwitch")) {
        CText detail("Java action is not available");
        thread->ReportError(errnum::kFeatureDisabled, &detail);
        return;
    }
    // Tags are expanded first because they may supply part of the path that ResolveFilePath then
    // works on.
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
    // The check needs the expanded Server and Port, so it follows them; it precedes the arguments,
    // whose tags stay unevaluated when the peer is refused.
    if (!IsAllowedPeer()) {
        CText detail("Java server ");
        detail.AppendText(Server);
        detail.AppendChar(':');
        detail.AppendText(Port);
        detail.AppendString(" is not allowed");
        thread->ReportError(errnum::kFeatureDisabled, &detail);
        return;
    }
    for (const CText& parameter : java->Parameters)
        AddArgument(Expanded(parameter));
}

bool TJavaQueryGenerator::IsAllowedPeer() const
{
    // Request data must not point the server at a host and port of its
    // choosing: the pair must be one the administrator listed or, without
    // a list, the one the application file itself names.
    const std::string pair = Bytes(Server) + ":" + Bytes(Port);
    const std::string list = ServerSetting(thread, kJavaHostsSetting);
    // Without a list the comparison is exact, case included. A host written as a meta tag that
    // expands to "apphost" therefore differs from its own source text and is refused until the
    // list names it.
    if (list.empty())
        return pair == Bytes(java->JavaServer) + ":" + Bytes(java->JavaServerPort);
    std::string entry;
    // The added space closes the last entry, so it is compared like the others. The list "a:1,
    // b:2" yields "a:1", an empty entry between comma and space, and "b:2"; the empty one cannot
    // match, since a pair holds at least the colon.
    for (const char c : list + ' ') {
        if (c != ',' && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            entry += c;
            continue;
        }
        // The sizes are compared first because one length is passed for both texts; this also
        // stops "apphost:40" from matching "apphost:4000".
        if (entry.size() == pair.size() && EqualFoldedAscii(entry.data(), pair.data(), static_cast<uint32_t>(pair.size())))
            return true;
        entry.clear();
    }
    return false;
}

int16_t TJavaQueryGenerator::Execute()
{
    if (dataSource == nullptr)
        return kDsGeneralError;
    return dataSource->ExecuteSQL(static_cast<const void*>(this));
}
