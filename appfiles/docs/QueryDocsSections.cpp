// The section of one action on the documentation page: heading, PUSH
// marker, the tables of the action's kind, the outputs list and comments.
#include <cstring>
#include <vector>

#include "appfiles/ActionSpecifications.h"
#include "appfiles/ControlFlowSpecifications.h"
#include "appfiles/ExternalAction.h"
#include "appfiles/JavaAction.h"
#include "appfiles/PresentationAction.h"
#include "appfiles/docs/QueryDocs.h"
#include "dbactions/DatabaseAction.h"
#include "dbactions/DataSourceRef.h"
#include "dbactions/DeleteAction.h"
#include "dbactions/DirectDBMSAction.h"
#include "dbactions/InsertUpdateActions.h"
#include "dbactions/SearchAction.h"
#include "dbactions/TransactionActions.h"
#include "objects/actions/CallMethodAction.h"
#include "objects/actions/CreateObjectAction.h"
#include "objects/actions/ObjectsLoopAction.h"
#include "objects/metaobj/MetaObjectItem.h"

namespace {

using Doc = TQueryDocs;

CText Enc(const CText& text)
{
    return Doc::Encode(text);
}

CText Enc(const TRecordText& text)
{
    return Doc::Encode(text.Get());
}

// table "." column, as the criteria and column tables show a column.
CText Column(const TRecordText& table, const TRecordText& column)
{
    CText text = Enc(table);
    text.AppendChar('.');
    text.AppendText(Enc(column));
    return text;
}

CText Wrapped(const CText& text)
{
    CText copy(text);
    copy.WrapLines(78);
    return copy;
}

constexpr char kExpressionTable[] =
    "\n<TABLE BORDER=1><TR><TH>Expression</TH></TR> <TR><TD><TT>___</TT></TD></TR> "
    "</TABLE><BR>";
constexpr char kBranchToTable[] =
    "\n<TABLE BORDER=1> <TR><TH>Branch to action</TH></TR> <TR><TD><TT>___</TT></TD></TR> "
    "</TABLE><BR>";
constexpr char kOneCellRow[] = "\n<TR><TD><TT>___</TT></TD></TR>";
constexpr char kTableEnd[] = "\n</TABLE><BR>";
constexpr char kBoxEnd[] = "\n</TABLE>\n</TABLE>";

// The boxed tables: an outer one-cell table whose first row holds the
// centred heading and whose second row opens a bordered table for the
// rows that follow (closed with kBoxEnd).
void OpenBox(CText& out, const char* heading, bool halfWidth)
{
    out.AppendString(halfWidth ? "\n<TABLE BORDER=1 WIDTH=50%>" : "\n<TABLE BORDER=1>");
    out.AppendString("<TR><TD><TABLE BORDER=0 WIDTH=100%><TR><TD><CENTER><B>");
    out.AppendString(heading);
    out.AppendString("</B></CENTER></TD></TR></TABLE></TD></TR>"
                     "\n<TR><TD><TABLE BORDER=1 WIDTH=100%>");
}

struct Row {
    const char* label;
    CText value;
};

void AppendLabelRows(CText& out, std::initializer_list<Row> rows)
{
    for (const Row& row : rows) {
        out.AppendString("\n<TR><TD>");
        out.AppendString(row.label);
        Doc::AppendFilled(out, "</TD><TD><TT>___</TT></TD></TR>", {row.value});
    }
}

void AppendBox(CText& out, const char* heading, std::initializer_list<Row> rows)
{
    OpenBox(out, heading, false);
    AppendLabelRows(out, rows);
    out.AppendString(kBoxEnd);
}

void WriteCriteriaTable(const CCriteriaArray& criteria, CText& out)
{
    out.AppendString(
        "\n<TABLE BORDER=1> <TR><TH>Criteria</TH></TR> <TR><TD></TD> <TD>Column</TD> "
        "<TD>Oper</TD> <TD>Value</TD> <TD>Incl. Empty</TD> <TD>Quote Value</TD> </TR>");
    for (uint32_t i = 0; i < criteria.GetCount(); ++i) {
        const CriteriaRecord& c = *criteria.ElementAt(i);
        CText oper = Enc(c.NullValue);
        Doc::AppendOperatorWord(c.Operator.Get(), oper, 0);
        Doc::AppendFilled(out,
                          "\n<TR><TD><TT>___</TT></TD><TD><TT>___</TT></TD><TD><TT>___</TT></TD>"
                          "<TD><TT>___</TT></TD><TD><TT>___</TT></TD><TD><TT>___</TT></TD></TR>",
                          {Enc(c.Conjunction), Column(c.TableName, c.ColumnName), oper,
                           Enc(c.Value), Enc(c.IncludeIfEmpty), Enc(c.QuoteValue)});
    }
    out.AppendString(kTableEnd);
}

void WriteValuesTable(const CValueArray& values, CText& out)
{
    out.AppendString(
        "\n<TABLE BORDER=1><TR><TH>Column</TH><TH>Value</TH><TH>Quote Value</TH></TR>");
    for (uint32_t i = 0; i < values.GetCount(); ++i) {
        const ValueRecord& v = *values.RecordAt(i);
        const bool quote = std::strcmp(v.QuoteValue.c_str(), "true") == 0;
        Doc::AppendFilled(out,
                          "\n<TR><TD><TT>___</TT></TD><TD><TT>___</TT></TD>"
                          "<TD><TT>___</TT></TD></TR>",
                          {Enc(v.Name), Enc(v.Value), CText(quote ? "true" : "false")});
    }
    out.AppendString(kTableEnd);
}

void WriteSelectColumnsTable(const CSearchColumnArray& columns, CText& out)
{
    out.AppendString("\n<TABLE BORDER=1><TR><TH>Select Column</TH></TR>");
    for (uint32_t i = 0; i < columns.GetCount(); ++i) {
        const SearchColumnRecord& c = *columns.ElementAt(i);
        Doc::AppendFilled(out, kOneCellRow, {Column(c.TableName, c.ColumnName)});
    }
    out.AppendString(kTableEnd);
}

void WriteJoinsTable(const CJoinCriteriaArray& joins, CText& out)
{
    out.AppendString("\n<TABLE BORDER=1> <TR><TH>Joins</TH></TR> <TR><TD>Column1</TD> "
                     "<TD>Oper</TD> <TD>Column2</TD> </TR>");
    for (uint32_t i = 0; i < joins.GetCount(); ++i) {
        const JoinCriteriaRecord& j = *joins.ElementAt(i);
        CText oper;
        Doc::AppendOperatorWord(CText(), oper, j.JoinType);
        Doc::AppendFilled(out,
                          "\n<TR> <TD><TT>___</TT></TD> <TD><TT>___</TT></TD> "
                          "<TD><TT>___</TT></TD> </TR>",
                          {Column(j.FirstTable, j.FirstColumn), oper,
                           Column(j.SecondTable, j.SecondColumn)});
    }
    out.AppendString(kTableEnd);
}

void WriteKeywordTable(const CExternalParameterArray& parameters, CText& out)
{
    out.AppendString("\n<TABLE BORDER=1><TR><TH>Keyword</TH><TH>Value</TH></TR>");
    for (uint32_t i = 0; i < parameters.GetCount(); ++i) {
        const CExternalParameter& p = parameters.GetAt(i);
        Doc::AppendFilled(out, "\n<TR><TD><TT>___</TT></TD><TD><TT>___</TT></TD></TR>",
                          {Enc(p.Name), Enc(p.Value)});
    }
    out.AppendString(kTableEnd);
}

template <class T>
const T* As(const TQuerySpecification& action)
{
    return dynamic_cast<const T*>(&action);
}

void WriteConditionTables(const TQuerySpecification& action, CText& out)
{
    if (const auto* test = As<TIfSpecification>(action))
        Doc::AppendFilled(out, kExpressionTable, {Enc(test->Expression)});
    else if (const auto* loop = As<TWhileSpecification>(action))
        Doc::AppendFilled(out, kExpressionTable, {Enc(loop->Expression)});
}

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

void WriteBranchTable(const TBranchSpecification& branch, CText& out)
{
    Doc::AppendFilled(out,
                      "\n<TABLE BORDER=1> <TR><TH>File</TH><TH>Action</TH>"
                      "<TH>Return</TH></TR> <TR><TD><TT>___</TT></TD><TD><TT>___</TT></TD>"
                      "<TD><TT>___</TT></TD></TR> </TABLE><BR>",
                      {branch.DocumentName.IsEmpty() ? CText("same") : Enc(branch.DocumentName),
                       Enc(branch.ActionName), CText(branch.IsReturn ? "yes" : "no")});
}

void WriteJumpTables(const TControlFlowSpecification& jump, CText& out)
{
    if (jump.GetTypeCode() == kActionBranchTrue) {
        char block[kComparisonBlockSize];
        jump.CopyComparisonBlock(block);
        auto field = [&block](uint32_t i) {
            CText text;
            text.AssignBytes(block + i * kComparisonFieldSize,
                             static_cast<uint32_t>(strnlen(block + i * kComparisonFieldSize,
                                                           kComparisonFieldSize)));
            return text;
        };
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
    out.AppendString(kTableEnd);
}

void WriteSearchTables(const TSearchSpecification& search, CText& out)
{
    WriteSelectColumnsTable(search.SearchColumns, out);
    WriteCriteriaTable(search.GetCriteriaArray(), out);
    WriteJoinsTable(search.GetJoinCriteriaArray(), out);
    CText maxRows, startRow;
    search.GetMaxRows(maxRows);
    search.GetStartRow(startRow);
    Doc::AppendFilled(out,
                      "\n<TABLE BORDER=1> <TR><TH>Results</TH></TR> <TR><TD>MaxRows</TD>"
                      "<TD>StartFrom</TD><TD>DistinctRows</TD><TD>TotalRows</TD></TR> "
                      "<TR><TD><TT>___</TT></TD><TD><TT>___</TT></TD><TD><TT>___</TT></TD>"
                      "<TD><TT>___</TT></TD></TR> </TABLE><BR>",
                      {Enc(maxRows), Enc(startRow), CText(search.GetDistinctRows() ? "on" : "off"),
                       CText(search.GetTotalRows() ? "on" : "off")});
}

void WriteInsertTables(const TInsertSpecification& insert, CText& out)
{
    std::vector<CText> tables;
    insert.GetTables(tables);
    Doc::AppendFilled(out, "Insert the following rows into the table: <CODE>___</CODE><BR><BR>",
                      {tables.empty() || tables[0].IsEmpty() ? CText("&nbsp;") : Enc(tables[0])});
    WriteValuesTable(insert.GetValues(), out);
}

// Search, Insert, Update and Delete share one class family; the type code
// says which settings the action uses.
void WriteSearchFamilyTables(const TSearchSpecification& action, CText& out)
{
    const auto* insert = dynamic_cast<const TInsertSpecification*>(&action);
    switch (action.GetTypeCode()) {
    case kActionSearch:
        WriteSearchTables(action, out);
        break;
    case kActionInsert:
        if (insert != nullptr)
            WriteInsertTables(*insert, out);
        break;
    case kActionUpdate:
        WriteCriteriaTable(action.GetCriteriaArray(), out);
        if (insert != nullptr)
            WriteValuesTable(insert->GetValues(), out);
        break;
    case kActionDelete:
        WriteCriteriaTable(action.GetCriteriaArray(), out);
        break;
    default:
        break;
    }
}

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
    const CText rest[] = {CText(FileModeWord(file.Mode)),
                          first != nullptr ? Enc(*first) : CText(), Enc(file.FileNameVariable),
                          Enc(file.MacFileType), Enc(file.MacFileCreator)};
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

void WriteMailTables(const TEmailSpecification& mail, CText& out)
{
    out.AppendString("\n<TABLE BORDER=1>");
    AppendLabelRows(out, {{"From", Enc(mail.From)},
                          {"To", Enc(mail.To)},
                          {"Cc", Enc(mail.CC)},
                          {"Bcc", Enc(mail.BCC)},
                          {"Subject", Enc(mail.Subject)}});
    Doc::AppendFilled(out,
                      " </TABLE><BR>\n<TABLE BORDER=1 WIDTH=50%><TR><TH>Message</TH></TR> "
                      "<TR><TD><TT><PRE>___</PRE></TT></TD></TR> </TABLE><BR>",
                      {Enc(Wrapped(mail.Body))});
    OpenBox(out, "Options", true);
    CText wrap = Enc(mail.Wrap);
    wrap.AppendString(" characters");
    AppendLabelRows(out, {{"Content Type", Enc(mail.ContentType)},
                          {"Character Set", Enc(mail.CharacterSet)},
                          {"Wrap lines at", wrap},
                          {"Custom Headers", Enc(mail.CustomHeader)}});
    out.AppendString(kBoxEnd);
    OpenBox(out, "Attachments", true);
    for (const CText& attachment : mail.Attachments)
        if (!attachment.IsEmpty())
            Doc::AppendFilled(out, kOneCellRow, {Enc(attachment)});
    out.AppendString(kBoxEnd);
}

void WriteScriptTables(const TScriptSpecification& script, CText& out)
{
    Doc::AppendFilled(out,
                      "\n<TABLE BORDER=1> <TR><TH>Scope</TH></TR> <TR><TD><TT>___</TT></TD></TR> "
                      "</TABLE><BR> \n<TABLE BORDER=1><TR><TH>Script</TH></TR> "
                      "<TR><TD><TT><PRE>___</PRE></TT></TD></TR> </TABLE><BR>",
                      {Enc(script.Scope), Enc(Wrapped(script.Script))});
}

const char* JavaKindWord(uint32_t kind)
{
    switch (kind) {
    case TJavaQuerySpecification::kBean: return "bean";
    case TJavaQuerySpecification::kClass: return "class";
    default: return "&nbsp;";
    }
}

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
            Doc::AppendFilled(out, kOneCellRow, {Enc(argument)});
    out.AppendString(kTableEnd);
}

// A four-character code as the bytes of its value from the lowest to the
// highest ('mac ' reads " cam"), encoded: an event code is any number the
// file holds.
CText CodeBytes(uint32_t code)
{
    const char bytes[4] = {static_cast<char>(code & 0xFF), static_cast<char>((code >> 8) & 0xFF),
                           static_cast<char>((code >> 16) & 0xFF),
                           static_cast<char>((code >> 24) & 0xFF)};
    CText text;
    text.AssignBytes(bytes, 4);
    return Enc(text);
}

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
    AppendBox(out, " Presentation ",
              {{"Presentation page : ", Enc(presentation.PagePath)},
               {"Target path on Server: ", Enc(presentation.ServerPath)}});
}

