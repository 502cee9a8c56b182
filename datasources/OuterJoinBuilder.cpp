/*
 * Turns outer joins between tables into the text of a FROM list, going through two sets of trees.
 * Names become ids first, AddOuterJoin then grows the table forest from those ids, and
 * BuildJoinTrees derives the join trees that the later steps reshape in place. GetFromText reads
 * only the join trees, so a join added after BuildJoinTrees shows up only once the trees are built
 * again. Rotation has to come before mirroring, because it prepares joins that mirroring would
 * otherwise leave alone. Nodes refer to each other by index, which stays valid when a node array
 * grows and moves.
 */
#include "datasources/OuterJoinBuilder.h"

#include <algorithm>
#include <utility>

namespace {

constexpr uint32_t kNone = TOJJoinNode::kNone;

// The kind and ON condition of a join, without its place in the tree.
void CopyCondition(TOJJoinNode& to, const TOJJoinNode& from)
{
    to.kind = from.kind;
    to.sideA = from.sideA;
    to.sideB = from.sideB;
    to.extraPairs = from.extraPairs;
}

// nextId is used only when the key is new. added then tells the caller to append the matching
// entry to its own array, which keeps id - 1 equal to the entry's position.
uint32_t LookUpOrAdd(std::unordered_map<std::string, uint32_t>& ids, std::string key,
                     uint32_t nextId, bool& added)
{
    const auto [it, inserted] = ids.try_emplace(std::move(key), nextId);
    added = inserted;
    return it->second;
}

}  // namespace

// ---- Dictionaries ----

uint32_t TOuterJoinRewriter::GetTableId(const CText& full, const CText& alias)
{
    std::string key(full.GetString(), full.GetCharCount());
    key.push_back(',');
    key.append(alias.GetString(), alias.GetCharCount());
    bool added = false;
    const uint32_t id =
        LookUpOrAdd(tableIds, std::move(key), static_cast<uint32_t>(tables.size()) + 1, added);
    if (added) {
        // tables and nodeOfTable must grow together, since both are indexed by id - 1. The table
        // has no node until a join uses it.
        tables.push_back({std::string(full.GetString(), full.GetCharCount()),
                          std::string(alias.GetString(), alias.GetCharCount())});
        nodeOfTable.push_back(kNone);
    }
    return id;
}

uint32_t TOuterJoinRewriter::GetColumnId(const CText& column)
{
    std::string key(column.GetString(), column.GetCharCount());
    bool added = false;
    // The key is passed as a copy because it is still needed below as the stored column text.
    const uint32_t id =
        LookUpOrAdd(columnIds, key, static_cast<uint32_t>(columns.size()) + 1, added);
    if (added)
        columns.push_back(std::move(key));
    return id;
}

// ---- The table forest ----

uint32_t TOuterJoinRewriter::NewTableNode(uint32_t tableId)
{
    const auto index = static_cast<uint32_t>(tableNodes.size());
    TOJTableNode node;
    node.tableId = tableId;
    // Being its own parent marks the node as a root and ends the walk in IsAncestor. Entering it
    // in tableRoots is left to the caller.
    node.parent = index;
    tableNodes.push_back(std::move(node));
    if (tableId >= 1 && tableId <= nodeOfTable.size())
        nodeOfTable[tableId - 1] = index;
    return index;
}

// The child must be a root that the caller has taken out of tableRoots, or that was never in it;
// otherwise its tree would be written twice.
void TOuterJoinRewriter::HangBelow(uint32_t child, uint32_t parent, TOJSide outer, TOJSide inner)
{
    TOJTableNode& node = tableNodes[child];
    node.innerColumn = inner.columnId;
    node.outerColumn = outer.columnId;
    node.joined = 1;
    node.parent = parent;
    tableNodes[parent].children.push_back(child);
}

// The node must be in tableRoots, since erasing the end iterator is undefined. The other roots
// keep their order, which is also the order of the groups in the text.
void TOuterJoinRewriter::RemoveRoot(uint32_t node)
{
    tableRoots.erase(std::find(tableRoots.begin(), tableRoots.end(), node));
}

