// The domains file, the object security file and the applications switch:
// the three files loaded after the server stanza and the data-source file.

#include "server/Domains.h"

#include "base/ConfigFile.h"
#include "base/Keywords.h"
#include "base/Log.h"
#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "server/ConfigVariables.h"
#include "server/QueryApplication.h"
#include "server/ServerStanza.h"
#include "variables/Scopes.h"

namespace {

constexpr char kDomainsStanza[] = "Domains";
constexpr char kObjectsStanza[] = "Objects";
constexpr char kSwitchOn[] = "on";

// The format must hold exactly one %s, which receives the path; with logging off nothing is
// written.
void Warn(const char* format, const char* path)
{
    if (!IsLoggingOn())
        return;
    LogLinePrefix();
    LogMessage("WARNING", format, path);
}

// The path a configuration variable names; empty when it is not set.
CText ConfigPath(TQueryApplication& app, ConfigNameIndex index) REQUIRES(GetGlobalLock())
{
    CText path;
    app.GetVariableText(nullptr, ConfigName(index), CText(kScopeSystem), path);
    return path;
}

// Reads straight from the given stanza under the upper-cased setting name, without the scope
// lookup ConfigPath uses. A missing key and an empty value both come back as empty text.
CText StanzaText(const Stanza& stanza, ConfigNameIndex index)
{
    CText key(ConfigName(index));
    key.ToUpper();
    const CText* value = stanza.GetValue(key.GetString());
    return value != nullptr ? *value : CText();
}

// Callers test Keep before they clear their table and Empty after it, so only Keep preserves the
// earlier entries.
enum class LoadStart : uint8_t {
    Keep,   // a file with contents that does not read: keep what is loaded
    Empty,  // no setting, no file, or no directory stanza: load nothing
    Read,   // the file is read and has its directory stanza
};

// Reads the file a setting names for one of the loads below.
LoadStart ReadForLoad(const CText& path, ConfigFile& file, const char* directory,
                      const char* warning)
{
    if (path.IsEmpty())
        return LoadStart::Empty;
    if (!file.Read()) {
        // A missing or empty file counts as no setting, so the old table is dropped without a
        // warning.
        if (!FileHasContents(path.GetString()))
            return LoadStart::Empty;
        Warn(warning, path.GetString());
        return LoadStart::Keep;
    }
    // This case warns like an unreadable file but returns Empty, so what was loaded before is
    // discarded.
    if (file.FindStanza(directory) == nullptr) {
        Warn(warning, path.GetString());
        return LoadStart::Empty;
    }
    return LoadStart::Read;
}

}  // namespace

void TQueryApplication::LoadDomains()
{
    const CText path = ConfigPath(*this, kConfigDomainConfigFile);
    ConfigFile file(path.GetString(), kDomainsStanza);
    const LoadStart start =
        ReadForLoad(path, file, kDomainsStanza, "Could not read Hosts from file %s");
    if (start == LoadStart::Keep)
        return;
    // Cleared only once Keep is ruled out; the loop below appends and would otherwise add to the
    // old rows.
    domains.clear();
    if (start == LoadStart::Empty)
        return;
    for (uint32_t i = 0; i < file.CountEntries(); ++i) {
        const Stanza* domain = file.FindEntryStanza(i);
        // Rows already added stay. If the second of three listed domains has no stanza, the table
        // holds the first domain's hosts only.
        if (domain == nullptr) {
            Warn("Incorrect format for %s. Domain Configuration variable could not be loaded.",
                 path.GetString());
            return;
        }
        const AttributeList& hosts = domain->GetAttributes();
        for (uint32_t h = 0; h < hosts.Count(); ++h) {
            const CText* host = hosts.GetValueAt(h);
            // One row per host: a domain with two hosts gives two rows with the same domain name.
            domains.push_back({host != nullptr ? *host : CText(), domain->GetName()});
        }
    }
}

// Scans in table order, so a host listed under two domains gets the first. Empty text means an
// empty or unlisted host.
CText TQueryApplication::LookupDomain(const CText& host) const
{
    if (host.IsEmpty())
        return CText();
    for (const DomainEntry& entry : domains)
        if (entry.host.IsEqualText(host))
            return entry.domain;
    return CText();
}

void TQueryApplication::LoadObjectSecurity()
{
    const CText path = ConfigPath(*this, kConfigObjectConfigFile);
    ConfigFile file(path.GetString(), kObjectsStanza);
    const LoadStart start =
        ReadForLoad(path, file, kObjectsStanza, "Could not read Objects from file %s");
    if (start == LoadStart::Keep)
        return;
    objectSecurity.Clear();
    if (start == LoadStart::Empty)
        return;
    objectSecurity.Load(file);
}

void TQueryApplication::LoadApplications()
{
    // Both flags drop first, so every early return below leaves applications off; no earlier state
    // is kept as in the other two loads.
    applicationsEnabled = false;
    appRegistry.enabled = false;
    const Stanza* stanza = ServerStanzaFile().GetStanza();
    if (stanza == nullptr || !StanzaText(*stanza, kConfigApplicationSwitch).IsEqualString(kSwitchOn))
        return;
    const CText path = StanzaText(*stanza, kConfigAppConfigFile);
    if (path.IsEmpty())
        return;
    applicationsEnabled =
        LoadApplicationRegistry(path, StanzaText(*stanza, kConfigConfigPasswd));
}

bool TQueryApplication::LoadApplicationRegistry(const CText& path, const CText& password)
{
    // The registry stays disabled while Load runs. This sets only the registry's own flag;
    // LoadApplications copies the result to applicationsEnabled, which keeps the two equal.
    appRegistry.enabled = false;
    appRegistry.enabled = appRegistry.Load(path, &expiringStore, password);
    return appRegistry.enabled;
}
