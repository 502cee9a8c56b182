// The key callbacks the server object installs on both stores.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "server/QueryThread.h"
#include "server/UnixApplication.h"
#include "threads/Threads.h"

namespace {

std::string Text(VariableStore& store, const char* name, const char* key)
{
    std::unique_ptr<Variable> copy;
    if (!store.GetVariable(name, key, &copy) || !IsScalar(copy.get()))
        return "<none>";
    return std::string(static_cast<Scalar*>(copy.get())->GetData(), copy->GetDataSize());
}

TEST(VariableKeyCallbacksTest, NewKeysOfBothStoresTakeTheTimeoutInForce)
{
    TUnixApplication app;
    app.SetSystemVariable(CText("variableTimeout"), CText("7"));
    for (VariableStore* store : {static_cast<VariableStore*>(&app.expiringStore),
                                 static_cast<VariableStore*>(&app.permanentStore)}) {
        std::unique_ptr<Variable> copy;
        store->SetScalarData(&copy, "a", "somekey", "1", 1, 0, nullptr);
        EXPECT_EQ("7", Text(*store, "variableTimeout", "somekey"));
        EXPECT_EQ(420, store->GetKeyTimeout("somekey"));
    }
}

TEST(VariableKeyCallbacksTest, WithoutTheSettingANewKeyKeepsTheStoreDefault)
{
    TUnixApplication app;
    std::unique_ptr<Variable> copy;
    app.expiringStore.SetScalarData(&copy, "a", "somekey", "1", 1, 0, nullptr);
    EXPECT_EQ("<none>", Text(app.expiringStore, "variableTimeout", "somekey"));
    EXPECT_EQ(-1, app.expiringStore.GetKeyTimeout("somekey"));
}

TEST(VariableKeyCallbacksTest, ALocalKeyTakesTheTimeoutAsTheRequestReadItWhenItStarted)
{
    // A page's first local variable may be stored beside the lock: its new
    // key then takes the setting the request read under the lock at its
    // start, not one changed since; before that read, the setting in force.
    TUnixApplication app;
    TQueryThread request(&app);
    GlobalLockHolder hold;
    VariableStore& local = *app.LocalStore(&request);
    app.SetSystemVariable(CText("variableTimeout"), CText("5"));
    app.ReadLocalKeySetting(&request);
    app.SetSystemVariable(CText("variableTimeout"), CText("9"));
    std::unique_ptr<Variable> copy;
    local.SetScalarData(&copy, "a", "__K1", "1", 1, 0, nullptr);
    EXPECT_EQ("5", Text(local, "variableTimeout", "__K1"));
    EXPECT_EQ(300, local.GetKeyTimeout("__K1"));

    request.localKeySettingRead = false;
    local.SetScalarData(&copy, "a", "__K2", "1", 1, 0, nullptr);
    EXPECT_EQ("9", Text(local, "variableTimeout", "__K2"));
    EXPECT_EQ(540, local.GetKeyTimeout("__K2"));
}

// A worker keeps the copy of the setting it read from one request to the
// next: every change of the setting, its removal included, must give the
// next request's new keys what the setting then holds.
TEST(VariableKeyCallbacksTest, EachRequestOfAWorkerReadsTheSettingAsItStandsThen)
{
    TUnixApplication app;
    TQueryThread worker(&app);
    GlobalLockHolder hold;
    VariableStore& local = *app.LocalStore(&worker);
    struct Step {
        const char* setting;  // null: removed
        const char* key;
        const char* copied;
        int32_t timeout;
    };
    const Step steps[] = {
        {"5", "__K1", "5", 300},
        {"5", "__K2", "5", 300},  // unchanged: the same copy
        {"9", "__K3", "9", 540},
        {nullptr, "__K4", "<none>", -1},
        {"2", "__K5", "2", 120},
    };
    std::unique_ptr<Variable> copy;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key);
        if (step.setting != nullptr)
            app.SetSystemVariable(CText("variableTimeout"), CText(step.setting));
        else
            app.permanentStore.DeleteVariable("variableTimeout", kSystemScopeKey);
        app.ReadLocalKeySetting(&worker);
        local.SetScalarData(&copy, "a", step.key, "1", 1, 0, nullptr);
        EXPECT_EQ(step.copied, Text(local, "variableTimeout", step.key));
        EXPECT_EQ(step.timeout, local.GetKeyTimeout(step.key));
    }
}

}  // namespace
