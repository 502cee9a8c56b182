// The control-flow actions: containers, If/ElseIf/Else, loops, groups,
// Break, Branch and Return. Each class carries its type code and record
// size, its structure check (Link) and its navigation (NextNode), which the
// request's call stack calls one step at a time: the call stack never runs a
// container or a group, and runs an action that the walk climbs back to only
// when it is a loop.
//
// Ownership and threads: the actions belong to the tree of their file (see
// QueryAction.h). Link runs once, under the process-wide lock, before
// any request walks the tree; after that NextNode only reads the action, and
// what a walk must remember (the loop counter of a For) lives in the
// request's variables, so any number of requests may walk one tree.
#pragma once

#include <cstdint>

#include "appfiles/BranchAction.h"
#include "appfiles/ExpressionInfo.h"
#include "appfiles/LegacyGotoActions.h"
#include "appfiles/QueryAction.h"
#include "appfiles/StopAction.h"
#include "appfiles/WhileAction.h"
#include "threads/Threads.h"

// ComparisonOperatorText (declared with the condition records) is defined
// here with the If actions: "=", "!=", "<", ">", "<=", ">=" for 'iseq',
// 'isnt', 'lthn', 'gthn', 'lteq', 'gteq' read from the code's first four
// characters (letter case respected, characters after the fourth ignored);
// empty for every other code.

// True when the @CALC expression holds for the request: a copy is prepared,
// its tags expanded and it is evaluated; any result but "0" holds. An
// expression that does not evaluate does not hold (the evaluator reports
// why). Without a request nothing is expanded.
bool EvaluateCondition(const CText& expression, TQueryThread* thread) REQUIRES(GetGlobalLock());

// The signed decimal number at the start of text: blanks, an optional sign,
// the digits up to the first other character; 0 when none is readable.
// Wraps like 32-bit arithmetic.
int32_t ReadLeadingNumber(const CText& text);

// Property ids of the For loop (index 0).
enum : int32_t {
    kPropertyLoopVariable = 170,
    kPropertyLoopStart = 171,
    kPropertyLoopStop = 172,
    kPropertyLoopIncrement = 173,
};

// Holds a list of child actions. Never runs: the walk passes through it.
// The root of every tree is a container.
class TContainerSpecification : public TQuerySpecification {
public:
    TContainerSpecification() : TQuerySpecification(kActionContainer, sizeof(TContainerSpecification)) {}
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The next child after previous (when previous is a child), else the
    // first child; at the end of the list the owner, or the end sentinel
    // for the root.
    TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                          CText& targetFile, CText& targetAction) override REQUIRES(GetGlobalLock());
    bool Link(TZarvoFile*) override { return true; }
    bool IsContainer() const override { return true; }
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
};

// The Else chain: an If holds two containers, the actions run when its
// condition holds and the rest of its chain (ElseIf and Else actions).
class TIfSpecification : public TQuerySpecification {
public:
    TIfSpecification() : TIfSpecification(kActionIf, sizeof(TIfSpecification)) {}
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    bool IsEqual(const TQuerySpecification& other) const override;
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;
    // Climbing back from a container: the parent. Otherwise the first
    // container when the condition holds, else the second one, or the
    // parent when the chain is empty.
    TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                          CText& targetFile, CText& targetAction) override REQUIRES(GetGlobalLock());
    // Exactly two containers; records whether the second one is empty.
    bool Link(TZarvoFile* file) override;
    void Describe(CText& kind, CText& detail) const override;
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    // The condition: a @CALC expression, the only thing evaluated.
    CText Expression;
    // The same condition as items that the development tool edits; kept,
    // compared and written back, never evaluated.
    TExpressionInfoArray ExpressionInfo;

protected:
    TIfSpecification(uint32_t typeCode, uint32_t recordSize) : TQuerySpecification(typeCode, recordSize) {}
    // Writes the If's own part into element (created when null, named
    // elementName) and then the base part.
    dom::Element WriteConditionXML(TXmlActionContext& context, dom::Element element,
                                   const char* elementName);

