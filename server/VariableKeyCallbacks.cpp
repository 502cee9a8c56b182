// What the server does when a store creates or removes a key: new keys take
// the idle time-out in force when they were made, and a key that goes may
// request a URL, leaves a line in the application log and makes its
// application run its start-up again.

#include <cstdlib>
#include <memory>
#include <string>

#include "server/QueryApplication.h"
#include "server/UrlFetcher.h"

namespace {

constexpr const char kVariableTimeoutName[] = "variableTimeout";
constexpr const char kVariableTimeoutTriggerName[] = "variableTimeoutTrigger";

void KeyCreated(void* context, const char* key, VariableStore* store)
{
    static_cast<TQueryApplication*>(context)->OnVariableKeyCreated(key, store);
}

void KeyExpired(void* context, const char* key, VariableStore* store)
{
    static_cast<TQueryApplication*>(context)->OnVariableKeyExpired(key, store);
}

// The bytes of a scalar with bytes; empty otherwise.
std::string ScalarText(const Variable* variable)
{
    if (!IsScalar(variable) || variable->GetDataSize() == 0)
        return std::string();
    const auto* scalar = static_cast<const Scalar*>(variable);
    return std::string(scalar->GetData(), variable->GetDataSize());
}

}  // namespace

void TQueryApplication::InstallVariableKeyCallbacks()
{
    for (VariableStore* store : {static_cast<VariableStore*>(&permanentStore),
                                 static_cast<VariableStore*>(&expiringStore)}) {
        store->keyCreatedCallback = KeyCreated;
        store->keyCreatedContext = this;
        store->keyExpiredCallback = KeyExpired;
        store->keyExpiredContext = this;
    }
}

void TQueryApplication::OnVariableKeyCreated(const char* key, VariableStore* store)
{
    const int32_t timeout = store->GetKeyTimeout(key);
    if (timeout != -1) {
        store->SetKeyTimeout(key, timeout / 60 * 60);
        return;
    }
    std::unique_ptr<Variable> setting;
    if (!permanentStore.GetVariable(kVariableTimeoutName, kSystemScopeKey, &setting) || !setting)
        return;
    if (IsScalar(setting.get()) && setting->GetDataSize() > 0) {
        const int32_t minutes =
            static_cast<int32_t>(std::strtol(ScalarText(setting.get()).c_str(), nullptr, 10));
        std::unique_ptr<Variable> stored;
        store->SetVariable(&stored, kVariableTimeoutName, key, setting.get());
        store->SetKeyTimeout(key, minutes * 60);
    }
}

void TQueryApplication::OnVariableKeyExpired(const char* key, VariableStore* store)
{
    std::unique_ptr<Variable> trigger;
    if (store->GetVariable(kVariableTimeoutTriggerName, key, &trigger)) {
        const std::string url = ScalarText(trigger.get());
        if (!url.empty()) {
            TUrlFetcher fetcher(0);
            fetcher.Fetch(url.c_str(), nullptr, nullptr);
        }
    }
    const CText keyText(key);
    if (loggingLevel > 0 && !keyText.StartsWith("__", 2, true)) {
        CText line;
        FormatLogEntry(line, CText((std::string("[Expired] Variables for key ") + key).c_str()),
                       keyText, nullptr);
        WriteLogLine(line);
    }
    if (IsAppKey(keyText))
        appRegistry.MarkAppStale(keyText);
}
