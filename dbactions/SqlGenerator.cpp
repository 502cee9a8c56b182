/*
 * Turns the tables and criteria of a Search action into FROM and WHERE text and hands the finished
 * statement to the data source. When aliases are wanted, BuildFromList has to run before
 * BuildWhere, which looks up the aliases made there. Each criterion is expanded, resolved against
 * the data dictionary, accepted or refused, given its value as a literal, number or placeholder,
 * and then appended. A refused column sets a flag that ends the criteria loop and makes Execute
 * return an error without running the statement. The sqltext functions decide which texts may
 * stand in SQL without further quoting.
 */
#include "dbactions/SqlGenerator.h"

#include <cstring>
#include <ctime>
#include <memory>

#include "base/ErrorNumbers.h"
#include "datasources/DataSource.h"
#include "dbactions/SearchAction.h"
#include "metatags/DateTime.h"
#include "metatags/MetaTagHandler.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"

namespace {

// Column kinds as the data dictionary reports them in ColumnInfoRecord::DataType: four characters
// packed with the first in the highest byte, so 'v' (0x76) leads 'vcha'. Case matters, which makes
// 'text' and 'TEXT' two different kinds.
constexpr uint32_t kKindVarChar = 0x76636861u;     // 'vcha'
constexpr uint32_t kKindLongChar = 0x6C636861u;    // 'lcha'
constexpr uint32_t kKindText = 0x74657874u;        // 'text'
constexpr uint32_t kKindTextUpper = 0x54455854u;   // 'TEXT'
constexpr uint32_t kKindDecimal = 0x64656369u;     // 'deci'
constexpr uint32_t kKindDouble = 0x646F626Cu;      // 'dobl'
constexpr uint32_t kKindFloat = 0x666C6F61u;       // 'floa'
constexpr uint32_t kKindMoney = 0x6D6F6E65u;       // 'mone'
constexpr uint32_t kKindDate = 0x64617465u;        // 'date'
constexpr uint32_t kKindTime = 0x74696D65u;        // 'time'
constexpr uint32_t kKindTimestamp = 0x74696D73u;   // 'tims'
constexpr uint32_t kKindBinary = 0x62696E79u;      // 'biny'
constexpr uint32_t kKindVarBinary = 0x7662696Eu;   // 'vbin'
constexpr uint32_t kKindLongBinary = 0x6C62696Eu;  // 'lbin'

bool IsNumericKind(uint32_t kind)
{
    return kind == kKindDecimal || kind == kKindFloat || kind == kKindDouble ||
           kind == kKindMoney;
}

bool IsCharacterKind(uint32_t kind)
{
    return kind == kKindTextUpper || kind == kKindVarChar || kind == kKindLongChar ||
           kind == kKindText;
}

bool IsLikeOperator(uint32_t op)
{
    return op == kOpContains || op == kOpStartsWith || op == kOpEndsWith;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsIdentifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' ||
           c == '$' || c == '#';
}

// A value that begins and ends with the same quote character.
bool IsQuotedForm(const CText& value)
{
    // Looks at the two ends only, so 'a','b' also has the quoted form. NormaliseQuotedValue or
    // SplitInItems deals with what lies between. A lone quote character is too short to count.
    const uint32_t n = value.GetCharCount();
    if (n < 2)
        return false;
    const char first = value.GetString()[0];
    return (first == '\'' || first == '"') && value.GetString()[n - 1] == first;
}

char FirstCharOr(const CText& text, char fallback)
{
    return text.IsEmpty() ? fallback : text.GetString()[0];
}

}  // namespace

bool IsTrueFlag(std::string_view text)
{
    // Compares the first four characters without regard to case: "true", "True" and "TRUEX" all
    // count, "yes" and "1" do not.
    static constexpr char kTrue[] = "TRUE";
    if (text.size() < 4)
        return false;
    for (size_t i = 0; i < 4; ++i) {
        if (UpperCaseChar(text[i]) != kTrue[i])
            return false;
    }
    return true;
}

uint32_t CodeOfText(const CText& text, bool pad)
{
    // Packs the first four characters, in lower case, into one code; later characters are ignored.
    // A short text is filled with blanks when pad is set and with zero bytes otherwise: "OR" gives
    // 0x6F722020 or 0x6F720000. The padding has to match the constant compared with, so
    // conjunctions are read with pad and operators without.
    uint32_t code = 0;
    const uint32_t n = text.GetCharCount();
    for (uint32_t i = 0; i < 4; ++i) {
        char c = i < n ? text.GetString()[i] : (pad ? ' ' : '\0');
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        code = (code << 8) | static_cast<unsigned char>(c);
    }
    return code;
}

// ---- Shapes of SQL text ----