private:
    // Set by Link: the second container has no children. Not copied.
    bool m_elseChainEmpty = false;
};

// An If in the Else chain of an If or ElseIf.
class TElseifSpecification : public TIfSpecification {
public:
    TElseifSpecification() : TIfSpecification(kActionElseIf, sizeof(TElseifSpecification)) {}
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // Stands in the second container of an If or ElseIf, and has the If's
    // shape.
    bool Link(TZarvoFile* file) override;
    void Describe(CText& kind, CText& detail) const override;
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
};

// The road of a group that runs its first child once: that child when
// control arrives from outside, node's parent when it comes back from one
// of node's children (or when node has no child). The Else action and the
// page builders go this way.
TActionNode* GroupFormNextNode(TActionNode* node, TActionNode* previous);

// The unconditional end of an Else chain; one container.
class TElseSpecification : public TQuerySpecification {
public:
    TElseSpecification() : TQuerySpecification(kActionElse, sizeof(TElseSpecification)) {}
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                          CText& targetFile, CText& targetAction) override REQUIRES(GetGlobalLock());
    bool Link(TZarvoFile* file) override;
    void Describe(CText& kind, CText& detail) const override;
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
};

// Runs its container once for every value of a counter kept in a local
// variable of the request; both bounds are inclusive. Every text may hold
// meta tags and is expanded each time it is used.
class TForSpecification : public TQuerySpecification {
public:
    TForSpecification() : TQuerySpecification(kActionFor, sizeof(TForSpecification)) {}
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    bool IsEqual(const TQuerySpecification& other) const override;
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;
    // Entering: the counter starts at Start; after a pass it moves by
    // Direction x Increment. The container while the counter has not passed
    // Stop, else (or after a Break) the parent.
    TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                          CText& targetFile, CText& targetAction) override REQUIRES(GetGlobalLock());
    // Names an unnamed counter "__loop_var<n>" (n counts for the process)
    // and wants a container as first child.
    bool Link(TZarvoFile* file) override;
    bool IsLoop() const override { return true; }
    void Describe(CText& kind, CText& detail) const override;
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    CText Start;
    // 1 counts up, -1 counts down; 0 never runs the body.
    int32_t Direction = 1;
    CText Increment;
    CText Stop;
    CText LoopVariable;

private:
    CText* PropertyField(int32_t id);
};

// Groups a list of actions under a name, so that a Break can leave it.
class TGroupSpecification : public TQuerySpecification {
public:
    TGroupSpecification() : TQuerySpecification(kActionGroup, sizeof(TGroupSpecification)) {}
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The container when entered; the parent after the container or a
    // Break.
    TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                          CText& targetFile, CText& targetAction) override REQUIRES(GetGlobalLock());
    bool Link(TZarvoFile*) override { return FirstChildIsContainer(Node); }
    bool IsGroup() const override { return true; }
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
};

// Leaves the nearest enclosing For, While or Group, or the nearest one
// named LoopLabel (letter case ignored). The target is found by Link.
class TBreakSpecification : public TQuerySpecification {
public:
    TBreakSpecification() : TQuerySpecification(kActionBreak, sizeof(TBreakSpecification)) {}
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    bool IsEqual(const TQuerySpecification& other) const override;
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;
    // The target; its NextNode sees the Break as previous node and leaves.
    TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                          CText& targetFile, CText& targetAction) override REQUIRES(GetGlobalLock());
    bool Link(TZarvoFile* file) override;
    void Describe(CText& kind, CText& detail) const override;
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    TActionNode* GetTarget() const { return m_target; }

    CText LoopLabel;

private:
    // Borrowed from the tree: the loop or group to leave.
    TActionNode* m_target = &TActionNode::EndSentinel;
};
