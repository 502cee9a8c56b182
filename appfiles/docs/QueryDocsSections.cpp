// The section of one action on the documentation page: heading, PUSH
// marker, the tables of the action's kind, the outputs list and comments.
// The tables of the database and object actions are written by their own
// folders (dbactions/DatabaseActionDocs.cpp, objects/ObjectActionDocs.cpp).
#include <cstring>
#include <vector>

#include "appfiles/ActionSpecifications.h"
#include "appfiles/ControlFlowSpecifications.h"
#include "appfiles/ExternalAction.h"
#include "appfiles/JavaAction.h"
#include "appfiles/PresentationAction.h"
#include "appfiles/docs/QueryDocs.h"

namespace {

using Doc = TQueryDocs;

CText Enc(const CText& text)
{
    return Doc::Encode(text);
}

// WrapLines changes the text it is called on, so the wrapping is done on a copy and the action's
// own text stays as it was.
CText Wrapped(const CText& text)
{
    CText copy(text);
    copy.WrapLines(78);
    return copy;
}

// The single blank takes an expression the caller has already encoded.
constexpr char kExpressionTable[] =
    "\n<TABLE BORDER=1><TR><TH>Expression</TH></TR> <TR><TD><TT>___</TT></TD></TR> "
    "</TABLE><BR>";
// Shared by the conditional and the unconditional form in WriteJumpTables, so a change here shows
// in both.
constexpr char kBranchToTable[] =
    "\n<TABLE BORDER=1> <TR><TH>Branch to action</TH></TR> <TR><TD><TT>___</TT></TD></TR> "
    "</TABLE><BR>";

// The kind writers the folders above this one registered (see the header).
std::vector<Doc::KindWriter>& KindTables()
{
    // Being local to the function, the list is constructed on the first call. A registration that
    // runs during the start-up of another source file therefore finds a usable vector.
    static std::vector<Doc::KindWriter> writers;
    return writers;
}

// Built on first use like KindTables, but kept apart because WriteOutputsList runs every writer in
// it instead of stopping at the first that accepts.
std::vector<Doc::KindWriter>& OutputsItems()
{
    static std::vector<Doc::KindWriter> writers;
    return writers;
}

}  // namespace

// Registration order is the order in which WriteActionSection asks the writers, so the earlier of
// two that accept the same action wins. Nothing may register while a page is being written, since
// growing the vector would invalidate the loop over it.
void TQueryDocs::RegisterKindTables(KindWriter writer)
{
    KindTables().push_back(writer);
}

// Writers add their items in registration order. Their return value is ignored, and one registered
// twice adds its items twice.
void TQueryDocs::RegisterOutputsItems(KindWriter writer)
{
    OutputsItems().push_back(writer);
}

// Leaves an outer and an inner table open: the caller appends its rows and then kBoxEnd. The
// heading is written as it stands, so it must already be valid HTML.
void TQueryDocs::OpenBox(CText& out, const char* heading, bool halfWidth)
{
    out.AppendString(halfWidth ? "\n<TABLE BORDER=1 WIDTH=50%>" : "\n<TABLE BORDER=1>");
    out.AppendString("<TR><TD><TABLE BORDER=0 WIDTH=100%><TR><TD><CENTER><B>");
    out.AppendString(heading);
    out.AppendString("</B></CENTER></TD></TR></TABLE></TD></TR>"
                     "\n<TR><TD><TABLE BORDER=1 WIDTH=100%>");
}

// Labels go out unchanged and values only fill the blank, so callers encode a value before they
// put it in a row.
void TQueryDocs::AppendLabelRows(CText& out, std::initializer_list<Row> rows)
{
    for (const Row& row : rows) {
        out.AppendString("\n<TR><TD>");
        out.AppendString(row.label);
        Doc::AppendFilled(out, "</TD><TD><TT>___</TT></TD></TR>", {row.value});
    }
}

// For boxes whose rows are all known at once. A box with rows from a loop, such as the mail
// attachments, calls OpenBox itself and appends kBoxEnd afterwards.
void TQueryDocs::AppendBox(CText& out, const char* heading, std::initializer_list<Row> rows)
{
    OpenBox(out, heading, false);
    AppendLabelRows(out, rows);
    out.AppendString(kBoxEnd);
}

