// The SMTP dialogue of the Mail action: see SmtpDataSource.h.

#include "datasources/SmtpDataSource.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/EncodeDecode.h"
#include "base/ErrorNumbers.h"
#include "datasources/MailExecutor.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/UnixApplication.h"
#include "threads/Threads.h"

namespace {

// These codes are what each step hopes for, but JudgeSmtpReply also takes any other code from 200
// to 399, so a 251 passes where 250 is expected.
constexpr int32_t kGreeting = 220;
constexpr int32_t kOk = 250;
constexpr int32_t kStartInput = 354;
constexpr int32_t kClosing = 221;
// Continuation lines read for one reply before its last line is judged:
// a peer that never ends its reply cannot keep the dialogue here.
constexpr int kMaxReplyLines = 1000;

CText Escaped(std::string_view text)
{
    CText out;
    out.AssignBytes(text.data(), static_cast<uint32_t>(text.size()));
    TEncodeDecode(&out).Encode(TEncodeDecode::kHtmlEntities);
    return out;
}

std::string_view View(const CText& text)
{
    // A null string pointer is replaced by "" so that the view always has a valid start. The view
    // lasts only as long as the text stays unchanged.
    return std::string_view(text.GetString() != nullptr ? text.GetString() : "", text.GetCharCount());
}

}  // namespace

TSmtpReply JudgeSmtpReply(std::string_view line, int32_t expected)
{
    TSmtpReply reply;
    // The LF has to go first, since the CR stands before it: "250 OK\r\n" becomes "250 OK".
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (!line.empty()) {
        reply.text.AssignBytes(line.data(), static_cast<uint32_t>(line.size()));
        reply.escaped = Escaped(line);
        // As "%d" reads it: leading white space, a sign, digits. The value is
        // held within range so that a long run of digits cannot overflow.
        size_t at = 0;
        while (at < line.size() && (line[at] == ' ' || (line[at] >= '\t' && line[at] <= '\r')))
            ++at;
        bool negative = false;
        if (at < line.size() && (line[at] == '+' || line[at] == '-'))
            negative = line[at++] == '-';
        int64_t value = 0;
        const size_t digits = at;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
            // Digits are taken in only while the value is below 100000000, so it stops at
            // 999999999 at most and fits the 32-bit code. Further digits are skipped.
            if (value < 100000000)
                value = value * 10 + (line[at] - '0');
            ++at;
        }
        if (at == digits)
            return reply;  // no number: refused, the last reply untouched
        reply.hasCode = true;
        reply.code = static_cast<int32_t>(negative ? -value : value);
    }
    // An empty line arrives here with code 0. No step of the dialogue expects 0, so a missing
    // reply counts as refused.
    reply.accepted = reply.code == expected || (reply.code >= 200 && reply.code <= 399);
    return reply;
}

std::string GuardLoneDotLines(std::string_view message)
{
    std::string out;
    out.reserve(message.size() + 8);
    size_t start = 0;
    // The test includes start == size so that an empty message, or the empty rest after a final
    // line feed, still reaches the branch that ends the loop.
    while (start <= message.size()) {
        size_t end = message.find('\n', start);
        const size_t lineEnd = end == std::string_view::npos ? message.size() : end;
        std::string_view line = message.substr(start, lineEnd - start);
        // Only the view used for the comparison loses its CR; the bytes copied below keep their
        // line ending. "a\r\n.\r\nb" thus becomes "a\r\n..\r\nb".
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line == ".")
            out += '.';
        if (end == std::string_view::npos) {
            out.append(message.substr(start));
            break;
        }
        out.append(message.substr(start, end + 1 - start));
        start = end + 1;
    }
    return out;
}

TEmailDataSource::TEmailDataSource(TQueryThread* owner, const char* name, const char* host)
    : TDataSource(owner, name, host)
{
}

TEmailDataSource::~TEmailDataSource()
{
    if (connected != 0)
        CloseSocket();
}

CText TEmailDataSource::HeloName(const CText& serverHostName)
{
    if (!serverHostName.IsEmpty())
        return serverHostName;
    CText name("myunknowndomain");
    char host[256] = {};
    // One byte is held back from a zeroed array, so the name stays terminated even when it is cut
    // short.
    if (::gethostname(host, sizeof host - 1) != 0)
        return name;
    addrinfo hints{};
    // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr)
        return name;
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // The address is stored in network byte order, so reading its bytes in turn gives the dotted
    // order on every machine.
    const auto* b = reinterpret_cast<const unsigned char*>(&address->sin_addr.s_addr);
    char text[32];
    std::snprintf(text, sizeof text, "[%u.%u.%u.%u]", b[0], b[1], b[2], b[3]);
    ::freeaddrinfo(found);
    name.AssignString(text);
    return name;
}

