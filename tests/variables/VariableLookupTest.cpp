/*
 * Checks how the query server turns a variable name, with or without a scope, into a store, a key
 * and finally a text or raw data. The tests fill the permanent, expiring and local stores through
 * the fixture's helpers, call the lookup methods of `app` with a request or with null, and compare
 * the result, the text, the flags and the reported errors. Many are tables of cases run in one
 * loop over the same `app` and `request`, so a row has to clear or take whatever the row before it
 * left behind. Errors collect on the request until they are taken, which is why a check that takes
 * them usually follows a read meant to fail. The later tests turn to masking of secrets, user
 * keys, numeric settings and the global server pointer.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "tests/variables/RequestFixture.h"
#include "variables/VariableLookup.h"

using namespace requestfixture;

namespace {

// The tables name the expected store by kind instead of by address, so a row can also say that no
// store is expected.
class VariableLookupTest : public RequestFixture {
protected:
    enum class Where { None, Permanent, Expiring, Local };

    // The order of the tests matters: null is ruled out first, then the request's local store,
    // then the permanent one. Whatever is left counts as Expiring, so a pointer to some further
    // store would also be reported as Expiring; a new kind of store needs its own test here.
    Where StoreOf(VariableStore* store)
    {
        if (store == nullptr)
            return Where::None;
        if (store == &LocalScope())
            return Where::Local;
        return store == &app.permanentStore ? Where::Permanent : Where::Expiring;
    }
};

TEST_F(VariableLookupTest, ScopeTextsResolveToStoreKeyAndId)
{
    // The method and instance scopes exist only while the request has keys for them. Without these
    // two lines their rows would get a null store and a reported error, as the next test shows.
    request.methodKey = "__METHODKEY";
    request.instanceKey = "INSTANCEKEY";
    // Each row gives the scope text as written, the store it must lead to, the key the text must
    // be replaced by, and the scope id. Aliases such as "user" and "USR" share one result, and
    // letter case does not matter for them.
    const struct {
        const char* scope;
        Where where;
        const char* key;
        int32_t id;
    } cases[] = {
        {"user", Where::Expiring, kUserKey, SCOPE_USER},
        {"USR", Where::Expiring, kUserKey, SCOPE_USER},
        {"local", Where::Local, kLocalKey, SCOPE_LOCAL},
        {"system", Where::Permanent, "system", SCOPE_SYSTEM},
        // However written, the system scope is the system key.
        {"Sys", Where::Permanent, "system", SCOPE_SYSTEM},
        {"domain", Where::Expiring, kDomainKey, SCOPE_DOMAIN},
        {"app", Where::Expiring, kAppKey, SCOPE_APPLICATION},
        {"application", Where::Expiring, kAppKey, SCOPE_APPLICATION},
        {"cookie", Where::Permanent, kCookieKey, SCOPE_COOKIE},
        {"instance", Where::Expiring, "INSTANCEKEY", SCOPE_INSTANCE},
        {"method", Where::Permanent, "__METHODKEY", SCOPE_METHOD},
        {"immediate", Where::Expiring, "", SCOPE_OTHER},
        {"immed", Where::Expiring, "", SCOPE_OTHER},
        // The request's own keys written as scope texts.
        {"__10.0.0.5local", Where::Local, "__10.0.0.5local", SCOPE_LOCAL},
        {kCookieKey, Where::Permanent, kCookieKey, SCOPE_COOKIE},
        {"__METHODKEY", Where::Permanent, "__METHODKEY", SCOPE_METHOD},
        {kUserKey, Where::Expiring, kUserKey, SCOPE_USER},
        {kAppKey, Where::Expiring, kAppKey, SCOPE_APPLICATION},
        // Anything else is a custom scope of the expiring store.
        {"shop", Where::Expiring, "shop", SCOPE_OTHER},
        {"", Where::None, "", SCOPE_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope);
        // The scope is both input and output: "USR" goes in and `kUserKey` comes out. Each row
        // therefore needs its own copy, which is compared with the expected key after the call.
        CText scope(c.scope);
        int32_t id = -1;
        VariableStore* store = app.ResolveScopeStore(&request, "x", scope, id);
        EXPECT_EQ(c.where, StoreOf(store));
        EXPECT_EQ(c.key, Str(scope));
        EXPECT_EQ(c.id, id);
    }
    // The row that yields no store is not an error either; only scopes whose key is missing are
    // reported.
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(VariableLookupTest, ScopesWithoutTheirKeyAreReported)
{
    // The domain and application keys are emptied here, while the method and instance keys were
    // not set for this test. All four scopes are thus known by name but have no key to look under.
    request.domainKey.Empty();
    request.applicationKey.Empty();
    const struct {
        const char* scope;
        int32_t error;
    } cases[] = {
        {"domain", errnum::kNoDomainScope},
        {"application", errnum::kNoApplicationScope},
        {"instance", errnum::kMethodScopeOnly},
        {"method", errnum::kMethodScopeOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope);
        CText scope(c.scope);
        int32_t id = 0;
        EXPECT_EQ(nullptr, app.ResolveScopeStore(&request, "cart", scope, id));
        // The reported detail is the variable's name, not the scope. Taking it also removes the
        // error from the request; otherwise the list checked after the read below would hold two
        // entries instead of one.
        EXPECT_EQ("cart", TakeOnlyErrorDetail(request));

        // A read of such a scope answers errnum::kBadVariableKey; the scope's own error is
        // the one reported.
        const std::string name = std::string(c.scope) + "$cart";
        // `Read` shows a failing result as "#" followed by its number, which lets one string
        // comparison cover both values and failures.
        EXPECT_EQ("#-9", Read(&request, name.c_str()));
        EXPECT_EQ(std::vector<int32_t>{c.error}, TakeErrors(request));
    }
}

TEST_F(VariableLookupTest, WithoutARequestOnlySystemAndCustomScopesExist)
{
    // The user and local keys belong to a request, so without one these scopes give no store and
    // their text is left as it was. "system" is its own key, and a custom scope needs nothing but
    // its text, so both still work.
    const struct {
        const char* scope;
        Where where;
        const char* key;
    } cases[] = {
        {"user", Where::None, "user"},
        {"local", Where::None, "local"},
        {"system", Where::Permanent, "system"},
        {"shop", Where::Expiring, "shop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope);
        CText scope(c.scope);
        int32_t id = 0;
        EXPECT_EQ(c.where, StoreOf(app.ResolveScopeStore(nullptr, "x", scope, id)));
        EXPECT_EQ(c.key, Str(scope));
    }
    PutSystem("x", "sys");
    // With a request, the user's variable would be found before the system's. The null request has
    // no user key, so the unscoped read passes this variable by and returns "sys".
    Put(app.expiringStore, kUserKey, "x", "user");
    EXPECT_EQ("sys", Read(nullptr, "x"));
    EXPECT_EQ("#-9", Read(nullptr, "user$x"));
}

TEST_F(VariableLookupTest, UnscopedNamesAreSearchedInScopeOrder)
{
    request.methodKey = "__METHODKEY";
    request.instanceKey = "INSTANCEKEY";
    // The rows stand in search order: method, instance, local, user, cookie, application, domain,
    // system. A change to the search order must be matched here, because the loop below relies on
    // each row hiding the ones after it.
    const struct {
        VariableStore* store;
        const char* key;
    } order[] = {
        {&app.permanentStore, "__METHODKEY"}, {&app.expiringStore, "INSTANCEKEY"},
        {&LocalScope(), kLocalKey},           {&app.expiringStore, kUserKey},
        {&app.permanentStore, kCookieKey},    {&app.expiringStore, kAppKey},
        {&app.expiringStore, kDomainKey},     {&app.permanentStore, "system"},
    };
    // The value of each variable is the key it is stored under, so the text that is read tells
    // which scope answered.
    for (const auto& step : order)
        Put(*step.store, step.key, "x", step.key);

    // Each step wins until its variable is removed.
    for (const auto& step : order) {
        SCOPED_TRACE(step.key);
        EXPECT_EQ(step.key, Read(&request, "x"));
        CText key;
        std::unique_ptr<Variable> copy;
        // The search reports its hit in two ways, the store as its result and the key through
        // `key`. Both are needed to tell apart scopes that share a store, such as user,
        // application and domain.
        EXPECT_EQ(step.store, app.SearchScopesForVariable(&request, "x", key, &copy));
        EXPECT_EQ(step.key, Str(key));
        // A search without a copy never ends in the system scope.
        const bool system = std::strcmp(step.key, "system") == 0;
        // The same `key` object is used for both searches. In the last step it still holds
        // "system" from the call above, so the search without a copy has to overwrite it even
        // though it finds nothing.
        EXPECT_EQ(system ? nullptr : step.store,
                  app.SearchScopesForVariable(&request, "x", key, nullptr));
        EXPECT_EQ(system ? "" : step.key, Str(key));
        // Removing the variable comes last in the step, as the reads and both searches need it.
        // Once it is gone the next row's scope is the first to hold the name.
        step.store->DeleteVariable("x", step.key);
    }
    EXPECT_EQ("#-2", Read(&request, "x"));
    // The immediate scope goes through the same search, so a name held nowhere gives -2, the same
    // as without a scope, and not the -9 of a scope that cannot be had.
    EXPECT_EQ("#-2", Read(&request, "immediate$x"));
}

// Settings read without a scope are kept between reads: whatever changes
// the system scope, or puts the name under one of the request's keys, shows
// at the next read, and secrets are refused on every read.
TEST_F(VariableLookupTest, SettingsReadAgainSeeEveryChange)
{
    PutSystem("decimalChar", ".");
    EXPECT_EQ(".", Read(&request, "decimalChar"));
    // The first read has to search; this second one may be answered from the kept reading and must
    // give the same text.
    EXPECT_EQ(".", Read(&request, "decimalChar"));
    PutSystem("decimalChar", ",");  // changed in place
    EXPECT_EQ(",", Read(&request, "decimalChar"));
    // Nothing in the system scope changes here, yet the kept reading must give way, because the
    // user key comes earlier in the search. Deleting the variable must bring the system's ","
    // back.
    Put(app.expiringStore, kUserKey, "decimalChar", ";");
    EXPECT_EQ(";", Read(&request, "decimalChar"));
    app.expiringStore.DeleteVariable("decimalChar", kUserKey);
    EXPECT_EQ(",", Read(&request, "decimalChar"));
    // A kept reading must survive neither the removal of its variable nor its creation anew: the
    // next read has to say -2, and the one after the new put has to return "!".
    app.permanentStore.DeleteVariable("decimalChar", "system");
    EXPECT_EQ("#-2", Read(&request, "decimalChar"));
    PutSystem("decimalChar", "!");
    EXPECT_EQ("!", Read(&request, "decimalChar"));

    PutSystem("monitorPassword", "Secret");
    for (int read = 0; read < 2; ++read) {
        CText text;
        EXPECT_EQ(errnum::kPasswordRead, app.GetVariableText(&request, "monitorPassword", "", text));
        EXPECT_TRUE(text.IsEmpty());
    }
    // A refused read reports its error each time, so two reads leave two entries.
    EXPECT_EQ((std::vector<int32_t>{errnum::kPasswordRead, errnum::kPasswordRead}), TakeErrors(request));
}

// More settings than the server keeps readings of, read round after round
// in an order that makes readings give way to others: names alike in length
// and letters, and one name in two letter cases (each its own reading of
// the same variable), must each read their own value every time, also after
// a change.
TEST_F(VariableLookupTest, ManySettingsReadInTurnEachReadTheirOwnValue)
{
    // The 50 generated names run from "seta0x" over "seta26x" to "setx49x": alike in shape, but
    // all different. The two spellings of decimalChar bring the list to 52.
    std::vector<std::string> names;
    for (int i = 0; i < 50; ++i)
        names.push_back("set" + std::string(1, static_cast<char>('a' + i % 26)) +
                        std::to_string(i) + "x");
    names.push_back("decimalChar");
    names.push_back("DECIMALCHAR");
    // The expected value is built from the lower-case name and the round, for example
    // "decimalchar=2" in round 2 for both spellings. A reading that is mixed up with another
    // name's, or left from the round before, therefore shows at once.
    auto valueOf = [](const std::string& name, int round) {
        std::string lower = name;
        for (char& c : lower)
            c = LowerCaseChar(c);
        return lower + "=" + std::to_string(round);
    };
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // DECIMALCHAR is not put separately because it names the same variable as decimalChar,
        // which already receives the value both spellings expect.
        for (const std::string& name : names)
            if (name != "DECIMALCHAR")
                PutSystem(name.c_str(), valueOf(name, round).c_str());
        for (size_t pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < names.size(); ++i) {
                // The first pass steps by 7 through 52 names (0, 7, 14, ...) and reaches each one
                // once, since 7 and 52 have no common factor. The second steps by 14 and reaches
                // the even positions twice, 26 reads apart. If the number of names changes, keep
                // it free of the factor 7, or the first pass skips some.
                const std::string& name = names[(i * (pass + 1) * 7) % names.size()];
                EXPECT_EQ(valueOf(name, round), Read(&request, name.c_str())) << name;
                CText text;
                // None of these names is held under a key of the request, so reading the system
                // setting directly must agree with the unscoped read.
                app.ReadSystemSettingText(&request, name.c_str(), text);
                EXPECT_EQ(valueOf(name, round), Str(text)) << name;
            }
    }
}

// A setting's name made once reads what GetVariableText reads for it, with
// the same result and flags, wherever the name is held and whatever the
// request's keys are.
TEST_F(VariableLookupTest, SettingNamesReadAsTheirPlainText)
{
    const TQueryApplication::SettingName decimal("decimalChar");
    const TQueryApplication::SettingName grid("gridSetting");
    const TQueryApplication::SettingName secret("monitorPassword");
    // Reads the same name both ways, first as plain text and then through the prepared name, and
    // compares the outcomes. `text` starts as "stale" so that a failing `GetSettingText` is seen
    // to overwrite it. The flags are compared only after a successful read. The text is returned
    // so that the caller can also check it against a fixed value.
    auto same = [&](TQueryThread* thread, const TQueryApplication::SettingName& setting) {
        CText expected, text("stale");
        uint32_t expectedFlags = 0, flags = 0;
        const int32_t expectedResult =
            app.GetVariableText(thread, setting.name, CText(), expected, &expectedFlags);
        const int32_t result = app.GetSettingText(thread, setting, text, &flags);
        EXPECT_EQ(expectedResult, result);
        EXPECT_EQ(Str(expected), Str(text));
        if (expectedResult == 0) {
            EXPECT_EQ(expectedFlags, flags);
        }
        return Str(text);
    };

    EXPECT_EQ("", same(&request, decimal));  // held nowhere
    PutSystem("decimalChar", ",");
    EXPECT_EQ(",", same(&request, decimal));
    EXPECT_EQ(",", same(nullptr, decimal));
    Put(LocalScope(), kLocalKey, "decimalChar", "local");
    EXPECT_EQ("local", same(&request, decimal));
    // A running method's keys come before the local scope.
    request.methodKey = "__METHODKEY";
    Put(app.permanentStore, "__METHODKEY", "decimalChar", "method");
    EXPECT_EQ("method", same(&request, decimal));
    // Emptying the key is enough to hide the method's variable; it stays in the permanent store
    // but is no longer searched for.
    request.methodKey.Empty();
    LocalScope().DeleteVariable("decimalChar", kLocalKey);
    // VAR_TRANSIENT gives this variable flags of its own, so the comparison of flags covers more
    // than plain settings.
    Put(app.expiringStore, kUserKey, "decimalChar", "user", VAR_TRANSIENT);
    EXPECT_EQ("user", same(&request, decimal));
    // The other request has different keys, so it does not see the user's value and falls through
    // to the system setting.
    EXPECT_EQ(",", same(&other, decimal));

    PutGrid(app.permanentStore, kSystemScopeKey, "gridSetting");
    EXPECT_FALSE(same(&request, grid).empty());
    PutSystem("monitorPassword", "Secret");
    EXPECT_EQ("", same(&request, secret));
    // `same` reads twice, and each of the two refusals is reported.
    EXPECT_EQ((std::vector<int32_t>{errnum::kPasswordRead, errnum::kPasswordRead}), TakeErrors(request));
}

TEST_F(VariableLookupTest, ImmediateScopeReadsLikeAnUnscopedName)
{
    // Although `ResolveScopeStore` answers the expiring store for this scope, a read under it runs
    // the search through the scopes and so finds a variable in the local store. The scope may come
    // as a prefix of the name or as a separate argument.
    Put(LocalScope(), kLocalKey, "x", "local");
    EXPECT_EQ("local", Read(&request, "immediate$x"));
    EXPECT_EQ("local", Read(&request, "x", "immed"));
}

TEST_F(VariableLookupTest, ScalarsArraysAndSubscriptsReadAsText)
{
    PutGrid(app.expiringStore, kUserKey, "grid");
    // The value holds a zero byte in the middle, so its length must be given. Code that treated it
    // as a plain C string would return only "a".
    Put(app.expiringStore, kUserKey, "total", std::string("a\0b", 3));
    // The reference carries the key the variable was found under, even when the name was read
    // without a scope.
    const std::string gridReference = std::string("<@__REF name=grid userref=") + kUserKey + ">";
    // A subscript may be given by number or by heading, in either letter case. A cell outside the
    // array reads as empty text without failing, whereas a subscript on a scalar gives -2. A whole
    // array, or a part chosen with "*", reads as a reference that repeats the subscript.
    const struct {
        const char* name;
        const char* scope;
        std::string text;
    } cases[] = {
        {"total", "", std::string("a\0b", 3)},
        {"user$total", "", std::string("a\0b", 3)},
        {"usr$TOTAL", "", std::string("a\0b", 3)},
        {"total", "USER", std::string("a\0b", 3)},
        {"total[1,1]", "user", "#-2"},
        {"grid[1,2]", "user", "1"},
        {"grid[Total,Amount]", "", "2"},
        {"user$grid[total,item]", "", "b"},
        {"grid[9,9]", "", ""},
        {"grid", "", gridReference},
        {"grid[*,2]", "", std::string("<@__REF name=grid[*,2] userref=") + kUserKey + ">"},
        {"missing", "", "#-2"},
        {"local$total", "", "#-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, Read(&request, c.name, c.scope));
    }
    // A name that is simply not found gives -2 in silence, so callers can probe for optional
    // variables. A name that is not valid, checked next, is reported as well.
    EXPECT_EQ(0u, request.GetErrorCount());

    EXPECT_EQ("#-10", Read(&request, ""));
    EXPECT_EQ(std::vector<int32_t>{errnum::kBadVariableName}, TakeErrors(request));
}

TEST_F(VariableLookupTest, HandleVariablesReadAsTheirReference)
{
    // The rows store the same text and differ only in their flags, so the flags alone decide
    // between reference and plain text. VAR_NO_REPLACE does not make a variable a reference.
    const struct {
        const char* name;
        uint32_t flags;
        bool reference;
    } cases[] = {
        {"doc", VAR_DOM_DOCUMENT | VAR_TRANSIENT, true},
        {"obj", VAR_OBJECT | VAR_TRANSIENT | VAR_NO_REPLACE, true},
        {"nothing", VAR_NULL_OBJECT, true},
        {"plain", VAR_NO_REPLACE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put(LocalScope(), kLocalKey, c.name, "0A1B2C3D", c.flags);
        CText text;
        uint32_t flags = 0;
        ASSERT_EQ(0, app.GetVariableText(&request, c.name, "local", text, &flags));
        // The stored flags come back unchanged even where the text has been replaced by a
        // reference, so the caller can still tell what kind of variable it is.
        EXPECT_EQ(c.flags, flags);
        const std::string expected =
            c.reference ? std::string("<@__REF name=") + c.name + " userref=" + kLocalKey + ">"
                        : "0A1B2C3D";
        EXPECT_EQ(expected, Str(text));
    }
}

TEST_F(VariableLookupTest, ConfigurationPasswordIsNeverReadAsText)
{
    // This leaves "Secret" both under the system key and under the user key, as the reads below
    // show. The test depends on having the two copies.
    GrantPrivilege("Secret");
    // Under the system key it is refused, privilege or not, however named.
    for (const char* name : {"system$configPasswd", "sys$CONFIGPASSWD", "configPasswd[1,1]"}) {
        SCOPED_TRACE(name);
        CText text;
        // A name with its own prefix is passed without a scope, the last name with "system" as the
        // argument, so both ways of naming the scope are covered.
        const char* scope = std::strchr(name, '$') != nullptr ? "" : "system";
        EXPECT_EQ(errnum::kPasswordRead, app.GetVariableText(&request, name, scope, text));
        EXPECT_TRUE(text.IsEmpty());
        EXPECT_EQ(std::vector<int32_t>{errnum::kPasswordRead}, TakeErrors(request));
    }
    // The unscoped name reaches the user's own copy first.
    EXPECT_EQ("Secret", Read(&request, "configPasswd"));
    // With the user's copy gone, the unscoped search goes on to the system scope, where the same
    // refusal applies as when that scope is named.
    app.expiringStore.DeleteVariable("configPasswd", kUserKey);
    EXPECT_EQ("#-607", Read(&request, "configPasswd"));
    // Clears the error of the refused read, so that the final count of zero speaks only for the
    // raw read and the read without a request.
    TakeErrors(request);

    // The raw data is what the privilege check reads.
    const char* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(0, app.GetVariableData(&request, "configPasswd", "system", data, length));
    EXPECT_EQ("Secret", std::string(data, length));
    // Without a request (start-up) the text is readable.
    EXPECT_EQ("Secret", Read(nullptr, "system$configPasswd"));
    EXPECT_EQ(0u, request.GetErrorCount());
}

// Every setting of the system scope whose name reads as a secret is refused
// to a request, through the text read and through the copy tags use.
TEST_F(VariableLookupTest, SecretSettingsOfTheSystemScopeAreNeverHandedOut)
{
    GrantPrivilege("Secret");
    // The privilege granted above makes no difference for these names. Each is tried by two
    // routes, and both must return nothing and report the refusal.
    for (const char* name : {"monitorPassword", "dataSourceLoginKey", "configPasswd"}) {
        SCOPED_TRACE(name);
        PutSystem(name, "Secret");
        CText text;
        EXPECT_EQ(errnum::kPasswordRead, app.GetVariableText(&request, name, "system", text));
        EXPECT_TRUE(text.IsEmpty());
        EXPECT_EQ(nullptr, request.LookupVariable(CText(name), CText("system")));
        EXPECT_EQ((std::vector<int32_t>{errnum::kPasswordRead, errnum::kPasswordRead}),
                  TakeErrors(request));
    }
    // An ordinary setting can be read by both routes, so the refusal depends on the name and not
    // on the system scope as such.
    PutSystem("noSQLEncoding", "false");
    EXPECT_EQ("false", Read(&request, "system$noSQLEncoding"));
    EXPECT_NE(nullptr, request.LookupVariable(CText("noSQLEncoding"), CText("system")));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(VariableLookupTest, ApplicationPasswordNeedsThePrivilege)
{
    // The user has no copy yet, so the unscoped read reaches the application's password before the
    // system's, following the search order.
    PutSystem("configPasswd", "Secret");
    Put(app.expiringStore, kAppKey, "configPasswd", "AppSecret");

    // Named by its scope, and found by an unscoped read under the
    // application key: both read as empty with errnum::kInvalidPassword reported.
    for (const char* name : {"application$configPasswd", "configPasswd"}) {
        SCOPED_TRACE(name);
        // Unlike a password under the system key, this read does not fail: its result is an empty
        // text, and only the reported error tells the caller that it was withheld.
        EXPECT_EQ("", Read(&request, name));
        EXPECT_EQ("Insufficient security privileges", TakeOnlyErrorDetail(request));
    }
    // The user's "secret" matches the system's "Secret" because letter case is ignored. That
    // grants the privilege, and the application's own password becomes readable.
    Put(app.expiringStore, kUserKey, "configPasswd", "secret");
    EXPECT_EQ("AppSecret", Read(&request, "app$configPasswd"));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(VariableLookupTest, ConfigPrivilege)
{
    // The privilege is granted when the user's password equals the system's apart from letter
    // case. A text that is one letter shorter ("Secre") or longer ("Secrets") does not count as a
    // match.
    const struct {
        const char* system;  // null: no such variable
        const char* user;
        bool granted;
    } cases[] = {
        {"Secret", "Secret", true},
        {"Secret", "sECRET", true},
        {"Secret", "Secre", false},
        {"Secret", "Secrets", false},
        {"Secret", "", false},
        {"Secret", nullptr, false},
        {"", "", false},
        {nullptr, "", false},
        {"", "anything", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.system ? c.system : "<none>") + "/" +
                     (c.user ? c.user : "<none>"));
        // Both variables are removed before each row, since a null in the table means that the
        // variable must not exist, and the row before may have left one.
        app.permanentStore.DeleteVariable("configPasswd", "system");
        app.expiringStore.DeleteVariable("configPasswd", kUserKey);
        if (c.system != nullptr)
            PutSystem("configPasswd", c.system);
        if (c.user != nullptr)
            Put(app.expiringStore, kUserKey, "configPasswd", c.user);
        EXPECT_EQ(c.granted, app.HasConfigPrivilege(&request));
    }
    EXPECT_FALSE(app.HasConfigPrivilege(nullptr));
    // Another visitor does not share the user's password.
    EXPECT_FALSE(app.HasConfigPrivilege(&other));
}

TEST_F(VariableLookupTest, EmptyUserKeyNeverMatchesTheSystemPassword)
{
    // With no user key an unscoped search would find the system password
    // itself and compare it with itself.
    PutSystem("configPasswd", "Secret");
    TQueryThread anonymous(&app);
    EXPECT_FALSE(app.HasConfigPrivilege(&anonymous));
}

TEST_F(VariableLookupTest, SecretTextsCompareIgnoringCase)
{
    // The lengths are passed separately, so a text that is merely the beginning of the other must
    // be unequal, whichever side is the shorter. "Secreu" differs only in its last letter, which
    // shows that the comparison runs to the end.
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Secret", "SECRET", true}, {"Secret", "Secret", true}, {"Secret", "Secreu", false},
        {"Secret", "Secre", false}, {"Secre", "Secret", false}, {"", "", true},
        {"a", "", false},           {"", "a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + "/" + c.b);
        EXPECT_EQ(c.equal, SecretTextsEqual(c.a, static_cast<uint32_t>(std::strlen(c.a)), c.b,
                                            static_cast<uint32_t>(std::strlen(c.b))));
    }
}

TEST_F(VariableLookupTest, ArrayCellDataOutlivesTheCopy)
{
    PutGrid(app.expiringStore, kUserKey, "grid");
    const char* data = nullptr;
    uint32_t length = 0;
    // Starting at 99 shows that the call writes the flags itself: a single cell has none, so 0
    // must come back.
    uint32_t flags = 99;
    ASSERT_EQ(0,
              app.GetVariableData(&request, "user$grid[Total,Amount]", "", data, length, &flags));
    EXPECT_EQ(0u, flags);
    EXPECT_EQ("2", std::string(data, length));
    // A whole array has no single run of bytes to point to, so it counts as not found here,
    // although the text read gives a reference for it. The pointer still set from the cell above
    // must be reset to null, so that a caller cannot go on using the old data.
    EXPECT_EQ(errnum::kObjectNotFound, app.GetVariableData(&request, "grid", "user", data, length));
    EXPECT_EQ(nullptr, data);
    EXPECT_EQ(errnum::kObjectNotFound, app.GetVariableData(&request, "missing", "", data, length));
    EXPECT_EQ(errnum::kBadVariableName, app.GetVariableData(&request, "", "", data, length));
    EXPECT_EQ(std::vector<int32_t>{errnum::kBadVariableName}, TakeErrors(request));
}

TEST_F(VariableLookupTest, CustomScopesFollowTheSwitch)
{
    // The switch ignores letter case but must otherwise be exactly "on": "ON" opens custom scopes,
    // while "on " with a trailing blank keeps them closed, as does a missing setting.
    const struct {
        const char* value;  // null: not set
        int32_t result;
    } cases[] = {
        {nullptr, errnum::kScopeRestricted}, {"off", errnum::kScopeRestricted}, {"ON", 0}, {"on", 0}, {"on ", errnum::kScopeRestricted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "<none>");
        app.permanentStore.DeleteVariable("CustomScopeSwitch", "system");
        if (c.value != nullptr)
            PutSystem("CustomScopeSwitch", c.value);
        CText scope("Shop");
        EXPECT_EQ(c.result, app.CheckCustomScopeAllowed(&request, scope, "x"));
        // The scope is changed to lower case in place whether or not it is allowed, so "Shop" is
        // "shop" both for the caller and in the error's detail.
        EXPECT_EQ("shop", Str(scope));
        if (c.result != 0) {
            EXPECT_EQ("shop", TakeOnlyErrorDetail(request));
        }
    }
    // With no scope text to show, the error names the variable instead.
    CText empty;
    EXPECT_EQ(errnum::kScopeRestricted, app.CheckCustomScopeAllowed(&request, empty, "cart"));
    EXPECT_EQ("cart", TakeOnlyErrorDetail(request));
}

TEST_F(VariableLookupTest, DefaultScopeOfAssignments)
{
    // DefaultScope is looked for in the local scope before the system scope: with "cookie" in the
    // local and "domain" in the system scope, the cookie scope wins. When neither is set,
    // assignments go to the user scope.
    const struct {
        const char* local;   // DefaultScope in the local scope, null: none
        const char* system;  // in the system scope
        Where where;
        const char* key;
    } cases[] = {
        {nullptr, nullptr, Where::Expiring, kUserKey},
        {"local", nullptr, Where::Local, kLocalKey},
        {nullptr, "domain", Where::Expiring, kDomainKey},
        {"cookie", "domain", Where::Permanent, kCookieKey},
        {"", "local", Where::Local, kLocalKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.local ? c.local : "-") + "/" + (c.system ? c.system : "-"));
        LocalScope().DeleteVariable("DefaultScope", kLocalKey);
        app.permanentStore.DeleteVariable("DefaultScope", "system");
        if (c.local != nullptr)
            Put(LocalScope(), kLocalKey, "DefaultScope", c.local);
        if (c.system != nullptr)
            PutSystem("DefaultScope", c.system);
        CText scope;
        int32_t id = 0;
        EXPECT_EQ(c.where, StoreOf(app.ResolveDefaultScope(&request, scope, id)));
        EXPECT_EQ(c.key, Str(scope));
    }
    EXPECT_EQ(0u, request.GetErrorCount());

    // A default scope that cannot be had still gives a store.
    Put(LocalScope(), kLocalKey, "DefaultScope", "method");
    CText scope;
    int32_t id = 0;
    EXPECT_EQ(Where::Expiring, StoreOf(app.ResolveDefaultScope(&request, scope, id)));
    EXPECT_EQ(std::vector<int32_t>{errnum::kMethodScopeOnly}, TakeErrors(request));
}

TEST_F(VariableLookupTest, UserVariableListingMasksSecrets)
{
    // The values differ in length but are all masked with the same four stars, so the listing does
    // not give away how long a secret is.
    Put(app.expiringStore, kUserKey, "configPasswd", "Secret");
    Put(app.expiringStore, kUserKey, "dbPassword", "pw1");
    Put(app.expiringStore, kUserKey, "mailPWD", "pw2");
    Put(app.expiringStore, kUserKey, "oldpasswd", "pw3");
    Put(app.expiringStore, kUserKey, "cart", "3 items");
    // Documents, objects and arrays are listed by kind. A document does not show its stored text,
    // while an object shows it after "Object:", for example 89ABCDEF.
    Put(app.expiringStore, kUserKey, "doc", "01234567", VAR_DOM_DOCUMENT | VAR_TRANSIENT);
    Put(app.expiringStore, kUserKey, "obj", "89ABCDEF", VAR_OBJECT | VAR_TRANSIENT);
    Put(app.expiringStore, kUserKey, "none", "NULL", VAR_NULL_OBJECT);
    PutGrid(app.expiringStore, kUserKey, "grid");

    const std::map<std::string, std::string> expected = {
        {"configPasswd", "****"}, {"dbPassword", "****"},      {"mailPWD", "****"},
        {"oldpasswd", "****"},    {"cart", "3 items"},         {"doc", "[DOM]"},
        {"obj", "[Object: 89ABCDEF]"}, {"none", "[Object: NULL]"}, {"grid", "[Array]"},
    };
    std::map<std::string, std::string> listed;
    CText name;
    CText value;
    // Positions count from 1, and the first one past the end returns an error that stops the loop.
    // Position 0 is refused, as checked after the loop.
    uint32_t index = 1;
    while (app.DescribeUserVariable(&request, index, name, value, nullptr) == 0) {
        // The entries are gathered in a map because the test sets no order for the listing, only
        // its contents.
        listed[Str(name)] = Str(value);
        ++index;
    }
    EXPECT_EQ(expected, listed);
    EXPECT_EQ(errnum::kObjectNotFound, app.DescribeUserVariable(&request, 0, name, value, nullptr));

    // Another key, given explicitly; without a key nothing is listed.
    const CText otherKey(kOtherUserKey);
    Put(app.expiringStore, kOtherUserKey, "x", "y");
    // The explicit key takes the place of the request's user key, so this call works without a
    // request.
    EXPECT_EQ(0, app.DescribeUserVariable(nullptr, 1, name, value, &otherKey));
    EXPECT_EQ("y", Str(value));
    Put(app.expiringStore, "", "shared", "z");
    EXPECT_EQ(errnum::kObjectNotFound, app.DescribeUserVariable(nullptr, 1, name, value, nullptr));
}

TEST_F(VariableLookupTest, SecretNames)
{
    // A scope prefix and a subscript are set aside before the name is judged: "user$configPasswd"
    // and "pwd[1,2]" are both secret. The password words count only at the end of the name, so
    // "smtpPwd" is secret while "pwdHint" and "passwords" are not. dataSourceLoginKey has to match
    // as a whole, and one more letter makes it an ordinary name.
    const struct {
        const char* name;
        bool secret;
    } cases[] = {
        {"configPasswd", true},  {"CONFIGPASSWD", true}, {"user$configPasswd", true},
        {"dbpasswd", true},      {"Password", true},     {"smtpPwd", true},
        {"pwd[1,2]", true},      {"pwdHint", false},     {"passwords", false},
        {"cart", false},         {"", false},            {"system$dataSourceLoginKey", true},
        {"DATASOURCELOGINKEY", true}, {"dataSourceLoginKeys", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.secret, IsSecretVariableName(c.name));
    }
    EXPECT_FALSE(IsSecretVariableName(nullptr));
}

TEST_F(VariableLookupTest, UserKeyAndScopeOfKey)
{
    TQueryThread fresh(&app);
    fresh.altuserKeySetting = "10.0.0.9";
    CText key;
    // The first call takes the user key from the setting. Later calls return the kept key, so the
    // variables of one request cannot end up under two different user keys.
    fresh.GetUserKey(key);
    EXPECT_EQ("10.0.0.9", Str(key));
    EXPECT_EQ(0, fresh.expansionWord);
    // Kept for the rest of the request.
    fresh.altuserKeySetting = "changed";
    fresh.GetUserKey(key);
    EXPECT_EQ("10.0.0.9", Str(key));

    // Local is tried first: a key equal to two of them is local.
    fresh.localKey = "SAME";
    fresh.domainKey = "same";
    fresh.cookieKey = "__C";
    EXPECT_EQ(SCOPE_LOCAL, fresh.ScopeOfKey("same"));
    EXPECT_EQ(SCOPE_COOKIE, fresh.ScopeOfKey("__c"));
    // This key was never assigned directly; it is recognised because `GetUserKey` has already
    // worked it out and kept it.
    EXPECT_EQ(SCOPE_USER, fresh.ScopeOfKey("10.0.0.9"));
    EXPECT_EQ(SCOPE_OTHER, fresh.ScopeOfKey("unknown"));
    EXPECT_EQ(SCOPE_OTHER, fresh.ScopeOfKey(""));
    // `key` still holds the user key here, so the call must clear it. The system and immediate
    // scopes have no key that belongs to the request.
    fresh.GetScopeKey(SCOPE_SYSTEM, key);
    EXPECT_TRUE(key.IsEmpty());
    fresh.GetScopeKey(SCOPE_IMMEDIATE, key);
    EXPECT_TRUE(key.IsEmpty());
}

TEST_F(VariableLookupTest, ConfigurationAccessors)
{
    EXPECT_EQ(0u, app.GetDataSourceLife());
    // Reading a number skips leading blanks, accepts a plus sign and stops at the first other
    // character: " 45min" gives 45, and "abc" gives 0. A number too large for 32 bits is held at
    // UINT32_MAX instead of wrapping round.
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"30", 30}, {" 45min", 45}, {"+7", 7}, {"abc", 0}, {"", 0}, {"99999999999", UINT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PutSystem("dataSourceLife", c.text);
        EXPECT_EQ(c.value, app.GetDataSourceLife());
    }

    PutSystem("dateFormat", "%d.%m.%Y");
    PutSystem("timeFormat", "%H:%M");
    CText text;
    app.GetDateFormat(text);
    EXPECT_EQ("%d.%m.%Y", Str(text));
    app.GetTimeFormat(text);
    EXPECT_EQ("%H:%M", Str(text));

    // The timeout is multiplied by 60 before it is stored: 30 becomes 1800. The largest input
    // would not fit after that, so the stored value is capped at INT32_MAX and cannot turn
    // negative.
    app.SetVariableTimeout(30);
    EXPECT_EQ(1800, app.expiringStore.defaultTimeout);
    app.SetVariableTimeout(UINT32_MAX);
    EXPECT_EQ(INT32_MAX, app.expiringStore.defaultTimeout);

    // Both calls go through the class and not through `app`, so the query timeout is not tied to
    // one server object.
    TQueryApplication::SetQueryTimeout(120);
    EXPECT_EQ(120u, TQueryApplication::GetQueryTimeout());
}

TEST_F(VariableLookupTest, ServerObjectPointerFollowsItsLife)
{
    EXPECT_EQ(&app, g_QueryApplication);
    {
        // A newly built server object takes over the global pointer. Its end sets the pointer to
        // null and does not bring back the object that was there before.
        TQueryApplication second;
        EXPECT_EQ(&second, g_QueryApplication);
    }
    EXPECT_EQ(nullptr, g_QueryApplication);
    // The pointer is put back by hand, because `app` is still alive but no longer registered, and
    // the request below can find its server only through the pointer.
    g_QueryApplication = &app;
    // A request without its own server object uses the process's.
    TQueryThread plain;
    EXPECT_EQ(&app, plain.Server());
}

}  // namespace
