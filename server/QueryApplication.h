// TQueryApplication: the server object. Exactly one exists per process; it
// holds everything of the running server, and every read, assignment and
// removal of a variable goes through it, whatever asks (tags, actions, data
// sources, the object framework, the server's own start-up code).
//
// Like TQueryThread, the class is the meeting point of the subsystems: each
// implements its members in its own folder (the variable lookup, references
// and assignment in variables/). It grows with the subsystems; the sections
// below hold what exists so far.
//
// The variable operations take the request context (TQueryThread) or null.
// They return 0 or a negative error number and, given a request, also add
// the error to the request's error records. Without a request (start-up, the
// expiry thread) nothing is reported and the request scopes are unavailable.
//
// No locking: callers hold the process-wide lock. The shared state that
// outlives a request (the document and include caches with their settings,
// the domains, the object security list, the application and custom tag
// registries, the connections with their statistics, the reaper list, the
// random word and the settings kept as plain fields) is marked
// GUARDED_BY(GetGlobalLock()), and the functions that reach it are marked
// REQUIRES(GetGlobalLock()), so that the clang builds reject an access
// without the lock. A function that takes the lock
// itself holds a GlobalLockHolder for its scope.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/Text.h"
#include "datasources/ConnectionCache.h"
#include "objects/ObjectSecurityList.h"
#include "objects/customtags/CustomTagRegistry.h"
#include "objects/script/JavaScript.h"
#include "server/AppRegistry.h"
#include "server/ApplicationLog.h"
#include "server/Cron.h"
#include "server/DocumentCache.h"
#include "server/Domains.h"
#include "server/Reaper.h"
#include "server/ServerStatistics.h"
#include "server/StartStopUrls.h"
#include "server/TriggerSender.h"
#include "threads/Threads.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

class TQueryApplication;
class TDataSource;
class TQueryGenerator;
class TQuerySpecification;
class TResultsGenerator;
class TQueryThread;
class TZarvoFile;
class VariableAttributes;

// The server object of the process: set by the constructor, cleared by the
// destructor. Static callbacks reach the server object through it.
inline TQueryApplication* g_QueryApplication = nullptr;

// The key of the system scope in the permanent store: every configuration
// variable lives under it.
inline constexpr const char kSystemScopeKey[] = "system";

namespace MetaObj {
class CMetaObjectSecurityInfo;
}
// The object framework's security callback: asks the process's server
// object whether the handler's object may be created for the request the
// calling thread serves (server/AppServices.cpp). False without a server
// object or a record.
bool ObjectCreationSecurityHook(MetaObj::CMetaObjectSecurityInfo* info) REQUIRES(GetGlobalLock());

// Default idle time-out of the expiring store's keys, in store seconds.
constexpr int32_t kExpiringStoreDefaultTimeout = 1800;

// Where the text of an assignment comes from. Text written by the page
// itself may be a variable reference, which the assignment resolves and
// copies; text that arrived from outside the server (cookies, request
// arguments) is always stored as it is.
enum class AssignedTextOrigin : uint8_t {
    Page,
    Outside,
};

class TQueryApplication {
public:
    TQueryApplication()
    {
        g_QueryApplication = this;
        // The system scope holds every setting: counting only the other
        // keys' names lets a setting's read skip the request's scopes.
        CountNamesOutsideSystemScope();
        InstallObjectEnvironment();
        InstallDocumentVariables();
    }
    virtual ~TQueryApplication()
    {
        ClearStatisticsAtShutdown();
        ReleaseObjectEnvironment();
        if (g_QueryApplication == this)
            g_QueryApplication = nullptr;
    }

    // --- Object framework (server/ObjectEnvironment.cpp) ---
    //
    // Construction installs the process's object environment, whose
    // security callback is ObjectCreationSecurityHook; destruction clears it
    // and unloads the handler libraries.
    void InstallObjectEnvironment();
    void ReleaseObjectEnvironment();
    // Enters the built-in class-file handler ("ZCF") into the table of
    // built-in handlers; called by InstallObjectEnvironment. The table keeps
    // one registration per process, however many server objects are made.
    static void RegisterClassFileHandler();

    // --- DOM document variables (metatags/DomTags.cpp) ---
    // Installs the copy hook that gives an assigned document reference a
    // document of its own.
    static void InstallDocumentVariables();

    TQueryApplication(const TQueryApplication&) = delete;
    TQueryApplication& operator=(const TQueryApplication&) = delete;

