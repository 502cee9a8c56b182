// Which tags of a page may run with the process-wide lock given up (the
// assignments and reads of the request's own plain local variables, reads
// of its own arguments and fields, a test for emptiness, loops over its own
// arrays, and nothing else), and how a run of them takes the lock back.

#include <gtest/gtest.h>

#include <string>

#include "base/ErrorNumbers.h"
#include "metatags/BesideLockTags.h"
#include "metatags/TagIterator.h"
#include "metatags/TagRequest.h"
#include "metatags/TagTrie.h"
#include "metatags/VariableTags.h"
#include "threads/Threads.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

using tagrequest::TagRequest;

class BesideLockTags : public TagRequest {
protected:
    // Whether the first tag of page may run beside the lock now.
    bool Beside(const std::string& page, unsigned mode = kExpandNormal)
    {
        CText text = tagrequest::Text(page);
        CTagIterator tag(&text);
        EXPECT_TRUE(tag.NextTag()) << page;
        return TagRunsBesideLock(LookupTagHandler(tag.name), static_cast<uint8_t>(mode), tag,
                                 request);
    }
};

TEST_F(BesideLockTags, OnlyTagsThatStayWithinTheRequestRunBesideTheLock)
{
    // A new local key runs the server's key callbacks, which read settings,
    // unless the request read what they need when it started; a read of a
    // name it never set still searches the shared scopes.
    LocalScope();
    EXPECT_FALSE(Beside("<@ASSIGN NAME=a SCOPE=local VALUE=1>"));
    request.localKeySettingRead = true;
    EXPECT_TRUE(Beside("<@ASSIGN NAME=a SCOPE=local VALUE=1>"));
    EXPECT_FALSE(Beside("<@VAR a>"));
    EXPECT_FALSE(Beside("<@ROWS ARRAY=rows><@COL 1></@ROWS>"));
    request.localKeySettingRead = false;

    PutLocal("x", "5");
    PutLocal("obj", "H1", VAR_OBJECT);
    PutGrid(LocalScope(), requestfixture::kLocalKey, "rows");
    PutGrid(LocalScope(), requestfixture::kLocalKey, "resultSet");
    const struct {
        const char* page;
        bool beside;
    } cases[] = {
        {"<@ASSIGN NAME=a SCOPE=local VALUE=1>", true},
        {"<@ASSIGN NAME=\"x\" SCOPE=LOCAL VALUE='two words'>", true},
        // An unscoped name is searched for; another scope is shared.
        {"<@ASSIGN NAME=a VALUE=1>", false},
        {"<@ASSIGN NAME=a SCOPE=user VALUE=1>", false},
        // The tags of a value are checked as it is expanded; a value that
        // builds the variable itself reads settings.
        {"<@ASSIGN NAME=a SCOPE=local VALUE='<@ARG q>'>", true},
        // An array from plain text is built in the request's own store; one
        // whose attributes hold a tag, a document or a cell are not.
        {"<@ASSIGN NAME=a SCOPE=local VALUE=\"<@ARRAY VALUE='1,2'>\">", true},
        {"<@ASSIGN NAME=a SCOPE=local VALUE=\"<@array\trows=2 cols=1>\">", true},
        {"<@ASSIGN NAME=a SCOPE=local VALUE=\"<@ARRAY VALUE='<@ARG q>'>\">", false},
        {"<@ASSIGN NAME=a SCOPE=local VALUE=\"<@ARRAY ROWS=@@n>\">", false},
        {"<@ASSIGN NAME=a SCOPE=local VALUE=\"</@ARRAY>\">", false},
        {"<@ASSIGN NAME=a SCOPE=user VALUE=\"<@ARRAY VALUE='1,2'>\">", false},
        {"<@ASSIGN NAME=a[1,1] SCOPE=local VALUE=\"<@ARRAY VALUE='1,2'>\">", false},
        {"<@ASSIGN NAME=a SCOPE=local VALUE=\"<@DOM VALUE='<a/>'>\">", false},
        // The first tag of the value decides, whatever comes before it.
        {"<@ASSIGN NAME=a SCOPE=local VALUE=\"mail@host <@array>\">", false},
        {"<@ASSIGN NAME=a SCOPE=local VALUE=\"<@ARG q> <@ARRAY VALUE='1,2'>\">", true},
        {"<@ASSIGN NAME=a SCOPE=local VALUE=\"<@ARRAYS q>\">", true},
        {"<@ASSIGN NAME=a SCOPE=local VALUE=\"<@@x>\">", false},
        // The longest name a variable may have, and one longer.
        {"<@ASSIGN NAME=a23456789012345678901234567890123456789 SCOPE=local VALUE=1>", true},
        {"<@ASSIGN NAME=a234567890123456789012345678901234567890 SCOPE=local VALUE=1>", false},
        // Tags in a name or a scope, prefixes, subscripts.
        {"<@ASSIGN NAME='<@ARG q>' SCOPE=local VALUE=1>", false},
        {"<@ASSIGN NAME=a SCOPE='<@ARG s>' VALUE=1>", false},
        {"<@ASSIGN NAME=user$a SCOPE=local VALUE=1>", false},
        {"<@ASSIGN NAME=a[1,1] SCOPE=local VALUE=1>", false},
        // Names the server reads apart: switches, secrets, the time-out.
        {"<@ASSIGN NAME=debugMode SCOPE=local VALUE=ForceOn>", false},
        {"<@ASSIGN NAME=myPassword SCOPE=local VALUE=1>", false},
        {"<@ASSIGN NAME=variableTimeout SCOPE=local VALUE=5>", false},
        // Replacing an object ends it through its release callback.
        {"<@ASSIGN NAME=obj SCOPE=local VALUE=1>", false},
        {"<@VAR x>", true},
        {"<@VAR NAME=x SCOPE=local>", true},
        {"<@VAR x ENCODING=URL>", true},
        // Not local: the search goes on to the shared scopes.
        {"<@VAR a>", false},
        {"<@VAR x SCOPE=user>", false},
        {"<@VAR x FORMAT=\"num:,,2,.,,,-,\">", false},
        {"<@VAR x TYPE=TEXT>", false},
        {"<@VAR obj>", false},
        {"<@VAR NAME='<@ARG q>'>", false},
        {"<@GETPARAM x>", false},
        // The request's own arguments and fields.
        {"<@ARG q>", true},
        {"<@POSTARG NAME=q ENCODING=URL>", true},
        {"<@ARG NAME=q TYPE=ARRAY>", false},
        {"<@ARG q FORMAT=\"num:,,2,.,,,-,\">", false},
        {"<@ARG '<@VAR x>'>", false},
        {"<@CGIPARAM METHOD>", true},
        {"<@CGIPARAM '<@ARG q>'>", false},
        // Only the test for emptiness: the other conditionals compute.
        {"<@IFEMPTY '<@ARG q>'>none<@ELSE><@ARG q></@IF>", true},
        {"<@IFEQUAL '<@ARG q>' 1>one</@IF>", false},
        {"<@IF '1=1'>one</@IF>", false},
        // Loops over the request's own arrays.
        {"<@ROWS ARRAY=rows><@COL 1></@ROWS>", true},
        {"<@ROWS><@COL 1></@ROWS>", true},
        {"<@ROWS ARRAY=rows SCOPE=local><@CALC 1+1></@ROWS>", true},
        {"<@ROWS ARRAY=x><@COL 1></@ROWS>", false},
        {"<@ROWS ARRAY=none><@COL 1></@ROWS>", false},
        {"<@ROWS ARRAY=rows SCOPE=user><@COL 1></@ROWS>", false},
        {"<@ROWS ARRAY=rows PUSH=1><@COL 1></@ROWS>", false},
        {"<@ROWS ARRAY='<@ARG a>'><@COL 1></@ROWS>", false},
        {"<@NOSUCHTAG x>", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.beside, Beside(c.page)) << c.page;
    // A NUL in a name ends the name the store is searched for: before it,
    // a secret's name is not plain.
    const char nulInName[] = "<@ASSIGN NAME=myPwd\0x SCOPE=local VALUE=1>";
    EXPECT_FALSE(Beside(std::string(nulInName, sizeof nulInName - 1)));

    // A restricted expansion (a loop body's first pass) leaves these tags
    // as they stand; a field is read in it.
    EXPECT_TRUE(Beside("<@VAR x SCOPE=user>", kExpandRestricted));
    EXPECT_TRUE(Beside("<@COL 1>", kExpandRestricted));
    EXPECT_FALSE(Beside("<@CGIPARAM METHOD>", kExpandRestricted));
    // A running method's scopes come before the local one in a search.
    request.methodKey = "__METHODKEY";
    EXPECT_FALSE(Beside("<@VAR x>"));
    EXPECT_FALSE(Beside("<@ROWS ARRAY=rows><@COL 1></@ROWS>"));
    EXPECT_TRUE(Beside("<@VAR x SCOPE=local>"));
}

// A tag's name and scope are read once and kept for its handler, which
// asks again: the next tag, and a tag of a new scan made where the last one
// stood, read their own.
TEST_F(BesideLockTags, EachTagReadsItsOwnNameAndScope)
{
    using Name = CTextLocal<kVariableNameMax + 1>;
    const auto nameOf = [](const CTagIterator& tag) {
        Name name;
        return ReadPlainOwnName(tag, name) ? std::string(name.GetString()) : std::string("-");
    };
    CText text = tagrequest::Text(
        "<@ASSIGN NAME=a SCOPE=local><@ASSIGN NAME=b SCOPE=user><@ASSIGN NAME=debugMode SCOPE=local>");
    CTagIterator tag(&text);
    ASSERT_TRUE(tag.NextTag());
    EXPECT_EQ("a", nameOf(tag));
    EXPECT_TRUE(NamesLocalScope(tag));
    EXPECT_EQ("a", nameOf(tag));
    EXPECT_TRUE(NamesLocalScope(tag));
    ASSERT_TRUE(tag.NextTag());
    EXPECT_FALSE(NamesLocalScope(tag));
    EXPECT_EQ("b", nameOf(tag));
    ASSERT_TRUE(tag.NextTag());
    EXPECT_EQ("-", nameOf(tag));  // a switch's name is not plain
    EXPECT_TRUE(NamesLocalScope(tag));
    for (const std::string each : {"x", "y", "z"}) {
        CText other = tagrequest::Text("<@VAR NAME=" + each + (each == "y" ? " SCOPE=local>" : ">"));
        CTagIterator scan(&other);
        ASSERT_TRUE(scan.NextTag());
        EXPECT_EQ(each, nameOf(scan));
        EXPECT_EQ(each == "y", NamesLocalScope(scan));
    }
}

// What the check found under a tag's name goes to that tag's handler, once:
// the handler reads and stores where the check looked, and a read marks the
// key used as a search does. A variable that is not a plain scalar is not
// handed over.
TEST_F(BesideLockTags, WhatTheCheckFoundGoesToTheTagsHandlerOnce)
{
    PutLocal("x", "5");
    PutGrid(LocalScope(), requestfixture::kLocalKey, "rows");
    GlobalLockHolder hold;
    CText text = tagrequest::Text(
        "<@VAR x><@ASSIGN NAME=n SCOPE=local VALUE=7><@VAR n><@VAR rows>");
    CTagIterator tag(&text);
    CheckedLocalName found;
    bool encode = false, references = false, other = false;
    CText out;
    const auto check = [&](MetaTagHandler handler) {
        return TagRunsBesideLock(handler, kExpandNormal, tag, request);
    };

    ASSERT_TRUE(tag.NextTag());
    EXPECT_FALSE(TakeCheckedLocalName(tag, request, found));
    ASSERT_TRUE(check(VarTag));
    ASSERT_TRUE(TakeCheckedLocalName(tag, request, found));
    ASSERT_NE(nullptr, found.record);
    ASSERT_NE(nullptr, found.node);
    EXPECT_EQ("x", requestfixture::Str(CText(found.node->name.GetString())));
    EXPECT_FALSE(TakeCheckedLocalName(tag, request, found));
    KeyRecord* const record = found.record;
    record->lastUse = -5;
    ASSERT_TRUE(check(VarTag));
    ASSERT_TRUE(VarTag(kExpandNormal, &out, &tag, &encode, &references, &other, &request));
    EXPECT_EQ("5", requestfixture::Str(out));
    EXPECT_EQ(VariableStoreNow(), record->lastUse);
    EXPECT_FALSE(TakeCheckedLocalName(tag, request, found));

    // A new name: the key is found without it. Another tag does not take
    // what was found for this one.
    ASSERT_TRUE(tag.NextTag());
    ASSERT_TRUE(check(AssignTag));
    CText otherText = tagrequest::Text("<@VAR x>");
    CTagIterator otherTag(&otherText);
    ASSERT_TRUE(otherTag.NextTag());
    EXPECT_FALSE(TakeCheckedLocalName(otherTag, request, found));
    ASSERT_TRUE(AssignTag(kExpandNormal, nullptr, &tag, &encode, &references, &other, &request));
    EXPECT_EQ("7", Local("n"));
    EXPECT_FALSE(TakeCheckedLocalName(tag, request, found));

    ASSERT_TRUE(tag.NextTag());
    ASSERT_TRUE(check(VarTag));
    out.Empty();
    ASSERT_TRUE(VarTag(kExpandNormal, &out, &tag, &encode, &references, &other, &request));
    EXPECT_EQ("7", requestfixture::Str(out));

    ASSERT_TRUE(tag.NextTag());
    EXPECT_FALSE(check(VarTag));
    EXPECT_FALSE(TakeCheckedLocalName(tag, request, found));
}

// Only the outermost text opens the gap; a tag of a text nested in it that
// is not vouched for takes the lock back for the rest of the outer tag, and
// the run ends with the lock held however it ends.
TEST_F(BesideLockTags, ANestedTagNotVouchedForTakesTheLockBack)
{
    PutLocal("x", "5");
    GlobalLockHolder hold;
    CText local = tagrequest::Text("<@VAR x>");
    CText shared = tagrequest::Text("<@VAR x SCOPE=user>");
    CTagIterator localTag(&local);
    CTagIterator sharedTag(&shared);
    ASSERT_TRUE(localTag.NextTag());
    ASSERT_TRUE(sharedTag.NextTag());
    {
        BesideLockRun run(request, true);
        EXPECT_EQ(&run, request.besideLockRun);
        run.Before(VarTag, kExpandNormal, localTag);
        if (!run.IsOpen())
            GTEST_SKIP() << "no processor spare for a gap";
        EXPECT_EQ(0u, GetGlobalLock().HoldCount());
        EXPECT_EQ(0, request.GetLoggingLevel());
        run.BeforeNested(VarTag, kExpandNormal, localTag);
        EXPECT_TRUE(run.IsOpen());
        run.BeforeNested(VarTag, kExpandNormal, sharedTag);
        EXPECT_FALSE(run.IsOpen());
        EXPECT_EQ(1u, GetGlobalLock().HoldCount());
        // A nested text never opens it again; the next outer tag does.
        run.BeforeNested(VarTag, kExpandNormal, localTag);
        EXPECT_FALSE(run.IsOpen());
        run.Before(VarTag, kExpandNormal, localTag);
        EXPECT_TRUE(run.IsOpen());
        TakeLockBackFromRun(request);
        EXPECT_FALSE(RunsBesideLock(request));
        run.Before(VarTag, kExpandNormal, localTag);
        EXPECT_TRUE(run.IsOpen());
    }
    EXPECT_EQ(nullptr, request.besideLockRun);
    EXPECT_EQ(1u, GetGlobalLock().HoldCount());
}

// A local array from plain text is made, filled and stored beside the
// lock; its delimiter setting (the request's own CDelim here) is read under
// a short hold that leaves the run open. A build that fails takes the lock
// back before it reports.
TEST_F(BesideLockTags, APlainLocalArrayIsBuiltBesideTheLock)
{
    PutLocal("CDelim", "|");
    GlobalLockHolder hold;
    BesideLockRun run(request, true);
    const auto assign = [&](const std::string& page) {
        CText text = tagrequest::Text(page);
        CTagIterator tag(&text);
        EXPECT_TRUE(tag.NextTag()) << page;
        run.Before(AssignTag, kExpandNormal, tag);
        if (!run.IsOpen())
            return false;
        bool encode = false, referencesAsText = false, other = false;
        AssignTag(kExpandNormal, nullptr, &tag, &encode, &referencesAsText, &other, &request);
        return true;
    };
    if (!assign("<@ASSIGN NAME=grid SCOPE=local VALUE=\"<@ARRAY VALUE='a|b;c|d'>\">"))
        GTEST_SKIP() << "no processor spare for a gap";
    EXPECT_TRUE(run.IsOpen());
    EXPECT_EQ(0u, GetGlobalLock().HoldCount());
    EXPECT_EQ(0u, request.GetErrorCount());

    ASSERT_TRUE(assign("<@ASSIGN NAME=bad SCOPE=local VALUE=\"<@ARRAY ROWS=2 COLS=2 VALUE='1|2'>\">"));
    EXPECT_FALSE(run.IsOpen());
    EXPECT_EQ(1u, GetGlobalLock().HoldCount());
    ASSERT_LT(0u, request.GetErrorCount());
    EXPECT_EQ(errnum::kArrayInitMismatch, request.errors.RecordAt(0)->number1);
    EXPECT_EQ("ab.cd.", Expand("<@ROWS ARRAY=grid><@COL 1><@COL 2>.</@ROWS>"));
}

}  // namespace
