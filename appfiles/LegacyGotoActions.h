// The conditional jumps of the older binary record form:
//
//   TControlFlowSpecification  'goto': jumps always when its operator is
//                               empty, "iseq" or "isnt", else when the
//                               comparison holds
//   TBranchTrueSpecification   'brtr': jumps when the comparison holds
//   TBranchFalseSpecification  'brfa': jumps when it does not hold
//
// A jump continues the walk at the action named by the target name (any
// action of the file, at any level) or, without a target name, ends the
// walk of the file (the caller's frame resumes). The comparison is
// evaluated afresh on every visit. The three have no XML element of their
// own: the comparison and the target belong to the binary form only.
//
// Ownership: the target node is borrowed from the tree that holds the
// action. After Link the action is only read, by any number of requests.
#pragma once

#include <cstdint>

#include "appfiles/QueryAction.h"
#include "threads/Threads.h"

// Legacy sections of the jump records.
inline constexpr uint32_t kSectionGotoTarget = FourCharCode("goto");
inline constexpr uint32_t kSectionGotoComparison = FourCharCode("comp");

// The comparison block: operator code, left and right operand, each a
// NUL-terminated text in a field of 128 bytes (older files: 32 bytes).
inline constexpr uint32_t kComparisonFieldSize = 128;
inline constexpr uint32_t kComparisonBlockSize = 3 * kComparisonFieldSize;
inline constexpr uint32_t kOldComparisonFieldSize = 32;

class TControlFlowSpecification : public TQuerySpecification {
public:
    TControlFlowSpecification()
        : TControlFlowSpecification(kActionGoto, sizeof(TControlFlowSpecification))
    {
    }

    // Virtual operations, in slot order.
    // A new action of this class when target is null; the base fields, the
    // comparison block, the target name and the linked target.
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // 'goto' (the target name) and 'comp' (the comparison block; a block
    // that is not 384 bytes is the older 96-byte form), then the base
    // sections.
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    // 'goto' when the target name is not empty, 'comp' always.
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;
    // No jump: the parent (the walk goes on after this action). A jump: the
    // linked target, or the end node without a target name.
    TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                          CText& targetFile, CText& targetAction) override REQUIRES(GetGlobalLock());
    // True without a target name; otherwise the named action (letter case
    // ignored, any level) must exist. The action has no children.
    bool Link(TZarvoFile* file) override;
    // Whether the jump is taken on thread; replaced by the subclasses.
    virtual bool IsConditionMet(TQueryThread* thread) const REQUIRES(GetGlobalLock());

    // The comparison on thread: the operator (meta tags expanded, first four
    // characters lower-cased) compares the operands, each expanded unless it
    // is quoted (a quoted operand loses its quotes and is taken literally).
    // With always set, or an empty operator, it holds without comparing.
    // Codes other than the six comparisons never hold.
    bool EvaluateComparison(TQueryThread* thread, bool always) const REQUIRES(GetGlobalLock());
    // Copies the 384-byte comparison block into buffer.
    void CopyComparisonBlock(char* buffer) const;
    // Sets the block's three texts, each cut to 127 characters.
    void SetComparison(const CText& op, const CText& left, const CText& right);

    TActionNode* GetTarget() const { return m_target; }

    // The action to continue at; empty: end the walk of the file.
    CText TargetName;

protected:
    TControlFlowSpecification(uint32_t typeCode, uint32_t recordSize)
        : TQuerySpecification(typeCode, recordSize)
    {
    }

private:
    char m_comparison[kComparisonBlockSize] = {};
    // Borrowed from the tree: the named action, set by Link.
    TActionNode* m_target = nullptr;
};

class TBranchTrueSpecification : public TControlFlowSpecification {
public:
    TBranchTrueSpecification()
        : TControlFlowSpecification(kActionBranchTrue, sizeof(TBranchTrueSpecification))
    {
    }
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    bool IsConditionMet(TQueryThread* thread) const override REQUIRES(GetGlobalLock());
};

class TBranchFalseSpecification : public TControlFlowSpecification {
public:
    TBranchFalseSpecification()
        : TControlFlowSpecification(kActionBranchFalse, sizeof(TBranchFalseSpecification))
    {
    }
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // An empty operator therefore never jumps.
    bool IsConditionMet(TQueryThread* thread) const override REQUIRES(GetGlobalLock());
};
