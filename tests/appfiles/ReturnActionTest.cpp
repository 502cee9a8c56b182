// The Return action: its element and legacy record read back, and copies.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TreeBuilder.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/StopAction.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "support/TempDir.h"

using appfiletest::Load;
using appfiletest::Save;
using appfiletest::Str;
using appfiletest::TreeBuilder;

namespace {

// Stores a return action in both file forms, loads it again and compares, then checks copying and
// how the action ends a frame. This filler works on the base type, so it serves both an action
// made by the tree builder and one made directly.
void FillReturn(TQuerySpecification& action)
{
    action.ResultsOutput = "bye <@VAR x>";
    action.NoResultsOutput = "none";
    action.ErrorOutput = "err";
    action.Comments = "ends the page";
    action.SetPushResults(true);
    action.SetExpanded(true);
}

TEST(ReturnAction, ReadBackFromXmlAndLegacyRecords)
{
    testsupport::TempDir dir;
    TQueryApplication app;
    TQueryThread request(&app);
    for (bool asXml : {true, false}) {
        TZarvoFile file(kFileKindApplication);
        TreeBuilder t;
        t.Add(t.Root(), kActionNull, "Before");
        FillReturn(*t.Add(t.Root(), kActionStop, "Done")->Action);
        // The file owns the tree from here on and the builder is left empty, so its destructor
        // does not free the nodes a second time.
        t.GiveTo(file);
        const std::string path = dir.File(asXml ? "r.zaf" : "r.bin");
        ASSERT_EQ(kAppFileOk, Save(file, path, asXml));
        // Only the XML form is text in which the element can be searched for.
        if (asXml) {
            const std::string text = dir.Read("r.zaf");
            EXPECT_NE(std::string::npos, text.find("<ReturnAction ID=\"Done\" Sig=\"stop\""));
        }
        std::unique_ptr<TZarvoFile> back = Load(path, request);
        ASSERT_NE(nullptr, back);
        EXPECT_TRUE(file.IsEqual(*back)) << asXml;
        TQuerySpecification* done = back->FindAction(CText("Done"), nullptr);
        // The class must be restored in both forms, not just the texts, or the loaded action would
        // not end the frame.
        ASSERT_NE(nullptr, dynamic_cast<TStopSpecification*>(done)) << asXml;
        EXPECT_EQ("bye <@VAR x>", Str(done->ResultsOutput));
        EXPECT_TRUE(done->GetPushResults());
        EXPECT_TRUE(done->GetExpanded());
    }
}

TEST(ReturnAction, CopiesAndNavigation)
{
    TStopSpecification action;
    FillReturn(action);
    std::unique_ptr<TQuerySpecification> copy(action.Clone(nullptr));
    ASSERT_NE(nullptr, dynamic_cast<TStopSpecification*>(copy.get()));
    EXPECT_TRUE(action.IsEqual(*copy));

    CText kind("x"), detail("y");
    action.Describe(kind, detail);
    EXPECT_EQ("[Return Action] ", Str(kind));
    EXPECT_TRUE(detail.IsEmpty());

    // Whatever came before, and even without a node, the frame ends.
    TActionNode node(&action);
    action.SetNode(&node);
    bool call = false;
    CText targetFile, targetAction;
    EXPECT_EQ(&TActionNode::EndSentinel, action.NextNode(&node, nullptr, call, targetFile, targetAction));
    // With a null node the result is the same shared sentinel, so callers can compare addresses to
    // detect the end.
    EXPECT_EQ(&TActionNode::EndSentinel, action.NextNode(nullptr, nullptr, call, targetFile, targetAction));
    EXPECT_FALSE(call);
    // The node is declared after the action and therefore destroyed first; the link is cleared
    // while it still exists.
    action.SetNode(nullptr);
}

}  // namespace
