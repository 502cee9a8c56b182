/*
 * Owns and compares an application or class file's action tree, finds its classes and actions by
 * name, and translates data type and direction names to codes and back. Tree walks pass their root
 * to TActionNode::NextInSubtree as the bound, which lets a search stay within one subtree. Both
 * name tables go through the same two templates.
 */
#include "appfiles/ZarvoFile.h"

#include "appfiles/QueryAction.h"

TZarvoFile::TZarvoFile(uint32_t kind) : Size(sizeof(TZarvoFile)), Kind(kind) {}

TZarvoFile::~TZarvoFile()
{
    // The tree hangs on a raw pointer and must be freed by hand; the class list destroys itself
    // afterwards.
    DeleteActionTree(ActionTree);
}

bool TZarvoFile::IsEqual(const TZarvoFile& other) const
{
    if (Debug != other.Debug)
        return false;
    if (!SameBytes(Author, other.Author) || !SameBytes(Comments, other.Comments) ||
        !SameBytes(Title, other.Title) || !SameBytes(Revision, other.Revision) ||
        !SameBytes(ASTSignature, other.ASTSignature))
        return false;
    const TActionNode* a = ActionTree;
    const TActionNode* b = other.ActionTree;
    while (a != nullptr && b != nullptr) {
        // At least one action is null here, so the pointers are equal only when both are, and such
        // a pair counts as a match.
        if (a->Action == nullptr || b->Action == nullptr) {
            if (a->Action != b->Action)
                return false;
        } else if (a->Action->GetTypeCode() != b->Action->GetTypeCode() ||
                   !a->Action->IsEqual(*b->Action)) {
            return false;
        }
        a = TActionNode::NextInSubtree(a, ActionTree);
        b = TActionNode::NextInSubtree(b, other.ActionTree);
    }
    // Both walks must end together: if one tree has three nodes and the other the same three plus
    // one more, a pointer is left over and the files differ.
    return a == nullptr && b == nullptr;
}

// root must not be the current tree or a part of it, since the old tree is deleted before root is
// stored.
void TZarvoFile::SetActionTree(TActionNode* root)
{
    DeleteActionTree(ActionTree);
    ActionTree = root;
}

void TZarvoFile::GetFirstClassName(CText& text) const
{
    if (!Classes.empty())
        text.AssignText(Classes.front().Name);
}

TClassDef* TZarvoFile::FindClass(const CText& name)
{
    // The pointer returned leads into the vector, so adding or removing classes can invalidate it.
    for (TClassDef& c : Classes)
        if (c.Name.IsEqualText(name))
            return &c;
    return nullptr;
}

TActionNode* TZarvoFile::FindActionNode(const CText& name, TActionNode* subtreeRoot) const
{
    TActionNode* root = subtreeRoot != nullptr ? subtreeRoot : ActionTree;
    for (TActionNode* n = root; n != nullptr; n = TActionNode::NextInSubtree(n, root))
        if (n->Action != nullptr && n->Action->GetNameText().IsEqualText(name))
            return n;
    // A miss is never null: callers compare with the sentinel's address, and FindAction can read
    // Action without a test.
    return &TActionNode::EndSentinel;
}

TQuerySpecification* TZarvoFile::FindAction(const CText& name, TActionNode* subtreeRoot) const
{
    return FindActionNode(name, subtreeRoot)->Action;
}

namespace {

struct NameRow {
    uint32_t code;
    const char* name;
};

// Searched in this order; the first row of a code gives its written name.
constexpr NameRow kDataTypeNames[] = {
    {0, "Any"}, {1, "Text"}, {2, "Array"}, {3, "Object"}, {4, "Document"}, {4, "DOM"},
};
constexpr NameRow kDirectionNames[] = {
    {0, "In"}, {1, "Out"}, {2, "In/Out"}, {2, "InOut"},
};

template <size_t N>
int16_t ParseName(const NameRow (&rows)[N], const CText& name, uint32_t& code)
{
    for (const NameRow& row : rows) {
        if (name.IsEqualString(row.name)) {
            code = row.code;
            return 0;
        }
    }
    return -1;
}

// Stops at the first row with the code, so 4 gives "Document" and 2 gives "In/Out"; the later
// spellings are only accepted when parsing.
template <size_t N>
int16_t NameOf(const NameRow (&rows)[N], uint32_t code, CText& text)
{
    for (const NameRow& row : rows) {
        if (row.code == code) {
            text.AssignString(row.name);
            return 0;
        }
    }
    return -1;
}

}  // namespace

int16_t ParseDataTypeName(const CText& name, uint32_t& code)
{
    return ParseName(kDataTypeNames, name, code);
}

int16_t ParseDirectionName(const CText& name, uint32_t& code)
{
    return ParseName(kDirectionNames, name, code);
}

int16_t GetDataTypeName(uint32_t code, CText& text)
{
    return NameOf(kDataTypeNames, code, text);
}

int16_t GetDirectionName(uint32_t code, CText& text)
{
    return NameOf(kDirectionNames, code, text);
}
