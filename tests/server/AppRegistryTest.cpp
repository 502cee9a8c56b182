// The application registry through a real applications.ini, and the
// start-up URL against a loopback HTTP server.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "base/Crypto.h"
#include "support/HttpTestServer.h"
#include "support/StoreClock.h"
#include "tests/server/ConfigFixture.h"
#include "threads/Threads.h"

using namespace configfixture;

namespace {

class AppRegistryTest : public ConfigFixture {
protected:
    void SetUp() override
    {
        ConfigFixture::SetUp();
        Start();
    }

    // Writes applications.ini and loads it as the server does, with the
    // server password "ServerPw".
    bool LoadApps(const std::string& text)
    {
        // Every call writes the same file name and loads into the same registry, so a second
        // LoadApps in one test acts as a reload.
        const std::string path = dir.Write("applications.ini", text);
        return app->LoadApplicationRegistry(CText(path.c_str()), CText("ServerPw"));
    }
    TZarvoAppRegistry& Registry() { return app->appRegistry; }
    std::string AppFor(const char* path, const char* domain = "")
    {
        const TZarvoAppDesc* found = Registry().FindAppForPath(CText(path), CText(domain));
        return found != nullptr ? Str(found->name) : "<none>";
    }
    std::string KeyOf(const char* name)
    {
        const TZarvoAppDesc* found = Registry().FindAppByName(CText(name));
        return found != nullptr ? Str(found->key) : "<none>";
    }
    std::string AppVariable(const char* name, const char* variable)
    {
        std::unique_ptr<Variable> copy;
        if (!app->expiringStore.GetVariable(variable, KeyOf(name).c_str(), &copy) ||
            !IsScalar(copy.get()))
            return "<none>";
        // The downcast relies on the IsScalar check above, so keep that check in front of it.
        const auto& scalar = static_cast<const Scalar&>(*copy);
        return scalar.GetData() ? std::string(scalar.GetData(), scalar.GetDataSize()) : "";
    }
};

// The key as the format says, computed here from the digest bytes.
std::string ExpectedKey(const std::string& material)
{
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, material.data(), material.size());
    MD5Final(&context);
    std::string key = "APP@";
    // Each group of four digest bytes is printed last byte first, so the order is 3 2 1 0, 7 6 5 4
    // and so on. Sixteen bytes at two digits each give 32 upper-case hex digits after "APP@".
    for (int group = 0; group < 4; ++group)
        for (int byte = 3; byte >= 0; --byte) {
            // Two hex digits and the terminating null.
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", context.digest[group * 4 + byte]);
            key += hex;
        }
    return key;
}

// The declarations are chosen to collide: /shop/ is the start of /shop/admin/ and is declared
// before it, /shop2/ differs from it only before the separator, Docs uses a backslash and has no
// closing separator, and Intra is tied to a domain. Taking the first match instead of the longest
// would therefore show up as a wrong name.
constexpr char kApps[] =
    "[Applications]\nShop=\nAdmin=\nShop2=\nDocs=\nIntra=\n\n"
    "[Shop]\nPath=/shop/\nCONFIGPASSWD=ShopPw\n\n"
    "[Admin]\nPath=/shop/admin/\n\n"
    "[Shop2]\nPath=/shop2/\n\n"
    "[Docs]\nPath=\\docs\n\n"
    "[Intra]\nPath=/intra/\nDomain=corp.example\n\n";

