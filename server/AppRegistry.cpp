// The application registry: loading applications.ini, application keys,
// finding a request's application, starting applications with their
// start-up URL, and the small per-application lookups.

#include "server/AppRegistry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/Crypto.h"
#include "base/Keywords.h"
#include "metatags/KeywordTexts.h"
#include "server/ConfigVariables.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/UrlFetcher.h"
#include "threads/Threads.h"
#include "variables/Scopes.h"
#include "variables/VariableLookup.h"
#include "variables/VariableStore.h"

namespace {

constexpr char kApplicationsStanza[] = "Applications";
constexpr char kAppKeyPrefix[] = "APP@";
constexpr int32_t kPathKey = 1;    // category 12909
constexpr int32_t kDomainKey = 2;
// Key time-out of an application without VARIABLETIMEOUT, in store seconds.
constexpr int32_t kDefaultAppTimeout = 4230;
// Ticks are counted 60 to the second, so the default start-up wait of 3600 ticks is one minute.
constexpr int64_t kTicksPerSecond = 60;
constexpr int64_t kDefaultStartupTicks = 3600;
// How long one wait for the start-up URL's answer lasts, outside the lock.
constexpr long kPollMicroseconds = 100000;

// Copies the value out, so the result does not depend on the stanza's lifetime. A missing key and
// an empty value both come back as empty text; callers that must tell them apart ask HasKey first,
// as Describe and SetAppKeyTimeout do.
CText StanzaValue(const Stanza& stanza, const char* key)
{
    const CText* value = stanza.GetValue(key);
    return value != nullptr ? *value : CText();
}

CText UpperKey(ConfigNameIndex index)
{
    CText key(ConfigName(index));
    key.ToUpper();
    return key;
}

// Compares one character pair the way NormalizeAppPath would fold it, without building normalised
// copies: '/' equals '\' and 'a' equals 'A'.
bool SameSeparatorsIgnoringCase(char a, char b)
{
    if (a == '/')
        a = '\\';
    if (b == '/')
        b = '\\';
    return UpperCaseChar(a) == UpperCaseChar(b);
}

// Gives the process-wide lock up for blocking work and takes it back, also
// when the work throws. Threads that are not server threads hold no lock.
class OutsideGlobalLock {
public:
    // The thread is remembered here so that the destructor takes the lock back for the same thread
    // that gave it up. Anything the registry or a descriptor pointed to may have changed by then
    // and has to be looked up again.
    OutsideGlobalLock() : m_thread(TThread::Current())
    {
        if (m_thread != nullptr)
            m_thread->LeaveGlobalLock();
    }
    ~OutsideGlobalLock()
    {
        if (m_thread != nullptr)
            m_thread->EnterGlobalLock();
    }
    // A copy would leave the lock twice and enter it twice for one piece of work.
    OutsideGlobalLock(const OutsideGlobalLock&) = delete;
    OutsideGlobalLock& operator=(const OutsideGlobalLock&) = delete;

private:
    TThread* m_thread;
};

}  // namespace

// ---- Keys and paths -----------------------------------------------------------

void TZarvoAppRegistry::NormalizeAppPath(CText& out, const char* path, uint32_t length)
{
    // Leaves out untouched for a null or empty path, so a caller that reuses a text must empty it
    // first, as Describe does.
    if (path == nullptr || path[0] == '\0')
        return;
    const uint32_t n = length != 0 ? length : static_cast<uint32_t>(std::strlen(path));
    // Built in a local text and assigned last, so out changes only once the result is complete.
    // "/Shop/app" becomes "\SHOP\APP\", and "/Shop/" becomes "\SHOP\" without a second backslash.
    CText text;
    for (uint32_t i = 0; i < n && path[i] != '\0'; ++i)
        text.AppendChar(path[i] == '/' ? '\\' : UpperCaseChar(path[i]));
    if (text.IsEmpty() || text.GetString()[text.GetCharCount() - 1] != '\\')
        text.AppendChar('\\');
    out = text;
}

