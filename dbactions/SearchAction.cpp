/*
 * Copies, compares and describes a Search action, and finds which result column a name denotes.
 * Cloning and comparing each handle the Search members and leave the data-source part to the base
 * class. Comparison stops at the first difference and goes through file-local helpers that walk
 * two record arrays side by side. Name lookup first matches the stored texts, then repeats the
 * walk with meta tags expanded. The record arrays are only read here, apart from those of a
 * clone's target, while the column view is a cache rewritten through a const method.
 */
#include "dbactions/SearchAction.h"

#include <new>

#include "metatags/MetaTagHandler.h"
#include "server/QueryThread.h"

TSearchSpecification::TSearchSpecification()
    : TSourceSpecification(kActionSearch, sizeof(TSearchSpecification))
{
}

TSearchSpecification::~TSearchSpecification() = default;

void TSearchSpecification::SetMaxRows(const CText* text)
{
    if (text == nullptr)
        return;
    MaxRows = text->IsEmpty() ? CText("") : *text;
}

TQuerySpecification* TSearchSpecification::Clone(TQuerySpecification* target) const
{
    TSearchSpecification* search = nullptr;
    if (target == nullptr) {
        // Allocation failure gives null instead of an exception, so callers must test the result.
        search = new (std::nothrow) TSearchSpecification();
        if (search == nullptr)
            return nullptr;
        target = search;
    } else {
        // A target outside the Search family yields null: the Search members are then skipped and
        // only the base part below is copied.
        search = dynamic_cast<TSearchSpecification*>(target);
    }
    if (search != nullptr) {
        search->DataDictionary = DataDictionary;
        search->Criteria = Criteria;
        search->GroupColumns = GroupColumns;
        search->HavingCriteria = HavingCriteria;
        search->JoinCriteria = JoinCriteria;
        search->MaxRows = MaxRows;
        search->DistinctRows = DistinctRows;
        search->OrderColumns = OrderColumns;
        search->SearchColumns = SearchColumns;
        search->StartRow = StartRow;
        search->TotalRows = TotalRows;
        // The one member that is added to and not replaced: cloning tables a, b onto a target
        // holding c leaves c, a, b.
        search->Tables.insert(search->Tables.end(), Tables.begin(), Tables.end());
    }
    // target is not null on either path, so the base part goes into the same object as the Search
    // members.
    return TSourceSpecification::Clone(target);
}

namespace {

// Takes pointers, so the fixed-size texts are not copied for a comparison. Stops at the first pair
// that differs.
bool SameRecordTexts(std::initializer_list<std::pair<const TRecordText*, const TRecordText*>> pairs)
{
    for (const auto& [a, b] : pairs) {
        if (!a->SameAs(*b))
            return false;
    }
    return true;
}

bool IsBlankColumn(const ColumnInfoRecord& record)
{
    return record.ColumnName.IsEmpty() && record.TableName.IsEmpty();
}

// Records with neither column nor table name are passed over on both sides;
// records left over on one side make no difference.
bool SameDictionaries(const CColumnInfoArray& a, const CColumnInfoArray& b)
{
    // Each side has its own index, so blank records in different places do not upset the pairing:
    // with a = blank, X and b = X, a[1] is compared with b[0].
    uint32_t i = 0;
    uint32_t j = 0;
    for (;;) {
        while (i < a.GetCount() && IsBlankColumn(*a.ElementAt(i)))
            ++i;
        while (j < b.GetCount() && IsBlankColumn(*b.ElementAt(j)))
            ++j;
        // Also the answer when one side has no named record at all: nothing is left to compare, so
        // the two count as the same.
        if (i >= a.GetCount() || j >= b.GetCount())
            return true;
        const ColumnInfoRecord& x = *a.ElementAt(i++);
        const ColumnInfoRecord& y = *b.ElementAt(j++);
        if (x.DataType != y.DataType || x.ColumnType != y.ColumnType)
            return false;
        if (!SameRecordTexts({{&x.ColumnName, &y.ColumnName},
                              {&x.TableName, &y.TableName},
                              {&x.RefColumn, &y.RefColumn},
                              {&x.RefTable, &y.RefTable}}))
            return false;
    }
}

bool SameCriteria(const CCriteriaArray& a, const CCriteriaArray& b)
{
    // Equal counts let one index serve both arrays in the loop below.
    if (a.GetCount() != b.GetCount())
        return false;
    for (uint32_t i = 0; i < a.GetCount(); ++i) {
        const CriteriaRecord& x = *a.ElementAt(i);
        const CriteriaRecord& y = *b.ElementAt(i);
        if (!SameRecordTexts({{&x.Conjunction, &y.Conjunction},
                              {&x.ColumnName, &y.ColumnName},
                              {&x.TableName, &y.TableName}}))
            return false;
        // For a conjunction item the remaining five texts are ignored, so leftovers in its
        // operator or value do not make two criteria lists differ.
        if (x.IsConjunctionItem())
            continue;
        if (!SameRecordTexts({{&x.Operator, &y.Operator},
                              {&x.Value, &y.Value},
                              {&x.NullValue, &y.NullValue},
                              {&x.IncludeIfEmpty, &y.IncludeIfEmpty},
                              {&x.QuoteValue, &y.QuoteValue}}))
            return false;
    }
    return true;
}

// Same count and, pair by pair, the same texts of the fields fields selects.
template <typename Array, typename Fields>
bool SamePairs(const Array& a, const Array& b, Fields fields)
{
    if (a.GetCount() != b.GetCount())
        return false;
    for (uint32_t i = 0; i < a.GetCount(); ++i) {
        if (!fields(*a.ElementAt(i), *b.ElementAt(i)))
            return false;
    }
    return true;
}

}  // namespace

