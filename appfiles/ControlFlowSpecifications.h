// The control-flow actions: containers, If/ElseIf/Else, loops, groups,
// Break, Branch and Return. Each class carries its type code and record
// size, its structure check (Link) and, where it needs no condition, its
// navigation (NextNode). Conditions, loop counters and branch targets come
// with their kinds; until then If, While and For leave as a plain action
// does (to their container) and never enter their bodies.
#pragma once

#include "appfiles/QuerySpecification.h"

class TContainerSpecification : public TQuerySpecification {
public:
    TContainerSpecification() : TQuerySpecification(kActionContainer, sizeof(TContainerSpecification)) {}
    bool Link(TZarvoFile*) override { return true; }
    TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                          CText& targetFile, CText& targetAction) override;
    bool IsContainer() const override { return true; }
};

class TIfSpecification : public TQuerySpecification {
public:
    TIfSpecification() : TQuerySpecification(kActionIf, sizeof(TIfSpecification)) {}
    bool Link(TZarvoFile* file) override;
};

class TElseifSpecification : public TQuerySpecification {
public:
    TElseifSpecification() : TQuerySpecification(kActionElseIf, sizeof(TElseifSpecification)) {}
    bool Link(TZarvoFile* file) override;
};

class TElseSpecification : public TQuerySpecification {
public:
    TElseSpecification() : TQuerySpecification(kActionElse, sizeof(TElseSpecification)) {}
    bool Link(TZarvoFile* file) override;
};

class TForSpecification : public TQuerySpecification {
public:
    TForSpecification() : TQuerySpecification(kActionFor, sizeof(TForSpecification)) {}
    bool Link(TZarvoFile*) override { return FirstChildIsContainer(Node); }
    bool IsLoop() const override { return true; }
};

class TGroupSpecification : public TQuerySpecification {
public:
    TGroupSpecification() : TQuerySpecification(kActionGroup, sizeof(TGroupSpecification)) {}
    bool Link(TZarvoFile*) override { return FirstChildIsContainer(Node); }
    TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                          CText& targetFile, CText& targetAction) override;
    bool IsGroup() const override { return true; }
};

class TBreakSpecification : public TQuerySpecification {
public:
    TBreakSpecification() : TQuerySpecification(kActionBreak, sizeof(TBreakSpecification)) {}
    bool Link(TZarvoFile* file) override;
    TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                          CText& targetFile, CText& targetAction) override;

private:
    // The loop or group the Break leaves, found by Link.
    TActionNode* m_exit = nullptr;
};

class TBranchSpecification : public TQuerySpecification {
public:
    TBranchSpecification() : TQuerySpecification(kActionBranch, sizeof(TBranchSpecification)) {}
};

class TControlFlowSpecification : public TQuerySpecification {
public:
    TControlFlowSpecification() : TQuerySpecification(kActionGoto, sizeof(TControlFlowSpecification)) {}
};

class TBranchTrueSpecification : public TQuerySpecification {
public:
    TBranchTrueSpecification() : TQuerySpecification(kActionBranchTrue, sizeof(TBranchTrueSpecification)) {}
};

class TBranchFalseSpecification : public TQuerySpecification {
public:
    TBranchFalseSpecification() : TQuerySpecification(kActionBranchFalse, sizeof(TBranchFalseSpecification)) {}
};

class TObjectsLoopSpecification : public TQuerySpecification {
public:
    TObjectsLoopSpecification() : TQuerySpecification(kActionObjectsLoop, sizeof(TObjectsLoopSpecification)) {}
    bool Link(TZarvoFile*) override { return FirstChildIsContainer(Node); }
};