namespace sqltext {

bool IsNumber(const CText& text, char decimal)
{
    // Accepts an optional sign, digits with at most one decimal character, and an optional
    // exponent. Both '.' and the given character serve as the decimal. "-1.5e3", "5." and ".5"
    // pass; ".", "1e" and "1 " do not.
    const char* s = text.GetString();
    const uint32_t n = text.GetCharCount();
    uint32_t i = 0;
    if (i < n && (s[i] == '+' || s[i] == '-'))
        ++i;
    uint32_t digits = 0;
    while (i < n && IsDigit(s[i])) {
        ++i;
        ++digits;
    }
    if (i < n && (s[i] == '.' || s[i] == decimal)) {
        ++i;
        while (i < n && IsDigit(s[i])) {
            ++i;
            ++digits;
        }
    }
    // The digits on both sides of the decimal character are counted together, so one side may be
    // empty but not both.
    if (digits == 0)
        return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        uint32_t exponent = 0;
        while (i < n && IsDigit(s[i])) {
            ++i;
            ++exponent;
        }
        if (exponent == 0)
            return false;
    }
    return i == n;
}

bool IsNullWord(const CText& text)
{
    return text.GetCharCount() == 4 && text.IsEqualString("NULL");
}

bool IsApostropheLiteral(const char* text, uint32_t length)
{
    if (length < 2 || text[0] != '\'' || text[length - 1] != '\'')
        return false;
    // Every apostrophe inside has to be doubled, or the literal would end early: 'it''s' passes
    // and 'it's' does not.
    for (uint32_t i = 1; i + 1 < length; ++i) {
        if (text[i] == '\0')
            return false;
        if (text[i] != '\'')
            continue;
        // The bound keeps the closing apostrophe from serving as the second half of a pair. Three
        // apostrophes in a row therefore fail, while four are the literal of one apostrophe.
        if (i + 2 < length && text[i + 1] == '\'')
            ++i;  // a doubled apostrophe
        else
            return false;
    }
    return true;
}

namespace {

// Letters, digits, '_', '$', '#' in parts joined by single dots, from
// text[begin, end).
bool IsDottedName(const char* text, uint32_t begin, uint32_t end)
{
    if (begin >= end)
        return false;
    // partEmpty is true at the start and after each dot, which rejects ".a", "a..b" and "a.".
    bool partEmpty = true;
    for (uint32_t i = begin; i < end; ++i) {
        if (text[i] == '.') {
            if (partEmpty)
                return false;
            partEmpty = true;
        } else if (IsIdentifierChar(text[i])) {
            partEmpty = false;
        } else {
            return false;
        }
    }
    return !partEmpty;
}

}  // namespace

bool IsPlainIdentifier(const CText& text)
{
    const char* s = text.GetString();
    const uint32_t n = text.GetCharCount();
    // The length check rejects a text with a NUL inside, since the strchr below would see only the
    // part before it.
    if (n == 0 || std::strlen(s) != n)
        return false;
    const char* open = std::strchr(s, '(');
    if (open == nullptr)
        return IsDottedName(s, 0, n);
    // The other accepted shape is one function call around a dotted name or a single '*'. In
    // "MAX(t.c)" the parenthesis is at 3 and the argument runs from 4 up to 7. "(x)", "f()" and
    // nested calls are rejected, as is a dotted function name.
    const auto paren = static_cast<uint32_t>(open - s);
    if (s[n - 1] != ')' || paren == 0)
        return false;
    for (uint32_t i = 0; i < paren; ++i) {
        if (!IsIdentifierChar(s[i]))
            return false;
    }
    const uint32_t argBegin = paren + 1;
    const uint32_t argEnd = n - 1;
    if (argEnd == argBegin + 1 && s[argBegin] == '*')
        return true;
    return IsDottedName(s, argBegin, argEnd);
}

void AppendQuoted(CText& out, const char* text, uint32_t length)
{
    // Doubling each apostrophe keeps the whole text inside one literal: O'Brien becomes
    // 'O''Brien'. The result passes IsApostropheLiteral for any input, including an empty one,
    // which gives ''.
    std::string quoted;
    quoted.reserve(length + 2);
    quoted.push_back('\'');
    for (uint32_t i = 0; i < length; ++i) {
        // A NUL would end the statement early for the driver.
        if (text[i] == '\0')
            continue;
        if (text[i] == '\'')
            quoted.push_back('\'');
        quoted.push_back(text[i]);
    }
    quoted.push_back('\'');
    out.AppendString(quoted.c_str());
}

}  // namespace sqltext

// ---- TSQLQueryGenerator ----

void TSQLQueryGenerator::Generate()
{
    // Clears what an earlier call may have left, both the text here and the total-rows switch kept
    // by the data source.
    sqlText.Empty();
    if (dataSource != nullptr)
        dataSource->SetTotalRowsWanted(false);
}

int16_t TSQLQueryGenerator::Execute()
{
    // The text is recorded before it runs, so it can still be read from the thread when the data
    // source is absent or the statement fails.
    if (thread != nullptr)
        thread->lastSqlText.AssignText(sqlText);
    if (dataSource == nullptr)
        return kDsGeneralError;
    return dataSource->ExecuteSQL(sqlText);
}

// ---- TSQLSearchGenerator ----

TSQLSearchGenerator::TSQLSearchGenerator(TQueryThread* thread, TSearchSpecification* action,
                                         TDataSource* source)
    : TSQLQueryGenerator(thread, action, source), searchAction(action)
{
}

