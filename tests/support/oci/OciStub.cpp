// A stand-in for the version 7 call-interface client library, built for the
// tests only: the 18 entry points the Oracle data source binds, over SQLite,
// so that real statements run.
//
// Logon: the text "user/password@database" must carry the login
// "zvuser"/"zvpass" (else error 1017); the database is the path of a SQLite
// file. The file is also attached as "sys", so that "sys.x" names its
// tables too, and the server banner comes from a temporary table
// "v$version". Dictionary views (all_catalog, all_tab_columns, ...) are
// whatever tables the test puts into the file.
//
// Statements: "ALTER SESSION ..." is accepted and does nothing; a statement
// starting "LOSE CONNECTION" fails with 3113 (connection lost); one holding
// "/*never*/" is still executing until obreak interrupts it (then 1013), and
// obreak is noted in oci_parsed as "(break)". Every parsed
// text is kept in the temporary table oci_parsed (id, sql), so that a test
// can see what reached the server. Placeholders are SQLite's own ":name".
// Column types come from the declared types (VARCHAR2(n), NUMBER, DATE as
// "YYYY-MM-DD HH:MM:SS", LONG, RAW(n), LONG RAW, ROWID); a value cut to its
// buffer has its whole length, or -2, as indicator. After onbset every
// oexec and ofetch first answers "still executing" once.
//
// The data areas hold the stand-in's slot numbers: the logon area at
// offset 16, the cursor area its own slot at 16 and its logon's at 20, next
// to the fields the caller reads (function type at 2, rows processed at 4,
// return code at 12). Calls may come from several threads; one mutex
// serialises them.

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr const char* kLoginUser = "zvuser";
constexpr const char* kLoginPassword = "zvpass";
// Goes into the setup SQL of olog between single quotes, so it must not hold one itself.
constexpr const char* kBanner = "Oracle7 Server Release 7.3.4.0.0 - Production";

// One output column as odefin registered it. The pointers belong to the caller and are written at
// each ofetch, so they must stay valid until the last fetch. The indicator, returnedLength and
// returnCode may be null; the buffer may not.
struct Define {
    unsigned char* buffer = nullptr;
    int length = 0;
    // The requested external type, which selects the output format in WriteColumn.
    int external = 0;
    int16_t* indicator = nullptr;
    uint16_t* returnedLength = nullptr;
    uint16_t* returnCode = nullptr;
};

// One logon. The object stays in g_sessions after ologof with a null db, because cursors still
// refer to it by slot number.
struct Session {
    sqlite3* db = nullptr;
    bool nonBlocking = false;
    // Set by obreak and cleared only when oexec on a never-ending statement reports the cancel.
    bool interrupted = false;
    int lastCode = 0;
    std::string lastMessage;
};

struct Cursor {
    // The session's slot number, counted from 1, so the index into g_sessions is one less.
    int session = 0;
    sqlite3_stmt* statement = nullptr;
    bool noOperation = false;
    bool never = false;
    // True between a "still executing" answer and the repeated call that does the work.
    bool pendingAnswered = false;
    // Keyed by select-list position, counted from 1.
    std::map<int, Define> defines;
};

// Not recursive: an entry point that holds it must not call another one that takes it.
std::mutex g_mutex;
// Both lists only grow. A slot number therefore never comes to mean another object, and the
// pointers handed out by SessionOf and CursorOf survive a growing vector because the objects live
// on the heap.
std::vector<std::unique_ptr<Session>> g_sessions;
std::vector<std::unique_ptr<Cursor>> g_cursors;

int32_t ReadSlot(const unsigned char* area, size_t offset)
{
    int32_t value = 0;
    // Copied bytewise because the area is a plain byte array with no promised alignment for an
    // int32_t.
    std::memcpy(&value, area + offset, sizeof value);
    return value;
}

void WriteSlot(unsigned char* area, size_t offset, int32_t value)
{
    std::memcpy(area + offset, &value, sizeof value);
}

void SetReturnCode(unsigned char* area, int code)
{
    // The field is 16 bits wide, which holds every code used here; the largest is 12154.
    const int16_t value = static_cast<int16_t>(code);
    std::memcpy(area + 12, &value, sizeof value);
}