void WriteObjectsLoopBox(const TObjectsLoopSpecification& loop, CText& out)
{
    AppendBox(out, "Objects Loop Action",
              {{"Collection Object Scope: ", Enc(loop.ObjectScope)},
               {"Collection Object Name: ", Enc(loop.ObjectName)},
               {"Item Variable Scope: ", Enc(loop.ItemScope)},
               {"Item Variable Name: ", Enc(loop.ItemName)},
               {"Limit Start: ", Enc(loop.Start)},
               {"Limit Stop: ", Enc(loop.Stop)}});
}

void WriteCreateObjectBox(const TCreateObjectSpecification& create, CText& out)
{
    AppendBox(out, " Create Object Instance ",
              {{"Object Name : ", Enc(create.GetObjectName())},
               {"Object Instance Variable Scope : ", Enc(create.InstanceScope)},
               {"Object Instance Variable Name  : ", Enc(create.InstanceName)},
               {"Instance Status  : ",
                CText(create.ConnectToExisting ? "Existing Object" : "New Object")},
               {"Instance Initiazation String  : ", Enc(create.InitString)},
               {"Expiry URL  : ", Enc(create.Expiry)}});
}

const char* ParameterDirectionWord(uint32_t direction)
{
    switch (direction) {
    case 0: return "Set Parameter";
    case 1: return "Get Parameter";
    case 2: return "Get & Set Parameter";
    default: return "";  // an empty cell keeps the row's columns in place
    }
}

