// TEmailDataSource: the connection object of the Mail action. Its
// "statement" is one message prepared by TEmailQueryGenerator
// (datasources/MailExecutor.h): ExecuteStatement opens a TCP connection to
// the SMTP server, runs the dialogue (greeting, HELO, MAIL FROM, RCPT TO per
// recipient, DATA, the message, QUIT) and closes it again. The reply lines
// (HTML-escaped) and the MAIL FROM and RCPT TO commands make the transcript,
// which the ordinary statement cycle then fetches as one-column rows.
//
// Nothing is opened when the connection cache connects it: the TCP
// connection lives only inside ExecuteStatement, which runs the dialogue
// with the process-wide lock given up. Errors and debug rows met during the
// dialogue are kept and added to the request once the lock is taken back.
//
// Ownership: the data source owns its transcript; the executor handed to
// ExecuteStatement is only read during the call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Socket.h"
#include "base/Text.h"
#include "datasources/DataSource.h"
#include "threads/Threads.h"

class TEmailQueryGenerator;

// One reply line as the dialogue judges it.
struct TSmtpReply {
    // The line without one trailing LF and then one trailing CR, as sent
    // and HTML-escaped; both empty for an empty reply.
    CText text;
    CText escaped;
    // Whether a decimal number could be read from its start (leading
    // blanks skipped, as "%d" reads it).
    bool hasCode = false;
    int32_t code = 0;
    // The code equals the expected one or lies between 200 and 399.
    bool accepted = false;
};

// Whether a received line continues a reply ("250-..."): three digits and
// a hyphen.
bool IsSmtpContinuationLine(std::string_view line);

// Judges the bytes of one received reply line against the expected code.
TSmtpReply JudgeSmtpReply(std::string_view line, int32_t expected);

// The message as it may follow DATA: a line holding only "." (which would
// end the message early and let the rest be read as commands) gets a second
// one. Lines already doubled are left alone.
std::string GuardLoneDotLines(std::string_view message);

class TEmailDataSource : public TDataSource, public SocClient {
public:
    static constexpr uint32_t kKindCode = 0x454D414Cu;  // 'EMAL'

    // The Mail action passes empty texts for name and host.
    explicit TEmailDataSource(TQueryThread* owner, const char* name = nullptr,
                              const char* host = nullptr);
    ~TEmailDataSource() override;

    // statement: the TEmailQueryGenerator whose message is sent (null: 0,
    // nothing done). 0 after a dialogue that did not fail, else -101 after
    // the error was reported. A refused recipient adds a "[Warning]" debug
    // row; when every one is refused no DATA is sent and -327 is reported
    // with "No recipient was accepted: " and the last refusal.
    int16_t ExecuteStatement(const void* statement) override REQUIRES(GetGlobalLock());
    // The current transcript line into buffer (at most size - 1 bytes, NUL
    // added); length counts the NUL.
    int16_t GetColumnData(char* buffer, uint32_t size, int32_t& length) override;
    bool IsEndOfRow() override { return fetchedColumns > 0; }
    // The next transcript line, or -104 after the last one or without a
    // transcript cursor (a failed connection leaves none).
    int16_t FetchRow() override REQUIRES(GetGlobalLock());
    void GetDBMSName(CText& text) const override { text.AssignString("Mail"); }
    uint32_t GetKindCode() const override { return kKindCode; }

    // Names the data source "server / port" and connects: 0, or -1.
    int16_t ConnectToServer(const CText& server, const CText& port);
    // Reads one reply (its continuation lines and the last line), records
    // every line in the transcript and judges the last.
    bool ReadReply(int32_t expected);
    // 0, or -1 when the close failed.
    int16_t CloseSocket();

    // The lines of the last dialogue, in order.
    const std::vector<CText>& Transcript() const { return transcript; }
    // The last refused reply (escaped).
    const CText& LastReply() const { return lastReply; }

    // The name given in HELO: the server object's host name, else
    // "myunknowndomain", or this machine's first IPv4 address as
    // "[a.b.c.d]" when it has one.
    static CText HeloName(const CText& serverHostName);

private:
    // An error or debug row met while the lock was given up.
    struct TPendingReport {
        int32_t errorNumber;  // 0: a debug row
        CText text;
    };
    bool Dialogue(const TEmailQueryGenerator& mail, const CText& helo);
    void Send(std::string_view command);

    uint32_t connected = 0;
    int32_t fetchedRows = 0;
    int32_t fetchedColumns = 0;
    std::vector<CText> transcript;
    // Index of the current line; -1 before the first fetch.
    int32_t cursor = -1;
    bool hasCursor = false;
    CText lastReply;
    // The same reply as sent: warning rows and error details are encoded
    // where they are shown.
    CText lastReplyText;
    std::vector<TPendingReport> pending;
};