// A node counts as its own ancestor. The climb ends because AddOuterJoin refuses cycles.
bool TOuterJoinRewriter::IsAncestor(uint32_t ancestor, uint32_t node) const
{
    for (;;) {
        if (node == ancestor)
            return true;
        const uint32_t parent = tableNodes[node].parent;
        if (parent == node)
            return false;
        node = parent;
    }
}

int TOuterJoinRewriter::AddOuterJoin(TOJSide outer, TOJSide inner)
{
    // A table joined to itself under one alias would need the table twice in
    // the same group; it closes a cycle of one.
    if (outer.tableId == inner.tableId)
        return kCycle;
    auto nodeOf = [this](uint32_t tableId) {
        return tableId >= 1 && tableId <= nodeOfTable.size() ? nodeOfTable[tableId - 1] : kNone;
    };
    uint32_t nO = nodeOf(outer.tableId);
    uint32_t nI = nodeOf(inner.tableId);

    if (nO == kNone) {
        if (nI == kNone) {
            nO = NewTableNode(outer.tableId);
            nI = NewTableNode(inner.tableId);
        } else {
            // An existing inner table can be taken over only while it is a root. The test comes
            // before the new node is made, so a refused join leaves the forest unchanged.
            if (tableNodes[nI].joined != 0)
                return kInnerOfSeveral;
            nO = NewTableNode(outer.tableId);
            RemoveRoot(nI);
        }
        HangBelow(nI, nO, outer, inner);
        tableRoots.push_back(nO);
        return kAdded;
    }
    // An inner table without a node has nothing below it, so this join cannot close a cycle. The
    // outer table's tree keeps its root.
    if (nI == kNone) {
        nI = NewTableNode(inner.tableId);
        HangBelow(nI, nO, outer, inner);
        return kAdded;
    }
    TOJTableNode& innerNode = tableNodes[nI];
    if (innerNode.joined == 0) {
        // With A over B and B over C, joining A below C arrives here: A is a root but also an
        // ancestor of C, so hanging it there would leave the tree without a root.
        if (IsAncestor(nI, nO))
            return kCycle;
        RemoveRoot(nI);
        HangBelow(nI, nO, outer, inner);
        return kAdded;
    }
    // The first column pair stays in the node's own fields; only later pairs for the same two
    // tables go to extraPairs.
    if (innerNode.parent == nO) {
        innerNode.extraPairs.Push({outer.columnId, inner.columnId});
        return kAdded;
    }
    // The inner table already has another parent. With A over B, joining B below C gives
    // kInnerOfSeveral; if C already hangs below B, the same request gives kCycle.
    return IsAncestor(nI, nO) ? kCycle : kInnerOfSeveral;
}

uint32_t TOuterJoinRewriter::TreeSize(uint32_t node) const
{
    uint32_t size = 1;
    for (const uint32_t child : tableNodes[node].children)
        size += TreeSize(child);
    return size;
}

// The result is 0 without joins and otherwise at least 2, since a table becomes a root only
// together with its first child.
uint32_t TOuterJoinRewriter::GetLargestTreeSize() const
{
    uint32_t largest = 0;
    for (const uint32_t root : tableRoots)
        largest = std::max(largest, TreeSize(root));
    return largest;
}

// ---- The join trees ----

uint32_t TOuterJoinRewriter::NewJoinNode(const TOJJoinNode& node)
{
    joinNodes.push_back(node);
    return static_cast<uint32_t>(joinNodes.size() - 1);
}

void TOuterJoinRewriter::SetOperands(uint32_t join, uint32_t left, uint32_t right)
{
    joinNodes[join].left = left;
    joinNodes[join].right = right;
    joinNodes[left].parent = join;
    joinNodes[right].parent = join;
}

// Starts from empty arrays, so calling it again discards earlier rotations and mirroring.
void TOuterJoinRewriter::BuildJoinTrees()
{
    joinNodes.clear();
    joinRoots.clear();
    for (const uint32_t root : tableRoots)
        joinRoots.push_back(Convert(root));
}

