/*
 * Runs the scope functions on plain texts, without a server object or a store. A scope word is
 * turned into an id, an id into a row with its names, and a scoped name is cut at its first '$'.
 * The two splitters hand back different things: SplitScopeAndName leaves the scope as written and
 * tells by its result whether there was one, while SplitScopedName also puts the full word in
 * place of "usr", "sys" and "app". Where a function takes both a scope and a name, a prefix inside
 * the name outranks the scope given beside it.
 */
#include "variables/Scopes.h"

#include "base/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ScopesId, Table)
{
    struct Case {
        const char* scope;
        const char* name;
        int32_t id;
    };
    // SCOPE_NONE means that neither argument names a scope, SCOPE_OTHER that one was named but is
    // no known word. Words match whole and in either case, so "use" and "users" are both
    // SCOPE_OTHER although "user" is known.
    const Case cases[] = {
        {"APP", nullptr, SCOPE_APPLICATION},
        {nullptr, "app$x", SCOPE_APPLICATION},
        {nullptr, "x", SCOPE_NONE},
        {nullptr, nullptr, SCOPE_NONE},
        {"", "x", SCOPE_NONE},
        {"shop", "x", SCOPE_OTHER},
        {"user", "local$x", SCOPE_LOCAL},   // the prefix wins
        {"", "$x", SCOPE_OTHER},           // an empty prefix names no row
        {"User", "x", SCOPE_USER},
        {"usr", "x", SCOPE_USER},
        {"LOCAL", "x", SCOPE_LOCAL},
        {"system", "x", SCOPE_SYSTEM},
        {"Sys", "x", SCOPE_SYSTEM},
        {"domain", "x", SCOPE_DOMAIN},
        {"application", "x", SCOPE_APPLICATION},
        {"cookie", "x", SCOPE_COOKIE},
        {"instance", "x", SCOPE_INSTANCE},
        {"method", "x", SCOPE_METHOD},
        {"immediate", "x", SCOPE_IMMEDIATE},
        {"IMMED", "x", SCOPE_IMMEDIATE},
        {"__AB12", "x", SCOPE_OTHER},       // a request key written as a scope
        {"users", "x", SCOPE_OTHER},
        {"use", "x", SCOPE_OTHER},
        {nullptr, "a$b$c", SCOPE_OTHER},
        {nullptr, "sys$dateFormat", SCOPE_SYSTEM},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.id, GetScopeId(c.scope, c.name))
            << (c.scope ? c.scope : "(null)") << " / " << (c.name ? c.name : "(null)");
}

TEST(ScopesNames, NamesAndRowsById)
{
    // A null name marks an id without a name. Id 100 is listed because it does have a row, just
    // one with no name, unlike 42 below, which has no row at all.
    const struct {
        int32_t id;
        const char* name;
    } cases[] = {{1, "user"}, {2, "local"}, {3, "system"}, {4, "domain"}, {5, "application"},
                 {6, "cookie"}, {7, "instance"}, {8, "method"}, {9, "immediate"}, {0, nullptr},
                 {100, nullptr}, {10, nullptr}, {-1, nullptr}};
    for (const auto& c : cases) {
        if (c.name == nullptr)
            EXPECT_EQ(nullptr, GetScopeName(c.id)) << c.id;
        else
            EXPECT_STREQ(c.name, GetScopeName(c.id)) << c.id;
    }
    // An ASSERT, because the next line reads through the row.
    ASSERT_NE(nullptr, FindScopeRow(100));
    EXPECT_EQ(nullptr, FindScopeRow(100)->name);
    EXPECT_EQ(nullptr, FindScopeRow(42));
    EXPECT_STREQ("sys", FindScopeRow(3)->shortName);
    EXPECT_STREQ("immed", FindScopeRow(9)->shortName);
    EXPECT_EQ(nullptr, FindScopeRow(2)->shortName);
}

