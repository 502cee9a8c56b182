// Generated INSERT, UPDATE and DELETE statements run against SQLite and
// PostgreSQL through the ODBC data source, each checked with a direct query:
// the rows changed, hostile values stored as text, the refusal of a change
// whose criteria were all left out, and when AutoCommit commits.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datasources/OdbcDataSource.h"
#include "datasources/QueryGenerator.h"
#include "dbactions/SourceSpecifications.h"
#include "tests/datasources/DatabaseFixture.h"
#include "tests/datasources/OdbcScratchTable.h"
#include "tests/datasources/SearchActionBuilder.h"
#include "tests/dbactions/ValueItems.h"
#include "tests/metatags/TagRequest.h"

namespace {

using dmltest::AddValue;
using odbctest::Database;
using odbctest::Errors;
using odbctest::Rows;
using searchtest::SearchBuilder;

// Each test runs once for each database, on a scratch table that starts with the rows 1 Smith
// Paris and 2 Jones Rome.
class DmlGeneratorOdbcTest : public odbctest::DatabaseFixture {
protected:
    void SetUp() override
    {
        odbctest::DatabaseFixture::SetUp();
        // A skip inside the base SetUp only returns from that function. Without this test the code
        // below would go on to use a database that is not there.
        if (IsSkipped())
            return;
        scratch = std::make_unique<odbctest::ScratchTable>(request, db, "zvd_");
        ASSERT_TRUE(scratch->connected);
        table = scratch->name;
        // A borrowed pointer: scratch owns the data source, so source must not be used once
        // scratch is reset.
        source = scratch->source.get();
    }
    // Resetting an empty pointer does nothing, so this also suits a test that was skipped before
    // scratch was made.
    void TearDown() override { scratch.reset(); }
    Rows Table() { return scratch->Read(); }
    // The parameter is the base of all three kinds, and CreateGenerator picks the statement. The
    // result of Generate is not looked at, since a refused statement makes Execute return an
    // error.
    int16_t Execute(TDeleteSpecification& action)
    {
        std::unique_ptr<TQueryGenerator> generator(action.CreateGenerator(&request, source));
        generator->Generate();
        return generator->Execute();
    }
    // An Insert of one row (Id, Name, City) into the table.
    std::unique_ptr<TInsertSpecification> InsertOf(const char* id, const char* name, const char* city)
    {
        auto insert = std::make_unique<TInsertSpecification>();
        // Only Name gets a dictionary entry, as a character column. Id and City stay unknown to
        // the generator, which matters for an empty City.
        SearchBuilder(*insert).Table(table.c_str()).Dictionary("", "Name", "vcha");
        AddValue(*insert, {.name = "Id", .value = id, .quote = "false"});
        AddValue(*insert, {.name = "Name", .value = name});
        AddValue(*insert, {.name = "City", .value = city});
        return insert;
    }

    std::unique_ptr<odbctest::ScratchTable> scratch;
    std::string table;
    TODBCDataSource* source = nullptr;
};

TEST_P(DmlGeneratorOdbcTest, InsertUpdateAndDeleteChangeTheRowsMeant)
{
    PutLocal("name", "Brown");
    EXPECT_EQ(kDsOk, Execute(*InsertOf("3", "<@VAR name>", "")));

    TUpdateSpecification update;
    // Only Smith is in Paris at this point. Jones is in Rome and the new row has no city, so one
    // row becomes Lyon.
    SearchBuilder(update).Table(table.c_str()).Where({.column = "City", .value = "Paris"});
    AddValue(update, {.name = "City", .value = "Lyon"});
    EXPECT_EQ(kDsOk, Execute(update)) << Errors(request);

    TDeleteSpecification deletion;
    SearchBuilder(deletion).Table(table.c_str()).Where({.column = "Name", .value = "Jones"});
    EXPECT_EQ(kDsOk, Execute(deletion)) << Errors(request);

    // City of Brown: empty character value with no dictionary entry is NULL.
    EXPECT_EQ(Table(), (Rows{{"1", "Smith", "Lyon"}, {"3", "Brown", ""}}));

    // An action that never had criteria means the whole table and is carried out, unlike one whose
    // criteria dropped out because their values were empty.
    TDeleteSpecification all;
    SearchBuilder(all).Table(table.c_str());
    EXPECT_EQ(kDsOk, Execute(all)) << Errors(request);
    EXPECT_EQ(Table(), Rows{});
}

TEST_P(DmlGeneratorOdbcTest, HostileValuesAreStoredAsText)
{
    // The text names the real scratch table. If it ever ran as SQL, the table would be gone and
    // reading the rows below would fail.
    const std::string drop = "x'); DROP TABLE " + table + "; --";
    const std::vector<std::string> values = {drop, "' OR ''='", "O'Brien", "a\\'b"};
    // Ids from 10 up sort after the two starting rows. Each value takes two ids, one for each
    // quote switch: 10 and 11 for the first value, 12 and 13 for the second.
    int id = 10;
    for (const std::string& value : values) {
        PutLocal("v", value);
        for (const char* quote : {"true", "false"}) {
            TInsertSpecification insert;
            SearchBuilder(insert).Table(table.c_str());
            // The temporary string lives until the whole call has ended, so the pointer stays
            // valid while AddValue uses it.
            AddValue(insert, {.name = "Id", .value = std::to_string(id++).c_str(), .quote = "false"});
            AddValue(insert, {.name = "Name", .value = "<@VAR v>", .quote = quote});
            EXPECT_EQ(kDsOk, Execute(insert)) << value << Errors(request);
        }
    }
    // An update by a hostile value changes nothing and breaks nothing.
    PutLocal("v", "x' OR '1'='1");
    // Were the value taken as SQL, its OR would match every row and change each City. As text it
    // matches no Name, so Smith is still in Paris below.
    TUpdateSpecification update;
    SearchBuilder(update).Table(table.c_str()).Where({.column = "Name", .value = "<@VAR v>"});
    AddValue(update, {.name = "City", .value = "<@VAR v>", .quote = "false"});
    EXPECT_EQ(kDsOk, Execute(update)) << Errors(request);

    const Rows rows = Table();
    // The size is asserted first because the loop indexes the rows directly: value i was stored in
    // rows 2 + 2i and 3 + 2i.
    ASSERT_EQ(rows.size(), 2u + 2u * values.size());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "Smith", "Paris"}));
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(rows[2 + 2 * i][1], values[i]);
        EXPECT_EQ(rows[3 + 2 * i][1], values[i]);
    }
}

