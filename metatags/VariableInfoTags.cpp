/*
 * Answers tags that describe one variable, list the names in a scope, or purge variables. Each
 * handler declines any mode but kExpandNormal before it touches out, then reads its attributes and
 * leaves the variable access to the request thread or the application. VarInfoTag passes the
 * variable it looked up to DescribeVariable. VarNamesTag obtains a store from FindVariable, and
 * ListedNames turns that store into the rows of the array result.
 */
#include "metatags/VariableInfoTags.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "metatags/ArrayResult.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

// Names longer than this are cut, as the store's name buffers are.
constexpr uint32_t kListedNameMax = 254;

// The fact ATTRIBUTE names about variable, or nothing for an unknown one.
void DescribeVariable(const Variable& variable, const CText& attribute, CText* out)
{
    const bool isArray = variable.GetType() == VARIABLE_TYPE_ARRAY;
    // The cast holds only for the array type, so array stays null otherwise and is read only
    // behind isArray.
    const auto* array = isArray ? static_cast<const Array*>(&variable) : nullptr;
    if (attribute.IsEqualString("type")) {
        // The order of tests decides: a scalar with both an object flag and the DOM flag reports
        // OBJECT, and whatever matches no test reports TEXT.
        const uint32_t flags = variable.GetFlags();
        if (isArray)
            out->AssignString("ARRAY");
        else if (variable.GetType() == VARIABLE_TYPE_SCALAR &&
                 (flags & (VAR_OBJECT | VAR_NULL_OBJECT)) != 0)
            out->AssignString("OBJECT");
        else if (variable.GetType() == VARIABLE_TYPE_SCALAR && (flags & VAR_DOM_DOCUMENT) != 0)
            out->AssignString("DOM");
        else
            out->AssignString("TEXT");
    } else if (attribute.IsEqualString("rows")) {
        // The last row number serves as the row count; a variable that is not an array reports 0.
        out->AssignULong(isArray ? static_cast<uint32_t>(array->GetLastRow()) : 0);
    } else if (attribute.IsEqualString("cols")) {
        out->AssignULong(isArray ? static_cast<uint32_t>(array->GetLastCol()) : 0);
    } else if (attribute.IsEqualString("size")) {
        out->AssignULong(variable.GetDataSize());
    }
}

// The listed names of key in store: ascending by byte value, each once,
// internal ('_') names left out.
std::vector<std::string> ListedNames(VariableStore* store, const CText& key)
{
    std::vector<std::string> names;
    if (store == nullptr)
        return names;
    const uint32_t count = store->CountKeyVariables(key.GetString());
    names.reserve(count);
    char buffer[kListedNameMax + 1];
    // Store indexes start at 1, so count itself is the last valid one.
    for (uint32_t i = 1; i <= count; ++i) {
        std::unique_ptr<Variable> variable;
        // An index that yields no variable is skipped, so the list can be shorter than count.
        if (!store->GetVariableByIndex(i, key.GetString(), &variable) || variable == nullptr)
            continue;
        variable->GetName(buffer, sizeof buffer);
        if (buffer[0] != '\0' && buffer[0] != '_')
            names.emplace_back(buffer);
    }
    std::sort(names.begin(), names.end());
    // std::unique drops only neighbouring duplicates, so the sort must come first: b, a, b is
    // sorted to a, b, b and then reduced to a, b.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

bool VarInfoTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    out->Empty();
    CText name, attribute, scope;
    tag->GetAttribute(&AttributeKeyword(kAttrNAME), 1, &name, true);
    tag->GetAttribute(&AttributeKeyword(kAttrATTRIBUTE), 2, &attribute, true);
    tag->GetAttribute(&AttributeKeyword(kAttrSCOPE), 0, &scope, true);
    // Tested before expansion: a missing NAME ends here with empty output, while a name that only
    // expands to nothing still goes on to the lookup.
    if (name.IsEmpty())
        return true;
    thread->ExpandMetaTags(&name, kExpandToEnd, kExpandNormal, false, false, false);
    thread->ExpandMetaTags(&scope, kExpandToEnd, kExpandNormal, false, false, false);
    thread->ExpandMetaTags(&attribute, kExpandToEnd, kExpandNormal, false, false, false);
    // Without a visitor there is no user scope to look in yet.
    CText userKey;
    thread->GetUserKey(userKey);
    if (userKey.IsEmpty())
        return false;
    // An unknown variable leaves out empty, yet the tag still counts as handled.
    const std::unique_ptr<Variable> variable = thread->LookupVariable(name, scope);
    if (variable != nullptr)
        DescribeVariable(*variable, attribute, out);
    return true;
}

bool VarNamesTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool* referencesAsText, bool*, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    TQueryApplication* app = thread->Server();
    if (app == nullptr)
        return false;
    CText scope;
    ReadExpandedAttribute(tag, thread, kAttrSCOPE, 0, &scope);
    CText name;
    std::unique_ptr<Variable> ignored;
    VariableStore* store = nullptr;
    // Called for the store alone: the name is empty and the variable returned is not used. A
    // nonzero result declines the tag; otherwise scope serves as the key for ListedNames.
    if (app->FindVariable(thread, name, scope, ignored, store) != 0)
        return false;
    const std::vector<std::string> names = ListedNames(store, scope);

    // One column with a row for each name; when nothing is listed the array has 0 rows.
    Array array("", "", nullptr, static_cast<int32_t>(names.size()), 1);
    // Cells are numbered from 1, so names[0] goes to row 1.
    for (size_t k = 0; k < names.size(); ++k)
        array.SetCellData(static_cast<int32_t>(k) + 1, 1, names[k].data(),
                          static_cast<uint32_t>(names[k].size()));
    return StoreArrayResult(thread, tag, array, out, htmlEncode, *referencesAsText);
}

bool PurgeTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
              TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    out->Empty();
    CText name, scope;
    ReadExpandedAttribute(tag, thread, kAttrNAME, 1, &name);
    ReadExpandedAttribute(tag, thread, kAttrSCOPE, 2, &scope);
    TQueryApplication* app = thread->Server();
    // Either attribute is enough to go on. With both empty nothing is purged, so a bare tag
    // removes no variables and just yields empty text.
    if ((name.IsEmpty() && scope.IsEmpty()) || app == nullptr)
        return true;
    app->PurgeVariable(thread, name, scope);
    return true;
}
