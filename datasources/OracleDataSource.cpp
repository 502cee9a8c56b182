// The Oracle data source: logon and logoff, the cursor, statement
// execution with bound parameters and long literals, transactions,
// literals and the library's messages. Fetching, column values and the
// catalog are in OracleResults.cpp.

#include "datasources/OracleDataSource.h"

#include <cstring>
#include <optional>
#include <string>

#include "appfiles/QueryAction.h"
#include "server/ErrorRecords.h"
#include "server/QueryThread.h"
#include "server/ServerStatistics.h"
#include "threads/Threads.h"

namespace {

constexpr uint32_t kMaxLogonText = 100;
// Longer statements, and literals at least this long, go to the server as
// bound values: the server refuses longer literals.
constexpr uint32_t kLongStatement = 2000;
// Measured between the outer quotes, with a doubled quote counted as two: 1998 letters and one
// doubled quote make 2000 and are bound. With its own quotes such a literal takes 2002 characters,
// so a statement of at most kLongStatement characters cannot contain one.
constexpr uint32_t kLongLiteral = 2000;
constexpr uint32_t kLongestTextParam = 65535;
constexpr uint32_t kPlaceholderMax = 31;
// The library's external types.
constexpr int kExternalString = 5;
constexpr int kExternalLongText = 94;
constexpr int kExternalLongRaw = 95;
constexpr int16_t kFunctionSelect = 4;
constexpr uint32_t kLanguageNative = 2;

// Codes with which the server reports that the connection is gone.
constexpr int32_t kLostConnectionCodes[] = {1012, 28, 3114, 3113, 1092, 600, 12571};

// A listed code, such as 3113, makes NextDriverMessage drop the connection; any other code leaves
// it open.
bool IsLostConnection(int32_t code)
{
    for (int32_t lost : kLostConnectionCodes) {
        if (lost == code)
            return true;
    }
    return false;
}

// Type codes of bound parameters that are sent as text.
constexpr uint32_t kTextParamTypes[] = {
    FourCharCode("rowi"), FourCharCode("dobl"), FourCharCode("date"), FourCharCode("deci"),
    FourCharCode("floa"), FourCharCode("long"), FourCharCode("tims"), FourCharCode("shor"),
    FourCharCode("text"), FourCharCode("time"), FourCharCode("vcha")};
constexpr uint32_t kRawParamTypes[] = {FourCharCode("biny"), FourCharCode("lbin"),
                                       FourCharCode("vbin")};

template <size_t N>
bool IsOneOf(uint32_t type, const uint32_t (&codes)[N])
{
    for (uint32_t code : codes) {
        if (code == type)
            return true;
    }
    return false;
}

// Builds the name that stands in the statement text, such as :v3 for the third unnamed parameter
// or :id for one named id. BindParameter and BindAllParameters must call it with the same number,
// or the bound value finds no placeholder.
void MakePlaceholder(const CText& paramName, uint32_t number, CText& placeholder)
{
    placeholder.AssignChar(':');
    if (!paramName.IsEmpty()) {
        placeholder.AppendText(paramName);
    } else {
        placeholder.AppendChar('v');
        placeholder.AppendULong(number);
    }
}

// Where the literal opened by the quote at open ends: the next quote that
// is not one of a doubled pair; npos when it never closes.
size_t ClosingQuote(const char* text, size_t count, size_t open)
{
    // In 'it''s', opened at 0, the quotes at 3 and 4 form a pair and are stepped over together, so
    // the answer is 6. A quote that is the last character has no partner and closes the literal.
    for (size_t at = open + 1; at < count; ++at) {
        if (text[at] != '\'')
            continue;
        if (at + 1 < count && text[at + 1] == '\'') {
            ++at;
            continue;
        }
        return at;
    }
    return static_cast<size_t>(-1);
}

}  // namespace

// ---- The logon -------------------------------------------------------------------