TEST_P(DmlGeneratorOdbcTest, AChangeWhoseCriteriaWereAllLeftOutChangesNothing)
{
    // An empty value drops its criterion from the statement. What is left would reach both rows,
    // so generation refuses it and the table stays as it was.
    PutLocal("name", "");
    TDeleteSpecification deletion;
    SearchBuilder(deletion).Table(table.c_str()).Where({.column = "Name", .value = "<@VAR name>"});
    EXPECT_NE(kDsOk, Execute(deletion));
    TUpdateSpecification update;
    SearchBuilder(update).Table(table.c_str()).Where({.column = "Name", .value = "<@VAR name>"});
    AddValue(update, {.name = "City", .value = "Nowhere"});
    EXPECT_NE(kDsOk, Execute(update));
    EXPECT_EQ(Table(), (Rows{{"1", "Smith", "Paris"}, {"2", "Jones", "Rome"}}));
}

TEST_P(DmlGeneratorOdbcTest, AutoCommitCommitsAfterSuccessOnlyAndNotInsideATransaction)
{
    // The connection stops committing by itself, as inside a transaction.
    source->SetTransactionIsolation(0);

    // InsertOf leaves AutoCommit at its default of true, so this row is committed as soon as its
    // statement succeeds.
    std::unique_ptr<TInsertSpecification> kept = InsertOf("3", "Kept", "x");
    EXPECT_EQ(kDsOk, Execute(*kept)) << Errors(request);
    std::unique_ptr<TInsertSpecification> pending = InsertOf("4", "Pending", "x");
    // This row stays uncommitted. A commit by any later action would keep it as well, which is how
    // a wrong commit would show.
    pending->SetAutoCommit(false);
    EXPECT_EQ(kDsOk, Execute(*pending)) << Errors(request);
    // A failed statement commits nothing, AutoCommit or not.
    TDeleteSpecification failing;
    // The table does not exist, so the statement is generated and fails only when it is run.
    SearchBuilder(failing).Table((table + "_missing").c_str());
    EXPECT_NE(kDsOk, Execute(failing));
    // Undoes what is still open, which is the pending row. Two starting rows and "Kept" remain.
    source->Rollback();
    EXPECT_EQ(Table().size(), 3u);  // "Kept", not "Pending"

    // Inside an open transaction the commit is left to its end.
    source->BeginTransaction(1, 0);
    source->SetTransactionIsolation(0);
    EXPECT_EQ(kDsOk, Execute(*InsertOf("5", "InTransaction", "x"))) << Errors(request);
    // Passing false rolls the transaction back. Row 5 disappears although its action had
    // AutoCommit on, so the action did not commit by itself.
    EXPECT_TRUE(source->EndTransaction(false));
    const Rows rows = Table();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2][1], "Kept");
}

// The label becomes the end of each test's name, so the labels must differ and hold only
// characters that gtest allows there.
INSTANTIATE_TEST_SUITE_P(Databases, DmlGeneratorOdbcTest, ::testing::ValuesIn(odbctest::Databases()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
