// @DOM, @DOMINSERT, @DOMREPLACE, @DOMDELETE and the document variables.

#include "metatags/DomTags.h"

#include <memory>
#include <string_view>
#include <unordered_set>

#include "base/ErrorNumbers.h"
#include "base/HandleRegistry.h"
#include "base/Text.h"
#include "dom/Dom.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagIterator.h"
#include "metatags/VariableTags.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableAssignment.h"
#include "variables/VariableAttributes.h"

namespace {

// Both flags go with each document this code stores: the first is what FindDocumentVariable tests
// before it treats a variable's bytes as a handle.
constexpr uint32_t kDocumentFlags = VAR_DOM_DOCUMENT | VAR_TRANSIENT;

// The value of an attribute read by name, unquoted, expanded in the tag's
// own mode without default encodings; empty when the tag lacks it.
CText ReadAttribute(CTagIterator* tag, TQueryThread* thread, int32_t attribute, uint8_t mode) REQUIRES(GetGlobalLock())
{
    CText value;
    if (!tag->GetAttribute(&AttributeKeyword(attribute), 0, &value, true))
        value.Empty();
    // The three false arguments keep encodings out of the value, since it is used as a name, an
    // expression or XML source and not as page output.
    thread->ExpandMetaTags(&value, kExpandToEnd, mode, false, false, false);
    return value;
}

// The view borrows the text's buffer, so it may be used only while text is alive and unchanged;
// SelectTargets passes it straight into a call.
std::string_view View(const CText& text)
{
    return std::string_view(text.GetString(), text.GetCharCount());
}

// OBJECT, SCOPE and ELEMENT, which every editing tag reads.
struct EditAttributes {
    CText object;
    CText scope;
    CText element;
};

EditAttributes ReadEditAttributes(CTagIterator* tag, TQueryThread* thread, uint8_t mode) REQUIRES(GetGlobalLock())
{
    // A braced list is evaluated left to right, so OBJECT is expanded first, then SCOPE, then
    // ELEMENT. Plain function arguments would not guarantee that order, which matters when an
    // attribute holds tags with side effects.
    return {ReadAttribute(tag, thread, kAttrOBJECT, mode),
            ReadAttribute(tag, thread, kAttrSCOPE, mode),
            ReadAttribute(tag, thread, kAttrELEMENT, mode)};
}

// The block body of an editing tag is expanded as the tag's output would
// be, with references written as text (a document variable in the body
// gives its markup).
void ExpandBody(uint8_t mode, bool htmlEncode, bool sqlEncode, TQueryThread* thread, CText& body) REQUIRES(GetGlobalLock())
{
    thread->ExpandMetaTags(&body, kExpandToEnd, mode, htmlEncode, true, sqlEncode);
}

// Stores document under name and scope as a document variable; on failure
// the document is freed. 0 or the store's (reported) error.
int32_t StoreDocument(TQueryThread* thread, const CText& name, const CText& scope,
                      std::unique_ptr<dom::Document> document,
                      const VariableAttributes* attributes) REQUIRES(GetGlobalLock())
{
    // The extra byte is room for a terminator; the variable itself is given only kHandleTextLength
    // bytes.
    char handle[HandleRegistry::kHandleTextLength + 1];
    // Registration has to come before the store, because the handle text it produces is the value
    // the variable will hold.
    if (!HandleRegistry::Instance().Register(document.get(), kHandleKindDomDocument, handle))
        return errnum::kDocumentCreate;
    const int32_t result =
        thread->Server()->SetVariableData(thread, name, scope, handle,
                                          HandleRegistry::kHandleTextLength, attributes,
                                          kDocumentFlags, ReleaseDocumentVariable, nullptr);
    // The store did not take the document, so its handle is withdrawn here, while the unique_ptr
    // still owns the object and frees it on return.
    if (result != 0) {
        HandleRegistry::Instance().Unregister(document.get());
        return result;
    }
    // Ownership is given up only after the store succeeded. Doing it earlier would leak the
    // document on the error path, and leaving it out would free a document the variable still
    // names.
    document.release();  // the variable owns it now
    return 0;
}

void TraceDocumentChange(TQueryThread* thread, const CText& scope, const CText& object) REQUIRES(GetGlobalLock())
{
    // The change record carries the fixed text "[DOM]" in place of the document's markup or
    // handle.
    RecordChangedVariable(scope, object, CText("[DOM]"), thread);
}

// Where @DOMINSERT puts a node relative to a target.
enum class Position { Append, Before, After, Other };

// The text is taken by value so that upper-casing it leaves the caller's copy alone; "before" and
// "BEFORE" give the same result. An unknown word becomes Other, for which InsertAt places nothing
// and reports nothing.
Position ParsePosition(CText position)
{
    position.ToUpper();
    if (position.IsEmpty() || position.IsEqualBytesCase("APPEND", 6, true))
        return Position::Append;
    if (position.IsEqualBytesCase("BEFORE", 6, true))
        return Position::Before;
    if (position.IsEqualBytesCase("AFTER", 5, true))
        return Position::After;
    return Position::Other;
}

void InsertAt(const dom::Node& target, const dom::Node& node, Position position)
{
    dom::Node at = target;
    if (position == Position::Append) {
        at.appendChild(node);
        return;
    }
    dom::Node parent = target.getParentNode();
    // Before and After need a parent to insert into. A target without one, such as the document
    // node, is skipped, and the caller still frees the node that was not placed.
    if (!parent)
        return;
    // For After, the reference is the target's next sibling. When the target is the last child
    // that reference is null, which in the DOM means insertion at the end of the parent.
    if (position == Position::Before)
        parent.insertBefore(node, target);
    else if (position == Position::After)
        parent.insertBefore(node, target.getNextSibling());
}

// The node to place at one of several targets: the fragment itself when
// there is one target, else a deep copy of it (null for no fragment).
dom::Node NodeForTarget(const dom::Node& fragment, size_t targetCount)
{
    // Inserting a fragment moves its children out, so it can serve only one target. With three
    // targets each gets its own clone and the original stays full as the pattern; the caller frees
    // the clones as well as the original.
    if (!fragment || targetCount == 1)
        return fragment;
    return fragment.cloneNode(true);
}

// A removed node is freed at once, so that editing a long-lived document
// does not let it grow.
void RemoveAndDelete(dom::Document& document, dom::Node target)
{
    // The node is unlinked before it is freed, so the tree never points at freed memory. A target
    // without a parent is simply freed.
    if (dom::Node parent = target.getParentNode())
        parent.removeChild(target);
    document.DeleteNode(target);
}

// The targets of ELEMENT, or the root element when it is empty (when the
// document has one). False after reporting -903.
bool TargetsOrRoot(TQueryThread* thread, const dom::Document& document, const CText& element,
                   std::vector<dom::Node>& targets) REQUIRES(GetGlobalLock())
{
    targets.clear();
    if (element.IsEmpty()) {
        // A document without a root element yields no targets and still returns true, so callers
        // must accept an empty list as success.
        if (dom::Element root = document.getDocumentElement())
            targets.push_back(root);
        return true;
    }
    // Only outermost nodes are wanted because the callers delete each target, and deleting an
    // ancestor takes its descendants with it. A rejected expression and one that matches nothing
    // are reported alike.
    if (!SelectTargets(document, element, targets, true) || targets.empty()) {
        thread->ReportError(errnum::kElementNotFound, &element);
        return false;
    }
    return true;
}

}  // namespace