TOCIConnection::TOCIConnection(const CText& logonText)
{
    if (!IsOCILoaded() || logonText.IsEmpty())
        return;
    std::memset(hostArea, 0, sizeof hostArea);
    int rc;
    do {
        // A length of -1 marks text that ends at its NUL. No separate password is passed because
        // logonText already contains it.
        rc = OCI().olog(logonArea, hostArea, logonText.GetString(), -1, nullptr, -1, nullptr, -1,
                        0);
    } while (rc == kOciStillExecuting);
    if (rc != 0)
        return;
    // Switches the logon to non-blocking calls, which from here on may answer kOciStillExecuting.
    // RunUntilDone polls for that answer, which is what lets a request be stopped while its
    // statement runs.
    OCI().onbset(logonArea);
    loggedOn = 1;
}

TOCIConnection::~TOCIConnection()
{
    if (loggedOn != 0 && IsOCILoaded())
        OCI().ologof(logonArea);
}

// ---- Construction ------------------------------------------------------------------

TOCIDataSource::TOCIDataSource(TQueryThread* ownerThread, const char* nameText,
                               const char* hostText)
    : TDataSource(ownerThread, nameText, hostText), dbmsName("Oracle"), serverVersion("07")
{
    // Every primitive checks the library itself.
    LoadOCILibrary();
}

TOCIDataSource::~TOCIDataSource()
{
    ClearBoundParams();
}

void TOCIDataSource::GetServerInfo(CText& text) const
{
    text.AssignText(dbmsName);
    text.AppendChar('/');
    text.AppendText(serverVersion);
}

// ---- Calls into the library ----------------------------------------------------------

int TOCIDataSource::RunCall(const std::function<int()>& call)
{
    // A local object, so that the lock is taken back when the scope ends, also when the call
    // throws. It stays empty when the byte is not set, and the call then runs under the lock.
    std::optional<GlobalLockGap> gap;
    if (releaseLockForDriverCalls != 0)
        gap.emplace();
    return call();
}

// Repeats the same call until it answers something other than kOciStillExecuting, as the library's
// non-blocking mode requires. What the call captures must therefore stay alive and unchanged
// between the rounds. The logon area serves only to break the call when the request is stopped;
// with null no break is sent.
int TOCIDataSource::RunUntilDone(const std::function<int()>& call, unsigned char* logonArea)
{
    int rc = RunCall(call);
    while (rc == kOciStillExecuting) {
        WaitForOCI(logonArea);
        rc = RunCall(call);
    }
    return rc;
}

void TOCIDataSource::WaitForOCI(unsigned char* logonArea)
{
    if (owner == nullptr)
        return;
    try {
        // A pause between polls, so that a statement that runs for long
        // does not keep a core busy.
        owner->PollPause();
        owner->CheckPoint();
    } catch (...) {
        // The request is being stopped: the call it leaves behind must not
        // go on running on the server, and the connection is not lent
        // again.
        if (IsOCILoaded() && logonArea != nullptr)
            OCI().obreak(logonArea);
        MarkNotAlive();
        throw;
    }
}

void TOCIDataSource::CheckPointAfterCall()
{
    if (owner != nullptr)
        owner->CheckPoint();
}

// The cursor area is a block of bytes laid out by the library: a 16-bit statement type at byte 2,
// a 32-bit row count at byte 4 and a 16-bit return code at byte 12. Copying the bytes out avoids a
// read through a misaligned or wrongly typed pointer.
int16_t TOCIDataSource::CursorFunctionType() const
{
    int16_t value = 0;
    std::memcpy(&value, cursorArea + 2, sizeof value);
    return value;
}

uint32_t TOCIDataSource::CursorRowsProcessed() const
{
    uint32_t value = 0;
    std::memcpy(&value, cursorArea + 4, sizeof value);
    return value;
}

int16_t TOCIDataSource::CursorReturnCode() const
{
    int16_t value = 0;
    std::memcpy(&value, cursorArea + 12, sizeof value);
    return value;
}

