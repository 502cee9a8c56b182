#include "dom/Dom.h"

#include <cstring>
#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

namespace dom {

namespace {

const xmlChar* X(const std::string& s)
{
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

std::string Name(std::string_view name)
{
    return std::string(name);
}

std::string ToUtf8(const CText& text)
{
    std::string out;
    Latin1ToUtf8(text.GetString(), text.GetCharCount(), out);
    return out;
}

CText FromUtf8(const xmlChar* s)
{
    CText out;
    if (s != nullptr)
        Utf8ToLatin1(reinterpret_cast<const char*>(s),
                     static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(s))), out);
    return out;
}

// Takes a string libxml2 allocated and frees it.
CText TakeUtf8(xmlChar* s)
{
    CText out = FromUtf8(s);
    if (s != nullptr)
        xmlFree(s);
    return out;
}

bool IsBlankText(const xmlNode* node)
{
    if (node->type != XML_TEXT_NODE || node->content == nullptr)
        return false;
    for (const xmlChar* p = node->content; *p != 0; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            return false;
    return true;
}

// Removes blank text nodes below node, without recursion.
void DropBlankText(xmlNode* top)
{
    xmlNode* node = top->children;
    while (node != nullptr && node != top) {
        if (IsBlankText(node)) {
            xmlNode* next = node->next;
            xmlNode* parent = node->parent;
            xmlUnlinkNode(node);
            xmlFreeNode(node);
            if (next != nullptr) {
                node = next;
                continue;
            }
            node = parent;
        } else if (node->children != nullptr && node->type == XML_ELEMENT_NODE) {
            node = node->children;
            continue;
        }
        // Climb to the next sibling.
        while (node != top && node->next == nullptr)
            node = node->parent;
        if (node == top)
            break;
        node = node->next;
    }
}

void SilentErrors(void*, const char*, ...) {}

// libxml2's global state is set up once, before any thread uses it.
void InitializeLibrary()
{
    static const bool initialized = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialized;
}

// Parse errors go nowhere: a refused file is reported by its reader.
struct QuietErrors {
    QuietErrors()
    {
        previous = xmlGenericError;
        previousContext = xmlGenericErrorContext;
        xmlSetGenericErrorFunc(nullptr, SilentErrors);
    }
    ~QuietErrors() { xmlSetGenericErrorFunc(previousContext, previous); }
    xmlGenericErrorFunc previous;
    void* previousContext;
};

Document* DocumentOf(const xmlNode* node)
{
    if (node == nullptr || node->doc == nullptr)
        return nullptr;
    return static_cast<Document*>(node->doc->_private);
}

// Records a node that is outside the tree now, so that the document frees it.
xmlNode* Detached(xmlNode* node)
{
    if (Document* document = DocumentOf(node))
        document->TrackDetached(node);
    return node;
}

// Placement by libxml2 may merge a text node into its neighbour and free it:
// the document must then forget it.
Node Placed(xmlNode* child, xmlNode* result)
{
    if (result != child) {
        if (Document* document = DocumentOf(result))
            document->ForgetNode(child);
    }
    return Node(result);
}

}  // namespace

void Latin1ToUtf8(const char* bytes, uint32_t length, std::string& out)
{
    out.clear();
    out.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0)
            break;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
}

void Utf8ToLatin1(const char* bytes, uint32_t length, CText& out)
{
    std::string result;
    result.reserve(length);
    uint32_t i = 0;
    while (i < length) {
        auto c = static_cast<unsigned char>(bytes[i]);
        uint32_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2
                                      : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (extra == 4 || (extra > 0 && i + extra >= length)) {
            // A stray continuation byte, or a sequence cut short.
            result.push_back('?');
            ++i;
            continue;
        }
        uint32_t code = extra == 0 ? c : c & (0x3F >> extra);
        bool valid = true;
        for (uint32_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(bytes[i + k]);
            if ((cc & 0xC0) != 0x80) {
                valid = false;
                break;
            }
            code = (code << 6) | (cc & 0x3F);
        }
        if (!valid) {
            result.push_back('?');
            ++i;
            continue;
        }
        result.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
        i += extra + 1;
    }
    out.AssignBytes(result.data(), static_cast<uint32_t>(result.size()));
}

// ---- Node -------------------------------------------------------------------

NodeType Node::getNodeType() const
{
    if (m_node == nullptr)
        return kOtherNode;
    switch (m_node->type) {
    case XML_ELEMENT_NODE: return kElementNode;
    case XML_TEXT_NODE: return kTextNode;
    case XML_CDATA_SECTION_NODE: return kCDataNode;
    case XML_PI_NODE: return kProcessingInstructionNode;
    case XML_COMMENT_NODE: return kCommentNode;
    case XML_DOCUMENT_NODE: return kDocumentNode;
    case XML_DTD_NODE: return kDocumentTypeNode;
    default: return kOtherNode;
    }
}

