// The Java server's data source and the request side of its wire protocol:
// see JavaServerDataSource.h.

#include "datasources/JavaServerDataSource.h"

#include <sys/socket.h>

#include <string>

#include "datasources/JavaServerGenerator.h"
#include "platform/Clock.h"
#include "server/ErrorRecords.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "threads/Threads.h"

namespace {

// The reply's bytes straight from the connection.
class TSocketReplySource : public javawire::TReplySource {
public:
    // Borrows the connection by reference and must not outlive it; the methods below make one on
    // the stack for each read.
    explicit TSocketReplySource(Socket& socket) : socket_(socket) {}
    bool Receive(void* buffer, uint32_t count) override
    {
        return socket_.ReceiveAll(buffer, static_cast<int>(count)) == 0;
    }

private:
    Socket& socket_;
};

const char* TextOf(const CText& text)
{
    return text.GetString() != nullptr ? text.GetString() : "";
}

}  // namespace

TJavaDataSource::TJavaDataSource(TQueryThread* owner, const char* name, const char* host)
    : TDataSource(owner, name, host)
{
}

// The flag is set by OpenSocket and cleared by a successful CloseSocket, so a connection already
// closed is not closed twice.
TJavaDataSource::~TJavaDataSource()
{
    if (connected.load() != 0)
        CloseSocket();
}

// The lowest byte goes first whatever the host's byte order: 258 leaves as 02 01 00 00. The limit
// applies to each word sent through here, kMagic included.
int32_t TJavaDataSource::SendInt(int32_t value)
{
    // Lengths go out in 16 bits' worth of room; a longer text cannot be sent.
    if (value > javawire::kMaxSentText)
        return -1;
    const auto word = static_cast<uint32_t>(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                    static_cast<unsigned char>(word >> 16),
                                    static_cast<unsigned char>(word >> 24)};
    return SendAll(bytes, sizeof bytes) == 0 ? 0 : -1;
}

int32_t TJavaDataSource::ReceiveInt()
{
    TSocketReplySource source(*this);
    uint32_t word = 0;
    if (!javawire::ReceiveWord(source, word))
        return -1;
    return static_cast<int32_t>(word);
}

// Sends the length word, then the bytes without a terminator: "ab" goes out as 02 00 00 00 61 62,
// and an empty text as its length alone. A null text fails before anything is sent.
int32_t TJavaDataSource::SendString(const CText* text)
{
    if (text == nullptr)
        return -1;
    const uint32_t length = text->GetCharCount();
    // Compared unsigned and before the cast, since a huge length turned negative would pass the
    // limit in SendInt.
    if (length > static_cast<uint32_t>(javawire::kMaxSentText) ||
        SendInt(static_cast<int32_t>(length)) != 0)
        return -1;
    return length == 0 || SendAll(text->GetString(), static_cast<int>(length)) == 0 ? 0 : -1;
}

bool TJavaDataSource::SendByteValue(uint8_t value)
{
    return SendAll(&value, 1) == 0;
}

// Failures set status directly instead of going through SetError, as there is no open connection
// to close yet; the message for this status does not use errorText.
int32_t TJavaDataSource::OpenSocket(const CText& host, const CText& port)
{
    CText address;
    const char* resolved = ResolveHostAddresses(TextOf(host), address, false);
    if (resolved == nullptr || *resolved == '\0') {
        status = javawire::kStatusConnectFailed;
        return -1;
    }
    const std::string addressText(resolved);
    if (SocClient::Connect(AF_INET, addressText.c_str(), TextOf(port)) != 0) {
        status = javawire::kStatusConnectFailed;
        return -1;
    }
    connected.store(1);
    return 0;
}

// When Close fails the flag stays set, so the destructor tries once more.
int32_t TJavaDataSource::CloseSocket()
{
    if (Close() != 0)
        return -1;
    connected.store(0);
    return 0;
}

// Closing is part of reporting: after a failed exchange the position in the byte stream is
// unknown, so the connection cannot be used further. GetColumnData then refuses because connected
// is 0.
void TJavaDataSource::SetError(int32_t newStatus, const char* text)
{
    status = newStatus;
    if (text != nullptr)
        errorText = text;
    else
        errorText.Empty();
    CloseSocket();
}

