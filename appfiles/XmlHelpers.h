// The XML element functions every reader and writer of application and
// class files uses: finding child elements, searching a subtree by an
// attribute, writing a text as an element whose content survives a round
// trip, and reading an element's text back with CR LF line ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/Text.h"
#include "dom/Dom.h"

// Codes 0 to 31 except TAB, LF and CR: dropped when a text is written.
bool IsXmlControlChar(char c);
// < > & ' and the double quote.
bool IsXmlMarkupChar(char c);

// The first child element of element named name (letter case respected);
// null when there is none.
dom::Element FindChildElement(const dom::Element& element, std::string_view name);
// The first element, in pre-order from node itself, whose attribute
// attribute equals value exactly; null when none.
dom::Element FindElementByAttribute(const dom::Node& node, std::string_view attribute,
                                    const CText& value);
// Appends to parent a new element tagName holding text: one text node, or
// CDATA sections (split around "]]>") when the text has markup, TAB, CR,
// bytes above 127 or only blanks. Control characters are dropped; an empty
// text gives an empty element. Null when the element cannot be made.
dom::Element WriteTextElement(dom::Document& document, dom::Node parent,
                              std::string_view tagName, const CText& text);
// A switch attribute: true only when its text is exactly "True". Files are
// written by our own writer, which never writes another spelling.
bool IsTrueAttribute(const dom::Element& element, std::string_view name);

// Empties text, then fills it with the text of the child element name;
// false (text empty) when there is none.
bool ReadChildElementText(const dom::Element& element, std::string_view name, CText& text);
// The text and CDATA children of element, concatenated, with CR LF line
// ends: in a document of Version 0x2000001 every CR first becomes LF, then
// in every document each LF becomes CR LF.
void GetElementText(const dom::Element& element, CText& text);

// The child elements of one element in document order, those named filter
// only ("*": all).
class CChildElementIterator {
public:
    CChildElementIterator(const dom::Element& element, std::string filter);
    dom::Element First();
    dom::Element Next();

private:
    std::vector<dom::Node> m_children;
    std::string m_filter;
    size_t m_index = 0;
};
