// Stand-in: replaced when the While action and condition lists land.
//
// Condition items: the structured form of an If, ElseIf or While condition
// that the development tool edits beside the expression text.
//
//   TExpressionInfo       one item, the fixed 512-byte record of the legacy
//                         sections ('ifei', 'weit'): four NUL-terminated
//                         fields of 128 bytes (at most 127 characters)
//   TExpressionInfoArray  the items of one action, held by value
#pragma once

#include <cstdint>

#include "base/Arrays.h"
#include "base/Text.h"

inline constexpr uint32_t kExpressionFieldSize = 128;

struct TExpressionInfo {
    char Conjunction[kExpressionFieldSize];
    char ExpLeft[kExpressionFieldSize];
    char Operator[kExpressionFieldSize];
    char ExpRight[kExpressionFieldSize];
};
static_assert(sizeof(TExpressionInfo) == 512, "the stored record is 512 bytes");

class TExpressionInfoArray : public CDynamicArray {
public:
    TExpressionInfoArray() : CDynamicArray(sizeof(TExpressionInfo)) {}
    // Item i inside the array, valid until the array changes; null beyond
    // the end.
    TExpressionInfo* ItemAt(uint32_t i) const { return static_cast<TExpressionInfo*>(ElementAt(i)); }
};

// Builds the expression the items describe and answers true when it differs
// (letter case ignored) from expression.
bool ConditionsToExpression(CText expression, TExpressionInfoArray items);
