// The data-source file and the system array dsConfig, through real files.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/server/ConfigFixture.h"

using namespace configfixture;

namespace {

// Sales sets the three keys, Stock has just TYPE and NoType has no TYPE, so one load covers a full
// stanza and both kinds of gap.
constexpr char kDataSources[] = "[Data Sources]\nSales=\nStock=\nNoType=\n\n"
                                "[Sales]\nTYPE=odbc\nMAXCONNECTIONS=4\nSINGLETHREADED=1\n\n"
                                "[Stock]\nTYPE=oracle\n\n"
                                "[NoType]\nMAXCONNECTIONS=2\n\n";

class DataSourceConfigTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        // An override replaces the base SetUp, so the fixture's own preparation has to be called
        // here, before the server is started.
        ConfigFixture::SetUp();
        Start();
        GrantPrivilege();
    }

    // The dsConfig array as "r0|r1|r2" per column, columns joined by " ".
    std::string Grid()
    {
        std::unique_ptr<Variable> copy;
        if (!app->permanentStore.GetVariable("dsConfig", kSystemScopeKey, &copy) ||
            !IsArray(copy.get()))
            return "<none>";
        const auto& array = static_cast<const Array&>(*copy);
        std::string grid;
        // Columns count from 1 but rows from 0: row 0 holds kind and name, row 1 the connection
        // limit, row 2 the single-thread flag.
        for (int32_t c = 1; c <= array.GetLastCol(); ++c) {
            if (c > 1)
                grid += " ";
            for (int32_t r = 0; r <= array.GetLastRow(); ++r) {
                if (r > 0)
                    grid += "|";
                const char* data = array.GetCellData(r, c);
                // A cell without data adds nothing between the bars, so a column of three blank
                // cells reads "||".
                grid += data != nullptr ? std::string(data, array.GetCellLength(r, c)) : "";
            }
        }
        return grid;
    }

    bool Load(const std::string& path) { return app->LoadDataSourceConfig(CText(path.c_str()), "Data Sources"); }
};

TEST_F(DataSourceConfigTest, LoadsOneColumnPerDataSource)
{
    ASSERT_TRUE(Load(dir.Write("ds.ini", kDataSources)));
    // Row 0 is TYPE, a dot and the stanza name, so NoType without a TYPE becomes ".NoType".
    // Numbers that the stanza leaves out read as 0.
    EXPECT_EQ("odbc.Sales|4|1 oracle.Stock|0|0 .NoType|2|0", Grid());
    CText cell;
    // The column is addressed by its row 0 text instead of a number; row 1 of odbc.Sales is its
    // MAXCONNECTIONS, 4.
    ASSERT_EQ(0, app->GetVariableText(nullptr, CText("dsConfig[1,odbc.Sales]"), CText("system"), cell));
    EXPECT_EQ("4", Str(cell));
}

TEST_F(DataSourceConfigTest, BadFilesWarnAndKeepWhatWasLoaded)
{
    ASSERT_TRUE(Load(dir.Write("ds.ini", kDataSources)));
    const std::string loaded = Grid();

    EXPECT_FALSE(Load(dir.File("missing.ini")));
    EXPECT_FALSE(Load(dir.Write("nodir.ini", "[Other]\nA=1\n\n")));
    // Neither a missing file nor one without the directory stanza may touch the array, so it is
    // compared with the grid taken before both loads.
    EXPECT_EQ(loaded, Grid());
    const std::string log = dir.Log();
    EXPECT_NE(std::string::npos, log.find("Could not read dsConfig from file " + dir.File("missing.ini")));
    EXPECT_NE(std::string::npos, log.find("Could not read Data Sources from file " + dir.File("nodir.ini")));

    // A listed data source without its stanza stops the load; those before
    // it are in the array.
    EXPECT_FALSE(Load(dir.Write("broken.ini", "[Data Sources]\nSales=\nGone=\nStock=\n\n"
                                              "[Sales]\nTYPE=odbc\n\n[Stock]\nTYPE=oracle\n\n")));
    // The old contents are gone: Sales shows 0|0 instead of 4|1. The array already has three
    // columns, but Gone and Stock stay blank, although Stock has a valid stanza.
    EXPECT_EQ("odbc.Sales|0|0 || ||", Grid());
    EXPECT_NE(std::string::npos,
              dir.Log().find("Incorrect format for " + dir.File("broken.ini") +
                             ".  Configuration variable dsConfig could not be loaded."));
}

