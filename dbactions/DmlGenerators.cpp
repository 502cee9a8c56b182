/*
 * Builds one DELETE, INSERT or UPDATE statement from an action and runs it. Each Generate collects
 * its fragments in member texts and joins them into sqlText only when the required ones are there,
 * so a generation that is given up never assembles a statement. Values go through PrepareValue,
 * which settles the column, the flags and the SQL form, before the insert and update code chooses
 * between NULL, finished SQL and a quoted literal. The condition must be built before the check
 * for skipped criteria, which reads it and sets the shared refused flag. Execute follows Generate
 * and commits only after success.
 */
#include "dbactions/DmlGenerators.h"

#include "base/ErrorNumbers.h"
#include "datasources/DataSource.h"
#include "dbactions/InsertUpdateActions.h"
#include "server/QueryThread.h"

// ---- TSQLChangeGenerator ----

TSQLChangeGenerator::TSQLChangeGenerator(TQueryThread* thread, TDeleteSpecification* action, TDataSource* source)
    : TSQLSearchGenerator(thread, action, source), deleteAction(action)
{
    // Set in the body, after the base constructors have run, so it replaces whatever they chose.
    yieldsRows = 0;
}

int16_t TSQLChangeGenerator::Execute()
{
    const int16_t result = TSQLSearchGenerator::Execute();
    // A failed statement is never followed by a commit from here, whatever the AutoCommit setting.
    if (result == kDsOk && dataSource != nullptr && deleteAction->IsAutoCommit())
        dataSource->Commit(false);
    return result;
}

void TSQLChangeGenerator::RefuseWhenCriteriaSkipped()
{
    // An earlier refusal is not reported a second time, and a condition that is not empty already
    // limits the statement.
    if (refused || !whereText.IsEmpty())
        return;
    const CCriteriaArray& criteria = deleteAction->GetCriteriaArray();
    bool namesColumns = false;
    // One named column is enough. A single criterion on column id whose value turned out empty
    // leaves whereText empty and namesColumns true, so the change is refused. Criteria with blank
    // column names leave it false, and the statement goes on without a WHERE.
    for (uint32_t i = 0; i < criteria.GetCount() && !namesColumns; ++i)
        namesColumns = !criteria.ElementAt(i)->ColumnName.IsEmpty();
    if (!namesColumns)
        return;
    // Set before the thread is tested, so the refusal holds even when there is no request to
    // report to.
    refused = true;
    if (thread != nullptr) {
        CText detail(
            "Every criterion was left out for want of a value, so the statement "
            "would change every row; nothing was changed.");
        thread->ReportError(errnum::kInvalidValue, &detail);
    }
}

bool TSQLChangeGenerator::PrepareValue(const ValueRecord& record, TPreparedValue& out)
{
    // The stored name is kept beside the expanded one because AcceptColumn takes both, and names
    // made by expansion have a rule of their own.
    const CText stored = record.Name.Get();
    out.column = stored;
    ExpandText(out.column);
    out.table.Empty();
    ResolveColumn(out.table, out.column);
    if (!AcceptColumn(stored, out.table, out.column))
        return false;

    ColumnInfoRecord info;
    out.known = deleteAction->GetDataDictionary().FindColumn(out.table, out.column, &info);
    // info is read only after a successful lookup; an unknown column has kind 0.
    out.kind = out.known ? info.DataType : 0;

    CText flag = record.QuoteValue.Get();
    ExpandText(flag);
    out.quote = IsTrueFlag(flag);
    flag = record.NullValue.Get();
    ExpandText(flag);
    out.isNull = IsTrueFlag(flag);

    // The search value rules: a value in its own quotes is taken literally,
    // anything else is expanded, numbers of numeric columns are put in the
    // back end's form, and a value to be quoted first gets the typed
    // literal or bound parameter of its column when it has one.
    CriteriaRecord target;
    // The target carries the resolved names, so the value is formatted for the column that is
    // written and not for the name as stored.
    target.ColumnName.Set(out.column);
    target.TableName.Set(out.table);
    out.value = record.Value.Get();
    out.ready = PrepareCriteriaValue(out.value, out.quote, out.kind, kOpEqual, target);
    return true;
}

bool TSQLChangeGenerator::EmptyMeansNull(const TPreparedValue& item, bool keepText) const
{
    if ((dataSource != nullptr && dataSource->IsKestroSQL()) || !item.known)
        return true;
    // keepText separates the two callers. Apart from Kestro SQL sources, an empty value for a
    // known kColumnText column stays an empty text in an INSERT, which passes true, and becomes
    // NULL in an UPDATE, which passes false.
    const bool kept = item.kind == kColumnTextUpper || item.kind == kColumnVarChar ||
                      item.kind == kColumnLongChar || (keepText && item.kind == kColumnText);
    return !kept;
}

void TSQLChangeGenerator::AppendPlainValue(CText& out, const CText& value) const
{
    // The value 5 is appended as 5, while O'Brien becomes 'O''Brien'.
    if (IsTrustedValue(value))
        out.AppendText(value);
    else
        sqltext::AppendQuoted(out, value.GetString(), value.GetCharCount());
}

