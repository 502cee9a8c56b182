// The root of the SQL executors of the database actions.
//
//   TSQLQueryGenerator   owns the SQL text, hands it to the request (for
//                        @SQL) and to the data source's ExecuteSQL
//   TSQLSearchGenerator  what every Search-family generator shares: the FROM
//                        list with table aliases, criteria turned into
//                        parenthesised conditions (WHERE and HAVING), the
//                        operator table, values as literals or bound
//                        parameters, and the row window
//
// Outside input reaches the statement only in shapes whose structure it
// cannot change: a value is one number, NULL, a typed literal or bound
// parameter from the data source, or an apostrophe literal with its quotes
// doubled; a column name produced by meta-tag expansion must be known to the
// action's data dictionary or be a plain (possibly qualified) identifier or
// NAME(identifier); otherwise the statement is refused (an error on the
// request, nothing runs). Table aliases are put in while each column is
// written, never by rewriting the finished statement.
//
// Ownership and threads: one generator per run of one action, made by the
// action for one request and one lent connection and deleted after the run;
// the thread, the action and the data source are borrowed and outlive it.
// Everything runs on the request's thread under the process-wide lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "datasources/QueryGenerator.h"
#include "dbactions/SearchRecords.h"
#include "threads/Threads.h"

class TSearchSpecification;

// Comparison and conjunction codes of criteria.
inline constexpr uint32_t kOpEqual = 0x69736571u;          // 'iseq'
inline constexpr uint32_t kOpNotEqual = 0x69736E74u;       // 'isnt'
inline constexpr uint32_t kOpLessOrEqual = 0x6C746571u;    // 'lteq'
inline constexpr uint32_t kOpLess = 0x6C74686Eu;           // 'lthn'
inline constexpr uint32_t kOpGreaterOrEqual = 0x67746571u; // 'gteq'
inline constexpr uint32_t kOpGreater = 0x6774686Eu;        // 'gthn'
inline constexpr uint32_t kOpContains = 0x636F6E74u;       // 'cont'
inline constexpr uint32_t kOpStartsWith = 0x73777468u;     // 'swth'
inline constexpr uint32_t kOpEndsWith = 0x65777468u;       // 'ewth'
inline constexpr uint32_t kOpIn = 0x6973696Eu;             // 'isin'
inline constexpr uint32_t kOpIsNull = 0x696E756Cu;         // 'inul'
inline constexpr uint32_t kOpNotNull = 0x6E6E756Cu;        // 'nnul'
inline constexpr uint32_t kConjunctionAnd = 0x616E6420u;   // 'and '
inline constexpr uint32_t kConjunctionOr = 0x6F722020u;    // 'or  '

// A flag text is true when its first four characters are "true" in any
// letter case.
bool IsTrueFlag(std::string_view text);
inline bool IsTrueFlag(const CText& text)
{
    return IsTrueFlag(std::string_view(text.GetString(), text.GetCharCount()));
}
// The code of a text: its first four characters lower-cased, filled up with
// blanks to four when pad is set (with NULs otherwise).
uint32_t CodeOfText(const CText& text, bool pad);

// Shapes of SQL text (the "C" character classes).
namespace sqltext {
// Exactly one number: optional sign, digits with at most one decimal
// character ('.' or decimal), optional exponent.
bool IsNumber(const CText& text, char decimal = '.');
// NULL in any letter case.
bool IsNullWord(const CText& text);
// One apostrophe literal whose inner apostrophes are all doubled.
bool IsApostropheLiteral(const char* text, uint32_t length);
// Letters, digits, '_', '$' and '#' in parts joined by single dots, or
// NAME(argument) where argument is such an identifier or '*'.
bool IsPlainIdentifier(const CText& text);
// Appends text as an apostrophe literal, doubling its apostrophes.
void AppendQuoted(CText& out, const char* text, uint32_t length);
// The bare name of a table: the text after its last '.' (all of it without
// one).
CText AfterLastDot(const CText& name);
// The characters of a text, as a view that lives as long as the text is
// not changed.
inline std::string_view ViewOf(const CText& text)
{
    return {text.GetString(), text.GetCharCount()};
}
// Appends a string literal by its known length (AppendBytes, which copies
// straight in while the room lasts).
template <size_t N>
void AppendLiteral(CText& out, const char (&literal)[N])
{
    out.AppendBytes(literal, N - 1);
}
// Room most clauses of a statement fit in. A text built by small appends
// reallocates every few steps while it grows; a clause starts with this
// room instead.
inline constexpr uint32_t kClauseRoom = 256;
// Gives text room for room bytes (its NUL included) unless it has them.
inline void GiveRoom(CText& text, uint32_t room)
{
    if (text.GetCapacity() < room)
        text.SetCapacity(room);
}
// Appends the characters of a view that lies outside out.
inline void AppendView(CText& out, std::string_view text)
{
    out.AppendBytes(text.data(), static_cast<uint32_t>(text.size()));
}
}  // namespace sqltext

class TSQLQueryGenerator : public TQueryGenerator {
public:
    using TQueryGenerator::TQueryGenerator;

    // Empties the SQL text; the data source wants no total row count.
    void Generate() override;
    // Copies the SQL text into the request's last-SQL text and runs it
    // through the data source; -101 without a data source.
    int16_t Execute() override REQUIRES(GetGlobalLock());
    void GetText(CText& text) override { text.AssignText(sqlText); }

protected:
    CText sqlText;
};

