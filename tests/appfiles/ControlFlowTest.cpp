// The control-flow actions and Assign: walks of linked trees read back from
// application files (the order actions run in and the variables that
// conditions and loop counters see), the link faults, the XML elements and
// legacy records, the Assign tag text and the property protocol.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TreeBuilder.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/AssignAction.h"
#include "appfiles/ControlFlowSpecifications.h"
#include "appfiles/NameMangler.h"
#include "appfiles/XmlActionContext.h"
#include "base/DiskFile.h"
#include "metatags/TagIterator.h"
#include "metatags/TagTrie.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "support/TempDir.h"
#include "variables/RequestFixture.h"

namespace {

using appfiletest::Load;
using appfiletest::Save;
using appfiletest::TreeBuilder;
using requestfixture::RequestFixture;
using requestfixture::Str;

// <@ZFLOWVAR NAME=n>: the local variable n. <@ZFLOWSET NAME=n VALUE=v>:
// stores v in it. Stand for the variable tags, which the walk does not need.
bool FlowVar(uint8_t, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread* thread)
{
    CText name;
    tag->GetAttribute("NAME", 1, &name, true);
    thread->Server()->GetVariableText(thread, name, CText("local"), *out);
    return true;
}

bool FlowSet(uint8_t, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread* thread)
{
    CText name, value;
    tag->GetAttribute("NAME", 1, &name, true);
    tag->GetAttribute("VALUE", 2, &value, true);
    thread->Server()->SetVariableText(thread, name, CText("local"), value);
    out->Empty();
    return true;
}

std::vector<std::string> Split(const std::string& trace)
{
    std::vector<std::string> items;
    size_t at = 0;
    while (at < trace.size()) {
        size_t end = trace.find(',', at);
        if (end == std::string::npos)
            end = trace.size();
        items.push_back(trace.substr(at, end - at));
        at = end + 1;
    }
    return items;
}

template <class T>
T& As(TActionNode* node)
{
    return dynamic_cast<T&>(*node->Action);
}

// A plain action whose results text is results (its name when empty).
TActionNode* Show(TreeBuilder& tree, TActionNode* parent, const char* name, const char* results = "")
{
    TActionNode* node = tree.Add(parent, kActionNull, name);
    node->Action->ResultsOutput = results;
    return node;
}

// An action that owns containers, with them. Containers are named after
// their owner: legacy records find their parent by name.
TActionNode* Owner(TreeBuilder& tree, TActionNode* parent, uint32_t code, const char* name,
                   int containers = 1)
{
    TActionNode* node = tree.Add(parent, code, name);
    for (int i = 0; i < containers; ++i)
        tree.Add(node, kActionContainer, (std::string(name) + "Box" + std::to_string(i)).c_str());
    return node;
}

TActionNode* Body(TActionNode* owner, int which = 0)
{
    TActionNode* box = owner->FirstChild;
    for (int i = 0; i < which; ++i)
        box = box->NextSibling;
    return box;
}

TActionNode* If(TreeBuilder& tree, TActionNode* parent, uint32_t code, const char* name,
                const char* expression)
{
    TActionNode* node = Owner(tree, parent, code, name, code == kActionElse ? 1 : 2);
    if (code != kActionElse)
        As<TIfSpecification>(node).Expression = expression;
    return node;
}

TActionNode* For(TreeBuilder& tree, TActionNode* parent, const char* name, const char* variable,
                 const char* start, const char* stop, const char* increment = "1",
                 int32_t direction = 1)
{
    TActionNode* node = Owner(tree, parent, kActionFor, name);
    auto& loop = As<TForSpecification>(node);
    loop.LoopVariable = variable;
    loop.Start = start;
    loop.Stop = stop;
    loop.Increment = increment;
    loop.Direction = direction;
    return node;
}

TActionNode* Break(TreeBuilder& tree, TActionNode* parent, const char* name, const char* label = "")
{
    TActionNode* node = tree.Add(parent, kActionBreak, name);
    As<TBreakSpecification>(node).LoopLabel = label;
    return node;
}

class ControlFlow : public RequestFixture {
protected:
    void SetUp() override
    {
        RequestFixture::SetUp();
        g_TagTrie.Insert(CText("@ZFLOWVAR"), FlowVar);
        g_TagTrie.Insert(CText("@ZFLOWSET"), FlowSet);
    }

