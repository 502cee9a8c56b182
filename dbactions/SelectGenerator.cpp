/*
 * Builds the SELECT statement of a search action, with an optional COUNT statement, and runs them.
 * Generate fills one text per clause through the Build methods and joins these into sqlText;
 * Execute relies on what Generate left behind, so it must come second. The clause texts, the table
 * aliases and the refused flag are shared by the Build methods, which makes their order matter:
 * outer joins and the FROM list come before the clauses that refer to tables by alias. The ODBC
 * and Oracle generators change how joins are written, either as vendor notation in the WHERE
 * clause or, for other ODBC sources, as outer joins in the FROM list.
 */
#include "dbactions/SelectGenerator.h"

#include <cstring>

#include "base/ErrorNumbers.h"
#include "datasources/DataSource.h"
#include "datasources/OdbcDataSource.h"
#include "dbactions/SearchAction.h"
#include "server/QueryThread.h"

// thread and source may be null, as the methods here test them before use; action is used without
// a test and must be given.
TSQLSelectGenerator::TSQLSelectGenerator(TQueryThread* thread, TSearchSpecification* action,
                                         TDataSource* source)
    : TSQLSearchGenerator(thread, action, source)
{
}

void TSQLSelectGenerator::Generate()
{
    TSQLQueryGenerator::Generate();
    ResetAliases();
    // State of an earlier run has to go: several Build methods append to their text, so a second
    // Generate would repeat clauses, and an old refused flag would make Execute fail.
    refused = false;
    aggregateWarned = false;
    for (CText* text : {&fromText, &selectList, &whereText, &joinConditions, &orderBy, &groupBy,
                        &havingText, &distinctText, &countText})
        text->Empty();

    CTextSmall<32> start;
    // The start row is a text that may need expansion, so it is expanded before the thread gets
    // it. It does not become part of the statement here.
    searchAction->GetStartRow(start);
    if (thread != nullptr) {
        ExpandText(start);
        thread->SetStartRow(start);
    }

    // This order is needed: BuildOuterJoins gives its tables aliases and may begin fromText,
    // BuildFromList then adds the tables not yet listed, and the later clauses write their columns
    // with alias prefixes.
    BuildOuterJoins();
    BuildFromList(true);
    BuildSelectList();
    BuildJoinConditions();
    BuildWhere(true);
    BuildOrderBy();
    BuildGroupBy();
    BuildHaving();
    BuildDistinct();
    if (refused) {
        // Nothing of a refused statement is kept or run.
        countText.Empty();
        return;
    }
    // The count statement reuses fromText, whereText and joinConditions, so it can be built only
    // after those three are complete.
    if (searchAction->GetTotalRows())
        BuildCountQuery();
    if (dataSource != nullptr)
        dataSource->SetTotalRowsWanted(searchAction->GetTotalRows());

    // Without columns or tables no statement is put together, and nothing is appended to sqlText.
    if (selectList.IsEmpty() || fromText.IsEmpty())
        return;
    // The clauses and the longest keywords between them, written without
    // growing.
    uint32_t length = 64;
    // The keywords need at most 7 + 6 + 7 + 5 + 10 + 8 + 10 = 53 characters with their blanks,
    // which fits the 64 above. A clause added below must be counted in this list too.
    for (const CText* text : {&distinctText, &selectList, &fromText, &whereText, &joinConditions,
                              &groupBy, &havingText, &orderBy})
        length += text->GetCharCount();
    sqltext::GiveRoom(sqlText, length);
    sqltext::AppendLiteral(sqlText, "SELECT ");
    sqlText.AppendText(distinctText);
    sqlText.AppendText(selectList);
    sqltext::AppendLiteral(sqlText, " FROM ");
    sqlText.AppendText(fromText);
    AppendConditions(sqlText);
    if (!groupBy.IsEmpty()) {
        sqltext::AppendLiteral(sqlText, " GROUP BY ");
        sqlText.AppendText(groupBy);
    }
    if (!havingText.IsEmpty()) {
        sqltext::AppendLiteral(sqlText, " HAVING ");
        sqlText.AppendText(havingText);
    }
    if (!orderBy.IsEmpty()) {
        sqltext::AppendLiteral(sqlText, " ORDER BY ");
        sqlText.AppendText(orderBy);
    }
}

