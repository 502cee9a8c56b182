// What the object and method call tag tests share: the class-file fixture's
// request, which expands page text on its own thread under the process-wide
// lock, with the recording handler library listed as handler REC (its journal reachable)
// and the class-file handler ZCF searching the test's directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../objects/classfiles/ClassFileFixture.h"
#include "base/ConfigFile.h"
#include "metatags/MetaTagHandler.h"
#include "objects/metaobj/HandlerRegistration.h"
#include "objects/metaobj/MetaObjectItem.h"
#include "objects/metaobj/handlerlib/RecordingHandler.h"
#include "platform/SharedLibrary.h"
#include "support/ConfigDir.h"
#include "variables/Variable.h"

namespace objecttags {

using zcftest::Str;

inline CWideText W(const std::string& text) { return CWideText::ConstructFromNarrow(text.c_str()); }

// A text item as a handler hands it out.
inline MetaObj::CMetaObjectItem* TextItem(const std::string& text)
{
    auto* item = new MetaObj::CMetaObjectString;
    item->SetText(W(text));
    item->SetValueSet(true);
    return item;
}

// (error number, detail text) of a reported error.
using Reported = std::vector<std::pair<int32_t, std::string>>;

class ObjectTagsFixture : public zcftest::ClassFileFixture {
protected:
    void SetUp() override
    {
        ClassFileFixture::SetUp();
        PutSystem("ZCFSearchPath", dir.Path().string() + "/");
        config.Write(MetaObj::kHandlerListFileName,
                     "[Handlers]\nREC=\n\n[REC]\nServerPath=" ZARVO_TEST_HANDLER_RECORDING "\n\n");
        ASSERT_TRUE(library.IsLoaded());
        journal = library.Find<testhandler::Journal* (*)()>("RecordingJournal")();
        journal->Reset();
        journal->deleteItem = [](MetaObj::CMetaObjectItem* item) { delete item; };
        // Every creation asks the object security lists first.
        AllowObjects("REC");
    }
    // The objects the requests left go while their library is loaded.
    void TearDown() override
    {
        request.RunSteps([&] { app.PurgeLocalScope(&request); });
        EXPECT_EQ(0, journal->liveHandlers) << "a handler object was leaked";
        ClassFileFixture::TearDown();
    }

    void AllowObjects(const char* handler)
    {
        const std::string path =
            dir.Write("objects.ini", std::string("[Objects]\n") + handler + "=\n\n[" + handler + "]\nRule=All\n");
        ConfigFile file(path.c_str(), "Objects");
        ASSERT_TRUE(file.Read());
        app.objectSecurity.Load(file);
    }

    // The page expanded on the request's thread (mode, references as text
    // as given, no default encodings); the errors it reported land in
    // reported.
    std::string Expand(const std::string& page, unsigned mode = kExpandNormal, bool referencesAsText = false)
    {
        std::string result;
        reported.clear();
        request.RunSteps([&] {
            CText text;
            text.AssignBytes(page.data(), static_cast<uint32_t>(page.size()));
            request.ExpandMetaTags(&text, kExpandToEnd, mode, false, referencesAsText, false);
            result = Str(text);
            ErrorRecord record;
            while (request.PopError(record))
                reported.emplace_back(record.number1, record.message2.GetString());
        });
        return result;
    }
    // The text of a local variable; "#n" when reading it failed with n.
    std::string Local(const char* name)
    {
        std::string result;
        request.RunSteps([&] {
            CText text;
            const int32_t status = app.GetVariableText(&request, CText(name), CText("local"), text);
            result = status == 0 ? Str(text) : "#" + std::to_string(status);
        });
        return result;
    }
    uint32_t LocalFlags(const char* name)
    {
        uint32_t flags = 0;
        request.RunSteps([&] {
            const char* data = nullptr;
            uint32_t length = 0;
            if (app.GetVariableData(&request, CText(name), CText("local"), data, length, &flags) != 0)
                flags = 0;
        });
        return flags;
    }
    // The journal's calls from the first one starting with first on,
    // without the handler's description and releases.
    std::vector<std::string> CallsFrom(const std::string& first) const
    {
        std::vector<std::string> calls;
        bool on = false;
        for (const std::string& call : journal->calls) {
            on = on || call.rfind(first, 0) == 0;
            if (on && call.rfind("GetHandlerInfo", 0) != 0 && call != "Release" && call != "AddRef")
                calls.push_back(call);
        }
        return calls;
    }
    // A REC object in the local variable name, and a fresh journal.
    void MakeRecordingObject(const char* name)
    {
        Expand(std::string("<@ASSIGN NAME=") + name + " SCOPE=local VALUE=\"<@CREATEOBJECT TYPE=rec OBJECTID=Thing>\">");
        ASSERT_TRUE(reported.empty());
        journal->calls.clear();
    }

    testsupport::ConfigDir config;
    SharedLibrary library{ZARVO_TEST_HANDLER_RECORDING};
    testhandler::Journal* journal = nullptr;
    Reported reported;
};

}  // namespace objecttags
