// The loaded file object: defaults, lookups, comparison, tree replacement
// and the class-file name tables.
#include <gtest/gtest.h>

#include <string>

#include "TreeBuilder.h"
#include "appfiles/ZarvoFile.h"

using appfiletest::Str;
using appfiletest::TreeBuilder;

namespace {

// root: Main (group: Inner, Report), Report, Tail.
void FillSample(TZarvoFile& file)
{
    TreeBuilder tree;
    TActionNode* main = tree.Add(tree.Root(), kActionGroup, "MAIN");
    // The children of a group hang under a container node, not under the group, so
    // main->FirstChild is this container.
    TActionNode* body = tree.Add(main, kActionContainer, "ContainerSpecif__2");
    tree.Add(body, kActionNull, "Inner");
    // The two actions named "Report" differ in their output, which lets a lookup show which of
    // them it found.
    tree.Add(body, kActionNull, "Report")->Action->ResultsOutput = "inner";
    tree.Add(tree.Root(), kActionNull, "Report")->Action->ResultsOutput = "outer";
    tree.Add(tree.Root(), kActionSearch, "Tail");
    tree.GiveTo(file);
}

TEST(ZarvoFile, NewFileDefaults)
{
    TZarvoFile file(kFileKindApplication);
    EXPECT_EQ(file.GetSize(), sizeof(TZarvoFile));
    EXPECT_EQ(file.GetHostType(), FourCharCode("dflt"));
    EXPECT_EQ(file.GetVersion(), 0u);
    EXPECT_EQ(file.GetKind(), kFileKindApplication);
    EXPECT_EQ(file.GetActionTree(), nullptr);
    EXPECT_FALSE(file.IsDebug());
    EXPECT_EQ(file.useCount, 0u);
    EXPECT_FALSE(file.heldByCache);
}

TEST(ZarvoFile, FindActionByNameIgnoringCaseWithinSubtree)
{
    TZarvoFile file(kFileKindApplication);
    FillSample(file);
    // A null start node means the whole tree.
    TActionNode* main = file.FindActionNode(CText("main"), nullptr);
    // A node search reports a miss with the address of EndSentinel, not with null, so a null check
    // on its result would miss the failure. FindAction reports the same miss as null.
    ASSERT_NE(main, &TActionNode::EndSentinel);
    EXPECT_EQ(Str(main->Action->Name), "MAIN");
    // Containers are found by name just as actions are.
    EXPECT_EQ(file.FindActionNode(CText("containerspecif__2"), nullptr), main->FirstChild);

    // Pre-order: the first "Report" is the one inside the group.
    EXPECT_EQ(Str(file.FindAction(CText("report"), nullptr)->ResultsOutput), "inner");
    // A subtree search never leaves the subtree.
    EXPECT_EQ(file.FindActionNode(CText("Tail"), main), &TActionNode::EndSentinel);
    EXPECT_EQ(file.FindAction(CText("Tail"), main), nullptr);
    EXPECT_NE(file.FindAction(CText("Tail"), nullptr), nullptr);

    // Without a tree both lookups still give their usual miss values.
    TZarvoFile empty(kFileKindApplication);
    EXPECT_EQ(empty.FindActionNode(CText("main"), nullptr), &TActionNode::EndSentinel);
    EXPECT_EQ(empty.FindAction(CText("main"), nullptr), nullptr);
}

TEST(ZarvoFile, EqualityOfTextsAndTrees)
{
    TZarvoFile a(kFileKindApplication), b(kFileKindApplication);
    EXPECT_TRUE(a.IsEqual(b));  // neither has a tree
    FillSample(a);
    EXPECT_FALSE(a.IsEqual(b));  // a tree never matches no tree
    EXPECT_FALSE(b.IsEqual(a));
    // The second tree has nodes of its own, so the equality below comes from their content and not
    // from shared pointers.
    FillSample(b);
    a.Author = "Ann";
    b.Author = "Ann";
    // What is not compared.
    b.Version = kXmlVersion2;
    b.Form = "form";
    b.DataSourceName = "dsn";
    b.Kind = kFileKindClass;
    EXPECT_TRUE(a.IsEqual(b));

    // Unlike the name lookups, the comparison minds case. Each change is undone before the next,
    // so that one difference at a time decides the result.
    b.Author = "ann";
    EXPECT_FALSE(a.IsEqual(b));
    b.Author = "Ann";
    b.Debug = true;
    EXPECT_FALSE(a.IsEqual(b));
    b.Debug = false;

    // A differing action text, then an extra action at the end.
    b.FindAction(CText("Tail"), nullptr)->Comments = "x";
    EXPECT_FALSE(a.IsEqual(b));
    b.FindAction(CText("Tail"), nullptr)->Comments.Empty();
    EXPECT_TRUE(a.IsEqual(b));
    TActionNode* tail = b.FindActionNode(CText("Tail"), nullptr);
    // A node made by hand needs the link from its action back to it, which SetNode sets. Appending
    // to the parent of Tail makes it the last node at the top level, so the trees agree up to the
    // very end of one of them.
    auto* extraNode = new TActionNode(new TNullSpecification());
    extraNode->Action->SetNode(extraNode);
    TActionNode::AppendChild(extraNode, tail->Parent);
    EXPECT_FALSE(a.IsEqual(b));
    // The extra action must be noticed whichever side has it.
    EXPECT_FALSE(b.IsEqual(a));
}

TEST(ZarvoFile, SetActionTreeReplacesTheTree)
{
    TZarvoFile file(kFileKindApplication);
    FillSample(file);
    FillSample(file);  // the first tree is freed (the sanitizer build checks)
    ASSERT_NE(file.GetActionTree(), nullptr);
    file.SetActionTree(nullptr);
    EXPECT_EQ(file.GetActionTree(), nullptr);
}

TEST(ZarvoFile, EnvelopedFileNeverDebugs)
{
    TZarvoFile file(kFileKindApplication);
    // Debug itself stays true below; IsDebug weighs it against Enveloped at each call.
    file.Debug = true;
    EXPECT_TRUE(file.IsDebug());
    file.Enveloped = true;
    EXPECT_FALSE(file.IsDebug());
}

TEST(ZarvoFile, ClassLookups)
{
    TZarvoFile file(kFileKindClass);
    // With no class in the list the text is left as it was, not emptied.
    CText name("unchanged");
    file.GetFirstClassName(name);
    EXPECT_EQ(Str(name), "unchanged");
    file.GetClassList().emplace_back(CText("Cart"));
    file.GetClassList().emplace_back(CText("Order"));
    // A method body is owned by its class and freed with the file.
    TreeBuilder body;
    body.Add(body.Root(), kActionNull, "Step");
    file.GetClassList()[1].Methods.emplace_back(CText("Total"));
    // Release makes the builder give up the tree, so that the class is its one owner.
    file.GetClassList()[1].Methods[0].Body = body.Release();

    file.GetFirstClassName(name);
    EXPECT_EQ(Str(name), "Cart");
    ASSERT_NE(file.FindClass(CText("ORDER")), nullptr);
    EXPECT_EQ(Str(file.FindClass(CText("order"))->Name), "Order");
    // The whole name must match; a leading part of "Order" is not enough.
    EXPECT_EQ(file.FindClass(CText("Ord")), nullptr);
}

TEST(ZarvoFile, NameTables)
{
    // The value 99 marks a code that was not written: a name that is not known returns -1 and
    // leaves the caller's code alone. Each direction word is thus a miss as a data type and the
    // other way round, while "" and "Docs" miss in both tables.
    struct ParseCase {
        const char* name;
        int16_t dataTypeResult;
        uint32_t dataType;
        int16_t directionResult;
        uint32_t direction;
    } cases[] = {
        {"any", 0, 0, -1, 99},     {"TEXT", 0, 1, -1, 99}, {"Array", 0, 2, -1, 99},
        {"object", 0, 3, -1, 99},  {"dom", 0, 4, -1, 99},  {"Document", 0, 4, -1, 99},
        {"in", -1, 99, 0, 0},      {"OUT", -1, 99, 0, 1},  {"inout", -1, 99, 0, 2},
        {"In/Out", -1, 99, 0, 2},  {"", -1, 99, -1, 99},   {"Docs", -1, 99, -1, 99},
    };
    for (const ParseCase& c : cases) {
        uint32_t code = 99;
        EXPECT_EQ(ParseDataTypeName(CText(c.name), code), c.dataTypeResult) << c.name;
        EXPECT_EQ(code, c.dataType) << c.name;
        // The first parse may have stored a type code, so the mark is set again before the second.
        code = 99;
        EXPECT_EQ(ParseDirectionName(CText(c.name), code), c.directionResult) << c.name;
        EXPECT_EQ(code, c.direction) << c.name;
    }
    // The index is the code. Of the two names read as code 4, "dom" and "Document", the second is
    // the one written back.
    const char* typeNames[] = {"Any", "Text", "Array", "Object", "Document"};
    for (uint32_t code = 0; code < 5; ++code) {
        CText text;
        EXPECT_EQ(GetDataTypeName(code, text), 0);
        EXPECT_EQ(Str(text), typeNames[code]);
    }
    CText text("kept");
    // Code 5 is the first one past the table.
    EXPECT_EQ(GetDataTypeName(5, text), -1);
    EXPECT_EQ(Str(text), "kept");
    EXPECT_EQ(GetDirectionName(2, text), 0);
    EXPECT_EQ(Str(text), "In/Out");
    EXPECT_EQ(GetDirectionName(3, text), -1);
    // This is still the text of the successful call for code 2, as the failing call did not touch
    // it.
    EXPECT_EQ(Str(text), "In/Out");
}

}  // namespace
