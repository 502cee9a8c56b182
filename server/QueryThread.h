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

#include "metatags/MetaTagHandler.h"
#include "server/ErrorRecords.h"

class TQueryThread {
public:
    TQueryThread() = default;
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

    // --- Request flags ---

    // Set by the action loop while an action's results are rendered (and
    // only when the request had no errors then): tag expansion stops at the
    // first tag after which the request has an error.
    bool stopOnError = false;
};
