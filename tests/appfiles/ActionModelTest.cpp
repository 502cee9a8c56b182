// The action base: defaults, clone, comparison, the property protocol and
// the tree operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appfiles/ControlFlowSpecifications.h"
#include "appfiles/JavaAction.h"
#include "appfiles/QueryAction.h"
#include "TreeBuilder.h"

using appfiletest::PreOrderNames;
using appfiletest::Str;
using appfiletest::TreeBuilder;

namespace {

TEST(ActionModel, NewActionIsAnEmptyResultAction)
{
    // A default-constructed action, with no node or tree behind it.
    TQuerySpecification action;
    EXPECT_EQ(action.GetTypeCode(), FourCharCode("null"));
    EXPECT_TRUE(action.ResultsOutput.IsEmpty());
    EXPECT_FALSE(action.GetPushResults());
    EXPECT_FALSE(action.GetExpanded());
    EXPECT_EQ(action.GetNode(), nullptr);
    EXPECT_EQ(action.GetRecordSize(), sizeof(TQuerySpecification));
    // detail starts with text, so the check for empty below shows that Describe overwrites it.
    CText kind, detail("x");
    action.Describe(kind, detail);
    EXPECT_EQ(Str(kind), "[Results Action] ");
    EXPECT_TRUE(detail.IsEmpty());
    // A type code is four characters wide, so the two letters of "if" come back with two blanks
    // after them.
    EXPECT_EQ(Str(TypeCodeText(kActionIf)), "if  ");
}

TEST(ActionModel, CloneCopiesTheBaseFieldsAndAppendsAssignments)
{
    TreeBuilder tree;
    TActionNode* node = tree.Add(tree.Root(), kActionJava, "Find");
    TQuerySpecification& source = *node->Action;
    source.ResultsOutput = "rows";
    source.NoResultsOutput = "none";
    source.ErrorOutput = "oops";
    source.Comments = "note";
    source.SetParentName(CText("ContainerSpecif__1"));
    source.SetPushResults(true);
    source.Assignments.Append(CText("local$a"), CText("1"));
    source.Assignments.Append(CText("local$b"), CText("<@VAR x>"));

    // With a null target Clone makes a new action, which the caller owns.
    std::unique_ptr<TQuerySpecification> clone(source.Clone(nullptr));
    // typeid on a reference to a polymorphic object gives its dynamic type, so this shows that the
    // clone has the source's derived kind although both are held as the base.
    const TQuerySpecification& cloned = *clone;
    EXPECT_EQ(typeid(cloned), typeid(TJavaQuerySpecification));
    EXPECT_EQ(clone->GetTypeCode(), kActionJava);
    EXPECT_EQ(Str(clone->Name), "Find");
    EXPECT_EQ(Str(clone->ErrorOutput), "oops");
    EXPECT_EQ(Str(clone->ParentName), "ContainerSpecif__1");
    // The clone takes over the source's node pointer, although the test never puts it into the
    // tree.
    EXPECT_EQ(clone->GetNode(), node);
    EXPECT_TRUE(clone->GetPushResults());
    // The record size is that of the base, even for an action of a derived kind.
    EXPECT_EQ(clone->GetRecordSize(), sizeof(TQuerySpecification));
    EXPECT_TRUE(clone->IsEqual(source));

    // A target's own pairs stay in front of the copied ones.
    TQuerySpecification target;
    target.Assignments.Append(CText("local$first"), CText("0"));
    source.Clone(&target);
    // One own pair plus two copied ones: index 0 is still local$first, and index 2 is the source's
    // local$b.
    ASSERT_EQ(target.Assignments.GetCount(), 3u);
    EXPECT_EQ(Str(target.Assignments.GetAt(0).Name), "local$first");
    EXPECT_EQ(Str(target.Assignments.GetAt(2).Value), "<@VAR x>");

    // The clone is independent of its source.
    source.ResultsOutput = "changed";
    // clone was made while the text was still "rows", so a later write to the source must not show
    // through.
    EXPECT_EQ(Str(clone->ResultsOutput), "rows");
}

TEST(ActionModel, EqualityComparesTextsExactlyButNotNamesOrAssignments)
{
    TNullSpecification a, b;
    a.Comments = "Note";
    b.Comments = "Note";
    a.SetName(CText("One"));
    b.SetName(CText("Two"));
    // Now a has one assignment and b has none, and their names differ too; neither counts.
    a.Assignments.Append(CText("x"), CText("1"));
    EXPECT_TRUE(a.IsEqual(b));

    // Only the case of the first letter differs. Each difference is undone before the next is
    // made, so every failed comparison below has a single cause.
    b.Comments = "note";
    EXPECT_FALSE(a.IsEqual(b));
    b.Comments = "Note";
    b.SetExpanded(true);
    EXPECT_FALSE(a.IsEqual(b));
    b.SetExpanded(false);
    b.ErrorOutput = "e";
    EXPECT_FALSE(a.IsEqual(b));

    // An empty text equals an empty text however it was emptied.
    TNullSpecification c, d;
    // c has held text and was emptied, while the same field of d was never set.
    c.ResultsOutput = "x";
    c.ResultsOutput.Empty();
    EXPECT_TRUE(c.IsEqual(d));

    // Different kinds never compare equal; containers compare by kind alone.
    TIfSpecification plainIf;
    EXPECT_FALSE(plainIf.IsEqual(d));
    TContainerSpecification c1, c2;
    // These comments differ, which made two null actions unequal above but does not matter for
    // containers.
    c1.Comments = "a";
    c2.Comments = "b";
    EXPECT_TRUE(c1.IsEqual(c2));
}

TEST(ActionModel, PropertiesEnumerateAndRoundTrip)
{
    TQuerySpecification action;
    // index starts at 7 so that the check for 0 after the loop proves that the enumeration writes
    // it.
    int32_t id = 0, index = 7;
    ASSERT_EQ(action.FirstProperty(id, index), kPropertyOk);
    // NextProperty moves id on from the one passed in, so the first id has to be stored before the
    // loop.
    std::vector<int32_t> ids{id};
    int32_t result;
    while ((result = action.NextProperty(id, index)) == kPropertyOk)
        ids.push_back(id);
    EXPECT_EQ(result, kPropertyEnd);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(index, 0);
    // An id outside the range is reported as unknown, which differs from the end result that
    // follows the last valid id, 5.
    id = 9;
    EXPECT_EQ(action.NextProperty(id, index), kPropertyUnknown);

    const char* values[] = {"Name", "Comments", "Results", "NoResults", "Error"};
    for (int32_t p = 1; p <= 5; ++p) {
        // Ids count from 1 and the array from 0: id 3 takes values[2], "Results".
        CText value(values[p - 1]);
        EXPECT_TRUE(action.IsValidProperty(p, 0));
        EXPECT_EQ(action.SetProperty(&value, p, 0), kPropertyOk) << p;
    }
    // Reading back only after all five are set would expose two ids that share one field.
    for (int32_t p = 1; p <= 5; ++p) {
        CText out;
        EXPECT_EQ(action.GetProperty(out, p, 0), kPropertyOk);
        EXPECT_EQ(Str(out), values[p - 1]);
    }
    // The ids are also tied to the public fields: 1 is Name and 5 is ErrorOutput.
    EXPECT_EQ(Str(action.Name), "Name");
    EXPECT_EQ(Str(action.ErrorOutput), "Error");

    // A null text changes nothing; unknown ids are refused.
    EXPECT_EQ(action.SetProperty(nullptr, kPropertyName, 0), kPropertyOk);
    EXPECT_EQ(Str(action.Name), "Name");
    // out holds text beforehand to show that a refused read leaves the caller's text alone.
    CText value("x"), out("kept");
    // 6 lies just past the valid ids, and 0, used below, just before them.
    EXPECT_FALSE(action.IsValidProperty(6, 0));
    EXPECT_EQ(action.SetProperty(&value, 6, 0), kPropertyUnknown);
    EXPECT_EQ(action.GetProperty(out, 0, 0), kPropertyUnknown);
    EXPECT_EQ(Str(out), "kept");
}

TEST(ActionTree, PreOrderWalkWithinSubtrees)
{
    TreeBuilder tree("root");
    TActionNode* a = tree.Add(tree.Root(), kActionGroup, "A");
    TActionNode* a1 = tree.Add(a, kActionNull, "A1");
    TActionNode* a2 = tree.Add(a, kActionNull, "A2");
    tree.Add(a2, kActionNull, "A2x");
    tree.Add(tree.Root(), kActionNull, "B");

    EXPECT_EQ(PreOrderNames(tree.Root()),
              (std::vector<std::string>{"root", "A", "A1", "A2", "A2x", "B"}));
    EXPECT_EQ(PreOrderNames(a), (std::vector<std::string>{"A", "A1", "A2", "A2x"}));
    // The second argument bounds the walk: a1 is a leaf and its own bound here, so the walk ends
    // although A2 follows it as a sibling.
    EXPECT_EQ(TActionNode::NextInSubtree(a1, a1), nullptr);
    EXPECT_EQ(TActionNode::NextInSubtree(a1, a), a2);
    EXPECT_EQ(a->Parent, tree.Root());
    // The root is its own parent, so a climb towards it must stop on a node equal to its parent,
    // not on null.
    EXPECT_EQ(tree.Root()->Parent, tree.Root());
    EXPECT_TRUE(TActionNode::IsChildOf(a1, a));
    // Only the direct parent counts: a1 is a grandchild of the root.
    EXPECT_FALSE(TActionNode::IsChildOf(a1, tree.Root()));

    // The end sentinel: no action, its own parent, no children.
    EXPECT_EQ(TActionNode::EndSentinel.Action, nullptr);
    EXPECT_EQ(TActionNode::EndSentinel.Parent, &TActionNode::EndSentinel);
    EXPECT_EQ(TActionNode::EndSentinel.FirstChild, nullptr);
}

TEST(ActionTree, InsertChildByIndex)
{
    TreeBuilder tree("root");
    tree.Add(tree.Root(), kActionNull, "B");
    tree.Add(tree.Root(), kActionNull, "D");
    struct Case {
        const char* name;
        uint32_t index;
    };
    // The indexes apply to the list as it stands at each turn: B D becomes A B D with index 0,
    // then A B C D with index 2. 99 lies past the end, so E is appended.
    for (Case c : {Case{"A", 0}, Case{"C", 2}, Case{"E", 99}}) {
        TActionNode* n = tree.Add(tree.Root(), kActionNull, c.name);
        // DestroyTree leaves the node passed to it allocated, which is why n can be inserted
        // again.
        TActionNode::DestroyTree(n);  // detach again, then insert by index
        TActionNode::InsertChild(n, tree.Root(), c.index);
    }
    EXPECT_EQ(PreOrderNames(tree.Root()),
              (std::vector<std::string>{"root", "A", "B", "C", "D", "E"}));
    // Appending after an insert at the end still lands last.
    tree.Add(tree.Root(), kActionNull, "F");
    EXPECT_EQ(PreOrderNames(tree.Root()).back(), "F");
}

TEST(ActionTree, CopyChildrenSharesActionsAndDestroyTreeDetaches)
{
    TreeBuilder tree("root");
    TActionNode* a = tree.Add(tree.Root(), kActionGroup, "A");
    tree.Add(a, kActionNull, "A1");
    TActionNode* a2 = tree.Add(a, kActionGroup, "A2");
    tree.Add(a2, kActionNull, "A2x");
    tree.Add(tree.Root(), kActionNull, "B");

    // The copy's root is a local node that borrows the original root's action.
    TActionNode copy(tree.Root()->Action);
    TActionNode::CopyChildren(&copy, tree.Root());
    EXPECT_EQ(PreOrderNames(&copy), PreOrderNames(tree.Root()));
    // Both trees are walked in step, each bounded by its own root; nodes must differ while their
    // actions are the same objects. The assertion on d stops the test before a shorter copy is
    // dereferenced.
    for (TActionNode *s = tree.Root(), *d = &copy; s != nullptr;
         s = TActionNode::NextInSubtree(s, tree.Root()), d = TActionNode::NextInSubtree(d, &copy)) {
        ASSERT_NE(d, nullptr);
        EXPECT_NE(s, d);
        EXPECT_EQ(s->Action, d->Action);
    }
    // Taking the copy's children away must leave the original's nodes and the shared actions
    // intact, which the walk below relies on.
    TActionNode::DeleteChildren(&copy);
    EXPECT_EQ(PreOrderNames(tree.Root()),
              (std::vector<std::string>{"root", "A", "A1", "A2", "A2x", "B"}));

    // Detaching A2 keeps its siblings' order; its action must then be freed
    // by whoever holds it.
    TQuerySpecification* a2Action = a2->Action;
    // Both action pointers are fetched before DestroyTree, because a2 has no children to reach
    // them through afterwards.
    TQuerySpecification* a2xAction = a2->FirstChild->Action;
    TActionNode::DestroyTree(a2);
    // A detached node becomes its own parent, just like a root.
    EXPECT_EQ(a2->Parent, a2);
    EXPECT_EQ(a2->FirstChild, nullptr);
    EXPECT_EQ(PreOrderNames(tree.Root()), (std::vector<std::string>{"root", "A", "A1", "B"}));
    // A2 was the last child of A, so an append now shows that the end of the child list was moved
    // back to A1.
    tree.Add(a, kActionNull, "A3");
    EXPECT_EQ(PreOrderNames(a), (std::vector<std::string>{"A", "A1", "A3"}));
    // The detached node and the actions of A2 and A2x are no longer reachable from the tree, so
    // the test deletes them itself.
    delete a2;
    delete a2Action;
    delete a2xAction;
}

}  // namespace