void TOCIDataSource::FetchErrorText()
{
    if (!IsOCILoaded())
        return;
    const int length =
        OCI().oerhms(LogonArea(), CursorReturnCode(), errorText, int(sizeof errorText));
    // A negative length counts as no text and a longer one is cut to the buffer, so
    // NextDriverMessage does not read past errorText.
    errorTextLength = length < 0 ? 0 : std::min<int32_t>(length, int32_t(sizeof errorText));
}

// With deferred set the library may hold the parse back until a later call needs it, so a syntax
// error can show up only at the describe or the execute. A length of -1 means that the text ends
// at its NUL.
int16_t TOCIDataSource::ParseStatement(const char* text, bool deferred, int32_t length)
{
    if (text == nullptr || *text == '\0')
        return kDsGeneralError;
    if (!IsOCILoaded())
        return kDsNoClientLibrary;
    const int rc = RunUntilDone(
        [&] { return OCI().oparse(cursorArea, text, length, deferred ? 1 : 0, kLanguageNative); },
        LogonArea());
    if (IsOCIError(rc) || IsOCIError(CursorReturnCode())) {
        FetchErrorText();
        return kDsGeneralError;
    }
    CheckPointAfterCall();
    return kDsOk;
}

int16_t TOCIDataSource::ExecuteCursor()
{
    if (!IsOCILoaded())
        return kDsNoClientLibrary;
    const int rc = RunUntilDone([&] { return OCI().oexec(cursorArea); }, LogonArea());
    if (IsOCIError(rc) || IsOCIError(CursorReturnCode())) {
        FetchErrorText();
        return kDsGeneralError;
    }
    CheckPointAfterCall();
    return kDsOk;
}

int16_t TOCIDataSource::ExecuteFetch(uint32_t rows, int cancel, int exact)
{
    if (!IsOCILoaded())
        return kDsNoClientLibrary;
    const int rc = RunUntilDone([&] { return OCI().oexfet(cursorArea, rows, cancel, exact); },
                                LogonArea());
    if (IsOCIError(rc) || IsOCIError(CursorReturnCode())) {
        FetchErrorText();
        return kDsGeneralError;
    }
    CheckPointAfterCall();
    return kDsOk;
}

int16_t TOCIDataSource::DescribeColumn(int position, OCIColumnDescription& d)
{
    if (!IsOCILoaded())
        return kDsNoClientLibrary;
    // Goes in as the room of the name buffer and comes back as the length of the name, so it is
    // set anew for each describe.
    d.nameLength = int32_t(sizeof d.name);
    RunUntilDone(
        [&] {
            return OCI().odescr(cursorArea, position, &d.databaseSize, &d.dataType, d.name,
                                &d.nameLength, &d.displaySize, &d.precision, &d.scale,
                                &d.nullable);
        },
        LogonArea());
    // The cursor's code decides, not the answer of the call. It is returned as it is instead of as
    // kDsGeneralError, so that a caller can tell a position past the last column from another
    // failure.
    const int16_t code = CursorReturnCode();
    if (IsOCIError(code)) {
        FetchErrorText();
        return code;
    }
    CheckPointAfterCall();
    return kDsOk;
}

int16_t TOCIDataSource::ExecuteImmediate(const char* text)
{
    const int16_t result = ParseStatement(text, false, -1);
    return result != kDsOk ? result : ExecuteCursor();
}

// ---- Connecting --------------------------------------------------------------------

void TOCIDataSource::BuildLogonText(CText& text) const REQUIRES(GetGlobalLock())
{
    // The slash and the at sign are put in even when the parts around them are empty: user u,
    // password p and name db give u/p@db, while no user and no password give /@db. The caller has
    // to wipe the text after use.
    text.Empty();
    if (!userName.IsEmpty())
        text.AppendText(userName);
    text.AppendChar('/');
    if (!password.IsEmpty())
        text.AppendText(password);
    text.AppendChar('@');
    CText expanded;
    GetExpandedName(expanded);
    if (!expanded.IsEmpty())
        text.AppendText(expanded);
}

