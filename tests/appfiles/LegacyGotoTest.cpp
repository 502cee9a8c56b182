// The legacy conditional jumps: when each of the three kinds jumps, where
// it goes, and its record read back from files made here. Served end to end
// in BranchServedTest.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "TreeBuilder.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/LegacyGotoActions.h"
#include "metatags/TagRequest.h"
#include "support/TempDir.h"

namespace {

using appfiletest::Load;
using appfiletest::Save;
using appfiletest::Str;
using appfiletest::TreeBuilder;

// Casts to a reference, so a node holding another kind of action throws std::bad_cast instead of
// yielding a null pointer. The node must have an action.
TControlFlowSpecification& JumpAt(TActionNode* node)
{
    return dynamic_cast<TControlFlowSpecification&>(*node->Action);
}

class LegacyGotoTest : public tagrequest::TagRequest {
protected:
    // Creates the action from its type code, because the code decides how the comparison is used,
    // and evaluates it against the fixture's request, where the local variables live. The action
    // belongs to no tree and is never linked: testing the condition needs no target.
    bool Jumps(uint32_t code, const char* op, const char* left, const char* right)
    {
        TQuerySpecificationServer factory;
        std::unique_ptr<TQuerySpecification> action(factory.CreateSpecification(code));
        auto& jump = dynamic_cast<TControlFlowSpecification&>(*action);
        jump.SetComparison(CText(op), CText(left), CText(right));
        return jump.IsConditionMet(&request);
    }
};

TEST_F(LegacyGotoTest, WhenEachKindJumps)
{
    PutLocal("x", "5");
    PutLocal("op", "GTHN");
    const uint32_t kGoto = kActionGoto, kTrue = kActionBranchTrue, kFalse = kActionBranchFalse;
    // Shows how one comparison result serves three kinds. With "nope" the comparison fails, so
    // 'goto' and 'brtr' stay put while 'brfa' jumps. "GTEQ" with 10 and 9 is true only as numbers,
    // since "10" sorts before "9" as text. "iseqal" works because its first four characters are
    // "iseq", whereas "is" is too short to match.
    const struct {
        uint32_t code;
        const char* op;
        const char* left;
        const char* right;
        bool jumps;
    } cases[] = {
        // 'goto' jumps without comparing for no operator, "iseq" and "isnt".
        {kGoto, "", "a", "b", true},
        {kGoto, "iseq", "1", "2", true},
        {kGoto, "ISNT", "1", "1", true},
        {kGoto, "lthn", "1", "2", true},
        {kGoto, "lthn", "3", "2", false},
        {kGoto, "nope", "1", "1", false},
        // 'brtr' compares; numbers as numbers, other texts as texts.
        {kTrue, "", "a", "b", true},
        {kTrue, "iseq", "<@VAR local$x>", "5", true},
        {kTrue, "iseq", "'<@VAR local$x>'", "5", false},  // quoted: literal
        {kTrue, "iseq", "\"abc\"", "abc", true},
        {kTrue, "GTEQ", "10", "9", true},
        {kTrue, "lteq", "b", "a", false},
        {kTrue, "<@VAR local$op>", "2", "1", true},  // the operator may be a tag
        {kTrue, "iseqal", "1", "1", true},            // four characters count
        {kTrue, "is", "1", "1", false},
        // 'brfa' jumps when the comparison fails; an empty operator never.
        {kFalse, "", "a", "b", false},
        {kFalse, "iseq", "a", "a", false},
        {kFalse, "isnt", "a", "a", true},
        {kFalse, "nope", "1", "1", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Jumps(c.code, c.op, c.left, c.right), c.jumps)
            << TypeCodeText(c.code).GetString() << " " << c.left << " " << c.op << " " << c.right;
    }
    // Unknown operators are treated as failed comparisons and must not add errors to the request.
    EXPECT_EQ(request.GetErrorCount(), 0u);
}

TEST_F(LegacyGotoTest, DebugRowsShowTheComparison)
{
    testsupport::TempDir logDir;
    PutSystem("logDir", logDir.Path().string());
    PutSystem("logToResults", "true");
    PutLocal("x", "5");
    app.loggingLevel = 2;
    // The right operand is quoted and stays the literal text <@VAR y>, so the two sides are
    // compared as texts: "5" sorts before "<", which makes LTEQ true at either logging level.
    EXPECT_TRUE(Jumps(kActionBranchTrue, "LTEQ", "<@VAR local$x>", "'<@VAR y>'"));
    // Checked before the level is raised, because later rows are added to the same debug text.
    EXPECT_EQ(Str(request.debugText).find("Testing"), std::string::npos);
    app.loggingLevel = 3;
    EXPECT_TRUE(Jumps(kActionBranchTrue, "LTEQ", "<@VAR local$x>", "'<@VAR y>'"));
    EXPECT_TRUE(Jumps(kActionGoto, "iseq", "1", "2"));
    const std::string rows = Str(request.debugText);
    // The row shows the values after substitution, the operator as a symbol, and everything
    // escaped for HTML: the tag on the left has become 5, while the quoted one on the right is
    // still a tag.
    EXPECT_NE(rows.find("Testing &quot;5&quot;&lt;=&quot;&lt;@VAR y&gt;&quot;"), std::string::npos)
        << rows;
    // A 'goto' with "iseq" makes no comparison, so its row reports an unconditional branch even
    // though 1 and 2 differ.
    EXPECT_NE(rows.find("Branch always"), std::string::npos);
}

TEST_F(LegacyGotoTest, JumpGoesToItsTargetOrEndsTheFile)
{
    TreeBuilder tree;
    TActionNode* loop = tree.Add(tree.Root(), kActionFor, "Loop");
    TActionNode* body = tree.Add(loop, kActionContainer, "box");
    TActionNode* deep = tree.Add(body, kActionNull, "Deep");
    TActionNode* jump = tree.Add(tree.Root(), kActionBranchTrue, "Jump");
    TActionNode* end = tree.Add(tree.Root(), kActionGoto, "End");
    JumpAt(jump).TargetName = "DEEP";  // any level, letter case ignored
    JumpAt(jump).SetComparison(CText("iseq"), CText("<@VAR local$x>"), CText("1"));
    TZarvoFile file(kFileKindApplication);
    // The file takes over the nodes, and the pointers collected above stay usable for as long as
    // the file lives.
    tree.GiveTo(file);
    TQuerySpecificationServer factory;
    // Linking turns TargetName into the node that GetTarget returns, so it must run before
    // NextNode is asked to follow the jump.
    ASSERT_EQ(factory.LinkActions(&file, &request), kAppFileOk);
    EXPECT_EQ(JumpAt(jump).GetTarget(), deep);

    bool call = false;
    CText f, a;
    // The comparison is evaluated anew on each NextNode call, so changing x is enough to change
    // the route: 1 leads to the target, while 2 goes back to the root, which then continues with
    // the next child.
    PutLocal("x", "1");
    EXPECT_EQ(jump->Action->NextNode(nullptr, &request, call, f, a), deep);
    PutLocal("x", "2");
    EXPECT_EQ(jump->Action->NextNode(nullptr, &request, call, f, a), file.GetActionTree());
    // This action has neither an operator nor a target name. It therefore always jumps, and a jump
    // without a target ends the run.
    EXPECT_EQ(end->Action->NextNode(nullptr, &request, call, f, a), &TActionNode::EndSentinel);
    // A jump stays within its own file, so it requests no call and leaves the file and action
    // texts empty.
    EXPECT_FALSE(call);
    EXPECT_TRUE(f.IsEmpty() && a.IsEmpty());

    // A target name that names no action refuses the file.
    TreeBuilder broken;
    JumpAt(broken.Add(broken.Root(), kActionBranchFalse, "Lost")).TargetName = "Nowhere";
    TZarvoFile refused(kFileKindApplication);
    broken.GiveTo(refused);
    // Drops earlier errors so that the count of one below belongs to the second link pass alone.
    request.ClearErrors();
    // The return value only says that the file is refused. The error record gives the particular
    // fault and, in message2, the name of the action concerned.
    EXPECT_EQ(factory.LinkActions(&refused, &request), kErrorCorruptStructure);
    ASSERT_EQ(request.GetErrorCount(), 1u);
    EXPECT_EQ(request.errors.RecordAt(0)->number1, kErrorMalformedAction);
    EXPECT_STREQ(request.errors.RecordAt(0)->message2.GetString(), "Lost");
}

TEST_F(LegacyGotoTest, RecordsReadBackFromAFile)
{
    testsupport::TempDir dir;
    TreeBuilder tree;
    TActionNode* first = tree.Add(tree.Root(), kActionGoto, "First");
    TActionNode* yes = tree.Add(tree.Root(), kActionBranchTrue, "Yes");
    TActionNode* no = tree.Add(tree.Root(), kActionBranchFalse, "No");
    // Differs in letter case from the action "No", so the target found after loading also proves
    // that names match regardless of case.
    JumpAt(first).TargetName = "no";
    // The right operand is deliberately longer than a field can hold, to exercise the cut that is
    // measured at the end of the test.
    JumpAt(yes).SetComparison(CText("lthn"), CText("<@VAR a>"), CText(std::string(200, 'r').c_str()));
    JumpAt(no).SetComparison(CText("isnt"), CText("'q'"), CText(""));
    JumpAt(no).ResultsOutput = "shown";
    TZarvoFile file(kFileKindApplication);
    tree.GiveTo(file);
    ASSERT_EQ(Save(file, dir.File("old.zaf"), false), kAppFileOk);

    std::unique_ptr<TZarvoFile> loaded = Load(dir.File("old.zaf"), request);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(request.GetErrorCount(), 0u);
    const char* const names[] = {"First", "Yes", "No"};
    const uint32_t codes[] = {kActionGoto, kActionBranchTrue, kActionBranchFalse};
    for (int i = 0; i < 3; ++i) {
        TQuerySpecification* read = loaded->FindAction(CText(names[i]), nullptr);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetTypeCode(), codes[i]);
        auto& jump = dynamic_cast<TControlFlowSpecification&>(*read);
        const auto& written = JumpAt(i == 0 ? first : i == 1 ? yes : no);
        char before[kComparisonBlockSize], after[kComparisonBlockSize];
        written.CopyComparisonBlock(before);
        jump.CopyComparisonBlock(after);
        // Compares the whole fixed-size blocks, so the bytes after the end of each text must agree
        // as well as the texts themselves.
        EXPECT_EQ(std::memcmp(before, after, kComparisonBlockSize), 0) << names[i];
        EXPECT_EQ(Str(jump.TargetName), Str(written.TargetName));
        EXPECT_TRUE(jump.IsEqual(written));
    }
    // Operands are kept to 127 characters.
    char block[kComparisonBlockSize];
    JumpAt(yes).CopyComparisonBlock(block);
    // The fields follow one another as operator, left and right operand, so the third begins at
    // twice the field size. Of the 200 characters given, 127 remain.
    EXPECT_EQ(std::strlen(block + 2 * kComparisonFieldSize), 127u);
    auto& readFirst = dynamic_cast<TControlFlowSpecification&>(*loaded->FindAction(CText("First"), nullptr));
    // LinkActions is not called in this test, so a resolved target means that loading has already
    // linked the tree.
    EXPECT_EQ(readFirst.GetTarget(), loaded->FindActionNode(CText("No"), nullptr));
}

}  // namespace