// Serves both the main and the count statement, so that the two filter by the same conditions.
void TSQLSelectGenerator::AppendConditions(CText& text) const
{
    if (!whereText.IsEmpty()) {
        sqltext::AppendLiteral(text, " WHERE ");
        text.AppendText(whereText);
    }
    // The keyword depends on whether a WHERE was just written: conditions W and (J) give " WHERE W
    // AND (J)", and (J) alone gives " WHERE (J)".
    if (!joinConditions.IsEmpty()) {
        if (whereText.IsEmpty())
            sqltext::AppendLiteral(text, " WHERE ");
        else
            sqltext::AppendLiteral(text, " AND ");
        text.AppendText(joinConditions);
    }
}

// A refused statement ends here with an error before the data source is asked for anything.
// Otherwise the count runs first, then the row limits are set and the main statement runs.
int16_t TSQLSelectGenerator::Execute()
{
    if (refused)
        return kDsGeneralError;
    if (searchAction->GetTotalRows() && dataSource != nullptr)
        dataSource->ExecuteCount(countText);
    SetRowLimits();
    return TSQLQueryGenerator::Execute();
}

void TSQLSelectGenerator::BuildCountQuery()
{
    // The same test as in Generate, so a count statement exists only where there is a main
    // statement to go with it.
    if (selectList.IsEmpty() || fromText.IsEmpty())
        return;
    sqltext::AppendLiteral(countText, "SELECT COUNT(*) FROM ");
    countText.AppendText(fromText);
    AppendConditions(countText);
}

bool TSQLSelectGenerator::AppendColumnReference(CText& list, const TRecordText& storedColumn,
                                                const TRecordText& storedTable)
{
    const std::string_view stored(storedColumn.c_str());
    // Only the column is tested for tags because only the column is expanded below; the table text
    // is not expanded on either path.
    if (!storedTable.IsEmpty() && !MayHoldTags(stored)) {
        // Written as stored: nothing to expand, and a given table is not
        // resolved.
        AppendAliasPrefix(list, storedTable.c_str());
        AppendWithAliases(list, stored);
        return true;
    }
    // Names are mostly short: the texts that expansion and resolving may
    // change stay inside these objects.
    CTextSmall<32> column(storedColumn.c_str());
    CTextSmall<32> table(storedTable.c_str());
    // Expansion comes first so that ResolveColumn works on the final column name. It may change
    // both table and column.
    ExpandText(column);
    ResolveColumn(table, column);
    // The stored text is passed along with the expanded one, so the check can tell what expansion
    // brought in. On refusal nothing is appended and the caller stops building its clause.
    if (!AcceptColumn(stored, table, column))
        return false;
    AppendAliasPrefix(list, sqltext::ViewOf(table));
    AppendWithAliases(list, sqltext::ViewOf(column));
    return true;
}

namespace {

// An aggregate function the minimum ODBC grammar may lack: one of the five
// names, exactly, before a '(' that a ')' follows.
bool IsAggregateCall(const char* text)
{
    const char* open = std::strchr(text, '(');
    if (open == nullptr || std::strchr(open, ')') == nullptr)
        return false;
    // Comparing the length as well rules out longer names that begin alike: "COUNTER(x)" has 7
    // characters before the bracket and "COUNT" has 5. "MAX (x)" with a blank does not match
    // either, nor does "max(x)".
    const auto length = static_cast<size_t>(open - text);
    for (const char* name : {"MAX", "MIN", "SUM", "AVG", "COUNT"}) {
        if (std::strlen(name) == length && std::strncmp(text, name, length) == 0)
            return true;
    }
    return false;
}

}  // namespace