TEST_F(DataSourceConfigTest, WritingKeepsRecognisedKindsAndRoundTrips)
{
    const std::string path = dir.Write("ds.ini", kDataSources);
    // The save receives no path, so its target has to be in dsConfigFile beforehand.
    Put("dsConfigFile", path);
    ASSERT_TRUE(Load(path));
    // Kind spelled as in the cell; a column without a kind is left out.
    std::unique_ptr<Variable> copy;
    ASSERT_TRUE(app->permanentStore.GetVariable("dsConfig", kSystemScopeKey, &copy));
    // The length 10 covers "ODBC.Sales" without a terminator. The change made through this handle
    // must reach the stored array, as the save below has to write TYPE as ODBC.
    ASSERT_EQ(1, app->permanentStore.SetArrayCell(copy.get(), 0, 1, "ODBC.Sales", 10));
    ASSERT_TRUE(app->SaveDataSourceConfig(request.get()));

    Entries directory, sales;
    ASSERT_TRUE(ReadStanza(path, "Data Sources", "Data Sources", directory));
    EXPECT_EQ((Entries{{"Sales", ""}, {"Stock", ""}}), directory);
    ASSERT_TRUE(ReadStanza(path, "Data Sources", "Sales", sales));
    EXPECT_EQ((Entries{{"MAXCONNECTIONS", "4"}, {"SINGLETHREADED", "1"}, {"TYPE", "ODBC"}}), sales);

    ASSERT_TRUE(Load(path));
    // NoType was not written, so the reload builds two columns, and the changed spelling of the
    // kind survives the trip.
    EXPECT_EQ("ODBC.Sales|4|1 oracle.Stock|0|0", Grid());
}

TEST_F(DataSourceConfigTest, APageAssignmentWithoutAFileCreatesTheDefaultFile)
{
    ASSERT_TRUE(app->permanentStore.CreateArray(nullptr, "grid", "__LOCAL", 2, 1));
    std::unique_ptr<Variable> grid;
    ASSERT_TRUE(app->permanentStore.GetVariable("grid", "__LOCAL", &grid));
    // The kind itself contains a dot, so cutting at the first one would be wrong: the stanza must
    // be Books, with both leading parts in TYPE.
    ASSERT_EQ(1, app->permanentStore.SetArrayCell(grid.get(), 0, 1, "Morvalent.SQL.Books", 19));
    ASSERT_EQ(1, app->permanentStore.SetArrayCell(grid.get(), 1, 1, "3", 1));

    CText name("dsConfig");
    CText scope("system");
    // Storing into dsConfig in the system scope is enough to write the file; no save is called,
    // and dsConfigFile was not set by this test.
    ASSERT_EQ(0, app->StoreVariable(request.get(), name, scope, grid.get()));
    const std::string path = dir.File("dsConfig.ini");
    Entries books;
    ASSERT_TRUE(ReadStanza(path, "Data Sources", "Books", books));
    EXPECT_EQ("Morvalent.SQL", Value(books, "TYPE"));
    EXPECT_EQ("3", Value(books, "MAXCONNECTIONS"));
    // The chosen path must be recorded twice, in the running system variable and in the server
    // stanza on disk, which is what a later start reads.
    EXPECT_EQ(path, System("dsConfigFile"));
    EXPECT_EQ(path, Value(ServerStanzaOnDisk(), "DSCONFIGFILE"));
}

TEST_F(DataSourceConfigTest, ChangingTheFileNameWritesTheStanzaAndTheArrayThere)
{
    ASSERT_TRUE(Load(dir.Write("ds.ini", kDataSources)));
    const std::string moved = dir.File("moved.ini");
    ASSERT_EQ(0, Assign("dsConfigFile", moved));
    EXPECT_EQ(moved, Value(ServerStanzaOnDisk(), "DSCONFIGFILE"));
    Entries stock;
    // Finding Stock in the new file shows that the array was written there too, not just the
    // setting changed.
    ASSERT_TRUE(ReadStanza(moved, "Data Sources", "Stock", stock));
    EXPECT_EQ("oracle", Value(stock, "TYPE"));
}

TEST_F(DataSourceConfigTest, AFailedWriteWarnsAndLeavesTheArray)
{
    ASSERT_TRUE(Load(dir.Write("ds.ini", kDataSources)));
    app->SetLoggingLevel(1);
    // The parent directory is not created, so the file cannot be opened for writing.
    const std::string blocked = dir.File("no-such-dir/ds.ini");
    Put("dsConfigFile", blocked);
    EXPECT_FALSE(app->SaveDataSourceConfig(request.get()));
    const std::string expected = "Could not write dsConfig to file " + blocked +
                                 ".  Check value of dsConfigFile.";
    EXPECT_NE(std::string::npos, dir.Log().find(expected));
    EXPECT_NE(std::string::npos, Str(request->logText).find("[WARNING] " + expected));
    EXPECT_EQ("odbc.Sales|4|1 oracle.Stock|0|0 .NoType|2|0", Grid());
}

TEST_F(DataSourceConfigTest, TheStanzaFileIsAppliedAtStartUp)
{
    const std::string path = dir.Write("ds.ini", kDataSources);
    std::string ini = dir.Read("zvserver.ini");
    // 13 is the length of "DSCONFIGFILE=", so the path lands right behind the equals sign. The key
    // must be present, as replace throws when find returns npos, and must have no value yet.
    ini.replace(ini.find("DSCONFIGFILE="), 13, "DSCONFIGFILE=" + path);
    StartWith(ini);
    // No Load call comes before this check: the array has to be filled by the start itself.
    EXPECT_EQ("odbc.Sales|4|1 oracle.Stock|0|0 .NoType|2|0", Grid());
}

}  // namespace