namespace {

// An empty parameter list still gives the table with its headings.
void WriteKeywordTable(const CExternalParameterArray& parameters, CText& out)
{
    out.AppendString("\n<TABLE BORDER=1><TR><TH>Keyword</TH><TH>Value</TH></TR>");
    for (uint32_t i = 0; i < parameters.GetCount(); ++i) {
        const CExternalParameter& p = parameters.GetAt(i);
        Doc::AppendFilled(out, "\n<TR><TD><TT>___</TT></TD><TD><TT>___</TT></TD></TR>",
                          {Enc(p.Name), Enc(p.Value)});
    }
    out.AppendString(Doc::kTableEnd);
}

// Gives null when the action is not a T. An object of a class derived from T matches too, so in a
// chain of tests a derived class must come before its base.
template <class T>
const T* As(const TQuerySpecification& action)
{
    return dynamic_cast<const T*>(&action);
}

// The last resort of WriteActionSection, reached when no other writer accepted the action. An
// action that is neither kind adds nothing, which leaves the section with its heading only.
void WriteConditionTables(const TQuerySpecification& action, CText& out)
{
    if (const auto* test = As<TIfSpecification>(action))
        Doc::AppendFilled(out, kExpressionTable, {Enc(test->Expression)});
    else if (const auto* loop = As<TWhileSpecification>(action))
        Doc::AppendFilled(out, kExpressionTable, {Enc(loop->Expression)});
}

// The bounds and increment are shown as the expressions stored in the action, not as computed
// numbers. Only a negative Direction reads "down"; zero and positive values read "up".
void WriteForTable(const TForSpecification& loop, CText& out)
{
    Doc::AppendFilled(out,
                      "\n<TABLE BORDER=1> <TR><TH>Var</TH><TH>Start</TH><TH>End</TH>"
                      "<TH>Increment</TH><TH>Sign</TH></TR> <TR><TD><TT>___</TT></TD>"
                      "<TD><TT>___</TT></TD><TD><TT>___</TT></TD><TD><TT>___</TT></TD>"
                      "<TD><TT>___</TT></TD></TR> </TABLE><BR>",
                      {Enc(loop.LoopVariable), Enc(loop.Start), Enc(loop.Stop),
                       Enc(loop.Increment), CText(loop.Direction < 0 ? "down" : "up")});
}

// An empty document name is shown as "same", so that the File cell is not left blank for a branch
// that names no other file.
void WriteBranchTable(const TBranchSpecification& branch, CText& out)
{
    Doc::AppendFilled(out,
                      "\n<TABLE BORDER=1> <TR><TH>File</TH><TH>Action</TH>"
                      "<TH>Return</TH></TR> <TR><TD><TT>___</TT></TD><TD><TT>___</TT></TD>"
                      "<TD><TT>___</TT></TD></TR> </TABLE><BR>",
                      {branch.DocumentName.IsEmpty() ? CText("same") : Enc(branch.DocumentName),
                       Enc(branch.ActionName), CText(branch.IsReturn ? "yes" : "no")});
}

// A conditional jump shows its comparison and then its target. Any other jump shows "always" with
// its target, or nothing at all when the target name is empty.
void WriteJumpTables(const TControlFlowSpecification& jump, CText& out)
{
    if (jump.GetTypeCode() == kActionBranchTrue) {
        char block[kComparisonBlockSize];
        jump.CopyComparisonBlock(block);
        // Field i starts at i times the field size. A field that fills its whole space has no
        // closing zero, so strnlen stops at the field's end instead of running on into the next
        // one.
        auto field = [&block](uint32_t i) {
            CText text;
            text.AssignBytes(block + i * kComparisonFieldSize,
                             static_cast<uint32_t>(strnlen(block + i * kComparisonFieldSize,
                                                           kComparisonFieldSize)));
            return text;
        };
        // Field 0 holds the operator and fields 1 and 2 the operands, shown as operand, operator,
        // operand. The operator word arrives with its own markup, so unlike the operands it is not
        // encoded; encoding it would show the tags as text.
        CText oper;
        Doc::AppendOperatorWord(field(0), oper, 0);
        Doc::AppendFilled(out,
                          "\n<TABLE BORDER=1> <TR><TD>if</TD><TD><TT>___</TT></TD></TR> "
                          "<TR><TD></TD><TD><TT>___</TT></TD></TR> <TR><TD></TD>"
                          "<TD><TT>___</TT></TD></TR> </TABLE><BR>",
                          {Enc(field(1)), oper, Enc(field(2))});
        Doc::AppendFilled(out, kBranchToTable, {Enc(jump.TargetName)});
    } else if (!jump.TargetName.IsEmpty()) {
        out.AppendString("always <BR><BR>");
        Doc::AppendFilled(out, kBranchToTable, {Enc(jump.TargetName)});
    }
}

// One row per item in stored order. An assignment without items still shows the headings.
void WriteAssignTable(const TAssignSpecification& assign, CText& out)
{
    out.AppendString("\n<TABLE BORDER=1><TR><TH>Scope</TH><TH>Variable</TH><TH>Value</TH></TR>");
    const TAssignItemArray& items = assign.GetAssignItems();
    for (uint32_t i = 0; i < items.GetCount(); ++i) {
        const TAssignItem& item = items.GetAt(i);
        Doc::AppendFilled(out,
                          "\n<TR><TD><TT>___</TT></TD><TD><TT>___</TT></TD>"
                          "<TD><TT>___</TT></TD></TR>",
                          {Enc(item.Scope), Enc(item.Name), Enc(item.Value)});
    }
    out.AppendString(Doc::kTableEnd);
}

// The letters are matched exactly, so an upper-case 'W' gives "unknown", as does a zero mode.
const char* FileModeWord(char mode)
{
    switch (mode) {
    case 'r': return "read";
    case 'w': return "write";
    case 'a': return "append";
    case 'd': return "delete";
    case 'e': return "error on exist";
    default: return "unknown";
    }
}

void WriteFileTable(const TFileQuerySpecification& file, CText& out)
{
    // GetArgument does not check its index: ask only for one that exists.
    const CText* first = file.GetArgumentCount() > 0 ? file.GetArgument(0) : nullptr;
    // These five values stand in the order of the blanks in the last part of the table. The first
    // argument goes to the Variable Name row, which stays blank when the action has no arguments.
    const CText rest[] = {CText(FileModeWord(file.Mode)),
                          first != nullptr ? Enc(*first) : CText(), Enc(file.FileNameVariable),
                          Enc(file.MacFileType), Enc(file.MacFileCreator)};
    // The table is written in three parts so that the Data row in the middle can be left out. This
    // part opens it and the last part closes it.
    Doc::AppendFilled(out, "\n<TABLE BORDER=1> <TR><TD>File Name</TD><TD><TT>___</TT></TD></TR> ",
                      {Enc(file.FileName)});
    // Read and delete write no data: their Data row goes.
    if (file.Mode != 'r' && file.Mode != 'd')
        Doc::AppendFilled(out, "<TR><TD>Data</TD><TD><TT>___</TT></TD></TR> ",
                          {Enc(file.Content)});
    Doc::AppendFilled(out,
                      "<TR><TD>Mode</TD><TD><TT>___</TT></TD></TR> <TR><TD>Variable Name</TD>"
                      "<TD><TT>___</TT></TD></TR> <TR><TD>Store File Name In Local Variable</TD>"
                      "<TD><TT>___</TT></TD></TR> <TR><TD>MacType</TD><TD><TT>___</TT></TD></TR> "
                      "<TR><TD>Mac Creator</TD><TD><TT>___</TT></TD></TR> </TABLE><BR>",
                      {rest[0], rest[1], rest[2], rest[3], rest[4]});
}

// Writes four blocks in turn: the address rows, the message, the options and the attachments.
// Empty address fields keep their rows, with a blank value.
void WriteMailTables(const TEmailSpecification& mail, CText& out)
{
    out.AppendString("\n<TABLE BORDER=1>");
    Doc::AppendLabelRows(out, {{"From", Enc(mail.From)},
                               {"To", Enc(mail.To)},
                               {"Cc", Enc(mail.CC)},
                               {"Bcc", Enc(mail.BCC)},
                               {"Subject", Enc(mail.Subject)}});
    // The body is wrapped before it is encoded. The other way round, the longer encoded forms of
    // characters would count towards the line width and a break could fall inside one.
    Doc::AppendFilled(out,
                      " </TABLE><BR>\n<TABLE BORDER=1 WIDTH=50%><TR><TH>Message</TH></TR> "
                      "<TR><TD><TT><PRE>___</PRE></TT></TD></TR> </TABLE><BR>",
                      {Enc(Wrapped(mail.Body))});
    Doc::OpenBox(out, "Options", true);
    // The unit is added after the encoding, so the value is ready for its row. An empty Wrap shows
    // just the unit.
    CText wrap = Enc(mail.Wrap);
    wrap.AppendString(" characters");
    Doc::AppendLabelRows(out, {{"Content Type", Enc(mail.ContentType)},
                               {"Character Set", Enc(mail.CharacterSet)},
                               {"Wrap lines at", wrap},
                               {"Custom Headers", Enc(mail.CustomHeader)}});
    out.AppendString(Doc::kBoxEnd);
    Doc::OpenBox(out, "Attachments", true);
    // Empty entries get no row, but the box is drawn even when no attachment is left to show.
    for (const CText& attachment : mail.Attachments)
        if (!attachment.IsEmpty())
            Doc::AppendFilled(out, Doc::kOneCellRow, {Enc(attachment)});
    out.AppendString(Doc::kBoxEnd);
}

// PRE keeps the script's own line breaks, and the wrapping stops a long line from stretching the
// table. The breaks it adds exist only on the page, not in the script the action holds.
void WriteScriptTables(const TScriptSpecification& script, CText& out)
{
    Doc::AppendFilled(out,
                      "\n<TABLE BORDER=1> <TR><TH>Scope</TH></TR> <TR><TD><TT>___</TT></TD></TR> "
                      "</TABLE><BR> \n<TABLE BORDER=1><TR><TH>Script</TH></TR> "
                      "<TR><TD><TT><PRE>___</PRE></TT></TD></TR> </TABLE><BR>",
                      {Enc(script.Scope), Enc(Wrapped(script.Script))});
}

// The fallback is an HTML entity that keeps the cell from being empty, so the caller must insert
// the result without encoding it.
const char* JavaKindWord(uint32_t kind)
{
    switch (kind) {
    case TJavaQuerySpecification::kBean: return "bean";
    case TJavaQuerySpecification::kClass: return "class";
    default: return "&nbsp;";
    }
}

// Empty arguments are skipped, so the rows shown need not match the positions in Parameters.
void WriteJavaTables(const TJavaQuerySpecification& java, CText& out)
{
    Doc::AppendFilled(out,
                      "\n<TABLE BORDER=1> <TR><TD>Server</TD><TD><TT>___</TT></TD></TR> "
                      "<TR><TD>Port</TD><TD><TT>___</TT></TD></TR> <TR><TD>Class/Bean</TD>"
                      "<TD><TT>___</TT></TD></TR> <TR><TD>type</TD><TD><TT>___</TT></TD></TR> "
                      "</TABLE><BR>",
                      {Enc(java.JavaServer), Enc(java.JavaServerPort), Enc(java.ClassName),
                       CText(JavaKindWord(java.Kind))});
    out.AppendString("\n<TABLE BORDER=1><TR><TH>Argument List</TH></TR>");
    for (const CText& argument : java.Parameters)
        if (!argument.IsEmpty())
            Doc::AppendFilled(out, Doc::kOneCellRow, {Enc(argument)});
    out.AppendString(Doc::kTableEnd);
}

// A four-character code as the bytes of its value from the lowest to the
// highest ('mac ' reads " cam"), encoded: an event code is any number the
// file holds.
CText CodeBytes(uint32_t code)
{
    // Shifting the value gives the same order on every processor, which copying its memory would
    // not. For 'mac ', 0x6D616320, the bytes are 20, 63, 61 and 6D.
    const char bytes[4] = {static_cast<char>(code & 0xFF), static_cast<char>((code >> 8) & 0xFF),
                           static_cast<char>((code >> 16) & 0xFF),
                           static_cast<char>((code >> 24) & 0xFF)};
    CText text;
    // The length is given because the array has no closing zero; a zero byte inside the code is
    // counted like the others.
    text.AssignBytes(bytes, 4);
    return Enc(text);
}

// After the table that depends on the kind, every external action gets its target and its keyword
// table.
void WriteExternalTables(const TExternalQuerySpecification& external, CText& out)
{
    // The kind 'mac ' (a new AppleEvent action, or one a legacy file kept)
    // shows its event codes; the other kinds only their kind.
    if (external.GetKind() == kExternalKindMac)
        Doc::AppendFilled(out,
                          "\n<TABLE BORDER=1> <TR><TH>Type</TH><TH>EventClass</TH>"
                          "<TH>EventCode</TH></TR> <TR><TD><TT><PRE>___</PRE></TT></TD> "
                          "<TD><TT><PRE>___</PRE></TT></TD> <TD><TT><PRE>___</PRE></TT></TD>"
                          "</TR> </TABLE><BR>",
                          {CodeBytes(external.GetKind()), CodeBytes(external.GetEventClass()),
                           CodeBytes(external.GetEventCode())});
    else
        Doc::AppendFilled(out,
                          "\n<TABLE BORDER=1> <TR><TH>Type</TH></TR> "
                          "<TR><TD><TT><PRE>___</PRE></TT></TD></TR> </TABLE><BR>",
                          {CodeBytes(external.GetKind())});
    Doc::AppendFilled(out,
                      "\n<TABLE BORDER=1 WIDTH=50%> <TR><TH>Target</TH></TR> "
                      "<TR><TD><TT>___</TT></TD></TR> </TABLE><BR>",
                      {Enc(external.Command)});
    WriteKeywordTable(external.Parameters, out);
}

void WritePresentationBox(const TPresentationSpecification& presentation, CText& out)
{
    Doc::AppendBox(out, " Presentation ",
                   {{"Presentation page : ", Enc(presentation.PagePath)},
                    {"Target path on Server: ", Enc(presentation.ServerPath)}});
}

// The tables of the kinds of this folder; false for any other action.
bool WriteAppFileTables(const TQuerySpecification& action, CText& section)
{
    // The first match wins and later tests are not tried. If and While have no branch of their own
    // here; their condition comes from WriteConditionTables once this function has returned false.
    if (const auto* loop = As<TForSpecification>(action))
        WriteForTable(*loop, section);
    else if (const auto* branch = As<TBranchSpecification>(action))
        WriteBranchTable(*branch, section);
    else if (const auto* jump = As<TControlFlowSpecification>(action))
        WriteJumpTables(*jump, section);
    else if (const auto* assign = As<TAssignSpecification>(action))
        WriteAssignTable(*assign, section);
    else if (const auto* file = As<TFileQuerySpecification>(action))
        WriteFileTable(*file, section);
    else if (const auto* mail = As<TEmailSpecification>(action))
        WriteMailTables(*mail, section);
    else if (const auto* script = As<TScriptSpecification>(action))
        WriteScriptTables(*script, section);
    else if (const auto* java = As<TJavaQuerySpecification>(action))
        WriteJavaTables(*java, section);
    else if (const auto* external = As<TExternalQuerySpecification>(action))
        WriteExternalTables(*external, section);
    else if (const auto* presentation = As<TPresentationSpecification>(action))
        WritePresentationBox(*presentation, section);
    else
        return false;
    // True means that the kind was recognised, even if its writer added nothing, as for a jump
    // without a target. The registered writers are then not asked.
    return true;
}

}  // namespace