CText Narrow(const CWideText& text)
{
    const char* narrow = text.GetNarrow();
    return CText(narrow);
}

// The readable name the file gives a parameter's type; without one, the
// word the action's "Type" attribute uses for the type code.
CText ParameterTypeName(const MetaObj::CMetaObjectItem& item)
{
    const MetaObj::CTypeDesc& type = item.GetTypeDesc();
    if (!type.Description.IsEmpty())
        return Narrow(type.Description);
    return CText(TypeCodeWord(type.TypeCode));
}

void WriteCallMethodBoxes(const TCallMethodSpecification& call, CText& out)
{
    AppendBox(out, " Call Method Action ",
              {{"Method Name : ", Enc(call.GetNameText())},
               {"Object Instance Variable Scope : ", Enc(call.InstanceScope)},
               {"Object Instance Variable Name  : ", Enc(call.InstanceName)},
               {"Put Result in Variable  Scope  : ", Enc(call.ResultScope)},
               {"Put Result in Variable  Name  : ", Enc(call.ResultName)}});
    OpenBox(out, " Call Method Parameters ", false);
    out.AppendString("\n<TR><TD>Parameter Name</TD> <TD>Parameter Direction</TD> "
                     "<TD>Parameter Type</TD> <TD>Parameter Format</TD> "
                     "<TD>Parameter Value</TD> <TD>Parameter Incl. Empty</TD></TR>");
    for (uint32_t i = 0; i < call.GetParameterCount(); ++i) {
        const MetaObj::CMetaObjectItem* item = call.GetParameter(i);
        if (item == nullptr)
            continue;
        CWideText value;
        if (item->HasReference())
            value = item->GetReference();
        else
            item->GetText(value);
        Doc::AppendFilled(out,
                          " <TR><TD><TT>___</TT></TD> <TD><TT>___</TT></TD> <TD><TT>___</TT></TD>"
                          " <TD><TT>___</TT></TD> <TD><TT>___</TT></TD> <TD><TT>___</TT></TD></TR>",
                          {Enc(Narrow(item->GetName())),
                           Enc(CText(ParameterDirectionWord(item->GetDirection()))),
                           Enc(ParameterTypeName(*item)),
                           CText(item->IsVariableReference() ? "Variable" : "Value"),
                           Enc(Narrow(value)), CText(item->IsOptional() && item->IsOmitted() ? "FALSE" : "TRUE")});
    }
    out.AppendString(kBoxEnd);
}

