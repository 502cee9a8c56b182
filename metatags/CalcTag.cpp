/*
 * Runs the tag from attributes to output text. The expression is prepared, expanded and evaluated
 * in the same CText, which ends up holding the result; a successful result may then pass through
 * the format step.
 */
#include "metatags/CalcTag.h"

#include "base/Text.h"
#include "metatags/CalcExpression.h"
#include "metatags/FormatAttribute.h"
#include "metatags/KeywordTexts.h"
#include "metatags/TagIterator.h"
#include "server/QueryThread.h"

void ApplyCalcResultFormat(TQueryThread* thread, const CText& format, CText* result)
{
    // A result has no input format of its own: FORMAT reads it as written.
    ApplyFormatAttribute(thread, result, &format, nullptr, "CALC");
}

bool CalcTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
             TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;

    CText expression;
    CText precision;
    tag->GetAttribute(&AttributeKeyword(kAttrEXPR), 1, &expression, true);
    tag->GetAttribute(&AttributeKeyword(kAttrPRECISION), 0, &precision, true);
    // Must come before the expansion: the markers go around tags as written, so that an expanded
    // value stays one operand.
    CCalcExpression::PrepareExpression(&expression);
    thread->ExpandMetaTags(&expression, kExpandToEnd, kExpandNormal, false, false, false);
    thread->ExpandMetaTags(&precision, kExpandToEnd, kExpandNormal, false, false, false);
    // Nothing to evaluate counts as handled: out is left untouched.
    if (expression.IsEmpty())
        return true;

    CText decimal, currency, thousands;
    thread->GetDecimalChar(decimal);
    thread->GetCurrencyChar(currency);
    thread->GetThousandsChar(thousands);
    CCalcExpression calculation(thread, precision, decimal, currency, thousands);
    // FORMAT is fetched and expanded after success alone; otherwise the text goes out as
    // EvaluateToText left it.
    if (calculation.EvaluateToText(&expression) == kCalcNoError) {
        CText format;
        if (tag->GetAttribute(&AttributeKeyword(kAttrFORMAT), 0, &format, true)) {
            thread->ExpandMetaTags(&format, kExpandToEnd, kExpandNormal, false, false, false);
            ApplyCalcResultFormat(thread, format, &expression);
        }
    }
    out->AssignText(expression);
    return true;
}
