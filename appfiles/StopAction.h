// TStopSpecification: the Return action ('stop', element "ReturnAction").
// It runs like any action without an executor (its output texts and
// assignments) and then ends the action tree of the current call frame:
// control goes back to the calling frame, or the request's actions end in
// the outermost one. It stores nothing beyond the common action fields and
// may not have children (the base link check).
#pragma once

#include "appfiles/QueryAction.h"

class TStopSpecification : public TQuerySpecification {
public:
    TStopSpecification() : TQuerySpecification(kActionStop, sizeof(TStopSpecification)) {}
    // A new Return when target is null, then the base fields.
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // Always the end sentinel: the call stack ends the frame.
    TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                          CText& targetFile, CText& targetAction) override REQUIRES(GetGlobalLock());
    void Describe(CText& kind, CText& detail) const override;
    // A new "ReturnAction" appended to "Actions" when element is null; then
    // the common part.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
};
