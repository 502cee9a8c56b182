// The application registry: the applications declared in applications.ini,
// each a directory tree of application files with its own scope (variables
// under its application key in the expiring store), configuration password,
// start-up URL and list of objects it may create.
//
// applications.ini: the directory stanza "Applications" lists the
// application stanzas. Keys of an application stanza (case ignored): Path,
// Domain, CONFIGPASSWD, VARIABLETIMEOUT, STARTUPURL, userAgent,
// mailDefaultFrom, OBJECTCONFIGFILE, CUSTOMTAGSPATH; every entry, these
// included, becomes a variable of the application's scope when it starts.
//
// The server object owns one registry for the life of the process. No
// locking: every call runs under the process-wide lock, which the start-up
// URL request gives up while it connects and waits. Descriptor pointers stay
// valid until the next Load or RemoveApplication.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/ConfigFile.h"
#include "base/Text.h"
#include "objects/ObjectSecurityList.h"
#include "objects/customtags/CustomTagRegistry.h"
#include "threads/Threads.h"

class TQueryApplication;
class TQueryThread;
class VariableStore;

// Application states.
enum TZarvoAppState : int32_t {
    kAppStarting = 0,
    kAppBusy = 1,     // its start-up URL is being requested
    kAppStarted = 2,
    kAppStale = 3,    // started again at its next request
};

struct TZarvoAppDesc {
    CText name;          // the stanza name
    CText path;          // Path, normalised
    CText domain;
    CText key;           // "APP@" and 32 hexadecimal digits
    CText configPasswd;  // never copied into a variable
    CText startupUrl;    // as of the last start
    int32_t state = kAppStale;
    // The tags of the CUSTOMTAGSPATH directory, read afresh at each start.
    TCustomTagRegistry customTags;
    TObjectSecurityList objects;
};

class TZarvoAppRegistry {
public:
    // server: the server object whose system settings the start-up URL
    // request reads (its user agent, sender and time-out).
    explicit TZarvoAppRegistry(TQueryApplication* server) : m_server(server) {}

    // Reads applications.ini: updates the applications it still declares,
    // adds new ones (stale), removes the others. false, with every
    // application removed, when the path is empty or the file does not
    // read. defaultPassword is the server stanza's CONFIGPASSWD.
    bool Load(const CText& path, VariableStore* store, const CText& defaultPassword);
    bool AddApplication(const Stanza& stanza, const CText& defaultPassword);
    bool UpdateApplication(TZarvoAppDesc& app, const Stanza& stanza, const CText& defaultPassword);
    void RemoveApplication(const CText& key);

    // Copies the stanza into the application's scope, loads its object list
    // and requests its start-up URL within the request.
    bool StartApplication(TQueryThread* thread, TZarvoAppDesc& app) REQUIRES(GetGlobalLock());
    bool RunStartupUrl(TQueryThread* thread, TZarvoAppDesc& app, const CText& url) REQUIRES(GetGlobalLock());

    TZarvoAppDesc* FindAppByKey(const CText& key) const;
    TZarvoAppDesc* FindAppByName(const CText& name) const;
    // The application whose path occurs in the directory of path (the
    // longest such path; the first added among equals) and whose domain is
    // empty or domain.
    TZarvoAppDesc* FindAppForPath(const CText& path, const CText& domain) const;
    // The request's application key; starts a stale application first.
    bool GetAppKeyForPath(TQueryThread* thread, CText& key, const CText& path,
                          const CText& domain) REQUIRES(GetGlobalLock());
    bool GetAppInfo(const CText& key, CText* path, CText* name, CText* keyOut) const;
    bool IsAppBusy(const CText& key) const;
    bool IsStartupUrlRequest(const CText& key, const CText& path) const;
    bool MarkAppStale(const CText& key);
    // Sets an entry the application's stanza already has and saves the file.
    bool UpdateAppStanzaKey(const CText& key, const CText& name, const CText& value);
    // Compared in constant time, letter case ignored.
    bool CheckAppConfigPassword(const CText& key, const CText& password) const;
    // true for an empty or unknown key and for an application without an
    // object list; otherwise the list decides.
    bool IsObjectAllowedForApp(const CText& key, const CText& kind, const CText& object) const;

    // Custom tag registries of the applications: the one of key (null for
    // an unknown key), the one of key when it defines tag (else null), and
    // the one of the application at index (from 0; null past the end).
    // Valid until the next Load or RemoveApplication.
    TCustomTagRegistry* GetAppCustomTagRegistry(const CText& key) const;
    TCustomTagRegistry* FindCustomTagRegistryForTag(const CText& tag, const CText& key) const;
    TCustomTagRegistry* GetCustomTagRegistryAt(uint32_t index) const;

    uint32_t Count() const { return static_cast<uint32_t>(m_apps.size()); }
    const TZarvoAppDesc& At(uint32_t index) const { return *m_apps[index]; }

    // Path text as keys and matching use it: every '/' becomes '\', every
    // other byte upper case, a '\' at the end. length 0: all of path.
    static void NormalizeAppPath(CText& out, const char* path, uint32_t length);
    // "APP@" and the MD5 digest of path, password and domain, each group of
    // four digest bytes printed as a little-endian number ("%08X").
    static void MakeAppKey(CText& out, const CText& path, const CText& password,
                           const CText& domain);

    // Cleared while the server loads the file, set when loading worked;
    // while clear the key-based services answer as for an unknown key.
    bool enabled = true;

private:
    void Describe(TZarvoAppDesc& app, const Stanza& stanza, const CText& defaultPassword) const;
    const Stanza* StanzaOf(const TZarvoAppDesc& app) const;
    void SetAppKeyTimeout(const CText& key, const Stanza& stanza);
    void CopyStanzaToVariables(const CText& key, const Stanza& stanza);
    void LoadAppObjectList(TZarvoAppDesc& app, const CText& fileName);
    static void LoadAppCustomTags(TZarvoAppDesc& app, const Stanza& stanza);
    void Prepare(TZarvoAppDesc& app, const Stanza& stanza);
    TZarvoAppDesc* FindEnabled(const CText& key) const;

    TQueryApplication* m_server;
    std::unique_ptr<ConfigFile> m_file;
    std::vector<std::unique_ptr<TZarvoAppDesc>> m_apps;
    VariableStore* m_store = nullptr;
    CText m_objectConfigFile;
};