void SetRowsProcessed(unsigned char* cda, uint32_t rows)
{
    std::memcpy(cda + 4, &rows, sizeof rows);
}

uint32_t RowsProcessed(const unsigned char* cda)
{
    uint32_t rows = 0;
    std::memcpy(&rows, cda + 4, sizeof rows);
    return rows;
}

void SetFunctionType(unsigned char* cda, int16_t type)
{
    std::memcpy(cda + 2, &type, sizeof type);
}

Session* SessionOf(const unsigned char* lda)
{
    const int32_t slot = ReadSlot(lda, 16);
    // Slot 0 marks an area that is not logged on, which is what a failed olog and ologof leave
    // behind.
    if (slot < 1 || size_t(slot) > g_sessions.size())
        return nullptr;
    return g_sessions[size_t(slot - 1)].get();
}

Cursor* CursorOf(const unsigned char* cda)
{
    const int32_t slot = ReadSlot(cda, 16);
    if (slot < 1 || size_t(slot) > g_cursors.size())
        return nullptr;
    return g_cursors[size_t(slot - 1)].get();
}

// Records a failure on the cursor (and its session, for oerhms).
int Fail(unsigned char* cda, Session* session, int code, const std::string& text)
{
    char message[512];
    // The code is padded to five digits, so 942 reads "ORA-00942: ...". A text too long for the
    // buffer is cut, not overrun.
    std::snprintf(message, sizeof message, "ORA-%05d: %s", code, text.c_str());
    if (session != nullptr) {
        // Kept so that oerhms can give the full text later; without a session only the code
        // survives.
        session->lastCode = code;
        session->lastMessage = message;
    }
    if (cda != nullptr)
        SetReturnCode(cda, code);
    return code;
}

int SqliteFailure(unsigned char* cda, Session* session)
{
    // SQLite has no matching error numbers, so the code is chosen from words in its message: a
    // missing table gives 942, a broken UNIQUE constraint 1, an unknown column 904, and the rest
    // 900.
    const std::string text = sqlite3_errmsg(session->db);
    int code = 900;
    if (text.find("no such table") != std::string::npos)
        code = 942;
    else if (text.find("UNIQUE") != std::string::npos)
        code = 1;
    else if (text.find("no such column") != std::string::npos || text.find("no column named") != std::string::npos)
        code = 904;
    return Fail(cda, session, code, text);
}

bool StartsWithWords(const char* text, const char* words)
{
    while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    // Compares only the beginning and ignores case, so "  alter session set x" matches "ALTER
    // SESSION".
    return strncasecmp(text, words, std::strlen(words)) == 0;
}

std::string UpperDeclared(sqlite3_stmt* statement, int column)
{
    // SQLite knows a declared type only for plain table columns. An expression such as count(*)
    // yields null here, and the empty string then becomes type 1 with size 0 in DescribeType.
    const char* declared = sqlite3_column_decltype(statement, column);
    std::string type = declared != nullptr ? declared : "";
    for (char& c : type)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return type;
}

int DeclaredSize(const std::string& type)
{
    const size_t open = type.find('(');
    // VARCHAR2(20) gives 20 and NUMBER(10,2) gives 10, as atoi stops at the comma; a type without
    // parentheses gives 0.
    return open == std::string::npos ? 0 : std::atoi(type.c_str() + open + 1);
}

// The type code and size odescr reports for a declared type.
void DescribeType(const std::string& type, int16_t& code, int32_t& size)
{
    size = DeclaredSize(type);
    // Must be tested before the plain LONG prefix, which would match LONG RAW as well.
    if (type.rfind("LONG RAW", 0) == 0) {
        code = 24;
    } else if (type.rfind("LONG", 0) == 0) {
        code = 8;
    } else if (type.rfind("RAW", 0) == 0) {
        code = 23;
    } else if (type == "DATE") {
        code = 12;
        // The length of the binary date that WriteColumn produces for external type 12.
        size = 7;
    } else if (type == "ROWID") {
        code = 11;
    } else if (type.rfind("NUMBER", 0) == 0 || type.rfind("INT", 0) == 0 || type == "REAL" ||
               type.rfind("FLOAT", 0) == 0) {
        code = 2;
        // A fixed size that replaces any declared precision, so NUMBER(10,2) reports 22 rather
        // than 10.
        size = 22;
    } else {
        code = 1;
    }
}

