/*
 * Translates a column's display settings between record fields and the child elements of
 * "DisplayOptions". Two tables drive both directions: one pairs each kind code with its element
 * name, the other pairs each format code with its word and says whether decimals go with it. The
 * reader takes the first kind element it finds and then only the settings that kind has; the
 * writer looks up the kind and emits the same settings. A setting added to one side must be added
 * to the other, or it is lost on a round trip.
 */
#include "dbactions/builders/BuilderDisplayOptions.h"

#include "appfiles/AppFileErrors.h"
#include "appfiles/QueryAction.h"
#include "appfiles/XmlHelpers.h"

namespace {

// One row serves reading and writing, so a code and its element name cannot drift apart.
struct KindElement {
    uint32_t kind;
    const char* name;
};

// Looked for in this order; the first present wins.
constexpr KindElement kKindElements[] = {
    {kDisplayNormal, "DisplayNormal"},   {kDisplayDetailLink, "DisplayDetailLink"},
    {kDisplayUrl, "DisplayURL"},         {kDisplayEmail, "DisplayEmail"},
    {kDisplayImageFile, "DisplayImageFile"}, {kDisplayImageUrl, "DisplayImageURL"},
    {kDisplayHtml, "DisplayHTML"},
};

struct FormatWord {
    uint32_t format;
    const char* word;
    // Whether "Decimals" is read and written along with this word.
    bool decimals;
};

constexpr FormatWord kFormatWords[] = {
    {0, "None", false},
    {FourCharCode("date"), "Date", false},
    {FourCharCode("time"), "Time", false},
    {FourCharCode("stmp"), "Timestamp", false},
    {FourCharCode("nnco"), "Number", true},
    {FourCharCode("ncom"), "NumberWithCommas", true},
    {FourCharCode("cnco"), "Currency", true},
    {FourCharCode("ccom"), "CurrencyWithCommas", true},
};

const char* kTrue = "True";

// Finds the row whose word equals "Format" byte for byte, so "date" does not match "Date". A
// missing attribute matches no row either, because no format is "None" and not an empty word.
int16_t ReadFormat(const dom::Element& element, uint32_t& format, TDecimalsText& decimals)
{
    const CText word = element.getAttribute("Format");
    for (const FormatWord& entry : kFormatWords) {
        if (!SameBytes(word, CText(entry.word)))
            continue;
        format = entry.format;
        // For the words without decimals the caller's old decimals stay in place.
        if (entry.decimals)
            decimals.Set(element.getAttribute("Decimals"));
        return kAppFileOk;
    }
    // Reached with format and decimals untouched.
    return kErrorCorruptStructure;
}

void WriteFormat(dom::Element element, uint32_t format, const TDecimalsText& decimals)
{
    // The reverse lookup, by code: 0 writes "None" and no "Decimals".
    for (const FormatWord& entry : kFormatWords) {
        if (entry.format != format)
            continue;
        element.setAttribute("Format", CText(entry.word));
        if (entry.decimals)
            element.setAttribute("Decimals", decimals.Get());
        return;
    }
}

uint32_t ReadLineBreaks(const dom::Element& element)
{
    return IsTrueAttribute(element, "LineBreaks") ? 1 : 0;
}

}  // namespace

int16_t ReadDisplayOptions(const dom::Element& column, uint32_t& kind, uint32_t& format,
                           TRecordText& imagePath, TDecimalsText& decimals, uint32_t& lineBreaks)
{
    dom::Element options = FindChildElement(column, "DisplayOptions");
    if (options.IsNull())
        return kErrorCorruptStructure;
    // Cleared only once the element is known to exist, so a column without one keeps its old kind
    // and format.
    kind = 0;
    format = 0;
    for (const KindElement& entry : kKindElements) {
        dom::Element element = FindChildElement(options, entry.name);
        if (element.IsNull())
            continue;
        // Stored before the settings are read, so a bad "Format" returns an error with kind
        // already changed.
        kind = entry.kind;
        switch (kind) {
        case kDisplayNormal:
            lineBreaks = ReadLineBreaks(element);
            return ReadFormat(element, format, decimals);
        case kDisplayDetailLink: return ReadFormat(element, format, decimals);
        case kDisplayImageFile: {
            // The path is read into a CText first, and Set then cuts it to the record's fixed
            // field.
            CText path;
            ReadChildElementText(element, "Path", path);
            imagePath.Set(path);
            return kAppFileOk;
        }
        case kDisplayHtml: lineBreaks = ReadLineBreaks(element); return kAppFileOk;
        // The link, e-mail and image URL kinds have no settings, so format stays 0.
        default: return kAppFileOk;
        }
    }
    return kErrorCorruptStructure;
}

void WriteDisplayOptions(dom::Document& document, dom::Element options, uint32_t kind,
                         uint32_t format, const TRecordText& imagePath,
                         const TDecimalsText& decimals, uint32_t lineBreaks)
{
    for (const KindElement& entry : kKindElements) {
        if (entry.kind != kind)
            continue;
        dom::Element element = document.createElement(entry.name);
        if (element.IsNull())
            return;
        options.appendChild(element);
        // These two conditions on kind mirror the cases of ReadDisplayOptions: normal has line
        // breaks and a format, HTML only line breaks, the detail link only a format.
        if (kind == kDisplayNormal || kind == kDisplayHtml)
            element.setAttribute("LineBreaks", CText(lineBreaks != 0 ? kTrue : "False"));
        if (kind == kDisplayNormal || kind == kDisplayDetailLink)
            WriteFormat(element, format, decimals);
        if (kind == kDisplayImageFile)
            WriteTextElement(document, element, "Path", imagePath.Get());
        return;
    }
}
