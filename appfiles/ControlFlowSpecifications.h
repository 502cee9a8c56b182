// The control-flow actions: containers, If/ElseIf/Else, loops, groups,
// Break, Branch and Return. Each class here carries its type code and record
// size; their conditions, links and navigation are added as their kinds are
// built, and until then they act as the base action does (a container and a
// group already answer what they are).
#pragma once

#include "appfiles/QuerySpecification.h"

class TContainerSpecification : public TQuerySpecification {
public:
    TContainerSpecification() : TQuerySpecification(kActionContainer, sizeof(TContainerSpecification)) {}
    bool IsContainer() const override { return true; }
};

class TIfSpecification : public TQuerySpecification {
public:
    TIfSpecification() : TQuerySpecification(kActionIf, sizeof(TIfSpecification)) {}
};

class TElseifSpecification : public TQuerySpecification {
public:
    TElseifSpecification() : TQuerySpecification(kActionElseIf, sizeof(TElseifSpecification)) {}
};

class TElseSpecification : public TQuerySpecification {
public:
    TElseSpecification() : TQuerySpecification(kActionElse, sizeof(TElseSpecification)) {}
};

class TForSpecification : public TQuerySpecification {
public:
    TForSpecification() : TQuerySpecification(kActionFor, sizeof(TForSpecification)) {}
    bool IsLoop() const override { return true; }
};

class TWhileSpecification : public TQuerySpecification {
public:
    TWhileSpecification() : TQuerySpecification(kActionWhile, sizeof(TWhileSpecification)) {}
    bool IsLoop() const override { return true; }
};

class TGroupSpecification : public TQuerySpecification {
public:
    TGroupSpecification() : TQuerySpecification(kActionGroup, sizeof(TGroupSpecification)) {}
    bool IsGroup() const override { return true; }
};

class TBreakSpecification : public TQuerySpecification {
public:
    TBreakSpecification() : TQuerySpecification(kActionBreak, sizeof(TBreakSpecification)) {}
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

class TStopSpecification : public TQuerySpecification {
public:
    TStopSpecification() : TQuerySpecification(kActionStop, sizeof(TStopSpecification)) {}
};

class TObjectsLoopSpecification : public TQuerySpecification {
public:
    TObjectsLoopSpecification() : TQuerySpecification(kActionObjectsLoop, sizeof(TObjectsLoopSpecification)) {}
};
