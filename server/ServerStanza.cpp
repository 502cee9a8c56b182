// The server stanza of zvserver.ini: making sure it exists, filling in the
// keys it lacks, overlaying it on the system scope with the settings the
// server caches, and writing the system scope back into it.

#include "server/ServerStanza.h"

#include <vector>

#include <sys/stat.h>

#include "base/ConfigFile.h"
#include "base/ErrorNumbers.h"
#include "base/Log.h"
#include "base/Text.h"
#include "appfiles/ZarvoFile.h"
#include "dbactions/DataSourceElement.h"
#include "server/ConfigVariables.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

constexpr char kWriteFailed[] = "Could not write configuration file.";

// The least the cached sizes may be after the stanza is applied.
constexpr uint32_t kCacheSizeMin = 250000;
constexpr uint32_t kItemBufferSizeMin = 2048;
constexpr uint32_t kSignedLimit = 0x80000000u;
constexpr uint32_t kDefaultQueryTimeout = 300;

TServerStanzaFile g_serverStanza;

void LogWriteFailed()
{
    if (!IsLoggingOn())
        return;
    LogLinePrefix();
    LogMessage("ERROR", "%s", kWriteFailed);
}

// The system-scope text of a configuration name; empty when it is not set.
CText SystemText(TQueryApplication& app, ConfigNameIndex index) REQUIRES(GetGlobalLock())
{
    CText value;
    app.GetVariableText(nullptr, ConfigName(index), CText(kScopeSystem), value);
    return value;
}

// A size setting: below the least, or 2^31 and above, gives the least.
uint32_t SizeAtLeast(const CText& value, uint32_t least)
{
    uint32_t size = 0;
    ScanUnsigned(value, size);
    return size < least || size >= kSignedLimit ? least : size;
}

}  // namespace

// ---- The file ---------------------------------------------------------------

bool FileHasContents(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && st.st_size > 0;
}

TServerStanzaFile& ServerStanzaFile()
{
    return g_serverStanza;
}

const CText& GetServerStanzaName()
{
    return g_serverStanza.StanzaName();
}

Stanza* TServerStanzaFile::GetStanza() const
{
    return m_file ? m_file->FindStanza(m_stanzaName.GetString()) : nullptr;
}

bool TServerStanzaFile::Save() const
{
    return m_file && m_file->SaveStanza(m_stanzaName.GetString());
}

bool EnsureServerStanza(const char* /*fileName*/, const char* stanzaName)
{
    TServerStanzaFile& state = g_serverStanza;
    CText path;
    if (!LocateConfigFile(kServerConfigFileName, path)) {
        LogWriteFailed();
        return false;
    }
    auto fresh = std::make_unique<ConfigFile>(path.GetString(), kServerDirectoryStanza);
    const bool read = fresh->Read();
    if (!read && FileHasContents(path.GetString())) {
        // A file with contents that do not parse is never replaced: that
        // would lose every stanza after the fault. What was loaded before
        // (a configuration reload) stays in force.
        if (IsLoggingOn()) {
            LogLinePrefix();
            LogMessage("ERROR", "Could not read configuration file %s", path.GetString());
        }
        return false;
    }
    state.m_stanzaName.AssignString(stanzaName);
    state.m_newStanza = false;
    state.m_file = std::move(fresh);
    ConfigFile& file = *state.m_file;

    if (!read) {
        file.DeleteStanzas();
        if (IsLoggingOn()) {
            LogLinePrefix();
            LogMessage("INFO", "Creating configuration file %s", path.GetString());
        }
        file.EnsureOwnStanza();
        if (!file.Write(false)) {
            LogWriteFailed();
            return false;
        }
    }

    if (file.FindStanza(stanzaName) != nullptr)
        return true;

    if (IsLoggingOn()) {
        LogLinePrefix();
        LogMessage("INFO", "Adding stanza %s in configuration file %s", stanzaName,
                   path.GetString());
    }
    file.AddStanza(file.NewStanza(state.m_stanzaName, AttributeList()), true);
    state.m_newStanza = true;
    return file.SaveStanza(stanzaName);
}

// ---- Construction, filling and applying -------------------------------------

void TQueryApplication::PrepareServerStanza()
{
    if (ServerStanzaFile().IsNewStanza()) {
        SetDefaultConfiguration();
        SaveConfiguration(nullptr);
    } else if (FillMissingStanzaKeys()) {
        ServerStanzaFile().Save();
    }
}

bool TQueryApplication::FillMissingStanzaKeys()
{
    Stanza* stanza = ServerStanzaFile().GetStanza();
    if (stanza == nullptr)
        return false;
    bool added = false;
    for (uint32_t n = 0; n < ConfigKeyCount(); ++n) {
        const CText& key = ConfigKeyAt(n);
        if (IsKeyWithoutDefault(key) || IsConfigName(key, kConfigLockConfig))
            continue;
        if (stanza->HasKey(key.GetString()))
            continue;
        stanza->GetAttributes().Add(Attribute(key, GetDefaultConfigValue(n)));
        added = true;
    }
    return added;
}

