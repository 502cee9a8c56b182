// The XML document of application files: the writer (document, application
// part, action list) and the reader (document, application part, action
// list with its implicit containers).
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "appfiles/AppFileErrors.h"
#include "appfiles/NameMangler.h"
#include "appfiles/QueryAction.h"
#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "appfiles/ZarvoFile.h"

namespace {

const CText kTrue("True");
constexpr const char kRootContainerName[] = "ContainerSpecif__1";

std::string Key(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

const char* DataSourceTypeName(uint32_t kind)
{
    switch (kind) {
    case FourCharCode("odbc"): return "ODBC";
    case FourCharCode("mvql"): return "Morvalent.SQL";
    case FourCharCode("oci "): return "Oracle";
    case FourCharCode("FMPm"): return "FileMaker";
    case FourCharCode("dam "): return "DAM";
    default: return nullptr;
    }
}

bool IsElseKind(uint32_t code)
{
    return code == kActionElseIf || code == kActionElse;
}

bool IsIfKind(uint32_t code)
{
    return code == kActionIf || code == kActionElseIf;
}

// The action of a node's grandparent: the action whose container holds it.
TQuerySpecification* OwnerOf(const TActionNode* node)
{
    const TActionNode* container = node->Parent;
    if (container == nullptr || container == node)
        return nullptr;
    const TActionNode* owner = container->Parent;
    if (owner == nullptr || owner == container)
        return nullptr;
    return owner->Action;
}

// True when the node lies in the first container of the action that owns
// it (the body of an If), not in its second (where the Else chain goes).
bool InFirstContainer(const TActionNode* node)
{
    const TActionNode* container = node->Parent;
    return container->Parent->FirstChild == container;
}

}  // namespace

// ---- Writing ----------------------------------------------------------------

std::unique_ptr<dom::Document> TZarvoFile::BuildXMLDocument()
{
    const char* rootName = Kind == kFileKindApplication ? "ZAF"
                           : Kind == kFileKindClass     ? "ZCF"
                                                        : nullptr;
    if (rootName == nullptr)
        return nullptr;
    // The XML declaration is printed with the document.
    auto document = std::make_unique<dom::Document>();
    if (!document->setDoctype(rootName, "zarvo.dtd"))
        return nullptr;
    dom::Element root = document->createElement(rootName);
    if (root.IsNull())
        return nullptr;
    char version[16];
    std::snprintf(version, sizeof version, "%0#10x", kXmlVersion2);
    root.setAttribute("Version", CText(version));
    if (Debug)
        root.setAttribute("Debug", kTrue);
    if (!Title.IsEmpty())
        root.setAttribute("Title", Title);
    if (!Author.IsEmpty())
        root.setAttribute("Author", Author);
    if (!Revision.IsEmpty())
        root.setAttribute("Revision", Revision);
    document->setDocumentElement(root);

    if (WriteTextElement(*document, root, "Comments", Comments).IsNull())
        return nullptr;
    if (!ASTSignature.IsEmpty() &&
        WriteTextElement(*document, root, "ASTSignature", ASTSignature).IsNull())
        return nullptr;
    dom::Node before = root.appendChild(document->createComment(CText("Program actions")));
    dom::Element actions = document->createElement("Actions");
    root.appendChild(actions);
    root.appendChild(document->createComment(CText("Data sources")));
    dom::Element dataSources = document->createElement("DataSources");
    root.appendChild(dataSources);
    root.appendChild(document->createComment(CText("Output blocks")));
    dom::Element outputs = document->createElement("Outputs");
    root.appendChild(outputs);
    if (before.IsNull() || actions.IsNull() || dataSources.IsNull() || outputs.IsNull())
        return nullptr;

    if (Kind == kFileKindClass) {
        if (WriteClassesXML(root, before, actions, outputs, dataSources, *document) == nullptr)
            return nullptr;
        return document;
    }
    if (!WriteApplicationXML(root, before, actions, outputs, dataSources, *document))
        return nullptr;
    return document;
}

bool TZarvoFile::WriteApplicationXML(dom::Element root, dom::Node before, dom::Element actions,
                                     dom::Element outputs, dom::Element dataSources,
                                     dom::Document& document)
{
    root.insertBefore(document.createComment(CText("Main program")), before);
    dom::Element program = document.createElement("Program");
    if (program.IsNull())
        return false;
    root.insertBefore(program, before);

    if (!DataSourceName.IsEmpty()) {
        dom::Element source = document.createElement("DataSource");
        if (source.IsNull())
            return false;
        dataSources.appendChild(source);
        source.setAttribute("ID", DataSourceName);
        if (const char* type = DataSourceTypeName(DefaultDataSourceKind))
            source.setAttribute("Type", CText(type));
        WriteTextElement(document, source, "DSN", DataSourceName);
        WriteTextElement(document, source, "DBMS", DBMS);
        WriteTextElement(document, source, "Host", Host);
        WriteTextElement(document, source, "Database", Database);
        dom::Element info = document.createElement("DataSourceInfo");
        source.appendChild(info);
        WriteTextElement(document, info, "UserName", UserName);
        // The password is never written: nothing reads this element back,
        // and a document is not a place for a secret.
        WriteTextElement(document, info, "Password", CText());
    }
    ApplicationMangler mangler;
    TXmlActionContext context(document, actions, outputs, dataSources, mangler);
    return WriteActionList(ActionTree, program, context);
}

bool WriteActionList(TActionNode* treeRoot, dom::Element listElement, TXmlActionContext& context)
{
    // The first "ActionRef" written for each stored name: where the actions
    // an owner holds are nested.
    std::unordered_map<std::string, dom::Element> refsByName;
    for (TActionNode* node = treeRoot; node != nullptr;
         node = TActionNode::NextInSubtree(node, treeRoot)) {
        TQuerySpecification* action = node->Action;
        if (action == nullptr || action->IsContainer())
            continue;
        dom::Element element = action->WriteXML(context, dom::Element());
        if (element.IsNull())
            continue;
        dom::Element ref = context.document.createElement("ActionRef");
        if (ref.IsNull())
            return false;
        CText id = element.getAttribute("ID");
        ref.setAttribute("Ref", id);

        TQuerySpecification* owner = OwnerOf(node);
        dom::Element ownerRef;
        if (owner != nullptr) {
            auto found = refsByName.find(Key(context.mangler.Mangle(owner->Name)));
            if (found != refsByName.end())
                ownerRef = found->second;
        }
        if (IsElseKind(action->GetTypeCode()) && owner != nullptr &&
            IsIfKind(owner->GetTypeCode()) && !InFirstContainer(node)) {
            // If, ElseIf and Else form one flat sequence. (An ElseIf or Else
            // inside the body of an If stays nested, as it was read.)
            dom::Node parent = ownerRef.IsNull() ? dom::Node(listElement) : ownerRef.getParentNode();
            parent.appendChild(ref);
        } else if (ownerRef.IsNull()) {
            listElement.appendChild(ref);
        } else {
            ownerRef.appendChild(ref);
        }
        refsByName.emplace(Key(id), ref);
    }
    return true;
}

// ---- Reading ----------------------------------------------------------------

int16_t TZarvoFile::ReadXMLDocument(dom::Document& document, bool full)
{
    dom::Element root = document.getDocumentElement();
    if (root.IsNull())
        return kErrorBadFileVersion;
    if (!root.hasAttribute("Version"))
        return kErrorBadFileVersion;
    unsigned int version = 0;
    if (std::sscanf(root.getAttribute("Version").GetString(), "%x", &version) != 1 ||
        (version != kXmlVersion1 && version != kXmlVersion2))
        return kErrorBadFileVersion;
    Version = version;
    Title.AssignText(root.getAttribute("Title"));
    Author.AssignText(root.getAttribute("Author"));
    Revision.AssignText(root.getAttribute("Revision"));
    Debug = IsTrueAttribute(root, "Debug");
    ReadChildElementText(root, "Comments", Comments);
    ReadChildElementText(root, "ASTSignature", ASTSignature);

    CText tag = root.getTagName();
    if (tag.IsEqualDataCase(CText("ZAF"), true)) {
        Kind = kFileKindApplication;
        return ReadApplicationXML(root, document);
    }
    if (tag.IsEqualDataCase(CText("ZCF"), true)) {
        Kind = kFileKindClass;
        return ReadClassesXML(root, document, full);
    }
    return kErrorBadFileVersion;
}

int16_t TZarvoFile::ReadApplicationXML(dom::Element root, dom::Document& document)
{
    if (root.IsNull())
        return kErrorBadFileVersion;
    dom::Element program = FindChildElement(root, "Program");
    dom::Element actions = FindChildElement(root, "Actions");
    if (program.IsNull() || actions.IsNull())
        return kErrorBadFileVersion;
    ApplicationMangler mangler;
    TXmlActionContext context(document, actions, FindChildElement(root, "Outputs"),
                              FindChildElement(root, "DataSources"), mangler);
    TActionNode* tree = nullptr;
    int16_t status = ReadActionList(tree, program, context);
    SetActionTree(tree);
    return status;
}

namespace {

// Builds one tree from an action list. Every node made is in the tree from
// the moment it is made, so that the tree can be handed over (and freed) at
// any point.
class ActionListReader {
public:
    ActionListReader(TZarvoFile& file, TXmlActionContext& context, TActionNode*& root)
        : m_file(file), m_context(context), m_root(root)
    {
    }