bool TSearchSpecification::IsEqual(const TQuerySpecification& other) const
{
    if (!TSourceSpecification::IsEqual(other))
        return false;
    // The cast also accepts classes derived from Search, so it does not by itself tell a Search
    // action from a Delete one.
    const auto* search = dynamic_cast<const TSearchSpecification*>(&other);
    if (search == nullptr)
        return false;
    // Compared as stored numbers, not as truth values: 1 and 2 differ here although the getters
    // answer true for both.
    if (TotalRows != search->TotalRows || DistinctRows != search->DistinctRows)
        return false;
    if (!SameBytes(MaxRows, search->MaxRows) || !SameBytes(StartRow, search->StartRow))
        return false;
    if (Tables.size() != search->Tables.size())
        return false;
    // Order counts: tables a, b and b, a are different actions.
    for (size_t i = 0; i < Tables.size(); ++i) {
        if (!SameBytes(Tables[i], search->Tables[i]))
            return false;
    }
    if (DataDictionary.GetCount() > 0 && !SameDictionaries(DataDictionary, search->DataDictionary))
        return false;
    if (!SamePairs(SearchColumns, search->SearchColumns,
                   [](const SearchColumnRecord& x, const SearchColumnRecord& y) {
                       return SameRecordTexts({{&x.ColumnName, &y.ColumnName},
                                               {&x.TableName, &y.TableName},
                                               {&x.ColumnAlias, &y.ColumnAlias}});
                   }))
        return false;
    if (!SamePairs(OrderColumns, search->OrderColumns,
                   [](const OrderInfoRecord& x, const OrderInfoRecord& y) {
                       return SameRecordTexts({{&x.ColumnName, &y.ColumnName},
                                               {&x.TableName, &y.TableName},
                                               {&x.Ascending, &y.Ascending}});
                   }))
        return false;
    if (!SamePairs(GroupColumns, search->GroupColumns,
                   [](const ColumnReferenceRecord& x, const ColumnReferenceRecord& y) {
                       return SameRecordTexts(
                           {{&x.ColumnName, &y.ColumnName}, {&x.TableName, &y.TableName}});
                   }))
        return false;
    if (!SameCriteria(Criteria, search->Criteria) ||
        !SameCriteria(HavingCriteria, search->HavingCriteria))
        return false;
    // The sides of a join are not interchangeable: the same condition with first and second
    // swapped compares as different.
    return SamePairs(JoinCriteria, search->JoinCriteria,
                     [](const JoinCriteriaRecord& x, const JoinCriteriaRecord& y) {
                         return x.JoinType == y.JoinType &&
                                SameRecordTexts({{&x.FirstColumn, &y.FirstColumn},
                                                 {&x.SecondColumn, &y.SecondColumn},
                                                 {&x.FirstTable, &y.FirstTable},
                                                 {&x.SecondTable, &y.SecondTable}});
                     });
}

TQueryGenerator* TSearchSpecification::CreateGenerator(TQueryThread* thread,
                                                       TDataSource* connection)
{
    return MakeSelectGenerator(thread, connection);
}

void TSearchSpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Search Action] ");
    detail.Empty();
}

// On a non-const TSearchSpecification the overload returning the record array is chosen instead;
// this one is reached through a const object or the base class. The view keeps one entry per
// record in the same order, so its indexes match those of SearchColumns.
const std::vector<TSearchColumn>* TSearchSpecification::GetSearchColumns() const
{
    m_columnView.clear();
    for (uint32_t i = 0; i < SearchColumns.GetCount(); ++i) {
        const SearchColumnRecord* record = SearchColumns.ElementAt(i);
        m_columnView.push_back({record->ColumnName.Get(), record->TableName.Get()});
    }
    return &m_columnView;
}