    // --- Variable stores ---
    //
    // The permanent store never expires keys: it holds the system scope and
    // the keys of one request (cookie) or one method call (method). A
    // request's local scope is a store of its own (LocalStore).
    // The expiring store holds the user, domain, application, instance and
    // custom scopes; it is the one dumped at shutdown. Declared in this order
    // so that the expiring store goes first when the server object goes.
    // The trigger sender is declared before both: it outlives them, so keys
    // removed while the stores go can still queue their URLs.
    TTriggerSender triggerSender;
    VariableHeapStore permanentStore GUARDED_BY(GetGlobalLock()){-1};
    VariableHeapStore expiringStore GUARDED_BY(GetGlobalLock()){kExpiringStoreDefaultTimeout};
    // The debugging switches are looked up on most tags but rarely set
    // outside the system scope: both stores watch their names there, so
    // that a request learns cheaply that only the system scope can hold
    // them (server/ApplicationLog.cpp).
    static constexpr const char kDebugModeSwitch[] = "debugMode";
    static constexpr const char kLogToResultsSwitch[] = "logToResults";
    const int32_t debugModeWatch = WatchInBothStores(kDebugModeSwitch);
    const int32_t logToResultsWatch = WatchInBothStores(kLogToResultsSwitch);
    // Plain settings as the system scope held them (for unscoped reads and
    // the debugging switches), with the system key's change count they were
    // read at: a request reads a dozen of them, and they rarely change.
    struct SettingReading {
        uint64_t changes = UINT64_MAX;
        std::string name;  // as asked, letter case and all
        CText text;
        uint32_t flags = 0;
        bool found = false;
    };
    static constexpr size_t kSettingReadings = 32;
    std::array<SettingReading, kSettingReadings> settingReadings_ GUARDED_BY(GetGlobalLock());
    size_t nextSettingReading_ GUARDED_BY(GetGlobalLock()) = 0;
    // The reading a name was found in or read into last, by a spread of
    // the name (variables/VariableLookup.cpp): looked at first, and trusted
    // only when it holds that name, so that the readings are not compared
    // one by one on every read.
    static constexpr size_t kSettingReadingHints = 64;
    std::array<uint8_t, kSettingReadingHints> settingReadingHints_ GUARDED_BY(GetGlobalLock()){};
    // The reading of name, made afresh when the system key changed since;
    // null when the name is not a plain scalar's (it is read each time).
    const SettingReading* ReadSetting(const char* name) REQUIRES(GetGlobalLock());
    // The text of the system scope's setting name: its reading when it is a
    // plain scalar's, else read from the system scope on thread's behalf
    // (thread may be null). Empty when the scope has no such variable.
    void ReadSystemSettingText(TQueryThread* thread, const char* name, CText& out)
        REQUIRES(GetGlobalLock());
    // The system scope's debugMode switch as parsed (1 ForceOn, -1 ForceOff,
    // 0 otherwise) and the system key's change count it was parsed at: most
    // tags ask for it, through the logging level.
    uint64_t debugModeChanges_ GUARDED_BY(GetGlobalLock()) = UINT64_MAX;
    int32_t debugModeParsed_ GUARDED_BY(GetGlobalLock()) = 0;
    // Whether a variable of the name (its NameHash) may be held under a key
    // other than the system scope's, in either shared store or in the
    // request's local scope: when not, an unscoped read of it ends in the
    // system scope.
    bool RequestKeysMayHold(TQueryThread* thread, uint64_t nameHash) REQUIRES(GetGlobalLock());
    // While no method runs an unscoped search reaches the request's local
    // scope before any shared one: the local store when it may hold the
    // name (NameHash nameHash), so that a variable found there answers the
    // search without a look at the shared stores. Null otherwise, and for a
    // secret's name (those take the search and its refusals).
    VariableHeapStore* LocalStoreFirstInSearch(TQueryThread* thread, const char* name,
                                               uint64_t nameHash) REQUIRES(GetGlobalLock());
    // Whether a variable of a watched name may exist outside the system
    // scope, in either shared store or (with a request) its local scope.
    bool MayHaveVariableNamed(TQueryThread* thread, int32_t watch) REQUIRES(GetGlobalLock());
    // The text of a debugging switch as the request's scope search finds
    // it; without a search when only the system scope can hold it.
    void ReadSwitchText(TQueryThread* thread, int32_t watch, const char* name, CText& value)
        REQUIRES(GetGlobalLock());

    // --- Variable lookup and reading (variables/VariableLookup.cpp) ---

    // The store and key of a scope. scope holds the scope text on entry and
    // the key on return; scopeId receives the scope's id. Null for no scope
    // (id 0, no error) or when the scope needs a request key that is missing
    // (domain -602, application -624, instance and method -620 are reported)
    // or a request that is not there.
    VariableStore* ResolveScopeStore(TQueryThread* thread, const CText& name, CText& scope,
                                     int32_t& scopeId) REQUIRES(GetGlobalLock());
    // Looks for an unscoped name under the request's keys: method, instance,
    // local, user, cookie, application, domain, and, only when a copy is
    // wanted, system. key receives the key that holds it (emptied when none
    // does); the result is that key's store, or null.
    VariableStore* SearchScopesForVariable(TQueryThread* thread, const CText& name, CText& key,
                                           VariableCopyOut copy) REQUIRES(GetGlobalLock());
    // The search of SearchScopesForVariable, reading where the variable is
    // stored (cell holds the copy of a subscripted element): the variable,
    // or null; the system scope ends every search. Its key is not given.
    // Valid until the store changes.
    const Variable* ReadFromScopes(TQueryThread* thread, const CText& name,
                                   std::unique_ptr<Variable>& cell) REQUIRES(GetGlobalLock());
    // FindVariableWithScopeId reading in place, as ReadFromScopes: scope
    // stays empty for an unscoped name.
    int32_t ReadVariableWithScopeId(TQueryThread* thread, CText& name, CText& scope,
                                    const Variable*& found, std::unique_ptr<Variable>& cell,
                                    int32_t& scopeId) REQUIRES(GetGlobalLock());
    // The scope of unscoped assignments of a name that exists nowhere:
    // DefaultScope of the local scope, else of the system scope, else
    // "user". scope receives its key. Never null.
    VariableStore* ResolveDefaultScope(TQueryThread* thread, CText& scope, int32_t& scopeId) REQUIRES(GetGlobalLock());

    // Finds a variable. name may be "scope$name" when scope is empty; on
    // return name is without its prefix and scope holds the key used. copy
    // receives the variable (with its subscript applied) or stays empty;
    // store receives the store searched. 0, or -9 when the scope needs a key
    // it cannot have.
    int32_t FindVariable(TQueryThread* thread, CText& name, CText& scope,
                         std::unique_ptr<Variable>& copy, VariableStore*& store) REQUIRES(GetGlobalLock());
    // The same; scopeId starts at and is left with the scope's id.
    int32_t FindVariableWithScopeId(TQueryThread* thread, CText& name, CText& scope,
                                    std::unique_ptr<Variable>& copy, VariableStore*& store,
                                    int32_t& scopeId) REQUIRES(GetGlobalLock());