// Marks a value cut to its buffer: the indicator holds its whole length,
// or -2 when that does not fit the indicator.
void NoteTruncated(Define& define, int count)
{
    // A value of 20 bytes in a shorter buffer sets the indicator to 20; one of 40000 bytes exceeds
    // 32767 and sets it to -2.
    if (define.indicator != nullptr)
        *define.indicator = count > 32767 ? int16_t(-2) : static_cast<int16_t>(count);
    if (define.returnCode != nullptr)
        *define.returnCode = 1406;
}

// Writes column of the current row into a defined buffer.
void WriteColumn(sqlite3_stmt* statement, int column, Define& define)
{
    // Cleared first, since NoteTruncated may set 1406 further down.
    if (define.returnCode != nullptr)
        *define.returnCode = 0;
    const bool isNull = sqlite3_column_type(statement, column) == SQLITE_NULL;
    // A null value is reported by the indicator -1 alone; the buffer keeps whatever it held
    // before.
    if (define.indicator != nullptr)
        *define.indicator = isNull ? -1 : 0;
    if (define.returnedLength != nullptr)
        *define.returnedLength = 0;
    if (isNull)
        return;
    // The value must be fetched before its size is asked for: the fetch may convert it, and
    // sqlite3_column_bytes then gives the size of the converted form.
    const unsigned char* bytes = static_cast<const unsigned char*>(
        define.external == 23 || define.external == 95 ? sqlite3_column_blob(statement, column)
                                                       : sqlite3_column_text(statement, column));
    const int count = sqlite3_column_bytes(statement, column);
    switch (define.external) {
    case 12: {
        // The defaults stay for parts the text lacks, so a date without a time reads as midnight.
        int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
        std::sscanf(reinterpret_cast<const char*>(bytes), "%d-%d-%d %d:%d:%d", &year, &month,
                    &day, &hour, &minute, &second);
        // Seven bytes: century and year of the century plus 100, month and day as they are, the
        // time parts plus 1. "1998-03-07 14:05:09" becomes 119, 198, 3, 7, 15, 6, 10.
        const unsigned char date[7] = {
            static_cast<unsigned char>(year / 100 + 100), static_cast<unsigned char>(year % 100 + 100),
            static_cast<unsigned char>(month),            static_cast<unsigned char>(day),
            static_cast<unsigned char>(hour + 1),         static_cast<unsigned char>(minute + 1),
            static_cast<unsigned char>(second + 1)};
        std::memcpy(define.buffer, date, sizeof date);
        if (define.returnedLength != nullptr)
            *define.returnedLength = 7;
        return;
    }
    case 94:
    case 95: {
        // For these two types the buffer begins with a 4-byte count. On entry it holds the room
        // for data, on return the bytes written. The caller must set it again before each fetch:
        // after a 7-byte value, the next fetch would otherwise find room for only 7.
        uint32_t room = 0;
        std::memcpy(&room, define.buffer, sizeof room);
        const uint32_t copied = std::min<uint32_t>(room, uint32_t(count));
        std::memcpy(define.buffer + 4, bytes, copied);
        std::memcpy(define.buffer, &copied, sizeof copied);
        // The returned length has 16 bits, so it stops at 65535; the count at the head of the
        // buffer holds the full number.
        if (define.returnedLength != nullptr)
            *define.returnedLength = static_cast<uint16_t>(std::min<uint32_t>(copied, 65535));
        if (copied < uint32_t(count))
            NoteTruncated(define, count);
        return;
    }
    case 23: {
        const int copied = std::min(define.length, count);
        std::memcpy(define.buffer, bytes, size_t(copied));
        if (define.returnedLength != nullptr)
            *define.returnedLength = static_cast<uint16_t>(copied);
        return;
    }
    default: {
        // One byte is kept for the closing NUL: a buffer of 11 takes 10 characters of a
        // 20-character value, and the indicator then says 20.
        const int copied = std::min(define.length - 1, count);
        std::memcpy(define.buffer, bytes, size_t(copied));
        define.buffer[copied] = '\0';
        if (define.returnedLength != nullptr)
            *define.returnedLength = static_cast<uint16_t>(copied);
        if (copied < count)
            NoteTruncated(define, count);
        return;
    }
    }
}