// The key depends on the password and the domain as well as the path, so changing any of them in
// the file gives the application a new key and with it a different variable scope. The order path,
// password, domain is part of the result: another order would give other keys.
void TZarvoAppRegistry::MakeAppKey(CText& out, const CText& path, const CText& password,
                                   const CText& domain)
{
    MD5Context context;
    MD5Init(&context);
    for (const CText* part : {&path, &password, &domain})
        if (!part->IsEmpty())
            MD5Update(&context, part->GetString(), part->GetCharCount());
    MD5Final(&context);
    uint32_t groups[4];
    for (int g = 0; g < 4; ++g) {
        // Assembled byte by byte, so the key is the same whatever the machine's byte order. Digest
        // bytes 01 02 03 04 print as "04030201".
        const unsigned char* b = context.digest + g * 4;
        groups[g] = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 |
                    uint32_t{b[3]} << 24;
    }
    // Four characters of prefix, four groups of eight digits and the terminator: 37 bytes.
    char text[4 + 32 + 1];
    std::snprintf(text, sizeof text, "%s%08X%08X%08X%08X", kAppKeyPrefix, groups[0], groups[1],
                  groups[2], groups[3]);
    out.AssignString(text);
}

// ---- Loading -----------------------------------------------------------------

bool TZarvoAppRegistry::Load(const CText& path, VariableStore* store, const CText& defaultPassword)
{
    m_store = store;
    // The old file goes before the new one is read, so after a failed load StanzaOf finds nothing
    // and no application can be started.
    m_file.reset();
    auto file = std::make_unique<ConfigFile>(path.GetString(), kApplicationsStanza);
    if (path.IsEmpty() || !file->Read()) {
        m_apps.clear();
        return false;
    }
    m_file = std::move(file);

    for (uint32_t i = 0; i < m_file->CountEntries(); ++i) {
        const Stanza* stanza = m_file->FindEntryStanza(i);
        if (stanza == nullptr)
            continue;
        // Matched by stanza name, not by key: a stanza whose path or password was edited is still
        // the same application and keeps its state. UpdateApplication may remove an entry of
        // m_apps here, which is harmless because this loop counts file entries.
        if (TZarvoAppDesc* app = FindAppByName(stanza->GetName()))
            UpdateApplication(*app, *stanza, defaultPassword);
        else
            AddApplication(*stanza, defaultPassword);
    }
    // The keys are copied first and the applications removed afterwards, because RemoveApplication
    // erases from m_apps and would invalidate the iteration over it.
    std::vector<CText> gone;
    for (const auto& app : m_apps)
        if (StanzaOf(*app) == nullptr)
            gone.push_back(app->key);
    for (const CText& key : gone)
        RemoveApplication(key);
    return true;
}

// Fills only what can be read straight from the stanza, and changes nothing in the registry, so
// UpdateApplication can describe a changed stanza in a scratch descriptor before deciding whether
// to accept it.
void TZarvoAppRegistry::Describe(TZarvoAppDesc& app, const Stanza& stanza,
                                 const CText& defaultPassword) const
{
    const CText passwordKey = UpperKey(kConfigConfigPasswd);
    app.name = stanza.GetName();
    // The server's password applies only when the entry is absent; an entry that is present but
    // empty stays empty.
    app.configPasswd = stanza.HasKey(passwordKey.GetString())
                           ? StanzaValue(stanza, passwordKey.GetString())
                           : defaultPassword;
    app.domain = StanzaValue(stanza, KeywordText(kKeywordDomainKeys, kDomainKey).GetString());
    const CText path = StanzaValue(stanza, KeywordText(kKeywordDomainKeys, kPathKey).GetString());
    app.path.Empty();
    NormalizeAppPath(app.path, path.GetString(), 0);
    // Must come last, since the key is computed from the normalised path, password and domain set
    // above.
    MakeAppKey(app.key, app.path, app.configPasswd, app.domain);
}

bool TZarvoAppRegistry::AddApplication(const Stanza& stanza, const CText& defaultPassword)
{
    auto app = std::make_unique<TZarvoAppDesc>();
    Describe(*app, stanza, defaultPassword);
    // Two stanzas with the same path, password and domain would share one key and so one scope;
    // the first one added stays and the later one is refused.
    if (FindAppByKey(app->key) != nullptr)
        return false;
    SetAppKeyTimeout(app->key, stanza);
    // Nothing is copied, loaded or requested yet. The first request that GetAppKeyForPath maps to
    // this application starts it.
    app->state = kAppStale;
    m_apps.push_back(std::move(app));
    return true;
}

