/*
 * Wraps libxml2 trees in Node, Element and Attr handles and in a Document that owns the memory
 * behind them. Text crosses the border in two encodings: CText holds Latin-1 bytes while libxml2
 * holds UTF-8, so values pass through Latin1ToUtf8 on the way in and Utf8ToLatin1 on the way out.
 * Handles work on raw node pointers and do not keep the Document alive. Nodes created, copied or
 * removed here are recorded in m_detached through the document pointer kept in the libxml2
 * document's _private field; the destructor frees those that still have no parent, then the tree
 * itself. Refused operations return null handles, empty values or false.
 */
#include "dom/Dom.h"

#include <cstring>
#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

namespace dom {

namespace {

// The pointer is valid only as long as s lives. Calls such as X(Name(name)) work because the
// temporary string lasts until the whole libxml2 call has finished; storing the result in a
// variable would leave it dangling.
const xmlChar* X(const std::string& s)
{
    return reinterpret_cast<const xmlChar*>(s.c_str());
}

// A string_view need not end in a zero byte, which libxml2 expects of names, so the name is copied
// into a std::string first.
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

// A null pointer, libxml2's usual sign for a missing value, becomes an empty text. Characters
// above 0xFF come out as '?', see Utf8ToLatin1.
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

// Only plain text nodes qualify, so a CDATA section of spaces is kept. Content that is an empty
// string counts as blank.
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
    // Depth-first walk that steers by the node links alone. For <a> <b/> </a> it enters a, removes
    // the first blank, goes on with b, removes the second blank, falls back to a and climbs to
    // top, where it ends.
    xmlNode* node = top->children;
    while (node != nullptr && node != top) {
        if (IsBlankText(node)) {
            // Both links must be read before the node is unlinked and freed.
            xmlNode* next = node->next;
            xmlNode* parent = node->parent;
            xmlUnlinkNode(node);
            xmlFreeNode(node);
            if (next != nullptr) {
                node = next;
                continue;
            }
            // The removed node was the last child, so the walk resumes at the parent. Its children
            // are finished by now, and the climb below moves on from it without entering it again.
            node = parent;
        } else if (node->children != nullptr && node->type == XML_ELEMENT_NODE) {
            // Only elements are entered, so the contents of a DTD or an entity reference stay
            // untouched.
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
    // A function-local static is initialized exactly once even if several threads arrive together;
    // later calls pass straight through.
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
        // The old handler and its context must be saved before they are replaced, as the
        // destructor puts both back. The object therefore has to be a named local that lives as
        // long as the calls it silences.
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
    // The result is also null for a libxml2 document with no Document attached, such as the
    // scratch one in ParseFragment.
    if (node == nullptr || node->doc == nullptr)
        return nullptr;
    return static_cast<Document*>(node->doc->_private);
}

// Records a node that is outside the tree now, so that the document frees it.
xmlNode* Detached(xmlNode* node)
{
    // A null node, as after a failed allocation, passes through untracked, so callers can wrap the
    // result in a Node directly.
    if (Document* document = DocumentOf(node))
        document->TrackDetached(node);
    return node;
}

// Placement by libxml2 may merge a text node into its neighbour and free it:
// the document must then forget it.
Node Placed(xmlNode* child, xmlNode* result)
{
    // A different non-null result means child was merged and freed; left in m_detached, it would
    // be read after its release by the destructor. A null result means placing failed: no document
    // is found for it, so child stays tracked. After a merge the caller must go on with the
    // returned node, not with its old handle.
    if (result != child) {
        if (Document* document = DocumentOf(result))
            document->ForgetNode(child);
    }
    return Node(result);
}

// Parents that hold child nodes.
bool TakesChildren(const xmlNode* node)
{
    return node->type == XML_ELEMENT_NODE || node->type == XML_DOCUMENT_NODE ||
           node->type == XML_DOCUMENT_FRAG_NODE;
}

// Nodes that may stand in a list of children (or be a fragment of them).
bool CanBeChild(const xmlNode* node)
{
    // Attributes, DTDs and whole documents fall to the default and are refused. Fragments are
    // accepted because insertBefore unpacks them rather than linking them in.
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE:
    case XML_DOCUMENT_FRAG_NODE: return true;
    default: return false;
    }
}

// Placing node under one of its own descendants would make a cycle.
bool IsAncestorOrSelf(const xmlNode* node, const xmlNode* of)
{
    for (const xmlNode* at = of; at != nullptr; at = at->parent)
        if (at == node)
            return true;
    return false;
}

// Moves child before reference (null: to the end of parent). A node taken
// out of the tree is tracked first, so that it is still freed with the
// document should placing fail.
Node PlaceOne(xmlNode* parent, xmlNode* child, xmlNode* reference)
{
    xmlUnlinkNode(child);
    // The entry is kept after a successful placing as well. That does no harm, because the
    // destructor goes by the parent link and not by the entry alone.
    Detached(child);
    xmlNode* result = reference != nullptr ? xmlAddPrevSibling(reference, child)
                                           : xmlAddChild(parent, child);
    return Placed(child, result);
}

// Fills nodes from an XPath result, leaving namespace nodes out: libxml2
// hands them over as namespace declarations with a node's type field, not
// as nodes of the tree.
void CollectNodeSet(const xmlXPathObject* result, std::vector<Node>& nodes)
{
    if (result == nullptr || result->nodesetval == nullptr)
        return;
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
        xmlNode* node = result->nodesetval->nodeTab[i];
        if (node != nullptr && node->type != XML_NAMESPACE_DECL)
            nodes.emplace_back(node);
    }
}

}  // namespace