void TSQLChangeGenerator::AppendNull(CText& out) const
{
    if (dataSource != nullptr)
        dataSource->AppendNullLiteral(out);
}

// ---- TSQLDeleteGenerator ----

TSQLDeleteGenerator::TSQLDeleteGenerator(TQueryThread* thread, TDeleteSpecification* action, TDataSource* source)
    : TSQLChangeGenerator(thread, action, source)
{}

void TSQLDeleteGenerator::Generate()
{
    TSQLQueryGenerator::Generate();
    fromText.Empty();
    // Must start empty, because the refusal check takes any text here for a condition.
    whereText.Empty();
    BuildFromList(false);
    BuildWhere(false);
    RefuseWhenCriteriaSkipped();
    if (refused || fromText.IsEmpty())
        return;
    sqlText.AssignString("DELETE FROM ");
    sqlText.AppendText(fromText);
    sqlText.AppendChar(' ');
    if (!whereText.IsEmpty()) {
        sqlText.AppendString(" WHERE ");
        sqlText.AppendText(whereText);
    }
}

// ---- TSQLInsertGenerator ----

TSQLInsertGenerator::TSQLInsertGenerator(TQueryThread* thread, TInsertSpecification* action, TDataSource* source)
    : TSQLChangeGenerator(thread, action, source), insertAction(action)
{}

void TSQLInsertGenerator::Generate()
{
    TSQLQueryGenerator::Generate();
    fromText.Empty();
    columnList.Empty();
    valueList.Empty();
    BuildFromList(false);

    CValueArray values;
    insertAction->GetValueList(values);
    for (uint32_t i = 0; i < values.GetCount(); ++i) {
        TPreparedValue item;
        // A refused column gives up the whole statement instead of being left out. Every earlier
        // item was therefore appended, so i > 0 is enough to place the commas and the two lists
        // stay in step.
        if (!PrepareValue(*values.RecordAt(i), item))
            return;
        if (i > 0) {
            columnList.AppendChar(',');
            valueList.AppendChar(',');
        }
        columnList.AppendText(item.column);
        // The order of the tests matters. NULL comes first, so the NullValue flag wins over any
        // value; ready text comes next, since it is SQL already and quoting it would turn it into
        // a string.
        if (item.isNull || (item.value.IsEmpty() && EmptyMeansNull(item, true)))
            AppendNull(valueList);
        else if (item.ready)
            valueList.AppendText(item.value);
        else if (item.quote)
            sqltext::AppendQuoted(valueList, item.value.GetString(), item.value.GetCharCount());
        else
            AppendPlainValue(valueList, item.value);
    }
    // An action without value items ends here, as both lists are empty.
    if (fromText.IsEmpty() || columnList.IsEmpty() || valueList.IsEmpty())
        return;
    sqlText.AssignString("INSERT INTO ");
    sqlText.AppendText(fromText);
    sqlText.AppendString(" (");
    sqlText.AppendText(columnList);
    sqlText.AppendString(") VALUES (");
    sqlText.AppendText(valueList);
    sqlText.AppendChar(')');
}

// ---- TSQLUpdateGenerator ----

TSQLUpdateGenerator::TSQLUpdateGenerator(TQueryThread* thread, TUpdateSpecification* action, TDataSource* source)
    : TSQLChangeGenerator(thread, action, source), updateAction(action)
{}

void TSQLUpdateGenerator::Generate()
{
    TSQLQueryGenerator::Generate();
    fromText.Empty();
    setList.Empty();
    whereText.Empty();
    BuildFromList(false);

    CValueArray values;
    updateAction->GetValueList(values);
    for (uint32_t i = 0; i < values.GetCount(); ++i) {
        TPreparedValue item;
        if (!PrepareValue(*values.RecordAt(i), item))
            return;
        // Tells AppendCriteriaValue whether item.value is finished SQL or still plain text.
        bool written = item.ready;
        if (item.isNull || (item.value.IsEmpty() && EmptyMeansNull(item, false))) {
            // The value is replaced by the data source's NULL literal and marked as written, so
            // that it is not treated as plain text.
            item.value.Empty();
            AppendNull(item.value);
            written = true;
        } else if (!written && !item.quote) {
            // An unquoted value is one number or NULL; anything else is quoted.
            written = IsTrustedValue(item.value);
        }
        if (i > 0)
            setList.AppendChar(',');
        setList.AppendText(item.column);
        AppendCriteriaValue(setList, kOpEqual, item.value, written);
    }
    // Built after the assignments, which is the order of the two parts in the statement;
    // parameters bound while values are prepared depend on that order.
    BuildWhere(false);
    RefuseWhenCriteriaSkipped();
    if (refused || fromText.IsEmpty() || setList.IsEmpty())
        return;
    sqlText.AssignString("UPDATE ");
    sqlText.AppendText(fromText);
    sqlText.AppendString("  SET ");
    sqlText.AppendText(setList);
    if (!whereText.IsEmpty()) {
        sqlText.AppendString(" WHERE ");
        sqlText.AppendText(whereText);
    }
}
