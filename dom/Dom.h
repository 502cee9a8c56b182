// dom: the system's XML document layer, over libxml2.
//
//   dom::Document  owns one parsed or built document (and every node in it)
//   dom::Node      a handle to a node of a document (element, text, CDATA,
//                  comment, processing instruction, document type)
//   dom::Element   a Node that is an element, with its attributes
//
// Handles do not own: every node, in the tree or not (made and never
// placed, or removed), lives as long as its document and is freed with it. A default-made handle is null and answers nulls and empty texts.
//
// Texts at this boundary are the system's Latin-1 bytes (CText); libxml2
// holds UTF-8 inside. Texts going in are converted byte by byte; texts
// coming out are decoded, a character above 0xFF becoming '?'. Tag and
// attribute names are ASCII.
//
// Parsing never reads the network, never loads an external DTD or entity,
// never substitutes entities beyond libxml2's built-in limits, and refuses
// input that is not well-formed. Printing writes an ISO-8859-1 document.
//
// A document is used by one thread at a time; the layer has no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/Text.h"

struct _xmlNode;
struct _xmlDoc;

namespace dom {

enum NodeType : uint32_t {
    kElementNode = 1,
    kAttributeNode = 2,
    kTextNode = 3,
    kCDataNode = 4,
    kProcessingInstructionNode = 7,
    kCommentNode = 8,
    kDocumentNode = 9,
    kDocumentTypeNode = 10,
    kDocumentFragmentNode = 11,
    kOtherNode = 0,
};

class Element;

class Node {
public:
    Node() = default;
    explicit Node(_xmlNode* node) : m_node(node) {}

    bool IsNull() const { return m_node == nullptr; }
    explicit operator bool() const { return m_node != nullptr; }
    bool operator==(const Node& other) const { return m_node == other.m_node; }

    NodeType getNodeType() const;
    bool IsElement() const { return getNodeType() == kElementNode; }
    // The tag name of an element, the target of a processing instruction,
    // empty for other nodes.
    CText getNodeName() const;
    // The data of a text, CDATA, comment or processing-instruction node.
    CText getData() const;
    // The text and CDATA of the node and all its descendants, concatenated
    // (entity references are not expanded).
    CText getTextContent() const;

    Node getParentNode() const;
    Node getFirstChild() const;
    Node getLastChild() const;
    Node getNextSibling() const;
    Node getPreviousSibling() const;
    bool hasChildNodes() const { return !getFirstChild().IsNull(); }
    std::vector<Node> getChildNodes() const;
    // This node as an element; null when it is not one.
    Element AsElement() const;

    // Tree edits; each returns the node placed (null when refused: a null
    // argument, a node of another document, a parent that takes no
    // children, or an attribute where a child node belongs). A document
    // fragment passes its children instead, in order, and stays behind
    // empty; the document node takes no text nodes, which stay in the
    // fragment.
    Node appendChild(Node child);
    Node insertBefore(Node child, Node reference);
    // Unlinks child (a child node, or an attribute of this element) from
    // this node; the document still owns it.
    Node removeChild(Node child);
    // A copy (deep: with its descendants) owned by the same document, not
    // yet in the tree.
    Node cloneNode(bool deep) const;

    _xmlNode* Raw() const { return m_node; }

protected:
    _xmlNode* m_node = nullptr;
};

// An attribute of an element, as selected or listed.
class Attr : public Node {
public:
    Attr() = default;
    explicit Attr(_xmlNode* node) : Node(node) {}
    CText getName() const;
    CText getValue() const;
};

class Element : public Node {
public:
    Element() = default;
    // node must be an element or null.
    explicit Element(_xmlNode* node) : Node(node) {}

