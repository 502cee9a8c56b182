// TQueryThread: the context of the one request a worker thread serves. Every
// action, executor, data source and tag handler is handed the request's
// TQueryThread and reads and writes the request's state through it.
//
// The class is the meeting point of the subsystems: each subsystem
// implements its own member functions in its own folder (the meta tag
// driver in metatags/). It grows with the subsystems; the sections below
// hold what exists so far.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/NameChains.h"
#include "base/Text.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagLoopFrame.h"
#include "server/ErrorRecords.h"
#include "server/QueryCallStack.h"
#include "server/Reaper.h"
#include "threads/Threads.h"
#include "variables/BuiltArrays.h"
#include "variables/VariableStore.h"

class Array;
class BesideLockRun;
class CGlobalAssignmentArray;
class TDataSource;
class TQueryApplication;
class TQueryCallStack;
class TQueryGenerator;
class TQuerySpecification;
class TResultsGenerator;
class TZarvoFile;
class TZCFObject;
class Variable;
struct MethodContext;
namespace MetaObj {
class CMetaObjectHandler;
class CMetaObjectItem;
}
struct TActionNode;

// TQueryThread is at once a worker thread and the context of the request it
// serves. Lifecycle of one request (Run): a work slot (threads/WorkSlots.h)
// kept from the last request or taken idle -> TryNextRequest, or with
// nothing queued the slot given back, NextRequest waited for and a slot
// taken for it (no lock) ->
// ResetOwnState -> ReadRequestFields -> PrepareRequestKeys ->
// PrepareUserReference -> PrepareRequestFile (all still without the lock) ->
// StartProcessing (lock taken by the socket worker) -> ReadKeySettings ->
// SettleUserReference -> Execute -> PrepareResults ->
// ReleaseSharedState (open collections closed, call stack given back, local
// and cookie keys purged) -> lock given up for good -> SendPreparedResults
// -> request times recorded -> Cleanup -> StopProcessingOutsideLock -> the
// slot kept for the next request or handed to a waiter with work in hand.
// A request that timed out or failed, prepared nothing, holds the lock more
// than once (a blocking transaction) or logs at level 3 ends the older way
// instead: the response is sent (outside the lock where it may be), the
// lock taken again, ReleaseSharedState, Cleanup, StopProcessing (lock given
// up).
// Every field below belongs to the request's own thread and is touched only
// while it holds the process-wide lock; nothing else reads them, except the
// reaper, which reaches the reaper entry under the reaper list's own mutex
// and through atomics. The other fields are confined to their thread, and
// the lock is not what keeps them safe. StartProcessing and
// StopProcessing bracket the request with the lock (as ACQUIRE and RELEASE),
// and the members that reach the server object's guarded state, the meta
// tag driver among them, say REQUIRES(GetGlobalLock()).
// The bare class (tests, the expiry thread) has no transport: the
// operations a transport supplies do nothing there.
class TQueryThread : public TThread {
public:
    // server: the server object whose variables the request reaches; null
    // stands for the process's server object (g_QueryApplication).
    explicit TQueryThread(TQueryApplication* serverObject = nullptr);
    ~TQueryThread() override;

    TQueryThread(const TQueryThread&) = delete;
    TQueryThread& operator=(const TQueryThread&) = delete;

    // ===== Request context core (server/QueryThread.cpp) =====

