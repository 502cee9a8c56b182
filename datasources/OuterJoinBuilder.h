// TOuterJoinRewriter: turns the outer joins of one Search action into the
// ODBC outer-join escape of the FROM list, for the DBMSs that have no outer
// join form of their own in the WHERE clause.
//
//   1. GetTableId / GetColumnId name each table (full name and alias) and
//      each column by a small id, in order of first appearance.
//   2. AddOuterJoin grows a forest of table trees: an inner table hangs
//      below its outer table. A table may be the inner table of one outer
//      table only (result 1), and no join may close a cycle (result 3).
//   3. BuildJoinTrees turns each table tree into a left-deep tree of
//      LEFT OUTER JOINs; RotateJoinTrees moves nested joins to the right
//      operand, and MirrorJoinTrees (for drivers with right outer joins)
//      turns a join whose only nested operand is on the left into a RIGHT
//      OUTER JOIN with that operand on the right, so that nesting goes to
//      the right wherever the driver allows it.
//   4. GetFromText writes one "{oj ...}" group per tree.
//
// The trees are kept as arrays of nodes linked by index; a link to a node
// of the same array is its position, and a table node is its own parent
// while it has none. Dictionaries answer in constant time, so filling the
// rewriter stays linear in the number of join records.
//
// Ownership and threads: the rewriter owns its nodes and texts and lives for
// one call of TODBCSelectGenerator::BuildOuterJoins, on the request's thread
// under the process-wide lock; nothing in it is shared.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Lists.h"
#include "base/Text.h"

// One further column pair of a join.
struct TOJJoinCols {
    uint32_t outerColumn = 0;
    uint32_t innerColumn = 0;
};

// A table that takes part in an outer join.
struct TOJTableNode {
    uint32_t tableId = 0;
    uint32_t innerColumn = 0;  // this table's column in the join with its parent
    uint32_t outerColumn = 0;  // the parent's column in that join
    uint8_t joined = 0;        // 1 while the table hangs below a parent
    // Further column pairs of the same join; the most recent on top.
    Stacks<TOJJoinCols> extraPairs;
    uint32_t parent = 0;             // own index while a root
    std::vector<uint32_t> children;  // the inner tables, in join order
};

// One side of an ON condition.
struct TOJSide {
    uint32_t tableId = 0;
    uint32_t columnId = 0;
};

// A join expression: a leaf names a table, a join has two operands.
struct TOJJoinNode {
    static constexpr uint8_t kLeftOuter = 1;
    static constexpr uint8_t kRightOuter = 2;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    uint32_t tableId = 0;  // a leaf's table; 0 for a join
    uint8_t kind = kLeftOuter;
    TOJSide sideA;
    TOJSide sideB;
    // Further column pairs: side A's column in outerColumn, side B's in
    // innerColumn; written from the top.
    Stacks<TOJJoinCols> extraPairs;
    uint32_t parent = kNone;
    uint32_t left = kNone;
    uint32_t right = kNone;

    bool IsLeaf() const { return tableId != 0; }
};

class TOuterJoinRewriter {
public:
    // Results of AddOuterJoin.
    static constexpr int kAdded = 0;
    static constexpr int kInnerOfSeveral = 1;
    static constexpr int kCycle = 3;

    // The id of the table full with alias (exact letter case); ids count from
    // 1 in order of first appearance.
    uint32_t GetTableId(const CText& full, const CText& alias);
    // The id of a column text (exact letter case), from 1.
    uint32_t GetColumnId(const CText& column);

    // Joins inner (table, column) below outer (table, column). A second join
    // of the same two tables adds its columns to the first. A table joined to
    // itself counts as a cycle.
    int AddOuterJoin(TOJSide outer, TOJSide inner);
    // The number of tables of the largest table tree.
    uint32_t GetLargestTreeSize() const;

    void BuildJoinTrees();
    void RotateJoinTrees();
    void MirrorJoinTrees();
    // The number of joins whose left operand is a join.
    uint32_t CountLeftNestedJoins() const;
    // Appends the groups, separated by ',', to text. With useAliases the ON
    // conditions name tables by their aliases.
    void GetFromText(CText& text, bool useAliases) const;

private:
    struct TableEntry {
        std::string full;
        std::string alias;
    };

    uint32_t NewTableNode(uint32_t tableId);
    void HangBelow(uint32_t child, uint32_t parent, TOJSide outer, TOJSide inner);
    void RemoveRoot(uint32_t node);
    bool IsAncestor(uint32_t ancestor, uint32_t node) const;
    uint32_t TreeSize(uint32_t node) const;

    uint32_t NewJoinNode(const TOJJoinNode& node);
    void SetOperands(uint32_t join, uint32_t left, uint32_t right);
    uint32_t Convert(uint32_t tableNode);
    uint32_t Rotate(uint32_t join);
    void Mirror(uint32_t join);
    uint32_t CountLeftNested(uint32_t node) const;

    void AppendNode(std::string& out, uint32_t node, uint32_t depth, bool useAliases) const;
    void AppendLeaf(std::string& out, uint32_t tableId) const;
    void AppendTableName(std::string& out, uint32_t tableId, bool useAliases) const;
    void AppendColumn(std::string& out, uint32_t columnId) const;
    void AppendCondition(std::string& out, const TOJJoinNode& join, uint32_t columnA,
                         uint32_t columnB, bool useAliases) const;

    std::vector<TableEntry> tables;                      // id - 1
    std::unordered_map<std::string, uint32_t> tableIds;  // "full,alias" -> id
    std::vector<std::string> columns;                    // id - 1
    std::unordered_map<std::string, uint32_t> columnIds;

    std::vector<TOJTableNode> tableNodes;
    std::vector<uint32_t> nodeOfTable;  // table id -> node index, kNone without
    std::vector<uint32_t> tableRoots;   // in the order they became roots

    std::vector<TOJJoinNode> joinNodes;
    std::vector<uint32_t> joinRoots;  // the rewritten trees, same order
};
