// The Branch action as stored and linked: where a same-file target may
// stand, the XML element and the legacy record, the trace text and the
// property protocol. Its walk is served end to end in BranchServedTest.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ActionDocument.h"
#include "TreeBuilder.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/BranchAction.h"
#include "appfiles/ControlFlowSpecifications.h"
#include "support/TempDir.h"

namespace {

using appfiletest::ActionDocument;
using appfiletest::Load;
using appfiletest::Save;
using appfiletest::Str;
using appfiletest::TreeBuilder;

// Follows a Branch from its stored names to the node it leads to. LinkActions looks up a same-file
// target by name in the lists that enclose the Branch and keeps the node; NextNode later hands out
// that node, or only the names when another file is meant. Linking must therefore come before
// NextNode can give a target. The remaining tests write the names and the return flag to XML and
// to the legacy record, and check the trace text and property access.
TBranchSpecification& BranchAt(TActionNode* node)
{
    return dynamic_cast<TBranchSpecification&>(*node->Action);
}

// A For keeps its body in one such container; an If has two, the first for Then and the second for
// Else.
TActionNode* Box(TreeBuilder& tree, TActionNode* parent)
{
    return tree.Add(parent, kActionContainer, "box");
}

// Root: Before, Loop (For: Inside, Jump), Test (If: Then | Else), After.
// Jump is the Branch under test.
struct LinkTree {
    TreeBuilder tree;
    TActionNode* jump;
    // Jump sits in the loop's body, so its enclosing lists are that body and the root list. "Then"
    // is in neither, as it belongs to the container of a different action.
    LinkTree()
    {
        tree.Add(tree.Root(), kActionNull, "Before");
        TActionNode* loop = tree.Add(tree.Root(), kActionFor, "Loop");
        TActionNode* body = Box(tree, loop);
        tree.Add(body, kActionNull, "Inside");
        jump = tree.Add(body, kActionBranch, "Jump");
        TActionNode* test = tree.Add(tree.Root(), kActionIf, "Test");
        tree.Add(Box(tree, test), kActionNull, "Then");
        Box(tree, test);
        tree.Add(tree.Root(), kActionNull, "After");
    }
};

TEST(BranchLink, TargetsMustStandInAnEnclosingList)
{
    const struct {
        const char* action;
        const char* document;
        const char* linkedTo;  // null: refused with -513
    } cases[] = {
        {"Inside", "", "Inside"},     // a sibling
        {"after", "", "After"},       // in an enclosing list, letter case ignored
        {"BEFORE", "", "Before"},     // earlier in an enclosing list
        {"Loop", "", "Loop"},         // the enclosing loop itself, entered afresh
        {"Then", "", nullptr},        // inside an If branch that does not enclose it
        {"Nowhere", "", nullptr},     // no such action
        {"", "", nullptr},            // no name at all
        {"Nowhere", "/other.zaf", ""}, // another file: found when the Branch runs
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.document);
        // Each case gets a fresh tree, since linking leaves its result in the Branch and the tree
        // is then given to the file.
        LinkTree t;
        BranchAt(t.jump).ActionName = c.action;
        BranchAt(t.jump).DocumentName = c.document;
        TZarvoFile file(kFileKindApplication);
        t.tree.GiveTo(file);
        TQueryThread request;
        TQuerySpecificationServer factory;
        const int16_t status = factory.LinkActions(&file, &request);
        if (c.linkedTo == nullptr) {
            EXPECT_EQ(status, kErrorCorruptStructure);
            ASSERT_EQ(request.GetErrorCount(), 1u);
            // A refused target is reported once, with the name of the Branch and not of the
            // missing target, so the faulty action can be found.
            EXPECT_EQ(request.errors.RecordAt(0)->number1, -513);
            EXPECT_STREQ(request.errors.RecordAt(0)->message2.GetString(), "Jump");
            continue;
        }
        EXPECT_EQ(status, kAppFileOk);
        EXPECT_EQ(request.GetErrorCount(), 0u);
        TActionNode* target = BranchAt(t.jump).GetTarget();
        // Starts as true so that the check below proves NextNode has cleared it for a Branch
        // without return.
        bool call = true;
        CText fileName, actionName;
        TActionNode* next = BranchAt(t.jump).NextNode(nullptr, &request, call, fileName, actionName);
        EXPECT_FALSE(call);
        EXPECT_EQ(Str(fileName), c.document);
        EXPECT_EQ(Str(actionName), c.action);
        if (*c.linkedTo == '\0') {
            EXPECT_EQ(next, nullptr);  // the call stack loads the other file
            continue;
        }
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(next, target);
        EXPECT_EQ(Str(target->Action->GetNameText()), c.linkedTo);
        // A copy goes to the same place.
        std::unique_ptr<TQuerySpecification> copy(t.jump->Action->Clone(nullptr));
        // The copy was never linked itself, so it can only give this node if Clone carries the
        // resolved target along.
        EXPECT_EQ(copy->NextNode(nullptr, &request, call, fileName, actionName), target);
        EXPECT_TRUE(copy->IsEqual(*t.jump->Action));
    }
}

