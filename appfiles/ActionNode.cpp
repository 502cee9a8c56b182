/*
 * Links, walks, copies and frees the child lists of action trees. New nodes enter through
 * InsertChild or AppendChild, which keep FirstChild, LastChild and the NextSibling chain in
 * agreement; DeleteChildren relies on that, since it splices whole lists through LastChild. The
 * node routines leave actions alone. DeleteActionTree alone deletes them, in a NextInSubtree walk
 * that must finish before DestroyTree frees the nodes it steps through.
 */
#include "appfiles/ActionNode.h"

#include "appfiles/QueryAction.h"

TActionNode TActionNode::EndSentinel;

TActionNode* TActionNode::NextInSubtree(const TActionNode* node, const TActionNode* root)
{
    if (node == nullptr)
        return nullptr;
    if (node->FirstChild != nullptr)
        return node->FirstChild;
    // A childless root ends the walk here; otherwise its own siblings, which lie outside the
    // subtree, would be visited next.
    if (node == root)
        return nullptr;
    while (true) {
        if (node->NextSibling != nullptr)
            return node->NextSibling;
        const TActionNode* parent = node->Parent;
        // A node whose parent is itself is a root: the walk cannot climb on.
        if (parent == root || parent == node || parent == nullptr)
            return nullptr;
        node = parent;
    }
}

void TActionNode::InsertChild(TActionNode* node, TActionNode* parent, uint32_t index)
{
    node->Parent = parent;
    if (index == 0 || parent->FirstChild == nullptr) {
        node->NextSibling = parent->FirstChild;
        parent->FirstChild = node;
        if (parent->LastChild == nullptr)
            parent->LastChild = node;
        return;
    }
    TActionNode* before = parent->FirstChild;
    // Stops at the child after which node goes. With children A, B, C and index 2, one step
    // reaches B and node lands between B and C; a larger index stops at the last child.
    for (uint32_t i = 1; i < index && before->NextSibling != nullptr; ++i)
        before = before->NextSibling;
    node->NextSibling = before->NextSibling;
    before->NextSibling = node;
    if (node->NextSibling == nullptr)
        parent->LastChild = node;
}

void TActionNode::AppendChild(TActionNode* node, TActionNode* parent)
{
    node->Parent = parent;
    node->NextSibling = nullptr;
    if (parent->LastChild == nullptr)
        parent->FirstChild = node;
    else
        parent->LastChild->NextSibling = node;
    parent->LastChild = node;
}

bool TActionNode::IsChildOf(const TActionNode* node, const TActionNode* parent)
{
    return node != nullptr && parent != nullptr && node != parent && node->Parent == parent;
}

void TActionNode::DeleteChildren(TActionNode* node)
{
    // Iterative, so that a deep tree cannot exhaust the stack: unhook each
    // child's own children before freeing it.
    TActionNode* child = node->FirstChild;
    node->FirstChild = nullptr;
    node->LastChild = nullptr;
    while (child != nullptr) {
        if (child->FirstChild != nullptr) {
            // Splice the grandchildren in front of the remaining siblings.
            TActionNode* last = child->LastChild;
            // For children A and B, where A holds a1 and a2, the chain becomes A, a1, a2, B, so
            // freeing A loses no pointer to its descendants.
            last->NextSibling = child->NextSibling;
            child->NextSibling = child->FirstChild;
            child->FirstChild = nullptr;
            child->LastChild = nullptr;
        }
        TActionNode* next = child->NextSibling;
        delete child;
        child = next;
    }
}

void TActionNode::DestroyTree(TActionNode* node)
{
    TActionNode* parent = node->Parent;
    if (parent != nullptr && parent != node) {
        TActionNode* previous = nullptr;
        // The list is singly linked, so the predecessor must be found by walking from the first
        // child.
        for (TActionNode* c = parent->FirstChild; c != nullptr; c = c->NextSibling) {
            if (c == node) {
                if (previous == nullptr)
                    parent->FirstChild = node->NextSibling;
                else
                    previous->NextSibling = node->NextSibling;
                if (parent->LastChild == node)
                    parent->LastChild = previous;
                break;
            }
            previous = c;
        }
        // The detached node becomes a root of its own, so no later walk climbs into the former
        // parent.
        node->Parent = node;
        node->NextSibling = nullptr;
    }
    DeleteChildren(node);
}

// Both trees end up pointing to the same actions, so only one of them may go through
// DeleteActionTree.
void TActionNode::CopyChildren(TActionNode* destination, const TActionNode* source)
{
    // Walk the source in pre-order and keep the matching destination node.
    const TActionNode* from = source;
    TActionNode* to = destination;
    while (true) {
        if (from->FirstChild != nullptr) {
            from = from->FirstChild;
            auto* copy = new TActionNode(from->Action);
            AppendChild(copy, to);
            to = copy;
            continue;
        }
        // Climb until a sibling exists, leaving the subtree at its root.
        while (from != source && from->NextSibling == nullptr) {
            // Both pointers climb together, so to stays the copy of from and to->Parent is the
            // right parent for the next sibling's copy.
            from = from->Parent;
            to = to->Parent;
        }
        if (from == source)
            return;
        from = from->NextSibling;
        auto* copy = new TActionNode(from->Action);
        AppendChild(copy, to->Parent);
        to = copy;
    }
}

void DeleteActionTree(TActionNode* root)
{
    if (root == nullptr)
        return;
    for (TActionNode* n = root; n != nullptr; n = TActionNode::NextInSubtree(n, root)) {
        delete n->Action;
        n->Action = nullptr;
    }
    TActionNode::DestroyTree(root);
    delete root;
}
