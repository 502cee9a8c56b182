// A server started from a real zvserver.ini in a temporary installation:
// the stanza made to exist, the server stanza prepared (defaults or missing
// keys) and applied, as the start-up does. Requests with and without the
// configuration privilege, and readers of the system scope and the files.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/ConfigFile.h"
#include "metatags/KeywordTexts.h"
#include "server/QueryThread.h"
#include "server/ServerStanza.h"
#include "server/UnixApplication.h"
#include "support/ConfigDir.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace configfixture {

constexpr char kStanzaName[] = "Test Server";
constexpr char kUserKey[] = "10.0.0.5AAAA0000BBBB1111";
constexpr char kPassword[] = "Secret";

inline std::string Str(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

// The entries of one stanza of a stanza file, keys upper-cased; "<none>"
// for a missing stanza is signalled by an absent map.
using Entries = std::multimap<std::string, std::string>;

class ConfigFixture : public ::testing::Test {
protected:
    void SetUp() override { LoadKeywordTexts(); }

    // Writes zvserver.ini when text is given, then starts the server.
    void Start(const std::string* iniText = nullptr)
    {
        if (iniText != nullptr)
            dir.Write("zvserver.ini", *iniText);
        ASSERT_TRUE(EnsureServerStanza(nullptr, kStanzaName));
        app = std::make_unique<TUnixApplication>();
        app->PrepareServerStanza();
        app->ApplyServerStanza();
        request = std::make_unique<TQueryThread>(app.get());
        request->userKeySetting = kUserKey;
        request->localKey = "__LOCAL";
    }
    void StartWith(const std::string& iniText) { Start(&iniText); }

    // Gives the request the configuration privilege.
    void GrantPrivilege()
    {
        Put("configPasswd", kPassword);
        ASSERT_EQ(kStoreDone, app->expiringStore.SetScalarData(nullptr, "configPasswd", kUserKey,
                                                             kPassword, 6, 0, nullptr));
    }

    // Stores straight into the system scope, bypassing every check.
    void Put(const char* name, const std::string& value)
    {
        ASSERT_EQ(kStoreDone,
                  app->permanentStore.SetScalarData(nullptr, name, kSystemScopeKey, value.data(),
                                                    static_cast<uint32_t>(value.size()), 0, nullptr));
    }

    // The system variable's text, or "<none>".
    std::string System(const char* name)
    {
        std::unique_ptr<Variable> copy;
        if (!app->permanentStore.GetVariable(name, kSystemScopeKey, &copy) || copy == nullptr)
            return "<none>";
        if (!IsScalar(copy.get()))
            return "<array>";
        const auto& scalar = static_cast<const Scalar&>(*copy);
        return scalar.GetData() == nullptr ? std::string()
                                           : std::string(scalar.GetData(), scalar.GetDataSize());
    }
    // The stored spelling of a system variable's name.
    std::string StoredName(const char* name)
    {
        std::unique_ptr<Variable> copy;
        if (!app->permanentStore.GetVariable(name, kSystemScopeKey, &copy) || copy == nullptr)
            return "<none>";
        char buffer[64];
        copy->GetName(buffer, sizeof buffer);
        return buffer;
    }

    // A page's assignment of system$name.
    int32_t Assign(const char* name, const std::string& value)
    {
        CText text;
        text.AssignBytes(value.data(), static_cast<uint32_t>(value.size()));
        return app->SetVariableText(request.get(), CText(name), CText("system"), text);
    }

    // The entries of a stanza read back from a file.
    static bool ReadStanza(const std::string& path, const char* directory, const char* stanza,
                           Entries& entries)
    {
        ConfigFile file(path.c_str(), directory);
        if (!file.Read())
            return false;
        const Stanza* found = file.FindStanza(stanza);
        if (found == nullptr)
            return false;
        entries.clear();
        const AttributeList& list = found->GetAttributes();
        for (uint32_t i = 0; i < list.Count(); ++i)
            entries.emplace(Str(*list.AttributeAt(i).GetKey()), Str(*list.GetValueAt(i)));
        return true;
    }
    // The server stanza as written in zvserver.ini.
    Entries ServerStanzaOnDisk()
    {
        Entries entries;
        EXPECT_TRUE(ReadStanza(dir.File("zvserver.ini"), kServerDirectoryStanza, kStanzaName,
                               entries));
        return entries;
    }
    static std::string Value(const Entries& entries, const std::string& key)
    {
        auto it = entries.find(key);
        return it == entries.end() ? "<none>" : it->second;
    }

    // The numbers of the errors reported on the request, then forgets them.
    std::vector<int32_t> TakeErrors()
    {
        std::vector<int32_t> numbers;
        ErrorRecord record;
        while (request->PopError(record))
            numbers.push_back(record.number1);
        return numbers;
    }

    testsupport::ConfigDir dir;
    std::unique_ptr<TUnixApplication> app;
    std::unique_ptr<TQueryThread> request;
};

}  // namespace configfixture