    // Slot 2: serves requests until NextRequest returns a negative value.
    // No exception leaves it: a time-out answers with the time-out page, any
    // other exception with the error page, and the lock is always given up.
    std::uint16_t Run() override;
    // Slot 14: fills the CGI fields, clientAddress and clientKind from the
    // request read. Runs without the lock: it touches the request's own
    // fields and connection only.
    virtual void ReadRequestFields() {}
    // Slot 15 (server/RequestExecution.cpp): turns the request into output.
    virtual void Execute() REQUIRES(GetGlobalLock());
    // Slot 19: sends bytes to the client at once; false without a client or
    // when the send failed.
    virtual bool FlushOutput(const char* /*data*/, uint32_t /*length*/) { return false; }
    // Slot 20: sends the final response and the end message.
    virtual void SendResults() {}
    // The final response in two halves, so that the sending runs without the
    // process-wide lock: PrepareResults builds the response under the lock
    // (false: nothing prepared, Run sends with SendResults under the lock
    // instead), SendPreparedResults sends it and the end message and lets
    // the connection go, holding nothing.
    virtual bool PrepareResults() REQUIRES(GetGlobalLock()) { return false; }
    virtual void SendPreparedResults() {}
    // Slot 21: frees the output, log and debug buffers and the call stack.
    // After ReleaseSharedState it touches only the request's own state and
    // needs no lock.
    virtual void Cleanup();
    // Slot 22: empties the per-request state before each request: both
    // halves below.
    virtual void Reset() REQUIRES(GetGlobalLock());
    // The request's own state emptied; touches nothing shared, needs no
    // lock (Run does it before taking the lock).
    void ResetOwnState();
    // The user-key settings copied from the system scope for the request.
    void ReadKeySettings() REQUIRES(GetGlobalLock());
    // Draws the request's local and cookie keys from its client address
    // (preparedKeys): request-local work, done before the lock is taken;
    // Execute draws them itself when they were not.
    void PrepareRequestKeys();
    // The request's own file name as its call stack will take it
    // (RequestFileName), made from the path field: request-local work, done
    // before the lock is taken; Execute makes it itself when it was not.
    void PrepareRequestFile();
    RequestFileName requestFile;
    bool requestFilePrepared = false;
    // Slot 23: whether the reaper marked the request as timed out. Any
    // thread may ask, with or without the process-wide lock.
    virtual bool IsKilled() { return false; }
    // A sleep of the worker ends early once the request is marked.
    bool IsWaitAbandoned() override { return IsKilled(); }
    // Slot 24: answers a timed-out request.
    virtual void SendTimeoutPage() {}
    // Slot 25: waits for the next request: 1 taken, 0 unreadable (dropped),
    // negative when the server stops.
    virtual int NextRequest() { return 1; }
    // The next request if one is queued, without waiting: as NextRequest,
    // or kNothingQueued.
    static constexpr int kNothingQueued = 2;
    virtual int TryNextRequest() { return kNothingQueued; }
    // Whether more requests are queued (a worker that keeps its slot then
    // lets an idle one in on a free slot).
    virtual bool MoreQueued() { return false; }
    // The flag that ends an idle worker's wait for a slot; null: none.
    virtual const std::atomic<bool>* StopFlag() { return nullptr; }
    // Slots 26 and 27: bracket one request (busy flag, active-thread count).
    // The socket worker's overrides take the lock and give it up; the bare
    // context has no lock of its own to take, so the analysis is off here.
    virtual bool StartProcessing() ACQUIRE(GetGlobalLock()) NO_THREAD_SAFETY_ANALYSIS;
    virtual bool StopProcessing() RELEASE(GetGlobalLock()) NO_THREAD_SAFETY_ANALYSIS;
    // StopProcessing's bookkeeping (busy flag, active-thread count, the
    // reaper's entry) for a request that gave the lock up already; needs no
    // lock.
    virtual void StopProcessingOutsideLock();
    // What the end of a request gives back to shared state: the collections
    // an objects loop left open, the call stack's application files, the
    // local and cookie scopes' variables.
    void ReleaseSharedState() REQUIRES(GetGlobalLock());
    // Slot 28.
    void ReturnEmptyText(CText& text) { text.Empty(); }
    // Slot 29: ACTION_PATH with ':' as '/', one leading '/', no final '/'.
    void GetActionPath(CText& text);
    // Slot 30: SCRIPT_NAME.
    void GetScriptName(CText& text);
    // Slot 31: path without surrounding quotes, separators normalised.
    // Reads only the request's own fields and needs no lock (the request's
    // file name is made with it before the lock is taken).
    virtual void NormalizeFilePath(CText& path);
    // Slot 32: the process never changes its working directory; relative
    // names are resolved against GetDocumentDirectory by their users.
    virtual void EnterDocumentDirectory() {}
    // Slot 33: the directory relative file names of the request rest on.
    virtual const char* GetDocumentDirectory() { return documentDirectory.GetString(); }
    // Slot 34: the text of defaultErrorFile, else the built-in error page,
    // tags unexpanded.
    virtual void GetDefaultErrorPage(CText& out) REQUIRES(GetGlobalLock());
    // Slot 37.
    virtual uint32_t GetRequestNumber() { return 0; }

    // Timer "ELAPSED": the start of processing.
    static constexpr const char kElapsedTimer[] = "ELAPSED";
    // Resets the timers to "ELAPSED" at the current tick.
    void RestartTimers();

    // Answers a request that stopped on an exception: the fault is logged,
    // an error record added and, while the client is still connected, the
    // default error page sent as the response.
    void SendErrorPage(const char* fault) REQUIRES(GetGlobalLock());
    // SendPreparedResults with whatever it throws logged, not passed on.
    void SendPreparedOutsideLock();
    // Gives the current connection back (closed when its lifetime is 0).
    void ReleaseConnection() REQUIRES(GetGlobalLock());
    // Rolls back and gives back a transaction the request left open.
    void AbandonTransaction() REQUIRES(GetGlobalLock());
    // The connection of the running action, taken from the request.
    TDataSource* DetachConnection();

    // Cleared while a class-file method runs: output may not be pushed.
    bool canPushOutput = true;
    // The running @ROWS and @FOR loops, innermost last (metatags/TagLoopFrame.h).
    // A loop pushes its frame when it starts and pops it when it ends; Reset
    // drops the frames a request left when it stopped inside a loop.
    std::vector<TagLoopFrame> tagLoopFrames;
    // The collections objects loops opened and have not closed yet, newest
    // last. Each entry holds the use of the handler object that the open
    // added; Cleanup closes what a request left open when it ended inside a
    // loop's body (objects/actions/ObjectsLoopAction.cpp).
    struct OpenCollection {
        const TActionNode* loop;
        MetaObj::CMetaObjectHandler* handler;
    };
    std::vector<OpenCollection> openCollections;
    void CloseOpenCollections();
    // Leaves every objects loop held open inside target (the loop or group a
    // Break leaves, jumping past them): each one's collection is closed and
    // the in-loop mark cleared, as when the loop ends.
    void LeaveObjectsLoopsInside(const TActionNode* target) REQUIRES(GetGlobalLock());
    // Sequence number of the permanent store taken when the request started.
    uint32_t storeSequence = 0;
    // The connection the current action runs on and the generator in use;
    // neither is owned (the connection cache and the action loop own them).
    TDataSource* connection = nullptr;
    TResultsGenerator* resultsGenerator = nullptr;
    CText debugText;
    bool lockReleased = false;
    CText startRow{"1"};
    bool inExplicitTransaction = false;
    // The connection that holds the open transaction (not owned).
    TDataSource* transactionSource = nullptr;
    // The class-file object whose method runs; null outside method calls.
    TZCFObject* methodObject = nullptr;
    // Whether the running method has an input (output) parameter of this
    // name, letter case respected; false outside method calls
    // (objects/classfiles/MethodParameters.cpp).
    bool IsMethodInputParameter(const CText& name) const;
    bool IsMethodOutputParameter(const CText& name) const;
    CText domain;
    // The "Zarvo_Client" cookie.
    CText clientKind;
    // The URL part the request's file names start with.
    CText urlPrefix;
    CText oracleText;
    // Set by @EXIT, @BREAK and @CONTINUE; the loops and the action loop
    // read and clear them.
    bool exitRequested = false;
    bool breakRequested = false;
    bool continueRequested = false;