    // The variable as text: a plain scalar's bytes; an array, a document, an
    // object or a null object as its reference text. With a request the
    // configuration password is refused: -607 under the system key, and the
    // application's one reads as empty (-27 reported) without the
    // configuration privilege. -2 when there is no such variable, -10 for an
    // empty name. flags (when given) receives the variable's flags.
    int32_t GetVariableText(TQueryThread* thread, const CText& name, const CText& scope,
                            CText& text, uint32_t* flags = nullptr) REQUIRES(GetGlobalLock());
    // The text of a scalar of the system scope, read straight from the
    // store (no scope search, no refusals): the server's own settings.
    // False, with text empty, when there is no such scalar.
    bool GetSystemText(const char* name, CText& text) REQUIRES(GetGlobalLock());
    int32_t GetVariableTextWithScopeId(TQueryThread* thread, const CText& name,
                                       const CText& scope, CText& text, int32_t& scopeId,
                                       uint32_t* flags = nullptr) REQUIRES(GetGlobalLock());
    // The name of a setting the request road reads on every request, made
    // once with its hash in the stores' name counts: a plain name (no
    // scope, no subscript), not empty.
    struct SettingName {
        explicit SettingName(const char* text) : name(text), hash(VariableHeapStore::NameHash(text)) {}
        CText name;
        uint64_t hash;
    };
    // GetVariableText(thread, setting.name, CText(), text, flags), without
    // working out again what the name's text tells.
    int32_t GetSettingText(TQueryThread* thread, const SettingName& setting, CText& text,
                           uint32_t* flags = nullptr) REQUIRES(GetGlobalLock());
    // GetVariableTextWithScopeId's two roads, text emptied already. An
    // unscoped plain name (nameHash its NameHash), of a request, answered
    // from the request's local scope or, when no request key can hold it,
    // from the system scope: true with result set; false when it takes the
    // scope search.
    bool ReadUnscopedPlainName(TQueryThread* thread, const CText& name, uint64_t nameHash,
                               CText& text, int32_t& scopeId, uint32_t* flags, int32_t& result)
        REQUIRES(GetGlobalLock());
    // Any other name, and one of the above that takes the search.
    int32_t ReadVariableText(TQueryThread* thread, const CText& name, const CText& scope,
                             CText& text, int32_t& scopeId, uint32_t* flags) REQUIRES(GetGlobalLock());
    // The refusals and the text of GetVariableText for what a read found
    // (null: nothing) under key; found is read during the call only.
    int32_t VariableTextOf(TQueryThread* thread, const CText& baseName, const CText& key,
                           const Variable* found, CText& text, int32_t scopeId,
                           uint32_t* flags) REQUIRES(GetGlobalLock());
    // A scalar's bytes, without the password refusals: data stays valid
    // until the stored variable is changed or deleted. -2 for no variable or
    // one that is not a scalar.
    int32_t GetVariableData(TQueryThread* thread, const CText& name, const CText& scope,
                            const char*& data, uint32_t& length, uint32_t* flags = nullptr) REQUIRES(GetGlobalLock());

    // True when system$configPasswd is set and not empty and the request's
    // user$configPasswd holds the same text (letter case ignored).
    bool HasConfigPrivilege(TQueryThread* thread) REQUIRES(GetGlobalLock());
    // Custom scopes are allowed only while system$CustomScopeSwitch expands
    // to "on". scope is lower-cased in place. 0, or -25 (reported).
    int32_t CheckCustomScopeAllowed(TQueryThread* thread, CText& scope, const CText& name) REQUIRES(GetGlobalLock());
    // Name and value description of the index-th (from 1) variable of key
    // (null: the request's user key) in the expiring store; -2 when there is
    // none. Secret values show as "****".
    int32_t DescribeUserVariable(TQueryThread* thread, uint32_t index, CText& name,
                                 CText& value, const CText* key) REQUIRES(GetGlobalLock());

    // Configuration values kept in the system scope; no request context.
    uint32_t GetDataSourceLife() REQUIRES(GetGlobalLock());
    void GetDateFormat(CText& text) REQUIRES(GetGlobalLock());
    void GetTimeFormat(CText& text) REQUIRES(GetGlobalLock());
    // The expiring store's default key time-out becomes minutes x 60.
    void SetVariableTimeout(uint32_t minutes) REQUIRES(GetGlobalLock());
    // The request time-out in seconds, one process-wide value.
    static void SetQueryTimeout(uint32_t seconds);
    static uint32_t GetQueryTimeout();

    // --- Variable assignment and removal (variables/VariableAssignment.cpp) ---

    // Stores value (which stays the caller's) under name and scope. On
    // return name is without its scope prefix and scope holds the key used.
    // copy (when given) receives a copy of the stored variable. 0 or a
    // negative error number (reported with a request).
    int32_t StoreVariable(TQueryThread* thread, CText& name, CText& scope, Variable* value,
                          VariableCopyOut copy = nullptr) REQUIRES(GetGlobalLock());
    // Stores text as a scalar with the given attributes (cloned), flags and
    // release callback. Text of the page that holds a variable reference
    // stores a copy of the referenced variable instead; text from outside is
    // never taken for a reference.
    int32_t SetVariableText(TQueryThread* thread, const CText& name, const CText& scope,
                            const CText& text, const VariableAttributes* attributes = nullptr,
                            uint32_t flags = 0, VariableReleaseCallback callback = nullptr,
                            void* callbackContext = nullptr,
                            AssignedTextOrigin origin = AssignedTextOrigin::Page) REQUIRES(GetGlobalLock());
    // Stores length bytes of data as a scalar, like SetVariableText for
    // plain text.
    int32_t SetVariableData(TQueryThread* thread, const CText& name, const CText& scope,
                            const char* data, uint32_t length,
                            const VariableAttributes* attributes = nullptr, uint32_t flags = 0,
                            VariableReleaseCallback callback = nullptr,
                            void* callbackContext = nullptr) REQUIRES(GetGlobalLock());
    // Removes a variable found as a read finds it or, for a scope or key
    // alone, every variable of the key. The system scope is refused (-608).
    int32_t PurgeVariable(TQueryThread* thread, CText name, CText scope) REQUIRES(GetGlobalLock());
    // Deletes every variable of one key of the permanent store (a request's
    // cookie key, a method call's key).
    void PurgeScopeKey(const CText& key) REQUIRES(GetGlobalLock());
    // Deletes every variable of the request's local key.
    void PurgeLocalScope(TQueryThread* thread) REQUIRES(GetGlobalLock());
    // The request's local scope (TQueryThread::localStore), set up for this
    // server on first use: the key callbacks and the watched names of the
    // shared stores. Null without a request.
    VariableHeapStore* LocalStore(TQueryThread* thread) REQUIRES(GetGlobalLock());

    // --- Configuration variables ---
    //
    // A system-scope assignment asks, in turn: is the name a configuration
    // variable, may the request change settings, is the value acceptable;
    // after storing it the setting is applied. The value rules and their
    // effects are in server/ConfigVariables.cpp.