int16_t TSQLSearchGenerator::Execute()
{
    // A refused column leaves the statement incomplete, so it must not run. The row limits are set
    // before the base class executes it.
    if (refused)
        return kDsGeneralError;
    SetRowLimits();
    return TSQLQueryGenerator::Execute();
}

void TSQLSearchGenerator::AppendOperator(CText& text, uint32_t code)
{
    // A code without a case of its own is written as "=". The two outer-join operators bring their
    // own blanks, the others none.
    const char* op = "=";
    switch (code) {
    case kOpNotEqual: op = "<>"; break;
    case kOpLessOrEqual: op = "<="; break;
    case kOpLess: op = "<"; break;
    case kOpGreaterOrEqual: op = ">="; break;
    case kOpGreater: op = ">"; break;
    case kJoinLeftOuter: op = " *= "; break;
    case kJoinRightOuter: op = " =* "; break;
    default: break;
    }
    text.AppendString(op);
}

void TSQLSearchGenerator::ResetAliases()
{
    // Both are reset together: restarting the counter while old entries remain could give two
    // tables the same alias.
    aliases.RemoveAll();
    aliasCounter = 0;
}

void TSQLSearchGenerator::MakeTableAlias(const CText& bareName, CText& alias)
{
    // The alias is the first ASCII letter of the name, or 'A' when it has none, followed by a
    // running number. The number makes it unique: "orders" and "order_items" become o1 and o2.
    char letter = 'A';
    for (uint32_t i = 0; i < bareName.GetCharCount(); ++i) {
        const char c = bareName.GetString()[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            letter = c;
            break;
        }
    }
    alias.AssignChar(letter);
    alias.AppendULong(++aliasCounter);
}

void TSQLSearchGenerator::AddTableAlias(const CText& bareName, const CText& fullName,
                                        const CText& alias)
{
    aliases.Append(bareName, fullName, alias);
}

const CTableAliasArray::Entry* TSQLSearchGenerator::FindAliasEntry(std::string_view name) const
{
    // A table can be found by its bare or its full name. The first entry in order of adding wins
    // when two tables share a bare name.
    const auto length = static_cast<uint32_t>(name.size());
    for (uint32_t i = 0; i < aliases.GetCount(); ++i) {
        const CTableAliasArray::Entry& entry = aliases.At(i);
        if (entry.bare.IsEqualBytes(name.data(), length) ||
            entry.full.IsEqualBytes(name.data(), length))
            return &entry;
    }
    return nullptr;
}

bool TSQLSearchGenerator::FindTableAlias(const CText& name, CText& alias) const
{
    if (const CTableAliasArray::Entry* entry = FindAliasEntry(sqltext::ViewOf(name))) {
        alias = entry->alias;
        return true;
    }
    // On a miss the caller gets the name itself back, so alias can be written in either case and
    // the result tells which it is.
    alias = name;
    return false;
}

CText sqltext::AfterLastDot(const CText& name)
{
    // Searches backwards from the end: "db.own.orders" gives "orders", and a name without a dot is
    // returned whole.
    const int32_t dot = name.Find(".", int32_t(name.GetCharCount()), -1);
    if (dot < 0)
        return name;
    return CText(name.GetString() + dot + 1);
}

bool TSQLSearchGenerator::FindQualifiedTableName(const CText& bareName, CText& fullName) const
{
    // Takes the first table in the action's order whose last part matches. fullName is left as it
    // was when none does.
    for (const CText& table : searchAction->Tables) {
        if (sqltext::AfterLastDot(table).IsEqualText(bareName)) {
            fullName = table;
            return true;
        }
    }
    return false;
}

void TSQLSearchGenerator::AppendAliasPrefix(CText& text, std::string_view tableName) const
{
    if (tableName.empty())
        return;
    // A table that has no alias gets no prefix, and the column then stands alone.
    if (const CTableAliasArray::Entry* entry = FindAliasEntry(tableName)) {
        text.AppendText(entry->alias);
        sqltext::AppendLiteral(text, ".");
    }
}

