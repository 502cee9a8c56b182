// The Search Builder's element "SearchBuilderAction": after the common and
// data-source part, one child per page,
//
//   "SearchPageInfo"   "SearchPageColumns" (each "SearchPageColumn" with
//                      "Operator", the column description, "InputOptions"),
//                      "PageFormat", header and footer references,
//                      "FindButtonTitle", "ResetButtonTitle"
//   "ListPageInfo"     "MaxRows", "MultiPage"; "ListPageColumns" (the
//                      description and "DisplayOptions"), "OrderColumns"
//                      when sorted, "JoinCriteria", "PageFormat", header,
//                      footer and no-results references
//   "DetailsPageInfo"  "DetailsPageColumns" (the description, then
//                      "InputOptions" for an editable column, else
//                      "DisplayOptions"), "JoinCriteria", "PageFormat",
//                      header, footer, delete and update references, the
//                      three button titles, "DeleteFromTable" when rows may
//                      be deleted
//
// A page text is referenced as the action's ID and a suffix naming it
// (".SearchHeader" ...), the ID of its "Output" element. The reader finds
// every child by name; a missing page, column list or column part makes
// the file corrupt.
#include "dbactions/builders/SearchBuilderAction.h"

#include "appfiles/AppFileErrors.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "dbactions/builders/BuilderDisplayOptions.h"
#include "dbactions/builders/BuilderElements.h"
#include "dbactions/builders/BuilderInputOptions.h"
#include "dbactions/builders/BuilderPageElements.h"