    // Slot 1: applies the new value of a configuration variable (value may
    // be rewritten into its normal form) and writes the configuration back;
    // true when it was applied and written back.
    virtual bool SetConfigVariable(TQueryThread* thread, const CText& name, CText& value) REQUIRES(GetGlobalLock());
    // Slot 16: whether value is acceptable for the configuration variable
    // name; it may rewrite value into its normal form. Never reports.
    virtual bool IsValidConfigValue(TQueryThread* thread, const CText& name, CText& value);
    // Slot 17: true when scope is "system" and name is a configuration name
    // (a record of the configuration name list, or a dsConfig name).
    virtual bool IsConfigVariable(const CText& name, const CText& scope) const;
    // Slots 18 to 20: called with the new value when a page changes
    // dateFormat, timeFormat or timestampFormat. Nothing to do here.
    virtual void OnDateFormatChanged(const CText& /*value*/) {}
    virtual void OnTimeFormatChanged(const CText& /*value*/) {}
    virtual void OnTimestampFormatChanged(const CText& /*value*/) {}
    // Slot 28: a fixed hook of the server object; always 0.
    int32_t ReturnZero() const { return 0; }

    // Whether value may be stored as the configuration variable name: a
    // scalar that names no document, object or context and whose text
    // IsValidConfigValue accepts (the normal form replaces its bytes), or an
    // array when the empty text is acceptable.
    bool ValidateConfigAssignment(TQueryThread* thread, const CText& name, Variable* value) REQUIRES(GetGlobalLock());
    // Makes a stored value take effect through SetConfigVariable.
    bool ApplyConfigAssignment(TQueryThread* thread, const CText& name, Variable* value) REQUIRES(GetGlobalLock());

    // ===== Statistics, application log, document and include caches =====
    // (server/ServerStatistics.cpp, server/ApplicationLog.cpp,
    // server/DocumentCache.cpp)

    // --- Statistics block ---

    // The shared statistics block; null until CreateStatistics succeeded.
    std::unique_ptr<TServerStatistics> statistics;
    // Replaces any block held by one named by the configuration name; false
    // (no block) when it cannot be made.
    bool CreateStatistics(const std::string& configurationName) REQUIRES(GetGlobalLock());
    // One request's read, execution and send ticks and whether the reaper
    // killed it; nothing without a block. Needs no lock (the block is made
    // before the first worker starts and the times have a mutex of their
    // own).
    void RecordRequestTimes(uint32_t readTicks, uint32_t executeTicks, uint32_t sendTicks,
                            bool killed);
    // One file read from the web server's side; nothing without a block.
    void RecordNetworkFileRead(uint32_t bytes, uint32_t ticks) REQUIRES(GetGlobalLock());
    // What @SERVERSTATUS refreshes before it reads: UpTime, the key and
    // variable counts of both stores, the memory sizes, and, when asked,
    // VariableStoreSize. The asking request's local scope counts with the
    // non-expiring store (the other requests' local scopes are their own).
    void RefreshStatistics(bool withVariableStoreSize, TQueryThread* thread = nullptr)
        REQUIRES(GetGlobalLock());
    // The shutdown values of the words the watchdog must not misread.
    void ClearStatisticsAtShutdown();

    // --- Application log ---
    //
    // The level (0 to 4) comes from loggingLevel; the configuration layer
    // sets it (0 until then: nothing is logged). The directory is the system
    // variable logDir; the process never changes its working directory, so
    // the log is opened and renamed by absolute paths.

    int32_t loggingLevel GUARDED_BY(GetGlobalLock()) = 0;
    // The calendar clock of the log (its lines, its heading, its day
    // change); tests replace it. Null reads the system's clock.
    std::time_t (*calendarClock)() = nullptr;

    // Slot 24: true when the log is open afterwards.
    bool OpenLogFile() REQUIRES(GetGlobalLock());
    // Slot 25: writes the line (already formatted, with its line feed) when
    // the level is above 0, opening the log when needed; moves the file
    // aside when the day changed since it was opened.
    void WriteLogLine(const CText& line) REQUIRES(GetGlobalLock());
    // Slot 26.
    void CloseLogFile();
    // Closes the log, renames it to Zarvo_<dd-mm-yyyy>.log (yesterday's date
    // with previousDay), or with _1 to _10 before the extension when that
    // name is taken, and opens a new one.
    void RotateLogFile(bool previousDay) REQUIRES(GetGlobalLock());
    // Appends one tab-separated line (date, time, client, user, thread,
    // active requests, elapsed ms, empty, message) to out.
    void FormatLogEntry(CText& out, const CText& message, const CText& user,
                        TQueryThread* thread) REQUIRES(GetGlobalLock());
    // debugMode: 1 for ForceOn, -1 for ForceOff, 0 otherwise.
    int32_t GetDebugModeSetting(TQueryThread* thread) REQUIRES(GetGlobalLock());
    // 3 when debugMode forces either way, else loggingLevel.
    int32_t GetEffectiveLoggingLevel() REQUIRES(GetGlobalLock());
    // Restarts the idle time of a key of the expiring store.
    void TouchUserKey(const CText& key) REQUIRES(GetGlobalLock());
    // The absolute log directory: logDir, or the working directory when it
    // is empty; created when missing. False (ERROR "Set Log Directory
    // failed" logged) when it can be neither found nor created.
    bool EnterLogDirectory(std::string& directory) REQUIRES(GetGlobalLock());
    // The version text, "4.00.087 " with its final blank.
    void GetVersionText(CText& out) const;
    // Slot 8: appends "Version: " and the version text.
    virtual void AppendVersionLine(CText& text);

    // --- Document and include caches ---
    //
    // Both work only while caching is on; the include cache also needs
    // include caching. cacheSize is the byte budget of both (0: no limit);
    // cacheBytes what they hold. The configuration layer feeds the three
    // settings through the setters (cache, cacheIncludeFiles, cacheSize).

    TDocumentCache documentCache GUARDED_BY(GetGlobalLock());
    TIncludeCache includeCache GUARDED_BY(GetGlobalLock());
    bool cachingOn GUARDED_BY(GetGlobalLock()) = true;
    bool includeCachingOn GUARDED_BY(GetGlobalLock()) = true;
    uint32_t cacheSize GUARDED_BY(GetGlobalLock()) = 250000;
    uint32_t cacheBytes GUARDED_BY(GetGlobalLock()) = 0;

    // Switching either off flushes both caches.
    void SetCaching(bool on) REQUIRES(GetGlobalLock());
    void SetIncludeCaching(bool on) REQUIRES(GetGlobalLock());
    void SetCacheSize(uint32_t size) REQUIRES(GetGlobalLock()) { cacheSize = size; }

