// The request's side of the JavaScript bridge: the lock protocol, the
// refusals and reports of the host functions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "objects/script/ScriptHostFunctions.h"
#include "threads/Threads.h"
#include "variables/RequestFixture.h"

namespace {

using requestfixture::kLocalKey;

// Records how many holds of the process-wide lock its caller had when the
// host function asked whether the request timed out.
class WatchedRequest : public TQueryThread {
public:
    using TQueryThread::TQueryThread;
    bool IsKilled() override REQUIRES(GetGlobalLock())
    {
        holdsSeen.push_back(GetGlobalLock().HoldCount());
        return killed;
    }
    std::vector<uint32_t> holdsSeen;
    bool killed = false;
};

class ScriptHostFunctions : public requestfixture::RequestFixture {};

TEST_F(ScriptHostFunctions, LeaveTheLockAsTheyFoundIt)
{
    WatchedRequest watched(&app);
    AcquireGlobalLock();
    // Held by the request: used as it is.
    EXPECT_TRUE(ScriptCheckStop(&watched));
    EXPECT_EQ(1u, GetGlobalLock().HoldCount());
    // Given up by the request: taken for the body and given up again.
    watched.RequestStop();
    EXPECT_EQ(0u, GetGlobalLock().HoldCount());
    watched.killed = true;
    EXPECT_FALSE(ScriptCheckStop(&watched));
    EXPECT_EQ(0u, GetGlobalLock().HoldCount());
    EXPECT_TRUE(watched.lockReleased);
    EXPECT_EQ((std::vector<uint32_t>{1u, 1u}), watched.holdsSeen);
    EXPECT_TRUE(watched.TestAndClearStop() == false);
    ReleaseGlobalLock();
    EXPECT_EQ((std::vector<int32_t>{errnum::kScriptTimeout}), TakeErrors(watched));
    // Without a request a script is never stopped.
    EXPECT_TRUE(ScriptCheckStop(nullptr));
}

TEST_F(ScriptHostFunctions, ACellOutsideTheArrayIsReported)
{
    std::unique_ptr<Variable> array;
    ASSERT_EQ(0, ScriptCreateArray(&request, &array, 3, 1));
    EXPECT_EQ(0, ScriptSetArrayCell(&request, array.get(), 3, 1, "x", 1));
    EXPECT_EQ(-1, ScriptSetArrayCell(&request, array.get(), 5, 1, "x", 1));
    EXPECT_EQ("row = 5 col = 1", TakeOnlyErrorDetail(request));
    ScriptFreeVariable(&request, &array);
    EXPECT_EQ(nullptr, array);
}

TEST_F(ScriptHostFunctions, FindRefusesOnlyTheSystemPassword)
{
    PutSystem("configPasswd", "Secret");
    Put(LocalScope(), kLocalKey, "configPasswd", "mine");
    std::unique_ptr<Variable> found;
    EXPECT_EQ(errnum::kPasswordRead, ScriptFindVariable(&request, "CONFIGPASSWD", "SYSTEM", &found));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ((std::vector<int32_t>{errnum::kPasswordRead}), TakeErrors(request));
    ASSERT_EQ(0, ScriptFindVariable(&request, "configPasswd", "local", &found));
    const char* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(0, ScriptGetScalarData(&request, found.get(), &data, &length));
    EXPECT_EQ("mine", std::string(data, length));
    EXPECT_EQ(-1, ScriptFindVariable(&request, "", "local", &found));
    EXPECT_EQ(-1, ScriptFindVariable(nullptr, "x", "local", &found));
}

TEST_F(ScriptHostFunctions, StoredValuesBecomeVariablesOfTheirName)
{
    std::unique_ptr<Variable> scalar;
    ASSERT_EQ(0, ScriptCreateScalar(&request, &scalar));
    ASSERT_EQ(0, ScriptSetScalarData(&request, scalar.get(), "a\0b", 3));
    EXPECT_EQ(0, ScriptStoreVariable(&request, "kept", "local", scalar.get()));
    EXPECT_EQ(std::string("a\0b", 3), Stored(LocalScope(), kLocalKey, "kept"));
    // What was made is the caller's alone: only the stored name exists.
    EXPECT_EQ(1u, LocalScope().CountKeyVariables(kLocalKey));
}

}  // namespace