namespace {

// Works on a copy, leaving the shared record as stored. Lowering covers the whole text, so quoted
// names lose their letter case too.
CText LowerUnquoted(const TRecordText& field)
{
    CText text = field.Get();
    text.ToLower();
    text.Unquote();
    return text;
}

bool SameExact(const CText& a, const CText& b)
{
    return SameBytes(a, b);
}

void Expand(TQueryThread* thread, CText& text) REQUIRES(GetGlobalLock())
{
    if (thread != nullptr && !text.IsEmpty())
        thread->ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, false, false);
}

}  // namespace

int32_t TSearchSpecification::FindResultColumn(const CText* owner, const CText* table,
                                               const CText* column, const CText& wholeName,
                                               TQueryThread* thread) const REQUIRES(GetGlobalLock())
{
    if (column == nullptr)
        return 0;
    int32_t found = 0;
    // Position i + 1 counts every record, including those skipped for an empty column name, so the
    // result still indexes the full select list.
    for (uint32_t i = 0; i < SearchColumns.GetCount(); ++i) {
        const SearchColumnRecord& entry = *SearchColumns.ElementAt(i);
        const CText entryColumn = LowerUnquoted(entry.ColumnName);
        if (entryColumn.IsEmpty())
            continue;
        bool match = false;
        if (!entry.TableName.IsEmpty()) {
            CText entryOwner;
            CText entryTable;
            const CText name = entry.TableName.Get();
            // Split before unquoting, because owner and table may each carry their own quotes.
            // "dbo.orders" gives owner dbo and table orders; without a dot the owner stays empty.
            const int32_t dot = name.Find(".", 0, 1);
            if (dot >= 0) {
                entryOwner.AssignBytes(name.GetString(), uint32_t(dot));
                entryTable.AssignBytes(name.GetString() + dot + 1,
                                       name.GetCharCount() - uint32_t(dot) - 1);
            } else {
                entryTable = name;
            }
            for (CText* part : {&entryOwner, &entryTable}) {
                part->ToLower();
                part->Unquote();
            }
            // A part missing on either side fits anything. Entry "dbo.orders" fits table orders
            // with no owner given, and entry "orders" fits owner dbo, table orders; two different
            // owners do not fit.
            const bool tableFits =
                table == nullptr || entryTable.IsEmpty() ||
                (SameExact(entryTable, *table) &&
                 (owner == nullptr || entryOwner.IsEmpty() || SameExact(entryOwner, *owner)));
            match = SameExact(entryColumn, *column) && tableFits;
        } else {
            // An entry without a table must equal the entire name: "t.price" matches an entry
            // whose column text is "t.price", but not one that is just "price".
            match = SameExact(entryColumn, wholeName);
        }
        // Each further match toggles the result: matches at i = 1 and 3 give 2, then 0; a third at
        // i = 4 gives 5. A result of 0 leads on to the second pass.
        if (match)
            found = found == 0 ? int32_t(i) + 1 : 0;
    }
    if (found != 0)
        return found;

    // Joins just the parts given: dbo, orders and price make "dbo.orders.price", and without an
    // owner "orders.price".
    CText target;
    if (owner != nullptr)
        target.AppendText(*owner);
    if (table != nullptr) {
        if (owner != nullptr)
            target.AppendChar('.');
        target.AppendText(*table);
    }
    if (owner != nullptr || table != nullptr)
        target.AppendChar('.');
    target.AppendText(*column);
    for (uint32_t i = 0; i < SearchColumns.GetCount(); ++i) {
        const SearchColumnRecord& entry = *SearchColumns.ElementAt(i);
        CText entryColumn = LowerUnquoted(entry.ColumnName);
        if (entryColumn.IsEmpty())
            continue;
        // Expansion comes after lowering and unquoting, so the text a tag produces is compared as
        // it comes out.
        Expand(thread, entryColumn);
        CText candidate;
        // Owner and table stay one text here, and missing parts no longer fit anything: entry
        // "dbo.orders" with price does not match "orders.price".
        if (!entry.TableName.IsEmpty()) {
            candidate = LowerUnquoted(entry.TableName);
            Expand(thread, candidate);
            candidate.AppendChar('.');
        }
        candidate.AppendText(entryColumn);
        // Unlike the first pass, the first match wins and later duplicates are not looked at.
        if (target.IsEqualText(candidate))
            return int32_t(i) + 1;
    }
    return 0;
}