void TQueryApplication::ApplyServerStanza()
{
    if (const Stanza* stanza = ServerStanzaFile().GetStanza()) {
        // Keys are copied first: applying one never changes the stanza, but
        // the list is walked by position.
        const AttributeList& entries = stanza->GetAttributes();
        for (uint32_t i = 0; i < entries.Count(); ++i) {
            const CText* key = entries.AttributeAt(i).GetKey();
            if (key == nullptr || IsConfigName(*key, kConfigHttpHeader) ||
                IsConfigName(*key, kConfigDsConfig) || key->IsEqualString(kEnvelopePassphraseKey))
                continue;
            ApplyStanzaKey(*key);
        }
    }
    const Stanza* stanza = ServerStanzaFile().GetStanza();
    const CText* passphrase = stanza != nullptr ? stanza->GetValue(kEnvelopePassphraseKey) : nullptr;
    SetEnvelopePassphrase(passphrase != nullptr ? *passphrase : CText());

    CText header;
    GetBuiltInHttpHeader(header);
    SetSystemVariable(ConfigName(kConfigHttpHeader), header);

    SetCaching(SystemText(*this, kConfigCache).IsEqualString("true"));
    // Empty or no number: the store keeps its time-out (0 would make keys
    // live for ever).
    uint32_t minutes = 0;
    if (ScanUnsigned(SystemText(*this, kConfigVariableTimeout), minutes))
        SetVariableTimeout(minutes);
    // A time-out that is empty or no number keeps the default: 0 would
    // make every request overdue.
    uint32_t seconds = 0;
    if (!ScanUnsigned(SystemText(*this, kConfigQueryTimeout), seconds))
        seconds = kDefaultQueryTimeout;
    SetQueryTimeout(seconds);
    // Any other word leaves the level as it was.
    const CText level = SystemText(*this, kConfigLoggingLevel);
    for (int32_t n = 0; n <= 4; ++n)
        if (IsConfigName(level, static_cast<ConfigNameIndex>(kConfigNoLogging + n)))
            SetLoggingLevel(n);
    SetCacheSize(SizeAtLeast(SystemText(*this, kConfigCacheSize), kCacheSizeMin));
    SetItemBufferSize(SizeAtLeast(SystemText(*this, kConfigItemBufferSize), kItemBufferSizeMin));
    // Logins are written under the installation's key from now on; an empty
    // setting keeps the built-in form.
    SetDataSourceLoginKey(SystemText(*this, kConfigDataSourceLoginKey));

    const CText dsConfigFile = SystemText(*this, kConfigDsConfigFile);
    if (!dsConfigFile.IsEmpty())
        LoadDataSourceConfig(dsConfigFile, "Data Sources");
    LoadDomains();
    LoadObjectSecurity();
    LoadApplications();
}

bool TQueryApplication::ApplyStanzaKey(const CText& key)
{
    const Stanza* stanza = ServerStanzaFile().GetStanza();
    if (stanza == nullptr)
        return true;
    char buffer[kStanzaValueMax + 1];
    stanza->GetValueInto(key.GetString(), buffer, kStanzaValueMax);
    CText value(buffer);
    if (value.IsEmpty())
        return true;
    // The verdict is not used: a stanza value is stored in its normal form
    // whatever it is, and the cached settings ignore what they do not
    // understand.
    IsValidConfigValue(nullptr, key, value);
    permanentStore.SetScalarData(nullptr, key.GetString(), kSystemScopeKey, value.GetString(),
                                 value.GetCharCount(), 0, nullptr);
    return true;
}

// ---- Writing back -----------------------------------------------------------

bool TQueryApplication::SaveConfiguration(TQueryThread* thread)
{
    const uint32_t count = permanentStore.CountKeyVariables(kSystemScopeKey);
    // The names are collected first: SaveStanzaKey reads the store, which
    // may reorder what an index walk sees.
    std::vector<CText> names;
    for (uint32_t index = 1; index <= count; ++index) {
        std::unique_ptr<Variable> copy;
        if (!permanentStore.GetVariableByIndex(index, kSystemScopeKey, &copy) || !IsScalar(copy.get()))
            continue;
        char buffer[kStanzaValueMax + 1];
        copy->GetName(buffer, sizeof buffer);
        CText name(buffer);
        if (IsConfigName(name, kConfigHttpHeader) || IsConfigName(name, kConfigLockConfig) ||
            IsConfigName(name, kConfigDsConfig))
            continue;
        names.push_back(name);
    }
    for (const CText& name : names)
        SaveStanzaKey(name);

    if (ServerStanzaFile().Save())
        return true;
    if (thread != nullptr)
        thread->ReportError(errnum::kConfigWrite);
    else
        LogWriteFailed();
    return false;
}

void TQueryApplication::SaveStanzaKey(const CText& name)
{
    Stanza* stanza = ServerStanzaFile().GetStanza();
    if (stanza == nullptr)
        return;
    CText value;
    if (!GetSystemText(name.GetString(), value))
        return;

    CText key(name);
    key.ToUpper();
    AttributeList& entries = stanza->GetAttributes();
    const CText* current = entries.GetValue(key.GetString());
    if (current == nullptr)
        entries.Add(Attribute(key, value));
    else if (!current->IsEqualDataCase(value, true))
        entries.Set(Attribute(key, value));
}
