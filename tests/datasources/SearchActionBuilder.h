// Fills a Search action the way its application file would, for the
// generator tests.
#pragma once

#include <cstdint>
#include <string>

#include "dbactions/SearchAction.h"

namespace searchtest {

// Fills a TSearchSpecification entry by entry, so that a generator test can state a whole search
// in one chained expression. Each SearchBuilder call adds one entry to the matching list of the
// action and returns the builder, so the order of calls becomes the order of tables, columns and
// conditions. Where and Having share one path, through Add, and differ only in the list they
// append to.
inline uint32_t Code(const char (&s)[5])
{
    return FourCharCode(s);
}

// One condition with defaults, so a test sets just the fields it is about. Untouched, it is a
// quoted iseq test joined by "and ", whose trailing blank is part of the text.
struct Criterion {
    const char* column = "";
    const char* op = "iseq";
    const char* value = "";
    bool quote = true;
    const char* conjunction = "and ";
    const char* table = "";
    bool include = false;
    bool null = false;
};

// Holds a reference, so the action must outlive the builder. Nothing is cleared first: a second
// builder on the same action adds to its lists.
class SearchBuilder {
public:
    explicit SearchBuilder(TSearchSpecification& action) : a(action) {}

    SearchBuilder& Table(const char* name)
    {
        a.Tables.emplace_back(name);
        return *this;
    }
    SearchBuilder& Select(const char* column, const char* table = "", const char* alias = "")
    {
        SearchColumnRecord r;
        r.ColumnName.Set(column);
        r.TableName.Set(table);
        r.ColumnAlias.Set(alias);
        a.SearchColumns.Append(r);
        return *this;
    }
    SearchBuilder& Where(const Criterion& c) { return Add(a.Criteria, c); }
    SearchBuilder& Having(const Criterion& c) { return Add(a.HavingCriteria, c); }
    // A separator that closes a group and joins the next one.
    SearchBuilder& Separator(const char* conjunction, bool having = false)
    {
        // Only the conjunction is set here; column, operator and value stay as a new record has
        // them.
        CriteriaRecord r;
        r.Conjunction.Set(conjunction);
        (having ? a.HavingCriteria : a.Criteria).Append(r);
        return *this;
    }
    SearchBuilder& Join(const char* firstTable, const char* firstColumn, uint32_t type,
                        const char* secondTable, const char* secondColumn, bool skip = false)
    {
        JoinCriteriaRecord r;
        r.FirstTable.Set(firstTable);
        r.FirstColumn.Set(firstColumn);
        r.SecondTable.Set(secondTable);
        r.SecondColumn.Set(secondColumn);
        r.JoinType = type;
        r.LegacyFlag = skip ? 1 : 0;
        a.JoinCriteria.Append(r);
        return *this;
    }
    SearchBuilder& Order(const char* column, const char* table, const char* ascending)
    {
        OrderInfoRecord r;
        r.ColumnName.Set(column);
        r.TableName.Set(table);
        r.Ascending.Set(ascending);
        a.OrderColumns.Append(r);
        return *this;
    }
    SearchBuilder& Group(const char* column, const char* table = "")
    {
        ColumnReferenceRecord r;
        r.ColumnName.Set(column);
        r.TableName.Set(table);
        a.GroupColumns.Append(r);
        return *this;
    }
    SearchBuilder& Dictionary(const char* table, const char* column, const char (&type)[5])
    {
        ColumnInfoRecord r;
        r.TableName.Set(table);
        r.ColumnName.Set(column);
        // The parameter type char[5] takes four characters and the closing NUL, so a three-letter
        // literal does not compile.
        r.DataType = Code(type);
        a.DataDictionary.Append(r);
        return *this;
    }

private:
    SearchBuilder& Add(CCriteriaArray& list, const Criterion& c)
    {
        CriteriaRecord r;
        r.Conjunction.Set(c.conjunction);
        r.Operator.Set(c.op);
        r.ColumnName.Set(c.column);
        r.TableName.Set(c.table);
        r.Value.Set(c.value);
        // The record keeps its flags as the words "true" and "false", not as bools.
        r.NullValue.Set(c.null ? "true" : "false");
        r.IncludeIfEmpty.Set(c.include ? "true" : "false");
        r.QuoteValue.Set(c.quote ? "true" : "false");
        list.Append(r);
        return *this;
    }

    TSearchSpecification& a;
};

}  // namespace searchtest
