// The Mail action's executor and the factories of its data source and
// executor: see MailExecutor.h.

#include "datasources/MailExecutor.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "appfiles/MailAction.h"
#include "base/ErrorNumbers.h"
#include "datasources/MimeMessage.h"
#include "datasources/SmtpDataSource.h"
#include "metatags/CLocale.h"
#include "metatags/MetaTagHandler.h"
#include "datasources/FileRoots.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"

namespace {

// An empty text gives an empty string without its character pointer being read; otherwise the
// count decides how much is copied, not a terminator.
std::string Bytes(const CText& text)
{
    return text.IsEmpty() ? std::string() : std::string(text.GetString(), text.GetCharCount());
}

// The way back from Bytes, again by count, so the round trip keeps the length.
CText FromBytes(const std::string& bytes)
{
    CText text;
    text.AssignBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return text;
}

// A header value is one line: a line break that request data brought into
// it would start a header, or an SMTP command in the envelope, of its own.
void FoldLineBreaks(CText& text)
{
    if (text.IsEmpty())
        return;
    // Bytes are replaced one for one in place, so the length stays: a CR LF pair turns into two
    // spaces.
    char* bytes = text.GetBuffer();
    for (uint32_t i = 0; i < text.GetCharCount(); ++i)
        if (bytes[i] == '\r' || bytes[i] == '\n')
            bytes[i] = ' ';
}

// The index counts from 0 and the message from 1, so index 0 is reported as item 1.
CText InvalidItemText(uint32_t index)
{
    char text[64];
    std::snprintf(text, sizeof text, "Invalid attachment at item %u.", index + 1);
    return CText(text);
}

}  // namespace

// ---- Factories of the Mail action ------------------------------------------------

TDataSource* TEmailSpecification::CreateDataSource(TQueryThread* thread)
{
    // Null when memory runs out, since this form of new does not throw.
    return new (std::nothrow) TEmailDataSource(thread, "", "");
}

TQueryGenerator* TEmailSpecification::CreateGenerator(TQueryThread* thread, TDataSource* connection)
{
    return new (std::nothrow) TEmailQueryGenerator(thread, this, connection);
}

// Execute hands the executor over as an untyped pointer, so only a connection of the mail kind may
// receive it.
bool TEmailSpecification::AcceptsDataSource(TDataSource* connection, TQueryThread*)
{
    return connection != nullptr && connection->GetKindCode() == kMailDataSourceKind;
}

// ---- Address lists ---------------------------------------------------------------

const char* FindAddressSeparator(const char* text)
{
    if (text == nullptr)
        return nullptr;
    // A comma separates addresses only outside quotes and angle brackets. In "Doe, J" <j@x>,k@y
    // the first comma falls within the quotes and is passed over, and the result points at the one
    // before k@y. Null means that the rest is a single address.
    bool quoted = false;
    int depth = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '"')
            quoted = !quoted;
        else if (*p == '<')
            ++depth;
        else if (*p == '>')
            --depth;
        else if (*p == ',' && !quoted && depth == 0)
            return p;
    }
    return nullptr;
}

