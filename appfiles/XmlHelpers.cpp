/*
 * Searches DOM elements by name or attribute and carries text into and out of them.
 * WriteTextElement drops control characters, then chooses between a text node and CDATA from the
 * characters that remain. GetElementText joins text and CDATA children alike, so a text split over
 * several nodes comes back in one piece, with its line ends adjusted by the document's version.
 */
#include "appfiles/XmlHelpers.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "appfiles/QueryAction.h"
#include "appfiles/ZarvoFile.h"

bool IsXmlControlChar(char c)
{
    // The signed cast makes bytes above 127 negative, so the test for code >= 0 keeps them: 0xE9
    // becomes -23 and is not dropped.
    auto code = static_cast<signed char>(c);
    return code >= 0 && code < 32 && c != '\t' && c != '\n' && c != '\r';
}

bool IsXmlMarkupChar(char c)
{
    return c == '<' || c == '>' || c == '&' || c == '\'' || c == '"';
}

dom::Element FindChildElement(const dom::Element& element, std::string_view name)
{
    for (dom::Node child = element.getFirstChild(); child; child = child.getNextSibling()) {
        if (!child.IsElement())
            continue;
        CText tag = child.getNodeName();
        // Lengths are compared first, so memcmp stays inside both buffers and a name that is only
        // a prefix does not match.
        if (tag.GetCharCount() == name.size() &&
            std::memcmp(tag.GetString(), name.data(), name.size()) == 0)
            return child.AsElement();
    }
    return dom::Element();
}

dom::Element FindElementByAttribute(const dom::Node& node, std::string_view attribute,
                                    const CText& value)
{
    // Pre-order without recursion: a deep document cannot exhaust the stack.
    if (!node.IsElement())
        return dom::Element();
    for (dom::Node current = node; current; current = dom::NextInSubtree(current, node)) {
        dom::Element element = current.AsElement();
        // An element without the attribute is passed over even when value is empty.
        if (element.hasAttribute(attribute) && SameBytes(element.getAttribute(attribute), value))
            return element;
    }
    return dom::Element();
}

namespace {

bool ForcesCData(char c)
{
    // std::isalnum and std::ispunct need a non-negative argument, hence the unsigned cast; bytes
    // above 127 return before reaching them.
    auto u = static_cast<unsigned char>(c);
    if (u > 127 || c == '\t' || c == '\r' || IsXmlMarkupChar(c))
        return true;
    return !(std::isalnum(u) || c == ' ' || c == '\n' || std::ispunct(u));
}

}  // namespace

dom::Element WriteTextElement(dom::Document& document, dom::Node parent, std::string_view tagName,
                              const CText& text)
{
    dom::Element element = document.createElement(tagName);
    if (element.IsNull())
        return element;
    // Attached before its content is known, so the early returns below still leave the element in
    // parent.
    parent.appendChild(element);

    // The kept characters, and whether they must go into CDATA.
    CText kept = CText::WithCapacity(text.GetCharCount());
    std::string bytes;
    bytes.reserve(text.GetCharCount());
    bool cdata = false;
    bool allBlank = true;
    const char* s = text.GetString();
    for (uint32_t i = 0; i < text.GetCharCount(); ++i) {
        if (IsXmlControlChar(s[i]))
            continue;
        bytes.push_back(s[i]);
        cdata = cdata || ForcesCData(s[i]);
        // Only spaces count as blank: a space followed by LF clears the flag and can go out as a
        // plain text node.
        allBlank = allBlank && s[i] == ' ';
    }
    // Also reached when text held nothing but control characters.
    if (bytes.empty())
        return element;
    if (!cdata && !allBlank) {
        kept.AssignBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
        element.appendChild(document.createTextNode(kept));
        return element;
    }
    // "]]>" cannot stand inside a CDATA section: the section ends before
    // it, "]]" follows as a text node and the next section starts with ">".
    size_t start = 0;
    // For "a]]>b" split is 1: CDATA "a", text "]]", then start is 3 and the last section is ">b".
    // A text that begins with "]]>" gives an empty first section.
    while (true) {
        size_t split = bytes.find("]]>", start);
        size_t end = split == std::string::npos ? bytes.size() : split;
        kept.AssignBytes(bytes.data() + start, static_cast<uint32_t>(end - start));
        element.appendChild(document.createCDATASection(kept));
        if (split == std::string::npos)
            break;
        element.appendChild(document.createTextNode(CText("]]")));
        // Skips the two brackets but not the ">", which the next section must carry or the
        // character would be lost.
        start = split + 2;
    }
    return element;
}

bool IsTrueAttribute(const dom::Element& element, std::string_view name)
{
    const CText value = element.getAttribute(name);
    return value.GetCharCount() == 4 && std::memcmp(value.GetString(), "True", 4) == 0;
}

bool ReadChildElementText(const dom::Element& element, std::string_view name, CText& text)
{
    text.Empty();
    dom::Element child = FindChildElement(element, name);
    if (child.IsNull())
        return false;
    // A child that exists but is empty still gives true, which tells it apart from a missing one.
    GetElementText(child, text);
    return true;
}

void GetElementText(const dom::Element& element, CText& text)
{
    std::string raw;
    for (dom::Node child = element.getFirstChild(); child; child = child.getNextSibling()) {
        dom::NodeType type = child.getNodeType();
        if (type == dom::kTextNode || type == dom::kCDataNode) {
            CText data = child.getData();
            raw.append(data.GetString(), data.GetCharCount());
        }
    }
    // Stays 0 when there is no owner document or Version is not a number; CR is then left as it
    // is.
    uint32_t version = 0;
    if (const dom::Document* document = dom::OwnerDocument(element)) {
        CText value = document->getDocumentElement().getAttribute("Version");
        unsigned int parsed = 0;
        // %x reads hexadecimal with or without a 0x prefix.
        if (std::sscanf(value.GetString(), "%x", &parsed) == 1)
            version = parsed;
    }
    // Built in a separate buffer: the input is read once.
    std::string out;
    out.reserve(raw.size() + raw.size() / 16);
    // In version 1 "a\rb" becomes "a\r\nb": the CR turns into LF first, and the LF then gets its
    // CR.
    for (char c : raw) {
        if (c == '\r' && version == kXmlVersion1)
            c = '\n';
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    text.AssignBytes(out.data(), static_cast<uint32_t>(out.size()));
}

// The list of children is held from construction on, so children appended to the element later are
// not visited.
CChildElementIterator::CChildElementIterator(const dom::Element& element, std::string filter)
    : m_children(element.getChildNodes()), m_filter(std::move(filter))
{
}

dom::Element CChildElementIterator::First()
{
    m_index = 0;
    return Next();
}

dom::Element CChildElementIterator::Next()
{
    while (m_index < m_children.size()) {
        // The index moves on before the tests, so the next call resumes after the element returned
        // here.
        const dom::Node& node = m_children[m_index++];
        if (!node.IsElement())
            continue;
        if (m_filter == "*" || node.getNodeName().IsEqualDataCase(CText(m_filter.c_str()), true))
            return node.AsElement();
    }
    return dom::Element();
}