// ((T LEFT OUTER JOIN K1) LEFT OUTER JOIN K2) ..., each ON condition naming
// T and the child's own tree on the right.
uint32_t TOuterJoinRewriter::Convert(uint32_t tableNode)
{
    // The references into tableNodes stay valid through the recursion, because only joinNodes
    // grows here.
    const TOJTableNode& table = tableNodes[tableNode];
    TOJJoinNode leaf;
    leaf.tableId = table.tableId;
    uint32_t expression = NewJoinNode(leaf);
    for (const uint32_t childIndex : table.children) {
        const TOJTableNode& child = tableNodes[childIndex];
        TOJJoinNode join;
        join.kind = TOJJoinNode::kLeftOuter;
        join.sideA = {table.tableId, child.outerColumn};
        join.sideB = {child.tableId, child.innerColumn};
        join.extraPairs = child.extraPairs;
        const uint32_t right = Convert(childIndex);
        const uint32_t node = NewJoinNode(join);
        SetOperands(node, expression, right);
        // The join just made becomes the left operand of the next one, so a table with children K1
        // and K2 gives (T, K1) as the left operand of the join with K2.
        expression = node;
    }
    return expression;
}

void TOuterJoinRewriter::RotateJoinTrees()
{
    for (const uint32_t root : joinRoots)
        Rotate(root);
}

// Rotates below join first, then at join: (LL J1 LR) J2 (R) becomes
// (LL J2 (R)) J1 LR, where (LL J1 LR) is the lowest join of join's left
// spine. Returns the lowest join of join's left spine after the change
// (join itself when its left operand is a table; kNone for a table), so that
// the caller finds its own without walking the spine again.
uint32_t TOuterJoinRewriter::Rotate(uint32_t join)
{
    if (joinNodes[join].IsLeaf())
        return kNone;
    // The left side is settled first, so the index returned is the foot of the spine as it stands
    // now, not as it was before the rotation.
    const uint32_t lowest = Rotate(joinNodes[join].left);
    Rotate(joinNodes[join].right);
    if (lowest == kNone)
        return join;
    const uint32_t right = joinNodes[join].right;
    const uint32_t b = lowest;
    // There is nothing to move if the right operand is a table. If the lowest join already has a
    // nested right operand, its place is taken and an exchange would gain nothing.
    if (joinNodes[right].IsLeaf() || !joinNodes[joinNodes[b].right].IsLeaf())
        return b;

    const uint32_t ll = joinNodes[b].left;
    const uint32_t lr = joinNodes[b].right;
    TOJJoinNode moved;
    // The condition of join is saved in the new node before it is overwritten below. Both joins
    // may change places because each condition names the spine's leftmost table and a table of its
    // own right operand. For example, (T J1 K1) J2 (K2 J3 K3) becomes (T J2 (K2 J3 K3)) J1 K1.
    CopyCondition(moved, joinNodes[join]);
    const uint32_t n = NewJoinNode(moved);
    SetOperands(n, ll, right);

    // The node above may be join itself or a join further down the spine; either way the new node
    // takes the place of b, which stays in the array but belongs to no tree.
    const uint32_t above = joinNodes[b].parent;
    joinNodes[above].left = n;
    joinNodes[n].parent = above;

    // join is changed in place, so its parent's link and its entry in joinRoots remain correct.
    CopyCondition(joinNodes[join], joinNodes[b]);
    joinNodes[join].right = lr;
    joinNodes[lr].parent = join;
    // The new node's left operand is the leftmost table, so it is now the lowest join of the
    // spine.
    return n;
}

void TOuterJoinRewriter::MirrorJoinTrees()
{
    for (const uint32_t root : joinRoots)
        Mirror(root);
}

void TOuterJoinRewriter::Mirror(uint32_t join)
{
    if (joinNodes[join].IsLeaf())
        return;
    Mirror(joinNodes[join].left);
    Mirror(joinNodes[join].right);
    // This reference is safe to hold because mirroring adds no nodes.
    TOJJoinNode& node = joinNodes[join];
    // A join with two nested operands stays as it is, since swapping would only put the other one
    // on the left. After the rotation example, the top join has K1 on the right and becomes K1
    // RIGHT OUTER JOIN (T ...), which brings the left-nested count from 1 to 0.
    if (joinNodes[node.left].IsLeaf() || !joinNodes[node.right].IsLeaf())
        return;
    std::swap(node.left, node.right);
    node.kind =
        node.kind == TOJJoinNode::kLeftOuter ? TOJJoinNode::kRightOuter : TOJJoinNode::kLeftOuter;
    // The sides and every further column pair are swapped together, because AppendCondition takes
    // the tables from the sides and the columns from the pairs.
    std::swap(node.sideA, node.sideB);
    for (ListIterators<TOJJoinCols> pair(node.extraPairs); pair; pair.Next())
        std::swap(pair.Current().outerColumn, pair.Current().innerColumn);
}

