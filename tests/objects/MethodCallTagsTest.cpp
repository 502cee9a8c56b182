// @CALLMETHOD against a real class file (the class-file handler) and the
// recording handler; @VARPARAM's fixed form; the argument splitter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ObjectTagsFixture.h"
#include "base/ErrorNumbers.h"
#include "base/Lists.h"
#include "objects/MethodCallTags.h"

using objecttags::ObjectTagsFixture;
using objecttags::Reported;

namespace {

// Calls object methods from page text and checks the output, the reported errors and the variables
// passed in. MakeCart leads through a class file and a local variable named cart, which tests
// argument splitting and parameter passing end to end. The recording object instead lets a test
// choose the result and read the handler's calls from the journal. Expand clears reported before
// it runs a page, so after a call the list holds the errors of that page alone. Split reaches the
// argument splitter directly, without a request.
class MethodCallTags : public ObjectTagsFixture {
protected:
    // A class-file object in cart: Join(a, b) returns "a+b"; Keep(In item,
    // Out last, InOut list) returns "Kept item", sets last to "item." and
    // appends ";item" to list.
    void MakeCart()
    {
        TClassDef cart{CText("Cart")};
        // The expanded body is the method's result, so arguments x and y give "x+y".
        TMethodDef join = zcftest::Method("Join", "<@VAR NAME=a SCOPE=method>+<@VAR NAME=b SCOPE=method>");
        join.Parameters = {zcftest::Parameter("a", MetaObj::CParamInfo::kIn, 1),
                           zcftest::Parameter("b", MetaObj::CParamInfo::kIn, 1)};
        join.UseReturnValue = true;
        // The two assignments in the body expand to nothing, so the result is just the words
        // before them, while last and list change on the side.
        TMethodDef keep = zcftest::Method(
            "Keep", "Kept <@VAR NAME=item SCOPE=method>"
                    "<@ASSIGN NAME=last SCOPE=method VALUE='<@VAR NAME=item SCOPE=method>.'>"
                    "<@ASSIGN NAME=list SCOPE=method VALUE='<@VAR NAME=list SCOPE=method>;<@VAR NAME=item SCOPE=method>'>");
        keep.Parameters = {zcftest::Parameter("item", MetaObj::CParamInfo::kIn, 1),
                           zcftest::Parameter("last", MetaObj::CParamInfo::kOut),
                           zcftest::Parameter("list", MetaObj::CParamInfo::kInOut)};
        keep.UseReturnValue = true;
        cart.Methods.push_back(std::move(join));
        cart.Methods.push_back(std::move(keep));
        // Written to the test's own directory, which the fixture has set as the class-file search
        // path; the object is then created by file name alone.
        zcftest::WriteClassFile(dir.File("Shop.zcf"), {std::move(cart)});
        // Creation asks the object security list first, and the fixture's set-up allowed REC only,
        // so this has to precede the page below.
        AllowObjects("ZCF");
        Expand("<@ASSIGN NAME=cart SCOPE=local VALUE=\"<@CREATEOBJECT TYPE=ZCF OBJECTID='Shop.zcf?Class=Cart'>\">");
        // A failed assertion here leaves this helper, not the calling test.
        ASSERT_EQ(Reported(), reported);
    }
};

// Copies the pieces into a vector so that they compare as a whole. The flags unquote and trim are
// passed on, to drop the quotes and the blanks around a piece.
std::vector<std::string> Split(const std::string& text, bool unquote, bool trim)
{
    Lists<CText> list;
    CText input;
    input.AssignBytes(text.data(), static_cast<uint32_t>(text.size()));
    SplitArgumentList(input, list, unquote, trim);
    std::vector<std::string> pieces;
    for (ListIterators<CText> at(list); at.IsValid(); at.Next())
        pieces.push_back(objecttags::Str(at.Current()));
    return pieces;
}

}  // namespace