void TSQLSelectGenerator::BuildSelectList()
{
    const CSearchColumnArray& columns = searchAction->GetSearchColumns();
    // The cast gives null for a null source as well as for another kind of source, so the odbc
    // test below also guards the use of dataSource.
    const auto* odbc = dynamic_cast<const TODBCDataSource*>(dataSource);
    const bool minimumGrammar = odbc != nullptr && thread != nullptr &&
                                dataSource->GetKindCode() == kDataSourceOdbc &&
                                odbc->GetSqlConformance() == 0;
    if (columns.GetCount() > 0)
        sqltext::GiveRoom(selectList, sqltext::kClauseRoom);
    // A refusal in an earlier clause ends this loop before its first column.
    for (uint32_t i = 0; i < columns.GetCount() && !refused; ++i) {
        const SearchColumnRecord& record = *columns.ElementAt(i);
        // aggregateWarned limits the warning to one per statement, however many aggregates the
        // list holds.
        if (minimumGrammar && !aggregateWarned && IsAggregateCall(record.ColumnName.c_str()) &&
            thread->GetLoggingLevel() >= 2) {
            thread->AddDebugRow(
                CText("[Warning] The ODBC driver may not support all aggregate functions"));
            aggregateWarned = true;
        }
        // Going by the index is enough, as each earlier pass has either written a column or left
        // the function.
        if (i > 0)
            sqltext::AppendLiteral(selectList, ",");
        if (!AppendColumnReference(selectList, record.ColumnName, record.TableName))
            return;
        // The alias follows after a blank, without AS, and is written as stored with no tag
        // expansion, for example "COUNT(*) total".
        if (!record.ColumnAlias.IsEmpty()) {
            sqltext::AppendLiteral(selectList, " ");
            sqltext::AppendView(selectList, record.ColumnAlias.c_str());
        }
    }
}

void TSQLSelectGenerator::BuildOrderBy()
{
    const COrderInfoArray& columns = searchAction->OrderColumns;
    if (columns.GetCount() > 0)
        sqltext::GiveRoom(orderBy, sqltext::kClauseRoom);
    for (uint32_t i = 0; i < columns.GetCount() && !refused; ++i) {
        const OrderInfoRecord& record = *columns.ElementAt(i);
        if (i > 0)
            sqltext::AppendLiteral(orderBy, ",");
        if (!AppendColumnReference(orderBy, record.ColumnName, record.TableName))
            return;
        // The direction is always written out, since SQL sorts ascending when none is given. An
        // XML item without an Ascending element was read as "false" and so sorts DESC.
        if (IsExpandedFlagTrue(record.Ascending))
            sqltext::AppendLiteral(orderBy, " ASC");
        else
            sqltext::AppendLiteral(orderBy, " DESC");
    }
}

// Columns go through the same AppendColumnReference as the select list, so a grouped column gets
// the same table and alias treatment as the selected one it has to match.
void TSQLSelectGenerator::BuildGroupBy()
{
    const CColumnReferenceArray& columns = searchAction->GroupColumns;
    for (uint32_t i = 0; i < columns.GetCount() && !refused; ++i) {
        const ColumnReferenceRecord& record = *columns.ElementAt(i);
        if (i > 0)
            sqltext::AppendLiteral(groupBy, ",");
        if (!AppendColumnReference(groupBy, record.ColumnName, record.TableName))
            return;
    }
}

// HAVING criteria are turned into text by the same builder as WHERE criteria. The text has no
// keyword; Generate adds that when the text is not empty.
void TSQLSelectGenerator::BuildHaving()
{
    if (refused)
        return;
    BuildWhereFromCriteria(searchAction->HavingCriteria, true, havingText);
}

void TSQLSelectGenerator::BuildDistinct()
{
    // The text brings its own blanks because Generate puts it directly between "SELECT " and the
    // list; the doubled blank in front does no harm in SQL.
    if (searchAction->GetDistinctRows())
        distinctText.AssignString(" DISTINCT ");
}

void TSQLSelectGenerator::BuildJoinConditions()
{
    const CJoinCriteriaArray& joins = searchAction->GetJoinCriteriaArray();
    // Conditions are collected separately so that the outer brackets appear only when something is
    // left: (A) and (B) become "((A) AND (B))", and no condition leaves joinConditions empty.
    CText all;
    for (uint32_t i = 0; i < joins.GetCount(); ++i) {
        const JoinCriteriaRecord& join = *joins.ElementAt(i);
        if (join.LegacyFlag != 0)
            continue;
        CText one;
        FormatJoinCondition(one, join);
        // The ODBC generator leaves the text empty for an outer join that it has placed in the
        // FROM list; skipping it avoids a stray AND.
        if (one.IsEmpty())
            continue;
        if (!all.IsEmpty())
            sqltext::AppendLiteral(all, " AND ");
        all.AppendText(one);
    }
    if (all.IsEmpty())
        return;
    sqltext::AppendLiteral(joinConditions, "(");
    joinConditions.AppendText(all);
    sqltext::AppendLiteral(joinConditions, ")");
}

