// The server object's services that depend on the request's application:
// object creation, file paths of actions, application passwords, custom
// tag registries, and the per-data-source settings of dsConfig.

#include "base/ErrorNumbers.h"
#include "datasources/DataSource.h"
#include "metatags/MetaTagHandler.h"
#include "objects/metaobj/MetaObjectHandler.h"
#include "server/ConfigVariables.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

// Row numbers in the dsConfig array. Each data source has a column there, and DataSourceSetting
// reads the cell where row and column meet.
constexpr int32_t kSingleThreadedRow = 2;
constexpr int32_t kMaxConnectionsRow = 1;
constexpr char kHandlerSeparator[] = "://";

}  // namespace

bool TQueryApplication::UpdateAppStanzaKey(const CText& key, const CText& name, const CText& value)
{
    return appRegistry.UpdateAppStanzaKey(key, name, value);
}

// Splits the identity and hands both parts to the overload below, which makes the decision.
// Without a separator the kind stays empty and the whole identity is the object.
bool TQueryApplication::IsObjectCreationAllowed(TQueryThread* thread, const CText& identity)
{
    // "handler://object": the handler names the kind, the rest the object.
    CText kind;
    CText object(identity);
    const int32_t at = identity.Find(kHandlerSeparator, 0, 1);
    if (at >= 0) {
        kind = identity.Left(static_cast<uint32_t>(at));
        object = identity.Right(identity.GetCharCount() - static_cast<uint32_t>(at) - 3);
    }
    return IsObjectCreationAllowed(thread, kind, object);
}

bool TQueryApplication::IsObjectCreationAllowed(TQueryThread* thread, const CText& kind,
                                                const CText& object)
{
    // The application can only narrow what the server allows: its refusal is final, but its
    // consent still leaves the decision to objectSecurity. Without a request or an application
    // key, objectSecurity decides alone.
    if (thread != nullptr && !thread->applicationKey.IsEmpty() &&
        !appRegistry.IsObjectAllowedForApp(thread->applicationKey, kind, object))
        return false;
    return objectSecurity.IsAllowed(kind, object);
}

bool ObjectCreationSecurityHook(MetaObj::CMetaObjectSecurityInfo* info)
{
    TQueryApplication* server = g_QueryApplication;
    if (server == nullptr || info == nullptr)
        return false;
    // The expiry thread and start-up code serve no request.
    auto* thread = dynamic_cast<TQueryThread*>(TThread::Current());
    // The cast gives null on a thread that is not a TQueryThread, and the check then skips the
    // application's list.
    return server->IsObjectCreationAllowed(thread, info->handler, info->object);
}

CText TQueryApplication::ResolveFilePath(TQueryThread* thread, const CText& fileName)
{
    const CText& name = ConfigName(kConfigAbsolutePathPrefix);
    CText prefix;
    // Three sources for the prefix: a privileged request searches with no scope named, a request
    // of an application reads that application's scope, and the rest read the system scope. The
    // second condition does the read itself, and only kObjectNotFound falls through, so an
    // application's empty prefix still wins over the system's.
    if (HasConfigPrivilege(thread)) {
        GetVariableText(thread, name, CText(), prefix);
    } else if (thread != nullptr && !thread->applicationKey.IsEmpty() &&
               GetVariableText(nullptr, name, thread->applicationKey, prefix) != errnum::kObjectNotFound) {
        // The application's own prefix.
    } else {
        GetVariableText(nullptr, name, CText(kScopeSystem), prefix);
    }
    // Expanded before the test for empty, so that a prefix whose tags yield nothing leaves the
    // file name as it is. Without a request the tags stay unexpanded.
    if (thread != nullptr)
        thread->ExpandMetaTags(&prefix, kExpandToEnd, kExpandNormal, false, true, false);
    if (prefix.IsEmpty())
        return fileName;
    CText path(prefix);
    // With the prefix "/web", both "a.htm" and "/a.htm" become "/web/a.htm". An empty name reads
    // as '\0' and gets the slash too.
    const char first = fileName.IsEmpty() ? '\0' : fileName.GetString()[0];
    if (first != '/' && first != '\\')
        path.AppendChar('/');
    path.AppendText(fileName);
    return path;
}

bool TQueryApplication::CheckAppConfigPassword(const CText& key, const CText& password)
{
    return appRegistry.CheckAppConfigPassword(key, password);
}

TCustomTagRegistry* TQueryApplication::FindCustomTagRegistry(const CText& tag,
                                                             const CText& applicationKey)
{
    if (tag.IsEmpty())
        return nullptr;
    // The application's registry is asked first, so its tag hides a server-wide tag of the same
    // name.
    if (!applicationKey.IsEmpty())
        if (TCustomTagRegistry* own = appRegistry.FindCustomTagRegistryForTag(tag, applicationKey))
            return own;
    return customTags.FindTag(tag.GetString()) != nullptr ? &customTags : nullptr;
}

TCustomTagRegistry* TQueryApplication::GetCustomTagRegistryAt(uint32_t index)
{
    // Index 0 is the server-wide registry and the applications' follow, shifted by one: index 3
    // here is their number 2.
    return index == 0 ? &customTags : appRegistry.GetCustomTagRegistryAt(index - 1);
}

TCustomTagRegistry* TQueryApplication::GetAppCustomTagRegistry(const CText& applicationKey)
{
    return applicationKey.IsEmpty() ? nullptr : appRegistry.GetAppCustomTagRegistry(applicationKey);
}

namespace {

// The number in dsConfig's row for the column name; 0 when the array, the
// column or the cell is missing.
uint32_t DataSourceSetting(VariableStore& store, const CText& column, int32_t row)
{
    std::unique_ptr<Variable> copy;
    store.GetVariable(ConfigName(kConfigDsConfig).GetString(), kSystemScopeKey, &copy);
    if (!IsArray(copy.get()) || column.IsEmpty())
        return 0;
    const auto& array = static_cast<const Array&>(*copy);
    // Columns count from 1, so 0 or less means that no column has this name.
    const int32_t c = array.FindColumnByName(column.GetString());
    if (c <= 0)
        return 0;
    CText text;
    const char* data = array.GetCellData(row, c);
    if (data != nullptr)
        text.AssignBytes(data, array.GetCellLength(row, c));
    uint32_t value = 0;
    // A cell that does not begin with a number leaves 0, the same answer as a missing cell.
    ScanUnsigned(text, value);
    return value;
}

}  // namespace

bool TQueryApplication::IsDataSourceMultiThreaded(const TDataSource& source)
{
    // The column is named by kind and source name joined with a dot. A Morvalent SQL source goes
    // under the kDataSourceMvql name whatever its own kind code is.
    CText column;
    if (source.IsMorvalentSQL())
        DataSourceKindToName(kDataSourceMvql, column);
    else
        DataSourceKindToName(source.GetKindCode(), column);
    if (!column.IsEmpty())
        column.AppendChar('.');
    CText name;
    source.GetExpandedName(name);
    column.AppendText(name);
    // Only a cell of 1 makes the source single-threaded. A missing array, column or cell reads as
    // 0 and so means multi-threaded.
    return DataSourceSetting(permanentStore, column, kSingleThreadedRow) != 1;
}

uint32_t TQueryApplication::GetMaxConnections(const CText& identifier)
{
    CText column(identifier);
    column.FilterChars(",\t\r\n", true);
    // The result 0 stands for a stored 0 as well as for no setting; the caller cannot tell them
    // apart.
    return DataSourceSetting(permanentStore, column, kMaxConnectionsRow);
}