// Builds heading and tables in a separate text, appends that to the page, then adds the outputs
// list and the comments. A container returns before anything is written, so it leaves no heading
// or anchor; the actions inside it get their sections from the caller's walk.
void TQueryDocs::WriteActionSection(const TQuerySpecification& action, CText& output) const
{
    const uint32_t code = action.GetTypeCode();
    if (code == kActionContainer)
        return;
    CText section;
    const CText name = Encode(action.GetNameText());
    AppendFilled(section, "\n<BR><HR><BR><B><A NAME=\"___\">___</A></B>  [___]<BR><BR>",
                 {name, name, CText(GetKindLabel(action))});
    // The marker is a table with a heading and no rows; it appears only for an action that pushes
    // its results.
    if (action.GetPushResults())
        section.AppendString("\n<TABLE BORDER=1><TR><TH>PUSH</TH></TR> </TABLE><BR>");

    if (!WriteAppFileTables(action, section)) {
        bool written = false;
        // The assignment inside the condition is intended: the loop ends at the first writer that
        // returns true. A writer that declines must leave the section untouched, because nothing
        // removes what it added before the next one is asked.
        for (KindWriter writer : KindTables())
            if ((written = writer(action, section)))
                break;
        // If, ElseIf and While show their condition; the other kinds only
        // their heading.
        if (!written)
            WriteConditionTables(action, section);
    }
    // A tag a section shows must not run when the page is expanded.
    section.ReplaceAllExact("<@", "<<TT>@</TT>");
    // Appended only after the replacement, so that the search covers this one section and leaves
    // the text already on the page alone.
    output.AppendText(section);
    WriteOutputsList(action, output);
    // The paragraph is written even when the action has no comments.
    AppendFilled(output, "<P><I>___</I></P>", {Encode(action.Comments)});
}

