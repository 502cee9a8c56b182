// The New Record Builder's element "NewRecordBuilderAction":
//
//   "InsertColumns"     one "InsertColumn" per column: the column
//                       description and its "InputOptions"
//   "HeaderOutput", "FooterOutput", "InsertResponse"
//                       references to the page texts (ID + ".Header",
//                       ".Footer", ".Response"), only for texts not empty
//   "SaveButtonTitle", "ResetButtonTitle"   always, empty ones too
//   "PageFormat"        always
//
// The builder keys its list items by the column name alone and keeps no
// PrimaryKey and no AllowMultiple: both are read and dropped, and written
// as "False". The shared element helpers speak the three-key items of the
// search builder, so the items pass through them with empty table and
// owner keys.
#include "dbactions/builders/NewRecordBuilderAction.h"

#include "appfiles/AppFileErrors.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "dbactions/builders/BuilderElements.h"
#include "dbactions/builders/BuilderInputOptions.h"
#include "dbactions/builders/BuilderPageElements.h"

namespace {

struct OutputBlock {
    const char* element;
    const char* suffix;
    CText TInsertGroupSpecification::*field;
};
constexpr OutputBlock kOutputBlocks[] = {
    {"HeaderOutput", ".Header", &TInsertGroupSpecification::HeaderOutput},
    {"FooterOutput", ".Footer", &TInsertGroupSpecification::FooterOutput},
    {"InsertResponse", ".Response", &TInsertGroupSpecification::InsertResponse},
};

BuilderColumnInfo DescriptionOf(const InsertColumnInfoRecord& column)
{
    BuilderColumnInfo info;
    info.ColumnName = column.ColumnName;
    info.DataType = column.DataType;
    info.TableName = column.TableName;
    info.TableOwner = column.TableOwner;
    info.FieldTitle = column.FieldTitle;
    info.Length = column.Length;
    return info;  // PrimaryKey 0: the builder keeps none
}

void StoreDescription(const BuilderColumnInfo& info, InsertColumnInfoRecord& column)
{
    column.ColumnName = info.ColumnName;
    column.DataType = info.DataType;
    column.TableName = info.TableName;
    column.TableOwner = info.TableOwner;
    column.FieldTitle = info.FieldTitle;
    column.Length = info.Length;
}

int16_t ReadColumn(const dom::Element& element, InsertColumnInfoRecord& column,
                   TFieldValueInfoArray& values)
{
    BuilderColumnInfo info;
    int16_t result = ReadColumnInfo(element, info);
    StoreDescription(info, column);
    if (result != kAppFileOk)
        return result;
    TInputOptions options = TakeInputOptions(column);
    const TRecordText noKey;
    CFieldValueInfoArray items;
    result = ReadInputOptions(element, options, {column.ColumnName, noKey, noKey}, items);
    StoreInputOptions(options, column);
    for (uint32_t i = 0; i < items.GetCount(); ++i) {
        const FieldValueInfoRecord& item = *items.ElementAt(i);
        InsertFieldValueRecord value;
        value.ColumnName = column.ColumnName;
        value.Name = item.Name;
        value.Value = item.Value;
        value.Selected = item.Selected;
        values.Append(value);
    }
    return result;
}

// withItems: false for a column whose name an earlier column carries; the
// items keyed by that name go under the first one only, so that a file read
// back holds each of them once.
void WriteColumn(dom::Document& document, dom::Element columns,
                 const InsertColumnInfoRecord& column, const TFieldValueInfoArray& values,
                 bool withItems)
{
    dom::Element element = document.createElement("InsertColumn");
    if (element.IsNull())
        return;
    columns.appendChild(element);
    WriteColumnInfo(document, element, DescriptionOf(column));
    dom::Element inputOptions = document.createElement("InputOptions");
    if (inputOptions.IsNull())
        return;
    element.appendChild(inputOptions);
    // The items of this column, matched by name byte for byte.
    CFieldValueInfoArray items;
    for (uint32_t i = 0; withItems && i < values.GetCount(); ++i) {
        const InsertFieldValueRecord& value = *values.ElementAt(i);
        if (!value.ColumnName.SameAs(column.ColumnName))
            continue;
        FieldValueInfoRecord item;
        item.ColumnName = value.ColumnName;
        item.Name = value.Name;
        item.Value = value.Value;
        item.Selected = value.Selected;
        items.Append(item);
    }
    const TRecordText noKey;
    WriteInputOptions(document, inputOptions, TakeInputOptions(column),
                      {column.ColumnName, noKey, noKey}, items);
}

}  // namespace

int16_t TInsertGroupSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    for (const OutputBlock& block : kOutputBlocks)
        if (ReadOutputBlock(context, element, block.element, this->*block.field) != kAppFileOk)
            return kErrorCorruptStructure;
    ReadChildElementText(element, "SaveButtonTitle", SaveButtonTitle);
    ReadChildElementText(element, "ResetButtonTitle", ResetButtonTitle);
    ReadPageFormat(element, PageFormat);

    dom::Element columns = FindChildElement(element, "InsertColumns");
    if (columns.IsNull())
        return kErrorCorruptStructure;
    CChildElementIterator children(columns, "InsertColumn");
    for (dom::Element child = children.First(); !child.IsNull(); child = children.Next()) {
        // Each column starts cleared: fields its input kind does not name
        // stay zero rather than carry over from the column before.
        InsertColumnInfoRecord column;
        if (ReadColumn(child, column, FieldValues) != kAppFileOk)
            return kErrorCorruptStructure;
        InsertColumns.Append(column);
    }
    return TSourceSpecification::ReadXML(context, element);
}

dom::Element TInsertGroupSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    element = WriteNamedElement(context, element, "NewRecordBuilderAction");
    if (element.IsNull())
        return element;
    dom::Document& document = context.document;
    dom::Element columns = document.createElement("InsertColumns");
    if (!columns.IsNull()) {
        element.appendChild(columns);
        for (uint32_t i = 0; i < InsertColumns.GetCount(); ++i) {
            const InsertColumnInfoRecord& column = *InsertColumns.ElementAt(i);
            bool first = true;
            for (uint32_t earlier = 0; first && earlier < i; ++earlier)
                first = !InsertColumns.ElementAt(earlier)->ColumnName.SameAs(column.ColumnName);
            WriteColumn(document, columns, column, FieldValues, first);
        }
    }
    // The references follow the ID the common part wrote, so that they stay
    // unique when the writer had to change the action's name.
    const CText id = element.getAttribute("ID");
    for (const OutputBlock& block : kOutputBlocks) {
        CText reference(id);
        reference.AppendString(block.suffix);
        WriteOutputBlock(context, element, reference, block.element, this->*block.field);
    }
    WriteTextElement(document, element, "SaveButtonTitle", SaveButtonTitle);
    WriteTextElement(document, element, "ResetButtonTitle", ResetButtonTitle);
    WritePageFormat(document, element, PageFormat);
    return element;
}