uint32_t TOuterJoinRewriter::CountLeftNested(uint32_t node) const
{
    const TOJJoinNode& join = joinNodes[node];
    if (join.IsLeaf())
        return 0;
    const uint32_t here = joinNodes[join.left].IsLeaf() ? 0 : 1;
    return here + CountLeftNested(join.left) + CountLeftNested(join.right);
}

uint32_t TOuterJoinRewriter::CountLeftNestedJoins() const
{
    uint32_t count = 0;
    for (const uint32_t root : joinRoots)
        count += CountLeftNested(root);
    return count;
}

// ---- Text ----

void TOuterJoinRewriter::GetFromText(CText& text, bool useAliases) const
{
    std::string out;
    for (size_t i = 0; i < joinRoots.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        out.append("{");
        out.append("oj ");
        AppendNode(out, joinRoots[i], 0, useAliases);
        out.append("}");
    }
    text.AppendString(out.c_str());
}

// Depth serves only to leave the outermost join without parentheses, as the braces already enclose
// it.
void TOuterJoinRewriter::AppendNode(std::string& out, uint32_t node, uint32_t depth,
                                    bool useAliases) const
{
    const TOJJoinNode& join = joinNodes[node];
    if (join.IsLeaf()) {
        AppendLeaf(out, join.tableId);
        return;
    }
    if (depth > 0)
        out.append("(");
    AppendNode(out, join.left, depth + 1, useAliases);
    out.append(join.kind == TOJJoinNode::kRightOuter ? " RIGHT OUTER JOIN " : " LEFT OUTER JOIN ");
    AppendNode(out, join.right, depth + 1, useAliases);
    out.append(" ON ");
    AppendCondition(out, join, join.sideA.columnId, join.sideB.columnId, useAliases);
    // The most recent pair is on top, so pairs come out newest first.
    for (ListIterators<TOJJoinCols> pair(join.extraPairs); pair; pair.Next()) {
        out.append(" AND ");
        AppendCondition(out, join, pair.Current().outerColumn, pair.Current().innerColumn,
                        useAliases);
    }
    if (depth > 0)
        out.append(")");
}

void TOuterJoinRewriter::AppendLeaf(std::string& out, uint32_t tableId) const
{
    // An id outside the dictionary is written as a placeholder, such as _T7, instead of indexing
    // past the array.
    if (tableId < 1 || tableId > tables.size()) {
        out.append("_T");
        out.append(std::to_string(tableId));
        return;
    }
    const TableEntry& entry = tables[tableId - 1];
    out.append(entry.full);
    out.push_back(' ');
    out.append(entry.alias);
}

void TOuterJoinRewriter::AppendTableName(std::string& out, uint32_t tableId, bool useAliases) const
{
    if (!useAliases || tableId < 1 || tableId > tables.size()) {
        AppendLeaf(out, tableId);
        return;
    }
    const TableEntry& entry = tables[tableId - 1];
    // A table without an alias is named by its full name, so the column is still qualified.
    out.append(entry.alias.empty() ? entry.full : entry.alias);
}

void TOuterJoinRewriter::AppendColumn(std::string& out, uint32_t columnId) const
{
    if (columnId < 1 || columnId > columns.size()) {
        out.append("_C");
        out.append(std::to_string(columnId));
        return;
    }
    out.append(columns[columnId - 1]);
}

// The columns are passed separately from the join so that the first pair and the further pairs
// share this code; the tables are the same for all of them.
void TOuterJoinRewriter::AppendCondition(std::string& out, const TOJJoinNode& join,
                                         uint32_t columnA, uint32_t columnB, bool useAliases) const
{
    out.append("(");
    AppendTableName(out, join.sideA.tableId, useAliases);
    out.append(".");
    AppendColumn(out, columnA);
    out.append("=");
    AppendTableName(out, join.sideB.tableId, useAliases);
    out.append(".");
    AppendColumn(out, columnB);
    out.append(")");
}