    // Writes the tree as a file (XML or legacy records), loads it back as
    // a request does (read and linked) and walks it.
    std::string RoundTripAndRun(TreeBuilder& tree, bool asXml = true)
    {
        TZarvoFile file(kFileKindApplication);
        tree.GiveTo(file);
        std::string path = dir.File(asXml ? "flow.zaf" : "flow-old.zaf");
        EXPECT_EQ(Save(file, path, asXml), kAppFileOk);
        TQueryThread loader;
        loaded = Load(path, loader);
        for (uint32_t i = 0; i < loader.GetErrorCount(); ++i)
            ADD_FAILURE() << loader.errors.RecordAt(i)->number1 << " "
                          << loader.errors.RecordAt(i)->message2.GetString();
        if (loaded == nullptr || loaded->GetActionTree() == nullptr)
            return "<not loaded>";
        EXPECT_TRUE(loaded->IsEqual(file));
        return Run(loaded->GetActionTree());
    }

    // Walks a tree as the request's call stack does: containers and groups
    // are passed through, an action the walk climbs back to runs again only
    // when it is a loop. Each action run adds its expanded results text, or
    // its name, to the trace.
    std::string Run(TActionNode* root)
    {
        std::string trace;
        TActionNode* previous = &TActionNode::EndSentinel;
        TActionNode* current = root;
        for (int steps = 0; steps < 500; ++steps) {
            bool call = false;
            CText file, action;
            TActionNode* next = current->Action->NextNode(previous, &request, call, file, action);
            previous = current;
            current = next;
            if (current == &TActionNode::EndSentinel)
                return trace;
            TQuerySpecification* a = current->Action;
            bool climbed = previous->Parent == current && previous != current;
            if (a->IsContainer() || a->IsGroup() || (climbed && !a->IsLoop()))
                continue;
            CText text(a->ResultsOutput);
            request.ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, false, false);
            if (!trace.empty())
                trace += ",";
            trace += text.IsEmpty() ? Str(a->GetNameText()) : Str(text);
        }
        return trace + ",<endless>";
    }

    std::string Local(const char* name) { return Read(&request, name, "local"); }

    testsupport::TempDir dir;
    std::unique_ptr<TZarvoFile> loaded;
};

TEST_F(ControlFlow, ContainersAndGroupsPassControlThrough)
{
    TreeBuilder tree;
    Show(tree, tree.Root(), "A");
    TActionNode* outer = Owner(tree, tree.Root(), kActionGroup, "Outer");
    Show(tree, Body(outer), "O1");
    TActionNode* inner = Owner(tree, Body(outer), kActionGroup, "Inner");
    Show(tree, Body(inner), "I1");
    Owner(tree, Body(inner), kActionGroup, "Empty");
    Break(tree, Body(inner), "LeaveBoth", "OUTER");
    Show(tree, Body(inner), "Skipped1");
    Show(tree, Body(outer), "Skipped2");
    TActionNode* plain = Owner(tree, tree.Root(), kActionGroup, "Plain");
    Show(tree, Body(plain), "P1");
    Break(tree, Body(plain), "LeavePlain");
    Show(tree, Body(plain), "Skipped3");
    Show(tree, tree.Root(), "Z");
    EXPECT_EQ(RoundTripAndRun(tree), "A,O1,I1,LeaveBoth,P1,LeavePlain,Z");

    // An empty program ends at once.
    TreeBuilder empty;
    EXPECT_EQ(Run(empty.Root()), "");
}

TEST_F(ControlFlow, IfChainsFollowTheConditions)
{
    struct Case {
        const char* x;
        const char* expected;
    };
    // x=1: the If's container; 2: the ElseIf's; anything else: the Else.
    // The If, ElseIf and Else actions run themselves when the walk reaches them.
    for (const Case& c : {Case{"1", "set,If1,T1,After"}, Case{"2", "set,If1,If2,T2,After"},
                          Case{"9", "set,If1,If2,Else,T3,After"}}) {
        TreeBuilder tree;
        Show(tree, tree.Root(), "set", (std::string("<@ZFLOWSET NAME=x VALUE=") + c.x + ">").c_str());
        TActionNode* first = If(tree, tree.Root(), kActionIf, "If1", "<@ZFLOWVAR NAME=x> = 1");
        Show(tree, Body(first), "T1");
        TActionNode* second = If(tree, Body(first, 1), kActionElseIf, "If2", "'<@ZFLOWVAR NAME=x>' = '2'");
        Show(tree, Body(second), "T2");
        TActionNode* last = If(tree, Body(second, 1), kActionElse, "Else", "");
        Show(tree, Body(last), "T3");
        Show(tree, tree.Root(), "After");
        EXPECT_EQ(RoundTripAndRun(tree), c.expected) << c.x;
    }
}