int16_t TOCIDataSource::OpenCursor()
{
    if (!IsOCILoaded())
        return kDsNoClientLibrary;
    unsigned char* lda = LogonArea();
    const int rc = RunUntilDone(
        [&] { return OCI().oopen(cursorArea, lda, nullptr, -1, -1, nullptr, -1); }, nullptr);
    if (IsOCIError(rc)) {
        FetchErrorText();
        CollectDriverMessages();
        return kDsCannotConnect;
    }
    CheckPointAfterCall();
    cursorOpen = 1;
    return kDsOk;
}

int16_t TOCIDataSource::OpenConnection(bool /*inTransaction*/)
{
    connectionMade = 0;
    CText logonText;
    BuildLogonText(logonText);
    // A text of 100 characters is passed on, one of 101 is refused here. The returns from here on
    // clear the whole capacity of the buffer, not just the characters in use.
    if (logonText.GetCharCount() > kMaxLogonText) {
        std::memset(logonText.GetBuffer(), 0, logonText.GetCapacity());
        return kDsCannotConnect;
    }
    if (!IsOCILoaded()) {
        std::memset(logonText.GetBuffer(), 0, logonText.GetCapacity());
        return kDsNoClientLibrary;
    }
    {
        std::optional<GlobalLockGap> gap;
        if (releaseLockForDriverCalls != 0)
            gap.emplace();
        logon = std::make_unique<TOCIConnection>(logonText);
    }
    // The text holds the password.
    std::memset(logonText.GetBuffer(), 0, logonText.GetCapacity());
    connectionMade = 1;

    // A refused logon leaves the logon data area with its error, so the
    // cursor is never opened on it.
    int16_t result = kDsCannotConnect;
    if (logon->IsLoggedOn())
        result = OpenCursor();
    if (result != kDsOk) {
        logon.reset();
        connectionMade = 0;
        return result;
    }

    // Makes the point the decimal character and the comma the group separator whatever the
    // session's language settings are, so that numbers arrive as text in one form. The result is
    // not looked at: a failure here does not undo the connection.
    ExecuteImmediate("ALTER SESSION SET NLS_NUMERIC_CHARACTERS = '.,'");
    ReadServerBanner();
    // BeginTransaction only records the transaction, so one begun before the connection existed
    // gets its isolation applied now.
    if (transaction.IsActive())
        SetTransactionIsolation(transaction.GetArgument());
    if (statistics != nullptr)
        statistics->ConnectionOpened();
    return kDsOk;
}

// Replaces the default name and version with those in the first row of the version view. Each
// failure returns early and keeps the defaults, so connecting does not depend on it. It parses on
// the object's one cursor, so it has to run before a request's own statement does.
void TOCIDataSource::ReadServerBanner()
{
    if (!logon || ParseStatement("select banner from v$version", true, -1) != kDsOk)
        return;
    OCIDefine banner;
    banner.text.assign(500, '\0');
    const int rc = RunUntilDone(
        [&] {
            return OCI().odefin(cursorArea, 1, reinterpret_cast<unsigned char*>(banner.text.data()),
                                int(banner.text.size()), kExternalString, -1, &banner.indicator,
                                nullptr, -1, -1, &banner.returnedLength, &banner.returnCode);
        },
        LogonArea());
    if (IsOCIError(rc) || ExecuteFetch(1, 0, 0) != kDsOk)
        return;
    banner.text.back() = '\0';
    const char* text = banner.text.data();
    const char* blank = std::strchr(text, ' ');
    if (*text == '\0' || blank == nullptr)
        return;
    dbmsName.AssignBytes(text, uint32_t(blank - text));
    serverVersion.Empty();
    // Collects the digits and dots after the first blank: a banner reading Abc Release 7.3 gives
    // the name Abc and the version 7.3.
    for (const char* p = blank; *p != '\0'; ++p) {
        if (std::strchr("0123456789.", *p) != nullptr)
            serverVersion.AppendChar(*p);
    }
}

int16_t TOCIDataSource::CloseConnection(bool /*flag*/)
{
    return Logoff();
}