    // ===== End of request context core =====

    // --- Meta tag substitution (metatags/ExpandMetaTags.cpp) ---

    // Expands the meta tags of text in place, up to endPosition
    // (kExpandToEnd: the whole text). mode is kExpandNormal or
    // kExpandRestricted. htmlEncode and sqlEncode are the default encodings
    // of tag output (SQL wins); referencesAsText renders array, object and
    // document references as text. Re-entrant: handlers call it on attribute
    // values and block bodies.
    void ExpandMetaTags(CText* text, uint32_t endPosition, unsigned mode, bool htmlEncode,
                        bool referencesAsText, bool sqlEncode) REQUIRES(GetGlobalLock());
    // Set for one expansion of a page's results (the next ExpandMetaTags
    // call takes it, the texts it nests do not): while its tags touch only
    // the request's own state (metatags/BesideLockTags.h) and nothing is
    // logged, they run with the process-wide lock given up, when a
    // processor is spare for them (SpareProcessorGap).
    bool expandBesideLock = false;
    // The run of that expansion while it lasts (null otherwise): the texts
    // its tags nest take the lock back through it.
    BesideLockRun* besideLockRun = nullptr;
    // The logging level while such a run has the lock given up (it starts
    // only at level 0), -1 otherwise: GetLoggingLevel answers with it, as
    // the level's settings are shared.
    int32_t besideLockLoggingLevel = -1;

    // --- Error records of the request (server/ErrorRecords.cpp) ---

    // Adds the error of the table row for errorNumber (a number without a
    // row gives "Unknown error"); a non-null detail text replaces the hint.
    // This is how nearly every part of the system reports a failure.
    void ReportError(int32_t errorNumber, const CText* detail = nullptr) REQUIRES(GetGlobalLock());
    // Adds an error whose class or numbers do not come from the table
    // (script errors, method-call errors). Null messages are empty.
    void AddErrorRecord(uint32_t errorClass, int32_t number1, int32_t number2,
                        const char* message1, const char* message2) REQUIRES(GetGlobalLock());
    // Completes the record with where the request stands (position, file
    // name and path), appends it and traces it.
    void AddError(ErrorRecord& record) REQUIRES(GetGlobalLock());
    // Moves the oldest record into record; false (record untouched) when
    // there is none.
    bool PopError(ErrorRecord& record);
    uint32_t GetErrorCount() const { return errors.GetCount(); }

    // The request's error records, oldest first. Read by the error output
    // and the @ERRORS loop; saved and put back around a class-file method
    // call. Records are added only through the operations above.
    CErrorArray errors;

    // --- Scope keys of the request (variables/VariableLookup.cpp) ---

    // The user key: userKeyCache once computed; otherwise userKeySetting
    // with its meta tags expanded or, when that gives nothing,
    // altuserKeySetting expanded; the result is kept in userKeyCache.
    void GetUserKey(CText& key) REQUIRES(GetGlobalLock());
    // The key of scope id 1 (user), 2 (local), 4 (domain), 5 (application),
    // 6 (cookie), 7 (instance) or 8 (method); empty for any other id.
    void GetScopeKey(int32_t scopeId, CText& key) REQUIRES(GetGlobalLock());
    // The same key read in place (the request's own member, or an empty
    // text): valid until the request's keys change.
    const CText& ScopeKeyText(int32_t scopeId) REQUIRES(GetGlobalLock());
    // The scope id of text when it equals (letter case ignored) one of the
    // request's keys: local 2, method 8, instance 7, application 5, cookie 6,
    // domain 4, user 1, tried in that order; 100 for none or an empty text.
    int32_t ScopeOfKey(const CText& text) REQUIRES(GetGlobalLock());

    // The key texts. Request keys (local, cookie, method) begin with "__".
    CText userReference;
    CText localKey;
    // The keys PrepareRequestKeys drew for the next Execute (local, cookie).
    CText preparedKeys[2];
    // The local scope: the variables under localKey. No other request can
    // name that key, so the store is this request's own and sits beside the
    // server's shared stores: a page's local variables come and go without
    // touching the tables every worker reads. Only the thread running the
    // request uses it (under the process-wide lock, or beside it where
    // metatags/BesideLockTags.h allows); it is kept from request to request
    // and emptied with the local key. Reached through
    // TQueryApplication::LocalStore, which sets it up for its server.
    VariableHeapStore localStore{-1};
    const void* localStoreServer = nullptr;
    // The arrays this worker split from text into its local scope, kept for
    // the next build from the same text (it shares their grids); kept from
    // request to request. Declared after localStore, whose address the kept
    // arrays hold.
    BuiltArrays builtArrays;
    // system$variableTimeout as the request read it under the lock when it
    // started (null when there is none), for the local keys it creates:
    // with it read (localKeySettingRead), a new local key runs no callback
    // that needs the lock (TQueryApplication::OnLocalKeyCreated). Reset with
    // the request's own state.
    std::shared_ptr<Variable> localKeySetting;
    bool localKeySettingRead = false;
    // The copy of that setting this worker made last, kept from request to
    // request (null for none) with the server (its serverSerial) and the
    // system key's change count it was read at: while both are the same, a
    // new read would copy the same variable. Only this worker reads it, and
    // only to copy from.
    std::shared_ptr<Variable> keptLocalKeySetting;
    uint64_t keptLocalKeySettingServer = 0;
    uint64_t keptLocalKeySettingChanges = 0;
    CText cookieKey;
    CText applicationKey;
    CText userKeyCache;
    CText instanceKey;
    CText methodKey;
    CText domainKey;
    // The key the built-in domainScopeKey gave for keptDomainKeyFor. That
    // setting hashes the lower-cased domain and reads nothing else, so the
    // worker keeps the key across its requests (Reset leaves both alone).
    CText keptDomainKeyFor;
    CText keptDomainKey;
    // The server's userKey and altuserKey templates as taken for this request.
    CText userKeySetting;
    CText altuserKeySetting;
    // Read by the tag handlers while GetUserKey expands the user key: the
    // byte is 0 and the word 1 during that expansion, both 0 otherwise.
    uint8_t expansionState = 0;
    uint16_t expansionWord = 0;

