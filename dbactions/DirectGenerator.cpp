#include "dbactions/DirectGenerator.h"

#include "datasources/DataSource.h"
#include "dbactions/DirectDBMSAction.h"
#include "metatags/MetaTagHandler.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {

// Holds the request in strict SQL expansion for one statement text and puts
// the previous state back however the expansion ends.
class StrictSqlExpansion {
public:
    StrictSqlExpansion(TQueryThread& thread, bool backslashEscapes)
        : m_thread(thread),
          m_strict(thread.strictSqlEncoding),
          m_backslashes(thread.sqlBackslashEscapes)
    {
        thread.strictSqlEncoding = true;
        thread.sqlBackslashEscapes = backslashEscapes;
    }
    ~StrictSqlExpansion()
    {
        m_thread.strictSqlEncoding = m_strict;
        m_thread.sqlBackslashEscapes = m_backslashes;
    }
    StrictSqlExpansion(const StrictSqlExpansion&) = delete;
    StrictSqlExpansion& operator=(const StrictSqlExpansion&) = delete;

private:
    TQueryThread& m_thread;
    bool m_strict;
    bool m_backslashes;
};

void ExpandPlain(TQueryThread* thread, CText& text) REQUIRES(GetGlobalLock())
{
    if (thread != nullptr && !text.IsEmpty())
        thread->ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, true, false);
}

}  // namespace

TSQLCustomGenerator::TSQLCustomGenerator(TQueryThread* thread, TCustomSpecification* action,
                                         TDataSource* source)
    : TSQLQueryGenerator(thread, action, source), customAction(action)
{
}

TSQLCustomGenerator::~TSQLCustomGenerator() = default;

void TSQLCustomGenerator::Generate()
{
    TSQLQueryGenerator::Generate();
    if (customAction == nullptr)
        return;
    customAction->GetCustom(sqlText);
    if (thread == nullptr)
        return;

    CText noEncoding;
    if (TQueryApplication* app = thread->Server())
        // The server's setting alone: a page's own variable of that name
        // must not switch the quoting off.
        app->GetVariableText(thread, CText("noSQLEncoding"), CText(kSystemScopeKey),
                             noEncoding);
    const bool encode = !noEncoding.IsEqualString("true");
    if (encode) {
        StrictSqlExpansion strict(*thread,
                                  dataSource != nullptr && dataSource->EscapesBackslashes());
        thread->ExpandMetaTags(&sqlText, kExpandToEnd, kExpandNormal, false, false, true);
    } else {
        thread->ExpandMetaTags(&sqlText, kExpandToEnd, kExpandNormal, false, false, false);
    }

    CText start;
    customAction->GetStartRow(start);
    ExpandPlain(thread, start);
    thread->SetStartRow(start);
}

void TSQLCustomGenerator::SetRowRange() REQUIRES(GetGlobalLock())
{
    CText start;
    customAction->GetStartRow(start);
    ExpandPlain(thread, start);
    if (start.ToULong() == 0)
        start.AssignString("1");
    CText maximum;
    customAction->GetMaxRows(maximum);
    ExpandPlain(thread, maximum);
    // A negative maximum means no limit. The action is shared by every
    // request and keeps its own text; a text that reads negative gives no
    // limit on every run anyway.
    if (static_cast<int32_t>(maximum.ToULong()) < 0)
        maximum.Empty();
    dataSource->SetRowRange(start, maximum);
}

int16_t TSQLCustomGenerator::Execute()
{
    if (dataSource == nullptr || customAction == nullptr)
        return TSQLQueryGenerator::Execute();
    SetRowRange();
    const int16_t result = TSQLQueryGenerator::Execute();
    StoreOutputParameters();
    return result;
}

void TSQLCustomGenerator::StoreOutputParameters()
{
    TQueryApplication* app = thread != nullptr ? thread->Server() : nullptr;
    if (app == nullptr)
        return;
    for (uint32_t i = 0; i < outputVariables.size(); ++i) {
        TVarDesc& variable = outputVariables[i];
        if (!dataSource->GetBoundParamText(i, variable.value))
            continue;
        // A database value is data, never a reference to another variable.
        app->SetVariableText(thread, variable.name, variable.scope, variable.value, nullptr, 0,
                             nullptr, nullptr, AssignedTextOrigin::Outside);
    }
}