int16_t TOCIDataSource::Logoff()
{
    if (connectionMade == 0 && cursorOpen == 0)
        return kDsOk;
    // The transaction ends first because EndWork needs the logon, and the cursor is closed next
    // because it was opened on that logon.
    if (transaction.IsActive())
        EndTransaction(false);
    if (!IsOCILoaded())
        return kDsNoClientLibrary;
    if (cursorOpen != 0)
        RunCall([&] { return OCI().oclose(cursorArea); });
    {
        std::optional<GlobalLockGap> gap;
        if (releaseLockForDriverCalls != 0)
            gap.emplace();
        logon.reset();
    }
    if (statistics != nullptr)
        statistics->ConnectionClosed();
    connectionMade = 0;
    cursorOpen = 0;
    alive = 0;
    return kDsOk;
}

// ---- Statements ----------------------------------------------------------------------

int16_t TOCIDataSource::ExecuteStatement(const void* statement)
{
    if (statement == nullptr)
        return kDsGeneralError;
    return ExecuteOCI(*static_cast<const CText*>(statement));
}

int16_t TOCIDataSource::ExecuteOCI(const CText& sql)
{
    if (connectionMade == 0 || cursorOpen == 0)
        return kDsNoConnection;
    if (sql.IsEmpty())
        return kDsGeneralError;
    statementText = sql;
    SetLastSQL(sql);
    if (owner != nullptr)
        owner->lastSqlText = sql;

    // Has to come before the carriage returns are replaced: a literal that contains one is moved
    // into a bound value and so keeps it.
    if (statementText.GetCharCount() > kLongStatement ||
        std::memchr(statementText.GetString(), '\r', statementText.GetCharCount()) != nullptr)
        BindLongLiterals();
    // The returns still left were not moved into bound values. They become line feeds one for one,
    // so the length stays the same.
    if (std::memchr(statementText.GetString(), '\r', statementText.GetCharCount()) != nullptr) {
        CText lines;
        lines.SetCapacity(statementText.GetCharCount() + 1);
        const char* text = statementText.GetString();
        for (uint32_t i = 0; i < statementText.GetCharCount(); ++i)
            lines.AppendChar(text[i] == '\r' ? '\n' : text[i]);
        statementText = lines;
    }

    int16_t result = ParseStatement(statementText.GetString(), true,
                                    int32_t(statementText.GetCharCount()));
    if (result != kDsOk)
        return result;
    // Values and result columns can be attached only once the statement is parsed, and they must
    // be in place before the execute, which reads the bound values.
    if (BindAllParameters() != kDsOk)
        return kDsGeneralError;
    ClearColumns();
    if (CursorFunctionType() == kFunctionSelect && DefineColumns() != kDsOk)
        return kDsGeneralError;
    result = ExecuteCursor();
    if (result != kDsOk)
        return result;
    // The cursor's row count is taken as the affected rows except during a search action; without
    // a current action it is taken too.
    if (owner != nullptr &&
        (owner->currentAction == nullptr || owner->currentAction->GetTypeCode() != kActionSearch))
        owner->affectedRows = static_cast<int32_t>(CursorRowsProcessed());
    return kDsOk;
}