// Each byte from 0x80 up becomes two. For 0xE9, the top two bits give 0xC0 | 3 = 0xC3 and the low
// six give 0x80 | 0x29 = 0xA9. Output is thus at most twice the input, a bound ParseFragment
// relies on. Conversion stops at the first zero byte.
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
        // Number of continuation bytes the lead byte announces. The value 4 marks a byte that
        // cannot start a sequence: 0x80 to 0xBF, or 0xF8 and above.
        uint32_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2
                                      : (c & 0xF8) == 0xF0 ? 3 : 4;
        if (extra == 4 || (extra > 0 && i + extra >= length)) {
            // A stray continuation byte, or a sequence cut short.
            result.push_back('?');
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three continuation bytes. For C3 A9 this gives 3, and the loop then makes (3 << 6) |
        // 0x29 = 0xE9.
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
            // Only the lead byte is given up, so the byte that broke the sequence is decoded
            // afresh: C3 41 yields "?A".
            result.push_back('?');
            ++i;
            continue;
        }
        // A well-formed character outside Latin-1 costs a single '?', however many bytes it took:
        // the three bytes of U+20AC become one.
        result.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
        i += extra + 1;
    }
    out.AssignBytes(result.data(), static_cast<uint32_t>(result.size()));
}

// ---- Node -------------------------------------------------------------------