void TSQLSearchGenerator::AppendWithAliases(CText& text, std::string_view column) const
{
    column = column.substr(0, column.find('\0'));
    const char* s = column.data();
    const auto n = static_cast<uint32_t>(column.size());
    // A qualifier is always followed by '.': a column without one is written
    // as it stands.
    if (column.find('.') == std::string_view::npos) {
        text.AppendBytes(s, n);
        return;
    }
    uint32_t written = 0;  // s[written, i) is still to be written as it stands
    // Text between quotes is copied without replacing names, so a literal that happens to hold a
    // table name keeps its content.
    char quote = '\0';
    for (uint32_t i = 0; i < n;) {
        const char c = s[i];
        if (quote != '\0') {
            if (c == quote)
                quote = '\0';
            ++i;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            ++i;
            continue;
        }
        // Only a name that starts here (not inside a longer name) is a
        // qualifier.
        const bool atNameStart = i == 0 || (!IsIdentifierChar(s[i - 1]) && s[i - 1] != '.');
        const CTableAliasArray::Entry* qualifier = nullptr;
        for (uint32_t e = 0; atNameStart && e < aliases.GetCount() && qualifier == nullptr; ++e) {
            const CTableAliasArray::Entry& entry = aliases.At(e);
            const uint32_t length = entry.full.GetCharCount();
            // Only a full table name directly followed by a dot is replaced; the strict bound
            // keeps that dot inside the text.
            if (length != 0 && i + length < n && s[i + length] == '.' &&
                entry.full.IsEqualBytes(s + i, length))
                qualifier = &entry;
        }
        if (qualifier == nullptr) {
            ++i;
            continue;
        }
        // Writes the text before the name, then the alias, and leaves the dot to the next copy.
        // With own.orders as o1, "SUM(own.orders.qty)" matches at 4, i moves on to 14, and the
        // pieces "SUM(", "o1" and ".qty)" give "SUM(o1.qty)".
        text.AppendBytes(s + written, i - written);
        text.AppendText(qualifier->alias);
        i += qualifier->full.GetCharCount();
        written = i;
    }
    text.AppendBytes(s + written, n - written);
}

void TSQLSearchGenerator::BuildFromList(bool withAliases)
{
    // fromText may already hold outer joins, in which case the first table added here needs a
    // comma before it.
    bool first = fromText.IsEmpty();
    if (!searchAction->Tables.empty())
        sqltext::GiveRoom(fromText, sqltext::kClauseRoom);
    for (const CText& full : searchAction->Tables) {
        // A table with an alias is already in the list, through an outer join or an earlier turn
        // of this loop, and must not be named twice.
        if (FindAliasEntry(sqltext::ViewOf(full)) != nullptr)
            continue;
        CTextSmall<16> alias;
        if (withAliases) {
            // The alias is registered as soon as it is made, because the column clauses find it
            // through FindAliasEntry. "own.orders" is written as "own.orders o1" and can then be
            // looked up as "orders" too.
            const CText bare = sqltext::AfterLastDot(full);
            MakeTableAlias(bare, alias);
            AddTableAlias(bare, full, alias);
        }
        if (!first)
            sqltext::AppendLiteral(fromText, ",");
        first = false;
        fromText.AppendText(full);
        if (withAliases) {
            sqltext::AppendLiteral(fromText, " ");
            fromText.AppendText(alias);
        }
    }
}

void TSQLSearchGenerator::SetRowLimits() REQUIRES(GetGlobalLock())
{
    if (dataSource == nullptr)
        return;
    CTextSmall<32> start;
    searchAction->GetStartRow(start);
    ExpandText(start);
    // A start row of 0 is replaced by 1, so that the range begins at the first row.
    if (start.ToULong() == 0)
        start.AssignString("1");
    // The number is tested as a signed 32-bit value, so 3000000000 also counts as negative and
    // means no limit, just as -1 does.
    CTextSmall<32> maximum;
    searchAction->GetMaxRows(maximum);
    ExpandText(maximum);
    // A negative maximum means no limit, for this run only: the action is
    // shared by every request and keeps its own text.
    if (static_cast<int32_t>(maximum.ToULong()) < 0)
        maximum.Empty();
    dataSource->SetRowRange(start, maximum);
}

void TSQLSearchGenerator::ExpandText(CText& text) const REQUIRES(GetGlobalLock())
{
    // Changes the text in place, so callers pass a copy of the action's text. Without a thread the
    // tags stay as they are.
    if (thread != nullptr && !text.IsEmpty())
        thread->ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, true, false);
}

bool TSQLSearchGenerator::IsExpandedFlagTrue(const TRecordText& flag) const
{
    const std::string_view stored(flag.c_str());
    // Text that cannot hold tags is tested directly, which spares the copy and the expansion.
    if (!MayHoldTags(stored))
        return IsTrueFlag(stored);
    CTextSmall<32> text(flag.c_str());
    ExpandText(text);
    return IsTrueFlag(text);
}

void TSQLSearchGenerator::ResolveColumn(CText& table, CText& column) const
{
    // A table given by the action wins. Otherwise the column is split at a dot and the parts are
    // used only if the dictionary knows them; if not, both arguments stay unchanged and a
    // qualifier remains inside column, where AppendWithAliases can still replace it.
    if (!table.IsEmpty())
        return;
    CText left;
    CText right;
    SplitText(column, left, right, '.', false);
    if (!searchAction->GetDataDictionary().FindColumn(left, right, nullptr))
        return;
    column = right;
    if (left.IsEmpty())
        return;
    table = left;
    // The qualifier may itself have an owner part: "own.orders" is cut down to the table "orders".
    const int32_t dot = left.Find(".", int32_t(left.GetCharCount()), -1);
    if (dot > 0 && uint32_t(dot) + 1 < left.GetCharCount())
        table.AssignString(left.GetString() + dot + 1);
}