// Copies the statement piece by piece and puts a placeholder where a literal was moved into a
// bound parameter. When the first parameter is a literal of 2500 characters, :v1 takes its place,
// quotes included. Numbers go on from the parameters that are already bound.
void TOCIDataSource::BindLongLiterals()
{
    const char* text = statementText.GetString();
    const size_t count = statementText.GetCharCount();
    std::string out;
    out.reserve(count);
    size_t at = 0;
    while (at < count) {
        const char* quote = static_cast<const char*>(std::memchr(text + at, '\'', count - at));
        if (quote == nullptr)
            break;
        const size_t open = size_t(quote - text);
        const size_t close = ClosingQuote(text, count, open);
        // A literal that never closes ends the scan; the text from at on is copied unchanged after
        // the loop.
        if (close == static_cast<size_t>(-1))
            break;
        out.append(text + at, open - at);
        const size_t length = close - open - 1;
        const bool hasReturn = std::memchr(text + open + 1, '\r', length) != nullptr;
        bool bound = false;
        if (length >= kLongLiteral || hasReturn) {
            std::string content;
            content.reserve(length);
            // A doubled quote is one character of the value: a''b has a length of 4 here and
            // yields the three characters a'b. ClosingQuote stops at the first unpaired quote, so
            // each quote met in this range is followed by its twin, which can be skipped.
            for (size_t i = open + 1; i < close; ++i) {
                content.push_back(text[i]);
                if (text[i] == '\'')
                    ++i;
            }
            CText value;
            value.AssignBytes(content.data(), uint32_t(content.size()));
            bound = BindParameter(value, FourCharCode("vcha"), 0, 0, 0, nullptr);
            if (bound)
                out.append(value.GetString(), value.GetCharCount());
        }
        if (!bound)
            out.append(text + open, close + 1 - open);
        at = close + 1;
    }
    if (at < count)
        out.append(text + at, count - at);
    statementText.AssignBytes(out.data(), uint32_t(out.size()));
}

bool TOCIDataSource::BindParameter(CText& value, uint32_t type, uint32_t direction,
                                   uint32_t size, uint32_t scale, const CText* paramName)
{
    if (!TDataSource::BindParameter(value, type, direction, size, scale, paramName))
        return false;
    // Overwrites value only after the base class has taken the parameter. The count has to include
    // the new parameter by now, so that the first one gets number 1, as k + 1 gives it in
    // BindAllParameters.
    MakePlaceholder(paramName != nullptr ? *paramName : CText(), GetBoundParamCount(), value);
    return true;
}

// Gives the library the addresses of the values, which it reads when the cursor is executed.
// Neither boundParams nor longValues may change between this call and ExecuteCursor.
int16_t TOCIDataSource::BindAllParameters()
{
    longValues.clear();
    if (boundParams.empty())
        return kDsOk;
    for (size_t k = 0; k < boundParams.size(); ++k) {
        TBoundParam& param = boundParams[k];
        CText placeholder;
        MakePlaceholder(param.name, uint32_t(k + 1), placeholder);
        if (placeholder.GetCharCount() > kPlaceholderMax)
            placeholder.KeepRange(0, kPlaceholderMax);

        const uint32_t count = param.value.GetCharCount();
        // The choice for types in neither list, and also for text of more than 65535 bytes.
        int external = kExternalLongText;
        if (IsOneOf(param.type, kTextParamTypes))
            external = count <= kLongestTextParam ? kExternalString : kExternalLongText;
        else if (IsOneOf(param.type, kRawParamTypes))
            external = kExternalLongRaw;

        unsigned char* value = reinterpret_cast<unsigned char*>(param.value.GetBuffer());
        int valueLength = int(param.value.GetCapacity());
        if (external != kExternalString) {
            // A 4-byte length, then the bytes.
            const uint32_t length = count;
            // A value of 3 bytes makes a buffer of 7: the number 3 in the machine's byte order,
            // then the bytes themselves. An empty value is just the 4 bytes of its length.
            std::vector<unsigned char> prefixed(sizeof length + length);
            std::memcpy(prefixed.data(), &length, sizeof length);
            if (length > 0)
                std::memcpy(prefixed.data() + sizeof length, param.value.GetString(), length);
            // Moving the buffer keeps its heap block, so the addresses bound for earlier
            // parameters stay valid as longValues grows.
            longValues.push_back(std::move(prefixed));
            value = longValues.back().data();
            valueLength = -1;
        }
        if (!IsOCILoaded())
            return kDsNoClientLibrary;
        RunUntilDone(
            [&] {
                return OCI().obndrv(cursorArea, placeholder.GetString(),
                                    int(placeholder.GetCharCount()), value, valueLength, external,
                                    -1, nullptr, nullptr, -1, -1);
            },
            LogonArea());
        if (IsOCIError(CursorReturnCode())) {
            FetchErrorText();
            return kDsNoMemory;
        }
        CheckPointAfterCall();
    }
    return kDsOk;
}

