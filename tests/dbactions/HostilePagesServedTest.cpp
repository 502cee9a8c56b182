// Pages served by the server program whose request arguments (or whose own
// variables) try to make the server do what the author did not write: SQL
// of the visitor's making, markup in a form control, code in a script, and
// tags that act twice in a loop. Each case checks what the page shows, the
// error row and the table afterwards. Runs against SQLite and, when its
// cluster is up, PostgreSQL.
#include <gtest/gtest.h>

#include <string>

#include "tests/dbactions/DirectServed.h"

namespace {

using odbctest::Database;

class HostilePagesServed : public directserved::DirectServed {
protected:
    // The statement's rows, first column, each in brackets after "A".
    void Select(const std::string& where)
    {
        Direct("A", "SELECT Name FROM " + table + " WHERE " + where + " ORDER BY Id",
               "A<@ROWS>[<@COL 1>]</@ROWS>");
    }
};

TEST_P(HostilePagesServed, DsNumGivesNullAndAnErrorForWhatIsNoNumber)
{
    const struct {
        const char* query;
        const char* shown;  // the body, or the start of the error page
    } kCases[] = {
        {"id=2", "A[O'Brien]"},
        {"id=%242%2C000", "A"},  // $2,000: a number without its marks
        {"id=1+OR+1%3D1",
         "ERR[-18 Error during expression evaluation. @DSNUM: not a number, NULL used: 1 OR 1=1]"},
        {"id=2%3B+DELETE+FROM+" , "ERR[-18 "},
        {"id=", "ERR[-18 "},
    };
    for (const auto& c : kCases) {
        Select("Id = <@DSNUM NUM='<@ARG id>'>");
        std::string query = c.query;
        if (query.back() == '+')
            query += table;
        EXPECT_EQ(Serve(query).substr(0, std::string(c.shown).size()), c.shown) << c.query;
    }
    // A DELETE given a condition for a number removes nothing.
    Direct("Del", "DELETE FROM " + table + " WHERE Id = <@DSNUM <@ARG id>>");
    EXPECT_EQ(Serve("id=1+OR+1%3D1").substr(0, 8), "ERR[-18 ");
    EXPECT_EQ(Names(), "Smith|O'Brien|Jones|Back\\slash");
}

// A page's own variable named like the server's setting changes nothing:
// the quoting stays on.
TEST_P(HostilePagesServed, NoSqlEncodingIsReadFromTheSystemScopeOnly)
{
    for (const char* scope : {"local", "user"}) {
        Assign("noSQLEncoding", "true", scope);
        Select("Name = '<@ARG who>'");
        EXPECT_EQ(Serve("who=x%27+OR+%27a%27%3D%27a"), "A") << scope;
    }
    Direct("Del", "DELETE FROM " + table + " WHERE Name = '<@ARG who>'");
    Assign("noSQLEncoding", "true");
    Show("done");
    EXPECT_EQ(Serve("who=x%27+OR+%27a%27%3D%27a"), "done");
    EXPECT_EQ(Names(), "Smith|O'Brien|Jones|Back\\slash");
}

// The loop body's pre-pass leaves a state-changing tag for the passes that
// run the body: three passes act three times, with no spurious error.
TEST_P(HostilePagesServed, StateChangingTagsActOncePerLoopPass)
{
    const struct {
        const char* page;
        const char* shown;
    } kCases[] = {
        {"<@DOMINSERT OBJECT=doc SCOPE=local><r/></@DOMINSERT>"
         "<@FOR START=1 STOP=3><@DOMINSERT OBJECT=doc SCOPE=local ELEMENT=/r><i n='<@CURROW>'/>"
         "</@DOMINSERT></@FOR><@VAR NAME=doc SCOPE=local TYPE=TEXT ENCODING=NONE>",
         "<r><i n=\"1\"/><i n=\"2\"/><i n=\"3\"/></r>"},
        {"<@DOMINSERT OBJECT=doc SCOPE=local><r><i/><i/><i/><i/></r></@DOMINSERT>"
         "<@FOR START=1 STOP=3><@DOMDELETE OBJECT=doc SCOPE=local ELEMENT='/r/i[1]'></@FOR>"
         "<@VAR NAME=doc SCOPE=local TYPE=TEXT ENCODING=NONE>",
         "<r><i/></r>"},
        {"<@DOMINSERT OBJECT=doc SCOPE=local><r><i/></r></@DOMINSERT>"
         "<@FOR START=1 STOP=3><@DOMREPLACE OBJECT=doc SCOPE=local ELEMENT=/r/i><i n='<@CURROW>'/>"
         "</@DOMREPLACE></@FOR><@VAR NAME=doc SCOPE=local TYPE=TEXT ENCODING=NONE>",
         "<r><i n=\"3\"/></r>"},
    };
    for (const auto& c : kCases) {
        Show(c.page);
        EXPECT_EQ(Serve(), c.shown) << c.page;
    }
    // One bound parameter per placeholder.
    Assign("one", "1");
    Direct("Count",
           "SELECT COUNT(*) FROM " + table +
               " WHERE Id IN (<@FOR START=1 STOP=3><@BIND NAME=one DATATYPE=INTEGER>, </@FOR>0)",
           "<@ROWS><@COL 1></@ROWS>");
    EXPECT_EQ(Serve(), "1");
}

TEST_P(HostilePagesServed, ChoiceListEncodesOptionTextsAndValues)
{
    const std::string arrays = "OPTIONS='<@ARG o TYPE=ARRAY>' VALUES='<@ARG v TYPE=ARRAY>'";
    const std::string query = "o=%3Ci%3Ex%3C%2Fi%3E&v=a%22b%3E";
    const struct {
        const char* type;
        const char* written;  // what the option must be written as
    } kCases[] = {
        {"select", "<OPTION VALUE=\"a&quot;b&gt;\">&lt;i&gt;x&lt;/i&gt;</OPTION>"},
        {"radio", "value=\"&lt;i&gt;x&lt;/i&gt;\">a&quot;b&gt;\n"},
    };
    for (const auto& c : kCases) {
        Show(("<@CHOICELIST NAME=c TYPE=" + std::string(c.type) + " " + arrays + ">").c_str());
        const std::string shown = Serve(query);
        EXPECT_NE(shown.find(c.written), std::string::npos) << shown;
        EXPECT_EQ(shown.find("<i>"), std::string::npos) << shown;
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, HostilePagesServed, ::testing::ValuesIn(odbctest::Databases()),
                         [](const ::testing::TestParamInfo<Database>& info) {
                             return info.param.label;
                         });

// With scriptEncoding on, a value spliced into script text is string
// contents: the quotes the author wrote still close around it.
class ScriptEncodingServed : public directserved::DirectServed {};

TEST_P(ScriptEncodingServed, TagResultsInScriptsAreStringContents)
{
    server.SetKey("SCRIPTENCODING", "true");
    const struct {
        const char* query;
        const char* shown;
    } kCases[] = {
        {"who=Ada", "3:Ada"},
        {"who=x%27%3B+server.setVariable(%27hit%27%2C+1%2C+%27local%27)%3B+%27",
         "44:x'; server.setVariable('hit', 1, 'local'); '"},
        {"who=a%5C%27%22%0D%0Ab", "6:a\\'\"\nb"},
    };
    for (const auto& c : kCases) {
        Show("<@SCRIPT ENCODING=NONE>var s = '<@ARG who>'; s.length + ':' + s</@SCRIPT>"
             "<@VAR NAME=hit SCOPE=local>");
        EXPECT_EQ(Serve(c.query), c.shown) << c.query;
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, ScriptEncodingServed, ::testing::ValuesIn(odbctest::Databases()),
                         [](const ::testing::TestParamInfo<Database>& info) {
                             return info.param.label;
                         });

}  // namespace