bool TSQLSearchGenerator::AcceptColumn(std::string_view stored, const CText& table,
                                       const CText& column)
{
    // Text identical to the stored name comes from the action itself and passes in any shape, so
    // an expression such as price*2 is possible. Text changed by expansion or resolving has to be
    // a plain name or one the dictionary knows.
    if (stored == sqltext::ViewOf(column) || sqltext::IsPlainIdentifier(column) ||
        searchAction->GetDataDictionary().FindColumn(table, column, nullptr))
        return true;
    // The error is reported for the first refused column only; the flag then stays set and blocks
    // Execute.
    if (!refused && thread != nullptr) {
        CText detail("A column name made from request input is not a plain column name.");
        thread->ReportError(errnum::kInvalidValue, &detail);
    }
    refused = true;
    return false;
}

void TSQLSearchGenerator::BuildWhere(bool withAliases)
{
    BuildWhereFromCriteria(searchAction->GetCriteriaArray(), withAliases, whereText);
}

void TSQLSearchGenerator::AppendConjunction(CText& text, uint32_t code)
{
    // Any other code appends nothing. The joining of groups passes only these two.
    if (code == kConjunctionAnd)
        text.AppendString(" AND ");
    else if (code == kConjunctionOr)
        text.AppendString(" OR ");
}

void TSQLSearchGenerator::AppendNullTest(CText& text, uint32_t op)
{
    // Operators without a null meaning of their own fall to one side: "<>" becomes IS NOT NULL,
    // while "=" or "<" becomes IS NULL.
    text.AppendString(op == kOpNotEqual || op == kOpNotNull ? " IS NOT " : " IS ");
    text.AppendString("NULL");
}

bool TSQLSearchGenerator::IsTrustedValue(const CText& value) const
{
    // These are the two forms that can stand without quotes. The number is read with the
    // database's decimal character, since this is the text the database will get.
    CText decimal;
    if (thread != nullptr)
        thread->GetDBDecimalChar(decimal);
    return sqltext::IsNumber(value, FirstCharOr(decimal, '.')) || sqltext::IsNullWord(value);
}

namespace {

// A value in quotes, written by the designer or the visitor, made into one
// apostrophe literal: kept when it is one already, a double-quoted text
// becomes the apostrophe literal of its inside, anything else is quoted
// whole.
void NormaliseQuotedValue(CText& value)
{
    const char* s = value.GetString();
    const uint32_t n = value.GetCharCount();
    if (sqltext::IsApostropheLiteral(s, n))
        return;
    CText literal;
    // The caller has checked for at least two characters, so n - 2 cannot wrap. "a'b" in double
    // quotes becomes 'a''b'. With another double quote inside, the outer pair does not enclose one
    // text, and everything, quotes included, goes into the literal.
    if (s[0] == '"' && std::memchr(s + 1, '"', n - 2) == nullptr)
        sqltext::AppendQuoted(literal, s + 1, n - 2);
    else
        sqltext::AppendQuoted(literal, s, n);
    value = literal;
}

}  // namespace

// Returns true when value is ready to be written as it stands. False means that the caller still
// has to quote it or check that it may go unquoted.
bool TSQLSearchGenerator::PrepareCriteriaValue(CText& value, bool quote, uint32_t columnKind,
                                               uint32_t op, const CriteriaRecord& record)
{
    if (IsQuotedForm(value)) {
        // Taken literally: no expansion and no typed formatting.
        if (op != kOpIn)
            NormaliseQuotedValue(value);
        return true;
    }
    // Expansion comes after the test for quotes, so a value that gains quotes from a tag is
    // treated as plain text and not as a literal.
    ExpandText(value);
    // This happens even for a criterion that is not to be quoted: the value is read with the
    // request's decimal character and handed over with the database's.
    if (IsNumericKind(columnKind) && dataSource != nullptr) {
        CText decimal;
        CText dbDecimal;
        if (thread != nullptr) {
            thread->GetDecimalChar(decimal);
            thread->GetDBDecimalChar(dbDecimal);
        }
        if (sqltext::IsNumber(value, FirstCharOr(decimal, '.')))
            dataSource->FormatNumberLiteral(value, FirstCharOr(dbDecimal, '.'));
    }
    // These operators stop before the typed forms. The LIKE forms need the plain text to put
    // wildcards in, which a placeholder could not take, and the null tests use no value.
    if (op == kOpContains || op == kOpStartsWith || op == kOpEndsWith || op == kOpIsNull ||
        op == kOpNotNull || !quote)
        return false;
    if (!FormatTypedValue(record.ColumnName.Get(), record.TableName.Get(), value, true))
        return false;
    // For the kind 'text' FormatTypedValue reports success without changing the value, so false is
    // returned here and the caller adds the quotes.
    return columnKind != kKindText;
}

