// The Search part of a "SearchAction" element (and of the Delete, Insert and
// Update elements, which carry the same part): two switch attributes and the
// child lists that describe the statement, written before the data-source
// and common parts. The items themselves are read and written by
// SearchRecords.cpp; here are the lists, their order and the checks that make
// a file corrupt.
#include <cstring>
#include <string>

#include "appfiles/AppFileErrors.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "dbactions/SearchAction.h"

namespace {

const char kTrue[] = "True";

// Appends listName to element, and in it one item per record for which
// written(record) holds. Nothing when the array is empty.
template <typename Record, typename Filter>
void WriteList(TXmlActionContext& context, dom::Element& element, const char* listName,
               const TRecordArray<Record>& records, Filter written)
{
    if (records.GetCount() == 0)
        return;
    dom::Element list = context.document.createElement(listName);
    if (list.IsNull())
        return;
    element.appendChild(list);
    for (uint32_t i = 0; i < records.GetCount(); ++i) {
        const Record& record = *records.ElementAt(i);
        if (written(record))
            WriteXmlItem(context.document, list, record);
    }
}

template <typename Record>
void WriteList(TXmlActionContext& context, dom::Element& element, const char* listName,
               const TRecordArray<Record>& records)
{
    WriteList(context, element, listName, records, [](const Record&) { return true; });
}

// Reads the itemName children of element's listName child into records. An
// item that fails to read, or that valid(record) refuses, ends the reading
// with -510; the records before it stay.
template <typename Record, typename Valid>
int16_t ReadList(const dom::Element& element, const char* listName, const char* itemName,
                 TRecordArray<Record>& records, Valid valid)
{
    dom::Element list = FindChildElement(element, listName);
    if (list.IsNull())
        return kAppFileOk;
    CChildElementIterator items(list, itemName);
    for (dom::Element item = items.First(); !item.IsNull(); item = items.Next()) {
        Record record;
        const int16_t result = ReadXmlItem(item, record);
        if (result != 0)
            return result;
        if (!valid(record))
            return kErrorCorruptStructure;
        records.Append(record);
    }
    return kAppFileOk;
}

template <typename Record>
bool HasColumnName(const Record& record)
{
    return !record.ColumnName.IsEmpty();
}

bool IsCompleteJoin(const JoinCriteriaRecord& record)
{
    return !record.FirstTable.IsEmpty() && !record.FirstColumn.IsEmpty() &&
           !record.SecondTable.IsEmpty() && !record.SecondColumn.IsEmpty();
}

bool AnyCriteria(const CriteriaRecord&)
{
    return true;
}

}  // namespace

dom::Element TSearchSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    element = OwnActionElement(context, element, "SearchAction");
    if (element.IsNull())
        return element;
    if (TotalRows != 0)
        element.setAttribute("TotalRows", CText(kTrue));
    if (DistinctRows != 0)
        element.setAttribute("DistinctRows", CText(kTrue));

    if (!Tables.empty()) {
        dom::Element tables = context.document.createElement("Tables");
        if (!tables.IsNull()) {
            element.appendChild(tables);
            for (const CText& name : Tables)
                WriteTextElement(context.document, tables, "TableName", name);
        }
    }
    // A column record without either name (only the binary form makes one)
    // describes nothing and would not read back.
    WriteList(context, element, "DataDictionary", DataDictionary,
              [](const ColumnInfoRecord& r) { return !r.ColumnName.IsEmpty() || !r.TableName.IsEmpty(); });
    WriteList(context, element, "SearchColumns", SearchColumns);
    WriteList(context, element, "OrderColumns", OrderColumns);
    WriteList(context, element, "GroupColumns", GroupColumns);
    WriteList(context, element, "Criteria", Criteria);
    WriteList(context, element, "HavingCriteria", HavingCriteria);
    WriteList(context, element, "JoinCriteria", JoinCriteria);
    if (!StartRow.IsEmpty())
        WriteTextElement(context.document, element, "StartRow", StartRow);
    if (!MaxRows.IsEmpty())
        WriteTextElement(context.document, element, "MaxRows", MaxRows);

    TSourceSpecification::WriteXML(context, element);
    return element;
}

int16_t TSearchSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    TotalRows = IsTrueAttribute(element, "TotalRows") ? 1u : 0u;
    DistinctRows = IsTrueAttribute(element, "DistinctRows") ? 1u : 0u;

    dom::Element tables = FindChildElement(element, "Tables");
    if (!tables.IsNull()) {
        CChildElementIterator names(tables, "TableName");
        for (dom::Element name = names.First(); !name.IsNull(); name = names.Next()) {
            CText text;
            GetElementText(name, text);
            Tables.push_back(text);
        }
    }

    int16_t result = ReadList(element, "DataDictionary", kColumnItemName, DataDictionary,
                              HasColumnName<ColumnInfoRecord>);
    if (result == kAppFileOk)
        result = ReadList(element, "SearchColumns", kSearchColumnItemName, SearchColumns,
                          HasColumnName<SearchColumnRecord>);
    if (result == kAppFileOk)
        result = ReadList(element, "OrderColumns", kOrderItemName, OrderColumns,
                          HasColumnName<OrderInfoRecord>);
    if (result == kAppFileOk)
        result = ReadList(element, "GroupColumns", kGroupItemName, GroupColumns,
                          HasColumnName<ColumnReferenceRecord>);
    if (result == kAppFileOk)
        result = ReadList(element, "Criteria", kCriteriaItemName, Criteria, AnyCriteria);
    if (result == kAppFileOk)
        result = ReadList(element, "HavingCriteria", kCriteriaItemName, HavingCriteria,
                          AnyCriteria);
    if (result == kAppFileOk)
        result = ReadList(element, "JoinCriteria", kJoinItemName, JoinCriteria, IsCompleteJoin);
    if (result != kAppFileOk)
        return result;

    ReadChildElementText(element, "StartRow", StartRow);
    ReadChildElementText(element, "MaxRows", MaxRows);
    return TSourceSpecification::ReadXML(context, element);
}
