// The property protocol of the Search action (and of Delete, Insert and
// Update, which inherit it): the texts a designer may edit in the select,
// order and group columns, the having and where criteria and the row window.
#include "dbactions/SearchAction.h"

#include "appfiles/ExpressionInfo.h"

// Splits at the first "(" and the last ")", so nested calls stay whole in the argument.
// "SUM(Price)" gives open 3 and close 9: name becomes "SUM" and text becomes "Price". At least one
// character must stand before the "(". When the text is no call, false comes back with name empty
// and text untouched, which lets GetProperty ignore the result.
bool SplitFunctionCall(CText& text, CText& name)
{
    name.Empty();
    const int32_t open = text.Find("(", 0, 1);
    int32_t close = int32_t(text.GetCharCount()) - 1;
    while (close >= 0 && text.GetString()[close] != ')')
        --close;
    if (open < 1 || close <= open)
        return false;
    name.AssignBytes(text.GetString(), uint32_t(open));
    CText argument;
    // Built in a separate object because the bytes lie in text's own buffer, which the assignment
    // below replaces.
    argument.AssignBytes(text.GetString() + open + 1, uint32_t(close - open - 1));
    text = argument;
    return true;
}

namespace {

// Holds only while the six having ids are consecutive and run in the order of the fields in
// CriterionField; the criteria ids below follow the same rule.
bool IsHavingId(int32_t id)
{
    return id >= kPropertyHavingConjunction && id <= kPropertyHavingQuoteValue;
}

bool IsCriteriaId(int32_t id)
{
    return id >= kPropertyCriteriaConjunction && id <= kPropertyCriteriaQuoteValue;
}

// The field of a criterion that the n-th id of a six-id run names.
TRecordText& CriterionField(CriteriaRecord& record, int32_t n)
{
    // The order here must match the order of the ids, since callers pass id minus the first id of
    // the run. n is not checked: it has to be 0 to 5, which IsHavingId or IsCriteriaId establishes
    // beforehand.
    TRecordText* fields[] = {&record.Conjunction,    &record.ColumnName,
                             &record.Operator,       &record.Value,
                             &record.IncludeIfEmpty, &record.QuoteValue};
    return *fields[n];
}

constexpr int32_t kOperatorField = 2;

// Entry index - 1 of records, or null for an index outside the array.
template <typename Array>
auto Entry(Array& records, int32_t index) -> decltype(records.ElementAt(0))
{
    // The lower bound is tested before the conversion, as index 0 would otherwise wrap to a huge
    // unsigned position.
    return index >= 1 ? records.ElementAt(uint32_t(index - 1)) : nullptr;
}

// The text an order entry points at: its column text is the 1-based number
// of a select column. 0 when it is not a number.
uint32_t SelectPosition(const OrderInfoRecord& order)
{
    const char* text = order.ColumnName.c_str();
    if (*text == '\0')
        return 0;
    uint32_t n = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9')
            return 0;
        // Cannot overflow: n is at most 65535 before this step, so the result stays below 655360.
        // "12" goes 0, 1, 12.
        n = n * 10 + uint32_t(*text - '0');
        if (n > 0xFFFF)
            return 0;  // no action has that many columns
    }
    return n;
}

}  // namespace

