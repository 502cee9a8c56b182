// What the tests of the call stack, results generator, debug output, action
// loop and response text share: a server object, a request that collects
// what it flushes to the client, application files built in memory and
// written as XML into a temporary document directory, and a Branch-like
// test action whose targets the test chooses.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appfiles/ActionNode.h"
#include "appfiles/QueryAction.h"
#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/ZarvoFile.h"
#include "base/DiskFile.h"
#include "metatags/KeywordTexts.h"
#include "server/QueryApplication.h"
#include "server/QueryCallStack.h"
#include "server/QueryThread.h"
#include "support/TempDir.h"
#include "variables/VariableStore.h"

namespace roadtest {

inline std::string Str(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

// A request whose client is a list of the blocks flushed to it.
class CollectingRequest : public TQueryThread {
public:
    using TQueryThread::TQueryThread;
    bool FlushOutput(const char* data, uint32_t length) override
    {
        blocks.emplace_back(data, length);
        return true;
    }
    std::vector<std::string> blocks;
};

// Names its next node as a Branch does: targetFile/targetAction when set,
// else the node target (same file), with or without return.
class TestBranch : public TQuerySpecification {
public:
    TestBranch() : TQuerySpecification(kActionBranch, sizeof(TestBranch)) {}
    TActionNode* NextNode(TActionNode*, TQueryThread*, bool& callFlag, CText& file,
                          CText& action) override
    {
        callFlag = returning;
        file.AssignString(targetFile.c_str());
        action.AssignString(targetAction.c_str());
        if (!targetFile.empty())
            return nullptr;
        return target != nullptr ? target : Node->Parent;
    }
    bool returning = false;
    std::string targetFile;
    std::string targetAction;
    TActionNode* target = nullptr;
};

// An action tree owned by a file: a root container and actions appended
// under chosen parents.
class FileBuilder {
public:
    explicit FileBuilder(uint32_t kind = kFileKindApplication) : file_(new TZarvoFile(kind))
    {
        root_ = NewNode(Make(kActionContainer), "ContainerSpecif__1");
        file_->SetActionTree(root_);
    }
    ~FileBuilder() { delete file_; }
    FileBuilder(const FileBuilder&) = delete;
    FileBuilder& operator=(const FileBuilder&) = delete;

    TZarvoFile* File() const { return file_; }
    TActionNode* Root() const { return root_; }

    // An action of the kind of code named name under parent (the root when
    // null); its results text is results.
    TQuerySpecification* Add(uint32_t code, const char* name, const char* results = "",
                             TActionNode* parent = nullptr)
    {
        return AddAction(Make(code), name, results, parent);
    }
    TQuerySpecification* AddAction(TQuerySpecification* action, const char* name,
                                   const char* results = "", TActionNode* parent = nullptr)
    {
        CText text(results);
        action->SetResultsOutput(&text);
        TActionNode* node = NewNode(action, name);
        TActionNode::AppendChild(node, parent != nullptr ? parent : root_);
        return action;
    }
    // A Group named name with its body container; the container is returned.
    TActionNode* AddGroup(const char* name)
    {
        TQuerySpecification* group = Add(kActionGroup, name);
        TActionNode* body = NewNode(Make(kActionContainer), (std::string(name) + "Body").c_str());
        TActionNode::AppendChild(body, group->GetNode());
        return body;
    }
    TActionNode* NodeOf(const char* name) const
    {
        return file_->FindActionNode(CText(name), nullptr);
    }

    // Writes the file as XML to path; true when it was written.
    bool Save(const std::string& path)
    {
        TDataFile stream;
        CText name(path.c_str());
        if (stream.Open(&name, kOpenReadWrite) != kDiskFileOk)
            return false;
        const int16_t status = file_->WriteFile(&stream, false, true);
        stream.Close();
        return status == 0;
    }

private:
    static TQuerySpecification* Make(uint32_t code)
    {
        TQuerySpecificationServer factory;
        return factory.CreateSpecification(code);
    }
    TActionNode* NewNode(TQuerySpecification* action, const char* name)
    {
        action->SetName(CText(name));
        action->SetOwnerFile(file_);
        auto* node = new TActionNode(action);
        action->SetNode(node);
        return node;
    }

    TZarvoFile* file_;
    TActionNode* root_;
};

class RoadFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadKeywordTexts();
        request.documentDirectory = dir.Path().string().c_str();
        request.localKey = "__10.0.0.1LOCAL";
        request.cookieKey = "__10.0.0.1COOKIE";
        request.userKeySetting = "10.0.0.1USERKEY";
        PutSystem("returnDepth", "20");
        PutSystem("maxActions", "0");
        PutSystem("encodeResults", "true");
        PutSystem("httpHeader", "Content-Type: text/html\r\n\r\n");
        PutSystem("logDir", dir.Path().string());
    }
    void TearDown() override { request.callStack.reset(); }

    void PutSystem(const char* name, const std::string& value)
    {
        app.permanentStore.SetScalarData(nullptr, name, kSystemScopeKey, value.data(),
                                         static_cast<uint32_t>(value.size()), 0, nullptr);
    }
    std::string Local(const char* name)
    {
        CText text;
        const int32_t result = app.GetVariableText(&request, name, "local", text);
        return result == 0 ? Str(text) : "#" + std::to_string(result);
    }
    // Saves file as name in the document directory.
    void SaveApp(FileBuilder& file, const char* name)
    {
        ASSERT_TRUE(file.Save(dir.File(name)));
    }
    // The call stack over the request's path, moved onto its first action.
    void Start(const char* path, uint32_t returnDepth = 20, int32_t maxActions = 0)
    {
        request.callStack =
            std::make_unique<TQueryCallStack>(&request, CText(path), returnDepth, maxActions);
        if (request.GetErrorCount() == 0)
            request.callStack->NextAction();
    }
    // A stack without a request file whose innermost frame (1) runs file.
    TQueryCallStack& Over(FileBuilder& file, uint32_t returnDepth = 20, int32_t maxActions = 0)
    {
        request.callStack = std::make_unique<TQueryCallStack>(&request, returnDepth, maxActions);
        CallFrame frame;
        frame.file = file.File();
        frame.fileName = "/memory.zaf";
        frame.filePath = "/";
        frame.current = frame.previous = file.Root();
        EXPECT_TRUE(request.callStack->PushFrame(frame));
        return *request.callStack;
    }
    std::vector<int32_t> ErrorNumbers() const
    {
        std::vector<int32_t> numbers;
        for (uint32_t i = 0; i < request.errors.GetCount(); ++i)
            numbers.push_back(request.errors.RecordAt(i)->number1);
        return numbers;
    }

    testsupport::TempDir dir;
    TQueryApplication app;
    CollectingRequest request{&app};
};

}  // namespace roadtest