// What is compared is the part of the path up to its last separator. For "/shop/admin/x.zaf" both
// /shop/ and /shop/admin/ start that directory and the longer one wins. "/shopping/x.zaf" finds
// nothing, because the declared path ends in a separator and "/shopping/" does not continue
// "/shop" with one.
TEST_F(AppRegistryTest, RequestPathsFindTheLongestApplicationThatStartsTheirDirectory)
{
    ASSERT_TRUE(LoadApps(kApps));
    struct Case {
        const char* path;
        const char* domain;
        const char* app;
    };
    const Case cases[] = {
        {"/shop/y.zaf", "", "Shop"},
        {"/shop/admin/x.zaf", "", "Admin"},
        {"/shop/admin", "", "Shop"},          // "admin" is the file here
        {"/old/shop/x.zaf", "", "<none>"},    // only at the start of the path
        {"/docs/shop/x.zaf", "", "Docs"},     // not Shop, found further in
        {"/shop/admin/shop/x.zaf", "", "Admin"},
        {"shop/y.zaf", "", "Shop"},           // a path without its leading separator
        {"/SHOP/Y.ZAF", "", "Shop"},
        {"\\shop\\y.zaf", "", "Shop"},
        {"/shop2/x.zaf", "", "Shop2"},
        {"/shopping/x.zaf", "", "<none>"},
        {"/docs/a.zaf", "", "Docs"},          // a '\' is added to the declared path
        {"x.zaf", "", "<none>"},
        {"/x.zaf", "", "<none>"},
        {"", "", "<none>"},
        {"/intra/a.zaf", "CORP.example", "Intra"},
        {"/intra/a.zaf", "other.example", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " @" + c.domain);
        EXPECT_EQ(c.app, AppFor(c.path, c.domain));
    }
}

// The digested text is the path, then the password, then the domain, with nothing between them.
// The path goes in upper case with backslashes and a closing separator, while the password and the
// domain keep the case they have in the file. A change to this form changes every key, and with it
// the scope under which application variables are stored.
TEST_F(AppRegistryTest, KeysDigestPathPasswordAndDomain)
{
    ASSERT_TRUE(LoadApps(kApps));
    EXPECT_EQ(ExpectedKey("\\SHOP\\ShopPw"), KeyOf("Shop"));
    // Without its own password an application takes the server's.
    EXPECT_EQ(ExpectedKey("\\SHOP\\ADMIN\\ServerPw"), KeyOf("Admin"));
    // All three parts at once: "\INTRA\", the server's "ServerPw" because the stanza has no
    // password, and the domain "corp.example".
    EXPECT_EQ(ExpectedKey("\\INTRA\\ServerPwcorp.example"), KeyOf("Intra"));
    EXPECT_TRUE(TQueryApplication::IsAppKey(CText(KeyOf("Shop").c_str())));
}

TEST_F(AppRegistryTest, MissingEmptyDuplicateAndMalformedEntries)
{
    // Copy collides with Shop although the two paths are spelled differently: "/SHOP" is
    // upper-cased and closed with a separator, which gives "\SHOP\", and both take the server
    // password, so the digested text is the same.
    ASSERT_TRUE(LoadApps("[Applications]\nGone=\nEmpty=\nShop=\nCopy=\n\n"
                         "[Empty]\n\n"
                         "[Shop]\nPath=/shop/\n\n"
                         "[Copy]\nPath=/SHOP\n\n"));
    // The listed stanza that is missing is skipped; the empty one never
    // matches a path; the copy has Shop's key and is ignored.
    ASSERT_EQ(2u, Registry().Count());
    // Entries keep the order of the [Applications] list, with the skipped ones leaving no gap, so
    // Shop, listed third, is at index 1.
    EXPECT_EQ("Empty", Str(Registry().At(0).name));
    EXPECT_EQ("Shop", Str(Registry().At(1).name));
    EXPECT_EQ("Shop", AppFor("/shop/a.zaf"));

    // A file that does not read leaves no application.
    EXPECT_FALSE(LoadApps("[Applications]\nShop=\n\n[Shop\nPath=/shop/\n"));
    // The failed load also removes the two applications of the earlier, good load; the registry
    // does not fall back to them.
    EXPECT_EQ(0u, Registry().Count());
    CText key;
    EXPECT_FALSE(Registry().GetAppKeyForPath(request.get(), key, CText("/shop/a.zaf"), CText()));
}