    // --- References between tags (variables/VariableReferences.cpp) ---

    // A copy of the variable named by the first variable reference in text;
    // null when text holds none, when the variable does not exist, or when
    // the reference names a key the request may not reach (another
    // visitor's key, or a password it may not read): such a text is plain
    // text to the request.
    std::unique_ptr<Variable> ParseVariableReference(const CText& text) REQUIRES(GetGlobalLock());
    // "__t" followed by the counter, which then counts on: unique for the
    // life of the worker.
    CText MakeTempVariableName();
    uint32_t tempVariableCounter = 0;

    // ===== Request state read by the server's caches and application log =====
    // (server/ApplicationLog.cpp, server/DocumentCache.cpp). The socket
    // worker fills these in; a bare request context has no connection,
    // empty CGI fields and only its "ELAPSED" timer.

    // Index of the CLIENT_IP field among the 24 CGI fields.
    static constexpr uint32_t kCgiFieldCount = 24;
    static constexpr uint32_t kCgiClientIp = 17;
    CText cgiFields[kCgiFieldCount];
    // The application file the request named.
    CText requestPath;
    // The directory on which the request's relative file names rest.
    CTextLocal<256> documentDirectory;
    // Application-log lines of the request not yet written.
    CText logText;

    // Slot 35: fetches a file from the web server's side through the
    // connection; the data is the caller's. False: no file (the base has no
    // connection).
    virtual bool GetNetworkFile(const char* /*path*/, std::unique_ptr<char[]>& /*data*/,
                                int32_t& /*length*/)
    {
        return false;
    }
    // Slot 36: whether the request holds a connection to the forwarding
    // program.
    virtual bool HasConnection() { return false; }

    // 3 in debug mode (debugMode ForceOn), else the server's logging level.
    int32_t GetLoggingLevel() REQUIRES(GetGlobalLock());
    // One trace row: formatted into logText and written to the application
    // log at once in debug mode or from level 2; otherwise it waits in
    // logText for the end of the request. Empty rows are dropped.
    void AddDebugRow(const CText& text) REQUIRES(GetGlobalLock());

    // Named tick stamps (low 32 bits of GetTicks), one per name, letter case
    // ignored. Adding a name that exists changes nothing.
    void AddTimer(const CText& name, uint32_t tick);
    // Adds the timer or moves the start of the one of that name.
    void SetTimer(const CText& name, uint32_t tick);
    bool GetTimer(const CText& name, uint32_t& tick) const;
    std::vector<std::pair<CText, uint32_t>> timers;  // ascending by name

    // ===== end of request state for the caches and the log =====

    // The server object of the request; see the constructor.
    TQueryApplication* server = nullptr;
    // The server object the request works with.
    TQueryApplication* Server() const;

    // --- Number-format settings of the request (server/NumberSettings.cpp) ---
    //
    // The request's decimalChar, currencyChar, thousandsChar and
    // DBdecimalChar as read for the request. A getter empties out and writes
    // the field, or the server's default (".", "$", ",", ".") when the field
    // is empty. The expression evaluators of tags and actions take the
    // first three.
    void GetDecimalChar(CText& out) const;
    void GetCurrencyChar(CText& out) const;
    void GetThousandsChar(CText& out) const;
    void GetDBDecimalChar(CText& out) const;
    CText decimalChar;
    CText currencyChar;
    CText thousandsChar;
    CText dbDecimalChar;
    // The server's serial and the system key's change count the four were
    // read at, while no request key could hold their names (0: read them
    // on the next action): kept from request to request, as nothing but
    // ReadNumberSettings writes the four in a request.
    uint64_t numberSettingsServer = 0;
    uint64_t numberSettingsChanges = 0;
    // --- End of number-format settings ---

    // --- Date settings of the request (server/DateSettings.cpp) ---
    //
    // The strftime-style formats in which the request writes and reads
    // dates, times and timestamps. A getter reads the variable dateFormat,
    // timeFormat or timestampFormat as the request sees it, so a page, user
    // or application may set its own; when that reads empty, the server's
    // system value. The fields are the last resort: the formats of a
    // request without a server object or without a system value.
    CText dateFormat{"%m/%d/%Y"};
    CText timeFormat{"%H:%M:%S"};
    CText timestampFormat{"%m/%d/%Y %H:%M:%S"};
    void GetDateFormat(CText& text) const REQUIRES(GetGlobalLock());
    void GetTimeFormat(CText& text) const REQUIRES(GetGlobalLock());
    void GetTimestampFormat(CText& text) const REQUIRES(GetGlobalLock());
    // The server object's fixed hook (always 0); 0 without a server object.
    int32_t GetApplicationHook28() const;
    // --- End of date settings ---

    // --- Request flags ---