bool TZarvoAppRegistry::UpdateApplication(TZarvoAppDesc& app, const Stanza& stanza,
                                          const CText& defaultPassword)
{
    TZarvoAppDesc fresh;
    Describe(fresh, stanza, defaultPassword);
    for (const auto& other : m_apps) {
        // The edited stanza now has the key of another application. That other one stays, and this
        // one is dropped. The return has to follow at once: app is destroyed and the loop's
        // iterators are no longer valid.
        if (other.get() != &app && other->key.IsEqualText(fresh.key)) {
            RemoveApplication(app.key);
            return false;
        }
    }
    app.name = fresh.name;
    app.configPasswd = fresh.configPasswd;
    app.domain = fresh.domain;
    app.path = fresh.path;
    // The new key must be in place before the time-out and the variables are set, because both are
    // stored under it.
    app.key = fresh.key;
    SetAppKeyTimeout(app.key, stanza);
    // Refreshes variables, custom tags and object list at once but leaves the state alone, so an
    // application that has already started does not request its start-up URL again because of a
    // reload.
    Prepare(app, stanza);
    return true;
}

void TZarvoAppRegistry::RemoveApplication(const CText& key)
{
    for (auto it = m_apps.begin(); it != m_apps.end(); ++it) {
        if ((*it)->key.IsEqualText(key)) {
            m_apps.erase(it);
            return;
        }
    }
}

void TZarvoAppRegistry::SetAppKeyTimeout(const CText& key, const Stanza& stanza)
{
    if (m_store == nullptr)
        return;
    const CText timeoutKey = UpperKey(kConfigVariableTimeout);
    int64_t timeout = kDefaultAppTimeout;
    if (stanza.HasKey(timeoutKey.GetString())) {
        // Empty or no number: 0, the key never expires.
        const CText value = StanzaValue(stanza, timeoutKey.GetString());
        // The entry is multiplied by 60 for the store: "30" gives 1800. The result is then limited
        // to the 32-bit range that SetKeyTimeout is given, so "40000000" gives 2147483647 instead
        // of wrapping to a negative number.
        timeout = std::strtoll(value.GetString(), nullptr, 10) * 60;
        timeout = std::clamp<int64_t>(timeout, INT32_MIN, INT32_MAX);
    }
    m_store->SetKeyTimeout(key.GetString(), static_cast<int32_t>(timeout));
}

// Only sets variables: an entry deleted from the stanza is not removed from the scope here. An
// entry without a value becomes an empty variable.
void TZarvoAppRegistry::CopyStanzaToVariables(const CText& key, const Stanza& stanza)
{
    if (m_store == nullptr)
        return;
    const AttributeList& entries = stanza.GetAttributes();
    for (uint32_t i = 0; i < entries.Count(); ++i) {
        const CText* name = entries.AttributeAt(i).GetKey();
        const CText* value = entries.GetValueAt(i);
        // The password stays on the descriptor: a variable would go into
        // the dump file and be reachable by references.
        if (name == nullptr || IsConfigPasswordName(name->GetString()))
            continue;
        m_store->SetScalarData(nullptr, name->GetString(), key.GetString(),
                               value != nullptr ? value->GetString() : "",
                               value != nullptr ? value->GetCharCount() : 0, 0, nullptr);
    }
}

void TZarvoAppRegistry::LoadAppObjectList(TZarvoAppDesc& app, const CText& fileName)
{
    // Cleared before the file name is looked at, so entries from an earlier start do not survive
    // when the setting is removed.
    app.objects.Clear();
    if (fileName.IsEmpty())
        return;
    ConfigFile file(fileName.GetString(), "Objects");
    if (file.Read() && file.FindStanza("Objects") != nullptr)
        app.objects.Load(file);
}

void TZarvoAppRegistry::LoadAppCustomTags(TZarvoAppDesc& app, const Stanza& stanza)
{
    // Emptied first: a scan only adds, so reading the directory again into
    // the same registry would refuse every definition as a duplicate and
    // register its packages once more at each start of the application.
    app.customTags.ClearAll();
    const CText path = StanzaValue(stanza, UpperKey(kConfigCustomTagsPath).GetString());
    if (!path.IsEmpty())
        app.customTags.ScanDirectory(path.GetString());
}

// Shared by a start and by a reload of a known application. app.key must already be final.
void TZarvoAppRegistry::Prepare(TZarvoAppDesc& app, const Stanza& stanza)
{
    CopyStanzaToVariables(app.key, stanza);
    LoadAppCustomTags(app, stanza);
    m_objectConfigFile = StanzaValue(stanza, UpperKey(kConfigObjectConfigFile).GetString());
    LoadAppObjectList(app, m_objectConfigFile);
}