CText Node::getNodeName() const
{
    if (m_node == nullptr ||
        (m_node->type != XML_ELEMENT_NODE && m_node->type != XML_PI_NODE))
        return CText();
    return FromUtf8(m_node->name);
}

CText Node::getData() const
{
    if (m_node == nullptr)
        return CText();
    switch (m_node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE: return FromUtf8(m_node->content);
    default: return CText();
    }
}

CText Node::getTextContent() const
{
    if (m_node == nullptr)
        return CText();
    if (m_node->type != XML_ELEMENT_NODE && m_node->type != XML_DOCUMENT_NODE)
        return getData();
    // Only the text and CDATA nodes themselves: entity references are never
    // expanded, so a document cannot make this grow beyond its own size.
    std::string utf8;
    for (Node n = *this; n; n = NextInSubtree(n, *this)) {
        const xmlNode* raw = n.m_node;
        if ((raw->type == XML_TEXT_NODE || raw->type == XML_CDATA_SECTION_NODE) &&
            raw->content != nullptr)
            utf8.append(reinterpret_cast<const char*>(raw->content));
    }
    CText out;
    Utf8ToLatin1(utf8.data(), static_cast<uint32_t>(utf8.size()), out);
    return out;
}

Node Node::getParentNode() const
{
    return Node(m_node != nullptr ? m_node->parent : nullptr);
}

Node Node::getFirstChild() const
{
    return Node(m_node != nullptr ? m_node->children : nullptr);
}

Node Node::getLastChild() const
{
    return Node(m_node != nullptr ? m_node->last : nullptr);
}

Node Node::getNextSibling() const
{
    return Node(m_node != nullptr ? m_node->next : nullptr);
}

Node Node::getPreviousSibling() const
{
    return Node(m_node != nullptr ? m_node->prev : nullptr);
}

std::vector<Node> Node::getChildNodes() const
{
    std::vector<Node> nodes;
    for (Node child = getFirstChild(); child; child = child.getNextSibling())
        nodes.push_back(child);
    return nodes;
}

Element Node::AsElement() const
{
    return Element(IsElement() ? m_node : nullptr);
}

Node Node::appendChild(Node child)
{
    if (m_node == nullptr || child.m_node == nullptr || child.m_node->doc != m_node->doc ||
        child.m_node == m_node)
        return Node();
    xmlUnlinkNode(child.m_node);
    return Placed(child.m_node, xmlAddChild(m_node, child.m_node));
}

Node Node::insertBefore(Node child, Node reference)
{
    if (reference.IsNull())
        return appendChild(child);
    if (m_node == nullptr || child.m_node == nullptr || reference.m_node->parent != m_node ||
        child.m_node->doc != m_node->doc)
        return Node();
    xmlUnlinkNode(child.m_node);
    return Placed(child.m_node, xmlAddPrevSibling(reference.m_node, child.m_node));
}

Node Node::removeChild(Node child)
{
    if (m_node == nullptr || child.m_node == nullptr || child.m_node->parent != m_node)
        return Node();
    xmlUnlinkNode(child.m_node);
    Detached(child.m_node);
    return child;
}

Node Node::cloneNode(bool deep) const
{
    if (m_node == nullptr)
        return Node();
    return Node(Detached(xmlDocCopyNode(m_node, m_node->doc, deep ? 1 : 2)));
}

// ---- Element ----------------------------------------------------------------

CText Element::getAttribute(std::string_view name) const
{
    if (m_node == nullptr)
        return CText();
    return TakeUtf8(xmlGetProp(m_node, X(Name(name))));
}

bool Element::hasAttribute(std::string_view name) const
{
    return m_node != nullptr && xmlHasProp(m_node, X(Name(name))) != nullptr;
}

bool Element::setAttribute(std::string_view name, const CText& value)
{
    if (m_node == nullptr)
        return false;
    return xmlSetProp(m_node, X(Name(name)), X(ToUtf8(value))) != nullptr;
}

void Element::removeAttribute(std::string_view name)
{
    if (m_node == nullptr)
        return;
    if (xmlAttr* attr = xmlHasProp(m_node, X(Name(name))))
        xmlRemoveProp(attr);
}

// ---- Document ---------------------------------------------------------------