TEST_F(MethodCallTags, MethodTextGivesNameAndArguments)
{
    MakeCart();
    // The argument list runs from the first opening parenthesis to the last closing one, so "y)
    // ignored" is one argument, while " tail" after the last one is dropped. A missing closing
    // parenthesis is tolerated. Quotes shield a comma, and nested tags expand before the call.
    // Without a list both parameters are empty, which leaves the plus sign.
    const struct {
        const char* method;
        const char* output;
    } cases[] = {
        {"\" Join ( x , y ) \"", "x+y"},
        {"\"Join('a, b', c)\"", "a, b+c"},
        {"'Join(\"1,2\",3)'", "1,2+3"},
        {"'Join(x, y) ignored)'", "x+y) ignored"},
        {"'Join(x, y) tail'", "x+y"},
        {"'Join(x, y'", "x+y"},
        {"'Join(<@CALC 6*7>,<@VAR NAME=n>)'", "42+7"},
        {"Join", "+"},
    };
    // Needed by the case that passes n as an argument.
    Expand("<@ASSIGN NAME=n SCOPE=local VALUE=7>");
    for (const auto& c : cases) {
        EXPECT_EQ(c.output, Expand(std::string("<@CALLMETHOD cart ") + c.method + ">")) << c.method;
        EXPECT_EQ(Reported(), reported) << c.method;
    }
    // A METHOD that starts with "(" is a name of its own.
    EXPECT_EQ("", Expand("<@CALLMETHOD OBJECT=cart METHOD='(Join)'>"));
    // Asserted first because back() on an empty vector is undefined.
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ("Couldn't find info for method (Join)", reported.back().second);
    EXPECT_EQ("<@CALLMETHOD cart Join>", Expand("<@CALLMETHOD cart Join>", kExpandRestricted));
}

TEST_F(MethodCallTags, AssignmentAndMissingObjects)
{
    MakeCart();
    Expand("<@ASSIGN NAME=sum SCOPE=local VALUE=\"<@CALLMETHOD OBJECT=cart METHOD='Join(1,2)'>\">");
    EXPECT_EQ(Reported(), reported);
    // Join glues texts together, so the result is "1+2" and not 3.
    EXPECT_EQ("1+2", Local("sum"));

    EXPECT_EQ("<@CALLMETHOD nothing Join>", Expand("<@CALLMETHOD nothing Join>"));
    EXPECT_EQ((Reported{{errnum::kObjectNotFound, "nothing"}}), reported);
    // The object sits in the local scope, so looking for it in the user scope leaves the tag as it
    // was.
    EXPECT_EQ("<@CALLMETHOD cart Join SCOPE=user>", Expand("<@CALLMETHOD cart Join SCOPE=user>"));
}

TEST_F(MethodCallTags, VariablesPassedByReferenceGoInAndComeBack)
{
    MakeCart();
    Expand("<@ASSIGN NAME=list SCOPE=local VALUE=a><@ASSIGN NAME=last SCOPE=local VALUE=old>");
    // With b as item, the Out parameter last becomes "b." whatever it held, and the InOut list
    // starts from its value a and ends as "a;b".
    EXPECT_EQ("Kept b", Expand("<@CALLMETHOD cart 'Keep(b, <@VARPARAM NAME=last SCOPE=local>, "
                               "<@VARPARAM NAME=\"list\" SCOPE=\"local\">)'>"));
    EXPECT_EQ(Reported(), reported);
    EXPECT_EQ("b.", Local("last"));
    EXPECT_EQ("a;b", Local("list"));

    // A reference to another visitor's key binds nothing and calls nothing.
    request.RunSteps([&] { app.SetVariableText(&request, CText("list"), CText("10.0.0.9USER"), CText("theirs")); });
    EXPECT_EQ("", Expand("<@CALLMETHOD cart \"Keep(c, <@VARPARAM NAME=last SCOPE=local>, "
                         "<@VARPARAM NAME=list SCOPE=10.0.0.9USER>)\">"));
    ASSERT_EQ(1u, reported.size());
    EXPECT_EQ(errnum::kBadVariableKey, reported[0].first);
    // The first VARPARAM was valid, yet last keeps its old value: one refused binding stops the
    // whole call, not just that parameter.
    EXPECT_EQ("b.", Local("last"));
    std::string theirs;
    // The server object is given the key directly here, so the value can be read although the tag
    // refused that key.
    request.RunSteps([&] {
        CText text;
        app.GetVariableText(&request, CText("list"), CText("10.0.0.9USER"), text);
        theirs = objecttags::Str(text);
    });
    EXPECT_EQ("theirs", theirs);
}