    CText getTagName() const { return getNodeName(); }
    // The attribute's value; empty when the element has no such attribute.
    CText getAttribute(std::string_view name) const;
    bool hasAttribute(std::string_view name) const;
    // False when the value cannot be stored.
    bool setAttribute(std::string_view name, const CText& value);
    void removeAttribute(std::string_view name);
    // The element's attributes in document order; empty for a null handle.
    std::vector<Attr> getAttributes() const;
};

class Document {
public:
    // An empty document (no root).
    Document();
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Parses length bytes; null when they are not a well-formed document.
    // dropBlankText removes every text node that holds only blanks, tabs,
    // CR and LF (CDATA sections stay).
    static std::unique_ptr<Document> Parse(const char* bytes, uint32_t length,
                                           bool dropBlankText);

    // The root element; null when there is none.
    Element getDocumentElement() const;
    // Makes root the root element.
    void setDocumentElement(Element root);
    // The document node itself, for edits at the top level (comments,
    // processing instructions before the root).
    Node AsNode() const;

    // New nodes owned by the document, not yet in its tree; null on failure.
    Element createElement(std::string_view tagName);
    Node createTextNode(const CText& text);
    Node createCDATASection(const CText& text);
    Node createComment(const CText& text);
    Node createProcessingInstruction(std::string_view target, const CText& data);
    // A deep (or shallow) copy of node, which may belong to another
    // document, owned by this document and not yet in its tree.
    Node importNode(Node node, bool deep);
    // A document fragment of this document holding the nodes that length
    // Latin-1 bytes of XML content parse to (elements, text, CDATA,
    // comments, processing instructions; no document type, so no entity
    // other than the predefined ones); null when they are not well-formed.
    // Owned by the document until placed or deleted.
    Node ParseFragment(const char* bytes, uint32_t length);
    // Frees node and its subtree now. node must be outside the tree (never
    // placed, or removed); the document node and null are ignored. Handles
    // to the freed nodes must not be used again.
    void DeleteNode(Node node);
    // Gives the document a document type naming rootName with the system
    // identifier systemId; false on failure.
    bool setDoctype(std::string_view rootName, std::string_view systemId);

    // The nodes an XPath expression selects, in document order, with
    // context (null: the document) as the context node. Empty for an
    // expression that does not compile or selects no nodes.
    std::vector<Node> selectNodes(std::string_view expression, Node context = Node()) const;
    // The same from the document node, telling failure apart: false when
    // the expression does not compile or does not give a node set; true
    // with the nodes (none at all is no failure). Namespace nodes are left
    // out: they are not nodes of the tree.
    bool SelectNodes(std::string_view expression, std::vector<Node>& nodes) const;

    // The document printed as ISO-8859-1 with its XML declaration first;
    // false when printing fails.
    bool Serialize(CText& out) const;
    // One node printed (ISO-8859-1 bytes).
    bool SerializeNode(Node node, CText& out) const;

    _xmlDoc* Raw() const { return m_doc; }

    // Called by the node edits: node may have left the tree (or never
    // entered it); node was freed by libxml2 (merged into a text node).
    void TrackDetached(_xmlNode* node);
    void ForgetNode(_xmlNode* node);

private:
    explicit Document(_xmlDoc* doc) : m_doc(doc) {}
    // Both selections: false for an expression that fails or gives no node set.
    bool Evaluate(std::string_view expression, Node context, std::vector<Node>& nodes) const;

    _xmlDoc* m_doc;
    // Nodes made or removed through this object: those still outside the
    // tree when the document goes are freed with it.
    std::unordered_set<_xmlNode*> m_detached;
};

// The node after node in document order within the subtree of top (node's
// children first, then its siblings and its ancestors' siblings, never
// leaving top); null when the walk of the subtree is complete.
Node NextInSubtree(const Node& node, const Node& top);

// The document a node belongs to; null for a null node. The handle is valid
// as long as the Document object that owns the node lives.
const Document* OwnerDocument(Node node);

// Latin-1 to UTF-8 and back (the boundary conversion, exposed for tests):
// the decoder turns a character above 0xFF into '?' and an invalid byte
// sequence into '?' per byte.
void Latin1ToUtf8(const char* bytes, uint32_t length, std::string& out);
void Utf8ToLatin1(const char* bytes, uint32_t length, CText& out);

}  // namespace dom
