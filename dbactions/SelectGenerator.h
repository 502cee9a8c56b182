// The SELECT generators of the Search action: the SELECT statement and,
// when the action asks for the total row count, a COUNT statement, built
// from the action's search columns, tables, joins, criteria, order and
// group columns, having criteria and switches.
//
//   TSQLSelectGenerator   the plain form; outer joins as " *= " / " =* "
//   TODBCSelectGenerator  by the DBMS the driver reports: the " *= " form
//                         (SQL Server family), the "(+)" form (Oracle), or
//                         the ODBC outer-join escape in the FROM list
//                         (OuterJoinBuilder.h), whose tables get their
//                         aliases first, in join-record order
//   TOCISelectGenerator   the Oracle data source: the "(+)" form
//
// Names and values reach the statement under the rules of SqlGenerator.h.
//
// Ownership and threads: as every generator, one per run of one Search
// action, on the request's thread under the process-wide lock; the clause
// texts live for that run only and Generate rebuilds them all.
#pragma once

#include <cstdint>

#include "datasources/OuterJoinBuilder.h"
#include "dbactions/SqlGenerator.h"
#include "threads/Threads.h"

class TSQLSelectGenerator : public TSQLSearchGenerator {
public:
    TSQLSelectGenerator(TQueryThread* thread, TSearchSpecification* action, TDataSource* source);

    void Generate() override REQUIRES(GetGlobalLock());
    // The COUNT statement first when the action wants the total rows (its
    // failure stops nothing), then the row window and the SELECT.
    int16_t Execute() override REQUIRES(GetGlobalLock());

    // The outer joins that go into the FROM list (none here).
    virtual void BuildOuterJoins() REQUIRES(GetGlobalLock()) {}
    virtual void BuildCountQuery();
    // Appends one join condition to out; appends nothing for a join this
    // back end writes elsewhere.
    virtual void FormatJoinCondition(CText& out, const JoinCriteriaRecord& join);

    void BuildSelectList() REQUIRES(GetGlobalLock());
    void BuildJoinConditions();
    void BuildOrderBy() REQUIRES(GetGlobalLock());
    void BuildGroupBy() REQUIRES(GetGlobalLock());
    void BuildHaving() REQUIRES(GetGlobalLock());
    void BuildDistinct();

    // The COUNT statement; made only when the action wants the total rows.
    const CText& GetCountText() const { return countText; }

protected:
    // Resolves a column of the select list, ORDER BY or GROUP BY and appends
    // it with its alias prefix; false when the name was refused.
    bool AppendColumnReference(CText& list, const TRecordText& storedColumn,
                               const TRecordText& storedTable) REQUIRES(GetGlobalLock());
    // Appends " WHERE " / " AND " with the criteria and join conditions.
    void AppendConditions(CText& text) const;
    // The "(+)" form of a join condition.
    void FormatOracleJoin(CText& out, const JoinCriteriaRecord& join);
    // The plain form: (first operator second).
    void FormatPlainJoin(CText& out, const JoinCriteriaRecord& join);

    CText selectList;
    CText joinConditions;
    CText orderBy;
    CText groupBy;
    CText havingText;
    CText distinctText;
    CText countText;
    bool aggregateWarned = false;
};

class TODBCSelectGenerator : public TSQLSelectGenerator {
public:
    using TSQLSelectGenerator::TSQLSelectGenerator;

    void AppendOperator(CText& text, uint32_t code) override;
    void BuildOuterJoins() override REQUIRES(GetGlobalLock());
    void FormatJoinCondition(CText& out, const JoinCriteriaRecord& join) override;

private:
    bool UsesStarJoins() const;
    bool UsesOracleJoins() const;
    TOJSide OuterJoinSide(TOuterJoinRewriter& rewriter, const CText& table, const CText& column);
};

class TOCISelectGenerator : public TSQLSelectGenerator {
public:
    using TSQLSelectGenerator::TSQLSelectGenerator;

    void AppendOperator(CText& text, uint32_t code) override;
    void FormatJoinCondition(CText& out, const JoinCriteriaRecord& join) override;
};
