// The DOM layer: Latin-1 at the boundary, printing and parsing, tree edits,
// XPath, and refusal of unsafe or broken input.
#include <gtest/gtest.h>

#include <string>

#include "dom/Dom.h"
#include "support/TempDir.h"

namespace {

// The length comes from the text's own count, so a comparison covers all its bytes and does not
// stop at a zero byte.
std::string Str(const CText& t)
{
    return std::string(t.GetString(), t.GetCharCount());
}

// The size is passed explicitly, so an empty string reaches the parser as zero bytes. Refused
// input comes back as null.
std::unique_ptr<dom::Document> ParseString(const std::string& s, bool dropBlank = true)
{
    return dom::Document::Parse(s.data(), static_cast<uint32_t>(s.size()), dropBlank);
}

TEST(Dom, Latin1BytesRoundTripThroughPrintAndParse)
{
    std::string all;
    // The counter is an int because an eight-bit char could never exceed 0xFF and end the loop.
    // These 128 values are the ones that Latin-1 and UTF-8 write differently.
    for (int c = 0x80; c <= 0xFF; ++c)
        all.push_back(static_cast<char>(c));
    CText text;
    text.AssignBytes(all.data(), static_cast<uint32_t>(all.size()));

    dom::Document document;
    dom::Element root = document.createElement("Root");
    document.setDocumentElement(root);
    root.setAttribute("Value", text);
    root.appendChild(document.createTextNode(text));
    CText printed;
    ASSERT_TRUE(document.Serialize(printed));
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(Str(printed).rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", 0), 0u);
    // Printed as single Latin-1 bytes, not as UTF-8.
    EXPECT_NE(Str(printed).find(all), std::string::npos);

    // The printed declaration has to name the right encoding here: read as UTF-8, these bytes
    // would be malformed.
    auto parsed = ParseString(Str(printed));
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(Str(parsed->getDocumentElement().getAttribute("Value")), all);
    EXPECT_EQ(Str(parsed->getDocumentElement().getTextContent()), all);
}

TEST(Dom, CharactersAboveLatin1BecomeQuestionMarks)
{
    // E2 82 AC is one character, U+20AC, with no place in Latin-1, so three bytes give one
    // question mark. C3 A9 is U+00E9 and becomes the single byte E9.
    auto parsed = ParseString("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>x\xE2\x82\xAC" "y\xC3\xA9</a>");
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(Str(parsed->getDocumentElement().getTextContent()), "x?y\xE9");
    CText out;
    // C3 announces a second byte that the length of 1 leaves out. The unfinished character still
    // gives one question mark.
    dom::Utf8ToLatin1("\xC3", 1, out);  // cut short
    EXPECT_EQ(Str(out), "?");
}

TEST(Dom, ParseDropsBlankTextOnlyWhenAsked)
{
    // Unfiltered, the root has seven children: b, the CDATA section and c, with four runs of line
    // breaks and spaces around them. Dropping blanks leaves three.
    const std::string source = "<a>\n  <b> </b>\n  <![CDATA[  ]]>\n  <c>x</c>\n</a>";
    auto dropped = ParseString(source, true);
    ASSERT_NE(dropped, nullptr);
    std::vector<dom::Node> children = dropped->getDocumentElement().getChildNodes();
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(Str(children[0].getNodeName()), "b");
    // The space inside b was its only child, so blank text goes at deeper levels too.
    EXPECT_FALSE(children[0].hasChildNodes());
    // The CDATA section is just as blank but is kept with its two spaces.
    EXPECT_EQ(children[1].getNodeType(), dom::kCDataNode);
    EXPECT_EQ(Str(children[1].getData()), "  ");

    auto kept = ParseString(source, false);
    EXPECT_GT(kept->getDocumentElement().getChildNodes().size(), 3u);
}

TEST(Dom, BrokenOrUnsafeInputIsRefused)
{
    // The three refusals are a mismatched end tag, no bytes at all, and text without a root
    // element.
    EXPECT_EQ(ParseString("<a><b></a>"), nullptr);
    EXPECT_EQ(ParseString(""), nullptr);
    EXPECT_EQ(ParseString("just text"), nullptr);

    // An external entity is never read, even from a local file.
    testsupport::TempDir dir;
    // The file really exists, so a parser that followed the entity would bring its text into the
    // document.
    std::string secret = dir.Write("secret.txt", "SECRET");
    auto external = ParseString("<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret +
                                "\">]><a>&x;</a>");
    // Refusing the document and parsing it without the file's text both pass.
    if (external != nullptr) {
        EXPECT_EQ(Str(external->getDocumentElement().getTextContent()).find("SECRET"),
                  std::string::npos);
    }

    // Entity expansion stays bounded: nested entities are not substituted.
    std::string laughs = "<!DOCTYPE a [<!ENTITY l0 \"lol\">";
    // Each level names the one below three times, so l11 stands for 3^11 = 177147 copies of "lol",
    // or 531441 characters, far above the limit of 10000.
    for (int i = 1; i < 12; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"&l" + std::to_string(i - 1) + ";&l" +
                  std::to_string(i - 1) + ";&l" + std::to_string(i - 1) + ";\">";
    laughs += "]><a>&l11;</a>";
    auto bomb = ParseString(laughs);
    if (bomb != nullptr) {
        EXPECT_LT(bomb->getDocumentElement().getTextContent().GetCharCount(), 10000u);
        CText printed;
        EXPECT_TRUE(bomb->Serialize(printed));
        EXPECT_LT(printed.GetCharCount(), 10000u);
    }
}

TEST(Dom, TreeEditsCloneAndXPath)
{
    dom::Document document;
    ASSERT_TRUE(document.setDoctype("ZAF", "zarvo.dtd"));
    dom::Element root = document.createElement("ZAF");
    document.setDocumentElement(root);
    dom::Element first = document.createElement("Item");
    first.setAttribute("ID", CText("1"));
    root.appendChild(first);
    dom::Element third = document.createElement("Item");
    third.setAttribute("ID", CText("3"));
    root.appendChild(third);
    // The copy starts with the ID 1 and no parent. With its own ID and a place before third, the
    // creation order 1, 3, 2 becomes the document order 1, 2, 3.
    dom::Node second = first.cloneNode(true);
    second.AsElement().setAttribute("ID", CText("2"));
    root.insertBefore(second, third);
    root.insertBefore(document.createComment(CText("note")), first);

    std::vector<dom::Node> items = document.selectNodes("/ZAF/Item");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(Str(items[1].AsElement().getAttribute("ID")), "2");
    // This path has no leading slash, so it is searched from the node passed with it.
    EXPECT_EQ(document.selectNodes("Item[@ID='3']", root).size(), 1u);
    // A malformed expression gives an empty list, the same as one that matches nothing.
    EXPECT_TRUE(document.selectNodes("((").empty());

    EXPECT_EQ(root.removeChild(second), second);
    EXPECT_EQ(document.selectNodes("//Item").size(), 2u);
    EXPECT_TRUE(third.hasAttribute("ID"));
    third.removeAttribute("ID");
    EXPECT_FALSE(third.hasAttribute("ID"));
    // A missing attribute reads as empty text, so hasAttribute is needed to tell the two apart.
    EXPECT_TRUE(third.getAttribute("ID").IsEmpty());

    CText printed;
    ASSERT_TRUE(document.Serialize(printed));
    EXPECT_NE(Str(printed).find("<!DOCTYPE ZAF SYSTEM \"zarvo.dtd\">"), std::string::npos);
    EXPECT_NE(Str(printed).find("<!--note-->"), std::string::npos);
    EXPECT_EQ(dom::OwnerDocument(third), &document);
}

}  // namespace
