/*
 * Converts the input settings of a builder column between three record types and XML, with
 * TInputOptions as the common form in the middle. To write, a caller takes the options from a
 * record and passes them to WriteInputOptions; to read, it fills them with ReadInputOptions and
 * stores them into the record. A column has either a control the user fills in or a fixed source,
 * and InputVisible tells which. List items are kept outside the options, in one array whose
 * entries carry the column's name, table and owner as their key.
 */
#include "dbactions/builders/BuilderInputOptions.h"

#include <iterator>

#include "appfiles/AppFileErrors.h"
#include "appfiles/XmlHelpers.h"

namespace {

// The control elements in the order the reader looks for them; the index
// is the InputKind.
constexpr const char* kControlElements[] = {"InputText", "InputDropDownList", "InputPickList",
                                            "InputCheckbox", "InputRadioCluster"};
// Looked for only when no control element is present, so a control wins over a fixed source.
constexpr const char* kFixedElement = "InputFixed";
// The fixed sources; the index is the FixedKind. The first three hold the
// value.
constexpr const char* kFixedSources[] = {
    "Value",      "SQLExpression", "SQLStatement", "CurrentTimestamp", "CurrentDate",
    "CurrentTime", "ClientName",   "ClientDomain", "ClientIP",         "ClientBrowser",
    "ServerAddress", "ServerPort", "Referrer",     "Method"};
// Splits the table by index: sources 0 to 2 carry a text, while those from 3, "CurrentTimestamp",
// to 13, "Method", are empty elements. An entry inserted ahead of others would also change the
// stored kinds after it.
constexpr uint32_t kFixedWithValue = 3;
constexpr const char* kListItem = "InputListItem";

// One row gives the attribute's name, the option it fills and how it is spelled, so the reading
// and writing loops stay in step.
struct NumberAttribute {
    const char* name;
    uint32_t TInputOptions::*field;
    // True for "True" or "False" text, false for a decimal number.
    bool isSwitch;
};

// The attributes of "InputText", in the order they are written.
constexpr NumberAttribute kTextAttributes[] = {
    {"Required", &TInputOptions::Required, true},   {"Width", &TInputOptions::Width, false},
    {"Height", &TInputOptions::Height, false},      {"MaxLength", &TInputOptions::MaxLength, false},
    {"Scrolling", &TInputOptions::Scrolling, true}, {"Password", &TInputOptions::Password, true},
};

uint32_t ReadSwitch(const dom::Element& element, const char* name)
{
    return IsTrueAttribute(element, name) ? 1 : 0;
}

void WriteSwitch(dom::Element element, const char* name, uint32_t on)
{
    element.setAttribute(name, CText(on != 0 ? "True" : "False"));
}

void ReadChildText(const dom::Element& element, const char* name, TRecordText& field)
{
    CText text;
    ReadChildElementText(element, name, text);
    field.Set(text);
}

// Appends one record for each list item and stamps it with the column's key, without which
// WriteListItems could not tell whose item it is. Items already in the array stay, so reading the
// same list twice would hold them twice.
void ReadListItems(const dom::Element& list, const TListItemKey& key, CFieldValueInfoArray& items)
{
    CChildElementIterator children(list, kListItem);
    for (dom::Element child = children.First(); !child.IsNull(); child = children.Next()) {
        FieldValueInfoRecord item;
        item.ColumnName = key.ColumnName;
        item.TableName = key.TableName;
        item.TableOwner = key.TableOwner;
        ReadChildText(child, "Name", item.Name);
        ReadChildText(child, "Value", item.Value);
        item.Selected = ReadSwitch(child, "Selected");
        items.Append(item);
    }
}

void WriteListItems(dom::Document& document, dom::Element list, const TListItemKey& key,
                    const CFieldValueInfoArray& items)
{
    for (uint32_t i = 0; i < items.GetCount(); ++i) {
        const FieldValueInfoRecord& item = *items.ElementAt(i);
        // All three parts must match, since two tables may have a column of the same name. The
        // items written keep their order in the array.
        if (!item.ColumnName.SameAs(key.ColumnName) || !item.TableName.SameAs(key.TableName) ||
            !item.TableOwner.SameAs(key.TableOwner))
            continue;
        dom::Element element = document.createElement(kListItem);
        if (element.IsNull())
            return;
        list.appendChild(element);
        WriteTextElement(document, element, "Name", item.Name.Get());
        WriteTextElement(document, element, "Value", item.Value.Get());
        WriteSwitch(element, "Selected", item.Selected);
    }
}

// Takes the first source in table order, not in document order: with both "Method" and "Value"
// present, "Value" is used.
int16_t ReadFixed(const dom::Element& fixed, TInputOptions& options)
{
    // Set before the search, so it is 0 even when no source is found and the read fails.
    options.InputVisible = 0;
    for (uint32_t kind = 0; kind < std::size(kFixedSources); ++kind) {
        dom::Element source = FindChildElement(fixed, kFixedSources[kind]);
        if (source.IsNull())
            continue;
        // Stays empty for the sources without a value, so that Set clears any text left from an
        // earlier fixed value.
        CText value;
        if (kind < kFixedWithValue)
            GetElementText(source, value);
        options.FixedValue.Set(value);
        options.FixedKind = kind;
        return kAppFileOk;
    }
    return kErrorCorruptStructure;
}

}  // namespace