    // Set by the action loop while an action's results are rendered (and
    // only when the request had no errors then): tag expansion stops at the
    // first tag after which the request has an error.
    bool stopOnError = false;

    // ===== Request arguments and user reference (server/RequestArguments.cpp,
    // server/UserReference.cpp) =====
    //
    // The search string (CGI field 0), the post body (CGI field 2) and the
    // cookie header (CGI field 19) as the browser sent them, parsed before
    // the request's actions run, in the order search, post, cookies. Names
    // compare ignoring case; a name keeps the spelling it first arrived with
    // and its values keep their arrival order. Filled and read only by the
    // request's own thread.

    // Search pairs, URL-decoded ('+' is a blank). In both parsers a name
    // keeps at most GetArgumentArrayLimit values; the rest are dropped
    // (traced).
    void ParseSearchArguments() REQUIRES(GetGlobalLock());
    // Post pairs: URL-encoded bodies are decoded like the search string and
    // lose every character of the postArgFilter setting; multipart values
    // are taken as they are (a file part's value is the file's content;
    // nothing is written to disk).
    void ParsePostArguments() REQUIRES(GetGlobalLock());
    // Each cookie with a value becomes a variable of the cookie scope,
    // stored as outside text. The user reference, client address and client
    // kind cookies, cookies named after a setting or holding a line break
    // (both traced) and cookies longer than 1999 bytes are left out.
    void ParseCookies() REQUIRES(GetGlobalLock());

    // The first value of name in the combined, post or search map; empty
    // when absent. From logging level 3 a missing combined or post argument
    // is traced.
    void GetArgument(const CText& name, CText& value) REQUIRES(GetGlobalLock());
    void GetPostArgument(const CText& name, CText& value) REQUIRES(GetGlobalLock());
    void GetSearchArgument(const CText& name, CText& value);
    // The CGI field whose field name (HTTP_SEARCH_ARGS ... ZARVO_CLIENT)
    // equals name ignoring case; empty for an unknown name.
    void GetCGIFieldByName(const CText& name, CText& value);

    TNameChain<TNamedValueList> searchArguments;
    TNameChain<TNamedValueList> postArguments;
    // Both: the search values of a name come before its post values.
    TNameChain<TNamedValueList> arguments;

private:
    void ReadPostArgFilter(CText& filter) REQUIRES(GetGlobalLock());
    void AssignCookie(std::string_view name, std::string_view value, const CText& cookieScope) REQUIRES(GetGlobalLock());

public:
    // --- User reference (server/UserReference.cpp) ---

    static constexpr uint32_t kUserReferenceMax = 100;
    // Settles userReference from the "_UserReference" search argument (the
    // first one) or else the "Zarvo_UserReference" cookie. The client's
    // text is kept only when it is at most 100 printable bytes without ';',
    // starts with clientAddress (when there is one) and is a key the
    // expiring store already holds; otherwise a new reference is made and
    // newUserReference is set.
    void SettleUserReference() REQUIRES(GetGlobalLock());
    // The part of it that reads only the request's own fields, so Run does
    // it before the lock is taken (SettleUserReference does it itself when
    // it was not): the client's reference is picked and checked for its
    // form and address, and when it fails those, the fresh reference that
    // replaces it is drawn (userReference itself changes only when the
    // reference is settled).
    void PrepareUserReference();
    bool userReferencePrepared = false;
    bool userReferenceMayBeKnown = false;
    CText preparedUserReference;  // the client's reference, picked
    CText preparedClientKey;      // its replacement, when drawn already
    // out := clientAddress followed by a fresh unique key.
    void MakeClientKey(CText& out);
    // The client's address as the forwarding program reported it; set when
    // the request is read.
    CText clientAddress;
    bool newUserReference = false;

    // ===== End of request arguments and user reference =====

    // ===== Configuration changes (server/ConfigVariables.cpp) =====

    // After a page stored a new value of a configuration variable: checks
    // the value once more and applies it to the server and to this request.
    // true when the name may be written back to the configuration files.
    bool CheckConfigVariable(const CText& name, CText& value) REQUIRES(GetGlobalLock());

    // The response text built so far (system$results replaces it).
    CText output;

    // ===== End of configuration changes =====

    // ===== Call stack, action loop, results, debug output and response text =====
    // (server/QueryCallStack.cpp, server/ActionLoop.cpp, server/ResultsGenerator.cpp,
    // server/DebugOutput.cpp, server/ResponseText.cpp)

    // The request's call stack: made by Execute over the request's file,
    // deleted with the request. Null while no request runs.
    std::unique_ptr<TQueryCallStack> callStack;
    // The innermost frame's action, file, file name, directory and action
    // name ("NULL" without an action); null or empty without a call stack.
    TQuerySpecification* GetCurrentAction();
    TZarvoFile* GetCurrentAppFile();
    void GetCurrentAppFileName(CText& name);
    void GetCurrentAppFilePath(CText& path);
    void GetCurrentActionName(CText& name);

    // Slot 17: runs the call stack's actions until none is current or an
    // error output was shown (then the output holds only that).
    virtual void RunActions() REQUIRES(GetGlobalLock());
    // Around a class-file method call: moves the request's output, keys,
    // running executor, connection, push permission, method object,
    // resultSet and pending error records into a new record, and puts them
    // back (the saved errors ahead of the method's own) and frees it.
    MethodContext* SaveMethodContext() REQUIRES(GetGlobalLock());
    void RestoreMethodContext(MethodContext* context) REQUIRES(GetGlobalLock());
    // 1 text, 2 array, 3 object, 4 DOM document: the kind of a method
    // argument's value (a variable reference names the variable).
    int32_t GetValueKind(const CText& value) REQUIRES(GetGlobalLock());
    // Clears the exit, break and continue flags of the meta tag language.
    void ClearLoopControl() { exitRequested = breakRequested = continueRequested = false; }