// Sends magic and an announcing byte, then magic, message type, kind, class name, argument count
// and arguments, and reads the reply header. This order is the protocol. On success the connection
// stays open, because the cells are still to be read from it by GetColumnData. It runs while the
// caller has given up the process-wide lock, so it must not touch shared state.
int16_t TJavaDataSource::Exchange(const TJavaQueryGenerator& request)
{
    if (OpenSocket(request.Server, request.Port) != 0)
        return kDsGeneralError;

    const bool hasClass = !request.ClassName.IsEmpty();
    if (SendInt(javawire::kMagic) != 0 ||
        !SendByteValue(hasClass ? javawire::kMessageClassFollows : javawire::kMessageNone)) {
        SetError(javawire::kStatusSendFailed, "Unable to send message number.");
        return kDsGeneralError;
    }
    if (!hasClass) {
        // Nothing to run: the server was told so, and there is no message.
        CloseSocket();
        return kDsGeneralError;
    }

    if (SendInt(javawire::kMagic) != 0 || !SendByteValue(javawire::kMessageRequest) ||
        !SendByteValue(request.Kind == 1 ? javawire::kKindBean : javawire::kKindClass) ||
        SendString(&request.ClassName) != 0) {
        SetError(javawire::kStatusSendFailed, "Unable to send Java action request.");
        return kDsGeneralError;
    }
    // The count is one byte: more arguments than it can announce would make
    // the server read the rest as something else, so such a request is not
    // sent at all.
    if (request.Arguments.size() > javawire::kMaxArguments ||
        !SendByteValue(static_cast<uint8_t>(request.Arguments.size()))) {
        SetError(javawire::kStatusSendFailed, "Unable to send argument number.");
        return kDsGeneralError;
    }
    for (const CText& argument : request.Arguments)
        if (SendString(&argument) != 0) {
            SetError(javawire::kStatusSendFailed, "Unable to send argument.");
            return kDsGeneralError;
        }

    TSocketReplySource source(*this);
    javawire::TReplyHeader header = javawire::ReadReplyHeader(source);
    if (header.status != javawire::kStatusNone) {
        SetError(header.status, nullptr);
        // Has to follow SetError, which empties errorText when given null.
        errorText = header.text;
        return kDsGeneralError;
    }
    rowCount = header.rows;
    columnCount = header.columns;
    return kDsOk;
}

// Runs the request and leaves the rows waiting on the connection for FetchRow and GetColumnData.
// The counters are reset first, so after a failed exchange rowCount is still 0 and FetchRow
// reports no data.
int16_t TJavaDataSource::ExecuteStatement(const void* statement)
{
    currentRowIndex = 0;
    rowCount = 0;
    columnIndex = 0;
    columnCount = 0;
    if (statement == nullptr)
        return kDsGeneralError;
    // The cast is unchecked: the caller must pass a TJavaQueryGenerator.
    const auto& request = *static_cast<const TJavaQueryGenerator*>(statement);
    // The request's remaining time bounds every wait on the server from
    // here on; a request that runs out of it is answered as timed out.
    const uint32_t timeoutSeconds = TQueryApplication::GetQueryTimeout();
    // The owner's deadline comes first; without an owner, a timeout of 30 ends the wait 30000 ms
    // from now and 0 means no limit. Widening before the multiplication avoids 32-bit overflow.
    SetDeadline(owner != nullptr ? owner->WaitDeadline()
                : timeoutSeconds > 0
                    ? platform::MonotonicMilliseconds() + static_cast<int64_t>(timeoutSeconds) * 1000
                    : kNoDeadline);
    int16_t result;
    {
        // The block ends the gap before the owner is used again below.
        GlobalLockGap gap;
        result = Exchange(request);
    }
    if (owner != nullptr)
        owner->StopWhenTimedOut();
    return result;
}

// Only moves the counters on: with rowCount 2, two calls deliver a row and the third closes the
// connection. Cells come in stream order, so all columns of a row must be read before the next one
// is asked for.
int16_t TJavaDataSource::FetchRow()
{
    if (currentRowIndex < rowCount) {
        columnIndex = 0;
        ++currentRowIndex;
        return TDataSource::FetchRow();
    }
    CloseSocket();
    return kDsNoData;
}

// Reads the next cell in column order; the caller cannot choose a column or read one twice. The
// index advances only after a successful read, and a failed one closes the connection.
int16_t TJavaDataSource::GetColumnData(char* buffer, uint32_t size, int32_t& length)
{
    if (buffer == nullptr || size == 0 || connected.load() == 0)
        return kDsGeneralError;
    // Reading past the row would take the next row's first cell.
    if (columnIndex >= columnCount)
        return kDsNoData;
    const char* failure = nullptr;
    int32_t result = javawire::kStatusNone;
    {
        GlobalLockGap gap;
        TSocketReplySource source(*this);
        result = javawire::ReadCell(source, buffer, size, length, failure);
        if (result != javawire::kStatusNone)
            SetError(result, failure);
    }
    if (result != javawire::kStatusNone)
        return kDsGeneralError;
    ++columnIndex;
    return kDsOk;
}

// Translates the stored status into one error record and then clears it, so a second call returns
// kDsGeneralError and a caller looping over messages ends.
int16_t TJavaDataSource::NextDriverMessage(ErrorRecord& record)
{
    if (status == javawire::kStatusNone)
        return kDsGeneralError;
    record.number2 = 0;
    record.errorClass = kErrorClassExternal;
    record.number1 = 0;
    record.message2.Empty();
    switch (status) {
    case javawire::kStatusConnectFailed:
        record.message1 = "Could not connect to Java server.";
        break;
    case javawire::kStatusSendFailed:
    case javawire::kStatusReceiveFailed:
        record.message1 = "Error communicating with Java server.";
        record.message2.AssignCut(TextOf(errorText), errorText.GetCharCount());
        break;
    case javawire::kStatusRefused:
        record.message1 = "A Java server error has occurred.";
        record.message2.AssignCut(TextOf(errorText), errorText.GetCharCount());
        break;
    case javawire::kStatusBadMagic:
        record.message1 = "Error communicating with Java server.";
        record.message2 = "Invalid magic number.";
        break;
    // A status without a case of its own is kept in number1, so the code still reaches the error
    // record.
    default:
        record.errorClass = kErrorClassInternal;
        record.number1 = status;
        record.message1 = "Unidentified return code from Java server.";
        break;
    }
    status = javawire::kStatusNone;
    return kDsOk;
}
