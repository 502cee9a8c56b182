// Custom tags served end to end: a real tag package file read into the
// server's registry (and an application's), a real class file behind the
// tags' objects, and pages expanded on the request's own thread under the
// process-wide lock. Also @RELOADCUSTOMTAGS and @CUSTOMTAGS.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../classfiles/ClassFileFixture.h"
#include "base/ConfigFile.h"
#include "base/ErrorNumbers.h"
#include "objects/actions/ObjectCreation.h"
#include "objects/customtags/CustomTagRegistry.h"

using zcftest::Str;

namespace {

constexpr char kHeader[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n";

// A package "shop" whose objects are the class Cart of Shop.zcf: "Cart"
// without a scope (a fresh object per use) and "Basket" kept in the user
// variable basket.
std::string ShopPackage(const std::string& extraTags = "")
{
    return std::string(kHeader) +
           "<tagpackages><packagedef id=\"shop\"><objects>"
           "<objectdef id=\"Cart\" type=\"ZCF\"><name>Shop.zcf?Class=Cart</name></objectdef>"
           "<objectdef id=\"Basket\" type=\"ZCF\"><name>Shop.zcf?Class=Cart</name>"
           "<scope>user</scope><varname>basket</varname></objectdef>"
           "</objects><tags>"
           "<tagdef name=\"Pair\" objectid=\"Cart\"><method>Pair</method>"
           "<attrdef name=\"a\" required=\"true\"/>"
           "<attrdef name=\"b\"><defaultvalue>10</defaultvalue></attrdef></tagdef>"
           "<tagdef name=\"Bold\" objectid=\"Cart\"><method>Bold</method></tagdef>"
           "<tagdef name=\"Raw\" objectid=\"Cart\"><method>Bold</method><encoding>none</encoding></tagdef>"
           "<tagdef name=\"None\" objectid=\"Cart\"><method>Bold</method></tagdef>"
           "<tagdef name=\"Var\" objectid=\"Cart\"><method>Bold</method></tagdef>"
           "<tagdef name=\"Quiet\" objectid=\"Cart\"><method>Quiet</method></tagdef>"
           "<tagdef name=\"Missing\" objectid=\"Cart\"><method>NoSuchMethod</method></tagdef>"
           "<tagdef name=\"Orphan\" objectid=\"Nobody\"><method>Bold</method></tagdef>"
           "<tagdef name=\"Stash\" objectid=\"Basket\"><method>Bold</method></tagdef>" +
           extraTags + "</tags></packagedef></tagpackages>\n";
}

class CustomTagDispatch : public zcftest::ClassFileFixture {
protected:
    void SetUp() override
    {
        ClassFileFixture::SetUp();
        PutSystem("ZCFSearchPath", dir.Path().string() + "/");
        const std::string security = dir.Write("objects.ini", "[Objects]\nZCF=\n\n[ZCF]\nRule=All\n");
        ConfigFile file(security.c_str(), "Objects");
        ASSERT_TRUE(file.Read());
        app.objectSecurity.Load(file);
        WriteCart();
        dir.Write("tags/shop.xml", ShopPackage());
        app.customTags.IsSystem = true;
        ScanServerTags();
    }
    void TearDown() override
    {
        app.PurgeLocalScope(&request);
        ClassFileFixture::TearDown();
    }

    void ScanServerTags()
    {
        request.RunSteps([&] { app.customTags.ScanDirectory(dir.File("tags").c_str()); });
    }
    void PutUser(const char* name, const std::string& value)
    {
        request.RunSteps([&] { app.SetVariableText(&request, CText(name), CText("user"), CText(value.c_str())); });
    }
    // Pair(a, b) shows both; Bold returns markup; Quiet returns nothing.
    void WriteCart()
    {
        TClassDef cart{CText("Cart")};
        TMethodDef pair = zcftest::Method(
            "Pair", "a=<@VAR NAME=a SCOPE=method> b=<@VAR NAME=b SCOPE=method>");
        pair.Parameters = {zcftest::Parameter("a", MetaObj::CParamInfo::kIn, 1),
                           zcftest::Parameter("b", MetaObj::CParamInfo::kIn, 1)};
        pair.UseReturnValue = true;
        cart.Methods.push_back(std::move(pair));
        TMethodDef bold = zcftest::Method("Bold", "<b>hi</b>");
        bold.UseReturnValue = true;
        cart.Methods.push_back(std::move(bold));
        cart.Methods.push_back(zcftest::Method("Quiet"));
        zcftest::WriteClassFile(dir.File("Shop.zcf"), {std::move(cart)});
    }

    // The page expanded on the request's thread; the request's errors are
    // cleared first.
    std::string Expand(const std::string& page, unsigned mode = kExpandNormal, bool html = false,
                       bool references = false)
    {
        CText text;
        text.AssignBytes(page.data(), static_cast<uint32_t>(page.size()));
        request.ClearErrors();
        request.RunSteps([&] { request.ExpandMetaTags(&text, kExpandToEnd, mode, html, references, false); });
        return Str(text);
    }
    std::vector<int32_t> Errors() const
    {
        std::vector<int32_t> numbers;
        for (uint32_t i = 0; i < request.errors.GetCount(); ++i)
            numbers.push_back(request.errors.RecordAt(i)->number1);
        return numbers;
    }
    std::string FirstDetail() const
    {
        return request.errors.GetCount() == 0 ? "" : request.errors.RecordAt(0)->message2.GetString();
    }
    std::string UserBasketHandle()
    {
        std::string handle;
        request.RunSteps([&] {
            CText text;
            if (app.GetVariableText(&request, CText("basket"), CText("user"), text) == 0)
                handle = Str(text);
        });
        return handle;
    }
};

using ErrorList = std::vector<int32_t>;

TEST_F(CustomTagDispatch, AttributesBecomeTheMethodsArgumentsInDefinitionOrder)
{
    request.RunSteps([&] { app.SetVariableText(&request, CText("x"), CText("local"), CText("7")); });
    const struct {
        const char* page;
        const char* shown;
        ErrorList errors;
    } cases[] = {
        {"[<@PAIR a=x>]", "[a=x b=10]", {}},
        // Names ignore case; one pair of quotes goes; order is the definition's.
        {"[<@pair B='2' A=\"y\">]", "[a=y b=2]", {}},
        // An empty value takes the default too.
        {"[<@PAIR a=x b=''>]", "[a=x b=10]", {}},
        // The value reaches the method unexpanded and is expanded when bound.
        {"[<@PAIR a='<@VAR x>'>]", "[a=7 b=10]", {}},
        // A required attribute missing: reported, the tag gives nothing.
        {"[<@PAIR b=''>]", "[]", {errnum::kMethodParameters}},
        // The handler knows no such method.
        {"[<@MISSING>]", "[]", {errnum::kNoMethodInvocation}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shown, Expand(c.page)) << c.page;
        const ErrorList errors = Errors();
        ASSERT_FALSE(errors.empty() && !c.errors.empty()) << c.page;
        if (!c.errors.empty())
            EXPECT_EQ(c.errors.back(), errors.back()) << c.page;
        else
            EXPECT_EQ(ErrorList(), errors) << c.page;
    }
    Expand("<@PAIR>");
    EXPECT_EQ("a", FirstDetail());
}

TEST_F(CustomTagDispatch, NamesThatReachNoObjectStayInTheText)
{
    const struct {
        const char* page;
        const char* shown;
        unsigned mode;
    } cases[] = {
        {"<@NOSUCHTAG a=1>", "<@NOSUCHTAG a=1>", kExpandNormal},
        // Registered, but its object is not declared: invisible, nothing reported.
        {"<@ORPHAN>", "<@ORPHAN>", kExpandNormal},
        // Restricted mode calls nothing.
        {"<@BOLD>", "<@BOLD>", kExpandRestricted},
        // A built-in tag with a handler wins; a built-in word without one is dispatched.
        {"<@VAR NAME=nothing>|<@NONE>", "|<b>hi</b>", kExpandNormal},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shown, Expand(c.page, c.mode)) << c.page;
        EXPECT_EQ(ErrorList(), Errors()) << c.page;
    }
}

TEST_F(CustomTagDispatch, TheTagsEncodingAppliesUnlessThePageNamesOne)
{
    EXPECT_EQ("&lt;b&gt;hi&lt;/b&gt;|<b>hi</b>|<b>hi</b>",
              Expand("<@BOLD>|<@RAW>|<@BOLD ENCODING=NONE>", kExpandNormal, true));
    EXPECT_EQ("&lt;b&gt;hi&lt;/b&gt;", Expand("<@RAW ENCODING=HTML>", kExpandNormal, true));
}

TEST_F(CustomTagDispatch, AnEmptyResultGivesAReferenceToTheTemporaryResultVariable)
{
    const std::string page = Expand("<@QUIET>");
    const std::string start = "<@__REF NAME=";
    ASSERT_EQ(0u, page.find(start)) << page;
    EXPECT_NE(std::string::npos, page.find(" USERREF=__127.0.0.1LOCAL>")) << page;
    EXPECT_EQ(ErrorList(), Errors());
    // Rendered, the reference becomes the variable's (empty) value.
    EXPECT_EQ("[]", Expand("[<@QUIET>]", kExpandNormal, true, true));
}

TEST_F(CustomTagDispatch, AnObjectInAUserVariableIsMadeOnceAndFoundAfterwards)
{
    EXPECT_EQ("", UserBasketHandle());
    EXPECT_EQ("<b>hi</b>", Expand("<@STASH>"));
    const std::string first = UserBasketHandle();
    EXPECT_FALSE(first.empty());
    // The next request of the same user finds the same object.
    app.PurgeLocalScope(&request);
    EXPECT_EQ("<b>hi</b><b>hi</b>", Expand("<@STASH><@STASH>"));
    EXPECT_EQ(first, UserBasketHandle());
    // Scopeless objects are used once: no variable keeps them.
    EXPECT_EQ("<b>hi</b><b>hi</b>", Expand("<@BOLD><@BOLD>"));
    EXPECT_EQ(ErrorList(), Errors());
}

TEST_F(CustomTagDispatch, ObjectSecurityRefusalIsReportedWithTheDispatchersError)
{
    const std::string security = dir.Write("objects.ini", "[Objects]\nREC=\n\n[REC]\nRule=All\n");
    ConfigFile file(security.c_str(), "Objects");
    ASSERT_TRUE(file.Read());
    app.objectSecurity.Load(file);
    // The tag stays in the text after the handler's own error and the dispatcher's.
    EXPECT_EQ("[<@BOLD>]", Expand("[<@BOLD>]"));
    EXPECT_EQ((ErrorList{errnum::kObjectSecurity, errnum::kObjectCreate}), Errors());
    EXPECT_EQ("[<@STASH>]", Expand("[<@STASH>]"));
    EXPECT_EQ((ErrorList{errnum::kObjectSecurity, errnum::kObjectLocate}), Errors());
    EXPECT_EQ("basket", FirstDetail());
}

TEST_F(CustomTagDispatch, ReloadNeedsTheConfigurationPrivilegeAndReadsTheDirectoryAgain)
{
    std::filesystem::remove(dir.File("tags/shop.xml"));
    // Without the privilege: refused, the registry untouched.
    EXPECT_EQ("<@RELOADCUSTOMTAGS>", Expand("<@RELOADCUSTOMTAGS>"));
    EXPECT_EQ(ErrorList{errnum::kInvalidPassword}, Errors());
    EXPECT_EQ("Insufficient security privileges", FirstDetail());
    EXPECT_EQ("<b>hi</b>", Expand("<@BOLD>"));
    // Another scope word: left alone, nothing reported.
    EXPECT_EQ("<@RELOADCUSTOMTAGS SCOPE=sys>", Expand("<@RELOADCUSTOMTAGS SCOPE=sys>"));
    EXPECT_EQ(ErrorList(), Errors());

    PutSystem("configPasswd", "secret");
    PutUser("configPasswd", "SECRET");
    EXPECT_EQ("[]", Expand("[<@RELOADCUSTOMTAGS SCOPE='<@VAR NAME=nothing>system'>]"));
    EXPECT_EQ(ErrorList(), Errors());
    EXPECT_EQ("<@BOLD>", Expand("<@BOLD>"));
    EXPECT_EQ(dir.File("tags"), Str(app.customTags.Directory));
}

TEST_F(CustomTagDispatch, ListingNamesEveryTagWithItsPackageAndScope)
{
    const std::string table = Expand("<@CUSTOMTAGS SCOPE=system APREFIX='' ASUFFIX='' RPREFIX='' "
                                     "RSUFFIX='|' CPREFIX='' CSUFFIX=','>",
                                     kExpandNormal, false, true);
    // Written as text the heading row is left out.
    EXPECT_EQ(0u, table.find("Pair,shop,System,|Bold,shop,System,|")) << table;
    EXPECT_NE(std::string::npos, table.find("|Orphan,shop,System,|Stash,shop,System,|")) << table;
    EXPECT_EQ(ErrorList(), Errors());
    // Only the applications': none here.
    EXPECT_EQ("",
              Expand("<@CUSTOMTAGS SCOPE=APPLICATION APREFIX='' ASUFFIX='' RPREFIX='' RSUFFIX='|' "
                     "CPREFIX='' CSUFFIX=','>",
                     kExpandNormal, false, true));
    EXPECT_EQ("<@CUSTOMTAGS SCOPE=sys>", Expand("<@CUSTOMTAGS SCOPE=sys>"));
    EXPECT_EQ(ErrorList{errnum::kFileNotInApplication}, Errors());
}

// An application with its own tag directory and configuration password.
class AppCustomTagDispatch : public CustomTagDispatch {
protected:
    void SetUp() override
    {
        CustomTagDispatch::SetUp();
        dir.Write("shop-tags/own.xml",
                  std::string(kHeader) +
                      "<tagpackages><packagedef id=\"own\"><objects>"
                      "<objectdef id=\"Cart\" type=\"ZCF\"><name>Shop.zcf?Class=Cart</name></objectdef>"
                      "</objects><tags><tagdef name=\"BOLD\" objectid=\"Cart\"><method>Quiet</method>"
                      "<encoding>none</encoding></tagdef></tags></packagedef></tagpackages>\n");
        const std::string apps = dir.Write(
            "applications.ini", "[Applications]\nShop=\n\n[Shop]\nPath=/shop/\nCONFIGPASSWD=apppw\n"
                                "CUSTOMTAGSPATH=" + dir.File("shop-tags") + "\n\n");
        request.RunSteps([&] {
            ASSERT_TRUE(app.LoadApplicationRegistry(CText(apps.c_str()), CText()));
            CText key;
            ASSERT_TRUE(app.appRegistry.GetAppKeyForPath(&request, key, CText("/shop/a.zaf"), CText()));
            request.applicationKey = key;
        });
    }
};

TEST_F(AppCustomTagDispatch, TheApplicationsDefinitionHidesTheServers)
{
    EXPECT_EQ(0u, Expand("<@bold>").find("<@__REF NAME="));
    request.applicationKey.Empty();
    EXPECT_EQ("<b>hi</b>", Expand("<@bold>"));
}

TEST_F(AppCustomTagDispatch, ApplicationReloadNeedsTheApplicationsPassword)
{
    std::filesystem::remove(dir.File("shop-tags/own.xml"));
    const struct {
        const char* password;  // null: no user variable
        bool reloads;
    } cases[] = {{nullptr, false}, {"", false}, {"wrong", false}, {"apppw", true}};
    for (const auto& c : cases) {
        if (c.password != nullptr)
            PutUser("configPasswd", c.password);
        const std::string page = Expand("<@RELOADCUSTOMTAGS SCOPE=application>");
        EXPECT_EQ(c.reloads ? "" : "<@RELOADCUSTOMTAGS SCOPE=application>", page);
        EXPECT_EQ(c.reloads ? ErrorList() : ErrorList{errnum::kInvalidPassword}, Errors());
    }
    // The application's tag is gone: the server's answers again.
    EXPECT_EQ("<b>hi</b>", Expand("<@BOLD>"));
    const std::string table =
        Expand("<@CUSTOMTAGS APREFIX='' ASUFFIX='' RPREFIX='' RSUFFIX='|' CPREFIX='' CSUFFIX=','>",
               kExpandNormal, false, true);
    EXPECT_EQ(0u, table.find("Pair,shop,System,|")) << table;
    EXPECT_EQ(std::string::npos, table.find("Application")) << table;
}

}  // namespace

namespace {

TEST_F(AppCustomTagDispatch, AnApplicationWithoutAPasswordCannotBeReloaded)
{
    const std::string apps = dir.Write("applications.ini",
                                       "[Applications]\nShop=\n\n[Shop]\nPath=/shop/\nCUSTOMTAGSPATH=" +
                                           dir.File("shop-tags") + "\n\n");
    request.RunSteps([&] {
        ASSERT_TRUE(app.LoadApplicationRegistry(CText(apps.c_str()), CText()));
        CText key;
        ASSERT_TRUE(app.appRegistry.GetAppKeyForPath(&request, key, CText("/shop/a.zaf"), CText()));
        request.applicationKey = key;
    });
    // An empty password matches the missing one, and still opens nothing.
    PutUser("configPasswd", "");
    EXPECT_EQ("<@RELOADCUSTOMTAGS SCOPE=application>", Expand("<@RELOADCUSTOMTAGS SCOPE=application>"));
    EXPECT_EQ(ErrorList{errnum::kInvalidPassword}, Errors());
}

}  // namespace