TEST_F(MethodCallTags, ResultKindsAndMethodTypes)
{
    MakeRecordingObject("thing");
    journal->features = MetaObj::kFeatureMethodInvocation;
    using Maker = MetaObj::CMetaObjectItem* (*)();
    // The makers are plain function pointers, so the lambdas cannot capture. A fresh item is made
    // per call, because the fixture has the journal delete the items.
    const struct {
        const char* what;
        Maker make;
        const char* output;
    } results[] = {
        {"number",
         [] {
             auto* item = new MetaObj::CMetaObjectInt;
             item->SetValue(42);
             item->SetValueSet(true);
             return static_cast<MetaObj::CMetaObjectItem*>(item);
         },
         "42"},
        {"text", [] { return objecttags::TextItem("a<b"); }, "a<b"},
        {"nothing", [] { return static_cast<MetaObj::CMetaObjectItem*>(new MetaObj::CMetaObjectVoid); }, ""},
        {"structure", [] { return static_cast<MetaObj::CMetaObjectItem*>(new MetaObj::CMetaObjectStruct); }, ""},
        {"enumeration",
         [] {
             // The item carries the text 3, yet an enumeration expands to nothing, just like a
             // structure.
             auto* item = new MetaObj::CMetaObjectEnum;
             item->SetText(objecttags::W("3"));
             return static_cast<MetaObj::CMetaObjectItem*>(item);
         },
         ""},
    };
    for (const auto& r : results) {
        journal->makeResult = r.make;
        EXPECT_EQ(r.output, Expand("<@CALLMETHOD thing Ring>")) << r.what;
    }
    // Cleared so that the calls below do not get the last maker's enumeration.
    journal->makeResult = nullptr;

    // The number at the end of the journal line is the resolved kind: 0 for call, 1 for get, 2 for
    // set. The word's letter case is ignored.
    const struct {
        const char* type;
        const char* resolved;
    } kinds[] = {{"get", "ResolveMethod Color 1"}, {"Set", "ResolveMethod Color 2"}, {"call", "ResolveMethod Color 0"}};
    for (const auto& k : kinds) {
        // Without this, front() would find the line of the previous round.
        journal->calls.clear();
        Expand(std::string("<@CALLMETHOD thing Color METHODTYPE=") + k.type + ">");
        EXPECT_EQ(k.resolved, CallsFrom("ResolveMethod").front()) << k.type;
    }
}

TEST_F(MethodCallTags, VarParamTakesItsFixedForm)
{
    // The fixed form puts NAME first, then SCOPE, then DATATYPE, and names the positional values.
    // Single quotes are dropped, while the tag already in that order keeps its double quotes. A
    // missing SCOPE is left out, not filled in.
    const struct {
        const char* tag;
        const char* fixed;
    } cases[] = {
        {"<@VARPARAM x local>", "<@VARPARAM NAME=x SCOPE=local>"},
        {"<@VARPARAM NAME=\"x\" SCOPE=local>", "<@VARPARAM NAME=\"x\" SCOPE=local>"},
        {"<@VARPARAM SCOPE=local DATATYPE=INT NAME='x'>", "<@VARPARAM NAME=x SCOPE=local DATATYPE=INT>"},
        {"<@VARPARAM 'x' SCOPE=user DATATYPE=TEXT>", "<@VARPARAM NAME=x SCOPE=user DATATYPE=TEXT>"},
        {"<@VARPARAM NAME=x user>", "<@VARPARAM NAME=x SCOPE=user>"},
        {"<@VARPARAM x>", "<@VARPARAM NAME=x>"},
    };
    // Both modes must give the same form, unlike @CALLMETHOD, which restricted mode leaves alone.
    // The square brackets show that the text around the tag is untouched.
    for (const auto& c : cases)
        for (const unsigned mode : {kExpandNormal, kExpandRestricted})
            EXPECT_EQ(std::string("[") + c.fixed + "]", Expand(std::string("[") + c.tag + "]", mode)) << c.tag;
}

TEST(SplitArgumentList, PiecesQuotesAndBlanks)
{
    using Pieces = std::vector<std::string>;
    // Empty input gives no pieces at all, not one empty piece.
    EXPECT_EQ(Pieces(), Split("", true, true));
    EXPECT_EQ((Pieces{"a", "b"}), Split(" a , b ", true, true));
    EXPECT_EQ((Pieces{"a, b", "c,d", "e"}), Split("'a, b', \"c,d\",e", true, true));
    EXPECT_EQ((Pieces{"a", "", "b"}), Split("a,,b", true, true));
    // A comma with nothing after it does not split and stays in the piece, whereas two commas in a
    // row give an empty piece between them.
    EXPECT_EQ((Pieces{"a,"}), Split("a,", true, true));
    // The single quote inside the double quotes has no partner, so the later comma does not split
    // and the quotes remain.
    EXPECT_EQ((Pieces{"\"it's\", x"}), Split("\"it's\", x", true, true));
    // With both flags off, the pieces keep their quotes and blanks exactly as written.
    EXPECT_EQ((Pieces{" 'a' ", " b"}), Split(" 'a' , b", false, false));
    EXPECT_EQ((Pieces{"'a'", "b"}), Split(" 'a' ,b", false, true));
    // Only blanks are trimmed; tabs stay.
    EXPECT_EQ((Pieces{"\ta"}), Split("\ta ", false, true));
}
