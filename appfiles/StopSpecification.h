// Stand-in: replaced when the Return action lands.
#pragma once

#include "appfiles/QuerySpecification.h"

// Gives the base constructor its type code and its own size; its NextNode returns the end sentinel
// whatever the arguments.
class TStopSpecification : public TQuerySpecification {
public:
    TStopSpecification() : TQuerySpecification(kActionStop, sizeof(TStopSpecification)) {}
    TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                          CText& targetFile, CText& targetAction) override;
};
