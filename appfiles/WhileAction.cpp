/*
 * Implements a loop action whose repetition comes from the tree walk: whenever control reaches
 * NextNode, it evaluates the expression again and answers with the first child or, to leave the
 * loop, with the parent. The expression text alone decides this. The list of condition records is
 * stored, compared and converted beside it, and is open to an editor through the property methods.
 * Those count records from 1, while the list itself counts from 0.
 */
#include "appfiles/WhileAction.h"

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "base/DiskFile.h"
#include "metatags/CalcExpression.h"
#include "server/QueryThread.h"

namespace {

// The field of a record a property id names.
char (&RecordField(TExpressionInfo& item, int32_t id))[kExpressionFieldSize]
{
    // Returning a reference to the array keeps its size in the type. The default case covers
    // ExpRight, so callers first make sure with IsRecordProperty that the id names a record field.
    switch (id) {
    case kPropertyConjunction: return item.Conjunction;
    case kPropertyExpLeft: return item.ExpLeft;
    case kPropertyOperator: return item.Operator;
    default: return item.ExpRight;
    }
}

bool IsRecordProperty(int32_t id)
{
    // Relies on the four ids being consecutive, from Conjunction to ExpRight; NextProperty steps
    // through them on the same assumption.
    return id >= kPropertyConjunction && id <= kPropertyExpRight;
}

}  // namespace

TQuerySpecification* TWhileSpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr)
        target = new TWhileSpecification();
    TQuerySpecification::Clone(target);
    // The base fields are copied whatever the target's class; the loop's own fields need a target
    // that is a While action.
    if (auto* copy = dynamic_cast<TWhileSpecification*>(target)) {
        copy->Expression.AssignText(Expression);
        copy->Conditions = Conditions;
    }
    return target;
}

bool TWhileSpecification::IsEqual(const TQuerySpecification& other) const
{
    if (!TQuerySpecification::IsEqual(other))
        return false;
    const auto* loop = dynamic_cast<const TWhileSpecification*>(&other);
    return loop != nullptr && SameBytes(Expression, loop->Expression) &&
           Conditions.IsEqual(loop->Conditions);
}

int16_t TWhileSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                               uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    if (tag == kSectionWhileConditions)
        return ReadCountedRecords(stream, tag, offset, length, Conditions);
    if (tag != kSectionWhileExpression)
        return TQuerySpecification::ReadBinarySection(stream, tag, offset, length);
    // The bounds are checked before the read, and the stored expression changes only if the read
    // succeeds.
    if (!FitsInStream(stream, offset, length))
        return kDiskFileFailure;
    CText text;
    int16_t status = stream->ReadText(tag, offset, length, &text);
    if (status == kDiskFileOk)
        Expression.AssignText(text);
    return status;
}

int16_t TWhileSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                 TSectionMap* map)
{
    if (stream == nullptr || map == nullptr)
        return kDiskFileFailure;
    uint32_t length = 0;
    if (!Expression.IsEmpty()) {
        stream->WriteText(kSectionWhileExpression, offset, &length, &Expression, true);
        AddSectionMapEntry(*map, kSectionWhileExpression, offset, length);
        offset += length;
    }
    // Unlike the expression, the conditions get their section even when the list is empty. The
    // variable length is reused, so the expression's map entry and offset step have to be finished
    // before this call.
    WriteCountedRecords(stream, offset, length, kSectionWhileConditions, Conditions);
    AddSectionMapEntry(*map, kSectionWhileConditions, offset, length);
    offset += length;
    return TQuerySpecification::WriteBinarySections(stream, offset, map);
}

bool TWhileSpecification::EvaluateCondition(TQueryThread* thread) const
{
    if (thread == nullptr)
        return false;
    // Works on a copy because the steps below rewrite the text in place, and the stored expression
    // must still hold its meta tags for the next pass of the loop.
    CText condition(Expression);
    CCalcExpression::PrepareExpression(&condition);
    thread->ExpandMetaTags(&condition, kExpandToEnd, kExpandNormal, false, false, false);
    // An empty condition is false: the body never runs.
    if (condition.IsEmpty())
        return false;
    CText decimal, currency, thousands;
    // The number format comes from the thread, so the calculation follows the settings of the
    // running request.
    thread->GetDecimalChar(decimal);
    thread->GetCurrencyChar(currency);
    thread->GetThousandsChar(thousands);
    CCalcExpression calculation(thread, decimal, currency, thousands);
    // A calculation error counts as false, so a faulty expression ends the loop and does not
    // repeat it.
    if (calculation.EvaluateToText(&condition) != kCalcNoError)
        return false;
    // The result is compared as text: exactly "0" is false, and any other result, such as "1" or
    // "-1", is true.
    return !condition.IsEqualString("0");
}

TActionNode* TWhileSpecification::NextNode(TActionNode* previous, TQueryThread* thread, bool&,
                                           CText&, CText&)
{
    if (Node == nullptr)
        return &TActionNode::EndSentinel;
    // A Break leaves the loop before the condition is looked at, so its meta tags are not expanded
    // once more.
    if (previous != nullptr && previous->Action != nullptr &&
        previous->Action->GetTypeCode() == kActionBreak)
        return Node->Parent;
    // The child is tested first, so a loop without a body is left at once, without evaluating its
    // condition. There is no pass limit here: the loop goes on until the condition turns false or
    // control leaves it in another way.
    if (Node->FirstChild != nullptr && EvaluateCondition(thread))
        return Node->FirstChild;
    return Node->Parent;
}

void TWhileSpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[While Loop Action] ");
    detail.Empty();
}

int32_t TWhileSpecification::NextProperty(int32_t& id, int32_t& index)
{
    if (id == kPropertyErrorOutput) {
        // Without condition records the walk ends after the error output, even if there is an
        // expression.
        if (Conditions.GetCount() == 0)
            return kPropertyEnd;
        if (!ConditionsToExpression(Expression, Conditions)) {
            // The walk starts at ExpLeft and so skips the conjunction of record 1, which has no
            // record before it to join. Later records start with their conjunction.
            id = kPropertyExpLeft;
            index = 1;
        } else {
            id = kPropertyExpression;
            index = 0;
        }
        return kPropertyOk;
    }
    if (id >= kPropertyConjunction && id < kPropertyExpRight) {
        ++id;
        return kPropertyOk;
    }
    if (id == kPropertyExpRight) {
        // The index is the number of the record just finished. With two records, index 1 passes (1
        // < 2) and leads to the conjunction of record 2; index 2 fails and ends the walk.
        if (index >= 0 && static_cast<uint32_t>(index) < Conditions.GetCount()) {
            id = kPropertyConjunction;
            ++index;
            return kPropertyOk;
        }
        return kPropertyEnd;
    }
    return TQuerySpecification::NextProperty(id, index);
}

bool TWhileSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    // An index of 0 or less is refused before the cast, which also protects the index - 1 in
    // GetProperty and SetProperty from wrapping.
    if (IsRecordProperty(id))
        return index >= 1 && static_cast<uint32_t>(index) <= Conditions.GetCount();
    return id == kPropertyExpression || TQuerySpecification::IsValidProperty(id, index);
}

int32_t TWhileSpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    if (id == kPropertyExpression) {
        text.AssignText(Expression);
        return kPropertyOk;
    }
    if (!IsRecordProperty(id))
        return TQuerySpecification::GetProperty(text, id, index);
    if (!IsValidProperty(id, index))
        return kPropertyUnknown;
    // Reading works on a copy of the record, while SetProperty writes through ElementAt into the
    // list itself.
    TExpressionInfo item;
    Conditions.GetAt(static_cast<uint32_t>(index - 1), item);
    text = GetExpressionField(RecordField(item, id));
    return kPropertyOk;
}

int32_t TWhileSpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    if (id == kPropertyExpression) {
        if (text != nullptr)
            Expression.AssignText(*text);
        return kPropertyOk;
    }
    if (!IsRecordProperty(id))
        return TQuerySpecification::SetProperty(text, id, index);
    if (!IsValidProperty(id, index))
        return kPropertyUnknown;
    // A null text changes nothing and still gives Ok, but only after the id and index have been
    // found valid.
    if (text != nullptr)
        SetExpressionField(RecordField(*Conditions.ElementAt(static_cast<uint32_t>(index - 1)), id),
                           *text);
    return kPropertyOk;
}

dom::Element TWhileSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    dom::Document& document = context.document;
    if (element.IsNull()) {
        element = document.createElement("WhileAction");
        if (element.IsNull())
            return element;
        context.actions.appendChild(element);
    }
    if (!Expression.IsEmpty())
        WriteTextElement(document, element, "Expression", Expression);
    for (uint32_t i = 0; i < Conditions.GetCount(); ++i) {
        const TExpressionInfo& item = *Conditions.ElementAt(i);
        dom::Element info = document.createElement("ExpressionInfo");
        // A failure here returns a null element although the action element and earlier records
        // are already in the document.
        if (info.IsNull())
            return info;
        element.appendChild(info);
        CText conjunction = GetExpressionField(item.Conjunction);
        // The conjunction attribute is left out when empty, whereas the operator is written even
        // then.
        if (!conjunction.IsEmpty())
            info.setAttribute("Conjunction", conjunction);
        info.setAttribute("Operator", GetExpressionField(item.Operator));
        WriteTextElement(document, info, "ExpLeft", GetExpressionField(item.ExpLeft));
        WriteTextElement(document, info, "ExpRight", GetExpressionField(item.ExpRight));
    }
    return TQuerySpecification::WriteXML(context, element);
}

int16_t TWhileSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    ReadChildElementText(element, "Expression", Expression);
    CChildElementIterator infos(element, "ExpressionInfo");
    for (dom::Element info = infos.First(); !info.IsNull(); info = infos.Next()) {
        TExpressionInfo item;
        // Every field is cut to what it holds, attributes as well as the
        // operand elements.
        SetExpressionField(item.Conjunction, info.getAttribute("Conjunction"));
        SetExpressionField(item.Operator, info.getAttribute("Operator"));
        CText operand;
        ReadChildElementText(info, "ExpLeft", operand);
        SetExpressionField(item.ExpLeft, operand);
        ReadChildElementText(info, "ExpRight", operand);
        SetExpressionField(item.ExpRight, operand);
        // Appending keeps the document order, which is also the order in which WriteXML writes the
        // records and the properties number them.
        Conditions.Append(item);
    }
    return TQuerySpecification::ReadXML(context, element);
}