int16_t TEmailDataSource::ConnectToServer(const CText& server, const CText& port)
{
    CText label(server);
    label.AppendString(" / ");
    label.AppendText(port);
    SetName(label);
    CText address;
    const char* resolved = ResolveHostAddresses(server.GetString() != nullptr ? server.GetString() : "",
                                                address, false);
    if (resolved == nullptr || *resolved == '\0')
        return -1;
    const std::string addressText(resolved);
    if (SocClient::Connect(AF_INET, addressText.c_str(), port.GetString() != nullptr ? port.GetString() : "") != 0)
        return -1;
    // Set only after a successful connect; the destructor and ExecuteStatement rely on it to know
    // whether there is a socket to close.
    connected = 1;
    return 0;
}

bool IsSmtpContinuationLine(std::string_view line)
{
    // The size test comes first so that the four characters may be indexed; "250-" alone already
    // counts as a continuation.
    return line.size() >= 4 && line[0] >= '0' && line[0] <= '9' && line[1] >= '0' && line[1] <= '9' &&
           line[2] >= '0' && line[2] <= '9' && line[3] == '-';
}

bool TEmailDataSource::ReadReply(int32_t expected)
{
    // A reply of several lines ("250-..." continued, "250 ..." last) is
    // one answer: its lines go to the transcript and the last is judged,
    // so the next command is not answered by a leftover line.
    int received = ReceiveUntil('\n');
    // A failed or closed receive gives an empty view, which ends the loop below and is then judged
    // as a refusal.
    std::string_view bytes(Buffer(), received > 0 ? static_cast<size_t>(received) : 0);
    // The count starts at 1 for the line already read, so at most 1000 lines are received and the
    // last of them is judged even if it is another continuation.
    for (int lines = 1; IsSmtpContinuationLine(bytes) && lines < kMaxReplyLines; ++lines) {
        // The view points into the receive buffer, so the line is copied to the transcript before
        // the next receive.
        transcript.push_back(JudgeSmtpReply(bytes, expected).escaped);
        received = ReceiveUntil('\n');
        bytes = std::string_view(Buffer(), received > 0 ? static_cast<size_t>(received) : 0);
    }
    TSmtpReply reply = JudgeSmtpReply(bytes, expected);
    // An empty reply adds no transcript row, but it does clear the last reply below, so a later
    // error detail does not quote an older answer. A line without a number returns early and
    // leaves the last reply as it was.
    if (!reply.escaped.IsEmpty()) {
        transcript.push_back(reply.escaped);
        if (!reply.hasCode)
            return false;
    }
    if (reply.accepted)
        return true;
    lastReply = reply.escaped;
    lastReplyText = reply.text;
    return false;
}

int16_t TEmailDataSource::CloseSocket()
{
    // If the close fails, connected stays set and the destructor tries again.
    if (Close() != 0)
        return -1;
    connected = 0;
    return 0;
}

void TEmailDataSource::Send(std::string_view command)
{
    // A failed send shows as a missing or refused reply.
    SendAll(command.data(), static_cast<int>(command.size()));
}

// Runs without the process-wide lock, so errors and warnings go to pending and ExecuteStatement
// reports them later. True means that at least one recipient and every other step were accepted.
bool TEmailDataSource::Dialogue(const TEmailQueryGenerator& mail, const CText& helo)
{
    std::string command = "HELO " + std::string(View(helo)) + "\r\n";
    Send(command);
    if (!ReadReply(kOk))
        return false;

    command = "MAIL FROM: " + std::string(View(mail.From)) + "\r\n";
    Send(command);
    CText line("Command: ");
    CText sent;
    sent.AssignBytes(command.data(), static_cast<uint32_t>(command.size()));
    line.AppendText(sent);
    transcript.push_back(line);
    if (!ReadReply(kOk)) {
        pending.push_back({errnum::kMailBadFrom, mail.From});
        return false;
    }

    bool anyAccepted = false;
    // A refusal does not stop the loop: with three recipients and one refused, one warning is kept
    // and the message still goes to the other two.
    for (const CText& recipient : mail.Recipients) {
        command = "RCPT TO: " + std::string(View(recipient)) + "\r\n";
        Send(command);
        CText row("Command: ");
        row.AppendText(Escaped(command));
        transcript.push_back(row);
        if (ReadReply(kOk)) {
            anyAccepted = true;
        } else {
            // Each refused address is told, whatever the logging level:
            // the page must be able to see who got nothing.
            CText warning("[Warning] Error addressing email to ");
            warning.AppendText(recipient);
            warning.AppendString(": ");
            warning.AppendText(lastReplyText);
            pending.push_back({0, warning});
        }
    }
    // An empty recipient list ends here as well, because nothing has set anyAccepted.
    if (!anyAccepted) {
        // Nobody takes the message: that is a failure, not a sent mail.
        CText detail("No recipient was accepted: ");
        detail.AppendText(lastReplyText);
        pending.push_back({errnum::kMailUnexpected, detail});
        Send("QUIT\r\n");
        ReadReply(kClosing);
        return false;
    }

    Send("DATA\r\n");
    transcript.push_back(CText("Command: Starting to send content\r\n"));
    // The message may follow only an accepted DATA, since a server that is not taking input would
    // read its lines as commands.
    if (!ReadReply(kStartInput)) {
        pending.push_back({errnum::kMailUnexpected, lastReplyText});
        return false;
    }
    // Guarding comes before the end mark is added, because that mark is itself a line with a
    // single dot and would be doubled too.
    std::string content = GuardLoneDotLines(View(mail.Message));
    // The leading line break finishes a last line that has none, so the dot stands on a line of
    // its own.
    content += "\r\n.\r\n";
    Send(content);
    transcript.push_back(CText("Command: Content sent\r\n"));
    if (!ReadReply(kOk)) {
        pending.push_back({errnum::kMailUnexpected, lastReplyText});
        return false;
    }

    Send("QUIT\r\n");
    // The server has already taken the message here, but a refused or missing answer to QUIT still
    // makes the statement fail.
    if (!ReadReply(kClosing)) {
        pending.push_back({errnum::kMailUnexpected, lastReplyText});
        return false;
    }
    return true;
}

