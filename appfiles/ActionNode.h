// TActionNode: one node of an action tree. The actions of an application or
// class file form a tree whose inner nodes are containers ('cntr') and the
// actions that own containers (If, loops, groups); a node points to its
// action, its parent, its first child and its next sibling.
//
// Ownership: the file (TZarvoFile) or the method definition that holds a
// tree owns every node and every action of it. A node never owns its action;
// DeleteActionTree is the one place that deletes both.
//
// A root node's Parent is the root itself. TActionNode::EndSentinel is the
// one node of the process that answers "no next node": it has no action, is
// its own parent, has no children and is never changed.
#pragma once

#include <cstdint>

class TQuerySpecification;

struct TActionNode {
    TQuerySpecification* Action = nullptr;
    TActionNode* Parent = this;
    TActionNode* FirstChild = nullptr;
    TActionNode* NextSibling = nullptr;
    // The last child, so that readers append in constant time; kept by the
    // operations below.
    TActionNode* LastChild = nullptr;

    TActionNode() = default;
    explicit TActionNode(TQuerySpecification* action) : Action(action) {}
    TActionNode(const TActionNode&) = delete;
    TActionNode& operator=(const TActionNode&) = delete;

    static TActionNode EndSentinel;

    // The pre-order successor of node within the subtree of root, or null
    // when the walk of the subtree is complete.
    static TActionNode* NextInSubtree(const TActionNode* node, const TActionNode* root);
    // Makes node a child of parent before its index-th child (0 = first); an
    // index at or past the number of children appends it.
    static void InsertChild(TActionNode* node, TActionNode* parent, uint32_t index);
    // Appends node as the last child of parent.
    static void AppendChild(TActionNode* node, TActionNode* parent);
    // True when node is one of parent's children.
    static bool IsChildOf(const TActionNode* node, const TActionNode* parent);
    // Frees every descendant of node, depth first; the actions stay.
    static void DeleteChildren(TActionNode* node);
    // Detaches node from its parent (when that is not node itself), then
    // frees its descendants; node itself and all actions stay.
    static void DestroyTree(TActionNode* node);
    // Builds under destination (which has no children) a copy of source's
    // descendant structure; the new nodes share source's actions.
    static void CopyChildren(TActionNode* destination, const TActionNode* source);
};

// Deletes every action of the tree under root in pre-order, then every node,
// root included (detached from its parent first). Null does nothing.
void DeleteActionTree(TActionNode* root);
