// The input options of a builder column that the user fills in: the input
// control that asks for the value with its settings and list items, or the
// fixed source of a value that is not asked for. In the XML form they are
// the "InputOptions" child of the column element, holding one element:
//
//   "InputText"          "Required", "Width", "Height", "MaxLength",
//                        "Scrolling", "Password"; child "DefaultValue"
//   "InputDropDownList"  "InputListItem" children
//   "InputPickList"      "AllowMultiple"; "InputListItem" children
//   "InputCheckbox"      "Checked"; child "Value" (the checked value)
//   "InputRadioCluster"  "InputListItem" children
//   "InputFixed"         one element naming the fixed source (FixedKind
//                        0 "Value", 1 "SQLExpression", 2 "SQLStatement"
//                        holding the value; 3 to 13 empty elements)
//   "InputListItem"      "Selected"; children "Name", "Value"
//
// The list items of all columns of one page stand in one array, each keyed
// by the column it belongs to.
//
// No state; the helpers touch only the nodes, options and arrays given.
#pragma once

#include <cstdint>

#include "dbactions/builders/BuilderRecords.h"
#include "dom/Dom.h"

// The input-option fields of one column, by value: a builder copies them
// out of its record, lets the reader change those the element names, and
// stores them back (TakeInputOptions / StoreInputOptions below). A details
// column has no InputVisible, FixedKind or FixedValue: they come and go as
// ignored values; a new-record column has no AllowMultiple, which is taken
// as 0 and not stored.
struct TInputOptions {
    uint32_t InputVisible = 0;
    uint32_t InputKind = 0;
    uint32_t FixedKind = 0;
    TRecordText FixedValue;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t MaxLength = 0;
    uint32_t Required = 0;
    uint32_t Scrolling = 0;
    uint32_t Password = 0;
    uint32_t Checked = 0;
    uint32_t AllowMultiple = 0;
    TRecordText DefaultValue;
    TRecordText CheckedValue;
};

TInputOptions TakeInputOptions(const SearchColumnInfoRecord& column);
TInputOptions TakeInputOptions(const DetailColumnInfoRecord& column);
TInputOptions TakeInputOptions(const InsertColumnInfoRecord& column);
void StoreInputOptions(const TInputOptions& options, SearchColumnInfoRecord& column);
void StoreInputOptions(const TInputOptions& options, DetailColumnInfoRecord& column);
void StoreInputOptions(const TInputOptions& options, InsertColumnInfoRecord& column);

// The key that ties list items to their column.
struct TListItemKey {
    const TRecordText& ColumnName;
    const TRecordText& TableName;
    const TRecordText& TableOwner;
};

// Reads the first "InputOptions" child of column into options; the list
// items of a list control are appended to items, keyed by key (the array
// is not emptied first). -510 without "InputOptions", without a kind
// element, or for an "InputFixed" without a known source (InputVisible
// then already 0); otherwise 0. The first kind element in the order of the
// table above wins; fields the kind does not name keep their values.
// Numbers are read as unsigned decimals (0 without digits), switches are
// on only for exactly "True", texts are cut to 127 characters.
int16_t ReadInputOptions(const dom::Element& column, TInputOptions& options,
                         const TListItemKey& key, CFieldValueInfoArray& items);

// Appends to inputOptions, the caller's "InputOptions" element, the element
// of the options' control or fixed source, with the list items of items
// whose three key texts equal key's byte for byte. A kind or source
// outside the tables writes an element the reader refuses.
void WriteInputOptions(dom::Document& document, dom::Element inputOptions,
                       const TInputOptions& options, const TListItemKey& key,
                       const CFieldValueInfoArray& items);
