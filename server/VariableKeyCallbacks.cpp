// What the server does when a store creates or removes a key: new keys take
// the idle time-out in force when they were made, and a key that goes may
// request a URL, leaves a line in the application log and makes its
// application run its start-up again.

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "base/ConfigFile.h"
#include "base/Log.h"
#include "server/ServerStanza.h"
#include "variables/VariableDump.h"
#include "variables/VariableLookup.h"

namespace {

constexpr const char kVariableTimeoutTriggerName[] = "variableTimeoutTrigger";

void KeyCreated(void* context, const char* key, VariableStore* store) REQUIRES(GetGlobalLock())
{
    static_cast<TQueryApplication*>(context)->OnVariableKeyCreated(key, store);
}

void KeyExpired(void* context, const char* key, VariableStore* store) REQUIRES(GetGlobalLock())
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

// A new key's time-out: its own, rounded down to whole minutes, else the
// setting's minutes with a copy of the setting under the key. Touches the
// store alone.
void ApplyKeyTimeout(const char* key, VariableStore* store, Variable* setting)
{
    const int32_t timeout = store->GetKeyTimeout(key);
    if (timeout != -1) {
        store->SetKeyTimeout(key, timeout / 60 * 60);
        return;
    }
    if (IsScalar(setting) && setting->GetDataSize() > 0) {
        const int32_t minutes = static_cast<int32_t>(std::strtol(ScalarText(setting).c_str(), nullptr, 10));
        store->SetVariable(nullptr, kVariableTimeoutName, key, setting);
        store->SetKeyTimeout(key, minutes * 60);
    }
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
    std::unique_ptr<Variable> setting;
    if (store->GetKeyTimeout(key) == -1)
        permanentStore.GetVariable(kVariableTimeoutName, kSystemScopeKey, &setting);
    ApplyKeyTimeout(key, store, setting.get());
}

uint64_t TQueryApplication::MakeServerSerial()
{
    static std::atomic<uint64_t> last{0};
    return ++last;
}

void TQueryApplication::ReadLocalKeySetting(TQueryThread* thread)
{
    thread->localKeySetting.reset();
    // Mostly there is none, which the readings of the system scope know
    // without a look at the store.
    const SettingReading* reading = ReadSetting(kVariableTimeoutName);
    if (reading == nullptr || reading->found) {
        // Every change of a variable under the system key is counted: the
        // copy this worker made at the same count is the one a read would
        // make now.
        const uint64_t changes = permanentStore.UncountedKeyChanges();
        if (thread->keptLocalKeySettingServer != serverSerial ||
            thread->keptLocalKeySettingChanges != changes) {
            std::unique_ptr<Variable> copy;
            permanentStore.GetVariable(kVariableTimeoutName, kSystemScopeKey, &copy);
            thread->keptLocalKeySetting = std::move(copy);
            thread->keptLocalKeySettingServer = serverSerial;
            thread->keptLocalKeySettingChanges = changes;
        }
        thread->localKeySetting = thread->keptLocalKeySetting;
    }
    thread->localKeySettingRead = true;
}

// Beside the lock only with the setting read: the fallback runs under it,
// as every key callback did before the request started.
void TQueryApplication::OnLocalKeyCreated(void* context, const char* key, VariableStore* store)
    NO_THREAD_SAFETY_ANALYSIS
{
    auto* thread = static_cast<TQueryThread*>(context);
    if (thread->localKeySettingRead) {
        ApplyKeyTimeout(key, store, thread->localKeySetting.get());
        return;
    }
    if (TQueryApplication* app = thread->Server())
        app->OnVariableKeyCreated(key, store);
}

void TQueryApplication::OnVariableKeyExpired(const char* key, VariableStore* store)
{
    std::unique_ptr<Variable> trigger;
    if (store->GetVariable(kVariableTimeoutTriggerName, key, &trigger)) {
        const std::string url = ScalarText(trigger.get());
        // Sent by the trigger sender's thread: the store is in the middle
        // of removing the key and the process-wide lock must not be given up.
        if (!url.empty())
            triggerSender.Enqueue(url);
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

namespace {

// The stanza key that names the dump passphrase.
constexpr const char kDumpPassphraseKey[] = "DUMPPASSPHRASE";

// The dump's path, or empty when the texts are missing.
std::string DumpPath(const CText& directory, const CText& configurationName)
{
    if (directory.IsEmpty() || configurationName.IsEmpty())
        return std::string();
    return std::string(directory.GetString()) + "/" + configurationName.GetString() + ".dump";
}

// The passphrase: DUMPPASSPHRASE of the server stanza, else the secret of
// the installation kept beside zvserver.ini. False when neither is there.
bool DumpPassphrase(const CText& configurationName, std::string* passphrase)
{
    std::string setting;
    if (const Stanza* stanza = ServerStanzaFile().GetStanza())
        if (const CText* value = stanza->GetValue(kDumpPassphraseKey))
            setting = value->GetString();
    CText secretPath;
    const std::string name = std::string(configurationName.GetString()) + ".dumpkey";
    if (!LocateConfigFile(name.c_str(), secretPath) && setting.empty())
        return false;
    return ResolveDumpPassphrase(setting, secretPath.GetString(), passphrase);
}

}  // namespace

void TQueryApplication::SaveVariableCache(const CText& directory, const CText& configurationName)
{
    const std::string path = DumpPath(directory, configurationName);
    if (expiringStore.GetStoreType() != kStoreTypeHeap || path.empty())
        return;
    // One level only: a missing parent means a mistyped setting.
    if (::mkdir(directory.GetString(), 0700) != 0 && errno != EEXIST)
        return;
    std::string passphrase;
    if (!DumpPassphrase(configurationName, &passphrase))
        return;
    SaveVariableDump(expiringStore, path, passphrase);
}

void TQueryApplication::LoadVariableCache(const CText& directory, const CText& configurationName)
{
    const std::string path = DumpPath(directory, configurationName);
    if (expiringStore.GetStoreType() != kStoreTypeHeap || path.empty())
        return;
    RemoveStaleDumpTemporaries(path);
    // Without a passphrase the file cannot be judged; it stays.
    std::string passphrase;
    if (!DumpPassphrase(configurationName, &passphrase) ||
        LoadVariableDump(expiringStore, path, passphrase) != DumpLoadResult::Failed)
        return;
    expiringStore.ExpireKeys();
    if (IsLoggingOn()) {
        LogLinePrefix();
        LogMessage("ERROR", "Could not load variable cache from disk");
    }
    std::remove(path.c_str());
}
