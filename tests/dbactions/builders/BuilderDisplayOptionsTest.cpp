// The display options of a shown builder column: every presentation
// written and read back, and hand-written elements with their faults.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "appfiles/ActionDocument.h"
#include "appfiles/AppFileErrors.h"
#include "dbactions/builders/BuilderDisplayOptions.h"

namespace {

using appfiletest::ActionDocument;

// Holds the five values that the read and write functions take as separate arguments. The numbers
// start at zero, so a field the reader leaves alone shows zero unless a test has put a marker in
// it first.
struct Options {
    uint32_t kind = 0;
    uint32_t format = 0;
    TRecordText imagePath;
    TDecimalsText decimals;
    uint32_t lineBreaks = 0;
};

// Takes the column element, not its DisplayOptions child. What was stored in o before a fault
// stays there, and the second test checks it.
int16_t Read(const dom::Element& column, Options& o)
{
    return ReadDisplayOptions(column, o.kind, o.format, o.imagePath, o.decimals, o.lineBreaks);
}

TEST(BuilderDisplayOptions, EveryPresentationIsWrittenAndReadBack)
{
    struct Case {
        uint32_t kind;
        uint32_t format;
        const char* xml;
    };
    // Each row is written with the same path, decimals of 2 and line breaks on, so the expected
    // text shows which of them a presentation keeps. The Date format drops Decimals, a detail link
    // drops LineBreaks, and only the image file writes the path.
    const Case cases[] = {
        {kDisplayNormal, FourCharCode("cnco"),
         "<DisplayNormal LineBreaks=\"True\" Format=\"Currency\" Decimals=\"2\"/>"},
        {kDisplayNormal, FourCharCode("date"), "<DisplayNormal LineBreaks=\"True\" Format=\"Date\"/>"},
        {kDisplayDetailLink, 0, "<DisplayDetailLink Format=\"None\"/>"},
        {kDisplayDetailLink, FourCharCode("ccom"),
         "<DisplayDetailLink Format=\"CurrencyWithCommas\" Decimals=\"2\"/>"},
        {kDisplayUrl, 0, "<DisplayURL/>"},
        {kDisplayEmail, 0, "<DisplayEmail/>"},
        {kDisplayImageFile, 0, "<DisplayImageFile><Path>/img/a.gif</Path></DisplayImageFile>"},
        {kDisplayImageUrl, 0, "<DisplayImageURL/>"},
        {kDisplayHtml, 0, "<DisplayHTML LineBreaks=\"True\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        ActionDocument doc;
        dom::Element column = doc.document.createElement("Column");
        doc.actions.appendChild(column);
        dom::Element options = doc.document.createElement("DisplayOptions");
        // The options must hang under the column, because the read below starts from the column.
        column.appendChild(options);
        Options written;
        written.kind = c.kind;
        written.format = c.format;
        written.imagePath.Set("/img/a.gif");
        written.decimals.Set(CText("2"));
        written.lineBreaks = 1;
        WriteDisplayOptions(doc.document, options, written.kind, written.format, written.imagePath,
                            written.decimals, written.lineBreaks);
        EXPECT_EQ(doc.Print(options), std::string("<DisplayOptions>") + c.xml + "</DisplayOptions>");
        Options back;
        // Stops the whole test on a failed read, since the values compared next would mean
        // nothing.
        ASSERT_EQ(Read(column, back), kAppFileOk);
        // Only kind and format are compared, as the other values are not written for every
        // presentation: DisplayURL carries none of them.
        EXPECT_EQ(back.kind, c.kind);
        EXPECT_EQ(back.format, c.format);
    }
    // A kind outside the table writes nothing inside the element.
    ActionDocument doc;
    dom::Element options = doc.document.createElement("DisplayOptions");
    doc.actions.appendChild(options);
    WriteDisplayOptions(doc.document, options, FourCharCode("xxxx"), 0, TRecordText(),
                        TDecimalsText(), 0);
    EXPECT_EQ(doc.Print(options), "<DisplayOptions/>");
}

TEST(BuilderDisplayOptions, HandWrittenElementsAndTheirFaults)
{
    // Longer than the field takes: 40 digits go in and the case below expects 31 back.
    const std::string decimals40(40, '9');
    struct Case {
        std::string options;  // inside the column element
        int16_t result;
        uint32_t kind;
        uint32_t format;
        std::string decimals;
        uint32_t lineBreaks;
    };
    // A 7 or "old" in a row means the reader left that field untouched. Without DisplayOptions
    // nothing changes; with an unknown child, kind and format become 0 but line breaks stay 7.
    // DisplayNormal without a known Format fails after kind is stored, and names are case
    // sensitive: "number" is a fault, while LineBreaks "TRUE" just reads as 0. Decimals beside
    // Format "None" are ignored.
    const Case cases[] = {
        {"", kErrorCorruptStructure, 7, 7, "old", 7},
        {"<DisplayOptions><Other/></DisplayOptions>", kErrorCorruptStructure, 0, 0, "old", 7},
        {"<DisplayOptions><DisplayNormal/></DisplayOptions>", kErrorCorruptStructure,
         kDisplayNormal, 0, "old", 0},
        {"<DisplayOptions><DisplayNormal Format=\"number\"/></DisplayOptions>",
         kErrorCorruptStructure, kDisplayNormal, 0, "old", 0},
        {"<DisplayOptions><DisplayNormal Format=\"None\" Decimals=\"4\"/></DisplayOptions>",
         kAppFileOk, kDisplayNormal, 0, "old", 0},
        {"<DisplayOptions><DisplayNormal Format=\"Number\" Decimals=\"" + decimals40 +
             "\"/></DisplayOptions>",
         kAppFileOk, kDisplayNormal, FourCharCode("nnco"), std::string(31, '9'), 0},
        {"<DisplayOptions><DisplayURL/><DisplayNormal LineBreaks=\"True\" Format=\"Time\"/>"
         "</DisplayOptions>",
         kAppFileOk, kDisplayNormal, FourCharCode("time"), "old", 1},
        {"<DisplayOptions><DisplayHTML LineBreaks=\"TRUE\"/></DisplayOptions>", kAppFileOk,
         kDisplayHtml, 0, "old", 0},
        {"<DisplayOptions><DisplayEmail Format=\"Date\"/></DisplayOptions>", kAppFileOk,
         kDisplayEmail, 0, "old", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string xml = "<Column>" + c.options + "</Column>";
        auto document = dom::Document::Parse(xml.data(), uint32_t(xml.size()), true);
        // The document is dereferenced below, so a failed parse has to end the test here.
        ASSERT_NE(document, nullptr);
        Options o;
        // Markers that differ from what the reader stores, so that a field set to 0 can be told
        // from one never written.
        o.kind = 7;
        o.format = 7;
        o.decimals.Set(CText("old"));
        o.lineBreaks = 7;
        // Does not stop on a mismatch, because the fields are checked after faults too.
        EXPECT_EQ(Read(document->getDocumentElement(), o), c.result);
        EXPECT_EQ(o.kind, c.kind);
        EXPECT_EQ(o.format, c.format);
        EXPECT_EQ(std::string(o.decimals.bytes), c.decimals);
        EXPECT_EQ(o.lineBreaks, c.lineBreaks);
    }
}

}  // namespace
