// Stand-in: replaced when the While action and condition lists land.
#pragma once

#include "appfiles/ExpressionInfo.h"
#include "appfiles/QuerySpecification.h"

// Property ids of a condition record's fields (index counts records from 1)
// and of the expression text.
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
    bool Link(TZarvoFile*) override { return FirstChildIsContainer(Node); }
    bool IsLoop() const override { return true; }
};