const char* SourceKindWord(uint32_t kind)
{
    switch (kind) {
    case kSourceKindOdbc:
    case kSourceKindMvql: return "ODBC";
    case kSourceKindOracle: return "OCI";
    case kSourceKindFileMaker: return "FMP";
    case kSourceKindDam: return "DAM";
    case kSourceKindDefault: return "Default";
    default: return "unknown ds type";
    }
}

}  // namespace

void TQueryDocs::WriteActionSection(const TQuerySpecification& action, CText& output) const
{
    const uint32_t code = action.GetTypeCode();
    if (code == kActionContainer)
        return;
    CText section;
    const CText name = Encode(action.GetNameText());
    AppendFilled(section, "\n<BR><HR><BR><B><A NAME=\"___\">___</A></B>  [___]<BR><BR>",
                 {name, name, CText(GetKindLabel(action))});
    if (action.GetPushResults())
        section.AppendString("\n<TABLE BORDER=1><TR><TH>PUSH</TH></TR> </TABLE><BR>");

    if (const auto* loop = As<TForSpecification>(action)) {
        WriteForTable(*loop, section);
    } else if (const auto* branch = As<TBranchSpecification>(action)) {
        WriteBranchTable(*branch, section);
    } else if (const auto* jump = As<TControlFlowSpecification>(action)) {
        WriteJumpTables(*jump, section);
    } else if (const auto* assign = As<TAssignSpecification>(action)) {
        WriteAssignTable(*assign, section);
    } else if (const auto* open = As<TTransOpenSpecification>(action)) {
        const uint32_t level = open->GetIsolation();
        AppendFilled(section,
                     "\n<TABLE BORDER=1><TR><TH>Isolation Level</TH></TR> "
                     "<TR><TD><TT>___</TT></TD></TR> </TABLE><BR>",
                     {CText(level == 1   ? "Read UnCommitted"
                            : level == 2 ? "Read/Write Exclusive"
                                         : "&nbsp;")});
    } else if (const auto* close = As<TTransCloseSpecification>(action)) {
        AppendFilled(section,
                     "\n<TABLE BORDER=1><TR><TH>Action</TH></TR> <TR><TD><TT>___</TT></TD></TR> "
                     "</TABLE><BR>",
                     {CText(close->EndType == 1   ? "Commit"
                            : close->EndType == 2 ? "Rollback"
                                                  : "&nbsp;")});
    } else if (const auto* custom = As<TCustomSpecification>(action)) {
        CText sql;
        custom->GetCustom(sql);
        AppendFilled(section,
                     "\n<TABLE BORDER=1> <TR><TH>CustomSQL</TH><TR> <TR><TD><TT>___</TT></TD></TR> "
                     "</TABLE><BR>",
                     {Enc(sql)});
    } else if (const auto* search = As<TSearchSpecification>(action)) {
        WriteSearchFamilyTables(*search, section);
    } else if (const auto* file = As<TFileQuerySpecification>(action)) {
        WriteFileTable(*file, section);
    } else if (const auto* mail = As<TEmailSpecification>(action)) {
        WriteMailTables(*mail, section);
    } else if (const auto* script = As<TScriptSpecification>(action)) {
        WriteScriptTables(*script, section);
    } else if (const auto* create = As<TCreateObjectSpecification>(action)) {
        WriteCreateObjectBox(*create, section);
    } else if (const auto* call = As<TCallMethodSpecification>(action)) {
        WriteCallMethodBoxes(*call, section);
    } else if (const auto* java = As<TJavaQuerySpecification>(action)) {
        WriteJavaTables(*java, section);
    } else if (const auto* external = As<TExternalQuerySpecification>(action)) {
        WriteExternalTables(*external, section);
    } else if (const auto* presentation = As<TPresentationSpecification>(action)) {
        WritePresentationBox(*presentation, section);
    } else if (const auto* objects = As<TObjectsLoopSpecification>(action)) {
        WriteObjectsLoopBox(*objects, section);
    } else {
        // If, ElseIf and While show their condition; the other kinds only
        // their heading.
        WriteConditionTables(action, section);
    }
    // A tag a section shows must not run when the page is expanded.
    section.ReplaceAllExact("<@", "<<TT>@</TT>");
    output.AppendText(section);
    WriteOutputsList(action, output);
    AppendFilled(output, "<P><I>___</I></P>", {Encode(action.Comments)});
}