// The kind of join shows in the operator alone; both columns are written the same way for every
// type.
void TSQLSelectGenerator::FormatPlainJoin(CText& out, const JoinCriteriaRecord& join)
{
    sqltext::AppendLiteral(out, "(");
    AppendAliasPrefix(out, join.FirstTable.c_str());
    AppendWithAliases(out, join.FirstColumn.c_str());
    AppendOperator(out, join.JoinType);
    AppendAliasPrefix(out, join.SecondTable.c_str());
    AppendWithAliases(out, join.SecondColumn.c_str());
    sqltext::AppendLiteral(out, ")");
}

void TSQLSelectGenerator::FormatJoinCondition(CText& out, const JoinCriteriaRecord& join)
{
    FormatPlainJoin(out, join);
}

// Oracle marks the side whose rows may be missing. A left outer join keeps the rows of the first
// table, so the second column gets the mark, as in (a.id = b.id(+)); a right outer join marks the
// first.
void TSQLSelectGenerator::FormatOracleJoin(CText& out, const JoinCriteriaRecord& join)
{
    const bool outer = join.JoinType == kJoinLeftOuter || join.JoinType == kJoinRightOuter;
    sqltext::AppendLiteral(out, "(");
    AppendAliasPrefix(out, join.FirstTable.c_str());
    AppendWithAliases(out, join.FirstColumn.c_str());
    if (join.JoinType == kJoinRightOuter)
        sqltext::AppendLiteral(out, "(+)");
    // The mark already expresses the outer join, so the comparison itself must be plain equality.
    AppendOperator(out, outer ? kJoinEqual : join.JoinType);
    AppendAliasPrefix(out, join.SecondTable.c_str());
    AppendWithAliases(out, join.SecondColumn.c_str());
    if (join.JoinType == kJoinLeftOuter)
        sqltext::AppendLiteral(out, "(+)");
    sqltext::AppendLiteral(out, ")");
}

// ---- ODBC ----

bool TODBCSelectGenerator::UsesStarJoins() const
{
    // For these sources an outer join stays a condition in the WHERE clause. A null source gives
    // false here and in UsesOracleJoins, so it is handled by the FROM list rewriting.
    return dataSource != nullptr && (dataSource->IsKestroSQL() ||
                                     dataSource->IsMicrosoftSQLServer() ||
                                     dataSource->IsSQLServer());
}

bool TODBCSelectGenerator::UsesOracleJoins() const
{
    // Star joins are ruled out first, so at most one of the two notations applies to a source.
    return dataSource != nullptr && !UsesStarJoins() && dataSource->IsOracle();
}

void TODBCSelectGenerator::AppendOperator(CText& text, uint32_t code)
{
    if ((code == kJoinLeftOuter || code == kJoinRightOuter) && UsesOracleJoins()) {
        text.AppendString("(+)");
        return;
    }
    TSQLSelectGenerator::AppendOperator(text, code);
}

// The table of an outer join: its full name and alias, the alias made and
// listed here when the table has none yet, so that BuildFromList skips it.
TOJSide TODBCSelectGenerator::OuterJoinSide(TOuterJoinRewriter& rewriter, const CText& table,
                                            const CText& column)
{
    // A name with a dot is taken as complete: "dbo.Orders" stays the full name and "Orders" serves
    // for making the alias. A bare name is looked up for its qualified form and used as it is when
    // there is none.
    const CText bare = sqltext::AfterLastDot(table);
    CText full(table);
    if (table.Find(".", 0, 1) < 0 && !FindQualifiedTableName(bare, full))
        full = bare;
    CText alias;
    // A table named in several joins keeps the alias from its first mention, so the rewriter is
    // given the same name and alias for it each time.
    if (!FindTableAlias(full, alias)) {
        MakeTableAlias(bare, alias);
        AddTableAlias(bare, full, alias);
    }
    return {rewriter.GetTableId(full, alias), rewriter.GetColumnId(column)};
}

