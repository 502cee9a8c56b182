// The server object's per-application services: object creation, file
// paths of actions, and the per-data-source settings.

#include <gtest/gtest.h>

#include <string>

#include "datasources/DataSource.h"
#include "objects/metaobj/HandlerRegistration.h"
#include "tests/server/ConfigFixture.h"

using namespace configfixture;

namespace {

class AppServicesTest : public ConfigFixture {
protected:
    // Sets up two lists that differ on purpose. The server allows COM objects except Evil, and all
    // Java objects; Shop allows the COM object Cart alone and does not mention Java. The Shop list
    // is written before applications.ini, because that file names its path.
    void SetUp() override
    {
        ConfigFixture::SetUp();
        Start();
        dir.Write("objects.ini", "[Objects]\nCOM=\nJava=\n\n[COM]\nRule=Except\nObject=Evil\n\n"
                                 "[Java]\nRule=All\n\n");
        app->LoadObjectSecurity();
        dir.Write("shop-objects.ini", "[Objects]\nCOM=\n\n[COM]\nRule=Only\nObject=Cart\n\n");
        const std::string apps = dir.Write(
            "applications.ini", "[Applications]\nShop=\n\n[Shop]\nPath=/shop/\nOBJECTCONFIGFILE=" +
                                    dir.File("shop-objects.ini") + "\n\n");
        ASSERT_TRUE(app->LoadApplicationRegistry(CText(apps.c_str()), CText()));
        // This lookup does two jobs: it yields Shop's key and, as the first request for the
        // application, starts it.
        CText key;
        ASSERT_TRUE(app->appRegistry.GetAppKeyForPath(request.get(), key, CText("/shop/a.zaf"),
                                                      CText()));
        shopKey = Str(key);
    }
    bool Allowed(const char* identity, bool inShop)
    {
        // The key stays on the shared request after the call, so it is set on both branches;
        // otherwise a check outside the application would inherit Shop from the one before.
        request->applicationKey = inShop ? shopKey.c_str() : "";
        return app->IsObjectCreationAllowed(request.get(), CText(identity));
    }
    std::string Resolve(const char* file)
    {
        return Str(app->ResolveFilePath(request.get(), CText(file)));
    }

    std::string shopKey;
};

TEST_F(AppServicesTest, ObjectsMustPassTheApplicationsListAndTheServers)
{
    struct Case {
        const char* identity;
        bool inShop;
        bool allowed;
    };
    const Case cases[] = {
        {"COM://Cart", true, true},   {"COM://Other", true, false}, {"COM://Other", false, true},
        {"COM://Evil", false, false}, {"Java://Any", true, false},  {"Java://Any", false, true},
        {"Perl://x", false, false},   {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identity) + (c.inShop ? " in shop" : ""));
        EXPECT_EQ(c.allowed, Allowed(c.identity, c.inShop));
    }
}

TEST_F(AppServicesTest, TheObjectFrameworkAsksTheServerBeforeCreatingAnObject)
{
    // Construction installed the server's hook in the process environment.
    const MetaObj::ObjectSecurityCallback hook = MetaObj::GlobalEnvironment().ObjectSecurity;
    // Without this check the cases below could pass against some other callback that happens to
    // give the same answers.
    ASSERT_EQ(&ObjectCreationSecurityHook, hook);

    struct Case {
        const char* handler;
        const char* object;
        bool allowed;
    };
    // The test thread serves no request: objects.ini alone decides.
    const Case cases[] = {
        {"COM", "Cart", true}, {"COM", "Evil", false}, {"com", "Other", true},
        {"Java", "x", true},   {"Perl", "x", false},   {"", "", false},
    };
    // The type is matched without regard to case, as "com" with "Other" shows, and an empty type
    // and name are refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.handler) + "://" + c.object);
        MetaObj::CMetaObjectSecurityInfo info;
        info.handler = c.handler;
        info.object = c.object;
        EXPECT_EQ(c.allowed, hook(&info));
    }
    // A call without any information is answered with a refusal.
    EXPECT_FALSE(hook(nullptr));

    // The split form decides as the identity form does, inside an application too.
    request->applicationKey = shopKey.c_str();
    // Here the type and the name are separate arguments, and the request's Shop key brings the
    // application's list in: Cart passes, Other and Java do not, just as in the identity form.
    EXPECT_TRUE(app->IsObjectCreationAllowed(request.get(), CText("COM"), CText("Cart")));
    EXPECT_FALSE(app->IsObjectCreationAllowed(request.get(), CText("COM"), CText("Other")));
    EXPECT_FALSE(app->IsObjectCreationAllowed(request.get(), CText("Java"), CText("Any")));
}