void TQueryDocs::WriteOutputsList(const TQuerySpecification& action, CText& output) const
{
    output.AppendString("<UL>");
    const uint32_t code = action.GetTypeCode();
    if (code != kActionAssign && code != kActionPresentation) {
        const struct {
            const CText& text;
            const char* item;
        } outputs[] = {
            {action.ResultsOutput, "<LI><DT>ResultHTML<DD><PRE>___</PRE>"},
            {action.ErrorOutput, "<LI><DT>ErrorHTML<DD><PRE>___</PRE>"},
            {action.NoResultsOutput, "<LI><DT>NoResultHTML<DD><PRE>___</PRE>"},
        };
        for (const auto& o : outputs)
            if (!o.text.IsEmpty())
                AppendFilled(output, o.item, {Encode(Wrapped(o.text), true)});
    }
    const bool usesSql = code == kActionSearch || code == kActionInsert || code == kActionUpdate ||
                         code == kActionDelete || code == kActionCustom;
    if (const auto* source = As<TSourceSpecification>(action); source != nullptr && usesSql) {
        // The password is never shown.
        CText host, user, database, deploymentUser;
        source->GetEffectiveHost(host);
        source->GetDevelopmentUserName(user);
        source->GetDatabase(database);
        source->GetUserName(deploymentUser);
        AppendFilled(output,
                     "<LI><DT>DataSource<DD><PRE>___ (type:___ user:___ database:___ "
                     "deployment_user:___)</PRE>",
                     {Enc(host), CText(SourceKindWord(source->GetDataSourceKind(false))), Enc(user),
                      Enc(database), Enc(deploymentUser)});
    }
    output.AppendString("</UL>");
}

void TQueryDocs::AppendOperatorWord(const CText& text, CText& output, uint32_t code)
{
    if (code == 0)
        code = text.ToFourCharCode();
    struct Word {
        uint32_t code;
        const char* word;
    };
    static const Word kWords[] = {
        {FourCharCode("iseq"), "="},         {FourCharCode("isnt"), "!="},
        {FourCharCode("gthn"), "&gt;"},      {FourCharCode("gteq"), "&gt="},
        {FourCharCode("lthn"), "&lt;"},      {FourCharCode("lteq"), "&lt;="},
        {FourCharCode("cont"), "contain"},   {FourCharCode("swth"), "start with"},
        {FourCharCode("ewth"), "end with"},  {FourCharCode("inul"), "is null"},
        {FourCharCode("nnul"), "is not null"}, {kJoinLeftOuter, "*="},
        {kJoinRightOuter, "=*"},
    };
    output.AppendString("<CENTER>");
    for (const Word& w : kWords)
        if (w.code == code)
            output.AppendString(w.word);
    output.AppendString("</CENTER>");
}