NodeType Node::getNodeType() const
{
    // Null handles and kinds without a case of their own, such as entity references, both report
    // kOtherNode.
    if (m_node == nullptr)
        return kOtherNode;
    switch (m_node->type) {
    case XML_ELEMENT_NODE: return kElementNode;
    case XML_ATTRIBUTE_NODE: return kAttributeNode;
    case XML_DOCUMENT_FRAG_NODE: return kDocumentFragmentNode;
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
    // The type has to be checked before content is read, because libxml2's attribute and document
    // structs have other fields at that place.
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
    // Other kinds answer with their own data. For an element, <a>x<b>y</b><!--z--></a> gives "xy":
    // nested text is gathered in document order and comments are left out.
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

// This and the following steps read only fields that libxml2's elements, attributes and documents
// share at the start of their structs, so they also work on a document cast to xmlNode. Namespace
// declarations lack these fields, which is why CollectNodeSet filters them out.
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

// The list is a snapshot, so a caller can move or remove children while looping over it.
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

// A null reference tells insertBefore to place the child at the end.
Node Node::appendChild(Node child)
{
    return insertBefore(child, Node());
}

// Moves child, wherever it stands now, in front of reference. All checks come before the first
// change, so a refused call returns a null Node and leaves the tree as it was. A child from
// another document is refused and has to go through importNode first. For a fragment the return
// value is the fragment itself, not the nodes that were moved out of it.
Node Node::insertBefore(Node child, Node reference)
{
    // An attribute also has its element as parent, so the parent test alone would accept one as
    // reference; CanBeChild rules it out. Child and reference must differ because PlaceOne unlinks
    // child first, which would take the reference out of the list too.
    if (m_node == nullptr || child.m_node == nullptr || child.m_node->doc != m_node->doc ||
        !TakesChildren(m_node) || !CanBeChild(child.m_node) ||
        (reference.m_node != nullptr &&
         (reference.m_node->parent != m_node || !CanBeChild(reference.m_node))) ||
        IsAncestorOrSelf(child.m_node, m_node) || child.m_node == reference.m_node)
        return Node();
    if (child.m_node->type != XML_DOCUMENT_FRAG_NODE)
        return PlaceOne(m_node, child.m_node, reference.m_node);
    // A fragment hands over its children; the document level holds no text.
    const bool documentLevel = m_node->type == XML_DOCUMENT_NODE;
    xmlNode* next = nullptr;
    for (xmlNode* node = child.m_node->children; node != nullptr; node = next) {
        // PlaceOne relinks the node and may even free it in a text merge, so its successor must be
        // read beforehand.
        next = node->next;
        if (documentLevel && (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE))
            continue;
        PlaceOne(m_node, node, reference.m_node);
    }
    return child;
}

// The removed node stays alive and can be inserted again. The document owns it from here on, until
// DeleteNode or the destructor frees it.
Node Node::removeChild(Node child)
{
    if (m_node == nullptr || child.m_node == nullptr || child.m_node->parent != m_node ||
        child.m_node->type == XML_NAMESPACE_DECL)
        return Node();
    xmlUnlinkNode(child.m_node);
    Detached(child.m_node);
    return child;
}

Node Node::cloneNode(bool deep) const
{
    if (m_node == nullptr)
        return Node();
    // For libxml2, 1 copies the whole subtree and 2 copies the node with its attributes and
    // namespaces but no children. The copy has no parent, so it is tracked.
    return Node(Detached(xmlDocCopyNode(m_node, m_node->doc, deep ? 1 : 2)));
}

// ---- Element ----------------------------------------------------------------

CText Element::getAttribute(std::string_view name) const
{
    if (m_node == nullptr)
        return CText();
    // libxml2 returns a fresh copy of the value, which TakeUtf8 frees. A missing attribute gives
    // the same empty text as an empty one; hasAttribute tells them apart.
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
    // Replaces the value of an existing attribute or adds a new one.
    return xmlSetProp(m_node, X(Name(name)), X(ToUtf8(value))) != nullptr;
}

void Element::removeAttribute(std::string_view name)
{
    if (m_node == nullptr)
        return;
    // xmlRemoveProp also frees the attribute, so an Attr obtained for it earlier must not be used
    // afterwards.
    if (xmlAttr* attr = xmlHasProp(m_node, X(Name(name))))
        xmlRemoveProp(attr);
}

std::vector<Attr> Element::getAttributes() const
{
    std::vector<Attr> attributes;
    // The properties field exists only in the element layout, hence the type check before it is
    // read.
    if (m_node == nullptr || m_node->type != XML_ELEMENT_NODE)
        return attributes;
    for (xmlAttr* attr = m_node->properties; attr != nullptr; attr = attr->next)
        attributes.emplace_back(reinterpret_cast<xmlNode*>(attr));
    return attributes;
}

CText Attr::getName() const
{
    if (m_node == nullptr || m_node->type != XML_ATTRIBUTE_NODE)
        return CText();
    return FromUtf8(m_node->name);
}

CText Attr::getValue() const
{
    if (m_node == nullptr || m_node->type != XML_ATTRIBUTE_NODE)
        return CText();
    // An attribute keeps its value in child nodes; libxml2 joins them into a newly allocated
    // string, which TakeUtf8 frees.
    return TakeUtf8(xmlNodeGetContent(m_node));
}

// ---- Document ---------------------------------------------------------------

Document::Document() : m_doc((InitializeLibrary(), xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"))))
{
    // The tree now points back to this very object, so the Document has to stay at its address for
    // as long as the tree exists.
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
    // A tracked node that has a parent was placed again, in the tree or under another orphan, and
    // is freed along with it. Only nodes without a parent need a free of their own.
    for (xmlNode* node : m_detached)
        if (node->parent == nullptr)
            orphans.push_back(node);
    for (xmlNode* node : orphans)
        xmlFreeNode(node);
    // The document goes last because freeing a node still looks at its document, whose dictionary
    // may hold the node's strings.
    xmlFreeDoc(m_doc);
}

void Document::TrackDetached(xmlNode* node)
{
    if (node != nullptr)
        m_detached.insert(node);
}

void Document::ForgetNode(xmlNode* node)
{
    // Only the pointer value is used, so this works for a node libxml2 has already freed.
    m_detached.erase(node);
}

std::unique_ptr<Document> Document::Parse(const char* bytes, uint32_t length, bool dropBlankText)
{
    // xmlReadMemory takes the length as an int, so longer input is refused rather than converted
    // to a negative number.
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
    // Without this back pointer DocumentOf would find no Document, and nodes removed later would
    // go untracked.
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
    // xmlDocSetRootElement returns the root it replaced, or null if there was none. The old root
    // is out of the tree now and must be tracked to be freed. A root from another document is
    // ignored.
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
    // The new element belongs to no parent yet. Tracking it means it is freed with the document
    // even if it is never inserted.
    return Element(Detached(xmlNewDocNode(m_doc, nullptr, X(Name(tagName)), nullptr)));
}

Node Document::createTextNode(const CText& text)
{
    // A named string is needed because the call takes both its pointer and its size.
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

// Drops the success flag, so an invalid expression looks the same as one without matches.
// SelectNodes keeps the flag but evaluates from the document only.
std::vector<Node> Document::selectNodes(std::string_view expression, Node context) const
{
    std::vector<Node> nodes;
    Evaluate(expression, context, nodes);
    return nodes;
}

bool Document::SelectNodes(std::string_view expression, std::vector<Node>& nodes) const
{
    return Evaluate(expression, Node(), nodes);
}

// Succeeds only if the expression yields a node set, which may be empty. An expression such as
// count(//a) yields a number and returns false with nodes empty. Relative paths start at context,
// or at the document when context is null.
bool Document::Evaluate(std::string_view expression, Node context, std::vector<Node>& nodes) const
{
    nodes.clear();
    if (m_doc == nullptr)
        return false;
    xmlXPathContext* xpath = xmlXPathNewContext(m_doc);
    if (xpath == nullptr)
        return false;
    QuietErrors quiet;
    xpath->node = context.IsNull() ? reinterpret_cast<xmlNode*>(m_doc) : context.Raw();
    xmlXPathObject* result = xmlXPathEvalExpression(X(Name(expression)), xpath);
    const bool ok = result != nullptr && result->type == XPATH_NODESET;
    if (ok)
        CollectNodeSet(result, nodes);
    // Frees the result and its node list but not the tree nodes, so the collected handles stay
    // valid. A null result is accepted.
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(xpath);
    return ok;
}

Node Document::importNode(Node node, bool deep)
{
    if (m_doc == nullptr || node.IsNull() || node.Raw()->type == XML_NAMESPACE_DECL ||
        node.Raw()->type == XML_DOCUMENT_NODE)
        return Node();
    // The copy is made for m_doc, which lets it pass the same-document check in insertBefore. The
    // source node is left alone.
    return Node(Detached(xmlDocCopyNode(node.Raw(), m_doc, deep ? 1 : 2)));
}

Node Document::ParseFragment(const char* bytes, uint32_t length)
{
    // Conversion to UTF-8 can double the length, and the total must fit an int: twice 1073741759
    // is 2147483518, and the 21 characters of the two wrapper tags still leave it below INT32_MAX.
    if (m_doc == nullptr || bytes == nullptr || length > static_cast<uint32_t>(INT32_MAX / 2 - 64))
        return Node();
    // The content is parsed inside a wrapper element of a scratch document:
    // content cannot close the wrapper without opening a second root, so
    // only well-formed content gets through, and without a document type
    // there is nothing external to load.
    static constexpr char kOpen[] = "<fragment>";
    static constexpr char kClose[] = "</fragment>";
    std::string body;
    Latin1ToUtf8(bytes, length, body);
    std::string wrapped;
    wrapped.reserve(body.size() + sizeof kOpen + sizeof kClose);
    wrapped.append(kOpen).append(body).append(kClose);
    QuietErrors quiet;
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDoc* scratch = xmlReadMemory(wrapped.data(), static_cast<int>(wrapped.size()), nullptr,
                                    "UTF-8", options);
    if (scratch == nullptr)
        return Node();
    xmlNode* fragment = xmlNewDocFragment(m_doc);
    if (fragment != nullptr) {
        // Tracked at once, so the fragment and whatever hangs below it are freed with the document
        // if the caller never uses it.
        Detached(fragment);
        const xmlNode* wrapper = xmlDocGetRootElement(scratch);
        // Empty input leaves the wrapper without children and yields an empty fragment, not a null
        // Node.
        if (wrapper != nullptr && wrapper->children != nullptr) {
            // The nodes are copied into m_doc because the scratch document, which owns the
            // originals, is freed below.
            xmlNode* copied = xmlDocCopyNodeList(m_doc, wrapper->children);
            if (copied == nullptr) {
                // DeleteNode also takes the fragment out of m_detached; freeing it directly would
                // leave a dangling entry there.
                DeleteNode(Node(fragment));
                fragment = nullptr;
            } else {
                xmlAddChildList(fragment, copied);
            }
        }
    }
    xmlFreeDoc(scratch);
    return Node(fragment);
}

// Frees a subtree ahead of the document's end. It acts only on nodes of this document that have no
// parent, so a node in the tree must go through removeChild first. Handles to anything in the
// subtree are unusable afterwards.
void Document::DeleteNode(Node node)
{
    xmlNode* raw = node.Raw();
    if (raw == nullptr || raw->doc != m_doc || raw->parent != nullptr ||
        raw->type == XML_DOCUMENT_NODE || raw->type == XML_NAMESPACE_DECL)
        return;
    // Nodes of the subtree the document tracks must not be freed twice.
    for (Node n = node; n; n = NextInSubtree(n, node))
        m_detached.erase(n.Raw());
    xmlFreeNode(raw);
}

bool Document::Serialize(CText& out) const
{
    out.Empty();
    if (m_doc == nullptr)
        return false;
    xmlChar* memory = nullptr;
    int size = 0;
    // Latin-1 output matches what CText holds, and libxml2 writes characters outside it as numeric
    // references, so they are not lost as '?' here. The last argument asks for indented output.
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
    // The XML declaration is left out, and no indentation is requested, unlike in Serialize.
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer, "ISO-8859-1", XML_SAVE_NO_DECL);
    bool ok = false;
    if (save != nullptr) {
        ok = xmlSaveTree(save, node.Raw()) >= 0;
        // Closing flushes pending output into the buffer, so it has to happen before the buffer is
        // read.
        xmlSaveClose(save);
    }
    if (ok)
        out.AssignBytes(xmlBufferContent(buffer), static_cast<uint32_t>(xmlBufferLength(buffer)));
    xmlBufferFree(buffer);
    return ok;
}

// Gives the node after node in document order, or a null Node once the subtree of top is done.
// With top a holding b and d, and c inside b, the steps are a, b, c, d, null. Node must be top or
// lie below it, as the climb stops at top.
Node NextInSubtree(const Node& node, const Node& top)
{
    // An entity reference's children are the entity's own nodes, shared by
    // every reference: the walk never enters them.
    if (node.Raw() != nullptr && node.Raw()->type != XML_ENTITY_REF_NODE) {
        if (Node child = node.getFirstChild())
            return child;
    }
    Node current = node;
    // With no child to enter, climb until some ancestor has a next sibling. From c this reaches b,
    // whose sibling d is returned. Stopping at top keeps the walk from leaking into top's own
    // siblings.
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
    // Reads the back pointer set by the constructor and Parse, so it is null for a tree no
    // Document has claimed.
    return static_cast<const Document*>(node.Raw()->doc->_private);
}

}  // namespace dom