// The values are matched to the members of TInputOptions by position alone. Many are plain
// numbers, so two swapped ones would still compile; a change in the order of the members must be
// repeated in all three overloads.
TInputOptions TakeInputOptions(const SearchColumnInfoRecord& c)
{
    return {c.InputVisible, c.InputKind, c.FixedKind, c.FixedValue, c.Width, c.Height,
            c.MaxLength, c.Required, c.Scrolling, c.Password, c.Checked, c.AllowMultiple,
            c.DefaultValue, c.CheckedValue};
}

TInputOptions TakeInputOptions(const DetailColumnInfoRecord& c)
{
    // The record supplies no visibility or fixed source here, so the options always describe a
    // visible control with fixed kind 0 and an empty fixed value.
    return {1, c.InputKind, 0, TRecordText(), c.Width, c.Height, c.MaxLength, c.Required,
            c.Scrolling, c.Password, c.Checked, c.AllowMultiple, c.DefaultValue, c.CheckedValue};
}

TInputOptions TakeInputOptions(const InsertColumnInfoRecord& c)
{
    // The 0 stands in for AllowMultiple, so a pick list of an insert column is written with
    // "AllowMultiple" set to "False".
    return {c.InputVisible, c.InputKind, c.FixedKind, c.FixedValue, c.Width, c.Height,
            c.MaxLength, c.Required, c.Scrolling, c.Password, c.Checked, 0,
            c.DefaultValue, c.CheckedValue};
}

namespace {

// Copies the fields the three record types share. It is the reverse of TakeInputOptions, so a
// field added there belongs here too.
template <typename Record>
void StoreControl(const TInputOptions& o, Record& c)
{
    c.InputKind = o.InputKind;
    c.Width = o.Width;
    c.Height = o.Height;
    c.MaxLength = o.MaxLength;
    c.Required = o.Required;
    c.Scrolling = o.Scrolling;
    c.Password = o.Password;
    c.Checked = o.Checked;
    // Decided at compile time: for a record type without this member the assignment is dropped
    // instead of failing to compile.
    if constexpr (requires { c.AllowMultiple; })
        c.AllowMultiple = o.AllowMultiple;
    c.DefaultValue = o.DefaultValue;
    c.CheckedValue = o.CheckedValue;
}

// The control's fields and the fixed source's.
template <typename Record>
void StoreInputOrFixed(const TInputOptions& o, Record& c)
{
    StoreControl(o, c);
    c.InputVisible = o.InputVisible;
    c.FixedKind = o.FixedKind;
    c.FixedValue = o.FixedValue;
}

}  // namespace

void StoreInputOptions(const TInputOptions& o, SearchColumnInfoRecord& c)
{
    StoreInputOrFixed(o, c);
}

void StoreInputOptions(const TInputOptions& o, DetailColumnInfoRecord& c)
{
    // Visibility and the fixed source are not stored for a detail column.
    StoreControl(o, c);
}

void StoreInputOptions(const TInputOptions& o, InsertColumnInfoRecord& c)
{
    StoreInputOrFixed(o, c);
}

