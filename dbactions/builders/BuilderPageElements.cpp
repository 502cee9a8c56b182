/*
 * Carries a page's table format and its joins between XML elements and fixed-size records. The
 * format's reader and writer loop over one shared table of attribute names and fields. Joins pass
 * through the Search action's record, so that its item reader and writer serve both; the self-join
 * switch has no place there and is handled on the item element itself. The writers attach a new
 * element to its parent before filling it, and write nothing when it can't be created.
 */
#include "dbactions/builders/BuilderPageElements.h"

#include "appfiles/AppFileErrors.h"
#include "appfiles/XmlHelpers.h"
#include "dbactions/SearchRecords.h"

namespace {

// Pairs an attribute name with a pointer to its field, so a new entry reaches both the reader and
// the writer. PageFormatRecord::SameAs names its fields itself and has to be extended separately.
struct FormatAttribute {
    const char* name;
    TRecordText PageFormatRecord::*field;
};

// In the order they are written.
constexpr FormatAttribute kFormatAttributes[] = {
    {"Border", &PageFormatRecord::Border},
    {"BorderColor", &PageFormatRecord::BorderColor},
    {"BackgroundColor", &PageFormatRecord::BackgroundColor},
    {"CellPadding", &PageFormatRecord::CellPadding},
    {"CellSpacing", &PageFormatRecord::CellSpacing},
};

// A builder join is the Search action's join record whose last word says
// whether the join relates a table to itself; its item element is the
// Search action's with the "SelfJoin" switch.
template <typename To, typename From>
void CopyJoinFields(const From& from, To& to)
{
    // LegacyText is not copied, so a join read from XML keeps that field's initial value.
    to.FirstColumn = from.FirstColumn;
    to.FirstTable = from.FirstTable;
    to.SecondColumn = from.SecondColumn;
    to.SecondTable = from.SecondTable;
    to.JoinType = from.JoinType;
}

JoinCriteriaRecord AsSearchJoin(const JoinInfoRecord& join)
{
    JoinCriteriaRecord record;
    CopyJoinFields(join, record);
    return record;
}

JoinInfoRecord AsBuilderJoin(const JoinCriteriaRecord& record, uint32_t selfJoin)
{
    JoinInfoRecord join;
    CopyJoinFields(record, join);
    join.SelfJoin = selfJoin;
    return join;
}

}  // namespace

void ReadPageFormat(const dom::Element& page, PageFormatRecord& format)
{
    dom::Element element = FindChildElement(page, "PageFormat");
    if (element.IsNull())
        return;
    for (const FormatAttribute& attribute : kFormatAttributes)
        (format.*attribute.field).Set(element.getAttribute(attribute.name));
}

void WritePageFormat(dom::Document& document, dom::Element page, const PageFormatRecord& format)
{
    dom::Element element = document.createElement("PageFormat");
    if (element.IsNull())
        return;
    page.appendChild(element);
    for (const FormatAttribute& attribute : kFormatAttributes)
        element.setAttribute(attribute.name, (format.*attribute.field).Get());
}

int16_t ReadJoinCriteria(const dom::Element& page, CJoinInfoArray& joins)
{
    dom::Element list = FindChildElement(page, "JoinCriteria");
    if (list.IsNull())
        return kAppFileOk;
    CChildElementIterator items(list, kJoinItemName);
    for (dom::Element item = items.First(); !item.IsNull(); item = items.Next()) {
        JoinCriteriaRecord read;
        const int16_t status = ReadXmlItem(item, read);
        if (status != kAppFileOk)
            return status;
        // A join without its tables and columns would join nothing.
        if (read.FirstTable.IsEmpty() || read.FirstColumn.IsEmpty() ||
            read.SecondTable.IsEmpty() || read.SecondColumn.IsEmpty())
            return kErrorCorruptStructure;
        // The switch becomes exactly 1 or 0, which matters because SameJoin compares SelfJoin by
        // value.
        joins.Append(AsBuilderJoin(read, IsTrueAttribute(item, "SelfJoin") ? 1 : 0));
    }
    return kAppFileOk;
}

void WriteJoinCriteria(dom::Document& document, dom::Element page, const CJoinInfoArray& joins)
{
    // Leaving the element out still reads back correctly: ReadJoinCriteria takes a missing list as
    // success with no joins.
    if (joins.GetCount() == 0)
        return;
    dom::Element list = document.createElement("JoinCriteria");
    if (list.IsNull())
        return;
    page.appendChild(list);
    for (uint32_t i = 0; i < joins.GetCount(); ++i) {
        const JoinInfoRecord& join = *joins.ElementAt(i);
        dom::Element item = WriteXmlItem(document, list, AsSearchJoin(join));
        // Any nonzero SelfJoin is written as "True", so a record holding 2 comes back from XML as
        // 1.
        if (!item.IsNull() && join.SelfJoin != 0)
            item.setAttribute("SelfJoin", CText("True"));
    }
}