Document::Document() : m_doc((InitializeLibrary(), xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"))))
{
    if (m_doc != nullptr)
        m_doc->_private = this;
}

Document::~Document()
{
    if (m_doc == nullptr)
        return;
    // Decide first, then free: an orphan's subtree may hold other tracked
    // nodes, which must not be read once it is freed.
    std::vector<xmlNode*> orphans;
    for (xmlNode* node : m_detached)
        if (node->parent == nullptr)
            orphans.push_back(node);
    for (xmlNode* node : orphans)
        xmlFreeNode(node);
    xmlFreeDoc(m_doc);
}

void Document::TrackDetached(xmlNode* node)
{
    if (node != nullptr)
        m_detached.insert(node);
}

void Document::ForgetNode(xmlNode* node)
{
    m_detached.erase(node);
}

std::unique_ptr<Document> Document::Parse(const char* bytes, uint32_t length, bool dropBlankText)
{
    if (bytes == nullptr || length > static_cast<uint32_t>(INT32_MAX))
        return nullptr;
    InitializeLibrary();
    QuietErrors quiet;
    // No network, no external DTD or entities, no entity substitution, and
    // libxml2's size limits kept (no XML_PARSE_HUGE).
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDoc* doc = xmlReadMemory(bytes, static_cast<int>(length), nullptr, nullptr, options);
    if (doc == nullptr)
        return nullptr;
    std::unique_ptr<Document> document(new Document(doc));
    doc->_private = document.get();
    if (dropBlankText)
        DropBlankText(reinterpret_cast<xmlNode*>(doc));
    return document;
}

Element Document::getDocumentElement() const
{
    return Element(m_doc != nullptr ? xmlDocGetRootElement(m_doc) : nullptr);
}

void Document::setDocumentElement(Element root)
{
    if (m_doc != nullptr && !root.IsNull() && root.Raw()->doc == m_doc)
        TrackDetached(xmlDocSetRootElement(m_doc, root.Raw()));
}

Node Document::AsNode() const
{
    return Node(reinterpret_cast<xmlNode*>(m_doc));
}

Element Document::createElement(std::string_view tagName)
{
    if (m_doc == nullptr || tagName.empty())
        return Element();
    return Element(Detached(xmlNewDocNode(m_doc, nullptr, X(Name(tagName)), nullptr)));
}

Node Document::createTextNode(const CText& text)
{
    std::string utf8 = ToUtf8(text);
    return Node(Detached(xmlNewDocTextLen(m_doc, X(utf8), static_cast<int>(utf8.size()))));
}

Node Document::createCDATASection(const CText& text)
{
    std::string utf8 = ToUtf8(text);
    return Node(Detached(xmlNewCDataBlock(m_doc, X(utf8), static_cast<int>(utf8.size()))));
}

Node Document::createComment(const CText& text)
{
    return Node(Detached(xmlNewDocComment(m_doc, X(ToUtf8(text)))));
}

Node Document::createProcessingInstruction(std::string_view target, const CText& data)
{
    return Node(Detached(xmlNewDocPI(m_doc, X(Name(target)), X(ToUtf8(data)))));
}

bool Document::setDoctype(std::string_view rootName, std::string_view systemId)
{
    if (m_doc == nullptr)
        return false;
    return xmlCreateIntSubset(m_doc, X(Name(rootName)), nullptr, X(Name(systemId))) != nullptr;
}

std::vector<Node> Document::selectNodes(std::string_view expression, Node context) const
{
    std::vector<Node> nodes;
    if (m_doc == nullptr)
        return nodes;
    xmlXPathContext* xpath = xmlXPathNewContext(m_doc);
    if (xpath == nullptr)
        return nodes;
    QuietErrors quiet;
    xpath->node = context.IsNull() ? reinterpret_cast<xmlNode*>(m_doc) : context.Raw();
    xmlXPathObject* result = xmlXPathEvalExpression(X(Name(expression)), xpath);
    if (result != nullptr && result->type == XPATH_NODESET && result->nodesetval != nullptr) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
            nodes.emplace_back(result->nodesetval->nodeTab[i]);
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(xpath);
    return nodes;
}

bool Document::Serialize(CText& out) const
{
    out.Empty();
    if (m_doc == nullptr)
        return false;
    xmlChar* memory = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(m_doc, &memory, &size, "ISO-8859-1", 1);
    if (memory == nullptr)
        return false;
    bool ok = out.AssignBytes(memory, static_cast<uint32_t>(size)) || size == 0;
    xmlFree(memory);
    return ok;
}

bool Document::SerializeNode(Node node, CText& out) const
{
    out.Empty();
    if (m_doc == nullptr || node.IsNull())
        return false;
    xmlBuffer* buffer = xmlBufferCreate();
    if (buffer == nullptr)
        return false;
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer, "ISO-8859-1", XML_SAVE_NO_DECL);
    bool ok = false;
    if (save != nullptr) {
        ok = xmlSaveTree(save, node.Raw()) >= 0;
        xmlSaveClose(save);
    }
    if (ok)
        out.AssignBytes(xmlBufferContent(buffer), static_cast<uint32_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return ok;
}

Node NextInSubtree(const Node& node, const Node& top)
{
    // An entity reference's children are the entity's own nodes, shared by
    // every reference: the walk never enters them.
    if (node.Raw() != nullptr && node.Raw()->type != XML_ENTITY_REF_NODE) {
        if (Node child = node.getFirstChild())
            return child;
    }
    Node current = node;
    while (!(current == top) && !current.getNextSibling())
        current = current.getParentNode();
    if (current == top || current.IsNull())
        return Node();
    return current.getNextSibling();
}

const Document* OwnerDocument(Node node)
{
    if (node.IsNull() || node.Raw()->doc == nullptr)
        return nullptr;
    return static_cast<const Document*>(node.Raw()->doc->_private);
}

}  // namespace dom