    // The text of an include file, from the include cache or read (from the
    // web server's side when the request holds a connection, else from
    // disk, resolved against the request's document directory). 0, -8 for
    // no path, -2 when the file cannot be had, -1 without memory.
    int32_t GetIncludeFile(CText& path, CText& out, TQueryThread* thread) REQUIRES(GetGlobalLock());
    // An empty name flushes all; otherwise the first entry of that name.
    void FlushDocumentCache(TQueryThread* thread, const CText& name) REQUIRES(GetGlobalLock());
    void FlushIncludeCache(TQueryThread* thread, const CText& name) REQUIRES(GetGlobalLock());
    // @PURGECACHE: drops the entries below path from the caches named by
    // types ("all", "zaf", "include"). A non-empty path needs the
    // configuration privilege (else -623 on the request); an empty one is
    // the directory of the request's application file.
    void PurgeCache(TQueryThread* thread, const CText& path, const CText& types) REQUIRES(GetGlobalLock());
    template <class Cache>
    static int32_t FindCachedEntryUnderPath(const CText& path, const Cache& cache)
    {
        return cache.FindUnderPath(path);
    }

    // The loader's side of the document cache. A hit needs the same name
    // (letter case ignored) and the same stamp; the file is handed out with
    // one use more. An entry with another stamp is stale: it is dropped and
    // the result is null.
    TCachedFile* AcquireCachedDocument(const CText& name, uint32_t stamp) REQUIRES(GetGlobalLock());
    // Offers a loaded file (with its use already counted) to the cache:
    // true when an entry now holds it; false when caching is off or the file
    // is too large for the budget (the caller keeps sole ownership then).
    // Makes room by flushing the include cache, then the document cache.
    bool CacheDocument(TQueryThread* thread, const CText& name, uint32_t stamp,
                       TCachedFile* file) REQUIRES(GetGlobalLock());
    // One use less; deletes the file when no use is left and no entry holds it.
    void ReleaseApplicationFile(TCachedFile* file) REQUIRES(GetGlobalLock());

private:
    // Watches name in both stores (at construction, before they are
    // shared); the index is the same in each.
    void CountNamesOutsideSystemScope() NO_THREAD_SAFETY_ANALYSIS
    {
        permanentStore.SetUncountedKey(kSystemScopeKey);
    }
    int32_t WatchInBothStores(const char* name) NO_THREAD_SAFETY_ANALYSIS
    {
        const int32_t watch = permanentStore.WatchName(name, kSystemScopeKey);
        return expiringStore.WatchName(name, kSystemScopeKey) == watch ? watch : -1;
    }
    void UpdateCacheStatistics() REQUIRES(GetGlobalLock());
    // cacheBytes less the bytes of dropped entries.
    void ForgetCacheBytes(uint32_t bytes) REQUIRES(GetGlobalLock());
    // Flushes what is needed to make room for bytes more: false when they
    // are not to be cached at all.
    bool MakeCacheRoom(TQueryThread* thread, uint32_t bytes) REQUIRES(GetGlobalLock());
    std::time_t CalendarNow() const;
    // The request keys an unscoped name is looked for under, in order, and
    // the store of each.
    struct SearchStep {
        int32_t scopeId;
        VariableHeapStore* store;
    };
    std::array<SearchStep, 7> SearchSteps(TQueryThread* thread) REQUIRES(GetGlobalLock());
    // The head of every read by name and scope: a "scope$name" split when
    // scope is empty, the scope's store resolved (store, scopeId). False
    // when the read ends there, result then 0 (no name) or -9 (the scope
    // needs a key it cannot have); true with the name to look for.
    bool ResolveRead(TQueryThread* thread, CText& name, CText& scope, VariableStore*& store,
                     int32_t& scopeId, int32_t& result) REQUIRES(GetGlobalLock());
    // The heap store behind a store ResolveScopeStore gave (it gives only
    // heap stores: the two shared ones and the request's local scope).
    static VariableHeapStore* HeapStoreOf(VariableStore* store)
    {
        return static_cast<VariableHeapStore*>(store);
    }

    TApplicationLogFile logFile_;

public:
    // ===== end of statistics, application log and caches =====

    // --- Application registry services ---
    //
    // Application keys are "APP@" followed by the digest of the application's
    // path. The registry keeps each application's stanza; until it exists
    // there is no stanza to update.

    // True when key is an application key ("APP@" prefix, letter case ignored).
    static bool IsAppKey(const CText& key);
    // Sets the entry name of the application's stanza to value and saves
    // the stanza, when the stanza has such an entry. True when it did.
    virtual bool UpdateAppStanzaKey(const CText& key, const CText& name, const CText& value) REQUIRES(GetGlobalLock());

    // ===== Configuration (server/ConfigVariables.cpp, ServerStanza.cpp,
    // ===== DataSourceConfig.cpp, Domains.cpp) =====
    //
    // Every setting is a scalar of the system scope (key "system" of the
    // permanent store). The fields below are the copies the server keeps of
    // the settings it reads on every request; they are set when the server
    // stanza is applied and when a page changes the setting, under the
    // process-wide lock like every other member.

    // Stores value as the system variable name: no flags, no attributes,
    // nothing checked, nothing written to a file.
    void SetSystemVariable(const CText& name, const CText& value) REQUIRES(GetGlobalLock());
    // The default of the n-th (from 0) stanza key of the key list; empty for
    // keys without a default and past the end. Computing the logDir default
    // creates that directory.
    CText GetDefaultConfigValue(uint32_t n);
    // Writes every keyed default and the built-in header into the system
    // scope (a new server stanza).
    void SetDefaultConfiguration() REQUIRES(GetGlobalLock());

