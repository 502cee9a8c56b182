/*
 * Gives methods value semantics over a body tree they own through a raw pointer. Copying clones
 * nodes and actions through CloneActionTree, moving takes the pointer and leaves null, and the
 * destructor deletes the tree, so copies and moves never leave two methods sharing a Body.
 */
#include "appfiles/ClassDef.h"

#include <utility>

#include "appfiles/QueryAction.h"

TActionNode* CloneActionTree(const TActionNode* root)
{
    if (root == nullptr)
        return nullptr;
    auto* copy = new TActionNode(root->Action);
    TActionNode::CopyChildren(copy, root);
    // The new nodes share the source's actions until each gets its clone.
    for (TActionNode* node = copy; node != nullptr; node = TActionNode::NextInSubtree(node, copy)) {
        if (node->Action == nullptr)
            continue;
        // The old pointer is replaced and not deleted, since that action still belongs to the
        // source tree.
        node->Action = node->Action->Clone(nullptr);
        node->Action->SetNode(node);
    }
    return copy;
}

TMethodDef::TMethodDef(const TMethodDef& other)
    : Name(other.Name), Parameters(other.Parameters), Body(CloneActionTree(other.Body)),
      Comments(other.Comments), ReturnValueName(other.ReturnValueName),
      ReturnValueType(other.ReturnValueType), UseReturnValue(other.UseReturnValue)
{
}

TMethodDef::TMethodDef(TMethodDef&& other) noexcept
    : Name(other.Name), Parameters(std::move(other.Parameters)),
      Body(std::exchange(other.Body, nullptr)), Comments(other.Comments),
      ReturnValueName(other.ReturnValueName), ReturnValueType(other.ReturnValueType),
      UseReturnValue(other.UseReturnValue)
{
}

TMethodDef& TMethodDef::operator=(const TMethodDef& other)
{
    // The full copy is made before anything of the old value goes, and the move assignment then
    // takes it over.
    if (this != &other)
        *this = TMethodDef(other);
    return *this;
}

TMethodDef& TMethodDef::operator=(TMethodDef&& other) noexcept
{
    if (this != &other) {
        DeleteActionTree(Body);
        Name = other.Name;
        Parameters = std::move(other.Parameters);
        // The null left behind keeps other's destructor from deleting the tree that now belongs
        // here.
        Body = std::exchange(other.Body, nullptr);
        Comments = other.Comments;
        ReturnValueName = other.ReturnValueName;
        ReturnValueType = other.ReturnValueType;
        UseReturnValue = other.UseReturnValue;
    }
    return *this;
}

TMethodDef::~TMethodDef()
{
    DeleteActionTree(Body);
}

TParameterDef* TMethodDef::GetParameter(uint32_t index)
{
    return index < Parameters.size() ? &Parameters[index] : nullptr;
}

TMethodDef* TClassDef::FindMethod(const CText& name)
{
    // The pointer aims into Methods and is no longer valid once that vector reallocates.
    for (TMethodDef& method : Methods)
        if (method.Name.IsEqualText(name))
            return &method;
    if (name.IsEqualString("On_Create"))
        return &On_Create;
    if (name.IsEqualString("On_Destroy"))
        return &On_Destroy;
    return nullptr;
}
