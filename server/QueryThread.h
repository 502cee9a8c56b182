// TQueryThread: the context of the one request a worker thread serves. Every
// action, executor, data source and tag handler is handed the request's
// TQueryThread and reads and writes the request's state through it.
//
// The class is the meeting point of the subsystems: each subsystem
// implements its own member functions in its own folder (the meta tag
// driver in metatags/). It grows with the subsystems; the sections below
// hold what exists so far.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Text.h"
#include "metatags/MetaTagHandler.h"
#include "server/ErrorRecords.h"

class TQueryApplication;
class Variable;

class TQueryThread {
public:
    // server: the server object whose variables the request reaches; null
    // stands for the process's server object (g_QueryApplication).
    explicit TQueryThread(TQueryApplication* serverObject = nullptr) : server(serverObject) {}
    virtual ~TQueryThread() = default;

    TQueryThread(const TQueryThread&) = delete;
    TQueryThread& operator=(const TQueryThread&) = delete;

    // --- Meta tag substitution (metatags/ExpandMetaTags.cpp) ---

    // Expands the meta tags of text in place, up to endPosition
    // (kExpandToEnd: the whole text). mode is kExpandNormal or
    // kExpandRestricted. htmlEncode and sqlEncode are the default encodings
    // of tag output (SQL wins); referencesAsText renders array, object and
    // document references as text. Re-entrant: handlers call it on attribute
    // values and block bodies.
    void ExpandMetaTags(CText* text, uint32_t endPosition, unsigned mode, bool htmlEncode,
                        bool referencesAsText, bool sqlEncode);

    // --- Error records of the request (server/ErrorRecords.cpp) ---

    // Adds the error of the table row for errorNumber (a number without a
    // row gives "Unknown error"); a non-null detail text replaces the hint.
    // This is how nearly every part of the system reports a failure.
    void ReportError(int32_t errorNumber, const CText* detail = nullptr);
    // Adds an error whose class or numbers do not come from the table
    // (script errors, method-call errors). Null messages are empty.
    void AddErrorRecord(uint32_t errorClass, int32_t number1, int32_t number2,
                        const char* message1, const char* message2);
    // Completes the record with where the request stands (position, file
    // name and path), appends it and traces it.
    void AddError(ErrorRecord& record);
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
    void GetUserKey(CText& key);
    // The key of scope id 1 (user), 2 (local), 4 (domain), 5 (application),
    // 6 (cookie), 7 (instance) or 8 (method); empty for any other id.
    void GetScopeKey(int32_t scopeId, CText& key);
    // The scope id of text when it equals (letter case ignored) one of the
    // request's keys: local 2, method 8, instance 7, application 5, cookie 6,
    // domain 4, user 1, tried in that order; 100 for none or an empty text.
    int32_t ScopeOfKey(const CText& text);

    // The key texts. Request keys (local, cookie, method) begin with "__".
    CText userReference;
    CText localKey;
    CText cookieKey;
    CText applicationKey;
    CText userKeyCache;
    CText instanceKey;
    CText methodKey;
    CText domainKey;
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
    std::unique_ptr<Variable> ParseVariableReference(const CText& text);
    // "__t" followed by the counter, which then counts on: unique for the
    // life of the worker.
    CText MakeTempVariableName();
    uint32_t tempVariableCounter = 0;

    // The server object of the request; see the constructor.
    TQueryApplication* server = nullptr;
    // The server object the request works with.
    TQueryApplication* Server() const;

    // --- Request services the file loader relies on ---

    // True when the request has a client connection through which files can
    // be fetched; a request without one reads files from disk.
    virtual bool HasConnection() const { return false; }
    // Fetches the file name through the client connection into buffer (size
    // bytes, owned by the caller); false when it cannot.
    virtual bool GetNetworkFile(const CText& /*name*/, std::unique_ptr<char[]>& /*buffer*/,
                                uint32_t& /*size*/)
    {
        return false;
    }
    // The request's logging level: 3 in debug mode, else the application's
    // loggingLevel.
    uint32_t GetLoggingLevel() const { return loggingLevel; }
    uint32_t loggingLevel = 0;
    // One debug line of the request, written to the server log under the
    // category "DEBUG" (server/DebugRows.cpp).
    void AddDebugRow(const CText& text);

    // --- Request flags ---

    // Set by the action loop while an action's results are rendered (and
    // only when the request had no errors then): tag expansion stops at the
    // first tag after which the request has an error.
    bool stopOnError = false;
};