int16_t TEmailDataSource::ExecuteStatement(const void* statement)
{
    if (statement == nullptr)
        return kDsOk;
    // The pointer carries no type, so the caller must pass a TEmailQueryGenerator and nothing
    // else.
    const auto& mail = *static_cast<const TEmailQueryGenerator*>(statement);
    // The object can run several statements, so the rows, cursor and reports of the previous one
    // are dropped first.
    fetchedColumns = 0;
    fetchedRows = 0;
    transcript.clear();
    cursor = -1;
    hasCursor = false;
    pending.clear();

    CText serverHost;
    // A server object of another type leaves the name empty, and HeloName then falls back to this
    // machine's address.
    if (owner != nullptr)
        if (const auto* host = dynamic_cast<const TUnixApplication*>(owner->Server()))
            serverHost = host->GetHostName();
    const CText helo = HeloName(serverHost);

    bool reached = false;
    bool succeeded = false;
    int16_t closeStatus = 0;
    {
        // The whole dialogue runs without the process-wide lock: a slow mail
        // server must not hold up the other requests.
        // A mail server that stops answering holds the request no longer
        // than its remaining time.
        GlobalLockGap gap;
        // reached turns true only after an accepted greeting. A server that connects but does not
        // greet properly is treated like one that could not be reached.
        if (ConnectToServer(mail.Server, mail.Port) == 0) {
            SetDeadline(owner != nullptr ? owner->WaitDeadline() : kNoDeadline);
            if (ReadReply(kGreeting)) {
                reached = true;
                succeeded = Dialogue(mail, helo);
            }
        }
        // The close status counts only after a dialogue; without a greeting the connection error
        // is reported in either case.
        if (reached)
            closeStatus = CloseSocket();
        else if (connected != 0)
            CloseSocket();
        // The deadline belongs to this request and must not carry over to the next use of the
        // socket.
        SetDeadline(kNoDeadline);
    }
    if (owner != nullptr)
        owner->StopWhenTimedOut();

    // The gap's scope has ended and the lock is held again, so the kept reports can go to the
    // request, in the order in which they arose.
    if (owner != nullptr)
        for (TPendingReport& report : pending) {
            if (report.errorNumber == 0)
                owner->AddDebugRow(report.text);
            else
                owner->ReportError(report.errorNumber, &report.text);
        }
    pending.clear();

    // A failed close is reported as a connection error too, and it leaves no cursor, so the
    // transcript cannot be fetched.
    if (!reached || closeStatus != 0) {
        if (owner != nullptr)
            owner->ReportError(errnum::kSmtpConnect, &mail.Server);
        return kDsGeneralError;
    }
    // The cursor is set even when the dialogue failed, so the page can still fetch the replies
    // that show why.
    hasCursor = true;
    return succeeded ? kDsOk : kDsGeneralError;
}

int16_t TEmailDataSource::FetchRow()
{
    if (!hasCursor || fetchedRows >= static_cast<int32_t>(transcript.size()))
        return kDsNoData;
    // With three lines the cursor takes 0, 1 and 2, and the fourth call finds no data. Resetting
    // fetchedColumns makes the new row's column readable.
    cursor = fetchedRows;
    fetchedColumns = 0;
    ++fetchedRows;
    return TDataSource::FetchRow();
}

int16_t TEmailDataSource::GetColumnData(char* buffer, uint32_t size, int32_t& length)
{
    if (buffer == nullptr)
        return kDsGeneralError;
    // A row has one column and gives it once; a second read of the same row finds no data.
    if (fetchedColumns > 0)
        return kDsNoData;
    // Size 0 is refused here because size - 1 below would wrap to a huge length.
    if (size == 0 || cursor < 0 || static_cast<size_t>(cursor) >= transcript.size())
        return kDsGeneralError;
    const CText& line = transcript[static_cast<size_t>(cursor)];
    // A line of 10 characters read with size 5 gives 4 characters and length 5. The rest cannot be
    // read by a further call.
    const uint32_t copied = line.GetCharCount() < size - 1 ? line.GetCharCount() : size - 1;
    if (copied > 0)
        std::memcpy(buffer, line.GetString(), copied);
    buffer[copied] = '\0';
    length = static_cast<int32_t>(copied) + 1;
    ++fetchedColumns;
    return kDsOk;
}