TEST_F(AppRegistryTest, KeyTimeoutsAndReloads)
{
    ASSERT_TRUE(LoadApps("[Applications]\nShop=\nNews=\nForever=\n\n"
                         "[Shop]\nPath=/shop/\n\n[News]\nPath=/news/\nVARIABLETIMEOUT=10\n\n"
                         "[Forever]\nPath=/forever/\nVARIABLETIMEOUT=\n\n"));
    // VARIABLETIMEOUT is multiplied by 60 to give the key's time-out, so 10 becomes 600 here and 1
    // becomes 60 after the reload. Leaving the setting out gives 4230, while an empty value gives
    // 0, so the two are not the same.
    EXPECT_EQ(4230, app->expiringStore.GetKeyTimeout(KeyOf("Shop").c_str()));
    EXPECT_EQ(600, app->expiringStore.GetKeyTimeout(KeyOf("News").c_str()));
    EXPECT_EQ(0, app->expiringStore.GetKeyTimeout(KeyOf("Forever").c_str()));

    // Started applications keep their state over a reload; new ones are
    // stale; undeclared ones go.
    Registry().FindAppByName(CText("Shop"))->state = kAppStarted;
    // Shop's path and password are unchanged, so its key is too, and that is what ties the
    // reloaded entry to the started one. The new time-out and the added Colour must still take
    // effect, although the application is not started again.
    ASSERT_TRUE(LoadApps("[Applications]\nShop=\nBlog=\n\n"
                         "[Shop]\nPath=/shop/\nVARIABLETIMEOUT=1\nColour=red\n\n[Blog]\nPath=/blog/\n\n"));
    ASSERT_EQ(2u, Registry().Count());
    EXPECT_EQ(kAppStarted, Registry().FindAppByName(CText("Shop"))->state);
    EXPECT_EQ(kAppStale, Registry().FindAppByName(CText("Blog"))->state);
    EXPECT_EQ(60, app->expiringStore.GetKeyTimeout(KeyOf("Shop").c_str()));
    EXPECT_EQ("red", AppVariable("Shop", "Colour"));
    EXPECT_EQ(nullptr, Registry().FindAppByName(CText("News")));
}

TEST_F(AppRegistryTest, TheFirstRequestStartsTheApplicationWithoutCopyingItsPassword)
{
    ASSERT_TRUE(LoadApps("[Applications]\nShop=\n\n"
                         "[Shop]\nPath=/shop/\nCONFIGPASSWD=ShopPw\nColour=blue\n\n"));
    CText key;
    // At level 2 log rows go straight to the file, which is why the row can be read back below
    // while the request is still alive.
    app->SetLoggingLevel(2);
    ASSERT_TRUE(Registry().GetAppKeyForPath(request.get(), key, CText("/shop/a.zaf"), CText()));
    EXPECT_EQ(KeyOf("Shop"), Str(key));
    // An operator can see which application a request went to.
    EXPECT_NE(std::string::npos, dir.Read("log.Test Server/Zarvo.log")
                                      .find("[Application] Shop for /shop/a.zaf"));
    EXPECT_EQ(kAppStarted, Registry().At(0).state);
    EXPECT_EQ("blue", AppVariable("Shop", "Colour"));
    // The variable holds the path as written in the file, not the upper-case backslash form that
    // goes into the key.
    EXPECT_EQ("/shop/", AppVariable("Shop", "Path"));
    EXPECT_EQ("<none>", AppVariable("Shop", "CONFIGPASSWD"));
    // The password check ignores case, although the key is digested from the password exactly as
    // written. The second call shows that a longer text that merely starts with the password is
    // refused.
    EXPECT_TRUE(Registry().CheckAppConfigPassword(key, CText("shoppw")));
    EXPECT_FALSE(Registry().CheckAppConfigPassword(key, CText("ShopPw2")));

    // Marked stale (its key expired), it is started again.
    ASSERT_TRUE(Registry().MarkAppStale(key));
    // Deleting the key removes the application's variables, so the "blue" read after the next
    // request can come only from a second start.
    ASSERT_TRUE(app->expiringStore.DeleteKey(key.GetString()));
    ASSERT_TRUE(Registry().GetAppKeyForPath(request.get(), key, CText("/shop/b.zaf"), CText()));
    EXPECT_EQ("blue", AppVariable("Shop", "Colour"));

    // While disabled the registry knows no application.
    Registry().enabled = false;
    EXPECT_FALSE(Registry().GetAppKeyForPath(request.get(), key, CText("/shop/a.zaf"), CText()));
    // Disabling hides applications from lookups by key as well as by path, even though the entry
    // is still loaded.
    EXPECT_FALSE(Registry().GetAppInfo(CText(KeyOf("Shop").c_str()), nullptr, nullptr, nullptr));
}

