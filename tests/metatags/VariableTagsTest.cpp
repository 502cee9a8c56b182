// @VAR, @GETPARAM, @ASSIGN, @SET and @SETPARAM through the real driver on a
// real request, with the variable stores of the server object.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "base/HandleRegistry.h"
#include "dom/Dom.h"
#include "metatags/TagRequest.h"
#include "metatags/VariableTags.h"
#include "variables/VariableAttributes.h"

namespace {

using requestfixture::kAppKey;
using requestfixture::kCookieKey;
using requestfixture::kLocalKey;
using requestfixture::kOtherUserKey;
using requestfixture::kUserKey;
using tagrequest::Str;
using tagrequest::TagRequest;

// Expands pages against a known set of variables, then checks the text that comes back, the error
// numbers and what the stores hold. A PageCase is read in two ways: in the reading tests expected
// is the expanded text, while ExpectLocalAssignments takes it as a name and value to be found in
// the local scope. TakeErrors empties the request's error list as it returns it, so a later count
// of zero speaks for the steps since then. Most state comes from SetUp, and within a test the
// order of pages matters, because later ones read what earlier ones assigned.
struct PageCase {
    const char* page;
    const char* expected;
};

class VariableTags : public TagRequest {
protected:
    // Fills the stores after the base set-up. The same store holds the request's own user variable
    // and another user's, told apart by key alone, which is what the reference tests rely on.
    void SetUp() override
    {
        TagRequest::SetUp();
        Put(app.expiringStore, kUserKey, "name", "Ann");
        Put(app.expiringStore, kOtherUserKey, "secret", "theirs");
        PutLocal("x", "5");
        PutLocal("price", "1234.5");
        // Holds the name of another variable, for pages that build a name out of a nested tag.
        PutLocal("which", "name");
        // The grid is 2 by 2 with the rows a, 1 and b, 2. Its first row also answers to First and
        // its second column to Amount.
        PutGrid(LocalScope(), kLocalKey, "grid");
    }
    // Builds the text an array variable expands to. It carries the store key itself, not a scope
    // name, so a page could write someone else's key into it.
    std::string Reference(const char* name, const char* key)
    {
        return std::string("<@__REF name=") + name + " userref=" + key + ">";
    }
    // Each page expands to nothing and leaves its local variable as
    // expected says ("name=value").
    template <size_t N>
    void ExpectLocalAssignments(const PageCase (&cases)[N])
    {
        for (const PageCase& c : cases) {
            EXPECT_EQ("", Expand(c.page)) << c.page;
            const std::string expected = c.expected;
            // The first equals sign splits the pair, so a value may hold further ones, and
            // "fresh=" asks for an empty value.
            const std::string name = expected.substr(0, expected.find('='));
            EXPECT_EQ(expected.substr(expected.find('=') + 1), Local(name.c_str())) << c.page;
        }
    }
};

TEST_F(VariableTags, VarReadsVariables)
{
    // The reference contains blanks, hence the single quotes around it. The string must outlive
    // the table below, which keeps a bare pointer to its characters.
    const std::string own = "<@VAR NAME='" + Reference("name", kUserKey) + "'>";
    // A missing variable, an empty name and a name sought in the wrong scope give empty text and
    // no error, which leaves just the two bars of that page.
    const PageCase cases[] = {
        {"<@VAR NAME=name>|<@VAR name SCOPE=user>|@@user$name|@@name", "Ann|Ann|Ann|Ann"},
        {"<@VAR NAME='<@VAR which>'>", "Ann"},
        {"<@VAR nosuch>|<@VAR NAME=''>|<@VAR x SCOPE=user>", "||"},
        {"@@grid[2,1]|<@VAR grid[First,Amount]>", "b|1"},
        {own.c_str(), "Ann"},
    };
    for (const PageCase& c : cases)
        EXPECT_EQ(c.expected, Expand(c.page)) << c.page;
    EXPECT_EQ(0u, request.GetErrorCount());
}

// A plain read of a local scalar is answered from the local store; the
// reads it must not answer so stay with the search: a method's own scope
// comes first while it runs, and a text that reads as a reference follows
// the reference rules (after a TYPE=TEXT, which holds for the rest of the
// text, it goes out as it stands, not HTML-encoded).
TEST_F(VariableTags, PlainLocalReadsLeaveTheOtherReadsToTheSearch)
{
    PutLocal("empty", "");
    PutLocal("alias", Reference("grid", kLocalKey));
    // An empty variable reads as empty text, and PRICE finds price because names ignore case.
    EXPECT_EQ("5||1234.5", Expand("<@VAR x>|<@VAR empty>|<@VAR NAME=PRICE>"));
    EXPECT_EQ("5|" + Reference("grid", kLocalKey),
              Expand("<@VAR x TYPE=TEXT>|<@VAR alias>", kExpandNormal, true));

    // With a method key set, an unscoped x must come from the method's variables, although the
    // local scope still holds x as 5.
    request.methodKey = "__METHODKEY";
    Put(app.permanentStore, "__METHODKEY", "x", "method's");
    EXPECT_EQ("method's", Expand("<@VAR x>"));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(VariableTags, ReferencesReachOnlyTheRequestsOwnKeys)
{
    // Another visitor's key written into a reference names nothing.
    EXPECT_EQ("", Expand("<@VAR NAME='" + Reference("secret", kOtherUserKey) + "'>"));
    EXPECT_EQ("", Expand("<@VAR NAME='" + Reference("secret", kOtherUserKey) + "' TYPE=TEXT>"));

    // Reading through a foreign key is silent, but assigning through it reports an error and must
    // leave the other user's value alone.
    Expand("<@ASSIGN NAME='" + Reference("secret", kOtherUserKey) + "' VALUE=mine>");
    EXPECT_EQ(std::vector<int32_t>{errnum::kBadVariableName}, TakeErrors(request));
    EXPECT_EQ("theirs", Stored(app.expiringStore, kOtherUserKey, "secret"));

    // The request's own key is followed.
    Expand("<@ASSIGN NAME='" + Reference("fresh", kLocalKey) + "' VALUE=ok>");
    // No variable of this name existed before, so a reference can create one under the request's
    // own key.
    EXPECT_EQ("ok", Local("fresh"));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(VariableTags, ArraysAsReferencesOrAsTables)
{
    // Without a text type an array expands to its reference, not to its cells.
    EXPECT_EQ(Reference("grid", kLocalKey), Expand("<@VAR grid>"));

    const std::string table =
        "<@VAR grid TYPE=TEXT APREFIX={ ASUFFIX=} RPREFIX=R RSUFFIX=r CPREFIX=( CSUFFIX=)>";
    // The A texts enclose the whole array, the R texts a row and the C texts a cell. Row and
    // column names are not written.
    EXPECT_EQ("{R(a)(1)rR(b)(2)r}", Expand(table));

    // The configured texts, and TYPE=TEXT holds for the rest of the text.
    PutSystem("APrefix", "<table>");
    PutSystem("ASuffix", "</table>");
    PutSystem("RPrefix", "<tr>");
    PutSystem("RSuffix", "</tr>");
    PutSystem("CPrefix", "<td>");
    PutSystem("CSuffix", "</td>");
    // With no affixes on the tag, the system variables of the same names supply them.
    const std::string html =
        "<table><tr><td>a</td><td>1</td></tr><tr><td>b</td><td>2</td></tr></table>";
    EXPECT_EQ("5|" + html, Expand("<@VAR x TYPE=TEXT>|<@VAR grid>", kExpandNormal, true));
    // The order of the two tags matters: the first grid comes before the text type is given, so it
    // still expands to a reference.
    EXPECT_EQ(Reference("grid", kLocalKey) + "|" + html,
              Expand("<@VAR grid ENCODING=NONE>|<@VAR grid TYPE=TEXT>"));
}

TEST_F(VariableTags, ObjectsScriptContextsAndFormat)
{
    PutLocal("obj", "0000ABCD", VAR_OBJECT);
    PutLocal("nothing", "NULL", VAR_NULL_OBJECT);
    PutLocal("context", "00001234", VAR_SCRIPT_CONTEXT);
    // Objects show their stored text inside a label, a script context shows nothing, and the
    // format turns 1234.5 into 1,234.5.
    const PageCase cases[] = {
        {"<@VAR obj TYPE=TEXT>", "[Object: 0000ABCD]"},
        {"<@VAR nothing TYPE=TEXT>", "[Object: NULL]"},
        {"[<@VAR context>]", "[]"},
        {"<@VAR price FORMAT='num:comma-float'>", "1,234.5"},
    };
    for (const PageCase& c : cases)
        EXPECT_EQ(c.expected, Expand(c.page)) << c.page;
}

TEST_F(VariableTags, DocumentsSelectTheirNodesThroughTheDomLayer)
{
    const std::string xml = "<a><b>1</b><c/><b>2</b></a>";
    // The test owns the document and registers a bare pointer to it, so the document has to live
    // until it is unregistered at the end.
    std::unique_ptr<dom::Document> document =
        dom::Document::Parse(xml.data(), static_cast<uint32_t>(xml.size()), true);
    ASSERT_NE(nullptr, document);
    // One byte more than the handle text, for the terminating zero.
    char handle[HandleRegistry::kHandleTextLength + 1];
    ASSERT_TRUE(HandleRegistry::Instance().Register(document.get(), kHandleKindDomDocument, handle));
    PutLocal("doc", handle, VAR_DOM_DOCUMENT);

    EXPECT_EQ("<a><b>1</b><c/><b>2</b></a>", Expand("<@VAR doc TYPE=TEXT>"));
    // Matching nodes are joined in document order with nothing between them; the c element between
    // the two b elements drops out.
    EXPECT_EQ("<b>1</b><b>2</b>", Expand("<@VAR doc TYPE=TEXT ELEMENT='/a/b'>"));
    // The selection travels with the reference to the tag that renders it.
    const std::string reference = Expand("<@VAR doc ELEMENT=/a/c>");
    // The search text includes the closing bracket, so the selection must be the last attribute of
    // the reference.
    EXPECT_NE(std::string::npos, reference.find(" element=/a/c>")) << reference;
    EXPECT_EQ(0u, request.GetErrorCount());

    // A selection of nothing is an error; the reference stays as it was.
    EXPECT_EQ("<@__REF name=doc userref=" + std::string(kLocalKey) + " element=/a/nosuch>",
              Expand("<@VAR doc TYPE=TEXT ELEMENT=/a/nosuch>"));
    EXPECT_EQ(std::vector<int32_t>{errnum::kElementNotFound}, TakeErrors(request));
    // Must come before the document is destroyed at the end of the scope, or the registry would
    // keep a dangling pointer.
    HandleRegistry::Instance().Unregister(document.get());
}

TEST_F(VariableTags, CustomScopesNeedTheirSwitch)
{
    EXPECT_EQ("<@VAR x SCOPE=shop>", Expand("<@VAR x SCOPE=shop>"));
    EXPECT_EQ("<@ASSIGN NAME=shop$x VALUE=1>", Expand("<@ASSIGN NAME=shop$x VALUE=1>"));
    // One error per refused tag, for the read and for the assignment. The extra parentheses stop
    // the macro from splitting its arguments at the comma inside the braces.
    EXPECT_EQ((std::vector<int32_t>{errnum::kScopeRestricted, errnum::kScopeRestricted}),
              TakeErrors(request));
    // The switch takes effect at once: the same request then expands the assignment it refused
    // above.
    PutSystem("CustomScopeSwitch", "on");
    EXPECT_EQ("", Expand("<@ASSIGN NAME=shop$x VALUE=1>"));
    EXPECT_EQ("1", Expand("<@VAR x SCOPE=shop>"));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(VariableTags, AssignStoresValues)
{
    // The value and the name are expanded before storing, so the last page builds local$name from
    // which. It creates a local variable beside the user's variable of that name.
    const PageCase cases[] = {
        {"<@ASSIGN NAME=a VALUE='<@CALC 1+2>' SCOPE=local>", "a=3"},
        {"<@SET b 'two words' SCOPE=local>", "b=two words"},
        {"<@ASSIGN NAME=local$c VALUE=@@x>", "c=5"},
        {"<@ASSIGN NAME='local$<@VAR which>' VALUE=n>", "name=n"},
    };
    ExpectLocalAssignments(cases);
    // The line break after the tag goes with it, whether or not it has a carriage return, so an
    // assignment on its own line leaves no blank line.
    EXPECT_EQ("first\nlast", Expand("first\n<@ASSIGN d 1 SCOPE=local>\r\nlast"));
    EXPECT_EQ("", Expand("<@ASSIGN NAME=user$e VALUE=u>"));
    EXPECT_EQ("u", Stored(app.expiringStore, kUserKey, "e"));

    // A reference value copies the referenced array.
    Expand("<@ASSIGN NAME=copy VALUE=@@grid SCOPE=local>");
    EXPECT_EQ("<array>", Local("copy"));
    EXPECT_EQ("b", Expand("@@copy[2,1]"));
    // An empty name assigns nothing and, as the count below shows, reports nothing.
    EXPECT_EQ("", Expand("<@ASSIGN NAME='' VALUE=1>"));
    EXPECT_EQ(0u, request.GetErrorCount());
}

// The commonest assignment, a plain text to a plain local name, replaces
// whatever the name held, whatever its letter case, and leaves the other
// forms to the general road.
TEST_F(VariableTags, PlainLocalAssignmentsReplaceWhatTheNameHeld)
{
    // Counted first because of the four assignments below just fresh is a new name; the others
    // must replace a variable, not add one beside it.
    const uint32_t before = LocalScope().CountKeyVariables(kLocalKey);
    // The cases build on each other: x is 6 by the time the last one runs, so its value becomes 6
    // followed by 0, that is 60.
    const PageCase cases[] = {
        {"<@ASSIGN NAME=X VALUE=6 SCOPE=local>", "x=6"},          // a scalar, other case
        {"<@ASSIGN NAME=grid VALUE=flat SCOPE=LOCAL>", "grid=flat"},  // an array
        {"<@ASSIGN NAME=fresh VALUE='' SCOPE=Local>", "fresh="},
        {"<@ASSIGN NAME=price VALUE='<@VAR x>0' SCOPE=local>", "price=60"},
    };
    ExpectLocalAssignments(cases);
    // Had the old array survived beside the new text, this would give a reference.
    EXPECT_EQ("flat", Expand("<@VAR grid>"));
    EXPECT_EQ(before + 1, LocalScope().CountKeyVariables(kLocalKey));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(VariableTags, CookieAssignmentsKeepTheirAttributes)
{
    // EXPIRES holds a nested tag and is stored expanded, as 5.
    Expand("<@ASSIGN NAME=c1 VALUE=v SCOPE=cookie SECURE=true PATH=/shop EXPIRES='<@VAR x>'>");
    Expand("<@ASSIGN NAME=c2 VALUE=v SCOPE=cookie SECURE=TRUE>");
    std::unique_ptr<Variable> first, second;
    ASSERT_TRUE(app.permanentStore.GetVariable("c1", kCookieKey, &first));
    ASSERT_TRUE(app.permanentStore.GetVariable("c2", kCookieKey, &second));
    // The cast gives null for another attribute class, so both pointers are asserted before they
    // are used.
    auto* a1 = dynamic_cast<CookieVariableAttributes*>(first->GetAttributes());
    auto* a2 = dynamic_cast<CookieVariableAttributes*>(second->GetAttributes());
    ASSERT_NE(nullptr, a1);
    ASSERT_NE(nullptr, a2);
    EXPECT_TRUE(a1->GetSecure());
    EXPECT_STREQ("/shop", a1->GetPath().GetString());
    EXPECT_STREQ("5", a1->GetExpires().GetString());
    EXPECT_FALSE(a2->GetSecure());  // only the exact word counts
}

TEST_F(VariableTags, RefusedAssignmentsStayInTheText)
{
    // Names a protected setting by reference, to show that this road is closed as well as the
    // plain name.
    const std::string reference = "<@__REF name=javaSwitch userref=" + std::string(kAppKey) + ">";
    // The stays member tells the two kinds of refusal apart: the tag is left in the text, or it
    // expands to nothing with just the error to show for it. The page is a std::string because one
    // of them is put together at run time.
    const struct {
        std::string page;
        int32_t error;
        bool stays;
    } cases[] = {
        {"<@ASSIGN SCOPE=application NAME=docsSwitch VALUE=on>", errnum::kNoReplace, true},
        {"<@ASSIGN NAME=app$ZCFSEARCHPATH VALUE=/tmp>", errnum::kNoReplace, true},
        {"<@ASSIGN NAME='" + reference + "' VALUE=on>", errnum::kNoReplace, true},
        {"<@ASSIGN NAME=user$__javaScriptContext VALUE=1>", errnum::kBadVariableName, true},
        {"<@SETPARAM NAME=result VALUE=1>", errnum::kInvalidValue, false},
        {"<@GETPARAM NAME=input>", errnum::kInvalidValue, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.stays ? c.page : "", Expand(c.page)) << c.page;
        // Demands exactly one error and empties the list, so that no case sees the errors of the
        // one before it.
        EXPECT_EQ(std::vector<int32_t>{c.error}, TakeErrors(request)) << c.page;
    }
    EXPECT_EQ("<none>", Stored(app.expiringStore, kAppKey, "docsSwitch"));
    EXPECT_EQ("<none>", Stored(app.expiringStore, kAppKey, "javaSwitch"));
    // Other application variables and other scopes are fine.
    EXPECT_EQ("", Expand("<@ASSIGN SCOPE=application NAME=color VALUE=red>"));
    // The protection belongs to the application scope, so the same name is free in the user scope.
    EXPECT_EQ("", Expand("<@ASSIGN SCOPE=user NAME=docsSwitch VALUE=on>"));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST(GatedSettings, LookupIgnoresCase)
{
    // A known name gives a number from 0 up and an unknown one -1. The whole name has to match, so
    // one extra character is enough to miss.
    EXPECT_EQ(0, LookupGatedSetting("javaswitch"));
    EXPECT_EQ(7, LookupGatedSetting("DOCSSWITCH"));
    EXPECT_EQ(9, LookupGatedSetting("CustomScopeSwitch"));
    EXPECT_EQ(12, LookupGatedSetting("zcfsearchpath"));
    EXPECT_EQ(-1, LookupGatedSetting("docsSwitch2"));
    EXPECT_EQ(-1, LookupGatedSetting(""));
}

TEST_F(VariableTags, LongNamesAreCutToFortyCharacters)
{
    const std::string name45(45, 'n');
    const std::string name40(40, 'n');
    Expand("<@ASSIGN NAME=" + name45 + " VALUE=long SCOPE=local>");
    // Reading by the first 40 letters finds the value stored under 45, which proves where the cut
    // falls.
    EXPECT_EQ("long", Expand("<@VAR " + name40 + ">"));
    EXPECT_FALSE(DebugRowsContain("[Warning] Variable name will be truncated"));

    app.loggingLevel = 1;
    // The scope prefix does not count towards the limit: 40 letters remain after local$, while the
    // warning quotes the name uncut.
    const std::string scoped = "local$" + std::string(45, 'm');
    Expand("<@ASSIGN NAME=" + scoped + " VALUE=m>");
    EXPECT_TRUE(DebugRowsContain("[Warning] Variable name will be truncated: " + scoped));
    EXPECT_EQ("m", Expand("@@local$" + std::string(40, 'm')));

    // A subscript after such a name stays and sets one cell.
    const std::string arrayName(39, 'g');
    // This array's name has 39 letters, not 40. The 45-letter name with a subscript in the next
    // assignment must reach it.
    PutGrid(LocalScope(), kLocalKey, arrayName.c_str());
    Expand("<@ASSIGN NAME='" + arrayName + "gggggg[1,2]' VALUE=cell SCOPE=local>");
    EXPECT_EQ("cell", Expand("<@VAR '" + arrayName + "[1,2]'>"));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(VariableTags, ChangedVariablesAreListedFromLevelThreeMasked)
{
    Expand("<@ASSIGN NAME=b VALUE=1 SCOPE=local>");
    // Below level three nothing is recorded, so this b must not turn up in the list checked later.
    EXPECT_TRUE(request.changedVariables.empty());

    app.loggingLevel = 3;
    // The names b and B share one entry, which keeps the first spelling and the last value, b=2.
    // An array is listed as a label and the password as asterisks.
    Expand("<@ASSIGN NAME=b VALUE=1 SCOPE=local>"
           "<@ASSIGN NAME=adminPassword VALUE=hunter2 SCOPE=local>"
           "<@ASSIGN NAME=A VALUE=first SCOPE=user>"
           "<@ASSIGN NAME=B VALUE=2 SCOPE=local>"
           "<@ASSIGN NAME=copy VALUE=@@grid SCOPE=local>");
    std::vector<std::string> rows;
    for (const auto& entry : request.changedVariables)
        rows.push_back(Str(entry.first) + "=" + Str(entry.second));
    EXPECT_EQ((std::vector<std::string>{"local$adminPassword=****", "local$b=2",
                                        "local$copy=[Array]", "user$A=first"}),
              rows);
    // Masking the list is not enough; the value must not reach the log text either.
    EXPECT_EQ(std::string::npos, Str(request.logText).find("hunter2"));
}

}  // namespace