namespace {

using Builder = TSearchGroupSpecification;

// Turns the builder into its XML element and back, page by page. ReadXML first finds all three
// pages, then fills texts, formats, columns, sort columns and joins, and leaves the inherited part
// for last. WriteXML starts with the inherited part, because the references to the page texts are
// made from the ID it writes. The column lists of all pages go through ReadColumns and
// WriteColumns, which take the handling of one column as a function. Values offered by input
// options are kept apart from the columns, in one array per page, and are tied to their column by
// the key from KeyOf.
const char kTrue[] = "True";

// Ties a page text to its reference. Element is the name of the child within the page, which may
// repeat between pages; suffix completes the ID, which must be unique among the outputs. Reading
// uses only element and field, so the suffix matters to the writer alone.
struct OutputBlock {
    const char* element;
    const char* suffix;
    CText TSearchGroupSpecification::*field;
};
// With the action ID "Find1" the header is written under "Find1.SearchHeader". The list and
// details pages also have a "HeaderOutput", and only the suffix keeps the three texts apart in the
// shared output list.
constexpr OutputBlock kSearchBlocks[] = {
    {"HeaderOutput", ".SearchHeader", &Builder::SearchHeader},
    {"FooterOutput", ".SearchFooter", &Builder::SearchFooter},
};
constexpr OutputBlock kListBlocks[] = {
    {"HeaderOutput", ".ListHeader", &Builder::ListHeader},
    {"FooterOutput", ".ListFooter", &Builder::ListFooter},
    {"NoResultsOutput", ".ListNoResults", &Builder::ListNoResults},
};
// Here the two response elements are named after their fields, while their suffixes are
// ".DetailsDelete" and ".DetailsUpdate".
constexpr OutputBlock kDetailsBlocks[] = {
    {"HeaderOutput", ".DetailsHeader", &Builder::DetailsHeader},
    {"FooterOutput", ".DetailsFooter", &Builder::DetailsFooter},
    {"DeleteResponse", ".DetailsDelete", &Builder::DeleteResponse},
    {"UpdateResponse", ".DetailsUpdate", &Builder::UpdateResponse},
};

// A text stored directly as a child of its page, without a reference to the output list.
struct TextChild {
    const char* element;
    CText TSearchGroupSpecification::*field;
};
constexpr TextChild kSearchTexts[] = {
    {"FindButtonTitle", &Builder::FindButtonTitle},
    {"ResetButtonTitle", &Builder::SearchResetButtonTitle},
};
// "ResetButtonTitle" also occurs on the search page. The names do not clash, because each table is
// applied to its own page element and leads to its own field.
constexpr TextChild kDetailsTexts[] = {
    {"SaveButtonTitle", &Builder::SaveButtonTitle},
    {"ResetButtonTitle", &Builder::DetailsResetButtonTitle},
    {"DeleteButtonTitle", &Builder::DeleteButtonTitle},
};

template <size_t N>
int16_t ReadBlocks(Builder& builder, TXmlActionContext& context, const dom::Element& page,
                   const OutputBlock (&blocks)[N])
{
    // Any failure is turned into the one code for a corrupt structure. Texts read before the
    // failing one keep their new values.
    for (const OutputBlock& block : blocks)
        if (ReadOutputBlock(context, page, block.element, builder.*block.field) != kAppFileOk)
            return kErrorCorruptStructure;
    return kAppFileOk;
}

template <size_t N>
void WriteBlocks(const Builder& builder, TXmlActionContext& context, dom::Element page,
                 const CText& id, const OutputBlock (&blocks)[N])
{
    for (const OutputBlock& block : blocks) {
        // Each block starts from a fresh copy of the ID. Appending to one shared text would pile
        // the suffixes up, as in "Find1.SearchHeader.SearchFooter".
        CText reference(id);
        reference.AppendString(block.suffix);
        WriteOutputBlock(context, page, reference, block.element, builder.*block.field);
    }
}

template <size_t N>
void ReadTexts(Builder& builder, const dom::Element& page, const TextChild (&texts)[N])
{
    // No result is checked here, so a button title that cannot be read does not make the file
    // corrupt, unlike a failing text reference in ReadBlocks.
    for (const TextChild& text : texts)
        ReadChildElementText(page, text.element, builder.*text.field);
}

template <size_t N>
void WriteTexts(const Builder& builder, dom::Document& document, dom::Element page,
                const TextChild (&texts)[N])
{
    for (const TextChild& text : texts)
        WriteTextElement(document, page, text.element, builder.*text.field);
}

// The new element is attached before it is filled. A null result means that it could not be
// created and nothing was appended, so callers test it before they write into it.
dom::Element AppendElement(dom::Document& document, dom::Element parent, const char* name)
{
    dom::Element element = document.createElement(name);
    if (!element.IsNull())
        parent.appendChild(element);
    return element;
}

// The key that ties field values to a column: its name, table and owner. Reader and writer must
// build it from the same three fields, or the values written would not be found for their column.
// Two columns of a page that agree in all three have the same key.
TListItemKey KeyOf(const BuilderColumnInfo& column)
{
    return {column.ColumnName, column.TableName, column.TableOwner};
}

// ---- Columns ----

int16_t ReadSearchColumn(const dom::Element& element, SearchColumnInfoRecord& column,
                         CFieldValueInfoArray& values)
{
    // The description has to be read first, because the key for the field values is made from it.
    if (ReadColumnInfo(element, column.Column) != kAppFileOk)
        return kErrorCorruptStructure;
    // The operator is held as a four-character code, so the attribute "iseq" becomes the number
    // made of those four characters.
    column.Operator = element.getAttribute("Operator").ToFourCharCode();
    TInputOptions options = TakeInputOptions(column);
    const int16_t result = ReadInputOptions(element, options, KeyOf(column.Column), values);
    // The options are stored even when reading them failed. This has no effect on the builder,
    // since ReadColumns drops the record when the result is not success.
    StoreInputOptions(options, column);
    return result;
}

// The unnamed last parameter is there only to give the function the shape ReadColumns calls; a
// list column has no input options and so adds no field values.
int16_t ReadListColumn(const dom::Element& element, ListColumnInfoRecord& column,
                       CFieldValueInfoArray&)
{
    if (ReadColumnInfo(element, column.Column) != kAppFileOk)
        return kErrorCorruptStructure;
    return ReadDisplayOptions(element, column.DisplayKind, column.DisplayFormat, column.ImagePath,
                              column.Decimals, column.LineBreaks);
}

// A details column shows its value (display options) or lets it be edited
// (input options); its InputVisible, FixedKind and FixedValue have no place
// in the record and are dropped.
int16_t ReadDetailColumn(const dom::Element& element, DetailColumnInfoRecord& column,
                         CFieldValueInfoArray& values)
{
    if (ReadColumnInfo(element, column.Column) != kAppFileOk)
        return kErrorCorruptStructure;
    // Editable is not an item of its own in the XML; it follows from which options the column has.
    // Display options are tried first, so a column that has both counts as not editable, and a
    // failure here only leads on to the input options. The column is refused when neither can be
    // read.
    if (ReadDisplayOptions(element, column.DisplayKind, column.DisplayFormat, column.ImagePath,
                           column.Decimals, column.LineBreaks) == kAppFileOk) {
        column.Editable = 0;
        return kAppFileOk;
    }
    TInputOptions options = TakeInputOptions(column);
    if (ReadInputOptions(element, options, KeyOf(column.Column), values) != kAppFileOk)
        return kErrorCorruptStructure;
    StoreInputOptions(options, column);
    // Set only after the input options have been read and stored. The writer chooses between the
    // two kinds of options by this field.
    column.Editable = 1;
    return kAppFileOk;
}

// Every itemName child of the page's listName child, each into a cleared
// record appended to records. -510 without the list or at the first column
// refused; the columns before it stay.
template <typename Record, typename ReadColumn>
int16_t ReadColumns(const dom::Element& page, const char* listName, const char* itemName,
                    TRecordArray<Record>& records, CFieldValueInfoArray& values, ReadColumn read)
{
    // A missing list is an error, but a list without items is not: it gives success and leaves the
    // array as it was. Items are added to what the array already holds, so the builder should be a
    // new one.
    dom::Element list = FindChildElement(page, listName);
    if (list.IsNull())
        return kErrorCorruptStructure;
    CChildElementIterator items(list, itemName);
    for (dom::Element item = items.First(); !item.IsNull(); item = items.Next()) {
        // Declared inside the loop, so that nothing from one column carries over into the next.
        Record record;
        if (read(item, record, values) != kAppFileOk)
            return kErrorCorruptStructure;
        records.Append(record);
    }
    return kAppFileOk;
}

// Makes the "DisplayOptions" child and fills it. The reader is given the column element instead,
// so the child's name must stay as it is here for the column to be read back.
void WriteDisplay(dom::Document& document, dom::Element column, uint32_t kind, uint32_t format,
                  const TRecordText& imagePath, const TDecimalsText& decimals, uint32_t lineBreaks)
{
    dom::Element options = AppendElement(document, column, "DisplayOptions");
    if (!options.IsNull())
        WriteDisplayOptions(document, options, kind, format, imagePath, decimals, lineBreaks);
}

// The array holds the field values of all columns of the page; the key made from info says which
// of them belong to this column.
void WriteInput(dom::Document& document, dom::Element column, const TInputOptions& options,
                const BuilderColumnInfo& info, const CFieldValueInfoArray& values)
{
    dom::Element element = AppendElement(document, column, "InputOptions");
    if (!element.IsNull())
        WriteInputOptions(document, element, options, KeyOf(info), values);
}

// The columns' list element (also when empty) and one itemName child per
// record, each with its description and what write adds.
template <typename Record, typename WriteColumn>
void WriteColumns(dom::Document& document, dom::Element page, const char* listName,
                  const char* itemName, const TRecordArray<Record>& records, WriteColumn write)
{
    // The list element is made before the count is looked at, because ReadColumns refuses a page
    // without it.
    dom::Element list = AppendElement(document, page, listName);
    if (list.IsNull())
        return;
    for (uint32_t i = 0; i < records.GetCount(); ++i) {
        // The index stays below the count, so the element exists and can be dereferenced without a
        // test.
        const Record& record = *records.ElementAt(i);
        dom::Element item = AppendElement(document, list, itemName);
        if (item.IsNull())
            return;
        // Record may be any type with a Column description; what differs between the pages is left
        // to the function passed in.
        WriteColumnInfo(document, item, record.Column);
        write(item, record);
    }
}

// ---- Sort columns ----

int16_t ReadSortColumns(const dom::Element& page, CSortColumnInfoArray& sorts)
{
    dom::Element list = FindChildElement(page, "OrderColumns");
    // Unlike the column lists, the sort list may be missing: that means an unsorted list page, and
    // the writer leaves it out in that case.
    if (list.IsNull())
        return kAppFileOk;
    CChildElementIterator items(list, "OrderColumn");
    for (dom::Element item = items.First(); !item.IsNull(); item = items.Next()) {
        CText text;
        ReadChildElementText(item, "ColumnName", text);
        // Only the column name is required. An item without one makes the file corrupt, while the
        // sort columns before it stay in the array.
        if (text.IsEmpty())
            return kErrorCorruptStructure;
        SortColumnInfoRecord sort;
        sort.ColumnName.Set(text);
        ReadChildElementText(item, "TableName", text);
        sort.TableName.Set(text);
        ReadChildElementText(item, "TableOwner", text);
        sort.TableOwner.Set(text);
        // Whatever is not marked as ascending is descending. This matches the writer, which sets
        // the attribute for ascending columns only.
        sort.Direction = IsTrueAttribute(item, "Ascending") ? kSortAscending : kSortDescending;
        sorts.Append(sort);
    }
    return kAppFileOk;
}

void WriteSortColumns(dom::Document& document, dom::Element page, const CSortColumnInfoArray& sorts)
{
    if (sorts.GetCount() == 0)
        return;
    dom::Element list = AppendElement(document, page, "OrderColumns");
    if (list.IsNull())
        return;
    for (uint32_t i = 0; i < sorts.GetCount(); ++i) {
        const SortColumnInfoRecord& sort = *sorts.ElementAt(i);
        dom::Element item = AppendElement(document, list, "OrderColumn");
        if (item.IsNull())
            return;
        // 0 is how older designs said ascending.
        if (sort.Direction == 0 || sort.Direction == kSortAscending)
            item.setAttribute("Ascending", CText(kTrue));
        WriteTextElement(document, item, "TableOwner", sort.TableOwner.Get());
        WriteTextElement(document, item, "TableName", sort.TableName.Get());
        WriteTextElement(document, item, "ColumnName", sort.ColumnName.Get());
    }
}

// ---- Pages ----

int16_t ReadSearchPage(Builder& b, TXmlActionContext& context, const dom::Element& page)
{
    // The text references come first, so when one is refused neither the page format nor the
    // columns are touched.
    if (ReadBlocks(b, context, page, kSearchBlocks) != kAppFileOk)
        return kErrorCorruptStructure;
    ReadPageFormat(page, b.SearchPageFormat);
    ReadTexts(b, page, kSearchTexts);
    return ReadColumns(page, "SearchPageColumns", "SearchPageColumn", b.SearchColumns,
                       b.SearchFieldValues, ReadSearchColumn);
}

int16_t ReadListPage(Builder& b, TXmlActionContext& context, const dom::Element& page)
{
    if (ReadBlocks(b, context, page, kListBlocks) != kAppFileOk)
        return kErrorCorruptStructure;
    ReadPageFormat(page, b.ListPageFormat);
    // MaxRows is kept as the text of the attribute; it is neither converted to a number nor
    // checked here.
    b.MaxRows = page.getAttribute("MaxRows");
    b.MultiPage = IsTrueAttribute(page, "MultiPage") ? 1 : 0;
    // Fills the parameter that ReadColumns needs for the field values; ReadListColumn ignores it,
    // so it stays empty.
    CFieldValueInfoArray noValues;
    if (ReadColumns(page, "ListPageColumns", "ListPageColumn", b.ListColumns, noValues,
                    ReadListColumn) != kAppFileOk ||
        ReadSortColumns(page, b.SortColumns) != kAppFileOk)
        return kErrorCorruptStructure;
    // Joins come last and their result decides the page; columns and sort columns read before a
    // refused join stay in the builder.
    return ReadJoinCriteria(page, b.ListJoins);
}

int16_t ReadDetailsPage(Builder& b, TXmlActionContext& context, const dom::Element& page)
{
    if (ReadBlocks(b, context, page, kDetailsBlocks) != kAppFileOk)
        return kErrorCorruptStructure;
    ReadPageFormat(page, b.DetailsPageFormat);
    ReadTexts(b, page, kDetailsTexts);
    ReadChildElementText(page, "DeleteFromTable", b.DeleteFromTable);
    // No switch for deleting is stored in the XML. The table name stands for it: with "Orders" in
    // "DeleteFromTable" the switch becomes 1, with no text it becomes 0.
    b.AllowDelete = b.DeleteFromTable.IsEmpty() ? 0 : 1;
    if (ReadColumns(page, "DetailsPageColumns", "DetailsPageColumn", b.DetailColumns,
                    b.DetailFieldValues, ReadDetailColumn) != kAppFileOk)
        return kErrorCorruptStructure;
    return ReadJoinCriteria(page, b.DetailJoins);
}

void WriteSearchPage(const Builder& b, TXmlActionContext& context, dom::Element page,
                     const CText& id)
{
    dom::Document& document = context.document;
    WriteColumns(document, page, "SearchPageColumns", "SearchPageColumn", b.SearchColumns,
                 [&](dom::Element item, const SearchColumnInfoRecord& column) {
                     // 1 is how older designs stored the equality operator.
                     const uint32_t op = column.Operator == 1 ? kJoinEqual : column.Operator;
                     // The replacement of 1 affects only the attribute. The record is const and
                     // keeps its stored operator, so writing does not change the builder.
                     item.setAttribute("Operator", CodeCharacters(op));
                     WriteInput(document, item, TakeInputOptions(column), column.Column,
                                b.SearchFieldValues);
                 });
    WritePageFormat(document, page, b.SearchPageFormat);
    WriteBlocks(b, context, page, id, kSearchBlocks);
    WriteTexts(b, document, page, kSearchTexts);
}

void WriteListPage(const Builder& b, TXmlActionContext& context, dom::Element page,
                   const CText& id)
{
    dom::Document& document = context.document;
    page.setAttribute("MaxRows", b.MaxRows);
    // Both values are written out here, unlike "Ascending", which is left out when it does not
    // apply.
    page.setAttribute("MultiPage", CText(b.MultiPage != 0 ? kTrue : "False"));
    WriteColumns(document, page, "ListPageColumns", "ListPageColumn", b.ListColumns,
                 [&](dom::Element item, const ListColumnInfoRecord& c) {
                     WriteDisplay(document, item, c.DisplayKind, c.DisplayFormat, c.ImagePath,
                                  c.Decimals, c.LineBreaks);
                 });
    WriteSortColumns(document, page, b.SortColumns);
    WriteJoinCriteria(document, page, b.ListJoins);
    WritePageFormat(document, page, b.ListPageFormat);
    WriteBlocks(b, context, page, id, kListBlocks);
}

void WriteDetailsPage(const Builder& b, TXmlActionContext& context, dom::Element page,
                      const CText& id)
{
    dom::Document& document = context.document;
    WriteColumns(document, page, "DetailsPageColumns", "DetailsPageColumn", b.DetailColumns,
                 [&](dom::Element item, const DetailColumnInfoRecord& c) {
                     // Exactly one kind of options is written per column. Writing both would make
                     // an editable column come back as a display column, since ReadDetailColumn
                     // tries the display options first.
                     if (c.Editable != 0)
                         WriteInput(document, item, TakeInputOptions(c), c.Column,
                                    b.DetailFieldValues);
                     else
                         WriteDisplay(document, item, c.DisplayKind, c.DisplayFormat,
                                      c.ImagePath, c.Decimals, c.LineBreaks);
                 });
    WriteJoinCriteria(document, page, b.DetailJoins);
    WritePageFormat(document, page, b.DetailsPageFormat);
    WriteBlocks(b, context, page, id, kDetailsBlocks);
    WriteTexts(b, document, page, kDetailsTexts);
    // The table name is written only while deleting is allowed, because the reader takes its
    // presence as the permission. A name kept with AllowDelete 0 is therefore not in the XML and
    // comes back empty.
    if (b.AllowDelete != 0)
        WriteTextElement(document, page, "DeleteFromTable", b.DeleteFromTable);
}

}  // namespace