    // The server stanza (server/ServerStanza.cpp; EnsureServerStanza must
    // have succeeded). Construction step: defaults and a full save when the
    // stanza is new, else missing keys filled in and the stanza saved.
    void PrepareServerStanza() REQUIRES(GetGlobalLock());
    // Appends every missing keyed default to the in-memory stanza; true when
    // it added one.
    bool FillMissingStanzaKeys();
    // Overlays the stanza on the system scope, sets the cached settings, and
    // loads the data-source, domain, object security and application files.
    // ENVELOPEPASSPHRASE is a secret: it goes to the envelope reader and
    // writer (SetEnvelopePassphrase; absent or empty refuses enveloped
    // files) and never into a variable, so no page, listing or saved
    // configuration shows it.
    void ApplyServerStanza() REQUIRES(GetGlobalLock());
    static constexpr const char kEnvelopePassphraseKey[] = "ENVELOPEPASSPHRASE";
    // Stores the stanza value of key (at most 255 characters, normalised by
    // IsValidConfigValue) under the key's own spelling; an empty value
    // changes nothing. Always true.
    bool ApplyStanzaKey(const CText& key) REQUIRES(GetGlobalLock());
    // Copies every system scalar (except httpHeader, lockConfig, dsConfig)
    // into the stanza and rewrites the file. false when the write failed
    // (-116 reported on the request, else an ERROR line).
    bool SaveConfiguration(TQueryThread* thread) REQUIRES(GetGlobalLock());
    // Copies one system variable into the in-memory stanza under its
    // upper-cased name.
    void SaveStanzaKey(const CText& name) REQUIRES(GetGlobalLock());
    // Reads lockConfig: changes made by pages are then applied but never
    // written back. Done once at start-up.
    void ReadConfigLockSetting() REQUIRES(GetGlobalLock());

    // The data-source file (server/DataSourceConfig.cpp): the array
    // system$dsConfig, one column per data source, rows TYPE.name,
    // MAXCONNECTIONS, SINGLETHREADED.
    bool LoadDataSourceConfig(const CText& path, const char* stanzaName) REQUIRES(GetGlobalLock());
    bool SaveDataSourceConfig(TQueryThread* thread) REQUIRES(GetGlobalLock());

    // Domains, object security and applications (server/Domains.cpp).
    void LoadDomains() REQUIRES(GetGlobalLock());
    // The domain of the first host equal to host ignoring case; empty when
    // host is empty or unknown.
    CText LookupDomain(const CText& host) const REQUIRES(GetGlobalLock());
    void LoadObjectSecurity() REQUIRES(GetGlobalLock());
    // Reads APPLICATIONSWITCH, APPCONFIGFILE and CONFIGPASSWD from the
    // server stanza (not the system scope) and, when the switch is "on",
    // has the application registry load the file; applicationsEnabled
    // tells whether it did.
    void LoadApplications() REQUIRES(GetGlobalLock());
    // The application registry's load of its file with the default
    // application password; true when the file was read.
    bool LoadApplicationRegistry(const CText& path, const CText& password) REQUIRES(GetGlobalLock());

    // Setters of the cached settings (caching, include caching and the
    // cache size are set through the caches' own setters).
    void SetLoggingLevel(int32_t level) REQUIRES(GetGlobalLock()) { loggingLevel = level; }
    void SetItemBufferSize(uint32_t size) REQUIRES(GetGlobalLock()) { itemBufferSize = size; }
    void SetDataSourceLife(uint32_t life) REQUIRES(GetGlobalLock()) { dataSourceLife = life; }

    uint32_t itemBufferSize GUARDED_BY(GetGlobalLock()) = 65535;
    uint32_t dataSourceLife GUARDED_BY(GetGlobalLock()) = 30;
    // Set from lockConfig at start-up only; a page cannot change it.
    bool configLocked GUARDED_BY(GetGlobalLock()) = false;
    // Set when applications.ini was loaded by the application registry.
    bool applicationsEnabled GUARDED_BY(GetGlobalLock()) = false;
    // Host name to domain, in the order of domains.ini.
    std::vector<DomainEntry> domains GUARDED_BY(GetGlobalLock());
    // Which objects pages may create, from objects.ini.
    TObjectSecurityList objectSecurity GUARDED_BY(GetGlobalLock());

    // ===== End of configuration =====
    // ===== Applications (server/AppRegistry.cpp, server/AppServices.cpp) =====
    //
    // Services whose answer depends on the application of the request.

    // The applications of applications.ini.
    TZarvoAppRegistry appRegistry GUARDED_BY(GetGlobalLock()){this};

    // Whether an object may be created: the request's application's list
    // (when it has one) and then the server's list must both allow it. The
    // identity is "handler://object"; the handler name is the object kind
    // the lists name their entries by.
    bool IsObjectCreationAllowed(TQueryThread* thread, const CText& identity) REQUIRES(GetGlobalLock());
    // The same for an identity already split into its handler (the kind)
    // and the object's path.
    bool IsObjectCreationAllowed(TQueryThread* thread, const CText& kind, const CText& object) REQUIRES(GetGlobalLock());
    // The file name behind absolutePathPrefix (with its meta tags
    // expanded): a user or local prefix counts only for a request with the
    // configuration privilege, else the application's, else the system's.
    CText ResolveFilePath(TQueryThread* thread, const CText& fileName) REQUIRES(GetGlobalLock());
    bool CheckAppConfigPassword(const CText& key, const CText& password) REQUIRES(GetGlobalLock());
    // Slot 27: false when the data source's SINGLETHREADED setting in
    // dsConfig is 1.
    virtual bool IsDataSourceMultiThreaded(const TDataSource& source) REQUIRES(GetGlobalLock());
    // The most connections of the data source "kind.name" from dsConfig
    // (commas, tabs and line breaks removed first); 0 for no limit.
    uint32_t GetMaxConnections(const CText& identifier) REQUIRES(GetGlobalLock());

    // --- Custom tag registries (server/AppServices.cpp) ---
    // The server-wide registry of customTagsPath, scanned by Initialize.
    // The registries handed out stay valid until the application registry
    // reloads (an application's) or the server object goes (this one).
    TCustomTagRegistry customTags GUARDED_BY(GetGlobalLock());
    // The registry defining tag: the application's of applicationKey first,
    // so that it hides a server-wide tag of the same name, then the
    // server's; null for an empty name or when neither defines it.
    TCustomTagRegistry* FindCustomTagRegistry(const CText& tag, const CText& applicationKey) REQUIRES(GetGlobalLock());
    // 0: the server's; n: the application's at position n - 1; null past
    // the last application.
    TCustomTagRegistry* GetCustomTagRegistryAt(uint32_t index) REQUIRES(GetGlobalLock());
    // The application's registry; null for an empty or unknown key.
    TCustomTagRegistry* GetAppCustomTagRegistry(const CText& applicationKey) REQUIRES(GetGlobalLock());