// Returns true with value replaced by a typed literal, number or placeholder. On false value is
// unchanged, because each case works on a copy. The kind 'text' is the exception: it returns
// acceptTextKind and never touches value.
bool TSQLSearchGenerator::FormatTypedValue(const CText& column, const CText& table, CText& value,
                                           bool acceptTextKind)
{
    ColumnInfoRecord info;
    if (value.IsEmpty() || dataSource == nullptr ||
        !searchAction->GetDataDictionary().FindColumn(table, column, &info))
        return false;
    CText format;
    const uint32_t kind = info.DataType;
    switch (kind) {
    case kKindDate:
    case kKindTime:
    case kKindTimestamp: {
        if (thread != nullptr) {
            if (kind == kKindDate)
                thread->GetDateFormat(format);
            else if (kind == kKindTime)
                thread->GetTimeFormat(format);
            else
                thread->GetTimestampFormat(format);
        }
        // Only a value the request's format reads whole becomes a literal.
        struct tm tm {};
        const char* end = ScanDateTimeByFormat(value.GetString(), format.GetString(), &tm);
        if (end == nullptr || *end != '\0')
            return false;
        CText formatted(value);
        if (kind == kKindDate)
            dataSource->FormatDateLiteral(formatted, format);
        else if (kind == kKindTime)
            dataSource->FormatTimeLiteral(formatted, format);
        else
            dataSource->FormatTimestampLiteral(formatted, format);
        // A back end without typed literals leaves the value as it was.
        if (SameBytes(formatted, value))
            return false;
        value = formatted;
        return true;
    }
    case kKindDecimal:
    case kKindDouble:
    case kKindFloat:
    case kKindMoney: {
        CText decimal;
        CText dbDecimal;
        if (thread != nullptr) {
            thread->GetDecimalChar(decimal);
            thread->GetDBDecimalChar(dbDecimal);
        }
        const char dbChar = FirstCharOr(dbDecimal, '.');
        // Both characters are tried because PrepareCriteriaValue may have converted the value
        // already. With '.' in the request and ',' in the database, a value that now reads 1,5
        // fails the first test and passes the second.
        if (!sqltext::IsNumber(value, FirstCharOr(decimal, '.')) &&
            !sqltext::IsNumber(value, dbChar))
            return false;
        CText formatted(value);
        dataSource->FormatNumberLiteral(formatted, dbChar);
        // The result is checked again, as it goes into the statement without quotes.
        if (!sqltext::IsNumber(formatted, dbChar))
            return false;
        value = formatted;
        return true;
    }
    case kKindText:
        return acceptTextKind;
    case kKindLongChar:
    case kKindBinary:
    case kKindLongBinary:
    case kKindVarBinary:
    case kKindVarChar: {
        CText bound(value);
        // A value that could not be bound keeps its text and is reported as false, so that the
        // caller can write it as a quoted literal instead.
        if (!dataSource->BindParameter(bound, kind, 0, 0, 0, nullptr))
            return false;
        // The back end leaves its placeholder in place of the value.
        if (!bound.IsEqualString("?")) {
            dataSource->ClearBoundParams();
            return false;
        }
        value = bound;
        return true;
    }
    default:
        return false;
    }
}

void TSQLSearchGenerator::AppendCriteriaValue(CText& text, uint32_t op, const CText& value,
                                              bool alreadyQuoted)
{
    CText literal;
    if (alreadyQuoted)
        literal = value;
    else
        sqltext::AppendQuoted(literal, value.GetString(), value.GetCharCount());
    // From here on the value is a complete piece of SQL, so the operators below add nothing to it
    // except wildcards.
    const char* s = literal.GetString();
    const uint32_t n = literal.GetCharCount();
    if (IsLikeOperator(op) && n >= 2) {
        // The wildcards go inside the literal's quotes.
        std::string pattern(s, n);
        // Position 1 is just after the opening quote and size - 1 just before the closing one. For
        // abc, "contains" gives '%abc%', "starts with" 'abc%' and "ends with" '%abc'.
        if (op != kOpStartsWith)
            pattern.insert(1, 1, '%');
        if (op != kOpEndsWith)
            pattern.insert(pattern.size() - 1, 1, '%');
        text.AppendString(" LIKE ");
        text.AppendString(pattern.c_str());
        return;
    }
    if (op == kOpIn) {
        text.AppendString(" in (");
        text.AppendText(literal);
        text.AppendChar(')');
        return;
    }
    // A comparison with a value is no join, so the outer-join codes are written as "=". The other
    // codes go to this class's own AppendOperator, bypassing any override.
    if (op == kJoinLeftOuter || op == kJoinRightOuter)
        text.AppendChar('=');
    else
        TSQLSearchGenerator::AppendOperator(text, op);
    text.AppendText(literal);
}

namespace {

// The items of an IN value separated by commas outside apostrophe
// literals, without surrounding blanks; empty items are dropped.
std::vector<std::string> SplitInItems(const CText& value)
{
    std::vector<std::string> items;
    const char* s = value.GetString();
    const uint32_t n = value.GetCharCount();
    std::string item;
    // Each apostrophe flips the state, so a doubled one flips it twice and the literal goes on.
    // The value 1, 'a,b', ,2 gives the three items 1, 'a,b' and 2.
    bool inLiteral = false;
    auto flush = [&]() {
        const size_t begin = item.find_first_not_of(' ');
        if (begin != std::string::npos)
            items.push_back(item.substr(begin, item.find_last_not_of(' ') - begin + 1));
        item.clear();
    };
    for (uint32_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (c == '\'')
            inLiteral = !inLiteral;
        if (c == ',' && !inLiteral)
            flush();
        else
            item.push_back(c);
    }
    // The last item has no comma after it and is added here.
    flush();
    return items;
}

}  // namespace