int16_t TSearchGroupSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    // All three pages are looked up before any is read, so a file that lacks one is refused with
    // the builder still unchanged.
    const dom::Element search = FindChildElement(element, "SearchPageInfo");
    const dom::Element list = FindChildElement(element, "ListPageInfo");
    const dom::Element details = FindChildElement(element, "DetailsPageInfo");
    if (search.IsNull() || list.IsNull() || details.IsNull())
        return kErrorCorruptStructure;
    // The tests stop at the first page that fails; later pages and the inherited part are then not
    // read.
    if (ReadSearchPage(*this, context, search) != kAppFileOk ||
        ReadListPage(*this, context, list) != kAppFileOk ||
        ReadDetailsPage(*this, context, details) != kAppFileOk)
        return kErrorCorruptStructure;
    return TSourceSpecification::ReadXML(context, element);
}

dom::Element TSearchGroupSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    // The inherited part may have to create the element, so its result replaces the parameter, and
    // everything below writes into that one.
    element = WriteNamedElement(context, element, "SearchBuilderAction");
    if (element.IsNull())
        return element;
    // The references follow the ID the common part wrote, so that they stay
    // unique when the writer had to change the action's name.
    const CText id = element.getAttribute("ID");
    dom::Document& document = context.document;
    const char* const pages[] = {"SearchPageInfo", "ListPageInfo", "DetailsPageInfo"};
    // Names and writers are matched by position, so the two arrays must keep the same order and
    // length, and the loop's bound of 3 must follow them.
    void (*const writers[])(const Builder&, TXmlActionContext&, dom::Element, const CText&) = {
        WriteSearchPage, WriteListPage, WriteDetailsPage};
    for (size_t i = 0; i < 3; ++i) {
        dom::Element page = AppendElement(document, element, pages[i]);
        // A page element that cannot be created is skipped and the others are still written; the
        // element is returned either way.
        if (!page.IsNull())
            writers[i](*this, context, page, id);
    }
    return element;
}