void TODBCSelectGenerator::BuildOuterJoins()
{
    // Without a join other than an equal one there is nothing to rewrite,
    // and nothing to warn of.
    const CJoinCriteriaArray& joins = searchAction->GetJoinCriteriaArray();
    bool anyOuter = false;
    for (uint32_t i = 0; i < joins.GetCount() && !anyOuter; ++i)
        anyOuter = joins.ElementAt(i)->JoinType != kJoinEqual;
    if (!anyOuter)
        return;
    // For these sources FormatJoinCondition writes the outer joins later, so nothing must go into
    // fromText here.
    if (UsesStarJoins() || UsesOracleJoins())
        return;
    TOuterJoinRewriter rewriter;
    for (uint32_t i = 0; i < joins.GetCount(); ++i) {
        const JoinCriteriaRecord& join = *joins.ElementAt(i);
        // Equal joins stay in the WHERE clause, where FormatJoinCondition writes them.
        if (join.JoinType == kJoinEqual)
            continue;
        const TOJSide first =
            OuterJoinSide(rewriter, join.FirstTable.Get(), join.FirstColumn.Get());
        const TOJSide second =
            OuterJoinSide(rewriter, join.SecondTable.Get(), join.SecondColumn.Get());
        int result = 4;
        // A right outer join is entered as a left one with its sides exchanged, so the table whose
        // rows are all kept comes first in both calls.
        if (join.JoinType == kJoinLeftOuter)
            result = rewriter.AddOuterJoin(first, second);
        else if (join.JoinType == kJoinRightOuter)
            result = rewriter.AddOuterJoin(second, first);
        if (result == TOuterJoinRewriter::kAdded || thread == nullptr)
            continue;
        // The general number applies unless the rewriter names one of the two specific causes. The
        // loop goes on afterwards, so more than one join can be reported.
        int32_t number = errnum::kOuterJoin;
        if (result == TOuterJoinRewriter::kInnerOfSeveral)
            number = errnum::kInnerToSeveralOuter;
        else if (result == TOuterJoinRewriter::kCycle)
            number = errnum::kCyclicJoin;
        thread->ReportError(number);
    }

    const auto* odbc = dynamic_cast<const TODBCDataSource*>(dataSource);
    const bool nested = odbc != nullptr && odbc->HasNestedOuterJoins();
    const bool right = odbc != nullptr && odbc->HasRightOuterJoins();
    // verbose includes the test for a thread, which is what allows the AddDebugRow calls below to
    // use it unchecked.
    const bool verbose = thread != nullptr && thread->GetLoggingLevel() >= 3;
    if (rewriter.GetLargestTreeSize() > 2 && !nested && verbose)
        thread->AddDebugRow(
            CText("[Warning] SQL contains nested ODBC outer join, driver reports nested joins "
                  "unsupported"));
    // The trees must exist before they can be reshaped. Mirroring produces right joins and is
    // therefore kept to drivers that report them, and the count of left nested joins comes last so
    // that it judges the final shape.
    rewriter.BuildJoinTrees();
    rewriter.RotateJoinTrees();
    if (right)
        rewriter.MirrorJoinTrees();
    if (rewriter.CountLeftNestedJoins() > 0 && verbose)
        thread->AddDebugRow(CText("[Warning] ODBC outer join not fully ODBC-syntax compliant"));
    rewriter.GetFromText(fromText, true);
}

void TODBCSelectGenerator::FormatJoinCondition(CText& out, const JoinCriteriaRecord& join)
{
    // Anything but the two outer codes is an ordinary condition for every source.
    if (join.JoinType != kJoinLeftOuter && join.JoinType != kJoinRightOuter) {
        FormatPlainJoin(out, join);
        return;
    }
    // When neither notation applies, out stays empty, which tells BuildJoinConditions to leave the
    // join out of the WHERE clause.
    if (UsesStarJoins())
        FormatPlainJoin(out, join);
    else if (UsesOracleJoins())
        FormatOracleJoin(out, join);
    // Any other DBMS: the join belongs to the FROM list.
}

// ---- Oracle ----

void TOCISelectGenerator::AppendOperator(CText& text, uint32_t code)
{
    if (code == kJoinLeftOuter || code == kJoinRightOuter) {
        text.AppendString("(+)");
        return;
    }
    TSQLSelectGenerator::AppendOperator(text, code);
}

void TOCISelectGenerator::FormatJoinCondition(CText& out, const JoinCriteriaRecord& join)
{
    // No split by join type is needed, since FormatOracleJoin adds its mark for the two outer
    // codes only and writes an equal join plainly.
    FormatOracleJoin(out, join);
}