// Whether a non-blocking call answers "still executing" this time.
bool AnswerPending(Cursor& cursor)
{
    const Session& session = *g_sessions[size_t(cursor.session - 1)];
    if (!session.nonBlocking)
        return false;
    // Flips at each call, so the first answers "still executing" and the second goes through.
    // oexec and ofetch share the flag, and a completed pair leaves it false for the next
    // operation.
    cursor.pendingAnswered = !cursor.pendingAnswered;
    return cursor.pendingAnswered;
}

void LogStatement(Session& session, const char* text, int length)
{
    sqlite3_stmt* log = nullptr;
    // The text is bound as a parameter, so quotes in the logged statement need no escaping. A
    // failure to log is ignored and does not disturb the caller.
    if (sqlite3_prepare_v2(session.db, "INSERT INTO temp.oci_parsed(sql) VALUES (?)", -1, &log,
                           nullptr) != SQLITE_OK)
        return;
    sqlite3_bind_text(log, 1, text, length, SQLITE_TRANSIENT);
    sqlite3_step(log);
    sqlite3_finalize(log);
}

}  // namespace

extern "C" {

int olog(unsigned char* lda, unsigned char* /*hda*/, const char* uid, int /*uidl*/,
         const char* /*pswd*/, int /*pswdl*/, const char* /*conn*/, int /*connl*/,
         unsigned /*mode*/)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    // Cleared before any check, so that a failed logon leaves an area that later calls treat as
    // not logged on.
    WriteSlot(lda, 16, 0);
    const std::string text = uid != nullptr ? uid : "";
    const size_t slash = text.find('/');
    // The search for '@' begins at the first slash. In "zvuser/zvpass@/tmp/x.db" the slash is at 6
    // and the '@' at 13, so the password is the 6 characters from 7 and the path is all that
    // follows 13, slashes included.
    const size_t at = text.find('@', slash == std::string::npos ? 0 : slash);
    if (slash == std::string::npos || at == std::string::npos ||
        text.substr(0, slash) != kLoginUser || text.substr(slash + 1, at - slash - 1) != kLoginPassword)
        return Fail(lda, nullptr, 1017, "invalid username/password; logon denied");
    const std::string path = text.substr(at + 1);
    auto session = std::make_unique<Session>();
    if (sqlite3_open_v2(path.c_str(), &session->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed all
        // the same.
        sqlite3_close(session->db);
        return Fail(lda, nullptr, 12154, "could not resolve the connect identifier specified");
    }
    // Another connection may hold a lock on the same file; statements then retry for up to 5
    // seconds before they fail as busy.
    sqlite3_busy_timeout(session->db, 5000);
    // Temporary tables belong to one connection, so each logon has its own banner table and its
    // own oci_parsed, and both vanish when it closes.
    std::string setup = "ATTACH DATABASE '" + path +
                        "' AS sys; CREATE TEMP TABLE \"v$version\"(banner TEXT);"
                        " INSERT INTO temp.\"v$version\" VALUES ('" + kBanner + "');"
                        " CREATE TEMP TABLE oci_parsed(id INTEGER PRIMARY KEY, sql TEXT);";
    if (sqlite3_exec(session->db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(session->db);
        return Fail(lda, nullptr, 12154, "could not prepare the session");
    }
    g_sessions.push_back(std::move(session));
    // The size after the push is the new session's slot number, counted from 1.
    WriteSlot(lda, 16, int32_t(g_sessions.size()));
    SetReturnCode(lda, 0);
    return 0;
}

int ologof(unsigned char* lda)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    Session* session = SessionOf(lda);
    if (session == nullptr)
        return Fail(lda, nullptr, 1012, "not logged on");
    // The v2 form accepts statements that are still open: the connection lingers until oclose
    // finalizes the last of them.
    sqlite3_close_v2(session->db);
    session->db = nullptr;
    WriteSlot(lda, 16, 0);
    return 0;
}

int obreak(unsigned char* lda)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    Session* session = SessionOf(lda);
    if (session == nullptr)
        return Fail(lda, nullptr, 1012, "not logged on");
    // Only leaves a mark. The caller can get the mutex while a statement "runs" because oexec
    // returns its pending answer at once rather than waiting under the lock.
    session->interrupted = true;
    LogStatement(*session, "(break)", -1);
    return 0;
}