    // Debug output. debugText holds the HTML rows of the request's debug
    // table; changedVariables the (key, value description) pairs the tags
    // that change variables recorded during one action, ascending by key
    // ignoring case.
    std::vector<std::pair<CText, CText>> changedVariables;
    // "[Application File]" rows: label, tab, the current file name and,
    // withRequest, the search arguments and the post argument names with
    // the lengths of their values (never the values).
    void TraceRequestMarker(const char* label, bool withRequest) REQUIRES(GetGlobalLock());
    void TraceAction(TQuerySpecification* action) REQUIRES(GetGlobalLock());
    // Applies each (name, value) after expanding the name and (unless the
    // expanded name holds "userKey") the value; traced at level 3 with
    // secret values masked.
    void ApplyAssignments(const CGlobalAssignmentArray& assignments) REQUIRES(GetGlobalLock());
    void TraceChangedVariables() REQUIRES(GetGlobalLock());
    void TraceActionResults(const Array* results) REQUIRES(GetGlobalLock());
    void DumpUserVariables() REQUIRES(GetGlobalLock());
    void DumpLocalVariables() REQUIRES(GetGlobalLock());
    // Appends "<hr><table>", the debug rows and "</table>" to output.
    void EndDebugTable();

    // Response text. headerSent: the expanded httpHeader went to the client
    // for this request.
    bool headerSent = false;
    // Set while the httpHeader template is expanded: tag results other than
    // the ones that make header lines (@CRLF, @SETCOOKIES,
    // @USERREFERENCECOOKIE) and the template's own conditional and block
    // text then lose their CR and LF bytes, whatever their ENCODING, so that
    // no value (request input above all) can end the header or add lines.
    bool expandingHeader = false;
    // Sends the expanded httpHeader once per request through FlushOutput.
    void SendHttpHeader() REQUIRES(GetGlobalLock());
    // Slot 18: the final response: the header in front when it was not
    // sent, the output encoded with numeric references when encodeResults
    // is "true". data points into output and stays valid until output
    // changes. The same as PrepareResponse then FinishResponse.
    virtual void GetResponseText(const char*& data, uint32_t& length) REQUIRES(GetGlobalLock());
    // The final response in two steps, so that its encoding and joining
    // run without the process-wide lock: PrepareResponse reads what is
    // shared (the settings; the header's tags) under the lock, and
    // FinishResponse touches only the request's own output.
    struct ResponseParts {
        CText header;         // empty when the header went out already
        bool encode = false;  // encodeResults is "true"
    };
    ResponseParts PrepareResponse() REQUIRES(GetGlobalLock());
    void FinishResponse(ResponseParts& parts);

    // ===== End of call stack, action loop, results, debug output and response text =====

    // ===== Request services the action loop reads (server/RequestServices.cpp) =====
    // Expands the meta tags of path (a name written in an application
    // file), makes it absolute, and gets the file through the server's
    // document cache (one use counted); null when it cannot be had.
    // directory receives the part before the last '/'.
    TZarvoFile* LoadApplicationFileRelative(CText& path, CText& directory) REQUIRES(GetGlobalLock());
    // Whether action accepts the transaction connection.
    bool ActionAcceptsTransaction(TQuerySpecification* action);

    // ===== End of request services the action loop reads =====

    // ===== Paging buttons (datasources/PageButtonTags.cpp) =====
    // out := a one-button form posting back to the running application file
    // with "argumentName=firstRow" (and "&search" when not empty) in its
    // query; the button shows label with every "%d" replaced by rowCount,
    // or is an image button when image is not empty; trailer follows the
    // button inside the form. Every text placed inside an attribute value
    // is HTML-encoded; the trailer is markup and goes in as it is.
    void BuildButtonForm(CText& out, const CText& label, const CText& argumentName,
                         const CText& search, const CText& trailer, const CText& image,
                         uint32_t firstRow, uint32_t rowCount);
    // ===== End of paging buttons =====

    // ===== Data-source seams (datasources/DataSourceThread.cpp) =====
    //
    // What a connection lent to the request asks of it. The action loop sets
    // the current action and executor while it runs one; neither is owned.
    TQuerySpecification* currentAction = nullptr;
    TQueryGenerator* currentGenerator = nullptr;
    // Waits ticks (1/60 s) through the calling thread's sleep, which gives
    // up the process-wide lock meanwhile.
    virtual void SleepTicks(uint32_t ticks);
    // The 1 ms pause between two polls of a busy back end.
    virtual void PollPause();
    // The thread's check point: other requests may take the lock here, and
    // a timed-out request is stopped here.
    virtual void CheckPoint();
    // Drops every error record of the request.
    void ClearErrors();
    // The system variable stripChars: true unless it reads "false" (any
    // letter case).
    bool GetStripCharsSetting() REQUIRES(GetGlobalLock());
    // The server's dataSourceLife in ticks; -1 without a server object.
    int64_t GetDataSourceLifetime() REQUIRES(GetGlobalLock());
    // Rows the last statement other than a search changed, as the database
    // reported them; -1 when unknown. Set by the SQL data sources.
    int32_t affectedRows = -1;
    // The current connection's answers for the result tags: the 1-based
    // column of name among its result's columns (0 when not found, not
    // unique or without a connection; qualifiers may be null), and its last
    // query's total row count (-1 when unknown or without a connection).
    int32_t ConnectionColumnIndex(const CText* owner, const CText* table, const CText& name) const;
    int32_t ConnectionTotalRows() const;
    // ===== End of data-source seams =====