// Steps id and index to the property after the given one. The base class's properties come first,
// then select, order and group columns, having criteria, where criteria, MaxRows and StartRow. The
// counts are taken anew on each call, so the position lives entirely in the caller's two
// variables.
int32_t TSearchSpecification::NextProperty(int32_t& id, int32_t& index)
{
    const int32_t sc = int32_t(SearchColumns.GetCount());
    const int32_t oc = int32_t(OrderColumns.GetCount());
    const int32_t gc = int32_t(GroupColumns.GetCount());
    const int32_t hc = int32_t(HavingCriteria.GetCount());
    const int32_t cc = int32_t(Criteria.GetCount());
    auto moveTo = [&](int32_t nextId, int32_t nextIndex) {
        id = nextId;
        index = nextIndex;
        return kPropertyOk;
    };
    // Shared exit of the three column lists: the first stage after them that has entries, or
    // MaxRows when both criteria arrays are empty.
    auto criteriaStart = [&] {
        if (hc >= 1)
            return moveTo(kPropertyHavingConjunction, 1);
        if (cc >= 1)
            return moveTo(kPropertyCriteriaConjunction, 1);
        return moveTo(kPropertyMaxRows, 1);
    };
    // Within one of the three column lists: the next entry, or the one after
    // it when the next names a column the designer cannot edit.
    auto nextColumn = [&]() {
        // The index has to move first, because the editable test looks at the entry that id and
        // index now name.
        ++index;
        if (!IsEditableColumnProperty(id, index))
            ++index;
        return kPropertyOk;
    };

    // The base is asked first: its kPropertyEnd starts this class's part of the walk,
    // kPropertyUnknown means the id may belong here, and other results are final.
    const int32_t base = TSourceSpecification::NextProperty(id, index);
    if (base == kPropertyEnd) {
        if (sc >= 1)
            return moveTo(kPropertySearchColumn, 0);
        if (cc >= 1)
            return moveTo(kPropertyCriteriaConjunction, 0);
        return moveTo(kPropertyMaxRows, 0);
    }
    if (base != kPropertyUnknown)
        return base;

    switch (id) {
    case kPropertySearchColumn:
        if (index < sc)
            return nextColumn();
        if (oc >= 1)
            return moveTo(kPropertyOrderColumn, 1);
        if (gc >= 1)
            return moveTo(kPropertyGroupColumn, 1);
        return criteriaStart();
    case kPropertyOrderColumn:
        if (index < oc)
            return nextColumn();
        if (gc >= 1)
            return moveTo(kPropertyGroupColumn, 1);
        return criteriaStart();
    case kPropertyGroupColumn:
        if (index < gc)
            return nextColumn();
        return criteriaStart();
    case kPropertyMaxRows: id = kPropertyStartRow; return kPropertyOk;
    case kPropertyStartRow: return kPropertyEnd;
    default: break;
    }

    // The six fields of each criterion in turn, the column name left out
    // when it names a column that is not free text.
    auto nextField = [&](int32_t first, int32_t count, auto afterLast) {
        const int32_t last = first + 5;
        // With two criteria, the last field of the first leads to the first field of index 2, and
        // the last field of the second leads to afterLast.
        if (index > count || (index == count && id == last))
            return afterLast();
        if (id == last)
            return moveTo(first, index + 1);
        ++id;
        // first + 1 is the column name, so one more step lands on the operator.
        if (id == first + 1 && !IsEditableColumnProperty(id, index))
            ++id;
        return kPropertyOk;
    };
    if (IsHavingId(id)) {
        return nextField(kPropertyHavingConjunction, hc, [&] {
            return cc >= 1 ? moveTo(kPropertyCriteriaConjunction, 1) : moveTo(kPropertyMaxRows, 1);
        });
    }
    if (IsCriteriaId(id))
        return nextField(kPropertyCriteriaConjunction, cc, [&] { return moveTo(kPropertyMaxRows, 0); });
    return kPropertyUnknown;
}

// Only the upper bound is tested, so index 0, which NextProperty hands out on entering the select
// columns, passes. The two row-window ids ignore the index.
bool TSearchSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    if (TSourceSpecification::IsValidProperty(id, index))
        return true;
    if (id == kPropertySearchColumn)
        return index <= int32_t(SearchColumns.GetCount());
    if (id == kPropertyOrderColumn)
        return index <= int32_t(OrderColumns.GetCount());
    if (id == kPropertyGroupColumn)
        return index <= int32_t(GroupColumns.GetCount());
    if (IsHavingId(id))
        return index <= int32_t(HavingCriteria.GetCount());
    if (IsCriteriaId(id))
        return index <= int32_t(Criteria.GetCount());
    return id == kPropertyMaxRows || id == kPropertyStartRow;
}

int32_t TSearchSpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    // A select column shows only the argument of an aggregate.
    auto selectColumn = [&](const SearchColumnRecord* entry) {
        if (entry == nullptr)
            return kPropertyUnknown;
        text = entry->ColumnName.Get();
        CText name;
        // Leaves the argument in text, or the whole column text when it is no call; the function
        // name is dropped.
        SplitFunctionCall(text, name);
        return kPropertyOk;
    };
    switch (id) {
    case kPropertySearchColumn: return selectColumn(Entry(SearchColumns, index));
    case kPropertyOrderColumn: {
        const OrderInfoRecord* order = Entry(OrderColumns, index);
        if (order == nullptr)
            return kPropertyUnknown;
        // An order text of "2" shows the second select column. A text that is no number gives
        // position 0, for which Entry returns null, and the result is kPropertyUnknown.
        return selectColumn(Entry(SearchColumns, int32_t(SelectPosition(*order))));
    }
    case kPropertyGroupColumn: {
        const ColumnReferenceRecord* group = Entry(GroupColumns, index);
        if (group == nullptr)
            return kPropertyUnknown;
        text = group->ColumnName.Get();
        return kPropertyOk;
    }
    case kPropertyMaxRows: text.AssignText(MaxRows); return kPropertyOk;
    case kPropertyStartRow: text.AssignText(StartRow); return kPropertyOk;
    default: break;
    }
    if (!IsHavingId(id) && !IsCriteriaId(id))
        return TSourceSpecification::GetProperty(text, id, index);
    const bool having = IsHavingId(id);
    const CriteriaRecord* found = Entry(having ? HavingCriteria : Criteria, index);
    if (found == nullptr)
        return kPropertyUnknown;
    // Copied because CriterionField takes a modifiable record and this method is const.
    CriteriaRecord record = *found;
    const int32_t n = id - (having ? kPropertyHavingConjunction : kPropertyCriteriaConjunction);
    const TRecordText& field = CriterionField(record, n);
    if (n == kOperatorField)
        text.AssignString(ComparisonOperatorText(field.Get()));
    else
        text = field.Get();
    return kPropertyOk;
}

