// The key callbacks the server object installs on both stores.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "server/UnixApplication.h"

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

}  // namespace