// Cuts out each delimited stretch together with its delimiters. The closing character is sought
// from one past the opening one, which lets both be the same, as with quotes. Nesting is not
// tracked: the first closing character ends the stretch.
void RemoveDelimitedText(CText& text, char open, char close)
{
    const std::string source = Bytes(text);
    if (source.find(open) == std::string::npos)
        return;
    std::string out;
    size_t at = 0;
    for (;;) {
        const size_t start = source.find(open, at);
        if (start == std::string::npos) {
            out.append(source, at, std::string::npos);
            break;
        }
        out.append(source, at, start - at);
        const size_t end = source.find(close, start + 1);
        // Without a closing character everything from the opening one onward is dropped, as only
        // the text before it has been copied.
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    text = FromBytes(out);
}

// Turns a list as people write it into bare bracketed addresses: Ann <a@x>, b@y becomes
// <a@x>,<b@y>. With addToRecipients the addresses are also appended to Recipients, so successive
// calls accumulate them.
void TEmailQueryGenerator::ParseAddressList(CText& text, bool addToRecipients)
{
    // Quoted names and bracketed remarks go first, so that a comma or an angle bracket inside them
    // cannot split or distort an address.
    RemoveDelimitedText(text, '"', '"');
    RemoveDelimitedText(text, '(', ')');
    const std::string source = Bytes(text);
    std::string list;
    const char* p = source.c_str();
    const char* end = p + source.size();
    bool first = true;
    while (p < end) {
        const char* separator = FindAddressSeparator(p);
        const char* partEnd = separator != nullptr ? separator : end;
        std::string part(p, partEnd);
        const size_t from = part.find_first_not_of(' ');
        // Surrounding spaces are trimmed; a part made of spaces alone becomes empty and is skipped
        // below, so a doubled comma adds no recipient.
        part = from == std::string::npos ? std::string() : part.substr(from, part.find_last_not_of(' ') - from + 1);
        // "Ann <ann@example.com>": the address is what the angle brackets
        // hold; a bare address gets them.
        const size_t open = part.rfind('<');
        if (open != std::string::npos && part.find('>', open) != std::string::npos)
            part = part.substr(open, part.find('>', open) - open + 1);
        if (!part.empty()) {
            // The two ends are completed separately: b@y gets both brackets, while <b@y without
            // its closing one gets just that.
            if (part.front() != '<')
                part.insert(part.begin(), '<');
            if (part.back() != '>')
                part += '>';
            // Appended while the loop runs, so these entries stand even when the function returns
            // before it rewrites the text.
            if (addToRecipients)
                Recipients.push_back(FromBytes(part));
            if (!first)
                list += ',';
            list += part;
            first = false;
        }
        if (separator == nullptr)
            break;
        p = separator + 1;
        // A comma right after the last address leaves the text as it was.
        if (p >= end)
            return;
    }
    text = FromBytes(list);
}

// ---- The executor ----------------------------------------------------------------

TEmailQueryGenerator::TEmailQueryGenerator(TQueryThread* thread, TEmailSpecification* action,
                                           TDataSource* source)
    : TQueryGenerator(thread, action, source), mail(action)
{
}

TEmailQueryGenerator::~TEmailQueryGenerator() = default;

// Expands a copy and leaves the action's text as written; without a thread the text comes back
// unexpanded.
CText TEmailQueryGenerator::Expanded(const CText& text, bool html, bool referencesAsText) const REQUIRES(GetGlobalLock())
{
    CText copy(text);
    if (thread != nullptr && !copy.IsEmpty())
        thread->ExpandMetaTags(&copy, kExpandToEnd, kExpandNormal, html, referencesAsText, false);
    return copy;
}

// Without a thread the result is empty, which Generate treats like a setting that was not made.
CText TEmailQueryGenerator::Setting(const char* name) const
{
    CText value;
    if (thread != nullptr)
        thread->Server()->GetVariableText(thread, CText(name), CText(), value);
    return value;
}

CText MailDateText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // An empty result makes Generate leave out the Date line, as it does for other headers without
    // a value.
    if (::localtime_r(&now, &local) == nullptr)
        return CText();
    char buffer[64];
    // The C locale keeps the day and month names English, as mail dates require, whatever locale
    // the process runs in.
    const size_t n = ::strftime_l(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S ", &local, GetCLocale());
    // The offset is in seconds east of UTC. The sign is taken off before dividing, else both the
    // hours and the minutes would carry a minus: -12600 gives -210 minutes, then '-' with 210,
    // printed as -0330.
    long offset = local.tm_gmtoff / 60;
    const char sign = offset < 0 ? '-' : '+';
    if (offset < 0)
        offset = -offset;
    // Writing starts over the NUL that the date left at position n, and the size passed is what
    // remains of the buffer.
    std::snprintf(buffer + n, sizeof buffer - n, "%c%02ld%02ld", sign, offset / 60, offset % 60);
    return CText(buffer);
}

void TEmailQueryGenerator::NormalizeCustomHeader(CText& text)
{
    // The length is measured after the line breaks were unified, so a CR LF pair does not count as
    // it was typed.
    std::string header = mime::ToCarriageReturns(Bytes(text));
    if (header.size() > mime::kCustomHeaderLimit && thread != nullptr)
        thread->ReportError(errnum::kMailHeaderTooLong);
    // An over-long header is cut as well as reported, because reporting does not end this method
    // or Generate.
    if (header.size() > mime::kCustomHeaderLimit - 1)
        header.resize(mime::kCustomHeaderLimit - 1);
    text = FromBytes(header);
}

// Runs in stages, each of which may report an error and return: switch, sender, texts, custom
// header, attachments, recipients. BuildMessage is reached only when all of them passed, so
// Message is a complete mail only then.
void TEmailQueryGenerator::Generate()
{
    if (thread == nullptr || mail == nullptr)
        return;
    CText switchValue;
    thread->GetFeatureSwitch(CText("mailSwitch"), switchValue);
    if (!switchValue.IsEmpty() && !switchValue.IsEqualString("on")) {
        CText detail("email action not available");
        thread->ReportError(errnum::kFeatureDisabled, &detail);
        return;
    }

    // These settings are the starting values; for the sender, the action's own text takes over
    // below if its expansion is not empty.
    Server = Setting("mailServer");
    Port = Setting("mailPort");
    From = Setting("mailDefaultFrom");
    if (Port.IsEmpty())
        Port = "25";
    if (!mail->From.IsEmpty()) {
        CText from = Expanded(mail->From);
        if (!from.IsEmpty())
            From = from;
    }
    // Folded before the sender goes into both the From line and, once parsed, the envelope.
    FoldLineBreaks(From);
    if (From.IsEmpty()) {
        thread->ReportError(errnum::kMailNoFrom);
        return;
    }
    const CText date = MailDateText();

    To = Expanded(mail->To);
    CC = Expanded(mail->CC);
    BCC = Expanded(mail->BCC);
    Subject = Expanded(mail->Subject);
    // Done after expansion, since that is what brings request data in. The body is left alone
    // because its line breaks are content, and the custom header because it may hold several
    // lines.
    for (CText* value : {&To, &CC, &BCC, &Subject})
        FoldLineBreaks(*value);

    ContentType = Expanded(mail->ContentType);
    if (ContentType.IsEmpty())
        ContentType = "text/plain";
    CharacterSet = Expanded(mail->CharacterSet);
    if (CharacterSet.IsEmpty())
        CharacterSet = "us-ascii";
    // Other character sets can use bytes above 127, which 7bit does not permit and
    // quoted-printable writes as ASCII.
    TransferEncoding = CharacterSet.IsEqualString("us-ascii") ? "7bit" : "quoted-printable";
    // Values put into an HTML mail are escaped by default.
    Body = Expanded(mail->Body, ContentType.IsEqualString("text/html"));
    Wrap = mail->Wrap;

    CustomHeader = Expanded(mail->CustomHeader);
    NormalizeCustomHeader(CustomHeader);
    // The block must end in exactly one line break here, because more header lines can follow it
    // and an empty line would end the headers. "X-A: 1" gains CR LF; in "X-A: 1" followed by two
    // CR LF pairs the third byte from the end is a line feed, so the last pair is removed.
    std::string header = mime::CarriageReturnsToCrLf(Bytes(CustomHeader));
    if (!header.empty()) {
        if (header.back() != '\n')
            header += "\r\n";
        else if (header.size() >= 3 && header[header.size() - 3] == '\n')
            header.resize(header.size() - 2);  // it ended with an empty line
    }
    CustomHeader = FromBytes(header);

    // The failing item has already been reported; clearing the list drops the paths accepted
    // before it.
    if (!CollectAttachments(thread)) {
        Attachments.clear();
        return;
    }

    // A header without a value is left out, not sent empty.
    std::string message;
    // BCC is deliberately absent: its addresses join Recipients below and so receive the mail, but
    // no header shows them.
    const std::pair<const char*, const CText*> headers[] = {
        {"Subject: ", &Subject}, {"Date: ", &date}, {"From: ", &From}, {"To: ", &To}, {"CC: ", &CC}};
    for (const auto& [name, value] : headers)
        if (!value->IsEmpty())
            message += name + Bytes(*value) + "\r\n";
    Message = FromBytes(message);

    // Parsing comes after the header lines were built, because it rewrites the fields: the headers
    // keep the display names, while From, To and CC are reduced to addresses. The sender is parsed
    // without being made a recipient.
    ParseAddressList(From, false);
    // Cleared before the three lists are added, so recipients of an earlier run are not mailed
    // again.
    Recipients.clear();
    ParseAddressList(To, true);
    ParseAddressList(CC, true);
    ParseAddressList(BCC, true);
    // Any of the three lists is enough on its own, so a mail with BCC recipients alone goes
    // through.
    if (Recipients.empty()) {
        thread->ReportError(errnum::kMailNoDestination);
        return;
    }
    BuildMessage();
}

// On entry Message holds just the header lines from Generate; on return it holds those followed by
// the MIME part. It must therefore run once per Generate, as a second call would append to a
// finished mail.
void TEmailQueryGenerator::BuildMessage() REQUIRES(GetGlobalLock())
{
    mime::TMimeParts parts;
    parts.contentType = Bytes(ContentType);
    parts.characterSet = Bytes(CharacterSet);
    parts.transferEncoding = Bytes(TransferEncoding);
    parts.wrapWidth = Wrap.ToUInt();
    parts.mailerLine = Bytes(Expanded(CText("X-Mailer: Zarvo 2000 Version <@VERSION>")));
    parts.customHeader = Bytes(CustomHeader);
    parts.body = Bytes(Body);
    // These are the confined paths that AddAttachmentPath stored, not the texts written in the
    // action.
    for (const CText& path : Attachments)
        parts.attachments.push_back(Bytes(path));
    std::string message = Bytes(Message);
    std::string trace;
    mime::AppendMimeMessage(parts, message, trace);
    Message = FromBytes(message);
    // The trace is kept apart from the mail itself so that GetText can show it.
    MessageTrace = FromBytes(trace);
}

// True means success here, while AddAttachment and AddAttachmentPath return true for failure; keep
// the two senses apart when changing a return.
bool TEmailQueryGenerator::CollectAttachments(TQueryThread* owner)
{
    // The index also counts empty items, so the number in an error matches the item's place in the
    // action: with an empty first item, the second is still reported as item 2.
    for (uint32_t i = 0; i < mail->Attachments.size(); ++i) {
        const CText& item = mail->Attachments[i];
        if (item.IsEmpty())
            continue;
        CText resolved = owner != nullptr ? owner->Server()->ResolveFilePath(owner, item) : item;
        if (AddAttachment(resolved, i))
            return false;
    }
    return true;
}

// Handles one item, which is either a path or a reference to an array of paths. True means that an
// error was reported and the mail must not be built.
bool TEmailQueryGenerator::AddAttachment(const CText& item, uint32_t index)
{
    // References are not requested as text, so one to an array stays recognisable by its marker;
    // HTML escaping is off because it would alter file names.
    CText path = Expanded(item, false, false);
    const int32_t reference = path.Find("@__REF", 0, 1);
    if (reference == 1) {
        std::unique_ptr<Variable> variable =
            thread != nullptr ? thread->ParseVariableReference(path) : nullptr;
        // This test must precede the cast below, which does not check the type itself.
        if (!IsArray(variable.get())) {
            CText detail = InvalidItemText(index);
            if (thread != nullptr)
                thread->ReportError(errnum::kMailBadAttachment, &detail);
            return true;
        }
        // The cells are paths as they stand: neither expanded again nor
        // followed when they hold a reference themselves.
        const auto* array = static_cast<const Array*>(variable.get());
        // Rows and columns count from 1, and the cells are attached row by row. A 2 by 2 array
        // with one empty cell adds three files, all under the same item number.
        for (int32_t row = 1; row <= array->GetLastRow(); ++row)
            for (int32_t col = 1; col <= array->GetLastCol(); ++col) {
                CText cell;
                cell.AssignBytes(array->GetCellData(row, col), array->GetCellLength(row, col));
                if (cell.IsEmpty())
                    continue;
                if (cell.Find("@__REF", 0, 1) >= 0) {
                    CText detail = InvalidItemText(index);
                    if (thread != nullptr)
                        thread->ReportError(errnum::kMailBadAttachment, &detail);
                    return true;
                }
                if (AddAttachmentPath(cell, index))
                    return true;
            }
        return false;
    }
    // A marker further inside the text means a reference mixed with other characters, which is
    // neither a path nor an array.
    if (reference > 1) {
        CText detail = InvalidItemText(index);
        if (thread != nullptr)
            thread->ReportError(errnum::kMailBadAttachment, &detail);
        return true;
    }
    return AddAttachmentPath(path, index);
}

// Takes its own copy of the path because the steps below rewrite it. The order matters: separators
// are unified before the confinement check, and the file is opened under the resolved name that
// the check produced.
bool TEmailQueryGenerator::AddAttachmentPath(CText path, uint32_t index)
{
    if (path.IsEmpty()) {
        // A missing path is no failure: the mail goes out without it, and a warning row appears
        // only at a logging level above 1.
        if (thread != nullptr && thread->GetLoggingLevel() > 1) {
            CText row("[Warning] No attachment path was specified for file ");
            row.AppendULong(index + 1);
            row.AppendChar('.');
            thread->AddDebugRow(row);
        }
        return false;
    }
    // Paths written with either separator name the same file.
    path.ReplaceAllExact("\\", "/");
    // Only a file below the file root may leave in a mail.
    std::string resolved;
    // Without a thread the check cannot be made, so the file is refused; the short circuit also
    // keeps the null pointer away from ConfineFileName.
    if (thread == nullptr ||
        ConfineFileName(thread, Bytes(path), resolved) == NameReach::Refused) {
        CText detail(path);
        detail.AppendString("; outside the file root");
        if (thread != nullptr)
            thread->ReportError(errnum::kMailBadAttachment, &detail);
        return true;
    }
    path = FromBytes(resolved);
    // Opened merely to find out now whether it can be read, so the error can name the item's file.
    // The handle closes itself on return, and just the path is kept.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.GetString(), "rb"),
                                                         &std::fclose);
    if (file == nullptr) {
        // Saved at once, since building the detail text could change errno.
        const int error = errno;
        CText detail(path);
        detail.AppendString("; Error Code: ");
        detail.AppendLong(error);
        if (thread != nullptr)
            thread->ReportError(errnum::kMailBadAttachment, &detail);
        return true;
    }
    Attachments.push_back(path);
    return false;
}

// The data source receives this executor as an untyped pointer and has to read it as a
// TEmailQueryGenerator.
int16_t TEmailQueryGenerator::Execute()
{
    if (dataSource == nullptr)
        return kDsGeneralError;
    return dataSource->ExecuteSQL(static_cast<const void*>(this));
}

// Shows the trace rather than Message; the brackets stay empty when Generate returned before
// BuildMessage.
void TEmailQueryGenerator::GetText(CText& text)
{
    text = "Server: ";
    text.AppendText(Server);
    text.AppendString(" Port: ");
    text.AppendText(Port);
    text.AppendString(" Message: [");
    text.AppendText(MessageTrace);
    text.AppendChar(']');
}