int oopen(unsigned char* cda, unsigned char* lda, const char* /*dbn*/, int /*dbnl*/,
          int /*arsize*/, const char* /*uid*/, int /*uidl*/)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    // The caller's cursor area must have at least 64 bytes. Clearing it also sets slot 0, so it
    // counts as closed if the logon check below fails.
    std::memset(cda, 0, 64);
    Session* session = SessionOf(lda);
    if (session == nullptr || session->db == nullptr)
        return Fail(lda, nullptr, 1012, "not logged on");
    auto cursor = std::make_unique<Cursor>();
    cursor->session = ReadSlot(lda, 16);
    g_cursors.push_back(std::move(cursor));
    WriteSlot(cda, 16, int32_t(g_cursors.size()));
    WriteSlot(cda, 20, ReadSlot(lda, 16));
    return 0;
}

int oclose(unsigned char* cda)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    Cursor* cursor = CursorOf(cda);
    if (cursor == nullptr)
        return Fail(cda, nullptr, 1001, "invalid cursor");
    // Finalizing a null statement does nothing, so a cursor that was never parsed closes the same
    // way.
    sqlite3_finalize(cursor->statement);
    cursor->statement = nullptr;
    // From here on, calls with this area fail with 1001.
    WriteSlot(cda, 16, 0);
    return 0;
}

int oparse(unsigned char* cda, const char* sql, int32_t sqll, int /*deferred*/,
           uint32_t /*language*/)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    Cursor* cursor = CursorOf(cda);
    if (cursor == nullptr)
        return Fail(cda, nullptr, 1001, "invalid cursor");
    Session& session = *g_sessions[size_t(cursor->session - 1)];
    SetReturnCode(cda, 0);
    SetRowsProcessed(cda, 0);
    SetFunctionType(cda, 0);
    // A cursor can be parsed again. The old statement goes together with its bound values, and the
    // defines are dropped too, so the caller has to bind and define anew after each parse.
    sqlite3_finalize(cursor->statement);
    cursor->statement = nullptr;
    cursor->defines.clear();
    cursor->noOperation = false;
    cursor->pendingAnswered = false;
    // A negative length means that the text ends at its NUL.
    const int length = sqll < 0 ? int(std::strlen(sql)) : int(sqll);
    cursor->never = std::string(sql, size_t(length)).find("/*never*/") != std::string::npos;
    // Logged before the text is judged, so statements that fail to parse are recorded as well.
    LogStatement(session, sql, length);
    if (StartsWithWords(sql, "ALTER SESSION")) {
        cursor->noOperation = true;
        return 0;
    }
    if (StartsWithWords(sql, "LOSE CONNECTION"))
        return Fail(cda, &session, 3113, "end-of-file on communication channel");
    // An empty text or a lone comment prepares without error but yields no statement, so the null
    // check turns that into a failure too.
    if (sqlite3_prepare_v2(session.db, sql, length, &cursor->statement, nullptr) != SQLITE_OK ||
        cursor->statement == nullptr)
        return SqliteFailure(cda, &session);
    // A statement with result columns is reported as function type 4, everything else as 3.
    const bool select = sqlite3_column_count(cursor->statement) > 0;
    SetFunctionType(cda, select ? 4 : 3);
    return 0;
}

