// Stand-in: replaced when the While action and condition lists land.
#include "appfiles/ExpressionInfo.h"

#include <cstring>
#include <string>

#include "appfiles/ControlFlowSpecifications.h"
#include "metatags/FlowTags.h"

namespace {

CText FieldText(const char* field)
{
    CText text;
    text.AssignBytes(field, static_cast<uint32_t>(strnlen(field, kExpressionFieldSize)));
    return text;
}

}  // namespace

bool ConditionsToExpression(CText expression, TExpressionInfoArray items)
{
    std::string built;
    for (uint32_t i = 0; i < items.GetCount(); ++i) {
        const TExpressionInfo* item = items.ItemAt(i);
        std::string conjunction(item->Conjunction, strnlen(item->Conjunction, kExpressionFieldSize));
        while (!conjunction.empty() && conjunction.back() == ' ')
            conjunction.pop_back();
        if (!conjunction.empty())
            built += " " + conjunction + " ";
        CText left = FieldText(item->ExpLeft);
        QuoteTagValue(left);
        std::string condition(left.GetString(), left.GetCharCount());
        CText code = FieldText(item->Operator);
        if (std::strncmp(item->Operator, "iemp", 4) == 0) {
            condition = "!LEN(" + condition + ")";
        } else if (std::strncmp(item->Operator, "nemp", 4) == 0) {
            condition = "LEN(" + condition + ")";
        } else {
            CText right = FieldText(item->ExpRight);
            QuoteTagValue(right);
            CText comparison = ComparisonOperatorText(code);
            condition.append(comparison.GetString(), comparison.GetCharCount());
            condition.append(right.GetString(), right.GetCharCount());
        }
        built += "(" + condition + ")";
    }
    CText rebuilt;
    rebuilt.AssignBytes(built.data(), static_cast<uint32_t>(built.size()));
    return !rebuilt.IsEqualText(expression);
}