// STARTUPURL is present in the stanza, though empty, so it may be overwritten. Colour is absent,
// so the call returns false and adds nothing. The result is read back from the file itself,
// because that is where the rule applies.
TEST_F(AppRegistryTest, AssignedApplicationVariablesReachTheFileOnlyForExistingEntries)
{
    ASSERT_TRUE(LoadApps("[Applications]\nShop=\n\n[Shop]\nPath=/shop/\nSTARTUPURL=\n\n"));
    const CText key(KeyOf("Shop").c_str());
    EXPECT_TRUE(app->UpdateAppStanzaKey(key, CText("STARTUPURL"), CText("http://h/start")));
    EXPECT_FALSE(app->UpdateAppStanzaKey(key, CText("Colour"), CText("red")));
    Entries shop;
    ASSERT_TRUE(ReadStanza(dir.File("applications.ini"), "Applications", "Shop", shop));
    EXPECT_EQ("http://h/start", Value(shop, "STARTUPURL"));
    EXPECT_EQ("<none>", Value(shop, "Colour"));
}

// A server thread that holds the global lock while it runs body; its yield
// points call onYield.
class Worker : public TThread {
public:
    std::function<void()> body;
    std::function<void()> onYield;
    // Set when body ended by an exception; read it after the thread has ended.
    bool abandoned = false;

    std::uint16_t Run() override
    {
        EnterGlobalLock();
        // The handler takes an int because the tests throw one from onYield to cut a request
        // short. Catching it here lets control reach LeaveGlobalLock in that case too; otherwise
        // the lock would stay held after the thread ended.
        try {
            body();
        } catch (int) {
            abandoned = true;
        }
        LeaveGlobalLock();
        return 0;
    }
    // The requested wait is ignored and nothing sleeps here. Tests that need time to pass advance
    // a StoreClock from onYield.
    void Yield(std::uint32_t) override
    {
        if (onYield)
            onYield();
    }
    // Returns void because ASSERT_ macros need a function without a result. A failed assertion
    // leaves this function only, not the test that called it.
    void RunToEnd()
    {
        ASSERT_EQ(0, Start());
        ASSERT_TRUE(WaitForEnd(kInfinite));
    }
};

class StartupUrlTest : public AppRegistryTest {
protected:
    // The port is known only once the test's server exists, so create the server first and then
    // call this. The time-out of 5 seconds is the limit the waiting tests below count against.
    void LoadWithStartupUrl(int port)
    {
        ASSERT_TRUE(LoadApps("[Applications]\nShop=\n\n[Shop]\nPath=/shop/\nuserAgent=ShopAgent\n"
                             "STARTUPURL=http://127.0.0.1:" + std::to_string(port) +
                             "/shop/start.zaf\n\n"));
        Put("startstopTimeout", "5");
    }
    bool StartShop(Worker& worker)
    {
        bool found = false;
        // The lambda refers to the local found, which works because RunToEnd waits for the thread
        // before this function returns. If the body is cut short by an exception, found keeps its
        // initial false.
        worker.body = [&] {
            CText key;
            found = Registry().GetAppKeyForPath(request.get(), key, CText("/shop/a.zaf"), CText());
        };
        worker.RunToEnd();
        return found;
    }
};

TEST_F(StartupUrlTest, TheStartUpUrlIsRequestedWithTheApplicationsAgent)
{
    testsupport::TestHttpServer server("HTTP/1.0 200 OK\r\n\r\nstarted");
    LoadWithStartupUrl(server.Port());
    Worker worker;
    ASSERT_TRUE(StartShop(worker));
    const std::string sent = server.Request();
    // Position 0 means that the request line opens the message; a match further in would not do.
    EXPECT_EQ(0u, sent.find("GET /shop/start.zaf HTTP/1.0\r\n")) << sent;
    EXPECT_NE(std::string::npos, sent.find("User-Agent: ShopAgent\r\n")) << sent;
    EXPECT_EQ(kAppStarted, Registry().At(0).state);

    const CText key(KeyOf("Shop").c_str());
    struct Case {
        const char* path;
        bool startup;
    };
    // A path counts when it is the tail of the start-up URL, ignoring case and the kind of
    // separator, so the bare "start.zaf" matches. The empty path is refused, and so is a longer
    // address that merely ends in the same "/shop/start.zaf".
    for (const Case& c : {Case{"/shop/start.zaf", true}, Case{"\\SHOP\\START.ZAF", true},
                          Case{"start.zaf", true}, Case{"/shop/other.zaf", false},
                          Case{"", false}, Case{"http://127.0.0.1:1/x/shop/start.zaf", false}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.startup, Registry().IsStartupUrlRequest(key, CText(c.path)));
    }
}

