// Link checks and navigation of the control-flow actions.
#include "appfiles/ControlFlowSpecifications.h"

namespace {

bool IsContainerNode(const TActionNode* node)
{
    return node != nullptr && node->Action != nullptr && node->Action->IsContainer();
}

// An ElseIf or Else must sit in the second container of an If or ElseIf.
bool FollowsIf(const TActionNode* node)
{
    const TActionNode* container = node->Parent;
    if (container == nullptr || container == node || !IsContainerNode(container))
        return false;
    const TActionNode* owner = container->Parent;
    if (owner == nullptr || owner == container || owner->Action == nullptr)
        return false;
    uint32_t code = owner->Action->GetTypeCode();
    return (code == kActionIf || code == kActionElseIf) && owner->FirstChild != nullptr &&
           owner->FirstChild->NextSibling == container;
}

// Exactly two children, both containers.
bool HasTwoContainers(const TActionNode* node)
{
    const TActionNode* first = node->FirstChild;
    return IsContainerNode(first) && IsContainerNode(first->NextSibling) &&
           first->NextSibling->NextSibling == nullptr;
}

}  // namespace

bool FirstChildIsContainer(const TActionNode* node)
{
    return node != nullptr && IsContainerNode(node->FirstChild);
}

TActionNode* TContainerSpecification::NextNode(TActionNode* previous, TQueryThread*, bool&, CText&,
                                               CText&)
{
    TActionNode* node = Node;
    if (node == nullptr)
        return &TActionNode::EndSentinel;
    TActionNode* next = TActionNode::IsChildOf(previous, node) ? previous->NextSibling
                                                               : node->FirstChild;
    if (next != nullptr)
        return next;
    return node->Parent == node ? &TActionNode::EndSentinel : node->Parent;
}

bool TIfSpecification::Link(TZarvoFile*)
{
    return Node != nullptr && HasTwoContainers(Node);
}

bool TElseifSpecification::Link(TZarvoFile*)
{
    return Node != nullptr && HasTwoContainers(Node) && FollowsIf(Node);
}

bool TElseSpecification::Link(TZarvoFile*)
{
    return FirstChildIsContainer(Node) && FollowsIf(Node);
}

bool TBreakSpecification::Link(TZarvoFile*)
{
    m_exit = nullptr;
    if (Node == nullptr)
        return false;
    for (TActionNode* n = Node->Parent; n != nullptr; n = n->Parent) {
        if (n->Action != nullptr) {
            uint32_t code = n->Action->GetTypeCode();
            if (code == kActionFor || code == kActionWhile || code == kActionGroup) {
                m_exit = n;
                return true;
            }
        }
        if (n->Parent == n)
            break;
    }
    return false;
}

TActionNode* TBreakSpecification::NextNode(TActionNode*, TQueryThread*, bool&, CText&, CText&)
{
    return m_exit != nullptr ? m_exit : &TActionNode::EndSentinel;
}

TActionNode* TGroupSpecification::NextNode(TActionNode* previous, TQueryThread*, bool&, CText&,
                                           CText&)
{
    TActionNode* node = Node;
    if (node == nullptr)
        return &TActionNode::EndSentinel;
    bool leaving = (previous != nullptr && previous->Action != nullptr &&
                    previous->Action->GetTypeCode() == kActionBreak) ||
                   TActionNode::IsChildOf(previous, node);
    if (leaving || node->FirstChild == nullptr)
        return node->Parent;
    return node->FirstChild;
}