// ---- Transactions --------------------------------------------------------------------

int16_t TOCIDataSource::EndWork(bool commit)
{
    if (!IsOCILoaded())
        return kDsNoClientLibrary;
    if (!logon)
        return kDsNoConnection;
    unsigned char* lda = LogonArea();
    const int rc = RunUntilDone([&] { return commit ? OCI().ocom(lda) : OCI().orol(lda); }, lda);
    if (IsOCIError(rc)) {
        FetchErrorText();
        return kDsGeneralError;
    }
    // A commit that went through returns without a checkpoint, because a stop thrown at this point
    // would make finished work look as if it had failed.
    if (!commit)
        CheckPointAfterCall();
    return kDsOk;
}

int16_t TOCIDataSource::CommitWork()
{
    return EndWork(true);
}

int16_t TOCIDataSource::RollbackWork()
{
    return EndWork(false);
}

// Sends nothing to the server, which opens a transaction by itself at the first change.
void TOCIDataSource::BeginTransaction(uint8_t mode, uint32_t isolation)
{
    transaction.Begin(mode, isolation);
}

bool TOCIDataSource::SetDefaultIsolation()
{
    ExecuteImmediate("ALTER SESSION ISOLATION_LEVEL READ COMMITTED");
    return true;
}

void TOCIDataSource::SetTransactionIsolation(uint32_t /*mode*/)
{
    if (transaction.GetArgument() == 2)
        ExecuteImmediate("ALTER SESSION ISOLATION_LEVEL SERIALIZABLE");
}

// ---- Literals ------------------------------------------------------------------------

void TOCIDataSource::FormatDateLiteral(CText& value, const CText& inputFormat)
{
    // Turns the value into a call that the server evaluates, such as
    // TO_DATE('2001-03-05','YYYY-MM-DD'). The percent fields are filled in on this side; the
    // second string is the server's own mask and must describe the same layout.
    FormatDateTime(value, inputFormat, CText("TO_DATE('%Y-%m-%d','YYYY-MM-DD')"));
}

void TOCIDataSource::FormatTimeLiteral(CText& value, const CText& inputFormat)
{
    // The text has no date, so the server completes it with the first day of the current month;
    // only the time part carries meaning.
    FormatDateTime(value, inputFormat, CText("TO_DATE('%H:%M:%S','HH24:MI:SS')"));
}

void TOCIDataSource::FormatTimestampLiteral(CText& value, const CText& inputFormat)
{
    FormatDateTime(value, inputFormat,
                   CText("TO_DATE('%Y-%m-%d %H:%M:%S','YYYY-MM-DD HH24:MI:SS')"));
}

// ---- Messages ------------------------------------------------------------------------

int16_t TOCIDataSource::NextDriverMessage(ErrorRecord& record)
{
    // No kept text means no further message. The length is set to 0 below, so a caller that asks
    // until it is refused gets one message for each failure.
    if (errorTextLength < 1)
        return kDsGeneralError;
    const int32_t code = CursorReturnCode();
    record.errorClass = kErrorClassDBMS;
    record.number1 = code;
    record.number2 = 0;
    if (errorTextLength > int32_t(sizeof errorText))
        return kDsGeneralError;
    CText text;
    text.AssignBytes(errorText, uint32_t(errorTextLength));
    errorTextLength = 0;
    errorText[0] = '\0';
    const bool lost = IsLostConnection(code);
    // For a lost connection the owner's request gets the record of kDsConnectionLost; without an
    // owner the server's own text is kept.
    if (lost && owner != nullptr) {
        ErrorRecordFromNumber(kDsConnectionLost, record);
    } else {
        record.message1.AssignCut(text.GetString(), text.GetCharCount());
        record.message2 = "";
    }
    // Waits until the record is filled and the kept text is cleared, since closing the connection
    // can make further library calls.
    if (lost)
        Disconnect(true);
    return kDsOk;
}