    // ===== Request services (server/RequestServices.cpp) =====

    // CGI field 0-23; another index gives an empty text.
    void GetCGIField(int32_t index, CText& text) const;
    // Does nothing for another index or null data.
    void SetCGIField(int32_t index, const char* data, uint32_t length);
    void GetCookieHeader(CText& text) const;
    void GetDomain(CText& text) const { text.AssignText(domain); }
    // Column of the innermost tag loop; 0 when no loop is open.
    uint32_t GetCurrentColumn() const;
    // Inside an @ROWS, @COLS or @ERRORS loop: @BREAK and @CONTINUE act only
    // while it is set.
    bool inTagLoop = false;
    // Set while a row loop's passes run beside the lock at logging level 0:
    // FORMAT writes no warning then and reads no logging setting
    // (metatags/FormatAttribute.h).
    bool formatWarningsOff = false;
    bool IsInTagLoop() const { return inTagLoop; }
    void SetInTagLoop(bool flag) { inTagLoop = flag; }
    void GetStartRow(CText& text) const { text.AssignText(startRow); }
    // An empty text makes the start row "1".
    void SetStartRow(const CText& text);
    // Reads currencyChar, decimalChar, DBdecimalChar and thousandsChar
    // (without a scope) into the request's number-format fields.
    void ReadNumberSettings() REQUIRES(GetGlobalLock());
    // debugMode ForceOn (true) or ForceOff (false); otherwise the current
    // application file's own Debug flag.
    bool IsDebugMode() REQUIRES(GetGlobalLock());
    // The variable logToResults equals "true" (letter case ignored).
    bool IsLogToResults() REQUIRES(GetGlobalLock());
    // A *Switch setting: the system value, and while that is "on" the
    // application's own value when it has one (an application can only
    // narrow what the server allows).
    void GetFeatureSwitch(const CText& name, CText& value) REQUIRES(GetGlobalLock());
    // The current local time through strftime in the "C" locale: format
    // (with extra appended after a blank, one pair of quotes removed and its
    // tags expanded) or else the request's date, time or timestamp format.
    // %Z is dropped; a result over 127 characters gives an empty text.
    void FormatCurrentDate(CText& out, const CText& format, const CText& extra) REQUIRES(GetGlobalLock());
    void FormatCurrentTime(CText& out, const CText& format, const CText& extra) REQUIRES(GetGlobalLock());
    void FormatCurrentTimestamp(CText& out, const CText& format, const CText& extra) REQUIRES(GetGlobalLock());
    // out := the field named part (CLASS, APPFILENAME, APPFILEPATH,
    // POSITION, NUMBER1, NUMBER2, MESSAGE1, MESSAGE2) of the first error
    // record; empty when there is none or for another name.
    void GetErrorField(const CText& part, CText& out);
    // Cell (1, column) of the results array "__<action>" of the local scope;
    // empty when there is none.
    void GetActionResult(const CText& actionName, uint32_t column, CText& out) REQUIRES(GetGlobalLock());
    // A copy of the variable name and scope find (a reference text follows
    // the reference, within the request's own keys); null when none.
    std::unique_ptr<Variable> LookupVariable(const CText& name, const CText& scope) REQUIRES(GetGlobalLock());
    // The scope id of a scope name or of one of the request's keys, name
    // receiving the scope's long name; 100 (name := the text) otherwise.
    int32_t ResolveScopeName(const CText& scope, CText& name) REQUIRES(GetGlobalLock());
    // The text of an include file through the server's include cache: 0,
    // -2 when it does not exist, another negative error number otherwise.
    int32_t LoadIncludeFile(const CText& fileName, CText& out) REQUIRES(GetGlobalLock());
    // The transaction a begin-transaction action opened. With
    // transactionBlocking on, the request keeps the lock until it ends.
    void SetInExplicitTransaction(bool flag) REQUIRES(GetGlobalLock());
    void SetExplicitTransaction(TDataSource* source) { transactionSource = source; }
    TDataSource* GetExplicitTransaction() const { return transactionSource; }
    // Give the lock up around a call out of the server and take it back:
    // RequestStop, outside work, TestAndClearStop (false when it took the
    // lock back, true when it was not given up).
    void RequestStop();
    bool TestAndClearStop();
    // The most values an array built from one argument may hold
    // (argumentArrayLimit; 0 or unset: 10000).
    uint32_t GetArgumentArrayLimit() REQUIRES(GetGlobalLock());

    // ===== End of request services =====

