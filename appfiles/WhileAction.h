// TWhileSpecification: the While action ('whil', element "WhileAction"). It
// repeats its body, the container that is its first child, while its
// condition holds. The condition is an expression of the @CALC language
// that may carry meta tags; it is expanded and evaluated every time control
// comes back to the While (on entry and after every pass of the body).
// Conditions keeps the condition's structured form for the editor; at run
// time only Expression counts.
//
// Shared by all requests after loading: NextNode builds its evaluation on
// the stack and changes nothing in the action.
#pragma once

#include "appfiles/ExpressionInfo.h"
#include "appfiles/QueryAction.h"
#include "threads/Threads.h"

// Legacy sections of the While record.
inline constexpr uint32_t kSectionWhileExpression = FourCharCode("lexp");
inline constexpr uint32_t kSectionWhileConditions = FourCharCode("weit");

// Property ids of a condition record's fields (index counts records from 1)
// and of the expression text (index 0).
enum : int32_t {
    kPropertyConjunction = 40,
    kPropertyExpLeft = 41,
    kPropertyOperator = 42,
    kPropertyExpRight = 43,
    kPropertyExpression = 45,
};

class TWhileSpecification : public TQuerySpecification {
public:
    TWhileSpecification() : TQuerySpecification(kActionWhile, sizeof(TWhileSpecification)) {}

    // Virtual operations, in slot order.
    // A new While when target is null; the base fields, Expression and every
    // condition record (a target of another class gets the base fields).
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The base comparison, Expression exactly, and the records field by
    // field, exactly.
    bool IsEqual(const TQuerySpecification& other) const override;
    // 'lexp' (the expression text) and 'weit' (the counted records), then
    // the base sections.
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;
    // After a Break: the parent (the loop is left). Otherwise the condition
    // is evaluated on thread: a result other than "0" enters the body (the
    // first child), "0" or an evaluation error (reported by the evaluator)
    // leaves to the parent.
    TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                          CText& targetFile, CText& targetAction) override REQUIRES(GetGlobalLock());
    // The first child must be a container.
    bool Link(TZarvoFile*) override { return FirstChildIsContainer(Node); }
    bool IsLoop() const override { return true; }
    void Describe(CText& kind, CText& detail) const override;
    // Property protocol: the base's ids 1 to 5, then, when the records still
    // describe Expression, the records' fields (40 to 43, index from 1, the
    // first record's conjunction left out), otherwise Expression (45).
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    // Fields of records are cut to 127 characters.
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;
    // "WhileAction": an "Expression" text element (when not empty), one
    // "ExpressionInfo" per record, then the common part.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    // Evaluates the condition on thread as NextNode does: true to run the
    // body.
    bool EvaluateCondition(TQueryThread* thread) const REQUIRES(GetGlobalLock());

    CText Expression;
    TExpressionInfoArray Conditions;
};
