/*
 * Assigns and purges variables through the fixture's application, then mostly looks into the
 * stores themselves to see what was kept and under which key. A text that is a reference the
 * request may follow is replaced by a copy of the variable it names: arrays by their cells,
 * documents and objects through the hooks that SetUp installs. Document and object variables hold
 * just a handle text, which HandleRegistry turns into a pointer, and the release function given
 * when they were stored ends the thing when the variable goes. The shared g_counts shows whether
 * each copy is ended once and at the right moment.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "base/HandleRegistry.h"
#include "tests/variables/RequestFixture.h"
#include "variables/VariableAssignment.h"
#include "variables/VariableAttributes.h"
#include "variables/VariableReferences.h"

using namespace requestfixture;

namespace {

// ---- A document kind and an object kind for the copies by reference ----
//
// A document is a root element with child elements (texts). The copy hook
// selects children whose text begins with the expression; an empty
// expression copies the document element with its children.

struct TestDocument {
    std::string root;
    std::vector<std::string> children;
};

// A counted object and its proxies, one per variable.
struct TestObject {
    // Starts at 1 for the proxy that is made together with the object.
    int references = 1;
};
struct TestProxy {
    // A proxy holds one count on the object and does not own it alone; the last proxy released
    // deletes it.
    TestObject* object;
};

// Globals, so that they outlive the server object, whose stores release
// the transient variables (and count them here) when the fixture goes.
struct Counters {
    // Raised where a document is made or handed to a variable, lowered in ReleaseDocument, so 0
    // means that no document was leaked.
    int liveDocuments = 0;
    int liveObjects = 0;
    // Reached through the context pointer given with each variable, not by name, which also shows
    // that a copy is released with the context of its source.
    int releases = 0;
};
Counters g_counts;

// Ends the document that a variable's handle names. The variable's data is the handle text, and
// the context is the int that counts releases.
void ReleaseDocument(void* context, Variable* variable, VariableStore*)
{
    auto* scalar = static_cast<Scalar*>(variable);
    void* document = HandleRegistry::Instance().Lookup(scalar->GetData(), scalar->GetDataSize(),
                                                       kHandleKindDomDocument);
    // A handle that is not registered as a document ends nothing and is not counted.
    if (document == nullptr)
        return;
    // Taken out of the registry before the delete, so that the handle cannot lead to freed memory.
    HandleRegistry::Instance().Unregister(document);
    delete static_cast<TestDocument*>(document);
    --g_counts.liveDocuments;
    ++*static_cast<int*>(context);
}

// Ends one proxy, and the object with it if no other proxy is left. Two variables that share an
// object therefore give two releases but lower liveObjects once.
void ReleaseProxy(void* context, Variable* variable, VariableStore*)
{
    auto* scalar = static_cast<Scalar*>(variable);
    void* found = HandleRegistry::Instance().Lookup(scalar->GetData(), scalar->GetDataSize(),
                                                    kHandleKindObject);
    if (found == nullptr)
        return;
    HandleRegistry::Instance().Unregister(found);
    auto* proxy = static_cast<TestProxy*>(found);
    // The object must be dealt with before the proxy is deleted, since it is reached through the
    // proxy.
    if (--proxy->object->references == 0) {
        delete proxy->object;
        --g_counts.liveObjects;
    }
    delete proxy;
    ++*static_cast<int*>(context);
}

// The copy hook for documents. The caller owns the returned document and gives it a handle; null
// with a selection of 0 means that nothing matched. With children book1, book2 and cd1, "book"
// selects 2 and puts both under "root", while "cd" selects 1 and makes "cd1" the root, without
// children.
void* CopyDocument(void* source, const CText& expression, uint32_t* selected)
{
    const auto* document = static_cast<const TestDocument*>(source);
    if (expression.IsEmpty()) {
        *selected = 1;
        ++g_counts.liveDocuments;
        return new TestDocument(*document);
    }
    std::vector<std::string> picked;
    // rfind with position 0 can match just at the start of the child, so it serves as a test for a
    // prefix.
    for (const std::string& child : document->children)
        if (child.rfind(expression.GetString(), 0) == 0)
            picked.push_back(child);
    *selected = static_cast<uint32_t>(picked.size());
    if (picked.empty())
        return nullptr;
    // Counted after the empty case has returned, so a selection of nothing leaves the count alone.
    ++g_counts.liveDocuments;
    if (picked.size() == 1)
        return new TestDocument{picked.front(), {}};
    return new TestDocument{"root", picked};
}

// The copy hook for objects. It makes a second proxy on the same object and adds its count, so
// that each variable can release its own proxy without ending the object for the other.
void* ShareObject(void* proxy)
{
    TestObject* object = static_cast<TestProxy*>(proxy)->object;
    if (object == nullptr)
        return nullptr;
    ++object->references;
    return new TestProxy{object};
}

// The handle text of a scalar, or "" if the variable is missing or an array. The text is copied
// out because the variable read from the store is gone when this returns.
std::string HandleOf(VariableStore& store, const char* key, const char* name)
{
    std::unique_ptr<Variable> copy;
    if (!store.GetVariable(name, key, &copy) || copy == nullptr ||
        copy->GetType() != VARIABLE_TYPE_SCALAR)
        return "";
    const auto& scalar = static_cast<const Scalar&>(*copy);
    return std::string(scalar.GetData(), scalar.GetDataSize());
}

class VariableAssignmentTest : public RequestFixture {
protected:
    void SetUp() override
    {
        RequestFixture::SetUp();
        // The counters are globals and would otherwise carry over from the test before, whose
        // stores count their last releases after its body has ended.
        g_counts = Counters();
        // The order is the order of the fields: documents first, then objects.
        InstallVariableCopyHooks({CopyDocument, ShareObject});
    }
    // The hooks belong to no server object, so they are taken out again for the tests that follow.
    // The fixture's stores are destroyed later than this, which is fine because the release
    // functions do not use the hooks.
    void TearDown() override { InstallVariableCopyHooks({}); }

    // StoreVariable of a text; name and scope come back as the call left them.
    int32_t Store(TQueryThread* thread, std::string& name, std::string& scope,
                  const std::string& text, uint32_t flags = 0)
    {
        // The value has no name, key or store of its own; where it goes is decided by the name and
        // scope passed beside it.
        Scalar value("", "", nullptr, text.data(), static_cast<uint32_t>(text.size()));
        value.SetFlags(flags);
        CText n(name.c_str());
        CText s(scope.c_str());
        const int32_t result = app.StoreVariable(thread, n, s, &value);
        // Written back whatever the result, so a caller that uses the same strings for a second
        // call must set them again first.
        name = Str(n);
        scope = Str(s);
        return result;
    }
    int32_t Assign(TQueryThread* thread, const char* name, const std::string& text,
                   const char* scope = "")
    {
        return app.SetVariableText(thread, name, scope, text.c_str());
    }
    // A document variable local$<name> with children, made as the DOM tags do.
    void PutDocument(const char* name, TestDocument* document, int* releases)
    {
        char handle[HandleRegistry::kHandleTextLength + 1];
        // The variable will hold the handle text, so the document has to be registered first. An
        // ASSERT that fails here leaves just this helper, not the test that called it.
        ASSERT_TRUE(HandleRegistry::Instance().Register(document, kHandleKindDomDocument, handle));
        ++g_counts.liveDocuments;
        // From here on the variable ends the document, through ReleaseDocument; the test must not
        // delete it.
        ASSERT_EQ(0, app.SetVariableData(&request, name, "local", handle,
                                         HandleRegistry::kHandleTextLength, nullptr,
                                         VAR_TRANSIENT | VAR_DOM_DOCUMENT, ReleaseDocument,
                                         releases));
    }
    void PutObject(const char* name, int* releases)
    {
        auto* proxy = new TestProxy{new TestObject};
        ++g_counts.liveObjects;
        char handle[HandleRegistry::kHandleTextLength + 1];
        ASSERT_TRUE(HandleRegistry::Instance().Register(proxy, kHandleKindObject, handle));
        // Gives the variable attributes of the object kind, which ObjectReferenceSharesTheObject
        // looks for on the copy.
        TCreateObjectVariableInfo info;
        info.ExpiryUrl = "http://example.invalid/expired";
        // VAR_NO_REPLACE lets the name be stored once, so a test can call this one time for each
        // name. A copy by reference takes the flag over as well.
        ASSERT_EQ(0, app.SetVariableData(&request, name, "local", handle,
                                         HandleRegistry::kHandleTextLength, &info,
                                         VAR_NO_REPLACE | VAR_TRANSIENT | VAR_OBJECT,
                                         ReleaseProxy, releases));
    }
    // Reading a whole array, document or object, or a section of an array, gives a reference text
    // instead of contents. It has the form <@__REF name=... userref=key>, and assigning it is what
    // starts a copy.
    std::string ReferenceTo(const char* scopedName)
    {
        CText text;
        EXPECT_EQ(0, app.GetVariableText(&request, scopedName, "", text));
        return Str(text);
    }
    // The document behind a variable, or null if its handle is not registered. It still belongs to
    // the variable, so the pointer is good until that variable is deleted.
    TestDocument* DocumentOf(VariableStore& store, const char* key, const char* name)
    {
        const std::string handle = HandleOf(store, key, name);
        return static_cast<TestDocument*>(
            HandleRegistry::Instance().Lookup(handle.c_str(), kHandleKindDomDocument));
    }
};

// ---- Storing ---------------------------------------------------------------

TEST_F(VariableAssignmentTest, EveryScopeStoresUnderItsKey)
{
    // The fixture sets no key for these two scopes, and a scope without a key cannot be stored
    // under.
    request.methodKey = "__METHODKEY";
    request.instanceKey = "INSTANCEKEY";
    // The cookie and method rows end in permanentStore, the local row in the request's own store
    // and the others in expiringStore. A word that names no known scope, such as "shop", is itself
    // the key, and so is a key written in place of a scope. Quotes around the whole name are
    // dropped before it is split.
    const struct {
        const char* name;
        const char* scope;
        VariableStore* store;
        const char* key;
    } cases[] = {
        {"user$a", "", &app.expiringStore, kUserKey},
        {"a", "usr", &app.expiringStore, kUserKey},
        {"local$a", "", &LocalScope(), kLocalKey},
        {"a", "domain", &app.expiringStore, kDomainKey},
        {"app$a", "", &app.expiringStore, kAppKey},
        {"cookie$a", "", &app.permanentStore, kCookieKey},
        {"instance$a", "", &app.expiringStore, "INSTANCEKEY"},
        {"method$a", "", &app.permanentStore, "__METHODKEY"},
        {"immediate$a", "", &app.expiringStore, ""},
        {"shop$a", "", &app.expiringStore, "shop"},
        {"a", kCookieKey, &app.permanentStore, kCookieKey},
        {"\"quoted$a\"", "", &app.expiringStore, "quoted"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.scope);
        std::string name = c.name;
        std::string scope = c.scope;
        // Several rows share a variable, such as "user$a" and "a" in "usr", so each row stores its
        // own value and cannot pass on what an earlier one left.
        const std::string value = "v" + std::to_string(++n);
        ASSERT_EQ(0, Store(&request, name, scope, value));
        EXPECT_EQ("a", name);
        // The scope comes back as the key that was used, not as the word that was given.
        EXPECT_EQ(c.key, scope);
        EXPECT_EQ(value, Stored(*c.store, c.key, "a"));
    }
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(VariableAssignmentTest, UnscopedNamesGoWhereTheyLiveElseToTheDefaultScope)
{
    Put(app.expiringStore, kUserKey, "x", "user");
    Put(LocalScope(), kLocalKey, "x", "local");

    EXPECT_EQ(0, Assign(&request, "user$x", "u2"));
    EXPECT_EQ("u2", Stored(app.expiringStore, kUserKey, "x"));
    EXPECT_EQ("local", Stored(LocalScope(), kLocalKey, "x"));

    // Both scopes hold x, and the local one is looked at before the user's, so the unscoped name
    // changes the local value.
    EXPECT_EQ(0, Assign(&request, "x", "l2"));
    EXPECT_EQ("l2", Stored(LocalScope(), kLocalKey, "x"));
    EXPECT_EQ("u2", Stored(app.expiringStore, kUserKey, "x"));

    // No scope holds this name, so it goes to the default scope, which is the user's unless
    // DefaultScope says otherwise.
    EXPECT_EQ(0, Assign(&request, "fresh", "new"));
    EXPECT_EQ("new", Stored(app.expiringStore, kUserKey, "fresh"));

    // A setting that only the system scope holds is not changed by an
    // unscoped assignment: the user gets a value of its own.
    PutSystem("dateFormat", "%m/%d/%Y");
    EXPECT_EQ(0, Assign(&request, "dateFormat", "%d.%m.%Y"));
    EXPECT_EQ("%m/%d/%Y", Stored(app.permanentStore, "system", "dateFormat"));
    EXPECT_EQ("%d.%m.%Y", Read(&request, "dateFormat"));
    // The other visitor has no value of its own and still reads the system's.
    EXPECT_EQ("%m/%d/%Y", Read(&other, "dateFormat"));

    // DefaultScope of the request's local scope.
    Put(LocalScope(), kLocalKey, "DefaultScope", "local");
    // The name is held nowhere yet, so DefaultScope decides and the value goes to the local scope
    // instead of the user's.
    EXPECT_EQ(0, Assign(&request, "other", "o"));
    EXPECT_EQ("o", Stored(LocalScope(), kLocalKey, "other"));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(VariableAssignmentTest, MissingScopeKeyFallsBackToTheDefaultScope)
{
    request.domainKey.Empty();
    EXPECT_EQ(0, Assign(&request, "domain$x", "v"));
    // The missing key is reported although the assignment returns 0 and stores the value under the
    // user's key, so the result alone does not show the fallback.
    EXPECT_EQ(std::vector<int32_t>{errnum::kNoDomainScope}, TakeErrors(request));
    EXPECT_EQ("v", Stored(app.expiringStore, kUserKey, "x"));
}

TEST_F(VariableAssignmentTest, RefusalsAndTheirErrorNumbers)
{
    PutSystem("loggingLevel", "NoLogging");
    PutSystem("foo", "stays");
    Put(app.expiringStore, kUserKey, "kept", "old");
    PutGrid(app.expiringStore, kUserKey, "grid");
    Put(app.expiringStore, kUserKey, "total", "10");
    // The rows show which check answers first. For "foo" the answer is the same with and without
    // the privilege, because it is no setting at all. For loggingLevel a missing privilege stops
    // the assignment before the value is looked at; with the privilege, "bad" reaches the
    // configuration and is refused there.
    const struct {
        const char* name;
        const char* scope;
        const char* value;
        uint32_t flags;
        bool privilege;
        int32_t result;
        const char* detail;        // the reported text
        int32_t withoutRequest;    // the result without a request; 1: not tried
    } cases[] = {
        {"system$loggingLevel", "", "LogLevel2", 0, false, errnum::kSystemPassword, "loggingLevel", errnum::kSystemPassword},
        {"system$foo", "", "x", 0, true, errnum::kSystemScopeConfigOnly, "foo", errnum::kSystemScopeConfigOnly},
        {"foo", "sys", "x", 0, false, errnum::kSystemScopeConfigOnly, "foo", errnum::kSystemScopeConfigOnly},
        {"cookie$threadPoolSize", "", "9", 0, false, errnum::kConfigInCookieScope, "threadPoolSize", 1},
        {"cookie$dsConfigFile", "", "9", 0, false, errnum::kConfigInCookieScope, "dsConfigFile", 1},
        {"kept", "user", "new", VAR_NO_REPLACE, false, errnum::kNoReplace, "kept", 1},
        // Without a request nobody has the configuration privilege.
        {"system$loggingLevel", "", "bad", 0, true, errnum::kInvalidValue, "loggingLevel", errnum::kSystemPassword},
        {"grid[9,9]", "user", "x", 0, false, errnum::kSubscriptRange, "grid[9,9]", 1},
        {"grid[x]", "user", "x", 0, false, errnum::kSubscriptRange, "grid[x]", 1},
        {"total[1,1]", "user", "x", 0, false, errnum::kSubscriptOnScalar, "total[1,1]", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // GrantPrivilege writes the password into two stores. Both are cleared so that a row does
        // not inherit the privilege of the one before.
        app.expiringStore.DeleteVariable("configPasswd", kUserKey);
        app.permanentStore.DeleteVariable("configPasswd", "system");
        if (c.privilege)
            GrantPrivilege();
        std::string name = c.name;
        std::string scope = c.scope;
        EXPECT_EQ(c.result, Store(&request, name, scope, c.value, c.flags));
        // Taking the error also empties the request's list, so the next row again finds exactly
        // one.
        EXPECT_EQ(c.detail, TakeOnlyErrorDetail(request));
        // Without a request nothing is reported.
        if (c.withoutRequest != 1) {
            // The first call may have rewritten both strings, so they are set anew.
            name = c.name;
            scope = c.scope;
            EXPECT_EQ(c.withoutRequest, Store(nullptr, name, scope, c.value, c.flags));
        }
    }
    // Nothing refused was stored.
    EXPECT_EQ("NoLogging", Stored(app.permanentStore, "system", "loggingLevel"));
    EXPECT_EQ("stays", Stored(app.permanentStore, "system", "foo"));
    EXPECT_EQ("old", Stored(app.expiringStore, kUserKey, "kept"));
    EXPECT_EQ("10", Stored(app.expiringStore, kUserKey, "total"));
    EXPECT_EQ("<none>", Stored(app.permanentStore, kCookieKey, "threadPoolSize"));
    // A refused setting must not reach SetConfigVariable, even when the request had the privilege.
    EXPECT_TRUE(app.applied.empty());

    // cookie$anything-else is stored; a no-replace value under a new name too.
    std::string name = "cookie$theme";
    std::string scope;
    EXPECT_EQ(0, Store(&request, name, scope, "dark"));
    name = "brandNew";
    scope = "user";
    // VAR_NO_REPLACE refuses a name that already exists; a new one is stored as usual.
    EXPECT_EQ(0, Store(&request, name, scope, "x", VAR_NO_REPLACE));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(VariableAssignmentTest, EmptyNameAndMissingValue)
{
    // Quotes are taken off and the scope is split away before the name is checked, so a pair of
    // quotes and a bare "user$" are empty names too.
    EXPECT_EQ(errnum::kBadVariableName, Assign(&request, "", "x"));
    EXPECT_EQ(errnum::kBadVariableName, Assign(&request, "\"\"", "x"));
    EXPECT_EQ(errnum::kBadVariableName, Assign(&request, "user$", "x"));
    EXPECT_EQ((std::vector<int32_t>{errnum::kBadVariableName, errnum::kBadVariableName, errnum::kBadVariableName}), TakeErrors(request));

    CText name("x");
    CText scope("user");
    // Without a value the result and the reported error differ: the call returns kBadVariableName
    // and reports kInvalidValue.
    EXPECT_EQ(errnum::kBadVariableName, app.StoreVariable(&request, name, scope, nullptr));
    EXPECT_EQ(std::vector<int32_t>{errnum::kInvalidValue}, TakeErrors(request));
}

TEST_F(VariableAssignmentTest, ArraySectionShapeMismatch)
{
    PutGrid(app.expiringStore, kUserKey, "grid");
    // The section [*,2] of the 2 x 2 grid is 2 rows by 1 column, so 3 rows do not fit. The array
    // has a name because the error text gives both sides.
    Array column("col", "", nullptr, 3, 1);
    CText name("grid[*,2]");
    CText scope("user");
    EXPECT_EQ(errnum::kSectionShape, app.StoreVariable(&request, name, scope, &column));
    EXPECT_EQ("grid[*,2] and col", TakeOnlyErrorDetail(request));

    Array fits("col", "", nullptr, 2, 1);
    fits.SetCellData(1, 1, "x", 1);
    fits.SetCellData(2, 1, "y", 1);
    // Amount is the heading of column 2, so this is the same section as before. The value "y" from
    // cell 2,1 lands in row Total.
    name = "grid[*,Amount]";
    scope = "user";
    std::unique_ptr<Variable> copy;
    // The last argument is optional and receives a variable that the caller then owns.
    EXPECT_EQ(0, app.StoreVariable(&request, name, scope, &fits, &copy));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ("y", Read(&request, "user$grid[Total,Amount]"));
}

TEST_F(VariableAssignmentTest, SystemSettingsNeedThePrivilegeAndAreApplied)
{
    PutSystem("loggingLevel", "NoLogging");
    // Without this the first assignment would end at the password check.
    GrantPrivilege();
    EXPECT_EQ(0, Assign(&request, "sys$loggingLevel", "1"));
    // The configuration's normal form is stored and applied.
    EXPECT_EQ("LogLevel1", Stored(app.permanentStore, "system", "loggingLevel"));
    EXPECT_EQ(std::vector<std::string>{"loggingLevel=LogLevel1"}, app.applied);

    // Handles are never settings.
    EXPECT_EQ(errnum::kInvalidValue, app.SetVariableText(&request, "system$loggingLevel", "", "01234567", nullptr,
                                      VAR_OBJECT));
    // The privilege is still there, so this refusal is due to the object flag and not to the
    // password.
    EXPECT_EQ(std::vector<int32_t>{errnum::kInvalidValue}, TakeErrors(request));
    Array array("", "", nullptr, 1, 1);
    // Called directly with an array, which is accepted for this name without an error.
    EXPECT_TRUE(app.ValidateConfigAssignment(&request, "dsConfig", &array));
}

TEST_F(VariableAssignmentTest, ConfigurationNames)
{
    // Upper and lower case do not matter, but the scope must be the full word: with "sys" the
    // answer is false, so a caller has to expand the scope first. "dsConf" and "dsConfigAnything"
    // count as settings, "dsX" does not.
    const struct {
        const char* name;
        const char* scope;
        bool config;
    } cases[] = {
        {"loggingLevel", "system", true},  {"LOGGINGLEVEL", "SYSTEM", true},
        {"NoLogging", "system", true},     {"threadPoolSize", "system", true},
        {"dsConfigFile", "system", true},  {"dsConf", "system", true},
        {"dsConfigAnything", "system", true}, {"dsX", "system", false},
        {"foo", "system", false},          {"loggingLevel", "user", false},
        {"loggingLevel", "sys", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.scope);
        EXPECT_EQ(c.config, app.IsConfigVariable(c.name, c.scope));
    }
}

TEST_F(VariableAssignmentTest, VariableTimeoutSetsTheKeysTimeout)
{
    // The text is in minutes and the key's timeout in seconds, so "60" gives 3600. Leading blanks
    // are skipped, a text without a number gives 0, and a value too large for the field stops at
    // INT32_MAX instead of wrapping round.
    const struct {
        const char* text;
        int32_t timeout;
    } cases[] = {
        {"60", 3600}, {"abc", 0}, {" 5", 300}, {"99999999999", INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The name is recognised in any case; here it is all capitals, below it is mixed.
        EXPECT_EQ(0, Assign(&request, "user$VARIABLETIMEOUT", c.text));
        EXPECT_EQ(c.timeout, app.expiringStore.GetKeyTimeout(kUserKey));
    }
    EXPECT_EQ(0, Assign(&request, "local$variableTimeout", "2"));
    // The timeout belongs to the key in the store that was assigned to, here the request's own: 2
    // minutes are 120 seconds.
    EXPECT_EQ(120, LocalScope().GetKeyTimeout(kLocalKey));
}

TEST_F(VariableAssignmentTest, ApplicationKeysUpdateTheirStanza)
{
    EXPECT_EQ(0, Assign(&request, "application$STARTUPURL", "http://x/start"));
    EXPECT_EQ(0, Assign(&request, "user$STARTUPURL", "http://x/other"));
    // One entry for two assignments: the same name in the user scope does not touch the stanza.
    EXPECT_EQ(std::vector<std::string>{std::string(kAppKey) + ":STARTUPURL=http://x/start"},
              app.stanzaUpdates);
    // The key must begin with "APP@", in either case; the word alone, or the same text further in,
    // is not enough.
    EXPECT_TRUE(TQueryApplication::IsAppKey("app@1234"));
    EXPECT_FALSE(TQueryApplication::IsAppKey("APP"));
    EXPECT_FALSE(TQueryApplication::IsAppKey("XAPP@1"));
}

TEST_F(VariableAssignmentTest, CookieValuesKeepTheirAttributes)
{
    CookieVariableAttributes cookie;
    cookie.SetPath("/shop");
    cookie.SetSecure(true);
    // Drawn before the assignment, so the stamp of the stored cookie has to be greater.
    const uint32_t before = app.permanentStore.NextSequenceNumber();
    ASSERT_EQ(0, app.SetVariableText(&request, "cookie$theme", "", "dark", &cookie));

    std::unique_ptr<Variable> stored;
    ASSERT_TRUE(app.permanentStore.GetVariable("theme", kCookieKey, &stored));
    ASSERT_NE(nullptr, stored->GetAttributes());
    // The kind is checked with an ASSERT because the cast on the next line relies on it.
    ASSERT_EQ(ATTRIBUTES_KIND_COOKIE, stored->GetAttributes()->GetKind());
    auto* attributes = static_cast<CookieVariableAttributes*>(stored->GetAttributes());
    EXPECT_STREQ("/shop", attributes->GetPath().GetString());
    EXPECT_TRUE(attributes->GetSecure());
    EXPECT_GT(stored->GetStamp(), before);
    // The caller's attributes stay its own.
    cookie.SetPath("/changed");
    EXPECT_STREQ("/shop", attributes->GetPath().GetString());
}

// ---- Copies by reference ---------------------------------------------------

TEST_F(VariableAssignmentTest, ArrayReferenceCopiesTheWholeArray)
{
    PutGrid(app.expiringStore, kUserKey, "cart");
    const std::string reference = ReferenceTo("user$cart");
    ASSERT_EQ(0, Assign(&request, "local$copy", reference));
    EXPECT_EQ("a", Read(&request, "local$copy[1,1]"));
    // The row and column names came along with the cells, or the copy could not be read by them.
    EXPECT_EQ("2", Read(&request, "local$copy[Total,Amount]"));

    // Changing the copy leaves the referenced array alone.
    ASSERT_EQ(0, Assign(&request, "local$copy[1,1]", "changed"));
    EXPECT_EQ("changed", Read(&request, "local$copy[1,1]"));
    EXPECT_EQ("a", Read(&request, "user$cart[1,1]"));

    // A reference to a column copies that column.
    ASSERT_EQ(0, Assign(&request, "local$amounts", ReferenceTo("user$cart[*,Amount]")));
    // The column becomes an array of its own with 2 rows and 1 column, so what was cell 2,2 of the
    // cart is cell 2,1 here.
    EXPECT_EQ("2", Read(&request, "local$amounts[2,1]"));

    // A reference whose variable is gone: errnum::kObjectNotFound, nothing stored, not reported.
    EXPECT_EQ(errnum::kObjectNotFound, Assign(&request, "local$none",
                         std::string("<@__REF name=gone userref=") + kUserKey + ">"));
    EXPECT_EQ("<none>", Stored(LocalScope(), kLocalKey, "none"));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(VariableAssignmentTest, CookieArrayCopyKeepsItsAttributes)
{
    CookieVariableAttributes cookie;
    cookie.SetDomain("example.invalid");
    Array value("", "", nullptr, 1, 1);
    value.SetCellData(1, 1, "v", 1);
    // The attributes are set on the array itself, since StoreVariable takes none beside the value.
    value.SetAttributes(&cookie);
    CText name("cookie$prefs");
    CText scope;
    ASSERT_EQ(0, app.StoreVariable(&request, name, scope, &value));

    ASSERT_EQ(0, Assign(&request, "user$prefs", ReferenceTo("cookie$prefs")));
    std::unique_ptr<Variable> copy;
    ASSERT_TRUE(app.expiringStore.GetVariable("prefs", kUserKey, &copy));
    ASSERT_EQ(VARIABLE_TYPE_ARRAY, copy->GetType());
    ASSERT_NE(nullptr, copy->GetAttributes());
    // The target is in the user scope, yet the attributes stay of the cookie kind: they follow the
    // source, not the scope copied to.
    ASSERT_EQ(ATTRIBUTES_KIND_COOKIE, copy->GetAttributes()->GetKind());
    auto* attributes = static_cast<CookieVariableAttributes*>(copy->GetAttributes());
    EXPECT_STREQ("example.invalid", attributes->GetDomain().GetString());
    EXPECT_EQ("v", Read(&request, "user$prefs[1,1]"));
}

TEST_F(VariableAssignmentTest, ReferencesThatMayNotBeFollowedArePlainText)
{
    Put(app.expiringStore, kOtherUserKey, "cart", "theirs");
    PutSystem("configPasswd", "Secret");
    PutGrid(app.expiringStore, kUserKey, "mine");
    // The first text names a variable of the other visitor, the second the configuration password.
    // Both exist, so it is the missing right to read them that stops the copy.
    const std::string forged[] = {
        std::string("<@__REF name=cart userref=") + kOtherUserKey + ">",
        "<@__REF name=configPasswd userref=system>",
    };
    for (const std::string& text : forged) {
        SCOPED_TRACE(text);
        // The assignment succeeds: a reference that may not be followed is no error, and the user
        // gets the text just as it was written.
        ASSERT_EQ(0, Assign(&request, "user$x", text));
        EXPECT_EQ(text, Stored(app.expiringStore, kUserKey, "x"));
    }
    EXPECT_EQ("theirs", Stored(app.expiringStore, kOtherUserKey, "cart"));

    // A value from outside (a cookie, a request argument) is never a
    // reference, even to the request's own variables.
    const std::string own = ReferenceTo("user$mine");
    ASSERT_EQ(0, app.SetVariableText(&request, "cookie$session", "", own.c_str(), nullptr, 0,
                                     nullptr, nullptr, AssignedTextOrigin::Outside));
    // Had the reference been followed, an array would be stored here and Stored would give
    // "<array>".
    EXPECT_EQ(own, Stored(app.permanentStore, kCookieKey, "session"));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(VariableAssignmentTest, DocumentReferenceMakesADocumentOfItsOwn)
{
    // The context pointer is used until the fixture's stores are gone, after the locals of this
    // test, so it must point to the global.
    int& releases = g_counts.releases;
    // The registry is shared by the whole process, so the counts below are taken relative to this
    // one.
    const int registered = static_cast<int>(HandleRegistry::Instance().Count());
    PutDocument("doc", new TestDocument{"catalog", {"book1", "book2", "cd1"}}, &releases);
    const std::string source = HandleOf(LocalScope(), kLocalKey, "doc");
    const std::string reference = ReferenceTo("local$doc");

    // The whole document.
    ASSERT_EQ(0, Assign(&request, "user$whole", reference));
    TestDocument* whole = DocumentOf(app.expiringStore, kUserKey, "whole");
    ASSERT_NE(nullptr, whole);
    EXPECT_EQ("catalog", whole->root);
    EXPECT_EQ((std::vector<std::string>{"book1", "book2", "cd1"}), whole->children);
    // A handle of its own is what lets the copy be released without ending the source.
    EXPECT_NE(source, HandleOf(app.expiringStore, kUserKey, "whole"));
    uint32_t flags = 0;
    uint32_t type = 0;
    ASSERT_EQ(kStoreDone, app.expiringStore.GetVariableInfo("whole", kUserKey, &flags, &type));
    // The flags come from the source; the assignment itself gave none.
    EXPECT_EQ(VAR_TRANSIENT | VAR_DOM_DOCUMENT, flags);

    // A selection of two nodes goes under "root"; of one, it is the root.
    const std::string selectBooks = reference.substr(0, reference.size() - 1) + " element=book>";
    ASSERT_EQ(0, Assign(&request, "user$books", selectBooks));
    TestDocument* books = DocumentOf(app.expiringStore, kUserKey, "books");
    ASSERT_NE(nullptr, books);
    EXPECT_EQ("root", books->root);
    EXPECT_EQ((std::vector<std::string>{"book1", "book2"}), books->children);
    // The closing '>' is cut off so that the element lands inside the reference. Quotes around its
    // value are allowed and are not part of the expression.
    const std::string selectCd = reference.substr(0, reference.size() - 1) + " element=\"cd\">";
    ASSERT_EQ(0, Assign(&request, "user$cd", selectCd));
    EXPECT_EQ("cd1", DocumentOf(app.expiringStore, kUserKey, "cd")->root);

    // A selection of nothing.
    const std::string selectNone = reference.substr(0, reference.size() - 1) + " element=dvd>";
    EXPECT_EQ(errnum::kElementNotFound, Assign(&request, "user$none", selectNone));
    // The error text is the expression that selected nothing.
    EXPECT_EQ("dvd", TakeOnlyErrorDetail(request));

    // The source and the copies whole, books and cd; the selection of nothing made none.
    EXPECT_EQ(4, g_counts.liveDocuments);
    EXPECT_EQ(registered + 4, static_cast<int>(HandleRegistry::Instance().Count()));

    // Each variable ends its own document.
    app.expiringStore.DeleteVariable("whole", kUserKey);
    // The copy counted in the same place as its source would, so it took over both the release
    // function and the context.
    EXPECT_EQ(1, releases);
    EXPECT_EQ(3, g_counts.liveDocuments);
    EXPECT_NE(nullptr, DocumentOf(LocalScope(), kLocalKey, "doc"));
    app.PurgeLocalScope(&request);
    // Purging the request's local scope deletes doc, which is the second release.
    EXPECT_EQ(2, releases);
    EXPECT_EQ(nullptr, HandleRegistry::Instance().Lookup(source.c_str(), kHandleKindDomDocument));
    // Copies outlive their source.
    EXPECT_NE(nullptr, DocumentOf(app.expiringStore, kUserKey, "cd"));
    app.expiringStore.DeleteVariable("books", kUserKey);
    app.expiringStore.DeleteVariable("cd", kUserKey);
    EXPECT_EQ(0, g_counts.liveDocuments);
    // Back at the starting count, so no handle was left behind by the copies or by the failed
    // selection.
    EXPECT_EQ(registered, static_cast<int>(HandleRegistry::Instance().Count()));
}

TEST_F(VariableAssignmentTest, ObjectReferenceSharesTheObject)
{
    int& releases = g_counts.releases;
    PutObject("obj", &releases);
    const std::string reference = ReferenceTo("local$obj");
    ASSERT_EQ(0, Assign(&request, "user$alias", reference));

    const std::string first = HandleOf(LocalScope(), kLocalKey, "obj");
    const std::string second = HandleOf(app.expiringStore, kUserKey, "alias");
    const HandleRegistry& registry = HandleRegistry::Instance();
    auto* a = static_cast<TestProxy*>(registry.Lookup(first.c_str(), kHandleKindObject));
    auto* b = static_cast<TestProxy*>(registry.Lookup(second.c_str(), kHandleKindObject));
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    // Two proxies with two handles on one object, which is why the object counts 2 references.
    EXPECT_NE(a, b);
    EXPECT_EQ(a->object, b->object);
    EXPECT_EQ(2, a->object->references);

    std::unique_ptr<Variable> alias;
    ASSERT_TRUE(app.expiringStore.GetVariable("alias", kUserKey, &alias));
    // The same flags that PutObject stored, although the assignment asked for none.
    EXPECT_EQ(VAR_NO_REPLACE | VAR_TRANSIENT | VAR_OBJECT, alias->GetFlags());
    ASSERT_NE(nullptr, alias->GetAttributes());
    EXPECT_EQ(ATTRIBUTES_KIND_OBJECT, alias->GetAttributes()->GetKind());

    // The copy takes the no-replace flag: over an existing name it is
    // refused, and its own proxy is ended at once.
    Put(app.expiringStore, kUserKey, "taken", "x");
    EXPECT_EQ(errnum::kNoReplace, Assign(&request, "user$taken", reference));
    EXPECT_EQ("taken", TakeOnlyErrorDetail(request));
    // The proxy is copied before the store refuses the name, so the count went from 2 to 3 and
    // this release brought it back to 2.
    EXPECT_EQ(1, releases);
    EXPECT_EQ(2, a->object->references);

    // This ends the proxy behind a, so from here on the object may be read through b alone.
    app.PurgeLocalScope(&request);
    EXPECT_EQ(1, b->object->references);
    app.expiringStore.DeleteVariable("alias", kUserKey);
    // The refused copy, the purged source and the alias make three releases, and the last of them
    // deletes the object.
    EXPECT_EQ(3, releases);
    EXPECT_EQ(0, g_counts.liveObjects);
}

TEST_F(VariableAssignmentTest, HandleCopiesThatCannotBeMade)
{
    int& releases = g_counts.releases;
    PutDocument("doc", new TestDocument{"catalog", {}}, &releases);
    PutObject("obj", &releases);
    // Put goes round every check, so the flag can claim a document while the bytes are no
    // registered handle.
    Put(LocalScope(), kLocalKey, "fake", "DEADBEEF", VAR_DOM_DOCUMENT);
    Put(LocalScope(), kLocalKey, "empty", "", VAR_DOM_DOCUMENT);
    Put(LocalScope(), kLocalKey, "context", "0BADF00D",
        VAR_NO_REPLACE | VAR_TRANSIENT | VAR_SCRIPT_CONTEXT);

    // The key is the request's own local key, so these references may be followed and it is the
    // copy that fails.
    const auto reference = [](const char* name) {
        return std::string("<@__REF name=") + name + " userref=" + kLocalKey + ">";
    };
    // Bytes that name no document, and a script context: errnum::kInvalidValue, not reported.
    EXPECT_EQ(errnum::kInvalidValue, Assign(&request, "user$a", reference("fake")));
    EXPECT_EQ(errnum::kInvalidValue, Assign(&request, "user$a", reference("empty")));
    EXPECT_EQ(errnum::kInvalidValue, Assign(&request, "user$a", reference("context")));
    // No copy hooks installed: no copy can be made.
    InstallVariableCopyHooks({});
    // Both variables are real and could be copied with the hooks in place, so the missing hooks
    // alone make these two fail.
    EXPECT_EQ(errnum::kInvalidValue, Assign(&request, "user$a", reference("doc")));
    EXPECT_EQ(errnum::kInvalidValue, Assign(&request, "user$a", reference("obj")));
    EXPECT_EQ(0u, request.GetErrorCount());
    EXPECT_EQ("<none>", Stored(app.expiringStore, kUserKey, "a"));
    // No copy came into being, so there was nothing to end, and the two sources are still in the
    // local scope.
    EXPECT_EQ(0, releases);
}

// ---- Removing --------------------------------------------------------------

TEST_F(VariableAssignmentTest, PurgingVariablesAndKeys)
{
    Put(app.expiringStore, kUserKey, "a", "1");
    Put(app.expiringStore, kUserKey, "b", "2");
    Put(LocalScope(), kLocalKey, "a", "local");
    PutSystem("dateFormat", "%m");

    // An unscoped name: the first scope that holds it.
    EXPECT_EQ(0, app.PurgeVariable(&request, "a", ""));
    EXPECT_EQ("<none>", Stored(LocalScope(), kLocalKey, "a"));
    // The local scope comes first, so the user's variable of the same name is left alone.
    EXPECT_EQ("1", Stored(app.expiringStore, kUserKey, "a"));

    // The system scope, by name or whole, is refused.
    EXPECT_EQ(errnum::kPurgeSystemScope, app.PurgeVariable(&request, "system$dateFormat", ""));
    // The unscoped name is found in the system scope and nowhere else, so it is refused like the
    // scoped one.
    EXPECT_EQ(errnum::kPurgeSystemScope, app.PurgeVariable(&request, "dateFormat", ""));
    EXPECT_EQ(errnum::kPurgeSystemScope, app.PurgeVariable(&request, "", "sys"));
    EXPECT_EQ((std::vector<int32_t>{errnum::kPurgeSystemScope, errnum::kPurgeSystemScope, errnum::kPurgeSystemScope}), TakeErrors(request));
    EXPECT_EQ("%m", Stored(app.permanentStore, "system", "dateFormat"));
    // Without a request the refusal is the same, with nowhere to report it.
    EXPECT_EQ(errnum::kPurgeSystemScope, app.PurgeVariable(nullptr, "sys$dateFormat", ""));

    // A scope alone removes its whole key.
    EXPECT_EQ(0, app.PurgeVariable(&request, "", "user"));
    // The variable b, which was not named, went with the key.
    EXPECT_FALSE(app.expiringStore.KeyExists(kUserKey));

    // Nothing to remove, or a scope that cannot be had.
    EXPECT_EQ(0, app.PurgeVariable(&request, "missing", ""));
    // The request has no method key. The call returns kBadVariableKey, while the error reported on
    // the request names the cause, kMethodScopeOnly.
    EXPECT_EQ(errnum::kBadVariableKey, app.PurgeVariable(&request, "method$x", ""));
    EXPECT_EQ(std::vector<int32_t>{errnum::kMethodScopeOnly}, TakeErrors(request));

    // The request's keys.
    Put(app.permanentStore, kCookieKey, "c", "1");
    // Takes the key itself, not a scope word, and needs no request.
    app.PurgeScopeKey(kCookieKey);
    EXPECT_FALSE(app.permanentStore.KeyExists(kCookieKey));
}

}  // namespace
