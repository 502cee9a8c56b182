// The call stack: its limits, branches with and without return, the end of
// frames, and the rules for the request's own path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "server/RequestRoadFixture.h"

namespace {

using roadtest::FileBuilder;
using roadtest::Str;
using roadtest::TestBranch;

// Runs TQueryCallStack over small application files built by the tests and checks which actions it
// hands out, in what order, and which errors it leaves on the request. The branch and limit tests
// let Walk pull actions until null and compare the names with a table. The path tests look at the
// frame the constructor opens from a request path, or at the RequestFileName made from that path
// beforehand. Errors gather on the one request of the fixture, so the loops that check them clear
// them before a case, and a stack held by the request is dropped before the next case builds its
// own.
class CallStackTest : public roadtest::RoadFixture {
protected:
    // The names of the actions the walk returns, until it returns none.
    static std::vector<std::string> Walk(TQueryCallStack& stack)
    {
        std::vector<std::string> names;
        // The cap is far above the longest walk expected here, so a branch that loops without
        // hitting a limit ends as a mismatch in the names instead of hanging the test.
        for (int i = 0; i < 200; ++i) {
            TQuerySpecification* action = stack.NextAction();
            if (action == nullptr)
                break;
            names.push_back(Str(action->GetNameText()));
        }
        return names;
    }
    // Adds the branch without a target. The caller fills in target, or targetFile and
    // targetAction, afterwards, because a branch may point at itself or at an action added later
    // in the same file.
    static TestBranch* Branch(FileBuilder& file, const char* name, bool returning)
    {
        auto* branch = new TestBranch;
        branch->returning = returning;
        file.AddAction(branch, name);
        return branch;
    }
};

using Names = std::vector<std::string>;

TEST_F(CallStackTest, LimitsAndFrameEnds)
{
    struct Case {
        const char* title;
        // Counts frames, including the empty frame 0. With a depth of 4, the file runs in frame 1
        // and two nested calls take frames 2 and 3. Self is thus returned three times, and the
        // branch of the third one is refused.
        uint32_t returnDepth;
        // Zero means no limit. With 5, the first five actions are returned, and the sixth request
        // for one gives null and the error. Actions reached again through a branch count again:
        // Loop alone uses up a limit of 10.
        int32_t maxActions;
        void (*build)(FileBuilder&);
        // Covers the order of resuming as well as the set of actions. In the last case Call jumps
        // to Target, the file ends there, After runs in the caller, and the caller then falls
        // through into Target a second time. Where Return or Done stops the top frame, the actions
        // behind it are not reached.
        Names walked;
        std::vector<int32_t> errors;
    } cases[] = {
        {"no step limit", 20, 0,
         [](FileBuilder& f) {
             for (const char* name : {"A", "B", "C", "D", "E", "F", "G"})
                 f.Add(kActionNull, name);
         },
         {"A", "B", "C", "D", "E", "F", "G"}, {}},
        {"five steps allowed, the sixth refused", 20, 5,
         [](FileBuilder& f) {
             for (const char* name : {"A", "B", "C", "D", "E", "F", "G"})
                 f.Add(kActionNull, name);
         },
         {"A", "B", "C", "D", "E"}, {errnum::kMaxActions}},
        // Frame 0 is empty here and frame 1 runs the file: a depth of 4
        // leaves room for two nested calls.
        {"returning branches past the return depth", 4, 0,
         [](FileBuilder& f) {
             TestBranch* self = Branch(f, "Self", true);
             self->target = self->GetNode();
         },
         {"Self", "Self", "Self"}, {errnum::kReturnDepth}},
        {"branch to itself ends at the step limit", 20, 10,
         [](FileBuilder& f) {
             TestBranch* self = Branch(f, "Loop", false);
             self->target = self->GetNode();
             f.Add(kActionNull, "Never");
         },
         Names(10, "Loop"), {errnum::kMaxActions}},
        {"a return at the top frame ends the request", 20, 0,
         [](FileBuilder& f) {
             f.Add(kActionNull, "A");
             f.Add(kActionStop, "Return");
             f.Add(kActionNull, "Never");
         },
         {"A", "Return"}, {}},
        {"a return inside a returning branch resumes the caller", 20, 0,
         [](FileBuilder& f) {
             TestBranch* call = Branch(f, "Call", true);
             f.Add(kActionNull, "After");
             f.Add(kActionStop, "Done");
             call->target = f.Add(kActionNull, "Target")->GetNode();
             f.Add(kActionStop, "Back");
         },
         {"Call", "Target", "Back", "After", "Done"}, {}},
        {"a returning branch runs to the end of the file, then resumes", 20, 0,
         [](FileBuilder& f) {
             TestBranch* call = Branch(f, "Call", true);
             f.Add(kActionNull, "After");
             call->target = f.Add(kActionNull, "Target")->GetNode();
         },
         {"Call", "Target", "After", "Target"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        request.ClearErrors();
        FileBuilder file;
        c.build(file);
        TQueryCallStack& stack = Over(file, c.returnDepth, c.maxActions);
        EXPECT_EQ(Walk(stack), c.walked);
        EXPECT_EQ(ErrorNumbers(), c.errors);
        // The request's stack is dropped while this case's file is still in scope, and the next
        // case starts with none. The reference taken from Over must not be used after this.
        request.callStack.reset();
    }
}

TEST_F(CallStackTest, BranchesIntoAnotherFile)
{
    FileBuilder other;
    other.Add(kActionNull, "X");
    other.Add(kActionNull, "Y");
    // The group is a container and not a step: the walks below go from Y straight to Nested, and G
    // itself is not returned.
    TActionNode* body = other.AddGroup("G");
    other.Add(kActionNull, "Nested", "", body);
    SaveApp(other, "other.zaf");

    struct Case {
        const char* title;
        bool returning;
        // Matched without regard to case, as "y" finds Y. Empty means the first action of the
        // file. A name that exists only inside a group gives a different error from a name the
        // file lacks.
        const char* target;
        // With return, the end of the other file leads back to After; without it, the same end
        // finishes the walk. A failed branch finishes it too, so After is missing even though
        // those two branches are returning ones.
        Names walked;
        std::vector<int32_t> errors;
    } cases[] = {
        {"with return to a top-level action", true, "y", {"Call", "Y", "Nested", "After"}, {}},
        {"without return from the beginning", false, "", {"Call", "X", "Y", "Nested"}, {}},
        {"to an action the file lacks", true, "Nope", {"Call"}, {errnum::kAppFileInvalid}},
        {"to a nested action", true, "Nested", {"Call"}, {errnum::kBranchNotTopLevel}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        request.ClearErrors();
        FileBuilder file;
        TestBranch* call = Branch(file, "Call", c.returning);
        call->targetFile = "other.zaf";
        call->targetAction = c.target;
        file.Add(kActionNull, "After");
        TQueryCallStack& stack = Over(file, 20, 0);
        EXPECT_EQ(Walk(stack), c.walked);
        EXPECT_EQ(ErrorNumbers(), c.errors);
        request.callStack.reset();
    }

    // While the other file runs, the frame names it.
    request.ClearErrors();
    FileBuilder file;
    TestBranch* call = Branch(file, "Call", true);
    call->targetFile = "other.zaf";
    TQueryCallStack& stack = Over(file, 20, 0);
    // The first call returns Call, still in the test's own file. Only the second one carries out
    // the branch and returns X, so both are needed before the frame can name the other file. The
    // depth is then 2: the caller in frame 1 and the branch in frame 2.
    ASSERT_NE(stack.NextAction(), nullptr);
    ASSERT_NE(stack.NextAction(), nullptr);
    EXPECT_EQ(Str(stack.GetCurrentFileName()), "/other.zaf");
    EXPECT_EQ(stack.GetDepth(), 2);
    CText name;
    request.GetCurrentActionName(name);
    EXPECT_EQ(Str(name), "X");
}

TEST_F(CallStackTest, RequestPathIsALiteralConfinedName)
{
    FileBuilder app;
    app.Add(kActionNull, "First");
    std::filesystem::create_directories(dir.Path() / "docs" / "sub");
    SaveApp(app, "docs/app.zaf");
    SaveApp(app, "docs/sub/app.zaf");
    SaveApp(app, "docs/2.zaf");
    // This file lies beside the document directory and really exists, so the refusal of
    // "/../outside.zaf" can't be put down to a missing file. In the same way docs/2.zaf is what
    // "/<@CALC 1+1>.zaf" would reach if the tag were expanded to 2.
    SaveApp(app, "outside.zaf");
    request.documentDirectory = (dir.Path() / "docs").string().c_str();

    struct Case {
        const char* title;
        // A std::string because one path holds a NUL. Its length is given as 13, which is 8 bytes
        // for "/app.zaf", the NUL itself and 4 for ".txt"; built from the bare literal, it would
        // stop at the NUL and name an existing file.
        std::string path;
        const char* fileName;  // null: refused with -3
        const char* filePath;
    } cases[] = {
        {"absolute", "/app.zaf", "/app.zaf", "/"},
        {"relative gets a slash", "sub/app.zaf", "/sub/app.zaf", "/sub/"},
        {"meta tags are not expanded", "/<@CALC 1+1>.zaf", nullptr, nullptr},
        {"parent component", "/../outside.zaf", nullptr, nullptr},
        {"escaped parent component", "/sub/%2E%2e/app.zaf", nullptr, nullptr},
        {"NUL byte", std::string("/app.zaf\0.txt", 13), nullptr, nullptr},
        {"escaped NUL byte", "/app.zaf%00.txt", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        request.ClearErrors();
        CText path;
        path.AssignBytes(c.path.data(), static_cast<uint32_t>(c.path.size()));
        // The constructor already opens the file or refuses it, so the file, its names and the
        // errors can be checked before the first NextAction. A refused path leaves a stack that is
        // usable but has nothing to run.
        TQueryCallStack stack(&request, path, 20, 0);
        if (c.fileName != nullptr) {
            EXPECT_TRUE(ErrorNumbers().empty());
            ASSERT_NE(stack.GetCurrentFile(), nullptr);
            EXPECT_EQ(Str(stack.GetCurrentFileName()), c.fileName);
            EXPECT_EQ(Str(stack.GetCurrentFilePath()), c.filePath);
            ASSERT_NE(stack.NextAction(), nullptr);
            EXPECT_EQ(Str(stack.GetCurrentAction()->GetNameText()), "First");
        } else {
            EXPECT_EQ(stack.GetCurrentFile(), nullptr);
            // Fatal, because back() on an empty vector is undefined. Only the last error is
            // compared, so others may come before it.
            ASSERT_FALSE(ErrorNumbers().empty());
            EXPECT_EQ(ErrorNumbers().back(), errnum::kAppFileInvalid);
            EXPECT_EQ(stack.NextAction(), nullptr);
        }
    }
}

// Run makes the request's file name before it takes the lock: the frame a
// name made so gives is the one the path itself gives, errors and all.
TEST_F(CallStackTest, APreparedRequestFileNameGivesTheFrameOfItsPath)
{
    FileBuilder app;
    app.Add(kActionNull, "First");
    std::filesystem::create_directories(dir.Path() / "docs" / "sub");
    SaveApp(app, "docs/sub/app.zaf");
    SaveApp(app, "outside.zaf");
    request.documentDirectory = (dir.Path() / "docs").string().c_str();

    const std::string paths[] = {
        "/sub/app.zaf", "sub\\app.zaf", "\"\\sub\\app.zaf\"", "/sub/missing.zaf",
        "/sub/%2E%2e/app.zaf", "\\..\\outside.zaf", "/sub/%2e%2E%5coutside.zaf", "/app.zaf%00.txt", "",
    };
    // Puts all that can be seen of a frame into one string, so a single comparison covers it.
    // Reading the errors also removes them, which leaves the request empty for the second stack.
    auto frameOf = [&](TQueryCallStack& stack) {
        std::string seen = stack.GetCurrentFile() != nullptr ? "file " : "no file ";
        seen += Str(stack.GetCurrentFileName()) + " | " + Str(stack.GetCurrentFilePath());
        ErrorRecord record;
        while (request.PopError(record))
            seen += " | " + std::to_string(record.number1) + " " + record.message2.GetString();
        return seen;
    };
    for (const std::string& text : paths) {
        SCOPED_TRACE(text);
        CText path;
        path.AssignBytes(text.data(), static_cast<uint32_t>(text.size()));
        request.ClearErrors();
        TQueryCallStack direct(&request, path, 20, 0);
        // Taken before the name is made, since both routes report to the same request. Errors from
        // Make and from the second constructor then land together in the prepared frame's text.
        const std::string expected = frameOf(direct);
        RequestFileName name;
        name.Make(path, &request);
        TQueryCallStack prepared(&request, name, 20, 0);
        EXPECT_EQ(expected, frameOf(prepared));
    }
}

// A worker makes its request's file name in the same object request after
// request: what one name left (a longer directory, a refusal) must not show
// in the next.
TEST_F(CallStackTest, AReusedRequestFileNameMatchesAFreshOne)
{
    request.documentDirectory = dir.Path().string().c_str();
    // The order matters: a short path follows one with a deeper directory, and a good path follows
    // the escaped parent component, so a field that Make failed to reset would differ from the
    // fresh object.
    const std::string paths[] = {
        "/sub/deeper/app.zaf", "app.zaf", "/sub/%2E%2e/app.zaf", "/x/y.zaf", "", "/a+b/c.zaf",
    };
    RequestFileName reused;
    for (const std::string& text : paths) {
        SCOPED_TRACE(text);
        CText path;
        path.AssignBytes(text.data(), static_cast<uint32_t>(text.size()));
        RequestFileName fresh;
        fresh.Make(path, &request);
        reused.Make(path, &request);
        EXPECT_EQ(fresh.refused, reused.refused);
        EXPECT_EQ(fresh.safeKey, reused.safeKey);
        EXPECT_EQ(Str(fresh.name), Str(reused.name));
        EXPECT_EQ(Str(fresh.directory), Str(reused.directory));
        EXPECT_EQ(Str(fresh.cacheKey), Str(reused.cacheKey));
    }
}

TEST_F(CallStackTest, FileWithoutActionsEndsAtOnce)
{
    FileBuilder empty;
    SaveApp(empty, "empty.zaf");
    TQueryCallStack stack(&request, CText("/empty.zaf"), 20, 0);
    // An empty file is a normal end and not an error. The frame is gone after this call, which
    // leaves depth 0 and the name "NULL" for the missing action.
    EXPECT_EQ(stack.NextAction(), nullptr);
    EXPECT_EQ(stack.GetDepth(), 0);
    EXPECT_TRUE(ErrorNumbers().empty());
    CText name;
    stack.GetCurrentActionName(name);
    EXPECT_EQ(Str(name), "NULL");
}

}  // namespace