TEST(ScopesSplit, SplitScopeAndName)
{
    // Both outputs start with a text no case expects, so an output that was not written would
    // show.
    CText scope("unchanged");
    CText name("unchanged");
    EXPECT_TRUE(SplitScopeAndName("user", "app$cart", scope, &name));
    EXPECT_STREQ("app", scope.GetString());
    EXPECT_STREQ("cart", name.GetString());

    // An empty prefix still counts as a scope: the result is true with scope "", which a caller
    // must tell apart from false, no scope at all.
    EXPECT_TRUE(SplitScopeAndName(nullptr, "$x", scope, &name));
    EXPECT_STREQ("", scope.GetString());
    EXPECT_STREQ("x", name.GetString());

    EXPECT_TRUE(SplitScopeAndName("shop", "item", scope, &name));
    EXPECT_STREQ("shop", scope.GetString());
    EXPECT_STREQ("item", name.GetString());

    // A null name leaves the name output as it was, and a caller that wants just the scope may
    // pass null for that output.
    name = "keep";
    EXPECT_TRUE(SplitScopeAndName("shop", nullptr, scope, &name));
    EXPECT_STREQ("keep", name.GetString());
    EXPECT_TRUE(SplitScopeAndName(nullptr, "a$b", scope, nullptr));
    EXPECT_STREQ("a", scope.GetString());

    // When the result is false neither output is touched, so a caller can fill in its defaults
    // before the call.
    scope = "same";
    name = "same";
    EXPECT_FALSE(SplitScopeAndName("", "plain", scope, &name));
    EXPECT_FALSE(SplitScopeAndName(nullptr, nullptr, scope, &name));
    EXPECT_STREQ("same", scope.GetString());
    EXPECT_STREQ("same", name.GetString());

    // The outputs may be the very texts handed in.
    CText both("user$basket");
    // The source points into the text being overwritten, so both parts must be taken before either
    // is stored. With one object for both outputs, the name is what remains.
    EXPECT_TRUE(SplitScopeAndName(nullptr, both.GetString(), both, &both));
    EXPECT_STREQ("basket", both.GetString());
}

TEST(ScopesSplit, SplitScopedNameTable)
{
    struct Case {
        const char* source;
        const char* scopeBefore;
        const char* name;
        const char* scope;
    };
    // The scope goes in and comes out: without a prefix the one given is kept, in its full form
    // for "usr", "SYS" and "App", while "immed" stays short. "$x" replaces "user" with an empty
    // scope, and "local$" leaves an empty name.
    const Case cases[] = {
        {"a$b$c", "", "b$c", "a"},
        {"x", "usr", "x", "user"},
        {"x", "SYS", "x", "system"},
        {"x", "App", "x", "application"},
        {"x", "immed", "x", "immed"},
        {"x", "shop", "x", "shop"},
        {"sys$dateFormat", "user", "dateFormat", "system"},
        {"$x", "user", "x", ""},
        {"local$", "", "", "local"},
        {"", "usr", "", "user"},
    };
    for (const Case& c : cases) {
        CText name;
        CText scope(c.scopeBefore);
        EXPECT_TRUE(SplitScopedName(name, scope, CText(c.source)));
        EXPECT_STREQ(c.name, name.GetString()) << c.source;
        EXPECT_STREQ(c.scope, scope.GetString()) << c.source;
    }

    // Source and name out may be one object.
    CText text("app$total");
    CText scope;
    EXPECT_TRUE(SplitScopedName(text, scope, text));
    EXPECT_STREQ("total", text.GetString());
    EXPECT_STREQ("application", scope.GetString());
    CText same("plain");
    // The scope still holds "application" from the call before; with no prefix in the source, the
    // name must come through unchanged.
    EXPECT_TRUE(SplitScopedName(same, scope, same));
    EXPECT_STREQ("plain", same.GetString());
}

TEST(ScopesSplit, SkipScopePrefix)
{
    const char* scoped = "sys$dateFormat";
    EXPECT_STREQ("dateFormat", SkipScopePrefix(scoped));
    const char* plain = "dateFormat";
    // EXPECT_EQ compares the addresses here: without a prefix the argument itself comes back, not
    // a copy of it.
    EXPECT_EQ(plain, SkipScopePrefix(plain));
    const char* empty = "";
    EXPECT_EQ(empty, SkipScopePrefix(empty));
    EXPECT_EQ(nullptr, SkipScopePrefix(nullptr));
    EXPECT_STREQ("b$c", SkipScopePrefix("a$b$c"));
    EXPECT_STREQ("", SkipScopePrefix("user$"));
}

}  // namespace