    // ===== End of applications =====
    // ===== Executors (datasources/GeneratorFactories.cpp) =====

    // The executor of one run of action on source, owned by the caller;
    // null for a null action or one without an executor.
    std::unique_ptr<TQueryGenerator> CreateGenerator(TQueryThread* thread,
                                                     TQuerySpecification* action,
                                                     TDataSource* source);
    // The results generator for the request's action and connection (either
    // may be null); null when memory runs out.
    std::unique_ptr<TResultsGenerator> CreateResultsGenerator(TQueryThread* thread,
                                                              TQuerySpecification* action,
                                                              TDataSource* source);

    // ===== End of executors =====

    // ===== Application files and connections of the request road =====
    // (datasources/ApplicationFileAccess.cpp, datasources/ConnectionCache.cpp,
    // datasources/ConnectionTables.cpp)
    //
    // Application files. A request gets its parsed file with one use counted
    // and gives it back with ReleaseApplicationFile. While caching is on a
    // file that fits the budget is admitted into the document cache and
    // shared by every request that asks for the same name; the cache and
    // the requests share it as DocumentCache.h describes (the last of them
    // deletes it). Loading gives up the process-wide lock, so admission looks
    // the name up a second time before it adds an entry.
    //
    // Connections. The server object owns every open connection in
    // `connections` (creation order) and one statistics record per data
    // source and login in `dataSourceStatistics` (never removed). A
    // connection is lent to one request at a time (its in-use flag, tested
    // and set without giving up the lock); given back it waits idle for the
    // next action that accepts it until the expiry thread closes it. All of
    // it is guarded by the process-wide lock, which ConnectDataSource gives
    // up only while it waits for a connection of a data source at its limit
    // (and Connect while it retries), so the list may change across a wait.

    // The parsed file of path (URL escapes decoded, then normalised by the
    // request), with one use counted; null (reported on thread) when it
    // cannot be had.
    TZarvoFile* GetApplicationFile(const CText& path, TQueryThread* thread) REQUIRES(GetGlobalLock());
    // Its two halves. The document cache's key of path, made by the path
    // and the request's own normalisation alone (thread's NormalizeFilePath
    // reads only the request's fields, so this needs no lock); false when
    // the key climbs out of the document directory or holds a NUL.
    static bool MakeApplicationFileKey(const CText& path, TQueryThread* thread, CText& key);
    // The file of a key so made (safe: what the making answered).
    TZarvoFile* GetApplicationFileByKey(const CText& key, bool safe, TQueryThread* thread)
        REQUIRES(GetGlobalLock());
    // One use less; the file goes with its last use unless the document
    // cache holds it. Returns file.
    TZarvoFile* ReleaseApplicationFile(TZarvoFile* file) REQUIRES(GetGlobalLock());

    // A connection for action, connected; null when the action needs none
    // or none could be had (reported on thread: -106 when the data source
    // stayed at its MAXCONNECTIONS for queryTimeout seconds).
    TDataSource* ConnectDataSource(TQuerySpecification* action, TQueryThread* thread) REQUIRES(GetGlobalLock());
    // The first idle live connection action accepts, or null; connections
    // found dead on the way are closed. count receives the connections of
    // the same data source that action cannot take.
    TDataSource* FindCachedConnection(TQuerySpecification* action, TQueryThread* thread,
                                      uint32_t& count) REQUIRES(GetGlobalLock());
    // A new connection made and connected for action and kept; null after
    // reporting the failure on thread.
    TDataSource* CreateConnection(TQuerySpecification* action, TQueryThread* thread) REQUIRES(GetGlobalLock());
    // Lends source to thread (ActiveDataSrc + 1 unless it was lent already).
    void LendDataSource(TDataSource* source, TQueryThread* thread) REQUIRES(GetGlobalLock());
    // Gives a lent connection back for reuse; nothing for null.
    void ReleaseDataSource(TDataSource* source) REQUIRES(GetGlobalLock());
    // Closes a connection that may not be reused (lifetime 0): detached from
    // thread, never taken again, removed, disconnected and deleted.
    void CloseDataSource(TDataSource* source, TQueryThread* thread) REQUIRES(GetGlobalLock());
    // The expiry thread's pass: idle keys of the expiring store, then every
    // idle connection older than its lifetime.
    void ExpireDataSources() REQUIRES(GetGlobalLock());
    // The statistics record of a data source and login, made on first use;
    // null only when memory runs out. The password is kept only as a salted
    // digest, which is what tells two records apart.
    TDataSourceStatistics* FindOrCreateStatistics(const CText& name, const CText& user,
                                                  const CText& password, const CText& dbmsName) REQUIRES(GetGlobalLock());
    // The tables of @DATASOURCESTATUS and @CONNECTIONS, made as a temporary
    // array in the request's local scope (name and DBMS filters apply when
    // not empty, letter case ignored). Returns the stored array's copy, or
    // null when there is nothing to list (no statistics record / an empty
    // cache) or no array could be stored.
    std::unique_ptr<Variable> BuildDataSourceStatus(const CText& nameFilter,
                                                    const CText& dbmsFilter,
                                                    TQueryThread* thread) REQUIRES(GetGlobalLock());
    std::unique_ptr<Variable> BuildConnectionList(const CText& nameFilter,
                                                  const CText& dbmsFilter,
                                                  TQueryThread* thread) REQUIRES(GetGlobalLock());

    TDataSourceStatisticsList dataSourceStatistics GUARDED_BY(GetGlobalLock());
    // Declared after the statistics: a connection closed at shutdown still
    // counts itself out of its record.
    TConnectionList connections GUARDED_BY(GetGlobalLock());

    // ===== End of application files and connections of the request road =====

    // --- Key callbacks of both stores (server/VariableKeyCallbacks.cpp) ---
    //
    // Installed on both stores by InstallVariableKeyCallbacks with this
    // object as context; they run under the process-wide lock like every
    // store operation.

