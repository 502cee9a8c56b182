// The executors of the actions that change rows, derived from the search
// generator (dbactions/SqlGenerator.h), which supplies the FROM list, the
// criteria condition, the value rules and the row window:
//
//   TSQLChangeGenerator  what the three share: the run with AutoCommit,
//                        the refusal of a change whose criteria were all
//                        skipped, and one value item made into SQL
//   TSQLDeleteGenerator  DELETE FROM tables WHERE criteria
//   TSQLInsertGenerator  INSERT INTO table (columns) VALUES (values)
//   TSQLUpdateGenerator  UPDATE tables SET column=value,... WHERE criteria
//
// None uses table aliases or qualifies a column, and none yields rows.
// A value reaches the statement as one number, NULL, a typed literal or
// bound parameter of the data source, or an apostrophe literal with its
// quotes doubled, whatever its switches say; a column name made by meta-tag
// expansion follows the identifier rule of the search generator.
//
// Ownership and threads: one generator per run of one action; the thread,
// the action and the data source are borrowed. Everything runs on the
// request's thread under the process-wide lock.
#pragma once

#include <cstdint>

#include "dbactions/SqlGenerator.h"
#include "threads/Threads.h"

class TDeleteSpecification;
class TInsertSpecification;
class TUpdateSpecification;
struct ValueRecord;

class TSQLChangeGenerator : public TSQLSearchGenerator {
public:
    TSQLChangeGenerator(TQueryThread* thread, TDeleteSpecification* action, TDataSource* source);

    // The statement (nothing runs when generation refused it); after a
    // successful one, Commit(false) when the action's AutoCommit is set (the
    // data source skips it inside an open transaction). The commit's own
    // result is not returned.
    int16_t Execute() override REQUIRES(GetGlobalLock());

protected:
    // After BuildWhere: criteria that name columns but gave no condition
    // (every one skipped for an empty value) would change every row, so
    // the statement is refused with an error on the request. An action
    // without criteria changes every row as designed.
    void RefuseWhenCriteriaSkipped() REQUIRES(GetGlobalLock());

    // One value item made ready for the statement.
    struct TPreparedValue {
        CText column;         // the column as it is written
        CText table;          // only for data dictionary lookups
        CText value;          // SQL text when ready, else the plain value
        bool ready = false;   // a literal, typed literal or bound parameter
        bool quote = false;   // QuoteValue is true
        bool isNull = false;  // NullValue is true
        bool known = false;   // the data dictionary has the column
        uint32_t kind = 0;    // its DataType when known
    };
    // Expands and resolves the column (false when it is refused) and
    // expands and formats the value by the column's kind and QuoteValue.
    bool PrepareValue(const ValueRecord& record, TPreparedValue& out) REQUIRES(GetGlobalLock());
    // An empty value becomes NULL on a Kestro SQL source, for a column the
    // dictionary does not know, and for a kind other than 'TEXT', 'vcha',
    // 'lcha' and (when keepText) 'text'.
    bool EmptyMeansNull(const TPreparedValue& item, bool keepText) const;
    // Appends a value that is not ready: a number or NULL as it stands, any
    // other text as an apostrophe literal.
    void AppendPlainValue(CText& out, const CText& value) const;
    void AppendNull(CText& out) const;

    TDeleteSpecification* deleteAction;
};

class TSQLDeleteGenerator : public TSQLChangeGenerator {
public:
    TSQLDeleteGenerator(TQueryThread* thread, TDeleteSpecification* action, TDataSource* source);
    // "DELETE FROM " tables " " [" WHERE " condition]; empty without tables.
    void Generate() override REQUIRES(GetGlobalLock());
};

class TSQLInsertGenerator : public TSQLChangeGenerator {
public:
    TSQLInsertGenerator(TQueryThread* thread, TInsertSpecification* action, TDataSource* source);
    // "INSERT INTO " tables " (" columns ") VALUES (" values ")"; empty
    // unless tables, columns and values are all there.
    void Generate() override REQUIRES(GetGlobalLock());

private:
    TInsertSpecification* insertAction;
    CText columnList;
    CText valueList;
};

class TSQLUpdateGenerator : public TSQLChangeGenerator {
public:
    TSQLUpdateGenerator(TQueryThread* thread, TUpdateSpecification* action, TDataSource* source);
    // "UPDATE " tables "  SET " assignments [" WHERE " condition]; empty
    // unless tables and assignments are there.
    void Generate() override REQUIRES(GetGlobalLock());

private:
    TUpdateSpecification* updateAction;
    CText setList;
};
