/*
 * Stores page texts and column descriptions in the XML form and reads them back. A page text lives
 * in the context's shared output list and the builder's element holds only a reference to it, so
 * both halves must carry the same reference value. A column description sits directly on the
 * column's element, with its names as child elements and its type, length and key mark as
 * attributes.
 */
#include "dbactions/builders/BuilderElements.h"

#include "appfiles/AppFileErrors.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"

int16_t ReadOutputBlock(TXmlActionContext& context, const dom::Element& holder,
                        std::string_view referenceName, CText& text)
{
    dom::Element reference = FindChildElement(holder, referenceName);
    // An absent reference is how an empty text is stored, so the caller should pass in text
    // already empty to get the same value back.
    if (reference.IsNull())
        return kAppFileOk;
    // A reference without its output is an error, unlike a missing reference, because the text it
    // promises cannot be found.
    dom::Element output = context.FindOutput(reference.getAttribute("Ref"));
    if (output.IsNull())
        return kErrorCorruptStructure;
    GetElementText(output, text);
    return kAppFileOk;
}

void WriteOutputBlock(TXmlActionContext& context, dom::Element holder, const CText& reference,
                      std::string_view referenceName, const CText& text)
{
    if (text.IsEmpty())
        return;
    // The text goes to the output list first; the reference is added to holder only when that
    // worked, so it does not point at nothing.
    dom::Element output = WriteTextElement(context.document, context.outputs, "Output", text);
    if (output.IsNull())
        return;
    output.setAttribute("ID", reference);
    output.setAttribute("Type", CText("HTML"));
    dom::Element holderReference = context.document.createElement(referenceName);
    if (holderReference.IsNull())
        return;
    holder.appendChild(holderReference);
    holderReference.setAttribute("Ref", reference);
}

namespace {

// Pairs a child element with the member it fills, so reader and writer walk the same list.
// "ColumnName" is kept out because it alone must not be empty.
struct TextChild {
    const char* name;
    TRecordText BuilderColumnInfo::*field;
};

constexpr TextChild kTextChildren[] = {
    {"TableName", &BuilderColumnInfo::TableName},
    {"TableOwner", &BuilderColumnInfo::TableOwner},
    {"FieldTitle", &BuilderColumnInfo::FieldTitle},
};

}  // namespace

CText CodeCharacters(uint32_t code)
{
    // The fifth byte stays zero and ends the string when all four characters are used.
    char chars[5] = {};
    for (int i = 0; i < 4; ++i) {
        // The shifts are 24, 16, 8 and 0: 0x41420000 gives 'A', 'B' and then a zero, so the result
        // is "AB".
        chars[i] = static_cast<char>(code >> (24 - 8 * i));
        if (chars[i] == '\0')
            break;
    }
    return CText(chars);
}

int16_t ReadColumnInfo(const dom::Element& element, BuilderColumnInfo& column)
{
    CText text;
    ReadChildElementText(element, "ColumnName", text);
    // The name is checked before the first Set, so a column without one is left unchanged.
    if (text.IsEmpty())
        return kErrorCorruptStructure;
    column.ColumnName.Set(text);
    for (const TextChild& child : kTextChildren) {
        ReadChildElementText(element, child.name, text);
        (column.*child.field).Set(text);
    }
    const CText dataType = element.getAttribute("DataType");
    if (dataType.IsEmpty())
        return kErrorCorruptStructure;
    // From here on nothing can fail.
    column.DataType = dataType.ToFourCharCode();
    column.Length = element.getAttribute("Length").ToUInt();
    column.PrimaryKey = IsTrueAttribute(element, "PrimaryKey") ? 1 : 0;
    return kAppFileOk;
}

void WriteColumnInfo(dom::Document& document, dom::Element element, const BuilderColumnInfo& column)
{
    WriteTextElement(document, element, "ColumnName", column.ColumnName.Get());
    for (const TextChild& child : kTextChildren)
        WriteTextElement(document, element, child.name, (column.*child.field).Get());
    element.setAttribute("DataType", CodeCharacters(column.DataType));
    CText length;
    // Goes through a signed number, so 4294967295 is written as "-1"; the unsigned read wraps it
    // back to 4294967295.
    length.AssignLong(static_cast<int32_t>(column.Length));
    element.setAttribute("Length", length);
    element.setAttribute("PrimaryKey", CText(column.PrimaryKey != 0 ? "True" : "False"));
}