TEST_F(ControlFlow, WhatCountsAsTrue)
{
    struct Case {
        const char* expression;
        bool holds;
    };
    const Case cases[] = {{"1", true},   {"-1", true},     {"0.5", true}, {"2 > 1", true},
                          {"0", false},  {"", false},      {"1 < 0", false},
                          {"1/0", false}, {"(1", false}};
    for (const Case& c : cases) {
        TreeBuilder tree;
        TActionNode* test = If(tree, tree.Root(), kActionIf, "If", c.expression);
        Show(tree, Body(test), "Then");
        Show(tree, tree.Root(), "After");
        ASSERT_EQ(RoundTripAndRun(tree), c.holds ? "If,Then,After" : "If,After") << c.expression;
    }
    // An expression that does not evaluate was reported by the evaluator.
    EXPECT_FALSE(TakeErrors(request).empty());
}

TEST_F(ControlFlow, ForLoopsCountInclusivelyInALocalVariable)
{
    struct Case {
        const char* start;
        const char* stop;
        const char* increment;
        int32_t direction;
        const char* trace;
        const char* after;
    };
    const Case cases[] = {
        {"1", "3", "1", 1, "1,2,3", "4"},
        {"3", "1", "1", -1, "3,2,1", "0"},
        {"5", "1", "1", 1, "", "5"},            // never runs: keeps the Start text
        {" 1", "2", "1", 1, " 1,2", "3"},      // the first pass sees Start as expanded
        {"-2", "0", "1", 1, "-2,-1,0", "1"},
        {"0", "<@ZFLOWVAR NAME=n>", "<@ZFLOWVAR NAME=step>", 1, "0,5,10", "15"},
        {"1", "3", "1", 0, "", "1"},           // no direction never runs
    };
    for (const Case& c : cases) {
        app.SetVariableText(&request, CText("n"), CText("local"), CText("10"));
        app.SetVariableText(&request, CText("step"), CText("local"), CText("5"));
        TreeBuilder tree;
        TActionNode* loop = For(tree, tree.Root(), "Loop", "i", c.start, c.stop, c.increment,
                                c.direction);
        Show(tree, Body(loop), "show", "<@ZFLOWVAR NAME=i>");
        // The For runs on every arrival too; only the body's output counts.
        std::string shown;
        for (const std::string& item : Split(Run(tree.Root())))
            if (item != "Loop")
                shown += (shown.empty() ? "" : ",") + item;
        EXPECT_EQ(shown, c.trace) << c.start << ".." << c.stop;
        EXPECT_EQ(Local("i"), c.after) << c.start << ".." << c.stop;
    }
}

TEST_F(ControlFlow, TheBodyMayMoveTheCounterAndBreakLeavesTheLoop)
{
    TreeBuilder tree;
    TActionNode* outer = For(tree, tree.Root(), "Outer", "i", "1", "9");
    TActionNode* inner = For(tree, Body(outer), "Inner", "j", "1", "9");
    Show(tree, Body(inner), "show", "<@ZFLOWVAR NAME=i>.<@ZFLOWVAR NAME=j>");
    TActionNode* enough = If(tree, Body(inner), kActionIf, "Enough", "<@ZFLOWVAR NAME=j> = 2");
    Break(tree, Body(enough), "NextOuter");
    TActionNode* stop = If(tree, Body(inner), kActionIf, "Stop", "<@ZFLOWVAR NAME=i> = 5");
    Break(tree, Body(stop), "LeaveAll", "outer");
    // The next pass counts on from what the body left.
    TActionNode* jump = If(tree, Body(outer), kActionIf, "Jump", "<@ZFLOWVAR NAME=i> = 1");
    Show(tree, Body(jump), "moved", "<@ZFLOWSET NAME=i VALUE=4>");
    Show(tree, tree.Root(), "After");
    EXPECT_EQ(RoundTripAndRun(tree, false),
              "Outer,Inner,1.1,Enough,Stop,Inner,1.2,Enough,NextOuter,Inner,Jump,moved,"
              "Outer,Inner,5.1,Enough,Stop,LeaveAll,Outer,After");
    EXPECT_EQ(Local("i"), "5");
    EXPECT_EQ(Local("j"), "1");
}

TEST_F(ControlFlow, UnnamedLoopsGetNamesOfTheirOwn)
{
    TreeBuilder tree;
    TActionNode* first = For(tree, tree.Root(), "First", "", "1", "1");
    TActionNode* second = For(tree, tree.Root(), "Second", "", "1", "1");
    TZarvoFile file(kFileKindApplication);
    tree.GiveTo(file);
    TQuerySpecificationServer factory;
    ASSERT_EQ(factory.LinkActions(&file, nullptr), kAppFileOk);
    std::string a = Str(As<TForSpecification>(first).LoopVariable);
    std::string b = Str(As<TForSpecification>(second).LoopVariable);
    ASSERT_EQ(a.rfind("__loop_var", 0), 0u);
    EXPECT_EQ(std::stoul(b.substr(10)), std::stoul(a.substr(10)) + 1);
}

}  // namespace