// The steps build on one another: each prefix stays set while the next is added, so every later
// result also shows which prefix takes precedence.
TEST_F(AppServicesTest, FilePathsTakeThePrefixTheRequestMayUse)
{
    EXPECT_EQ("x.txt", Resolve("x.txt"));
    Put("absolutePathPrefix", "/data");
    // A separator is put in when the file name brings none. A name that starts with one keeps its
    // own, so "/x.txt" is not doubled and "\x.txt" gives "/data\x.txt" with the backslash
    // unchanged.
    EXPECT_EQ("/data/x.txt", Resolve("x.txt"));
    EXPECT_EQ("/data/x.txt", Resolve("/x.txt"));
    EXPECT_EQ("/data\\x.txt", Resolve("\\x.txt"));

    // A user-scope prefix counts only with the configuration privilege.
    ASSERT_EQ(kStoreDone, app->expiringStore.SetScalarData(nullptr, "absolutePathPrefix", kUserKey,
                                                         "/mine", 5, 0, nullptr));
    // The user-scope value is already stored but ignored until the privilege is granted; the same
    // stored value then wins over /data.
    EXPECT_EQ("/data/x.txt", Resolve("x.txt"));
    GrantPrivilege();
    EXPECT_EQ("/mine/x.txt", Resolve("x.txt"));

    // Inside an application its own prefix comes first.
    TQueryThread shopRequest(app.get());
    shopRequest.applicationKey = shopKey.c_str();
    ASSERT_EQ(kStoreDone, app->expiringStore.SetScalarData(nullptr, "absolutePathPrefix",
                                                         shopKey.c_str(), "/shop", 5, 0, nullptr));
    EXPECT_EQ("/shop/x.txt", Str(app->ResolveFilePath(&shopRequest, CText("x.txt"))));
}

// A data source whose answers are fixed at construction. The kind code and the two database flags
// are independent, so a source can be of the ODBC kind and still report an Oracle or Morvalent SQL
// database behind it.
class FakeDataSource : public TDataSource {
public:
    FakeDataSource(uint32_t kind, const char* name, bool oracle = false, bool mvql = false)
        : m_kind(kind), m_name(name), m_oracle(oracle), m_mvql(mvql)
    {
    }
    bool IsMorvalentSQL() const override { return m_mvql; }
    bool IsOracle() const override { return m_oracle; }
    uint32_t GetKindCode() const override { return m_kind; }
    void GetExpandedName(CText& name) const override { name = m_name; }

private:
    uint32_t m_kind;
    CText m_name;
    bool m_oracle;
    bool m_mvql;
};

TEST_F(AppServicesTest, DataSourceSettingsComeFromDsConfig)
{
    // Sales and Stock differ in SINGLETHREADED, 1 against 2. Just the value 1 makes a source
    // single-threaded; with 2, or with no entry at all, it stays multi-threaded.
    const std::string path =
        dir.Write("ds.ini", "[Data Sources]\nSales=\nStock=\nBooks=\nCrm=\n\n"
                            "[Sales]\nTYPE=odbc\nMAXCONNECTIONS=4\nSINGLETHREADED=1\n\n"
                            "[Stock]\nTYPE=odbc\nSINGLETHREADED=2\n\n"
                            "[Books]\nTYPE=Morvalent.SQL\nSINGLETHREADED=1\n\n"
                            "[Crm]\nTYPE=oracle\nMAXCONNECTIONS=9\n\n");
    ASSERT_TRUE(app->LoadDataSourceConfig(CText(path.c_str()), "Data Sources"));
    struct Case {
        FakeDataSource source;
        bool multiThreaded;
    };
    // Books is listed with the type Morvalent.SQL while the source's kind is ODBC; its entry is
    // found because the source reports that database. The last case reuses the name Stock, which
    // is multi-threaded above, so the Oracle flag alone turns the answer to false.
    const Case cases[] = {
        {FakeDataSource(kDataSourceOdbc, "Sales"), false},
        {FakeDataSource(kDataSourceOdbc, "Stock"), true},
        {FakeDataSource(kDataSourceOdbc, "Unlisted"), true},
        {FakeDataSource(kDataSourceOdbc, "Books", false, true), false},
        // An Oracle database is never shared, whatever dsConfig says.
        {FakeDataSource(kDataSourceOdbc, "Stock", true), false},
    };
    for (const Case& c : cases) {
        CText name;
        c.source.GetExpandedName(name);
        SCOPED_TRACE(Str(name));
        EXPECT_EQ(c.multiThreaded, app->IsDataSourceMultiThreaded(c.source));
    }
    // The name is the type, a dot and the stanza's name, here "odbc" and "Sales".
    EXPECT_EQ(4u, app->GetMaxConnections(CText("odbc.Sales")));
    // The comma and the tab are dropped from the name before the lookup, so this finds Crm and its
    // 9.
    EXPECT_EQ(9u, app->GetMaxConnections(CText("oracle.C,r\tm")));
    // 0 stands for "no limit configured": a listed source without the setting, an unknown source
    // and an empty name all give it.
    EXPECT_EQ(0u, app->GetMaxConnections(CText("odbc.Stock")));
    EXPECT_EQ(0u, app->GetMaxConnections(CText("odbc.Nothing")));
    EXPECT_EQ(0u, app->GetMaxConnections(CText()));
}

TEST(DataSourceKindTest, KindNames)
{
    struct Case {
        uint32_t kind;
        const char* name;
    };
    for (const Case& c : {Case{kDataSourceOdbc, "odbc"}, Case{kDataSourceOracle, "oracle"},
                          Case{kDataSourceMvql, "Morvalent.SQL"}, Case{kDataSourceFileMaker, "FMPm"},
                          Case{kDataSourceDam, "dam"}, Case{0x6D61696Cu, ""}}) {
        // Starting from "old" shows that a kind without a name clears the text rather than leaving
        // what the caller had in it.
        CText name("old");
        DataSourceKindToName(c.kind, name);
        EXPECT_EQ(c.name, Str(name));
    }
}

}  // namespace