void TSQLSearchGenerator::AppendInCondition(CText& text, const CText& stored, bool quote,
                                            uint32_t columnKind, const CriteriaRecord& record,
                                            bool& valueEmpty, bool& listEmpty)
{
    CText list;
    uint32_t count = 0;
    // Each item becomes one number, NULL, typed literal, bound parameter or
    // apostrophe literal, so that no item can change the statement.
    auto addItem = [&](CText item, bool trusted, const char* separator) {
        // An untrusted item stays as it is only when it is an apostrophe literal, a number or
        // NULL; anything else is quoted. The text 1,2,x gives 1,2,'x'.
        if (!trusted) {
            if (sqltext::IsApostropheLiteral(item.GetString(), item.GetCharCount()) ||
                IsTrustedValue(item)) {
                trusted = true;
            } else {
                CText quoted;
                sqltext::AppendQuoted(quoted, item.GetString(), item.GetCharCount());
                item = quoted;
            }
        }
        if (count++ > 0)
            list.AppendString(separator);
        list.AppendText(item);
    };

    // This copy only shows whether the value refers to an array variable; the branch for plain
    // text starts again from stored.
    CText expanded(stored);
    if (thread != nullptr && !expanded.IsEmpty())
        thread->ExpandMetaTags(&expanded, kExpandToEnd, kExpandNormal, false, false, false);
    std::unique_ptr<Variable> variable;
    if (thread != nullptr && expanded.GetCharCount() > 7 &&
        std::strncmp(expanded.GetString() + 1, "@__REF", 6) == 0)
        variable = thread->ParseVariableReference(expanded);
    valueEmpty = false;
    if (IsArray(variable.get())) {
        const auto* array = static_cast<const Array*>(variable.get());
        // Rows and columns count from 1, and the cells are taken row by row: an array of two rows
        // and two columns gives four items. A cell is one item even when it holds commas.
        for (int32_t row = 1; row <= array->GetLastRow(); ++row) {
            for (int32_t col = 1; col <= array->GetLastCol(); ++col) {
                CText cell;
                cell.AssignBytes(array->GetCellData(row, col), array->GetCellLength(row, col));
                const bool ready = PrepareCriteriaValue(cell, quote, columnKind, kOpIn, record);
                // PrepareCriteriaValue leaves quoted text alone for IN because it may be a list. A
                // cell is a single value, so it is made into one literal here.
                if (ready && IsQuotedForm(cell))
                    NormaliseQuotedValue(cell);
                // When quoting is asked for, a numeric cell is quoted as well: 12 becomes '12',
                // where addItem alone would have kept the bare number.
                if (!ready && quote) {
                    CText quoted;
                    sqltext::AppendQuoted(quoted, cell.GetString(), cell.GetCharCount());
                    cell = quoted;
                }
                addItem(cell, false, ", ");
            }
        }
    } else {
        CText value(stored);
        // The list 'a','b' begins and ends with a quote, so PrepareCriteriaValue returns true for
        // it as for a finished value. This flag tells the two apart: a quoted list still has to be
        // split, while a typed literal or placeholder is one item.
        const bool literal = IsQuotedForm(value);
        const bool typed = PrepareCriteriaValue(value, quote, columnKind, kOpIn, record);
        valueEmpty = value.IsEmpty() || value.IsEqualString("''") || value.IsEqualString("\"\"");
        if (typed && !literal) {
            addItem(value, true, ",");
        } else {
            for (const std::string& item : SplitInItems(value))
                addItem(CText(item.c_str()), false, ",");
        }
    }
    listEmpty = count == 0;
    if (IsArray(variable.get()))
        valueEmpty = listEmpty;
    // Nothing is appended for an empty list, since "in ()" is no valid condition; the caller
    // writes its own text for that case.
    if (listEmpty)
        return;
    text.AppendString(" in (");
    text.AppendText(list);
    text.AppendChar(')');
}

