// The link pass and the navigation of linked trees.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TreeBuilder.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/ZarvoFile.h"
#include "server/QueryThread.h"
#include "support/LogCapture.h"

using appfiletest::TreeBuilder;

namespace {

// Keeps the two parts of an error record that the tests compare. The defaulted operator lets whole
// vectors be compared, so the order of the faults counts as well as their content.
struct Fault {
    int32_t number;
    std::string name;
    bool operator==(const Fault&) const = default;
};

// Returns the faults in the order they were reported, so expected lists have to follow the order
// in which the link pass meets the nodes.
std::vector<Fault> Faults(const TQueryThread& request)
{
    std::vector<Fault> faults;
    for (uint32_t i = 0; i < request.GetErrorCount(); ++i) {
        const ErrorRecord* record = request.errors.RecordAt(i);
        faults.push_back({record->number1, record->message2.GetString()});
    }
    return faults;
}

// Builds the container (a new node with a container action) under parent.
TActionNode* Box(TreeBuilder& tree, TActionNode* parent, const char* name = "box")
{
    return tree.Add(parent, kActionContainer, name);
}

// One row of the fault table. build receives a tree that already has its root, and an empty faults
// list means that linking must succeed.
struct LinkCase {
    const char* title;
    std::function<void(TreeBuilder&)> build;
    std::vector<Fault> faults;
};

TEST(LinkActions, FaultsAsATable)
{
    const LinkCase cases[] = {
        {"sound tree",
         [](TreeBuilder& t) {
             // The Else sits inside the If's second container, not beside the If. The Break is
             // accepted because going up from it, through its box, reaches a loop.
             TActionNode* i = t.Add(t.Root(), kActionIf, "If");
             Box(t, i);
             TActionNode* second = Box(t, i);
             TActionNode* e = t.Add(second, kActionElse, "Else");
             TActionNode* loop = t.Add(Box(t, e), kActionWhile, "Loop");
             t.Add(Box(t, loop), kActionBreak, "Brk");
             t.Add(t.Root(), kActionStop, "End");
         },
         {}},
        {"plain actions with children",
         [](TreeBuilder& t) {
             // The inner Add returns the new node, so "c" becomes a child of P1. P2 is reported
             // too, which shows that one fault does not end the pass over a tree.
             t.Add(t.Add(t.Root(), kActionNull, "P1"), kActionNull, "c");
             t.Add(t.Add(t.Root(), kActionStop, "P2"), kActionNull, "c");
         },
         {{-511, "P1"}, {-511, "P2"}}},
        {"loops and builders need a container first",
         [](TreeBuilder& t) {
             // Having a child is not enough: W has one, but it is not a container, so W gets the
             // same -512 as the childless actions below.
             t.Add(t.Add(t.Root(), kActionWhile, "W"), kActionNull, "x");
             t.Add(t.Root(), kActionObjectsLoop, "O");
             t.Add(t.Root(), kActionGroup, "G");
             t.Add(t.Root(), kActionFor, "F");
             t.Add(t.Root(), kActionSearchBuilder, "S");
             t.Add(t.Root(), kActionNewRecordBuilder, "N");
         },
         {{-512, "W"}, {-512, "O"}, {-512, "G"}, {-512, "F"}, {-512, "S"}, {-512, "N"}}},
        {"an If needs exactly two containers",
         [](TreeBuilder& t) { Box(t, t.Add(t.Root(), kActionIf, "I")); },
         {{-512, "I"}}},
        {"a Branch may not have children",
         [](TreeBuilder& t) { Box(t, t.Add(t.Root(), kActionBranch, "B")); },
         {{-513, "B"}, }},
        {"a Break outside any loop or group",
         [](TreeBuilder& t) { t.Add(t.Root(), kActionBreak, "Brk"); },
         {{-514, "Brk"}}},
        {"ElseIf and Else only after an If",
         [](TreeBuilder& t) {
             TActionNode* e = t.Add(t.Root(), kActionElse, "E");
             // Both actions receive containers, E one and EI two, so that their position is the
             // only thing reported.
             Box(t, e);
             TActionNode* ei = t.Add(t.Root(), kActionElseIf, "EI");
             Box(t, ei);
             Box(t, ei);
         },
         {{-515, "E"}, {-515, "EI"}}},
        {"an action-less node",
         [](TreeBuilder& t) {
             TActionNode* n = t.Add(t.Root(), kActionNull, "gone");
             // The pointer is cleared after the delete so that nobody frees the action again. With
             // no action there is no name to report, and the fault carries a single blank instead.
             delete n->Action;
             n->Action = nullptr;
         },
         {{-521, " "}}},
        {"a root that is no container stops at once",
         [](TreeBuilder& t) {
             delete t.Root()->Action;
             TQuerySpecificationServer factory;
             // CreateSpecification is given nothing but the type code, so the name and the link
             // back to the node have to be set by hand. The fault then reports that name.
             t.Root()->Action = factory.CreateSpecification(kActionNull);
             t.Root()->Action->SetName(CText("Plain"));
             t.Root()->Action->SetNode(t.Root());
             t.Add(t.Root(), kActionNull, "child");  // not examined
         },
         {{-522, "Plain"}}},
    };
    for (const LinkCase& c : cases) {
        TZarvoFile file(kFileKindApplication);
        TreeBuilder tree;
        c.build(tree);
        tree.GiveTo(file);
        // A fresh request for each case keeps the faults of one row out of the next.
        TQueryThread request;
        TQuerySpecificationServer factory;
        // However many faults a tree has, the pass returns the same single code; the individual
        // faults are found only in the request.
        int16_t expected = c.faults.empty() ? kAppFileOk : kErrorCorruptStructure;
        EXPECT_EQ(factory.LinkActions(&file, &request), expected) << c.title;
        EXPECT_EQ(Faults(request), c.faults) << c.title;
    }
}

TEST(LinkActions, NullRootsAndClassBodies)
{
    TQuerySpecificationServer factory;
    TQueryThread request;
    TZarvoFile empty(kFileKindApplication);
    // An application file without a tree has a null root, reported as -520 with a blank name since
    // there is no action to take one from.
    EXPECT_EQ(factory.LinkActions(&empty, &request), kErrorCorruptStructure);
    EXPECT_EQ(Faults(request), (std::vector<Fault>{{-520, " "}}));

    // A class file: no program tree is needed, but every body is checked,
    // and a faulty method stops the pass before the next one.
    TZarvoFile classes(kFileKindClass);
    classes.GetClassList().emplace_back(CText("Cart"));
    TClassDef& cart = classes.GetClassList().back();
    // The two special methods get bodies with just a root, which link without faults, so the first
    // fault can only come from the ordinary methods added below.
    for (TMethodDef* method : {&cart.On_Create, &cart.On_Destroy}) {
        TreeBuilder body;
        method->Body = body.Release();
    }
    TreeBuilder bad;
    bad.Add(bad.Add(bad.Root(), kActionNull, "Bad"), kActionNull, "child");
    cart.Methods.emplace_back(CText("First"));
    cart.Methods.back().Body = bad.Release();
    TreeBuilder worse;
    // A Break outside a loop would be reported as -514. Its absence from the expected list proves
    // that the pass stopped at the method before it.
    worse.Add(worse.Root(), kActionBreak, "Unreached");
    cart.Methods.emplace_back(CText("Second"));
    cart.Methods.back().Body = worse.Release();
    TQueryThread classRequest;
    EXPECT_EQ(factory.LinkActions(&classes, &classRequest), kErrorCorruptStructure);
    EXPECT_EQ(Faults(classRequest), (std::vector<Fault>{{-511, "Bad"}}));

    // A method whose body was not read is a null root.
    cart.Methods.erase(cart.Methods.begin());
    // Inserted at the front so that the null body is met before "Second". That method still has
    // its faulty Break, and again it must not be reached.
    cart.Methods.insert(cart.Methods.begin(), TMethodDef(CText("Unread")));
    TQueryThread unreadRequest;
    EXPECT_EQ(factory.LinkActions(&classes, &unreadRequest), kErrorCorruptStructure);
    EXPECT_EQ(Faults(unreadRequest), (std::vector<Fault>{{-520, " "}}));
}

TEST(LinkActions, FaultsCountWithoutARequest)
{
    // Must exist before linking starts. Without a request the faults have nowhere to go but the
    // log, and this object captures it.
    testsupport::LogCapture log;
    TZarvoFile file(kFileKindApplication);
    TreeBuilder tree;
    // One container where an If needs two gives -512. The result must still be an error although
    // no request counts it.
    Box(tree, tree.Add(tree.Root(), kActionIf, "Lonely"));
    tree.GiveTo(file);
    TQuerySpecificationServer factory;
    EXPECT_EQ(factory.LinkActions(&file, nullptr), kErrorCorruptStructure);
    EXPECT_NE(log.Text().find("-512"), std::string::npos);
    EXPECT_NE(log.Text().find("Lonely"), std::string::npos);
}

// Runs a tree as the action loop does and lists the actions visited.
std::vector<std::string> Walk(TActionNode* root)
{
    std::vector<std::string> visited;
    // Starting from the sentinel marks the root as entered from outside. From then on each call is
    // told which node was just left, which lets a container that is visited again after a child
    // move on to the following one.
    TActionNode* previous = &TActionNode::EndSentinel;
    TActionNode* current = root;
    // The limit of 50 visits turns a tree that loops forever into a failed comparison instead of a
    // test that hangs.
    while (current != &TActionNode::EndSentinel && visited.size() < 50) {
        visited.push_back(current->Action->GetNameText().GetString());
        bool call = false;
        CText file, action;
        TActionNode* next = current->Action->NextNode(previous, nullptr, call, file, action);
        EXPECT_NE(next, nullptr);
        previous = current;
        current = next;
    }
    return visited;
}

TEST(Navigation, ContainersGroupsBreakAndReturn)
{
    TreeBuilder tree("root");
    tree.Add(tree.Root(), kActionNull, "A");
    TActionNode* group = tree.Add(tree.Root(), kActionGroup, "G");
    TActionNode* body = Box(tree, group, "gbox");
    tree.Add(body, kActionNull, "G1");
    tree.Add(body, kActionBreak, "Brk");
    tree.Add(body, kActionNull, "Skipped");
    tree.Add(tree.Root(), kActionNull, "B");
    TZarvoFile file(kFileKindApplication);
    TQuerySpecificationServer factory;
    // Fetched before the builder gives its nodes away. The file owns them afterwards and has to
    // outlive the walk.
    TActionNode* root = tree.Root();
    tree.GiveTo(file);
    ASSERT_EQ(factory.LinkActions(&file, nullptr), kAppFileOk);
    // A container appears again after each child, because control returns to it to find the next
    // one. The Break breaks this pattern: it goes directly to G without another visit to gbox, so
    // "Skipped" never runs, and G then hands over to the root. After B the root is visited a last
    // time and ends the run.
    EXPECT_EQ(Walk(root), (std::vector<std::string>{"root", "A", "root", "G", "gbox", "G1", "gbox",
                                                    "Brk", "G", "root", "B", "root"}));

    // A Return ends the tree at once.
    TreeBuilder stopping("root");
    stopping.Add(stopping.Root(), kActionNull, "A");
    // Unlike a Break, this leads to the sentinel without passing through the root again, so the
    // list ends with "Ret". The tree is walked without being linked and still belongs to the
    // builder.
    stopping.Add(stopping.Root(), kActionStop, "Ret");
    stopping.Add(stopping.Root(), kActionNull, "Never");
    EXPECT_EQ(Walk(stopping.Root()), (std::vector<std::string>{"root", "A", "root", "Ret"}));

    // An empty root answers the end sentinel straight away.
    TreeBuilder empty("root");
    EXPECT_EQ(Walk(empty.Root()), (std::vector<std::string>{"root"}));
}

}  // namespace
