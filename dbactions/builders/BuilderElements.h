// The element helpers both page builders share in the XML form of an
// application file:
//
// - Output blocks. A page text (header, footer, response, no-results text)
//   is stored as the action base stores its own output texts: an "Output"
//   element in the file's output list, with "ID" = the reference value and
//   "Type" = "HTML", and in the builder's holder element a small reference
//   element whose "Ref" names that ID. The reference value is the action's
//   name and a suffix naming the block (e.g. "AddCustomer.Header").
// - Column descriptions. The seven fields every builder column starts with
//   (BuilderColumnInfo): the children "ColumnName", "TableName",
//   "TableOwner", "FieldTitle" and the attributes "DataType", "Length",
//   "PrimaryKey" of the column's element.
//
// The helpers keep no state; they run on the thread that reads or writes
// the file, and touch only the nodes and the places they are given.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/Text.h"
#include "dbactions/builders/BuilderRecords.h"
#include "dom/Dom.h"

class TXmlActionContext;

// Follows the first child of holder named referenceName to the element of
// the context's output list whose "ID" equals its "Ref" (empty when the
// attribute is absent), and reads that element's text into text. 0 when
// done or when holder has no such child (text untouched); -510 when the
// reference names no element (text untouched).
int16_t ReadOutputBlock(TXmlActionContext& context, const dom::Element& holder,
                        std::string_view referenceName, CText& text);

// Nothing for an empty text. Otherwise appends to the context's output list
// an "Output" element holding text with "ID" = reference and "Type" =
// "HTML", and to holder, as its last child, a referenceName element whose
// "Ref" is reference.
void WriteOutputBlock(TXmlActionContext& context, dom::Element holder, const CText& reference,
                      std::string_view referenceName, const CText& text);

// A four-character code as an attribute value: its characters, most
// significant byte first, up to its first zero byte. CText's
// ToFourCharCode pads a short value with zero bytes, so the two agree.
CText CodeCharacters(uint32_t code);

// Reads the description of one column from its element. A missing or empty
// "ColumnName" fails with -510 before anything is stored; an empty or
// absent "DataType" fails with -510 after the four texts were stored
// (DataType, Length and PrimaryKey unchanged). A "DataType" shorter than
// four characters is padded with zero bytes. "Length" is read as sscanf's
// unsigned decimal (0 without digits); "PrimaryKey" is 1 only for exactly
// "True". Texts are cut to 127 characters.
int16_t ReadColumnInfo(const dom::Element& element, BuilderColumnInfo& column);

// Appends the four children (also when empty) and sets the three
// attributes: the code's characters up to its first zero byte, Length as a
// signed decimal (so that 4294967295 is "-1" and reads back the same),
// PrimaryKey "True" or "False".
void WriteColumnInfo(dom::Document& document, dom::Element element, const BuilderColumnInfo& column);