// For the ids handled here kPropertyUnknown comes back whether or not a text was stored, so it
// doesn't signal failure. A null text changes nothing in them; for other ids the base class
// receives it as it is.
int32_t TSearchSpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    const bool having = IsHavingId(id);
    // Relies on the order column id lying between the other two and on no foreign id inside the
    // range, which would fall through to the criteria code below.
    const bool column = id >= kPropertySearchColumn && id <= kPropertyGroupColumn;
    if (id == kPropertyMaxRows || id == kPropertyStartRow) {
        if (text != nullptr)
            (id == kPropertyMaxRows ? MaxRows : StartRow) = *text;
        return kPropertyUnknown;
    }
    if (!column && !having && !IsCriteriaId(id))
        return TSourceSpecification::SetProperty(text, id, index);
    if (text == nullptr)
        return kPropertyUnknown;
    switch (id) {
    case kPropertySearchColumn:
        if (SearchColumnRecord* entry = Entry(SearchColumns, index)) {
            // An aggregate keeps its function: the text replaces its argument.
            CText current = entry->ColumnName.Get();
            CText function;
            if (SplitFunctionCall(current, function)) {
                // With "SUM(Price)" stored and "Cost" given, the entry becomes "SUM(Cost)".
                function.AppendChar('(').AppendText(*text).AppendChar(')');
                entry->ColumnName.Set(function);
            } else {
                entry->ColumnName.Set(*text);
            }
        }
        return kPropertyUnknown;
    case kPropertyOrderColumn:
        if (OrderInfoRecord* entry = Entry(OrderColumns, index))
            entry->ColumnName.Set(*text);
        return kPropertyUnknown;
    case kPropertyGroupColumn:
        if (ColumnReferenceRecord* entry = Entry(GroupColumns, index))
            entry->ColumnName.Set(*text);
        return kPropertyUnknown;
    default: break;
    }
    if (CriteriaRecord* entry = Entry(having ? HavingCriteria : Criteria, index)) {
        const int32_t n = id - (having ? kPropertyHavingConjunction : kPropertyCriteriaConjunction);
        CriterionField(*entry, n).Set(*text);
    }
    return kPropertyUnknown;
}

// NextProperty uses this to step over columns. The name comes through GetProperty, so an aggregate
// is judged by its argument and an order entry by the select column it points at. An index without
// an entry counts as not editable.
bool TSearchSpecification::IsEditableColumnProperty(int32_t id, int32_t index) const
{
    CText text;
    if (GetProperty(text, id, index) != kPropertyOk)
        return false;
    // The lookup goes by the first table; an owner in front of it is dropped.
    CText table;
    if (!Tables.empty()) {
        table = Tables.front();
        const uint32_t length = table.GetCharCount();
        if (length > 2) {
            const int32_t dot = table.Find(".", 1, 1);
            // The dot needs text on both sides. "dbo.Orders" has length 10 and its dot at 3, which
            // leaves the 6 characters of "Orders".
            if (dot >= 1 && uint32_t(dot) < length - 1) {
                CText after;
                after.AssignBytes(table.GetString() + dot + 1, length - uint32_t(dot) - 1);
                table = after;
            }
        }
    }
    ColumnInfoRecord found;
    // A text the dictionary doesn't list is taken as free text and stays editable.
    if (!DataDictionary.FindColumn(table, text, &found))
        return true;
    // Of the listed columns, only those with one of these two type codes may be edited.
    return found.DataType == FourCharCode("!CST") || found.DataType == FourCharCode("!VAR");
}