    // ===== Request execution (server/RequestExecution.cpp) =====
    // Waits, without the process-wide lock, while the application of
    // applicationKey is busy, at most queryTimeout seconds; true when it is
    // not busy (or path is the application's own start-up URL).
    bool WaitForApplication(const CText& path) REQUIRES(GetGlobalLock());
    // Slot 16: runs the open call of a class-file object on this request:
    // the method's actions run in a frame of their own with the object's
    // instance key and a fresh method key; the arguments travel as
    // method-scope variables, Out and InOut ones are written back, and the
    // return value comes back in result (when given) as a text item the
    // object's handler frees. The caller saves and restores the rest of the
    // request around it (SaveMethodContext, RestoreMethodContext).
    virtual void InvokeClassMethod(TZCFObject* object, MetaObj::CMetaObjectItem** result)
        REQUIRES(GetGlobalLock());
    // This request's entry in the server's reaper list (server/Reaper.h).
    // The one field another thread reaches: the reaper's pass marks it,
    // under the list's own mutex and through atomics.
    TReaperEntry reaperEntry;
    // Passes until StopWhenTimedOutInLoop reads the clock again (0: at the
    // next); the request's start sets it to 0.
    uint32_t loopClockCountdown = 0;
    // The monotonic millisecond at which the request's time runs out
    // (TReaperEntry::kNoDeadline without a time-out): a blocking wait ends
    // there at the latest.
    // A context that is not processing a request (tests, the bare class)
    // counts queryTimeout seconds from now.
    int64_t WaitDeadline() const;
    // After a blocking wait bounded by WaitDeadline: a request past its
    // time-out is marked as the reaper would mark it (its next check point
    // stops it); whether it is marked.
    bool MarkWhenTimedOut();
    // The same, and a marked request stops here with the time-out signal;
    // any other request goes on.
    void StopWhenTimedOut();
    // The same for the passes of a loop (rows fetched or written out): the
    // mark is looked at on every pass, the clock on every
    // kLoopClockStride-th and on a request's first, since a pass takes
    // microseconds and a time-out counts seconds.
    void StopWhenTimedOutInLoop();
    static constexpr uint32_t kLoopClockStride = 16;
    // The reaper list of the request's server (null without a server): a
    // blocking call installs its cancel hook there
    // (TRequestReaper::CancelScope).
    TRequestReaper* ReaperList();
    // ===== End of request execution =====

    // ===== Cap on arrays built from outside input (metatags/InputArrayCap.cpp) =====
    // The most cells (rows times columns) an array that a tag or argument
    // builds from outside input may hold: the system variable
    // maxInputArrayCells, 1000000 when it is unset or 0.
    uint32_t GetMaxInputArrayCells() REQUIRES(GetGlobalLock());
    // ===== End of cap on arrays built from outside input =====

    // ===== JavaScript (objects/script/ScriptRunner.cpp) =====
    // Runs script (nothing when it is empty) in the script context of scope
    // and puts the script's value as text into result and, when it ran, into
    // script. Scope "immediate" or "immed" (any letter case) runs in a
    // one-time context; any other scope (empty: unscoped) in the context
    // kept in its variable "__javaScriptContext", made on first use and
    // deleted with the variable. -13 when the engine cannot start or the
    // variable is no script context. Script errors and the time-out (-15)
    // are reported by the run. Under the lock, which is given up while the
    // script runs (objects/script/JavaScript.h).
    void RunJavaScript(CText& script, const CText& scope, CText& result) REQUIRES(GetGlobalLock());
    // ===== End of JavaScript =====

    // ===== URL fetch (metatags/UrlFetchTag.cpp) =====
    // The body of the page at location ("http://host[:port][/path]", HTTP/1.0
    // GET), with a <BASE HREF> for base written after its head tag when base
    // is not empty; otherwise location followed by the reason it failed. An
    // empty agent or from takes the server's own. The process-wide lock is
    // given up for the network work, which the request's time-out bounds;
    // at most threadPoolSize fetches run at once (beyond: -1000 reported).
    CText FetchUrlText(const CText& location, const CText& base, const CText& userAgent,
                       const CText& from) REQUIRES(GetGlobalLock());
    // ===== End of URL fetch =====

    // ===== Direct SQL expansion (metatags/SqlTextEncoding.cpp) =====
    // Set while a DirectDBMS statement is expanded with SQL encoding
    // (dbactions/DirectGenerator.cpp): every tag result is then encoded
    // for an SQL string literal whatever its ENCODING names, and its
    // backslashes are doubled too when sqlBackslashEscapes is set (the
    // connection reads them as escapes).
    bool strictSqlEncoding = false;
    bool sqlBackslashEscapes = false;
    // Doubles the apostrophes of text, and its backslashes under the rule
    // above.
    void EncodeSqlText(CText& text) const;
    // ===== End of direct SQL expansion =====

    // ===== Conditional and variable tags (metatags/IfTags.cpp,
    // metatags/VariableTags.cpp) =====

    // Resolves the @IF, @IFEQUAL or @IFEMPTY block (or one-line @IF) at the
    // start of text and leaves the chosen branch, expanded, in text. name
    // receives the opening tag's name, first and second its first two
    // attributes; tagLength receives the length of the block (unchanged for
    // the one-line form). False, text and tagLength unchanged, when text
    // does not start with such a tag or the block has no end word. found,
    // when given, is where the block's else word and end tag stand in text,
    // as CTagIterator::FindIfBranch gives them (the caller looked them up
    // already): they are not looked for again.
    struct IfBranches {
        uint32_t elseStart = 0;
        uint32_t elseLength = 0;
        uint32_t endStart = 0;
        uint32_t endLength = 0;
    };
    bool EvaluateConditional(CText* text, CText* name, CText* first, CText* second,
                             uint32_t* tagLength, unsigned mode, bool htmlEncode,
                             bool sqlEncode, const IfBranches* found = nullptr) REQUIRES(GetGlobalLock());
    // out holds a reference to a variable (or a variable's name): it becomes
    // the variable's text form: a document's selected nodes, an object's
    // "[Object: ...]", an array's table. tag (may be null) supplies the
    // APREFIX, ASUFFIX, RPREFIX, RSUFFIX, CPREFIX and CSUFFIX overrides.
    // Nothing changes when the variable cannot be found.
    void WriteVariableAsText(CTagIterator* tag, const CText& name, const CText& scope, CText* out) REQUIRES(GetGlobalLock());

    // ===== End of conditional and variable tags =====

    // ===== Pattern and request tags (metatags/PatternTags.cpp,
    // metatags/RequestTags.cpp) =====

    // The SQL text the request's data sources sent last, stored just before
    // sending; emptied by Reset. Read by @SQL.
    CText lastSqlText;

    // ===== End of pattern and request tags =====
};