// The answer is never released, so the wait can end only by the clock. One pass brings 3 × 0.96 =
// 2.88 s, still under the limit of 5, and the second brings 5.76 s, hence exactly two yields.
// Reaching the limit still counts as a start: the key is found and the state is started.
TEST_F(StartupUrlTest, AServerThatNeverAnswersDelaysTheStartOnlyUntilTheTimeOut)
{
    testsupport::TestHttpServer server("HTTP/1.0 200 OK\r\n\r\nlate", /*holdAnswer=*/true);
    LoadWithStartupUrl(server.Port());
    testsupport::StoreClock clock(1000);
    Worker worker;
    int yields = 0;
    bool busyMeanwhile = false;
    worker.onYield = [&] {
        ++yields;
        // Sampled from inside the wait, the only moment at which the application is expected to be
        // busy.
        busyMeanwhile = Registry().IsAppBusy(Registry().At(0).key);
        clock.Advance(3);  // store seconds of 960 ms: two passes exceed 5 s
    };
    ASSERT_TRUE(StartShop(worker));
    EXPECT_TRUE(busyMeanwhile);
    EXPECT_EQ(2, yields);
    EXPECT_EQ(kAppStarted, Registry().At(0).state);
}

// One pass adds 0.96 s, so four passes make 3.84 s, which is under the limit of 5. Fewer than five
// yields therefore shows that the answer, not the time-out, ended the wait.
TEST_F(StartupUrlTest, OtherRequestsRunWhileTheStartUpUrlIsAwaited)
{
    testsupport::TestHttpServer server("HTTP/1.0 200 OK\r\n\r\nlate", /*holdAnswer=*/true);
    LoadWithStartupUrl(server.Port());
    testsupport::StoreClock clock(1000);
    Worker worker;
    int yields = 0;
    worker.onYield = [&] {
        ++yields;
        clock.Advance(1);  // the 5 s wait ends after about five passes
    };
    worker.body = [&] {
        CText key;
        Registry().GetAppKeyForPath(request.get(), key, CText("/shop/a.zaf"), CText());
    };
    // Started without waiting, unlike RunToEnd, because this thread must act as the other request
    // while the worker is in its fetch.
    ASSERT_EQ(0, worker.Start());
    server.Request();
    // Another request takes the lock while the worker waits, and the
    // answer it lets through ends the wait before the time-out.
    AcquireGlobalLock();
    server.Answer();
    ReleaseGlobalLock();
    // yields is a plain int written by the worker, so it must not be read before the thread has
    // ended.
    ASSERT_TRUE(worker.WaitForEnd(TThread::kInfinite));
    EXPECT_LT(yields, 5);
    EXPECT_EQ(kAppStarted, Registry().At(0).state);
}

// The exception leaves the fetch at its first yield and is caught in Worker::Run. On the way out
// the registry must still settle the application as started and no longer busy, or later requests
// would find it stuck in its start.
TEST_F(StartupUrlTest, ARequestAbandonedMidFetchLeavesTheApplicationStarted)
{
    testsupport::TestHttpServer server("HTTP/1.0 200 OK\r\n\r\nlate", /*holdAnswer=*/true);
    LoadWithStartupUrl(server.Port());
    Worker worker;
    worker.onYield = [] { throw 1; };  // the request's time-out
    StartShop(worker);
    EXPECT_TRUE(worker.abandoned);
    EXPECT_EQ(kAppStarted, Registry().At(0).state);
    EXPECT_FALSE(Registry().IsAppBusy(Registry().At(0).key));
}

}  // namespace