// The result points into m_file and is good only until the next Load replaces the file, so it must
// not be used after the global lock has been given up.
const Stanza* TZarvoAppRegistry::StanzaOf(const TZarvoAppDesc& app) const
{
    return m_file ? m_file->FindStanza(app.name.GetString()) : nullptr;
}

// ---- Starting ----------------------------------------------------------------

bool TZarvoAppRegistry::StartApplication(TQueryThread* thread, TZarvoAppDesc& app)
{
    if (!m_file || m_store == nullptr)
        return false;
    const Stanza* stanza = StanzaOf(app);
    if (stanza == nullptr)
        return false;
    SetAppKeyTimeout(app.key, *stanza);
    // Left in the stale state, the application would be started a second time by another request
    // arriving while the lock is given up for the start-up URL.
    app.state = kAppStarting;
    Prepare(app, *stanza);
    // Stored before the request goes out, because IsStartupUrlRequest compares incoming paths with
    // it while the application is busy.
    app.startupUrl = StanzaValue(*stanza, UpperKey(kConfigStartupUrl).GetString());
    // A copy, since the descriptor that owns startupUrl may be gone after a reload during the
    // wait.
    const CText url = app.startupUrl;
    // The result is not looked at: a start-up URL that fails or does not answer in time does not
    // make the start fail.
    RunStartupUrl(thread, app, url);
    return true;
}

bool TZarvoAppRegistry::RunStartupUrl(TQueryThread* thread, TZarvoAppDesc& app, const CText& url)
{
    const Stanza* stanza = StanzaOf(app);
    if (thread == nullptr || stanza == nullptr)
        return false;
    if (app.state == kAppStarting)
        app.state = kAppBusy;

    // However the wait ends (the request's time-out included), the
    // application counts as started, so that its other requests stop
    // waiting. The descriptor is found again by its key: a reload may
    // replace it while the lock is given up.
    struct Started {
        TZarvoAppRegistry& registry;
        CText key;
        ~Started()
        {
            // Runs with the lock held: an OutsideGlobalLock in an inner scope is destroyed first,
            // also when an exception unwinds. Only a busy application is moved on, so one that
            // MarkAppStale marked during the wait stays stale and is started again.
            TZarvoAppDesc* found = registry.FindAppByKey(key);
            if (found != nullptr && found->state == kAppBusy)
                found->state = kAppStarted;
        }
    } started{*this, app.key};

    CText userAgent, sender;
    if (m_server != nullptr) {
        const CText system(kScopeSystem);
        m_server->GetVariableText(nullptr, ConfigName(kConfigUserAgent), system, userAgent);
        m_server->GetVariableText(nullptr, ConfigName(kConfigMailDefaultFrom), system, sender);
    }
    // A non-empty entry of the application wins over the system setting. These are the last uses
    // of stanza, which must be read before the lock is first given up below.
    const CText stanzaAgent = StanzaValue(*stanza, ConfigName(kConfigUserAgent).GetString());
    const CText stanzaSender = StanzaValue(*stanza, ConfigName(kConfigMailDefaultFrom).GetString());
    if (!stanzaAgent.IsEmpty())
        userAgent = stanzaAgent;
    if (!stanzaSender.IsEmpty())
        sender = stanzaSender;
    // Without a URL there is nothing to wait for, and the guard above marks the application as
    // started on return.
    if (url.IsEmpty())
        return true;

    int64_t waitTicks = kDefaultStartupTicks;
    if (m_server != nullptr) {
        CText seconds;
        m_server->GetVariableText(nullptr, ConfigName(kConfigStartstopTimeout), CText(kScopeSystem),
                                  seconds);
        // The setting is in seconds: "5" gives 300 ticks. Text that is not a number gives 0, which
        // still allows one poll.
        if (!seconds.IsEmpty())
            waitTicks = std::strtoll(seconds.GetString(), nullptr, 10) * kTicksPerSecond;
    }

    TUrlFetcher fetcher;
    int sent;
    {
        OutsideGlobalLock outside;
        sent = fetcher.Fetch(url.GetString(), userAgent.GetString(), sender.GetString());
    }
    // A negative result means there is no answer to wait for. The clock starts only after Fetch
    // returns, so the time spent there does not count towards the limit.
    if (sent >= 0) {
        const int64_t start = GetTicks();
        for (;;) {
            int received;
            {
                OutsideGlobalLock outside;
                received = fetcher.ReceiveResponse(nullptr, kPollMicroseconds);
            }
            // Checked after each poll, so the wait can overrun its limit by about one poll. Any
            // result other than kNotYet, an error included, ends it.
            if (received != TUrlFetcher::kNotYet || GetTicks() - start >= waitTicks)
                break;
            // Reached with the lock held again, between two polls.
            if (TThread* self = TThread::Current())
                self->YieldIfDue();
        }
    }
    fetcher.Close();
    return true;
}