// The list tags are written in every case, so an action without outputs leaves an empty list.
void TQueryDocs::WriteOutputsList(const TQuerySpecification& action, CText& output) const
{
    output.AppendString("<UL>");
    const uint32_t code = action.GetTypeCode();
    // Assignments and presentations skip the three standard outputs but still go through the
    // registered writers below.
    if (code != kActionAssign && code != kActionPresentation) {
        // The entries refer to the action's texts without copying them, which is sound because the
        // array does not outlive this call.
        const struct {
            const CText& text;
            const char* item;
        } outputs[] = {
            {action.ResultsOutput, "<LI><DT>ResultHTML<DD><PRE>___</PRE>"},
            {action.ErrorOutput, "<LI><DT>ErrorHTML<DD><PRE>___</PRE>"},
            {action.NoResultsOutput, "<LI><DT>NoResultHTML<DD><PRE>___</PRE>"},
        };
        // Empty outputs get no item. The others appear in the order results, error, no results,
        // each wrapped before it is encoded.
        for (const auto& o : outputs)
            if (!o.text.IsEmpty())
                AppendFilled(output, o.item, {Encode(Wrapped(o.text), true)});
    }
    // Every writer runs, whatever the earlier ones returned, so several can add items to the same
    // list.
    for (KindWriter writer : OutputsItems())
        writer(action, output);
    output.AppendString("</UL>");
}