int oexec(unsigned char* cda)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    Cursor* cursor = CursorOf(cda);
    if (cursor == nullptr)
        return Fail(cda, nullptr, 1001, "invalid cursor");
    Session& session = *g_sessions[size_t(cursor->session - 1)];
    // Checked before the pending answer, so such a statement keeps executing even on a session in
    // blocking mode. Once the break is consumed, the next oexec waits for a new one.
    if (cursor->never) {
        if (!session.interrupted)
            return -3123;
        session.interrupted = false;
        return Fail(cda, &session, 1013, "user requested cancel of current operation");
    }
    if (AnswerPending(*cursor))
        return -3123;
    SetReturnCode(cda, 0);
    SetRowsProcessed(cda, 0);
    if (cursor->noOperation)
        return 0;
    if (cursor->statement == nullptr)
        return Fail(cda, &session, 1003, "no statement parsed");
    // Lets the same statement run again from the start; a reset keeps the bound values.
    sqlite3_reset(cursor->statement);
    // A query is not stepped here, so that the first ofetch gets the first row.
    if (sqlite3_column_count(cursor->statement) > 0)
        return 0;
    int rc;
    while ((rc = sqlite3_step(cursor->statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        return SqliteFailure(cda, &session);
    SetRowsProcessed(cda, uint32_t(sqlite3_changes(session.db)));
    return 0;
}

int ofetch(unsigned char* cda)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    Cursor* cursor = CursorOf(cda);
    if (cursor == nullptr)
        return Fail(cda, nullptr, 1001, "invalid cursor");
    if (AnswerPending(*cursor))
        return -3123;
    Session& session = *g_sessions[size_t(cursor->session - 1)];
    SetReturnCode(cda, 0);
    if (cursor->statement == nullptr)
        return Fail(cda, &session, 1002, "fetch out of sequence");
    const int rc = sqlite3_step(cursor->statement);
    if (rc == SQLITE_DONE)
        return Fail(cda, &session, 1403, "no data found");
    if (rc != SQLITE_ROW)
        return SqliteFailure(cda, &session);
    // Positions count from 1 here and from 0 in SQLite.
    for (auto& [position, define] : cursor->defines)
        WriteColumn(cursor->statement, position - 1, define);
    // Adds to the 0 that oexec stored, so after the third row the area says 3.
    SetRowsProcessed(cda, RowsProcessed(cda) + 1);
    return 0;
}

int oexfet(unsigned char* cda, uint32_t /*rows*/, int /*cancel*/, int /*exact*/)
{
    // Takes no lock itself, since oexec and ofetch each do. The loops repeat the call while it
    // answers "still executing"; because the mutex is free between calls, another thread can get
    // its obreak in and end a never-ending statement. One row is fetched, whatever number was
    // asked for.
    int rc;
    while ((rc = oexec(cda)) == -3123) {
    }
    if (rc != 0)
        return rc;
    while ((rc = ofetch(cda)) == -3123) {
    }
    return rc;
}

int odescr(unsigned char* cda, int pos, int32_t* dbsize, int16_t* dbtype, char* name,
           int32_t* namel, int32_t* dsize, int16_t* precision, int16_t* scale, int16_t* nullok)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    Cursor* cursor = CursorOf(cda);
    if (cursor == nullptr)
        return Fail(cda, nullptr, 1001, "invalid cursor");
    Session& session = *g_sessions[size_t(cursor->session - 1)];
    SetReturnCode(cda, 0);
    // A position past the last column fails with 1007, so a caller can describe upwards from 1
    // until that code to learn how many columns there are.
    if (cursor->statement == nullptr || pos < 1 || pos > sqlite3_column_count(cursor->statement))
        return Fail(cda, &session, 1007, "variable not in select list");
    DescribeType(UpperDeclared(cursor->statement, pos - 1), *dbtype, *dbsize);
    std::string column = sqlite3_column_name(cursor->statement, pos - 1);
    for (char& c : column)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // On entry namel holds the room in name, on return the characters copied. A longer name is
    // cut, and no NUL is added.
    const int32_t room = *namel;
    const int32_t copied = std::min<int32_t>(room, int32_t(column.size()));
    std::memcpy(name, column.data(), size_t(copied));
    *namel = copied;
    *dsize = *dbsize;
    *precision = 0;
    *scale = 0;
    *nullok = 1;
    return 0;
}

int odefin(unsigned char* cda, int pos, unsigned char* buf, int bufl, int ftype, int /*scale*/,
           int16_t* indp, const char* /*fmt*/, int /*fmtl*/, int /*fmtt*/, uint16_t* rlen,
           uint16_t* rcode)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    Cursor* cursor = CursorOf(cda);
    if (cursor == nullptr)
        return Fail(cda, nullptr, 1001, "invalid cursor");
    // Only remembers the pointers; the values arrive with ofetch. Defining a position again
    // replaces the earlier entry.
    cursor->defines[pos] = Define{buf, bufl, ftype, indp, rlen, rcode};
    return 0;
}

