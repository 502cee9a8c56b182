// A server object and two requests (two visitors) for the tests of the
// variable lookup, references and assignment. The server's configuration
// layer is played by TestApplication: it accepts every setting except the
// text "bad", writes loggingLevel 1 in its normal form, and records what it
// applied and which application stanza entries were updated.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "metatags/KeywordTexts.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace requestfixture {

inline std::string Str(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

class TestApplication : public TQueryApplication {
public:
    bool IsValidConfigValue(TQueryThread*, const CText& name, CText& value) override
    {
        if (value.IsEqualString("bad"))
            return false;
        if (name.IsEqualString("loggingLevel") && value.IsEqualString("1"))
            value = "LogLevel1";
        return true;
    }
    bool SetConfigVariable(TQueryThread*, const CText& name, CText& value) override
    {
        applied.push_back(Str(name) + "=" + Str(value));
        return true;
    }
    bool UpdateAppStanzaKey(const CText& key, const CText& name, const CText& value) override
    {
        stanzaUpdates.push_back(Str(key) + ":" + Str(name) + "=" + Str(value));
        return true;
    }

    std::vector<std::string> applied;
    std::vector<std::string> stanzaUpdates;
};

constexpr const char kUserKey[] = "10.0.0.5AAAA0000BBBB1111";
constexpr const char kOtherUserKey[] = "10.0.0.6CCCC2222DDDD3333";
constexpr const char kLocalKey[] = "__10.0.0.5LOCAL";
constexpr const char kCookieKey[] = "__10.0.0.5COOKIE";
constexpr const char kAppKey[] = "APP@0123456789ABCDEF0123456789ABCDEF";
constexpr const char kDomainKey[] = "DOMAINKEY";

class RequestFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadKeywordTexts();
        request.userKeySetting = kUserKey;
        request.localKey = kLocalKey;
        request.cookieKey = kCookieKey;
        request.applicationKey = kAppKey;
        request.domainKey = kDomainKey;

        other.userKeySetting = kOtherUserKey;
        other.localKey = "__10.0.0.6LOCAL";
        other.cookieKey = "__10.0.0.6COOKIE";
        other.applicationKey = kAppKey;
        other.domainKey = kDomainKey;
    }

    // A request's local scope: a store of its own.
    VariableStore& LocalScope(TQueryThread& thread) { return *app.LocalStore(&thread); }
    VariableStore& LocalScope() { return LocalScope(request); }

    // Stores a scalar straight into a store, bypassing every check.
    void Put(VariableStore& store, const char* key, const char* name, const std::string& text,
             uint32_t flags = 0)
    {
        ASSERT_EQ(kStoreDone, store.SetScalarData(nullptr, name, key, text.data(),
                                                  static_cast<uint32_t>(text.size()), flags,
                                                  nullptr));
    }
    void PutSystem(const char* name, const std::string& text)
    {
        Put(app.permanentStore, kSystemScopeKey, name, text);
    }
    // A 2 x 2 array: rows "First" and "Total", columns "Item" and "Amount".
    void PutGrid(VariableStore& store, const char* key, const char* name)
    {
        ASSERT_TRUE(store.CreateArray(nullptr, name, key, 2, 2));
        const char* cells[3][3] = {
            {"", "Item", "Amount"}, {"First", "a", "1"}, {"Total", "b", "2"}};
        std::unique_ptr<Variable> copy;
        ASSERT_TRUE(store.GetVariable(name, key, &copy));
        for (int32_t r = 0; r <= 2; ++r)
            for (int32_t c = 0; c <= 2; ++c)
                ASSERT_EQ(1, store.SetArrayCell(copy.get(), r, c, cells[r][c],
                                                static_cast<uint32_t>(std::strlen(cells[r][c]))));
    }
    // The stored scalar's text, or "<none>".
    static std::string Stored(VariableStore& store, const char* key, const char* name)
    {
        std::unique_ptr<Variable> copy;
        if (!store.GetVariable(name, key, &copy) || copy == nullptr)
            return "<none>";
        if (copy->GetType() != VARIABLE_TYPE_SCALAR)
            return "<array>";
        const auto& scalar = static_cast<const Scalar&>(*copy);
        return scalar.GetData() == nullptr ? std::string()
                                           : std::string(scalar.GetData(), scalar.GetDataSize());
    }
    // GetVariableText's text, or "#" and the result.
    std::string Read(TQueryThread* thread, const char* name, const char* scope = "")
    {
        CText text;
        const int32_t result = app.GetVariableText(thread, name, scope, text);
        return result == 0 ? Str(text) : "#" + std::to_string(result);
    }
    // The numbers of the errors reported on a request, then forgets them.
    static std::vector<int32_t> TakeErrors(TQueryThread& thread)
    {
        std::vector<int32_t> numbers;
        ErrorRecord record;
        while (thread.PopError(record))
            numbers.push_back(record.number1);
        return numbers;
    }
    // The detail text (message2) of the only reported error.
    static std::string TakeOnlyErrorDetail(TQueryThread& thread)
    {
        EXPECT_EQ(1u, thread.GetErrorCount());
        ErrorRecord record;
        if (!thread.PopError(record))
            return "<no error>";
        return std::string(record.message2.GetString());
    }
    void GrantPrivilege(const char* password = "Secret")
    {
        PutSystem("configPasswd", password);
        Put(app.expiringStore, kUserKey, "configPasswd", password);
    }

    TestApplication app;
    TQueryThread request{&app};
    TQueryThread other{&app};
};

}  // namespace requestfixture