dom::Document* FindDocumentVariable(TQueryThread* thread, const CText& object, const CText& scope)
{
    TQueryApplication* server = thread->Server();
    if (server == nullptr)
        return nullptr;
    const char* data = nullptr;
    uint32_t length = 0;
    uint32_t flags = 0;
    // The flag test keeps an ordinary scalar whose text merely looks like a handle from being
    // taken for a document. A failed lookup and a variable of another sort both end as null.
    if (server->GetVariableData(thread, object, scope, data, length, &flags) != 0 ||
        (flags & VAR_DOM_DOCUMENT) == 0)
        return nullptr;
    return static_cast<dom::Document*>(
        HandleRegistry::Instance().Lookup(data, length, kHandleKindDomDocument));
}

bool SelectTargets(const dom::Document& document, const CText& expression,
                   std::vector<dom::Node>& targets, bool outermostOnly)
{
    if (!document.SelectNodes(View(expression), targets))
        return false;
    if (!outermostOnly || targets.size() < 2)
        return true;
    // Nodes are compared by the address of the underlying node, since a dom::Node is only a
    // wrapper and two wrappers may stand for the same one.
    std::unordered_set<const void*> selected;
    for (const dom::Node& node : targets)
        selected.insert(node.Raw());
    std::vector<dom::Node> outermost;
    outermost.reserve(targets.size());
    for (const dom::Node& node : targets) {
        bool nested = false;
        // The walk climbs from the parent, not from the node itself, which is always in the set.
        // If a, its descendant b and an unrelated c were selected, b meets a on the way up and is
        // dropped; a and c stay in their former order.
        for (dom::Node up = node.getParentNode(); up && !nested; up = up.getParentNode())
            nested = selected.count(up.Raw()) != 0;
        if (!nested)
            outermost.push_back(node);
    }
    targets.swap(outermost);
    return true;
}