// Fills only the options of the kind it finds. The rest keep the caller's values, so options taken
// from a record beforehand act as defaults.
int16_t ReadInputOptions(const dom::Element& column, TInputOptions& options,
                         const TListItemKey& key, CFieldValueInfoArray& items)
{
    dom::Element inputOptions = FindChildElement(column, "InputOptions");
    if (inputOptions.IsNull())
        return kErrorCorruptStructure;
    // The loop index is itself the stored kind, so "InputCheckbox", at index 3, gives InputKind 3.
    // The table's order must therefore match the kind constants used in the switch.
    for (uint32_t kind = 0; kind < std::size(kControlElements); ++kind) {
        dom::Element control = FindChildElement(inputOptions, kControlElements[kind]);
        if (control.IsNull())
            continue;
        options.InputVisible = 1;
        options.InputKind = kind;
        // Resets the kind of fixed source left from before; FixedValue is not touched.
        options.FixedKind = 0;
        switch (kind) {
        case kInputText:
            // Each attribute is assigned whether present or not: a missing switch becomes 0, and
            // so does a missing number, because an empty text has no digits.
            for (const NumberAttribute& attribute : kTextAttributes)
                options.*attribute.field = attribute.isSwitch
                                               ? ReadSwitch(control, attribute.name)
                                               : control.getAttribute(attribute.name).ToUInt();
            ReadChildText(control, "DefaultValue", options.DefaultValue);
            break;
        case kInputCheckbox:
            options.Checked = ReadSwitch(control, "Checked");
            ReadChildText(control, "Value", options.CheckedValue);
            break;
        case kInputPickList:
            options.AllowMultiple = ReadSwitch(control, "AllowMultiple");
            ReadListItems(control, key, items);
            break;
        // Drop-down lists and radio clusters have nothing but their items.
        default: ReadListItems(control, key, items); break;
        }
        return kAppFileOk;
    }
    dom::Element fixed = FindChildElement(inputOptions, kFixedElement);
    if (fixed.IsNull())
        return kErrorCorruptStructure;
    return ReadFixed(fixed, options);
}

// Writes just the settings of the chosen kind; for example, a default value held by a checkbox
// column does not reach the file.
void WriteInputOptions(dom::Document& document, dom::Element inputOptions,
                       const TInputOptions& options, const TListItemKey& key,
                       const CFieldValueInfoArray& items)
{
    // Visibility is tested first because InputKind may still hold a control kind when the column
    // is fixed.
    if (options.InputVisible == 0) {
        dom::Element fixed = document.createElement(kFixedElement);
        if (fixed.IsNull())
            return;
        inputOptions.appendChild(fixed);
        // This bound also guards the table index, and the next test does the same for the sources
        // without a value. A kind of 14 or more leaves the fixed element empty.
        if (options.FixedKind < kFixedWithValue) {
            WriteTextElement(document, fixed, kFixedSources[options.FixedKind],
                             options.FixedValue.Get());
        } else if (options.FixedKind < std::size(kFixedSources)) {
            dom::Element source = document.createElement(kFixedSources[options.FixedKind]);
            if (!source.IsNull())
                fixed.appendChild(source);
        }
        return;
    }
    // Keeps a kind of 5 or more from indexing past the table; nothing is appended for it.
    if (options.InputKind >= std::size(kControlElements))
        return;
    dom::Element control = document.createElement(kControlElements[options.InputKind]);
    if (control.IsNull())
        return;
    inputOptions.appendChild(control);
    switch (options.InputKind) {
    case kInputText:
        WriteTextElement(document, control, "DefaultValue", options.DefaultValue.Get());
        for (const NumberAttribute& attribute : kTextAttributes) {
            if (attribute.isSwitch) {
                WriteSwitch(control, attribute.name, options.*attribute.field);
            } else {
                CText number;
                // Passing through a signed number writes values above 2147483647 as negative, and
                // the unsigned read turns them back: 4294967295 becomes "-1" and returns as
                // 4294967295.
                number.AssignLong(static_cast<int32_t>(options.*attribute.field));
                control.setAttribute(attribute.name, number);
            }
        }
        break;
    case kInputCheckbox:
        WriteTextElement(document, control, "Value", options.CheckedValue.Get());
        WriteSwitch(control, "Checked", options.Checked);
        break;
    case kInputPickList:
        // The one difference from the other list controls, which is why the pick list has a case
        // of its own here and in the reader.
        WriteSwitch(control, "AllowMultiple", options.AllowMultiple);
        WriteListItems(document, control, key, items);
        break;
    default: WriteListItems(document, control, key, items); break;
    }
}