TEST(BranchStored, XmlElementAndLegacyRecordReadBack)
{
    ActionDocument doc;
    std::string xml;
    TBranchSpecification branch;
    branch.SetName(CText("Go"));
    branch.ActionName = "Start";
    std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(branch, xml);
    EXPECT_EQ(xml, "<BranchAction ID=\"Go\" Sig=\"bran\"><ActionName>Start</ActionName></BranchAction>");
    EXPECT_TRUE(back->IsEqual(branch));

    // An empty ActionName is still written, as an empty element, while DocumentName, FullName and
    // IsReturn appear only when they are set, as the first case shows.
    branch.ActionName = "";
    branch.DocumentName = "<@APPFILEPATH>next.zaf";
    branch.FullName = "C:\\apps\\next.zaf";
    branch.IsReturn = true;
    back = doc.RoundTrip(branch, xml);
    EXPECT_EQ(xml,
              "<BranchAction IsReturn=\"True\" ID=\"Go\" Sig=\"bran\"><ActionName/>"
              "<DocumentName><![CDATA[<@APPFILEPATH>next.zaf]]></DocumentName>"
              "<FullName>C:\\apps\\next.zaf</FullName></BranchAction>");
    EXPECT_TRUE(back->IsEqual(branch));
    // Only "True" exactly sets the flag.
    dom::Element element = doc.document.createElement("BranchAction");
    element.setAttribute("IsReturn", CText("true"));
    TBranchSpecification lower;
    // Set beforehand so that reading has to clear the flag, not merely leave it alone.
    lower.IsReturn = true;
    ASSERT_EQ(lower.ReadXML(*doc.context, element), kAppFileOk);
    EXPECT_FALSE(lower.IsReturn);

    // The legacy record; a stored "<@APPFILEPATH>/" loses its separator.
    testsupport::TempDir dir;
    TreeBuilder tree;
    TActionNode* ret = tree.Add(tree.Root(), kActionBranch, "Ret");
    // The tag occurs twice to show that the separator is dropped after each occurrence, not only
    // at the start; the one after "lib" stays.
    BranchAt(ret).DocumentName = "<@APPFILEPATH>/lib/<@APPFILEPATH>/x.zaf";
    BranchAt(ret).FullName = "full";
    BranchAt(ret).IsReturn = true;
    TActionNode* plain = tree.Add(tree.Root(), kActionBranch, "Plain");
    // Written in lower case to match "Ret" without regard to case. Ret itself names another file,
    // so it needs no target here and loading reports no error.
    BranchAt(plain).ActionName = "ret";
    TZarvoFile file(kFileKindApplication);
    tree.GiveTo(file);
    ASSERT_EQ(Save(file, dir.File("old.zaf"), false), kAppFileOk);
    TQueryThread request;
    std::unique_ptr<TZarvoFile> loaded = Load(dir.File("old.zaf"), request);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(request.GetErrorCount(), 0u);
    auto& readRet = dynamic_cast<TBranchSpecification&>(*loaded->FindAction(CText("Ret"), nullptr));
    EXPECT_EQ(Str(readRet.DocumentName), "<@APPFILEPATH>lib/<@APPFILEPATH>x.zaf");
    EXPECT_EQ(Str(readRet.FullName), "full");
    EXPECT_TRUE(readRet.IsReturn);
    EXPECT_TRUE(readRet.ActionName.IsEmpty());
    auto& readPlain = dynamic_cast<TBranchSpecification&>(*loaded->FindAction(CText("Plain"), nullptr));
    EXPECT_FALSE(readPlain.IsReturn);
    EXPECT_TRUE(readPlain.IsEqual(*plain->Action));
    // Nothing here calls LinkActions after loading, so the target must have been resolved by Load.
    // It is compared with the node in the loaded tree, not with the one built above.
    EXPECT_EQ(readPlain.GetTarget(), readRet.GetNode());
}

TEST(BranchStored, TraceTextAndProperties)
{
    const struct {
        const char* action;
        const char* document;
        bool returning;
        const char* detail;
    } cases[] = {
        {"Next", "", false, "to Next without return "},
        {"Next", "/b.zaf", true, "to Next at /b.zaf with return "},
        {"", "/b.zaf", false, "to  the beginning of /b.zaf without return "},
    };
    for (const auto& c : cases) {
        TBranchSpecification branch;
        branch.ActionName = c.action;
        branch.DocumentName = c.document;
        branch.IsReturn = c.returning;
        CText kind, detail;
        branch.Describe(kind, detail);
        EXPECT_EQ(Str(kind), "[Branch Action] ");
        EXPECT_EQ(Str(detail), c.detail);
    }

    TBranchSpecification branch;
    std::vector<int32_t> ids;
    int32_t id = 0, index = 0;
    // FirstProperty sets id and index, and NextProperty moves on from them, so both must be kept
    // unchanged between calls. The walk ends at the first status other than kPropertyOk.
    for (int32_t r = branch.FirstProperty(id, index); r == kPropertyOk; r = branch.NextProperty(id, index))
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<int32_t>{kPropertyName, kPropertyComments, kPropertyDocumentName}));
    // The assignment happens before the call, which then receives an id that the walk above did
    // not give, and refuses to go on from it.
    EXPECT_EQ(branch.NextProperty(id = 3, index), kPropertyUnknown);
    EXPECT_TRUE(branch.IsValidProperty(kPropertyDocumentName, 0));
    // A property can be valid without being listed: the walk above did not return this one.
    EXPECT_TRUE(branch.IsValidProperty(kPropertyErrorOutput, 0));
    EXPECT_FALSE(branch.IsValidProperty(101, 0));
    CText value("/x.zaf");
    EXPECT_EQ(branch.SetProperty(&value, kPropertyDocumentName, 0), kPropertyOk);
    // A null value is accepted but changes nothing, so the name set just before is still read back
    // below.
    EXPECT_EQ(branch.SetProperty(nullptr, kPropertyDocumentName, 0), kPropertyOk);
    CText read;
    EXPECT_EQ(branch.GetProperty(read, kPropertyDocumentName, 0), kPropertyOk);
    EXPECT_EQ(Str(read), "/x.zaf");
}

}  // namespace