    int16_t Read(const dom::Element& list);

private:
    int16_t ReadRef(const dom::Node& ref);
    TActionNode* NewNode(TQuerySpecification* action);
    TActionNode* NewContainer(const CText& name, const CText& parentName);
    CText NextContainerName();
    TZarvoFile& m_file;
    TXmlActionContext& m_context;
    TActionNode*& m_root;
    TQuerySpecificationServer m_factory;
    uint32_t m_counter = 1;
    TActionNode* m_previous = nullptr;
    dom::Element m_expected;
    // Refs already placed: names are the identities of actions in a tree
    // (owners are found by name), so an action placed twice could not be
    // told apart, nor written back as it was read.
    std::unordered_set<std::string> m_placed;
};

TActionNode* ActionListReader::NewNode(TQuerySpecification* action)
{
    action->SetOwnerFile(&m_file);
    m_file.AddToSize(action->GetRecordSize());
    auto* node = new TActionNode(action);
    action->SetNode(node);
    return node;
}

TActionNode* ActionListReader::NewContainer(const CText& name, const CText& parentName)
{
    TQuerySpecification* container = m_factory.CreateSpecification(kActionContainer);
    if (container == nullptr)
        return nullptr;
    container->SetName(name);
    container->SetParentName(parentName);
    return NewNode(container);
}

CText ActionListReader::NextContainerName()
{
    CText name("ContainerSpecif__");
    name.AppendULong(++m_counter);
    return name;
}

int16_t ActionListReader::Read(const dom::Element& list)
{
    if (!list.hasChildNodes()) {
        m_root = NewContainer(CText(kRootContainerName), CText(kRootContainerName));
        return kAppFileOk;
    }
    // Document order below the list element, never leaving it.
    for (dom::Node ref = list.getFirstChild(); ref; ref = dom::NextInSubtree(ref, list)) {
        int16_t status = ReadRef(ref);
        if (status != kAppFileOk)
            return status;
    }
    return kAppFileOk;
}

int16_t ActionListReader::ReadRef(const dom::Node& refNode)
{
    dom::Element ref(refNode.IsElement() ? refNode.Raw() : nullptr);
    CText refName = ref.getAttribute("Ref");
    if (!m_placed.emplace(refName.GetString(), refName.GetCharCount()).second)
        return kErrorCorruptStructure;
    dom::Element element;
    if (!m_expected.IsNull() && SameBytes(m_expected.getAttribute("ID"), refName))
        element = m_expected;
    else
        element = m_context.FindAction(refName);
    if (element.IsNull())
        return kErrorCorruptStructure;
    dom::Node next = element.getNextSibling();
    m_expected = next.AsElement();

    std::unique_ptr<TQuerySpecification> action(
        m_factory.CreateSpecificationFromElement(element));
    if (action == nullptr)
        return kAppFileOk;
    action->SetName(m_context.mangler.Unmangle(refName));
    int16_t status = action->ReadXML(m_context, element);
    if (status != kAppFileOk)
        return status;
    uint32_t code = action->GetTypeCode();

    if (m_root == nullptr) {
        if (code == kActionContainer) {
            m_root = NewNode(action.release());
            m_previous = m_root;
            // The references inside a container that stands first are its
            // own children, as a written file holds the root's children. A
            // container of its own in between would be a level that the
            // writer leaves out, so the tree would change shape when the
            // file was written and read again.
            if (refNode.hasChildNodes())
                ref.setAttribute("CID", m_root->Action->GetNameText());
            return kAppFileOk;
        } else {
            m_root = NewContainer(CText(kRootContainerName), CText(kRootContainerName));
            if (m_root == nullptr)
                return kErrorCorruptStructure;
            action->SetParentName(CText(kRootContainerName));
            TActionNode* node = NewNode(action.release());
            TActionNode::AppendChild(node, m_root);
            m_previous = node;
        }
    } else {
        // A container is made only by this reader (or stands first, as the
        // root); one that an element's Sig names further down has no form
        // that a written file could express, so the tree would change shape.
        if (code == kActionContainer)
            return kErrorCorruptStructure;
        CText target;
        TActionNode* start = nullptr;
        dom::Element sibling = refNode.getPreviousSibling().AsElement();
        CText siblingElse = sibling.getAttribute("CID2");
        if (IsElseKind(code) && !siblingElse.IsEmpty()) {
            // An ElseIf or Else goes into the second container of the If or
            // ElseIf right before it.
            target = siblingElse;
            TActionNode* first = FindNamedAncestor(m_previous, sibling.getAttribute("CID"));
            if (first == nullptr || first->NextSibling == nullptr ||
                first->NextSibling->Action == nullptr ||
                !first->NextSibling->Action->GetNameText().IsEqualText(target))
                return kErrorCorruptStructure;
            start = first->NextSibling;
        } else {
            dom::Element parent = refNode.getParentNode().AsElement();
            if (parent.IsNull())
                return kErrorCorruptStructure;
            target = parent.hasAttribute("CID") ? parent.getAttribute("CID")
                                                : CText(kRootContainerName);
            start = m_previous;
        }
        action->SetParentName(target);
        TActionNode* container = FindNamedAncestor(start, target);
        if (container == nullptr)
            return kErrorCorruptStructure;
        TActionNode* node = NewNode(action.release());
        TActionNode::AppendChild(node, container);
        m_previous = node;
    }

    TActionNode* owner = m_previous;
    bool ownsContainers = code == kActionIf || code == kActionElseIf || code == kActionElse ||
                          code == kActionWhile || code == kActionFor || code == kActionGroup ||
                          code == kActionObjectsLoop || code == kActionSearchBuilder ||
                          code == kActionNewRecordBuilder || refNode.hasChildNodes();
    if (!ownsContainers)
        return kAppFileOk;
    TActionNode* first = NewContainer(NextContainerName(), owner->Action->GetNameText());
    if (first == nullptr)
        return kErrorCorruptStructure;
    TActionNode::AppendChild(first, owner);
    ref.setAttribute("CID", first->Action->GetNameText());
    if (IsIfKind(code)) {
        TActionNode* second = NewContainer(NextContainerName(), owner->Action->GetNameText());
        if (second == nullptr)
            return kErrorCorruptStructure;
        TActionNode::AppendChild(second, owner);
        ref.setAttribute("CID2", second->Action->GetNameText());
    }
    m_previous = first;
    return kAppFileOk;
}

}  // namespace

int16_t TZarvoFile::ReadActionList(TActionNode*& treeRoot, const dom::Element& listElement,
                                   TXmlActionContext& context)
{
    ActionListReader reader(*this, context, treeRoot);
    return reader.Read(listElement);
}