void ReleaseDocumentVariable(void*, Variable* variable, VariableStore*)
{
    if (variable == nullptr || variable->GetType() != VARIABLE_TYPE_SCALAR)
        return;
    const auto* scalar = static_cast<const Scalar*>(variable);
    // The document is reached through its handle, not through a stored address, so a handle that
    // is no longer registered ends quietly here and nothing is freed twice.
    auto* document = static_cast<dom::Document*>(HandleRegistry::Instance().Lookup(
        scalar->GetData(), scalar->GetDataSize(), kHandleKindDomDocument));
    if (document == nullptr)
        return;
    // Unregistering comes before the delete, so that the handle can never lead to a freed
    // document.
    HandleRegistry::Instance().Unregister(document);
    delete document;
}

void* CopyDocumentForVariable(void* source, const CText& expression, uint32_t* selected)
{
    // The count is cleared first, so that a null source also leaves it defined.
    if (selected != nullptr)
        *selected = 0;
    const auto* from = static_cast<const dom::Document*>(source);
    if (from == nullptr)
        return nullptr;
    std::vector<dom::Node> nodes;
    if (expression.IsEmpty()) {
        if (dom::Element root = from->getDocumentElement())
            nodes.push_back(root);
    } else if (!SelectTargets(*from, expression, nodes, false)) {
        // A rejected expression is treated like one without matches: the count is 0 and the result
        // is null.
        nodes.clear();
    }
    if (selected != nullptr)
        *selected = static_cast<uint32_t>(nodes.size());
    if (nodes.empty())
        return nullptr;
    auto copy = std::make_unique<dom::Document>();
    dom::Node parent = copy->AsNode();
    // A document can have only one root element, so several nodes are gathered under a new element
    // named "root". Three matches give a count of 3 and one root with three copies; a single match
    // is placed directly in the document.
    if (nodes.size() > 1) {
        dom::Element root = copy->createElement("root");
        copy->AsNode().appendChild(root);
        parent = root;
    }
    // Nodes belong to the document that made them, so each is imported as a deep copy and the
    // source stays unchanged.
    for (const dom::Node& node : nodes)
        parent.appendChild(copy->importNode(node, true));
    // The caller receives ownership of the new document.
    return copy.release();
}

void TQueryApplication::InstallDocumentVariables()
{
    // The installed hooks are read first and only one is replaced, so that hooks set elsewhere
    // survive.
    VariableCopyHooks hooks = InstalledVariableCopyHooks();
    hooks.copyDocument = CopyDocumentForVariable;
    InstallVariableCopyHooks(hooks);
}

// Used by itself, the tag only yields its VALUE text. A document comes into being through
// AssignDomDocument, which reads the same attribute when the tag is the value of an assignment.
bool DomTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    if (mode != kExpandNormal)
        return false;
    if (!tag->GetAttribute(&AttributeKeyword(kAttrVALUE), 0, out, true))
        out->Empty();
    return true;
}

