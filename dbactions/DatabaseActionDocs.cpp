// The documentation page's tables of the database actions (appfiles/docs/
// QueryDocs.h calls them through the writers registered here): the search
// family's columns, criteria, joins and values, the transaction and direct
// SQL tables, and the data source of the actions that run SQL in the
// outputs list (never its password).
#include <cstring>
#include <vector>

#include "appfiles/docs/QueryDocs.h"
#include "dbactions/SourceSpecifications.h"

namespace {

using Doc = TQueryDocs;

CText Enc(const CText& text)
{
    return Doc::Encode(text);
}

// Overload for text fields held in the action records, so that the table writers can encode both
// kinds of text with the same call.
CText Enc(const TRecordText& text)
{
    return Doc::Encode(text.Get());
}

// table "." column, as the criteria and column tables show a column.
CText Column(const TRecordText& table, const TRecordText& column)
{
    // Both names are encoded before they are joined, so the result is ready for the page and must
    // not go through Enc again. Table "orders" and column "id" give "orders.id"; an empty table
    // name still leaves the dot in front of the column.
    CText text = Enc(table);
    text.AppendChar('.');
    text.AppendText(Enc(column));
    return text;
}

// One row per criterion in array order. An empty array still yields the heading row and the table
// end, so the page shows that there are no criteria.
void WriteCriteriaTable(const CCriteriaArray& criteria, CText& out)
{
    out.AppendString(
        "\n<TABLE BORDER=1> <TR><TH>Criteria</TH></TR> <TR><TD></TD> <TD>Column</TD> "
        "<TD>Oper</TD> <TD>Value</TD> <TD>Incl. Empty</TD> <TD>Quote Value</TD> </TR>");
    for (uint32_t i = 0; i < criteria.GetCount(); ++i) {
        const CriteriaRecord& c = *criteria.ElementAt(i);
        // The operator cell starts with the encoded NullValue text and the operator word is
        // appended to it. Since the cell is built from encoded text, it is passed on below without
        // a further Enc.
        CText oper = Enc(c.NullValue);
        Doc::AppendOperatorWord(c.Operator.Get(), oper, 0);
        // The row has six "___" marks and the list has six values in the same order; a column
        // added to one must be added to the other and to the heading row.
        Doc::AppendFilled(out,
                          "\n<TR><TD><TT>___</TT></TD><TD><TT>___</TT></TD><TD><TT>___</TT></TD>"
                          "<TD><TT>___</TT></TD><TD><TT>___</TT></TD><TD><TT>___</TT></TD></TR>",
                          {Enc(c.Conjunction), Column(c.TableName, c.ColumnName), oper,
                           Enc(c.Value), Enc(c.IncludeIfEmpty), Enc(c.QuoteValue)});
    }
    out.AppendString(Doc::kTableEnd);
}

void WriteValuesTable(const CValueArray& values, CText& out)
{
    out.AppendString(
        "\n<TABLE BORDER=1><TR><TH>Column</TH><TH>Value</TH><TH>Quote Value</TH></TR>");
    for (uint32_t i = 0; i < values.GetCount(); ++i) {
        const ValueRecord& v = *values.RecordAt(i);
        // Only the exact lower-case text "true" counts as quoted; "TRUE", "on" or an empty setting
        // is shown as "false". The criteria table differs here, as it prints its QuoteValue text
        // as stored.
        const bool quote = std::strcmp(v.QuoteValue.c_str(), "true") == 0;
        Doc::AppendFilled(out,
                          "\n<TR><TD><TT>___</TT></TD><TD><TT>___</TT></TD>"
                          "<TD><TT>___</TT></TD></TR>",
                          {Enc(v.Name), Enc(v.Value), CText(quote ? "true" : "false")});
    }
    out.AppendString(Doc::kTableEnd);
}

void WriteSelectColumnsTable(const CSearchColumnArray& columns, CText& out)
{
    out.AppendString("\n<TABLE BORDER=1><TR><TH>Select Column</TH></TR>");
    for (uint32_t i = 0; i < columns.GetCount(); ++i) {
        const SearchColumnRecord& c = *columns.ElementAt(i);
        Doc::AppendFilled(out, Doc::kOneCellRow, {Column(c.TableName, c.ColumnName)});
    }
    out.AppendString(Doc::kTableEnd);
}

void WriteJoinsTable(const CJoinCriteriaArray& joins, CText& out)
{
    out.AppendString("\n<TABLE BORDER=1> <TR><TH>Joins</TH></TR> <TR><TD>Column1</TD> "
                     "<TD>Oper</TD> <TD>Column2</TD> </TR>");
    for (uint32_t i = 0; i < joins.GetCount(); ++i) {
        const JoinCriteriaRecord& j = *joins.ElementAt(i);
        CText oper;
        // The operator text is empty because a join record holds its comparison as the number
        // JoinType, which is passed as the third argument. The criteria table does the reverse: it
        // passes a text and 0.
        Doc::AppendOperatorWord(CText(), oper, j.JoinType);
        Doc::AppendFilled(out,
                          "\n<TR> <TD><TT>___</TT></TD> <TD><TT>___</TT></TD> "
                          "<TD><TT>___</TT></TD> </TR>",
                          {Column(j.FirstTable, j.FirstColumn), oper,
                           Column(j.SecondTable, j.SecondColumn)});
    }
    out.AppendString(Doc::kTableEnd);
}

void WriteSearchTables(const TSearchSpecification& search, CText& out)
{
    // The order of these calls is the order of the tables on the page: columns, criteria, joins,
    // then the results settings.
    WriteSelectColumnsTable(search.SearchColumns, out);
    WriteCriteriaTable(search.GetCriteriaArray(), out);
    WriteJoinsTable(search.GetJoinCriteriaArray(), out);
    CText maxRows, startRow;
    search.GetMaxRows(maxRows);
    search.GetStartRow(startRow);
    // The row limits are texts from the action and are encoded, while the two switches are shown
    // as the fixed words "on" or "off", which need no encoding.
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
    // Only the first table of the list is shown. The emptiness test comes before tables[0] is
    // touched, since indexing an empty vector is undefined. The "&nbsp;" filler bypasses Enc
    // because it is already markup and keeps the place from being blank.
    Doc::AppendFilled(out, "Insert the following rows into the table: <CODE>___</CODE><BR><BR>",
                      {tables.empty() || tables[0].IsEmpty() ? CText("&nbsp;") : Enc(tables[0])});
    WriteValuesTable(insert.GetValues(), out);
}

// Search, Insert, Update and Delete share one class family; the type code
// says which settings the action uses.
void WriteSearchFamilyTables(const TSearchSpecification& action, CText& out)
{
    // Null when the object is not of the Insert class, whatever its type code says, so both uses
    // below test it. An insert code on such an object writes nothing; an update code still gets
    // its criteria table.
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
        // An update shows which rows it touches first, then the new column values.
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

// Each path returns a string literal, so the result is never null and needs no freeing. ODBC and
// 'mvql' sources share one word, just as they share one select generator.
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

// Picks the tables by the action's class and answers false, with section untouched, when the class
// is none of these. True means the class was recognised, not that text was added: a search-family
// action with an unexpected type code adds nothing.
bool WriteDatabaseTables(const TQuerySpecification& action, CText& section)
{
    if (const auto* open = dynamic_cast<const TTransOpenSpecification*>(&action)) {
        const uint32_t level = open->GetIsolation();
        // Level 1 and level 2 have words; another value, such as 0, gives a non-breaking space so
        // that the cell is still drawn.
        Doc::AppendFilled(section,
                          "\n<TABLE BORDER=1><TR><TH>Isolation Level</TH></TR> "
                          "<TR><TD><TT>___</TT></TD></TR> </TABLE><BR>",
                          {CText(level == 1   ? "Read UnCommitted"
                                 : level == 2 ? "Read/Write Exclusive"
                                              : "&nbsp;")});
    } else if (const auto* close = dynamic_cast<const TTransCloseSpecification*>(&action)) {
        Doc::AppendFilled(section,
                          "\n<TABLE BORDER=1><TR><TH>Action</TH></TR> <TR><TD><TT>___</TT></TD></TR> "
                          "</TABLE><BR>",
                          {CText(close->EndType == 1   ? "Commit"
                                 : close->EndType == 2 ? "Rollback"
                                                       : "&nbsp;")});
    } else if (const auto* custom = dynamic_cast<const TCustomSpecification*>(&action)) {
        CText sql;
        custom->GetCustom(sql);
        // SQL text often holds "<" or "&", as in "WHERE a < 5", so it is encoded before it goes
        // into the page.
        Doc::AppendFilled(section,
                          "\n<TABLE BORDER=1> <TR><TH>CustomSQL</TH><TR> <TR><TD><TT>___</TT></TD></TR> "
                          "</TABLE><BR>",
                          {Enc(sql)});
    } else if (const auto* search = dynamic_cast<const TSearchSpecification*>(&action)) {
        // Delete, Insert and Update objects also arrive here, as their classes derive from the
        // Search class; the type code then tells them apart.
        WriteSearchFamilyTables(*search, section);
    } else {
        return false;
    }
    return true;
}

bool WriteDataSourceItem(const TQuerySpecification& action, CText& output)
{
    // The transaction actions have a data source too, so the class alone is not enough; the type
    // code limits the item to the five actions that run SQL.
    const uint32_t code = action.GetTypeCode();
    const bool usesSql = code == kActionSearch || code == kActionInsert || code == kActionUpdate ||
                         code == kActionDelete || code == kActionCustom;
    const auto* source = dynamic_cast<const TSourceSpecification*>(&action);
    if (source == nullptr || !usesSql)
        return false;
    // The password is never shown.
    CText host, user, database, deploymentUser;
    source->GetEffectiveHost(host);
    // This reads the record's own user name field directly, whereas GetUserName follows the
    // development switch and, for a 'dflt' reference, the file's default data source.
    source->GetDevelopmentUserName(user);
    source->GetDatabase(database);
    source->GetUserName(deploymentUser);
    // The kind is asked for with false, that is unresolved, so a 'dflt' reference can appear as
    // "Default" rather than as the kind it stands for.
    Doc::AppendFilled(output,
                      "<LI><DT>DataSource<DD><PRE>___ (type:___ user:___ database:___ "
                      "deployment_user:___)</PRE>",
                      {Enc(host), CText(SourceKindWord(source->GetDataSourceKind(false))), Enc(user),
                       Enc(database), Enc(deploymentUser)});
    return true;
}

}  // namespace

// The two writers are local to this file, so the documentation page can reach them only after this
// function has registered them.
void RegisterDatabaseActionDocs()
{
    TQueryDocs::RegisterKindTables(WriteDatabaseTables);
    TQueryDocs::RegisterOutputsItems(WriteDataSourceItem);
}