// ---- Lookups -----------------------------------------------------------------

TZarvoAppDesc* TZarvoAppRegistry::FindAppByKey(const CText& key) const
{
    for (const auto& app : m_apps)
        if (app->key.IsEqualText(key))
            return app.get();
    return nullptr;
}

TZarvoAppDesc* TZarvoAppRegistry::FindAppByName(const CText& name) const
{
    for (const auto& app : m_apps)
        if (app->name.IsEqualText(name))
            return app.get();
    return nullptr;
}

// For the services that must answer as for an unknown key while the registry is switched off.
// FindAppByKey itself ignores the flag.
TZarvoAppDesc* TZarvoAppRegistry::FindEnabled(const CText& key) const
{
    return enabled ? FindAppByKey(key) : nullptr;
}

TZarvoAppDesc* TZarvoAppRegistry::FindAppForPath(const CText& path, const CText& domain) const
{
    if (path.IsEmpty())
        return nullptr;
    const char* text = path.GetString();
    int32_t last = static_cast<int32_t>(path.GetCharCount()) - 1;
    while (last >= 0 && text[last] != '/' && text[last] != '\\')
        --last;
    CText directory;
    // No separator at all (-1) or only a leading one (0) both mean the root directory. For
    // "/shop/admin/page.x" last is 11, and the first 12 characters give "\SHOP\ADMIN\".
    if (last <= 0)
        directory.AssignChar('\\');
    else
        NormalizeAppPath(directory, text, static_cast<uint32_t>(last + 1));

    // Both texts are normalised, so a declared path ends with a backslash: a
    // match at the start of the directory ends on a segment boundary. A path
    // declared without its leading separator is read from the root too.
    std::string rooted(directory.GetString(), directory.GetCharCount());
    if (rooted.front() != '\\')
        rooted.insert(rooted.begin(), '\\');
    // A view into rooted, which must not be modified from here on. For a file in "C:/web/" rooted
    // is "\C:\WEB\" and this is "C:\WEB\", so a path declared with a drive letter matches too.
    const std::string_view unrooted = std::string_view(rooted).substr(1);
    TZarvoAppDesc* best = nullptr;
    for (const auto& app : m_apps) {
        const uint32_t length = app->path.GetCharCount();
        // An empty path is a prefix of everything, so an application without Path would otherwise
        // match every request.
        if (length == 0)
            continue;
        if (!app->domain.IsEmpty() && !app->domain.IsEqualText(domain))
            continue;
        const std::string_view declared(app->path.GetString(), length);
        if (!(declared.front() == '\\' ? std::string_view(rooted) : unrooted).starts_with(declared))
            continue;
        // The strict comparison keeps the first added among equal lengths. For "\SHOP\ADMIN\" an
        // application at "\SHOP\ADMIN\" (12) beats one at "\SHOP\" (6).
        if (best == nullptr || length > best->path.GetCharCount())
            best = app.get();
    }
    return best;
}

bool TZarvoAppRegistry::GetAppKeyForPath(TQueryThread* thread, CText& key, const CText& path,
                                         const CText& domain)
{
    key.Empty();
    if (!enabled)
        return false;
    TZarvoAppDesc* app = FindAppForPath(path, domain);
    if (app == nullptr || StanzaOf(*app) == nullptr)
        return false;
    // Copied before the start, during which the lock is given up and a reload may destroy the
    // descriptor; app must not be used after StartApplication.
    const CText found = app->key;
    if (thread != nullptr && thread->GetLoggingLevel() >= 2) {
        CText row("[Application] ");
        row.AppendText(app->name);
        row.AppendString(" for ");
        row.AppendText(path);
        thread->AddDebugRow(row);
    }
    // Only a stale application is started. One that is starting or busy yields its key at once,
    // without waiting; IsAppBusy tells a caller about the latter.
    if (app->state == kAppStale && !StartApplication(thread, *app))
        return false;
    key = found;
    return true;
}