    void InstallVariableKeyCallbacks();
    // A new key's own time-out is rounded down to whole minutes; a key
    // without one gets a copy of system$variableTimeout and that many
    // minutes as its time-out.
    void OnVariableKeyCreated(const char* key, VariableStore* store) REQUIRES(GetGlobalLock());
    // The same for a new key of a request's local store (context: the
    // TQueryThread), with the setting as the request read it when it
    // started (TQueryThread::localKeySetting), so that its first local
    // variable needs no lock; before that read, OnVariableKeyCreated.
    static void OnLocalKeyCreated(void* context, const char* key, VariableStore* store);
    // Reads system$variableTimeout for the request's new local keys.
    void ReadLocalKeySetting(TQueryThread* thread) REQUIRES(GetGlobalLock());
    // Tells this server from any other, one made later at the same address
    // included, for what a worker keeps from request to request.
    static uint64_t MakeServerSerial();
    const uint64_t serverSerial = MakeServerSerial();
    // Before a key goes: requests its variableTimeoutTrigger URL (answer
    // unread), logs "[Expired] Variables for key <key>" for keys that are not
    // per-request ones, and marks an application key's application stale.
    void OnVariableKeyExpired(const char* key, VariableStore* store) REQUIRES(GetGlobalLock());

    // ===== Start-up, shutdown URLs, reaper and dump (server/StartStopUrls.cpp,
    // ===== server/Reaper.cpp, server/MainLoop.cpp, server/VariableKeyCallbacks.cpp) =====

    // Slot 3: the start-up work before the threads run: date patterns,
    // statistics block, start-up and shutdown URLs with their time-out,
    // transactionBlocking, lockConfig and the scan of customTagsPath into
    // customTags (its problems only logged). False when the statistics block
    // cannot be made. Runs on the main thread before any other thread.
    virtual bool Initialize(const std::string& configurationName) REQUIRES(GetGlobalLock());
    // Slot 10: the platform text; empty here.
    virtual void GetPlatformText(CText& out) const { out.Empty(); }
    // Wakes the expiry thread for the purge at the end of a shutdown;
    // nothing here (no expiry thread).
    virtual void WakeExpiryThread() {}

    TStartStopUrls startStop;
    // Advances the start-up and shutdown URL machine as far as it can; true
    // in the final state. onExpiryThread: the caller is the expiry thread,
    // the only one that purges. Callable with or without the process-wide
    // lock; concurrent calls run one after the other.
    bool StepStartStopUrls(bool stopRequested, bool onExpiryThread = false);
    // Whether a request for path runs in the present state.
    bool IsRequestAccepted(const CText& path);
    // User-Agent and From of the server's own fetches.
    void GetUrlFetchIdentity(TQueryThread* thread, CText& userAgent, CText& from) REQUIRES(GetGlobalLock());
    // The most worker threads; 0 for a server object without a pool. Bounds
    // the page fetches that run at once.
    virtual int32_t GetThreadPoolSize() const { return 0; }

    // Set from transactionBlocking at start-up ("true" or "TRUE" only).
    bool transactionBlocking GUARDED_BY(GetGlobalLock()) = false;

    // The requests being processed, for the time-out. The list has its own
    // mutex: marking a request and counting them need no process-wide lock.
    TRequestReaper reaper;
    void RegisterWithReaper(TQueryThread* thread);
    void UnregisterFromReaper(TQueryThread* thread);
    // One pass of the reaper, without the process-wide lock; its log line is
    // left to WriteDueReaperLines.
    void Reaper();
    // Marks the requests whose own deadline has come, between passes
    // (TRequestReaper::KillOverdue); the main loop calls it every second.
    void KillOverdueRequests();
    bool IsReaperEmpty();
    // Writes the "[System] Reaper" lines of the passes since the last call
    // (the expiry thread calls it whenever it holds the lock).
    void WriteDueReaperLines() REQUIRES(GetGlobalLock());
    std::atomic<uint32_t> reaperLinesDue{0};

    // The dump of the expiring store: "<directory>/<configuration>.dump",
    // enciphered with the DUMPPASSPHRASE stanza key or, without one, with a
    // secret kept in "<configuration directory>/<configuration>.dumpkey"
    // (mode 0600). Save rewrites the file atomically; load of a damaged file
    // logs an ERROR, expires idle keys and deletes it. Main thread only,
    // under the process-wide lock.
    void SaveVariableCache(const CText& directory, const CText& configurationName) REQUIRES(GetGlobalLock());
    void LoadVariableCache(const CText& directory, const CText& configurationName) REQUIRES(GetGlobalLock());
    // ===== End of start-up, shutdown URLs, reaper and dump =====

    // ===== Random numbers of @RANDOM (metatags/StringTags.cpp) =====
    //
    // One generator word shared by every request: seeded once from the
    // clock when the server object is made, never reset between requests,
    // read and advanced only under the process-wide lock.
    int32_t randomState GUARDED_BY(GetGlobalLock()) = SeedRandomState();
    // The word after one generator step from the clock's tick count.
    static int32_t SeedRandomState();
    // Advances the word by one step; the next value, 0 to 32767.
    int32_t NextRandomValue() REQUIRES(GetGlobalLock());
    // ===== End of random numbers =====

    // ===== JavaScript (objects/script/ScriptRunner.cpp) =====
    // The script engine: made by the first script the process runs
    // (TQueryThread::RunJavaScript), kept for the life of the server object.
    std::unique_ptr<JavaScript, JavaScriptDeleter> javaScriptRuntime;
    // ===== End of JavaScript =====

    // ===== Cron and configuration reload (server/Cron.cpp, server/ConfigReload.cpp) =====

    // Builds (reload false) or rebuilds (reload true) the table of the file
    // crontabFile names, with the userAgent and mailDefaultFrom settings as
    // the requests' User-Agent and From, and starts, keeps or stops the cron
    // thread. An empty crontabFile changes nothing. Under the lock.
    void LoadCrontab(bool reload) REQUIRES(GetGlobalLock());
    // Run's start and end of cron; they take the lock themselves, and
    // StopCron waits for the cron thread outside it.
    void StartCron();
    void StopCron();
    // @RELOADCONFIG: reads the server stanza of zvserver.ini again and
    // applies it (the built-in httpHeader is then in force), empties the
    // caches when cache is "false", and rebuilds the crontab. A file that no
    // longer reads changes nothing (ERROR logged): false. Under the lock.
    bool ReloadConfiguration(TQueryThread* thread) REQUIRES(GetGlobalLock());

    // Declared last so that it goes first: a pass still running uses the
    // rest of the object.
    std::unique_ptr<TCronService> cron;
    // ===== end of cron and configuration reload =====
};
