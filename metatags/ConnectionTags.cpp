/*
 * Answers two tags by having the server build a table and handing it on as an array result. Both
 * handlers pass a pointer to the builder they want to ReturnTable, which reads the two filters,
 * calls the builder and lets FinishArrayResult write the output. The table lives only for that
 * call.
 */
#include "metatags/ConnectionTags.h"

#include <memory>

#include "metatags/ArrayResult.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagIterator.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"

namespace {

using TableBuilder = std::unique_ptr<Variable> (TQueryApplication::*)(const CText&, const CText&,
                                                                     TQueryThread*);

// TYPE or DNS: by name only, one pair of quotes taken off when read and one
// more before it is expanded.
void ReadFilter(CTagIterator* tag, TQueryThread* thread, int32_t attribute, unsigned mode,
                CText* out) REQUIRES(GetGlobalLock())
{
    // Emptied first, so an absent attribute leaves an empty filter, not old text.
    out->Empty();
    if (!tag->GetAttribute(&AttributeKeyword(attribute), 0, out, true))
        return;
    out->Unquote();
    thread->ExpandMetaTags(out, kExpandToEnd, mode, false, false, false);
}

// False means there is no server object; a builder that returns no table still counts as handled,
// with empty output.
bool ReturnTable(TableBuilder build, uint8_t mode, CText* out, CTagIterator* tag,
                 bool* htmlEncode, bool* referencesAsText, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    TQueryApplication* app = thread->Server();
    if (app == nullptr)
        return false;
    CText type, name;
    ReadFilter(tag, thread, kAttrTYPE, mode, &type);
    ReadFilter(tag, thread, kAttrDNS, mode, &name);
    out->Empty();
    // The builders take the name before the type, the reverse of the reading order above.
    std::unique_ptr<Variable> table = (app->*build)(name, type, thread);
    if (table != nullptr)
        FinishArrayResult(thread, tag, *table, out, htmlEncode, *referencesAsText);
    return true;
}

}  // namespace

bool ConnectionsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                    bool* referencesAsText, bool* /*sqlEncode*/, TQueryThread* thread)
{
    return ReturnTable(&TQueryApplication::BuildConnectionList, mode, out, tag, htmlEncode,
                       referencesAsText, thread);
}

bool DataSourceStatusTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                         bool* referencesAsText, bool* /*sqlEncode*/, TQueryThread* thread)
{
    // Unlike ConnectionsTag, which passes its mode on to the filters' expansion, this tag answers
    // in normal mode only.
    if (mode != kExpandNormal)
        return false;
    return ReturnTable(&TQueryApplication::BuildDataSourceStatus, kExpandNormal, out, tag,
                       htmlEncode, referencesAsText, thread);
}