// Each output is optional, and none is written when the key is unknown or the registry is switched
// off.
bool TZarvoAppRegistry::GetAppInfo(const CText& key, CText* path, CText* name,
                                   CText* keyOut) const
{
    const TZarvoAppDesc* app = FindEnabled(key);
    if (app == nullptr)
        return false;
    if (path != nullptr)
        *path = app->path;
    if (name != nullptr)
        *name = app->name;
    if (keyOut != nullptr)
        *keyOut = app->key;
    return true;
}

bool TZarvoAppRegistry::IsAppBusy(const CText& key) const
{
    const TZarvoAppDesc* app = FindAppByKey(key);
    return app != nullptr && app->state == kAppBusy;
}

bool TZarvoAppRegistry::IsStartupUrlRequest(const CText& key, const CText& path) const
{
    const TZarvoAppDesc* app = FindAppByKey(key);
    if (app == nullptr || app->startupUrl.IsEmpty() || path.IsEmpty())
        return false;
    const uint32_t n = path.GetCharCount();
    const uint32_t urlLength = app->startupUrl.GetCharCount();
    if (n > urlLength)
        return false;
    // Compares the path with the end of the URL, so scheme and host need not be known. With a URL
    // ending in "/shop/init.x", the path "\SHOP\INIT.X" matches. The length check above keeps this
    // pointer inside the URL text.
    const char* tail = app->startupUrl.GetString() + (urlLength - n);
    for (uint32_t i = 0; i < n; ++i)
        if (!SameSeparatorsIgnoringCase(tail[i], path.GetString()[i]))
            return false;
    return true;
}

bool TZarvoAppRegistry::MarkAppStale(const CText& key)
{
    TZarvoAppDesc* app = FindEnabled(key);
    if (app == nullptr)
        return false;
    app->state = kAppStale;
    return true;
}

bool TZarvoAppRegistry::UpdateAppStanzaKey(const CText& key, const CText& name,
                                           const CText& value)
{
    const TZarvoAppDesc* app = FindEnabled(key);
    if (app == nullptr || !m_file)
        return false;
    Stanza* stanza = m_file->FindStanza(app->name.GetString());
    // Only existing entries can be changed; an unknown name is refused rather than added.
    if (stanza == nullptr || !stanza->HasKey(name.GetString()))
        return false;
    // Changes the loaded stanza and the file, not the descriptor or the application's variables.
    // Those follow at the next start or Load.
    stanza->GetAttributes().Set(name.GetString(), value.GetString());
    return m_file->SaveStanza(app->name.GetString());
}

bool TZarvoAppRegistry::CheckAppConfigPassword(const CText& key, const CText& password) const
{
    const TZarvoAppDesc* app = FindAppByKey(key);
    return app != nullptr &&
           SecretTextsEqual(app->configPasswd.GetString(), app->configPasswd.GetCharCount(),
                            password.GetString(), password.GetCharCount());
}

bool TZarvoAppRegistry::IsObjectAllowedForApp(const CText& key, const CText& kind,
                                              const CText& object) const
{
    const TZarvoAppDesc* app = key.IsEmpty() ? nullptr : FindAppByKey(key);
    // The empty key is handled without a search, and Count is tested here so that IsAllowed is
    // asked only about a list with entries.
    if (app == nullptr || app->objects.Count() == 0)
        return true;
    return app->objects.IsAllowed(kind, object);
}

TCustomTagRegistry* TZarvoAppRegistry::GetAppCustomTagRegistry(const CText& key) const
{
    TZarvoAppDesc* app = FindAppByKey(key);
    return app != nullptr ? &app->customTags : nullptr;
}

// Lets a caller go from a tag straight to the registry that defines it; an unknown key and an
// undefined tag both give null.
TCustomTagRegistry* TZarvoAppRegistry::FindCustomTagRegistryForTag(const CText& tag,
                                                                  const CText& key) const
{
    TCustomTagRegistry* registry = GetAppCustomTagRegistry(key);
    return registry != nullptr && registry->FindTag(tag.GetString()) != nullptr ? registry
                                                                                : nullptr;
}

TCustomTagRegistry* TZarvoAppRegistry::GetCustomTagRegistryAt(uint32_t index) const
{
    return index < m_apps.size() ? &m_apps[index]->customTags : nullptr;
}
