// The XML element functions: how texts are written and read back, the
// element searches and the child iterator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appfiles/XmlHelpers.h"

namespace {

// The length comes from GetCharCount and not from a terminator, so a zero byte inside a text would
// show up in a comparison.
std::string Str(const CText& t)
{
    return std::string(t.GetString(), t.GetCharCount());
}

// "T:" for a text node, "C:" for a CDATA section, per child.
std::vector<std::string> Children(const dom::Element& element)
{
    std::vector<std::string> out;
    for (const dom::Node& node : element.getChildNodes())
        out.push_back((node.getNodeType() == dom::kCDataNode ? "C:" : "T:") + Str(node.getData()));
    return out;
}

TEST(XmlHelpers, WriteTextElementChoosesTextOrCData)
{
    // Letters, blanks, commas, dots, parentheses and line feeds stay a text node; a tab, a
    // carriage return, an apostrophe, a high byte or blanks alone lead to CDATA. A 0x07 byte is
    // dropped, and a text left empty by that has no child at all. Since a CDATA section cannot
    // hold its own end mark, "]]" moves to a text node between two sections, even when the first
    // section is then empty.
    struct Case {
        std::string text;
        std::vector<std::string> nodes;
    } cases[] = {
        {"abc", {"T:abc"}},
        {"a b, c.\n(d)", {"T:a b, c.\n(d)"}},
        {"a<b", {"C:a<b"}},
        {"   ", {"C:   "}},
        {"", {}},
        {"x<y]]>z", {"C:x<y", "T:]]", "C:>z"}},
        {"]]>", {"C:", "T:]]", "C:>"}},
        {"a\x07" "b", {"T:ab"}},
        {"\x07", {}},
        {"a\tb", {"C:a\tb"}},
        {"a\rb", {"C:a\rb"}},
        {"it's", {"C:it's"}},
        {"caf\xE9", {"C:caf\xE9"}},
    };
    dom::Document document;
    dom::Element root = document.createElement("R");
    document.setDocumentElement(root);
    for (const Case& c : cases) {
        CText text;
        text.AssignBytes(c.text.data(), static_cast<uint32_t>(c.text.size()));
        // The elements pile up under one root, so the check reads the returned element and not the
        // children of root.
        dom::Element element = WriteTextElement(document, root, "T", text);
        ASSERT_FALSE(element.IsNull());
        EXPECT_EQ(Children(element), c.nodes) << c.text;
    }
}

TEST(XmlHelpers, ElementTextJoinsSectionsAndSetsLineEndsByVersion)
{
    // Under 0x02000001 a CR and an LF each become CR LF, so a stored CR LF doubles to two line
    // ends. Under 0x02000002 an LF alone is widened and a CR stays, which turns CR LF into CR CR
    // LF. The last two rows keep the CR as well.
    struct Case {
        const char* version;  // null: no Version attribute
        std::string stored;
        std::string read;
    } cases[] = {
        {"0x02000001", "a\rb", "a\r\nb"},
        {"0x02000001", "a\r\nb", "a\r\n\r\nb"},
        {"0x02000002", "a\nb", "a\r\nb"},
        {"0x02000002", "a\r\nb", "a\r\r\nb"},
        {"2000002", "a\rb", "a\rb"},
        {nullptr, "a\rb\nc", "a\rb\r\nc"},
    };
    for (const Case& c : cases) {
        // The version is an attribute of the document element, so each case needs its own
        // document, and the element must hang in it before it is read.
        dom::Document document;
        dom::Element root = document.createElement("ZAF");
        document.setDocumentElement(root);
        if (c.version != nullptr)
            root.setAttribute("Version", CText(c.version));
        dom::Element element = document.createElement("T");
        root.appendChild(element);
        CText stored;
        stored.AssignBytes(c.stored.data(), static_cast<uint32_t>(c.stored.size()));
        element.appendChild(document.createCDATASection(stored));
        // The old content shows that reading replaces the text and does not append to it.
        CText read("old");
        GetElementText(element, read);
        EXPECT_EQ(Str(read), c.read) << (c.version ? c.version : "none");
    }

    // Sections split around "]]>" join again.
    dom::Document document;
    dom::Element element = document.createElement("T");
    document.setDocumentElement(element);
    element.appendChild(document.createCDATASection(CText("a")));
    element.appendChild(document.createTextNode(CText("]]")));
    element.appendChild(document.createCDATASection(CText(">b")));
    CText read;
    GetElementText(element, read);
    EXPECT_EQ(Str(read), "a]]>b");
}

TEST(XmlHelpers, TextsSurvivePrintAndParse)
{
    // The fourth text must reach the reader with a bare LF as its line end: by the version rule
    // tested above, a CR LF still stored at that point would come back as CR CR LF.
    const std::string texts[] = {"plain", "x<y]]>z]]>", "   ", "line1\r\nline2", "\xA0\xFF<&>\"'"};
    dom::Document document;
    dom::Element root = document.createElement("ZAF");
    document.setDocumentElement(root);
    root.setAttribute("Version", CText("0x02000002"));
    for (const std::string& t : texts) {
        CText text;
        text.AssignBytes(t.data(), static_cast<uint32_t>(t.size()));
        WriteTextElement(document, root, "T", text);
    }
    CText printed;
    ASSERT_TRUE(document.Serialize(printed));
    auto parsed = dom::Document::Parse(printed.GetString(), printed.GetCharCount(), true);
    ASSERT_NE(parsed, nullptr);
    CChildElementIterator it(parsed->getDocumentElement(), "T");
    size_t i = 0;
    for (dom::Element e = it.First(); !e.IsNull(); e = it.Next(), ++i) {
        // This stops the test before texts[i] would run past the array; the count after the loop
        // catches the opposite case, elements that got lost.
        ASSERT_LT(i, std::size(texts));
        CText read;
        GetElementText(e, read);
        EXPECT_EQ(Str(read), texts[i]);
    }
    EXPECT_EQ(i, std::size(texts));
}

TEST(XmlHelpers, SearchesAndIterator)
{
    // The ID "z" occurs twice and the tag B at two depths, so each search shows by its result
    // where it looked. The comment and the loose text must be stepped over.
    const std::string source =
        "<R><!--c--><A ID='x'><B ID='y'><C ID='z'/></B></A>text<B ID='z'/><Comments>hi</Comments></R>";
    auto document = dom::Document::Parse(source.data(), static_cast<uint32_t>(source.size()), true);
    ASSERT_NE(document, nullptr);
    dom::Element root = document->getDocumentElement();

    // Tag names are matched with their case.
    EXPECT_TRUE(FindChildElement(root, "comments").IsNull());
    // Getting "z" and not "y" shows that just the direct children are looked at, for the B inside
    // A comes earlier in the document.
    EXPECT_EQ(Str(FindChildElement(root, "B").getAttribute("ID")), "z");
    EXPECT_TRUE(FindChildElement(dom::Element(), "B").IsNull());

    dom::Element a = FindChildElement(root, "A");
    // The element the search starts from is itself a candidate.
    EXPECT_EQ(FindElementByAttribute(a, "ID", CText("x")), a);
    // Pre-order: the nested C comes before the later B.
    EXPECT_EQ(Str(FindElementByAttribute(root, "ID", CText("z")).getTagName()), "C");
    EXPECT_TRUE(FindElementByAttribute(a, "ID", CText("missing")).IsNull());

    // A miss empties the text, so a caller cannot take an earlier value for the result.
    CText text("previous");
    EXPECT_FALSE(ReadChildElementText(root, "Missing", text));
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_TRUE(ReadChildElementText(root, "Comments", text));
    EXPECT_EQ(Str(text), "hi");

    CChildElementIterator all(root, "*");
    std::vector<std::string> names;
    for (dom::Element e = all.First(); !e.IsNull(); e = all.Next())
        names.push_back(Str(e.getTagName()));
    EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "Comments"}));
    // First starts over, even after the iterator has run to its end.
    EXPECT_EQ(Str(all.First().getTagName()), "A");
}

}  // namespace
