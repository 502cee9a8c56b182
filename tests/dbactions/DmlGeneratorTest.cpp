// The INSERT, UPDATE and DELETE statements as generated: the worked forms,
// how each value is written by its column's kind and its switches, hostile
// values and names, and the refusal of a change whose criteria were all
// left out.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/ErrorNumbers.h"
#include "dbactions/DmlGenerators.h"
#include "datasources/OdbcDataSource.h"
#include "dbactions/SourceSpecifications.h"
#include "server/ErrorRecords.h"
#include "tests/datasources/SearchActionBuilder.h"
#include "tests/dbactions/ValueItems.h"
#include "tests/metatags/TagRequest.h"

namespace {

using dmltest::AddValue;
using dmltest::Item;
using searchtest::SearchBuilder;

std::string Str(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

// An ODBC data source of a Kestro SQL back end.
class KestroSource : public TODBCDataSource {
public:
    // The generator learns the back end from this answer alone, so no connection is needed to test
    // that form of the SQL.
    bool IsKestroSQL() const override { return true; }
};

class DmlGeneratorTest : public tagrequest::TagRequest {
protected:
    // The statement of action on an (unconnected) ODBC data source.
    std::string Sql(TDeleteSpecification& action, bool kestro = false)
    {
        // Storing a new source destroys the one of the call before. That is allowed because the
        // generator is local and is gone by then.
        source = kestro ? std::make_unique<KestroSource>() : std::make_unique<TODBCDataSource>();
        std::unique_ptr<TQueryGenerator> generator(action.CreateGenerator(&request, source.get()));
        generator->Generate();
        CText text;
        generator->GetText(text);
        // An empty result stands both for nothing to write and for a refused statement. HasError
        // tells the two apart.
        return Str(text);
    }
    // Looks through all collected records, so an error left by an earlier step also counts. Clear
    // the list first where that matters.
    bool HasError(int32_t number)
    {
        for (uint32_t i = 0; i < request.GetErrorCount(); ++i) {
            if (request.errors.RecordAt(i)->number1 == number)
                return true;
        }
        return false;
    }

    std::unique_ptr<TDataSource> source;
};

TEST_F(DmlGeneratorTest, WorkedStatements)
{
    TInsertSpecification insert;
    // The criterion is there to show that an insert takes no notice of it: no WHERE appears in the
    // statement.
    SearchBuilder(insert).Table("Customers").Where({.column = "Ignored", .value = "x"});
    AddValue(insert, {.name = "Name", .value = "Smith"});
    AddValue(insert, {.name = "City", .value = "Paris"});
    EXPECT_EQ(Sql(insert), "INSERT INTO Customers (Name,City) VALUES ('Smith','Paris')");

    TUpdateSpecification update;
    SearchBuilder(update).Table("Customers").Where({.column = "Name", .value = "Smith"});
    AddValue(update, {.name = "City", .value = "Rome"});
    // No value is given: the null switch alone makes the column NULL.
    AddValue(update, {.name = "Phone", .null = "true"});
    // The comparison is exact down to the two spaces before SET, so a change in spacing fails here
    // too.
    EXPECT_EQ(Sql(update), "UPDATE Customers  SET City='Rome',Phone=NULL WHERE (Name='Smith')");

    // Without criteria every row is meant: the statement says so.
    TUpdateSpecification all;
    SearchBuilder(all).Table("Customers");
    AddValue(all, {.name = "Vip", .value = "0", .quote = "false"});
    EXPECT_EQ(Sql(all), "UPDATE Customers  SET Vip=0");

    TDeleteSpecification deletion;
    // The join and the order are set to show that neither reaches a DELETE. Only the table list is
    // taken over, and the space after it stays.
    SearchBuilder(deletion)
        .Table("Customers")
        .Table("Orders")
        .Join("Customers", "Id", kJoinEqual, "Orders", "CustId")
        .Order("Name", "Customers", "true");
    EXPECT_EQ(Sql(deletion), "DELETE FROM Customers,Orders ");
    // The same action is extended and generated again. The text follows its present state, and the
    // join is still left out of the WHERE.
    SearchBuilder(deletion).Where({.column = "City", .value = "Paris"});
    EXPECT_EQ(Sql(deletion), "DELETE FROM Customers,Orders  WHERE (City='Paris')");

    // Nothing to write: no statement.
    TInsertSpecification noValues;
    SearchBuilder(noValues).Table("Customers");
    // No values for an insert, or no tables for a delete, gives an empty text and not half a
    // statement.
    EXPECT_EQ(Sql(noValues), "");
    TDeleteSpecification noTables;
    EXPECT_EQ(Sql(noTables), "");
}

struct ValueCase {
    const char* name;
    Item item;
    // Four characters and the NUL. An empty kind means that the column gets no dictionary entry at
    // all.
    char kind[5];  // the column's kind in the data dictionary; "" none
    const char* inserted;
    const char* updated;
};

TEST_F(DmlGeneratorTest, ValuesByKindAndSwitches)
{
    // The cases with <@VAR v> expand to this text, or bind it as a parameter when the column is
    // known as a character column.
    PutLocal("v", "Rome");
    // The column's kind decides what an empty value becomes, and one case differs between the two
    // statements: an empty value of a "text" column is '' in an INSERT but NULL in an UPDATE.
    // Quotes already in the value are not added again: '5' stays '5', and "a'b" in double quotes
    // becomes 'a''b'.
    const ValueCase cases[] = {
        {"empty character value", {.name = "C", .value = ""}, "vcha", "''", "''"},
        {"empty text value", {.name = "C", .value = ""}, "text", "''", "NULL"},
        {"empty number value", {.name = "C", .value = ""}, "long", "NULL", "NULL"},
        {"empty value of an unknown column", {.name = "C", .value = ""}, "", "NULL", "NULL"},
        {"NullValue wins", {.name = "C", .value = "x", .null = "TRUE"}, "vcha", "NULL", "NULL"},
        {"own quotes are kept", {.name = "C", .value = "'5'"}, "long", "'5'", "'5'"},
        {"double quotes become an apostrophe literal", {.name = "C", .value = "\"a'b\""}, "", "'a''b'", "'a''b'"},
        {"a number unquoted", {.name = "C", .value = "42", .quote = "false"}, "", "42", "42"},
        {"a number of a decimal column", {.name = "C", .value = "4.5"}, "deci", "4.5", "4.5"},
        {"a character value is bound", {.name = "C", .value = "<@VAR v>"}, "vcha", "?", "?"},
        {"expanded and quoted", {.name = "C", .value = "<@VAR v>"}, "", "'Rome'", "'Rome'"},
        {"the empty unquoted value of a character column is a literal",
         {.name = "C", .value = "", .quote = "false"},
         "vcha",
         "''",
         "''"},
        {"apostrophes doubled", {.name = "C", .value = "O'Brien"}, "", "'O''Brien'", "'O''Brien'"},
    };
    for (const ValueCase& c : cases) {
        TInsertSpecification insert;
        TUpdateSpecification update;
        // The update is handled through an insert pointer, so both actions get exactly the same
        // table, dictionary and value.
        for (TInsertSpecification* action : {static_cast<TInsertSpecification*>(&insert),
                                              static_cast<TInsertSpecification*>(&update)}) {
            SearchBuilder b(*action);
            b.Table("T");
            // Without an entry the column is unknown, which is a case of its own: its empty value
            // is written as NULL, where a character column gets ''.
            if (*c.kind != '\0')
                b.Dictionary("T", "C", c.kind);
            AddValue(*action, c.item);
        }
        EXPECT_EQ(Sql(insert), std::string("INSERT INTO T (C) VALUES (") + c.inserted + ")") << c.name;
        EXPECT_EQ(Sql(update), std::string("UPDATE T  SET C=") + c.updated) << c.name;
    }

    // A Kestro SQL back end takes NULL for every empty value.
    TInsertSpecification insert;
    // The same column and value give '' on the plain source, as the first case above shows. Only
    // the back end differs.
    SearchBuilder(insert).Table("T").Dictionary("T", "C", "vcha");
    AddValue(insert, {.name = "C", .value = ""});
    EXPECT_EQ(Sql(insert, true), "INSERT INTO T (C) VALUES (NULL)");
}

TEST_F(DmlGeneratorTest, ColumnNames)
{
    // Expanded, split from a known table, never qualified by the generator.
    PutLocal("col", "City");
    TUpdateSpecification update;
    SearchBuilder(update).Table("Customers").Dictionary("Customers", "Vip", "long");
    AddValue(update, {.name = "<@VAR col>", .value = "Paris"});
    // Customers is a table of this action, so its prefix is taken off and Vip remains. The value
    // keeps its quotes although the column is a "long"; the "deci" column in the cases above gets
    // its number without them.
    AddValue(update, {.name = "Customers.Vip", .value = "1"});
    EXPECT_EQ(Sql(update), "UPDATE Customers  SET City='Paris',Vip='1'");
}

TEST_F(DmlGeneratorTest, HostileValuesStayValuesAndHostileNamesAreRefused)
{
    // Some texts begin like a number or like NULL. Looking only at the start would let them
    // through unquoted, so the whole value has to qualify.
    const char* hostile[] = {"x'); DROP TABLE T; --", "1; DELETE FROM T", "1 OR 1=1", "' OR ''='",
                             "NULL); DROP TABLE T; --"};
    for (const char* value : hostile) {
        PutLocal("v", value);
        // Turning quoting off has an effect only on a real number. These texts come out quoted
        // either way, so both rounds expect the same statement.
        for (const char* quote : {"true", "false"}) {
            TInsertSpecification insert;
            SearchBuilder(insert).Table("T");
            AddValue(insert, {.name = "C", .value = "<@VAR v>", .quote = quote});
            // Builds the expected literal independently of the generator: each apostrophe is
            // doubled and the whole is put in quotes. For example, O'B would become 'O''B'.
            std::string quoted = "'";
            for (const char* p = value; *p != '\0'; ++p)
                quoted += *p == '\'' ? std::string("''") : std::string(1, *p);
            quoted += "'";
            EXPECT_EQ(Sql(insert), "INSERT INTO T (C) VALUES (" + quoted + ")") << value;
        }
    }

    // A column name cannot be turned into a literal as a value can. A name that holds more than a
    // name therefore makes the whole statement fail.
    PutLocal("col", "C=1; DROP TABLE T; --");
    TUpdateSpecification update;
    SearchBuilder(update).Table("T");
    AddValue(update, {.name = "<@VAR col>", .value = "1"});
    // Sql() hides its generator, and this test also needs Execute. A null source is enough,
    // because the refusal comes before any source is used.
    std::unique_ptr<TQueryGenerator> generator(update.CreateGenerator(&request, nullptr));
    generator->Generate();
    CText sql;
    generator->GetText(sql);
    EXPECT_EQ(Str(sql), "");
    EXPECT_EQ(generator->Execute(), kDsGeneralError);
    EXPECT_TRUE(HasError(errnum::kInvalidValue));
}

TEST_F(DmlGeneratorTest, ChangesWhoseCriteriaWereAllLeftOutAreRefused)
{
    // name is empty: the criterion is left out, and the change would reach
    // every row.
    PutLocal("name", "");
    TDeleteSpecification deletion;
    SearchBuilder(deletion).Table("T").Where({.column = "Name", .value = "<@VAR name>"});
    TUpdateSpecification update;
    SearchBuilder(update).Table("T").Where({.column = "Name", .value = "<@VAR name>"});
    AddValue(update, {.name = "City", .value = "x"});
    for (TDeleteSpecification* action :
         {static_cast<TDeleteSpecification*>(&deletion), static_cast<TDeleteSpecification*>(&update)}) {
        // Errors pile up in the request. Without clearing them, the second action would pass on
        // the error left by the first.
        request.errors.RemoveAll();
        EXPECT_EQ(Sql(*action), "");
        EXPECT_TRUE(HasError(errnum::kInvalidValue));
        // Execute must fail as well as the text being empty; otherwise a caller that ignores the
        // text could take the refused change for a success.
        std::unique_ptr<TQueryGenerator> generator(action->CreateGenerator(&request, nullptr));
        generator->Generate();
        EXPECT_EQ(generator->Execute(), kDsGeneralError);
    }

    // A criterion kept for its empty value still limits the change.
    TDeleteSpecification kept;
    // The include switch keeps a criterion whose value is empty and writes it as IS NULL. The
    // statement then has a WHERE again and is not refused.
    SearchBuilder(kept).Table("T").Where({.column = "Name", .value = "<@VAR name>", .include = true});
    request.errors.RemoveAll();
    EXPECT_EQ(Sql(kept), "DELETE FROM T  WHERE (Name IS NULL)");
    // No error may be recorded here, since an error beside a usable statement would still report a
    // failure.
    EXPECT_EQ(request.GetErrorCount(), 0u);
}

}  // namespace
