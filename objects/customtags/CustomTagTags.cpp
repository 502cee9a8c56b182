/*
 * Two tag handlers work on the custom tag registries: one rebuilds a registry in place, the other
 * lists the registered tags as an array. Both first turn SCOPE into a RegistryScope, and an
 * unknown word ends the call before a registry is touched. The reload checks the requester's right
 * before it clears anything, then fills the same registry from the directory it remembers. The
 * listing keeps pointers into the registries' records until its table is filled, so no reload may
 * come in between.
 */
#include "objects/customtags/CustomTagTags.h"

#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "base/Text.h"
#include "metatags/ArrayResult.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagIterator.h"
#include "objects/customtags/CustomTagRegistry.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableLookup.h"

namespace {

// Any stands for a SCOPE that is absent or empty: the listing then filters nothing, while the
// reload takes it as the server-wide registry.
enum class RegistryScope { Any, System, Application, Unknown };

// SCOPE, unquoted and expanded in mode; empty gives empty.
RegistryScope ReadScope(CTagIterator* tag, uint8_t mode, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    CText scope;
    tag->GetAttribute(&AttributeKeyword(kAttrSCOPE), 0, &scope, true);
    // Expanding before the tests lets SCOPE be given by another meta tag; one that expands to
    // nothing counts as Any, not Unknown.
    thread->ExpandMetaTags(&scope, kExpandToEnd, mode, false, false, false);
    if (scope.IsEmpty())
        return RegistryScope::Any;
    if (scope.CompareNoCase(CText(kScopeSystem)) == 0)
        return RegistryScope::System;
    if (scope.CompareNoCase(CText(kScopeApplication)) == 0)
        return RegistryScope::Application;
    return RegistryScope::Unknown;
}

bool RefusePrivilege(TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    const CText detail("Insufficient security privileges");
    thread->ReportError(errnum::kInvalidPassword, &detail);
    return false;
}

// The requester's user-scope configPasswd matches the application's
// configuration password. An empty password opens nothing, so that an
// application without one cannot be reloaded by anyone.
bool HoldsAppPassword(TQueryApplication& server, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    const char* data = nullptr;
    uint32_t length = 0;
    if (server.GetVariableData(thread, CText(kConfigPasswordName), CText("user"), data, length) != 0 ||
        length == 0)
        return false;
    CText password;
    password.AssignBytes(data, length);
    return server.CheckAppConfigPassword(thread->applicationKey, password);
}

}  // namespace

bool ReloadCustomTags(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                      TQueryThread* thread)
{
    out->Empty();
    const RegistryScope scope = ReadScope(tag, mode, thread);
    if (scope == RegistryScope::Unknown)
        return false;
    TQueryApplication* server = thread->Server();
    if (server == nullptr)
        return false;
    TCustomTagRegistry* registry = nullptr;
    if (scope == RegistryScope::Application) {
        // The password is tested before the registry is looked up, so a requester without it gets
        // the same refusal whether or not the application has a registry.
        if (!HoldsAppPassword(*server, thread))
            return RefusePrivilege(thread);
        registry = server->GetAppCustomTagRegistry(thread->applicationKey);
        if (registry == nullptr) {
            thread->ReportError(errnum::kFileNotInApplication);
            return false;
        }
    } else {
        if (!server->HasConfigPrivilege(thread))
            return RefusePrivilege(thread);
        registry = &server->customTags;
    }
    // The scan only appends, so without this step the old tags would remain and their changed
    // versions would be refused as duplicates. ClearAll keeps Directory, which is why the scan can
    // be given null.
    registry->ClearAll();
    registry->ScanDirectory(nullptr);
    return true;
}

bool CustomTagsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                   bool* referencesAsText, bool*, TQueryThread* thread)
{
    out->Empty();
    const RegistryScope scope = ReadScope(tag, mode, thread);
    if (scope == RegistryScope::Unknown) {
        thread->ReportError(errnum::kFileNotInApplication);
        return false;
    }
    TQueryApplication* server = thread->Server();
    if (server == nullptr)
        return false;

    // Rows are gathered first because the array needs its row count when it is constructed. The
    // pointers borrow from the records and dangle once a registry is cleared.
    struct Row {
        const CText* tag;
        const CText* package;
        const char* scope;
    };
    std::vector<Row> rows;
    for (uint32_t index = 0;; ++index) {
        const TCustomTagRegistry* registry = server->GetCustomTagRegistryAt(index);
        if (registry == nullptr)
            break;
        if ((scope == RegistryScope::System && !registry->IsSystem) ||
            (scope == RegistryScope::Application && registry->IsSystem))
            continue;
        const char* word = registry->IsSystem ? "System" : "Application";
        // Unlike FindTag, this includes tags whose object is unresolved, so a listed tag is not
        // necessarily callable.
        for (uint32_t i = 0; i < registry->Tags.Count(); ++i) {
            const TTagDef& definition = *registry->Tags.At(i);
            rows.push_back({&definition.Name,
                            definition.Package != nullptr ? &definition.Package->Id : nullptr, word});
        }
    }

    // Row 0 holds the column titles and is not part of the size: two tags give a size of 2, with
    // data in rows 1 and 2, and no tags give titles alone.
    Array table("", "", nullptr, static_cast<int32_t>(rows.size()), 3);
    const auto cell = [&table](int32_t row, int32_t column, const char* bytes, uint32_t length) {
        table.SetCellData(row, column, bytes, length);
    };
    cell(0, 1, "Tag Name", 8);
    cell(0, 2, "Package Name", 12);
    cell(0, 3, "Scope", 5);
    int32_t at = 1;
    for (const Row& row : rows) {
        cell(at, 1, row.tag->GetString(), row.tag->GetCharCount());
        if (row.package != nullptr)
            cell(at, 2, row.package->GetString(), row.package->GetCharCount());
        cell(at, 3, row.scope, static_cast<uint32_t>(std::char_traits<char>::length(row.scope)));
        ++at;
    }
    return StoreArrayResult(thread, tag, table, out, htmlEncode, *referencesAsText);
}