void TSQLSearchGenerator::BuildWhereFromCriteria(const CCriteriaArray& criteria, bool withAliases,
                                                 CText& out)
{
    // whole collects the finished groups and group the conditions of the current one. A record
    // without a column ends a group, and its conjunction joins the next. Conditions a AND b, a
    // separator with OR, then c give ((a AND b) OR (c)); a single group without separators gives
    // (a AND b).
    CText whole;
    CText group;
    bool firstInGroup = true;
    uint32_t conditions = 0;
    uint32_t groupsWritten = 0;
    uint32_t pending = 0;
    // Groups are joined by their separators' conjunctions; a separator
    // without a usable one joins with AND, so that the text stays a
    // condition.
    auto groupConjunction = [&]() {
        // The first group has nothing before it to be joined to. The result tells the caller
        // whether a group went before.
        if (groupsWritten == 0)
            return false;
        AppendConjunction(whole, pending == kConjunctionOr ? kConjunctionOr : kConjunctionAnd);
        return true;
    };

    for (uint32_t r = 0; r < criteria.GetCount() && !refused; ++r) {
        const CriteriaRecord& record = *criteria.ElementAt(r);
        CText table = record.TableName.Get();
        const CText storedColumn = record.ColumnName.Get();
        CText column(storedColumn);
        ExpandText(column);
        ResolveColumn(table, column);

        if (column.IsEmpty()) {
            // A group whose conditions were all left out writes nothing, so no empty parentheses
            // appear. The conjunction of the newest separator then replaces the earlier one.
            if (conditions > 0) {
                groupConjunction();
                whole.AppendChar('(');
                whole.AppendText(group);
                whole.AppendChar(')');
                ++groupsWritten;
            }
            group.Empty();
            conditions = 0;
            firstInGroup = true;
            CText conjunction = record.Conjunction.Get();
            ExpandText(conjunction);
            pending = conjunction.IsEmpty() ? 0 : CodeOfText(conjunction, true);
            continue;
        }
        // AcceptColumn needs the stored text beside the resolved one to tell whether the name was
        // changed.
        if (!AcceptColumn(storedColumn, table, column))
            break;

        ColumnInfoRecord info;
        const bool known = searchAction->GetDataDictionary().FindColumn(table, column, &info);
        // An unknown column has kind 0, which matches no kind and so gets no number formatting.
        const uint32_t kind = known ? info.DataType : 0;
        CText text = record.Operator.Get();
        ExpandText(text);
        const uint32_t op = CodeOfText(text, false);
        text = record.QuoteValue.Get();
        ExpandText(text);
        const bool quote = IsTrueFlag(text);

        CText value = record.Value.Get();
        CText condition;
        bool emptyValue = false;
        bool emptyList = false;
        bool alreadyQuoted = true;
        if (op == kOpIn) {
            AppendInCondition(condition, value, quote, kind, record, emptyValue, emptyList);
        } else {
            // The value is prepared before the test for emptiness, so a tag that expands to
            // nothing counts as empty, as does a pair of quotes with nothing between.
            alreadyQuoted = PrepareCriteriaValue(value, quote, kind, op, record);
            emptyValue = value.IsEmpty() || value.IsEqualString("''") ||
                         value.IsEqualString("\"\"");
            // An unquoted value is one number or NULL; the LIKE forms always
            // take a literal.
            if (!alreadyQuoted && !quote && !IsLikeOperator(op) && IsTrustedValue(value))
                alreadyQuoted = true;
        }

        text = record.IncludeIfEmpty.Get();
        ExpandText(text);
        // An empty criterion is left out before its conjunction is written and before firstInGroup
        // changes. If the first of a and b is empty, the group is just b, with no AND in front.
        // The null operators need no value and are kept.
        const bool include = IsTrueFlag(text);
        if (!include && emptyValue && op != kOpIsNull && op != kOpNotNull)
            continue;

        if (!firstInGroup) {
            CText conjunction = record.Conjunction.Get();
            ExpandText(conjunction);
            AppendConjunction(group, CodeOfText(conjunction, true));
        }
        firstInGroup = false;

        text = record.NullValue.Get();
        ExpandText(text);
        // An empty value that is kept becomes a null test where an empty string would not fit: for
        // a date column it gives IS NULL, but for a 'vcha' column =''. The exception is a data
        // source for which IsKestroSQL is true, where character columns get the null test too.
        const bool nullTest =
            IsTrueFlag(text) || op == kOpIsNull || op == kOpNotNull ||
            (emptyValue && ((dataSource != nullptr && dataSource->IsKestroSQL()) || !known ||
                            !IsCharacterKind(kind)));
        if (op == kOpIn && emptyList && !nullTest) {
            // An empty list matches nothing.
            group.AppendString("1=0");
        } else {
            // With a known table the alias goes in front; without one, a qualifier may still be
            // inside the column text, and AppendWithAliases replaces it there.
            if (withAliases)
                AppendAliasPrefix(group, sqltext::ViewOf(table));
            if (withAliases)
                AppendWithAliases(group, sqltext::ViewOf(column));
            else
                group.AppendText(column);
            if (nullTest)
                AppendNullTest(group, op);
            else if (op == kOpIn)
                group.AppendText(condition);
            else
                AppendCriteriaValue(group, op, value, alreadyQuoted);
        }
        ++conditions;
    }
    // Conditions built so far are thrown away, since a statement with part of its criteria would
    // select more than was asked for.
    if (refused) {
        out.Empty();
        return;
    }

    if (conditions > 0) {
        // The last group has no separator after it and is added here. It needs parentheses of its
        // own only when another group stands before it.
        const bool parenthesise = groupConjunction();
        if (parenthesise)
            whole.AppendChar('(');
        whole.AppendText(group);
        if (parenthesise)
            whole.AppendChar(')');
    }
    // The outer parentheses hold the criteria together when further conditions are joined on with
    // AND; an OR inside would otherwise bind differently. Without any conditions out is left as it
    // was.
    if (!whole.IsEmpty()) {
        out.AppendChar('(');
        out.AppendText(whole);
        out.AppendChar(')');
    }
}