bool AssignDomDocument(uint8_t mode, CText* out, CTagIterator* valueTag, TQueryThread* thread,
                       const CText& name, const CText& scope, const VariableAttributes* attributes)
{
    if (mode != kExpandNormal)
        return true;
    if (out != nullptr)
        out->Empty();
    // A document without a name could not be stored, so this is refused before VALUE is expanded
    // or parsed.
    if (name.IsEmpty())
        return false;
    const CText value = ReadAttribute(valueTag, thread, kAttrVALUE, kExpandNormal);
    auto document = std::make_unique<dom::Document>();
    if (document->Raw() == nullptr) {
        thread->ReportError(errnum::kDocumentCreate);
        return false;
    }
    // An empty VALUE is valid and stores a document without a root element, which @DOMINSERT can
    // fill later without an ELEMENT.
    if (!value.IsEmpty()) {
        const dom::Node fragment = document->ParseFragment(value.GetString(), value.GetCharCount());
        if (!fragment) {
            thread->ReportError(errnum::kXmlParse);
            return false;
        }
        // Appending moves the fragment's children into the document and leaves an empty shell,
        // which is then freed. On the error returns the unique_ptr frees the whole document.
        document->AsNode().appendChild(fragment);
        document->DeleteNode(fragment);
    }
    return StoreDocument(thread, name, scope, std::move(document), attributes) == 0;
}

// Inserts the expanded body at each node ELEMENT selects, or builds and stores a new document when
// the variable holds none. An existing document is edited in place through its pointer; only a new
// one passes through StoreDocument, after the insertion has succeeded, so a failed parse leaves no
// variable behind.
bool DomInsertTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool*,
                  bool* sqlEncode, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    out->Empty();
    CText body;
    if (!tag->ExtractBlockBody(&body))
        return false;
    auto [object, scope, element] = ReadEditAttributes(tag, thread, mode);
    const Position position = ParsePosition(ReadAttribute(tag, thread, kAttrPOSITION, mode));
    ExpandBody(mode, *htmlEncode, *sqlEncode, thread, body);
    if (object.IsEmpty() || thread->Server() == nullptr)
        return true;

    // The lookup waits until the attributes and the body are expanded, because tags inside them
    // may change or delete this very variable and leave an earlier pointer dangling.
    dom::Document* document = FindDocumentVariable(thread, object, scope);
    std::unique_ptr<dom::Document> created;
    if (document == nullptr) {
        // A document that does not exist yet has nothing for ELEMENT to match, so this is an error
        // and no document is created.
        if (!element.IsEmpty()) {
            thread->ReportError(errnum::kElementNotFound, &element);
            return false;
        }
        created = std::make_unique<dom::Document>();
        if (created->Raw() == nullptr) {
            thread->ReportError(errnum::kDocumentCreate);
            return false;
        }
        document = created.get();
    }

    if (!body.IsEmpty()) {
        const dom::Node fragment = document->ParseFragment(body.GetString(), body.GetCharCount());
        if (!fragment) {
            thread->ReportError(errnum::kXmlParse);
            return false;
        }
        std::vector<dom::Node> targets;
        if (element.IsEmpty()) {
            // Without ELEMENT the body becomes the top level of the document, which is possible
            // only while there is no root element. For a document already holding <a/>, the tag
            // reports an error and changes nothing.
            if (created == nullptr && document->getDocumentElement()) {
                thread->ReportError(errnum::kElementNotFound);
                // The document outlives this call, so a fragment that was never attached has to be
                // freed by hand.
                document->DeleteNode(fragment);
                return false;
            }
            targets.push_back(document->AsNode());
        } else if (!SelectTargets(*document, element, targets, false) || targets.empty()) {
            thread->ReportError(errnum::kElementNotFound, &element);
            document->DeleteNode(fragment);
            return false;
        }
        for (const dom::Node& target : targets) {
            const dom::Node node = NodeForTarget(fragment, targets.size());
            InsertAt(target, node, position);
            // Clones are freed inside the loop, the original once after it. With two targets that
            // means two clones here and the fragment below; with one target the node is the
            // fragment, and this test prevents a double free.
            if (!(node == fragment))
                document->DeleteNode(node);
        }
        document->DeleteNode(fragment);
    }

    if (created != nullptr) {
        LimitAssignedName(thread, object);
        // Cookie attributes are gathered only when a variable is created, since editing an
        // existing document does not store the variable again. The store clones them, so they can
        // be freed when this block ends.
        std::unique_ptr<CookieVariableAttributes> cookie = MakeCookieAttributes(
            mode, tag, scope.IsEqualString("cookie") ? SCOPE_COOKIE : SCOPE_OTHER, thread);
        if (StoreDocument(thread, object, scope, std::move(created), cookie.get()) != 0) {
            *htmlEncode = false;
            // After a failed store the tag still counts as handled, with empty output, but no
            // change is recorded.
            return true;
        }
    }
    TraceDocumentChange(thread, scope, object);
    *htmlEncode = false;
    return true;
}

