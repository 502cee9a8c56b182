// TEmailQueryGenerator: the executor of one run of a Mail action. Generate
// takes the SMTP server, port and default sender from the configuration,
// expands the action's fields, checks the sender, the recipients and the
// attachments, writes the header lines and the envelope recipient list and
// has the MIME message assembled (datasources/MimeMessage.h). Execute hands
// the executor itself to the SMTP data source (datasources/SmtpDataSource.h),
// which sends the message and keeps the transcript as the action's rows.
//
// Ownership: it owns its texts; the thread, the action and the data source
// outlive it (see TQueryGenerator). The data source reads the public fields
// Server, Port, From, Message and Recipients during Execute.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Text.h"
#include "datasources/QueryGenerator.h"
#include "threads/Threads.h"

class TEmailSpecification;

// The first "," outside double quotes and angle brackets of text; null when
// there is none.
const char* FindAddressSeparator(const char* text);
// Removes every part from an opening character up to and including the next
// closing one; an opening character without its closing one drops the rest.
void RemoveDelimitedText(CText& text, char open, char close);

class TEmailQueryGenerator : public TQueryGenerator {
public:
    TEmailQueryGenerator(TQueryThread* thread, TEmailSpecification* action, TDataSource* source);
    ~TEmailQueryGenerator() override;

    // Builds the message; every failure is reported on the request, so the
    // action loop then skips Execute.
    void Generate() override REQUIRES(GetGlobalLock());
    // -101 without a data source; else the data source's ExecuteSQL with
    // this executor.
    int16_t Execute() override REQUIRES(GetGlobalLock());
    // "Server: ... Port: ... Message: [" the message trace "]".
    void GetText(CText& text) override;

    // Reduces an address list of the header kind to its bare addresses,
    // each in angle brackets, joined by ","; with addToRecipients each is
    // also added to Recipients.
    void ParseAddressList(CText& text, bool addToRecipients);
    // Fills Attachments from the action's items; false after an error was
    // reported.
    bool CollectAttachments(TQueryThread* thread) REQUIRES(GetGlobalLock());
    // One item (a path or a reference to an array of paths): false when it
    // was added or skipped, true when it is bad (reported).
    bool AddAttachment(const CText& item, uint32_t index) REQUIRES(GetGlobalLock());
    // Custom-header mode: line ends become CR, an over-long header is
    // reported (-329) and cut to 32767 characters.
    void NormalizeCustomHeader(CText& text) REQUIRES(GetGlobalLock());

    CText Server;
    CText Port;
    CText From;
    CText Message;
    CText MessageTrace;
    CText To;
    CText CC;
    CText BCC;
    CText Body;
    CText Subject;
    CText ContentType;
    CText CharacterSet;
    CText Wrap;
    CText CustomHeader;
    CText TransferEncoding;
    std::vector<CText> Attachments;
    std::vector<CText> Recipients;

private:
    // Expands a copy of the text (mode 0, references as text unless told).
    CText Expanded(const CText& text, bool html = false, bool referencesAsText = true) const REQUIRES(GetGlobalLock());
    // The configuration variable, read without a scope.
    CText Setting(const char* name) const REQUIRES(GetGlobalLock());
    void BuildMessage() REQUIRES(GetGlobalLock());
    // A file path (separators of either kind): false when it was added or,
    // being empty, skipped; true when the file cannot be opened (reported).
    bool AddAttachmentPath(CText path, uint32_t index) REQUIRES(GetGlobalLock());

    TEmailSpecification* mail;
};

// The header's Date text of the local time now: "Tue, 15 Dec 2026
// 12:00:00 +0100".
CText MailDateText();