// The tables of one FROM list with their aliases.
class CTableAliasArray {
public:
    // Table names are mostly short: their texts stay inside the entry.
    struct Entry {
        CTextSmall<32> bare;   // the name after its last '.'
        CTextSmall<16> alias;  // a letter and a number, such as C1
        CTextSmall<32> full;   // the name as the action gives it
    };
    uint32_t GetCount() const { return static_cast<uint32_t>(m_entries.size()); }
    const Entry& At(uint32_t i) const { return m_entries[i]; }
    void Append(const CText& bare, const CText& full, const CText& alias)
    {
        m_entries.push_back(Entry{bare, alias, full});
    }
    void RemoveAll() { m_entries.clear(); }

private:
    std::vector<Entry> m_entries;
};

class TSQLSearchGenerator : public TSQLQueryGenerator {
public:
    TSQLSearchGenerator(TQueryThread* thread, TSearchSpecification* action, TDataSource* source);

    // Refused statements report and run nothing; otherwise the row window,
    // then the statement.
    int16_t Execute() override REQUIRES(GetGlobalLock());

    // Appends the SQL operator of a comparison or join code.
    virtual void AppendOperator(CText& text, uint32_t code);
    // Appends the action's tables to the FROM text, each once (with
    // aliases) or as listed (without).
    virtual void BuildFromList(bool withAliases);
    // Passes the start row and maximum rows to the data source. A negative
    // maximum means no limit for this run; the action keeps its text.
    virtual void SetRowLimits() REQUIRES(GetGlobalLock());

    void ResetAliases();
    void MakeTableAlias(const CText& bareName, CText& alias);
    void AddTableAlias(const CText& bareName, const CText& fullName, const CText& alias);
    // The entry whose bare or full name is name (letter case ignored), the
    // first listed; null when none.
    const CTableAliasArray::Entry* FindAliasEntry(std::string_view name) const;
    // The alias of the table name into alias; false (alias = name) when the
    // table has none.
    bool FindTableAlias(const CText& name, CText& alias) const;
    bool FindQualifiedTableName(const CText& bareName, CText& fullName) const;
    // Appends the alias of a table with its '.'; nothing for an empty name
    // or a table without alias.
    void AppendAliasPrefix(CText& text, std::string_view tableName) const;
    // Appends column, every qualifier that is a listed table's full name
    // (followed by '.', letter case ignored, outside quotes, not inside a
    // longer name) replaced by its alias. Nothing from a NUL on is written.
    void AppendWithAliases(CText& text, std::string_view column) const;

    void BuildWhere(bool withAliases) REQUIRES(GetGlobalLock());
    void BuildWhereFromCriteria(const CCriteriaArray& criteria, bool withAliases, CText& out) REQUIRES(GetGlobalLock());
    // Expands and formats one value; true when it is ready to be written as
    // it stands (a literal, a typed literal or a bound parameter).
    bool PrepareCriteriaValue(CText& value, bool quote, uint32_t columnKind, uint32_t op,
                              const CriteriaRecord& record) REQUIRES(GetGlobalLock());
    // A typed literal or bound parameter for value by the data dictionary's
    // type of the column; false (value unchanged) when there is none.
    bool FormatTypedValue(const CText& column, const CText& table, CText& value,
                          bool acceptTextKind) REQUIRES(GetGlobalLock());
    // Appends operator and value; a value not already quoted is quoted.
    void AppendCriteriaValue(CText& text, uint32_t op, const CText& value, bool alreadyQuoted);
    static void AppendConjunction(CText& text, uint32_t code);
    static void AppendNullTest(CText& text, uint32_t op);

    // Whether generation refused a name made from request input.
    bool IsRefused() const { return refused; }
    const CText& GetFromText() const { return fromText; }
    const CText& GetWhereText() const { return whereText; }

protected:
    // Expands the meta tags of text through the request (none without one).
    void ExpandText(CText& text) const REQUIRES(GetGlobalLock());
    // Whether a stored text may hold a meta tag: every tag starts with "<@",
    // so a text without '@' is the same after expansion.
    static bool MayHoldTags(std::string_view text)
    {
        return text.find('@') != std::string_view::npos;
    }
    // Whether a flag field of a record is true once expanded.
    bool IsExpandedFlagTrue(const TRecordText& flag) const REQUIRES(GetGlobalLock());
    // When table is empty and the data dictionary knows the column split at
    // its last '.', keeps the column part and takes the table from the
    // qualifier.
    void ResolveColumn(CText& table, CText& column) const;
    // A column made by expansion (it differs from stored) must be known to
    // the data dictionary or be a plain identifier; otherwise generation is
    // refused. True when the column may be used.
    bool AcceptColumn(std::string_view stored, const CText& table, const CText& column)
        REQUIRES(GetGlobalLock());
    bool AcceptColumn(const CText& stored, const CText& table, const CText& column)
        REQUIRES(GetGlobalLock())
    {
        return AcceptColumn(sqltext::ViewOf(stored), table, column);
    }
    // Appends the IN list of a criterion (" in (...)"); nothing when the
    // list has no items (listEmpty). valueEmpty: the value itself is empty.
    void AppendInCondition(CText& text, const CText& stored, bool quote, uint32_t columnKind,
                           const CriteriaRecord& record, bool& valueEmpty, bool& listEmpty) REQUIRES(GetGlobalLock());
    bool IsTrustedValue(const CText& value) const;

    CTableAliasArray aliases;
    uint32_t aliasCounter = 0;
    TSearchSpecification* searchAction;
    CText fromText;
    CText whereText;
    char quoteChar = '\'';
    bool refused = false;
};