// Puts the expanded body in place of each selected node, or of the root element when ELEMENT is
// empty. An empty body leaves the fragment null, and the targets are then removed with nothing put
// in their place.
bool DomReplaceTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool*,
                   bool* sqlEncode, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    out->Empty();
    CText body;
    if (!tag->ExtractBlockBody(&body))
        return false;
    const auto [object, scope, element] = ReadEditAttributes(tag, thread, mode);
    ExpandBody(mode, *htmlEncode, *sqlEncode, thread, body);
    // As in @DOMINSERT, the pointer is fetched only after every expansion that could replace the
    // variable.
    dom::Document* document = FindDocumentVariable(thread, object, scope);
    if (document == nullptr) {
        thread->ReportError(errnum::kObjectNotFound, &object);
        return false;
    }
    dom::Node fragment;
    if (!body.IsEmpty()) {
        fragment = document->ParseFragment(body.GetString(), body.GetCharCount());
        if (!fragment) {
            thread->ReportError(errnum::kXmlParse);
            return false;
        }
    }
    std::vector<dom::Node> targets;
    if (!TargetsOrRoot(thread, *document, element, targets)) {
        document->DeleteNode(fragment);
        return false;
    }
    // The root is noted before the loop, because the loop may remove it and put another in its
    // place.
    const dom::Element root = document->getDocumentElement();
    for (const dom::Node& target : targets) {
        // The document node has no parent to hold a replacement.
        const dom::Node parent = target.getParentNode();
        if (!parent)
            continue;
        const dom::Node node = NodeForTarget(fragment, targets.size());
        // The old root has to leave first, since a document cannot hold two root elements.
        // Elsewhere the order is reversed: the target marks the insertion point and must still be
        // in the tree when the new node goes in before it.
        if (target == root) {
            RemoveAndDelete(*document, target);
            if (node)
                document->AsNode().appendChild(node);
        } else {
            if (node)
                dom::Node(parent).insertBefore(node, target);
            RemoveAndDelete(*document, target);
        }
        // A clone is freed once its children have moved out; the original fragment is left for the
        // call after the loop.
        if (node && !(node == fragment))
            document->DeleteNode(node);
    }
    document->DeleteNode(fragment);
    TraceDocumentChange(thread, scope, object);
    *htmlEncode = false;
    return true;
}

bool DomDeleteTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool*, bool*,
                  TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    out->Empty();
    const auto [object, scope, element] = ReadEditAttributes(tag, thread, mode);
    dom::Document* document = FindDocumentVariable(thread, object, scope);
    if (document == nullptr) {
        thread->ReportError(errnum::kObjectNotFound, &object);
        return false;
    }
    std::vector<dom::Node> targets;
    if (!TargetsOrRoot(thread, *document, element, targets))
        return false;
    for (const dom::Node& target : targets) {
        // The document node itself goes only with its variable.
        if (target.getNodeType() != dom::kDocumentNode)
            RemoveAndDelete(*document, target);
    }
    // Without ELEMENT the variable goes too, and its release callback frees the document, so the
    // document pointer must not be used from here on. The server is known to exist, because
    // FindDocumentVariable returns null without one.
    if (element.IsEmpty())
        thread->Server()->PurgeVariable(thread, object, scope);
    TraceDocumentChange(thread, scope, object);
    *htmlEncode = false;
    return true;
}