int obndrv(unsigned char* cda, const char* sqlvar, int sqlvl, unsigned char* progv, int progvl,
           int ftype, int /*scale*/, int16_t* /*indp*/, const char* /*fmt*/, int /*fmtl*/,
           int /*fmtt*/)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    Cursor* cursor = CursorOf(cda);
    if (cursor == nullptr)
        return Fail(cda, nullptr, 1001, "invalid cursor");
    Session& session = *g_sessions[size_t(cursor->session - 1)];
    SetReturnCode(cda, 0);
    // SQLite counts the colon as part of a parameter's name, so the caller must pass ":name" with
    // it.
    const std::string name(sqlvar, sqlvl < 0 ? std::strlen(sqlvar) : size_t(sqlvl));
    // Index 0 stands for an unknown name and also for a cursor without a statement, for example
    // after ALTER SESSION; both give 1036.
    const int index = cursor->statement != nullptr
                          ? sqlite3_bind_parameter_index(cursor->statement, name.c_str())
                          : 0;
    if (index == 0)
        return Fail(cda, &session, 1036, "illegal variable name/number");
    const char* text = reinterpret_cast<const char*>(progv);
    int rc;
    if (ftype == 94 || ftype == 95) {
        uint32_t length = 0;
        // These types carry a 4-byte length ahead of the data. SQLITE_TRANSIENT has SQLite copy
        // the bytes now, so a change to the buffer after the bind does not reach the statement.
        std::memcpy(&length, progv, sizeof length);
        rc = ftype == 95 ? sqlite3_bind_blob(cursor->statement, index, progv + 4, int(length),
                                             SQLITE_TRANSIENT)
                         : sqlite3_bind_text(cursor->statement, index, text + 4, int(length),
                                             SQLITE_TRANSIENT);
    } else {
        // Type 5 ends at its NUL, at most progvl bytes in: "abc" in a 20-byte buffer binds 3
        // characters. The other types bind all progvl bytes.
        const size_t length = ftype == 5 ? strnlen(text, size_t(progvl)) : size_t(progvl);
        rc = sqlite3_bind_text(cursor->statement, index, text, int(length), SQLITE_TRANSIENT);
    }
    return rc == SQLITE_OK ? 0 : SqliteFailure(cda, &session);
}

int ocom(unsigned char* lda)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    Session* session = SessionOf(lda);
    if (session == nullptr)
        return Fail(lda, nullptr, 1012, "not logged on");
    // SQLite is in autocommit mode while no transaction is open, and a COMMIT would then be an
    // error, so there is nothing to do.
    if (!sqlite3_get_autocommit(session->db))
        sqlite3_exec(session->db, "COMMIT", nullptr, nullptr, nullptr);
    return 0;
}

int orol(unsigned char* lda)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    Session* session = SessionOf(lda);
    if (session == nullptr)
        return Fail(lda, nullptr, 1012, "not logged on");
    if (!sqlite3_get_autocommit(session->db))
        sqlite3_exec(session->db, "ROLLBACK", nullptr, nullptr, nullptr);
    return 0;
}

int oerhms(unsigned char* lda, int16_t rcode, char* buf, int bufsiz)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    Session* session = SessionOf(lda);
    char fallback[64];
    std::snprintf(fallback, sizeof fallback, "ORA-%05d: error", int(rcode));
    // The stored text serves only if it belongs to the code asked about. A refused logon has no
    // session, so 1017 reads "ORA-01017: error".
    const std::string text =
        session != nullptr && session->lastCode == rcode ? session->lastMessage : fallback;
    if (bufsiz <= 0)
        return 0;
    // Leaves room for the NUL, which the returned length does not count.
    const int copied = std::min<int>(bufsiz - 1, int(text.size()));
    std::memcpy(buf, text.data(), size_t(copied));
    buf[copied] = '\0';
    return copied;
}

int onbset(unsigned char* lda)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    if (Session* session = SessionOf(lda))
        session->nonBlocking = true;
    return 0;
}

int onbtst(unsigned char* /*lda*/)
{
    return 0;
}

#ifndef OCI_STUB_WITHOUT_ONBCLR
// With OCI_STUB_WITHOUT_ONBCLR defined the library does not export this symbol, and a session once
// set non-blocking stays so.
int onbclr(unsigned char* lda)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    if (Session* session = SessionOf(lda))
        session->nonBlocking = false;
    return 0;
}
#endif

}  // extern "C"
