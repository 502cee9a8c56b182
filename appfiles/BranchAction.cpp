// The Branch action: its link check, its hand-over to the call stack, and
// its stored forms.
#include "appfiles/BranchAction.h"

#include "appfiles/AppFileErrors.h"
#include "appfiles/SectionHelpers.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "appfiles/ZarvoFile.h"
#include "base/DiskFile.h"

TQuerySpecification* TBranchSpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr)
        target = new TBranchSpecification();
    TQuerySpecification::Clone(target);
    if (auto* copy = dynamic_cast<TBranchSpecification*>(target)) {
        copy->ActionName = ActionName;
        copy->DocumentName = DocumentName;
        copy->FullName = FullName;
        copy->IsReturn = IsReturn;
        // The copy points at the same node as the source. When it goes into another tree, as in
        // CloneActionTree, Link has to run again before NextNode can lead to a node of that tree.
        copy->m_target = m_target;
    }
    return target;
}

bool TBranchSpecification::IsEqual(const TQuerySpecification& other) const
{
    const auto* o = dynamic_cast<const TBranchSpecification*>(&other);
    // m_target is left out: Link derives it from the names, so two Branches that name the same
    // place are equal whether or not they are linked.
    return TQuerySpecification::IsEqual(other) && o != nullptr &&
           SameBytes(ActionName, o->ActionName) && SameBytes(DocumentName, o->DocumentName) &&
           SameBytes(FullName, o->FullName) && IsReturn == o->IsReturn;
}

int16_t TBranchSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                                uint32_t length)
{
    switch (tag) {
    case kSectionBranchReturn: {
        uint32_t word = 0;
        const int16_t status = ReadWordSection(stream, tag, offset, length, word);
        // A failed read leaves IsReturn as it was.
        if (status == kAppFileOk)
            IsReturn = word != 0;
        return status;
    }
    case kSectionBranchAction: return ReadTextSection(stream, tag, offset, length, ActionName);
    case kSectionBranchDocument: {
        const int16_t status = ReadTextSection(stream, tag, offset, length, DocumentName);
        DocumentName.ReplaceAllExact("<@APPFILEPATH>/", "<@APPFILEPATH>");
        return status;
    }
    case kSectionBranchFullName: return ReadTextSection(stream, tag, offset, length, FullName);
    default: return TQuerySpecification::ReadBinarySection(stream, tag, offset, length);
    }
}

int16_t TBranchSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                  std::vector<TSectionMapEntry>* map)
{
    if (stream == nullptr || map == nullptr)
        return kDiskFileFailure;
    WriteWordSection(stream, offset, *map, kSectionBranchReturn, IsReturn ? 1u : 0u);
    WriteTextSection(stream, offset, *map, kSectionBranchAction, ActionName);
    WriteTextSection(stream, offset, *map, kSectionBranchDocument, DocumentName);
    WriteTextSection(stream, offset, *map, kSectionBranchFullName, FullName);
    return TQuerySpecification::WriteBinarySections(stream, offset, map);
}

// The names and the flag are handed out for local targets too. The answer depends on DocumentName
// and not on m_target alone, because Link returns early for another file without clearing a target
// found before. Null therefore means either another file or a Branch without a linked target.
TActionNode* TBranchSpecification::NextNode(TActionNode*, TQueryThread*, bool& callFlag,
                                            CText& targetFile, CText& targetAction)
{
    callFlag = IsReturn;
    targetFile.AssignText(DocumentName);
    targetAction.AssignText(ActionName);
    return DocumentName.IsEmpty() ? m_target : nullptr;
}

bool TBranchSpecification::Link(TZarvoFile* file)
{
    // Node gives the position from which the jump is judged, so a Branch outside a tree cannot be
    // linked.
    if (Node == nullptr || Node->FirstChild != nullptr)
        return false;
    if (!DocumentName.IsEmpty())
        return true;
    m_target = nullptr;
    if (file == nullptr)
        return false;
    TActionNode* target = file->FindActionNode(ActionName, nullptr);
    if (target == nullptr || target == &TActionNode::EndSentinel)
        return false;
    // Stored before the list check, so GetTarget can be set although Link answers false; the
    // result tells whether the jump is allowed.
    m_target = target;
    // The target's list must be the Branch's own list or an enclosing one.
    const TActionNode* list = target->Parent;
    const TActionNode* node = Node->Parent;
    // Climbs from the Branch's parent. For a Branch in a loop inside a group under the root, a
    // target beside the group has the root as parent, which the third comparison meets; a target
    // inside some other loop is never met. The comparison precedes the null test so that two nodes
    // without a parent match. A root that is its own parent also ends the climb.
    for (;;) {
        if (node == list)
            return true;
        if (node == nullptr || node->Parent == node)
            return false;
        node = node->Parent;
    }
}

void TBranchSpecification::Describe(CText& kind, CText& detail) const
{
    // With ActionName Next, an empty DocumentName and IsReturn false, detail becomes "to Next
    // without return ".
    kind.AssignString("[Branch Action] ");
    detail.AssignString("to ");
    if (DocumentName.IsEmpty()) {
        detail.AppendText(ActionName);
    } else {
        if (ActionName.IsEmpty())
            detail.AppendString(" the beginning of ");
        else
            detail.AppendText(ActionName).AppendString(" at ");
        detail.AppendText(DocumentName);
    }
    detail.AppendString(IsReturn ? " with return " : " without return ");
}

int32_t TBranchSpecification::NextProperty(int32_t& id, int32_t& index)
{
    index = 0;
    // The base class is not asked, so the walk is name, comments, DocumentName, end; another id
    // answers kPropertyUnknown even when IsValidProperty accepts it.
    switch (id) {
    case kPropertyName: id = kPropertyComments; return kPropertyOk;
    case kPropertyComments: id = kPropertyDocumentName; return kPropertyOk;
    case kPropertyDocumentName: return kPropertyEnd;
    default: return kPropertyUnknown;
    }
}

bool TBranchSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    return id == kPropertyDocumentName || TQuerySpecification::IsValidProperty(id, index);
}

int32_t TBranchSpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    if (id != kPropertyDocumentName)
        return TQuerySpecification::GetProperty(text, id, index);
    text.AssignText(DocumentName);
    return kPropertyOk;
}

int32_t TBranchSpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    if (id != kPropertyDocumentName)
        return TQuerySpecification::SetProperty(text, id, index);
    // Null leaves the name as it is and still answers kPropertyOk. Emptying the name turns the
    // Branch into a local one, so Link has to run again before the walk uses it.
    if (text != nullptr)
        DocumentName.AssignText(*text);
    return kPropertyOk;
}

dom::Element TBranchSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    element = OwnActionElement(context, element, "BranchAction");
    if (element.IsNull())
        return element;
    if (IsReturn)
        element.setAttribute("IsReturn", CText("True"));
    WriteTextElement(context.document, element, "ActionName", ActionName);
    if (!DocumentName.IsEmpty())
        WriteTextElement(context.document, element, "DocumentName", DocumentName);
    if (!FullName.IsEmpty())
        WriteTextElement(context.document, element, "FullName", FullName);
    return TQuerySpecification::WriteXML(context, element);
}

int16_t TBranchSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    // Only the names and the flag are read here; m_target waits for Link, since the named action
    // may stand further down and not be read yet.
    IsReturn = IsTrueAttribute(element, "IsReturn");
    ReadChildElementText(element, "ActionName", ActionName);
    ReadChildElementText(element, "DocumentName", DocumentName);
    ReadChildElementText(element, "FullName", FullName);
    return TQuerySpecification::ReadXML(context, element);
}