// A non-zero code is used as given and the text is then ignored; zero means that the code is taken
// from the text. With "lteq" and 0 the output gains "&lt;=" inside CENTER tags, which a browser
// shows as <=. An unknown code leaves the tags empty.
void TQueryDocs::AppendOperatorWord(const CText& text, CText& output, uint32_t code)
{
    if (code == 0)
        code = text.ToFourCharCode();
    struct Word {
        uint32_t code;
        const char* word;
    };
    // The words are inserted as HTML, so signs such as < are written as entities. Each code may
    // appear only once: the loop below does not stop at a match and would append both words.
    static const Word kWords[] = {
        {FourCharCode("iseq"), "="},         {FourCharCode("isnt"), "!="},
        {FourCharCode("gthn"), "&gt;"},      {FourCharCode("gteq"), "&gt="},
        {FourCharCode("lthn"), "&lt;"},      {FourCharCode("lteq"), "&lt;="},
        {FourCharCode("cont"), "contain"},   {FourCharCode("swth"), "start with"},
        {FourCharCode("ewth"), "end with"},  {FourCharCode("inul"), "is null"},
        {FourCharCode("nnul"), "is not null"}, {FourCharCode(" *= "), "*="},
        {FourCharCode(" =* "), "=*"},
    };
    output.AppendString("<CENTER>");
    for (const Word& w : kWords)
        if (w.code == code)
            output.AppendString(w.word);
    output.AppendString("</CENTER>");
}
