// What the class-file handler tests share: class files written into a
// temporary directory, a server object with the handler registered, and a
// request that runs a test's steps on its own thread under the
// process-wide lock (the handler takes the request loader only there).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../appfiles/TreeBuilder.h"
#include "appfiles/ClassDef.h"
#include "appfiles/ZarvoFile.h"
#include "metatags/KeywordTexts.h"
#include "objects/classfiles/ZCFEntryPoints.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "support/TempDir.h"
#include "threads/Threads.h"

namespace zcftest {

using appfiletest::Str;
using appfiletest::TreeBuilder;

// A method body of one action that shows results (tags expanded).
inline TActionNode* Showing(const char* results)
{
    TreeBuilder tree;
    tree.Add(tree.Root(), kActionNull, "Show")->Action->ResultsOutput = results;
    return tree.Release();
}

inline TMethodDef Method(const char* name, const char* results = nullptr)
{
    TMethodDef method{CText(name)};
    if (results != nullptr)
        method.Body = Showing(results);
    return method;
}

inline TParameterDef Parameter(const char* name, uint32_t direction, uint32_t dataType = 0)
{
    TParameterDef parameter{CText(name)};
    parameter.Direction = direction;
    parameter.DataType = dataType;
    return parameter;
}

// A class with the named methods, each without a body.
inline TClassDef Class(const char* name, std::vector<const char*> methods = {})
{
    TClassDef definition{CText(name)};
    for (const char* method : methods)
        definition.Methods.push_back(Method(method));
    return definition;
}

// Writes the classes as a class file (XML) at path.
inline void WriteClassFile(const std::string& path, std::vector<TClassDef> classes)
{
    TZarvoFile file(kFileKindClass);
    for (TClassDef& definition : classes)
        file.GetClassList().push_back(std::move(definition));
    ASSERT_EQ(0, appfiletest::Save(file, path)) << path;
}

// A request whose Run does the test's steps under the process-wide lock.
class ThreadRequest : public TQueryThread {
public:
    using TQueryThread::TQueryThread;
    bool FlushOutput(const char*, uint32_t) override { return true; }
    std::uint16_t Run() override
    {
        AcquireGlobalLock();
        steps_();
        ReleaseGlobalLock();
        return 0;
    }
    // Runs steps on the request's own thread and waits for them.
    void RunSteps(std::function<void()> steps)
    {
        steps_ = std::move(steps);
        ASSERT_EQ(0, Start());
        ASSERT_TRUE(WaitForEnd(kInfinite));
    }

private:
    std::function<void()> steps_;
};

// The thread the scopes expire on is no request and holds the process-wide
// lock while it ends them; so does this one while it runs work.
class LockHoldingThread : public TThread {
public:
    explicit LockHoldingThread(std::function<void()> work) : work_(std::move(work)) {}
    std::uint16_t Run() override
    {
        GlobalLockHolder hold;
        work_();
        return 0;
    }
    void RunToEnd()
    {
        ASSERT_EQ(0, Start());
        ASSERT_TRUE(WaitForEnd(kInfinite));
    }

private:
    std::function<void()> work_;
};

class ClassFileFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadKeywordTexts();
        request.documentDirectory = dir.Path().string().c_str();
        request.localKey = "__127.0.0.1LOCAL";
        request.userKeySetting = "127.0.0.1USER";
        PutSystem("returnDepth", "20");
        PutSystem("maxActions", "0");
    }
    void TearDown() override { ZCFSetEnvironment(&emptyEnvironment); }

    void PutSystem(const char* name, const std::string& value)
    {
        app.permanentStore.SetScalarData(nullptr, name, kSystemScopeKey, value.data(),
                                         static_cast<uint32_t>(value.size()), 0, nullptr);
    }
    // The class search paths of the environment the handler is handed.
    void SetClassSearchPaths(const std::vector<std::string>& paths)
    {
        MetaObj::CMetaObjectEnvironment environment;
        for (const std::string& path : paths)
            environment.ClassSearchPaths.emplace_back(path.c_str());
        ZCFSetEnvironment(&environment);
    }
    std::string Path(const std::string& name) const { return dir.File(name); }

    MetaObj::CMetaObjectEnvironment emptyEnvironment;
    testsupport::TempDir dir;
    TQueryApplication app;
    ThreadRequest request{&app};
};

}  // namespace zcftest
