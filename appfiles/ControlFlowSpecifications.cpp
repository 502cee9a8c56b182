// Link checks and navigation of the control-flow actions.
#include "appfiles/ControlFlowSpecifications.h"

#include <atomic>
#include <cctype>

#include "metatags/CalcExpression.h"
#include "metatags/MetaTagHandler.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {

// Numbers the loop variables that Link makes up, for the whole process.
std::atomic<uint32_t> g_loopVariableCounter{0};

// The For reads and writes its counter under this one scope name. Both sides must agree, or a pass
// would not find the value left by the one before.
const CText kLocalScope("local");

bool IsContainerNode(const TActionNode* node)
{
    return node != nullptr && node->Action != nullptr && node->Action->IsContainer();
}

bool CameFromBreak(const TActionNode* previous)
{
    // A Break hands control straight to its target, however deep it stands inside it. The target
    // therefore cannot recognise it as a child and has to look at the type of the previous action.
    return previous != nullptr && previous->Action != nullptr &&
           previous->Action->GetTypeCode() == kActionBreak;
}

// An ElseIf or Else stands in a container whose owner is an If or ElseIf.
bool StandsInElseChain(const TActionNode* node)
{
    const TActionNode* container = node->Parent;
    // The root of a tree is its own parent, so a node equal to its container, or a container equal
    // to its owner below, means that the top is reached and there is no chain to stand in.
    if (container == nullptr || container == node || !IsContainerNode(container))
        return false;
    const TActionNode* owner = container->Parent;
    if (owner == nullptr || owner == container || owner->Action == nullptr)
        return false;
    uint32_t code = owner->Action->GetTypeCode();
    return code == kActionIf || code == kActionElseIf;
}

// The value of a text of a For: expanded, then read as a signed number.
int32_t ValueOf(const CText& text, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    // Expansion changes the text in place. The original belongs to the action, which all requests
    // share, so each use works on a copy.
    CText copy(text);
    thread->ExpandMetaTags(&copy, kExpandToEnd, kExpandNormal, false, false, false);
    return ReadLeadingNumber(copy);
}

}  // namespace

bool FirstChildIsContainer(const TActionNode* node)
{
    // A missing first child counts as no container, because IsContainerNode accepts null.
    return node != nullptr && IsContainerNode(node->FirstChild);
}

const char* ComparisonOperatorText(const CText& code)
{
    switch (code.ToFourCharCode()) {
    case FourCharCode("iseq"): return "=";
    case FourCharCode("isnt"): return "!=";
    case FourCharCode("lthn"): return "<";
    case FourCharCode("gthn"): return ">";
    case FourCharCode("lteq"): return "<=";
    case FourCharCode("gteq"): return ">=";
    default: return "";
    }
}

bool EvaluateCondition(const CText& expression, TQueryThread* thread)
{
    // The copy keeps the action's own expression unexpanded, so the next evaluation sees its tags
    // again and not the values of this request.
    CText text(expression);
    CCalcExpression::PrepareExpression(&text);
    CText decimal, currency, thousands;
    if (thread != nullptr) {
        thread->ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, false, false);
        thread->GetDecimalChar(decimal);
        thread->GetCurrencyChar(currency);
        thread->GetThousandsChar(thousands);
    }
    CCalcExpression calculation(thread, decimal, currency, thousands);
    if (calculation.EvaluateToText(&text) != kCalcNoError)
        return false;
    // The test is on the text, not on a number: only the exact result "0" fails. An empty result
    // or "0.0" would count as true.
    return !text.IsEqualString("0");
}

int32_t ReadLeadingNumber(const CText& text)
{
    const char* s = text.GetString();
    uint32_t n = text.GetCharCount();
    uint32_t i = 0;
    // The cast matters because isspace is undefined for negative values, which a plain char above
    // 127 can have.
    while (i < n && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    bool negative = false;
    // Only one sign is taken. In "+-5" the minus then stops the digit loop at once and the result
    // is 0.
    if (i < n && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    // Unsigned arithmetic makes the wrap-around well defined. "-12abc" collects 12, stops at the
    // a, and 0 - 12 gives 4294967284, which reads as -12 once cast.
    uint32_t value = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i)
        value = value * 10u + static_cast<uint32_t>(s[i] - '0');
    return static_cast<int32_t>(negative ? 0u - value : value);
}

// ---- Container and Group ------------------------------------------------------

TActionNode* TContainerSpecification::NextNode(TActionNode* previous, TQueryThread*, bool&, CText&,
                                               CText&)
{
    TActionNode* node = Node;
    if (node == nullptr)
        return &TActionNode::EndSentinel;
    // A previous node that is no child means that control comes from outside, so the list starts
    // at its head. A last or missing child leaves next null and leads on to the owner.
    TActionNode* next = TActionNode::IsChildOf(previous, node) ? previous->NextSibling
                                                               : node->FirstChild;
    if (next != nullptr)
        return next;
    return node->Parent == node ? &TActionNode::EndSentinel : node->Parent;
}

TActionNode* TGroupSpecification::NextNode(TActionNode* previous, TQueryThread*, bool&, CText&,
                                           CText&)
{
    TActionNode* node = Node;
    if (node == nullptr)
        return &TActionNode::EndSentinel;
    // Both tests are needed: the child test catches the normal end of the container, the Break
    // test catches a jump from any depth. Missing either, the group would start its container
    // again.
    bool leaving = CameFromBreak(previous) || TActionNode::IsChildOf(previous, node);
    if (leaving || node->FirstChild == nullptr)
        return node->Parent;
    return node->FirstChild;
}

// ---- If, ElseIf and Else ---------------------------------------------------------

TActionNode* TIfSpecification::NextNode(TActionNode* previous, TQueryThread* thread, bool&, CText&,
                                        CText&)
{
    TActionNode* node = Node;
    if (node == nullptr)
        return &TActionNode::EndSentinel;
    // Back from one of the containers: the chain is done.
    if (TActionNode::IsChildOf(previous, node) || node->FirstChild == nullptr)
        return node->Parent;
    // Evaluation happens only on arrival from outside, since the return from a container is
    // handled above. Changes that the body makes to the condition's values therefore cannot bring
    // the other branch into play.
    if (EvaluateCondition(Expression, thread))
        return node->FirstChild;
    TActionNode* chain = node->FirstChild->NextSibling;
    // An else container without children is skipped in one step. The null test also covers a node
    // with a single child.
    if (m_elseChainEmpty || chain == nullptr)
        return node->Parent;
    return chain;
}

bool TIfSpecification::Link(TZarvoFile*)
{
    if (Node == nullptr)
        return false;
    const TActionNode* first = Node->FirstChild;
    // The order of the tests matters: each sibling is known to exist before its own NextSibling is
    // read.
    if (!IsContainerNode(first) || !IsContainerNode(first->NextSibling) ||
        first->NextSibling->NextSibling != nullptr)
        return false;
    m_elseChainEmpty = first->NextSibling->FirstChild == nullptr;
    return true;
}

bool TElseifSpecification::Link(TZarvoFile* file)
{
    // The null test must come first, as StandsInElseChain reads the node's parent without
    // checking. The If's Link runs last and sets the flag that the inherited NextNode uses.
    return Node != nullptr && StandsInElseChain(Node) && TIfSpecification::Link(file);
}

TActionNode* GroupFormNextNode(TActionNode* node, TActionNode* previous)
{
    if (node == nullptr)
        return &TActionNode::EndSentinel;
    if (TActionNode::IsChildOf(previous, node) || node->FirstChild == nullptr)
        return node->Parent;
    return node->FirstChild;
}

TActionNode* TElseSpecification::NextNode(TActionNode* previous, TQueryThread*, bool&, CText&,
                                          CText&)
{
    return GroupFormNextNode(Node, previous);
}

bool TElseSpecification::Link(TZarvoFile*)
{
    // FirstChildIsContainer is false for a null node, which keeps StandsInElseChain from being
    // called with one.
    return FirstChildIsContainer(Node) && StandsInElseChain(Node);
}

// ---- For --------------------------------------------------------------------------

TActionNode* TForSpecification::NextNode(TActionNode* previous, TQueryThread* thread, bool&,
                                         CText&, CText&)
{
    TActionNode* node = Node;
    if (node == nullptr)
        return &TActionNode::EndSentinel;
    // Without a request there is no variable to count in.
    if (CameFromBreak(previous) || thread == nullptr || node->FirstChild == nullptr)
        return node->Parent;
    TQueryApplication* server = thread->Server();
    if (server == nullptr)
        return node->Parent;
    // The name is expanded anew at every step, so its tags must give the same result throughout
    // the loop for the counter to be found again.
    CText name(LoopVariable);
    thread->ExpandMetaTags(&name, kExpandToEnd, kExpandNormal, false, false, false);

    int32_t counter;
    if (TActionNode::IsChildOf(previous, node)) {
        // A pass has finished: step on from what the variable holds now,
        // which the body may have changed.
        CText current;
        server->GetVariableText(thread, name, kLocalScope, current);
        // With "5" in the variable, Direction -1 and Increment "2", next is 5 + (-1 x 2) = 3. In
        // 64 bits neither the product nor the sum of 32-bit values can overflow.
        int64_t next = static_cast<int64_t>(ReadLeadingNumber(current)) +
                       static_cast<int64_t>(Direction) * ValueOf(Increment, thread);
        // 32-bit wrap-around, as the counter is a 32-bit number.
        counter = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(next)));
        CText text;
        text.AssignLong(counter);
        server->SetVariableText(thread, name, kLocalScope, text);
    } else {
        // Entering: the variable gets the expanded Start text as it is.
        CText start(Start);
        thread->ExpandMetaTags(&start, kExpandToEnd, kExpandNormal, false, false, false);
        counter = ReadLeadingNumber(start);
        // A Start of "01" is thus seen as "01" by the first pass, while the comparison below uses
        // 1. Later passes see the plain number.
        server->SetVariableText(thread, name, kLocalScope, start);
    }
    // Stop is read after the variable is set and again at each step, so its tags may refer to the
    // counter or to values that the body changes.
    int32_t stop = ValueOf(Stop, thread);
    // Counting from 1 to 3 by 1 runs the body for 1, 2 and 3, then leaves with 4 in the variable.
    // A Start already past Stop gives no pass at all. An Increment that reads as 0 does not move
    // the counter.
    bool more = (Direction > 0 && counter <= stop) || (Direction < 0 && counter >= stop);
    return more ? node->FirstChild : node->Parent;
}

bool TForSpecification::Link(TZarvoFile*)
{
    if (LoopVariable.IsEmpty()) {
        LoopVariable = "__loop_var";
        // A number that is unique in the process keeps nested unnamed loops of one request from
        // sharing a counter. The first name made is "__loop_var1", and a name once set is kept if
        // Link runs again.
        LoopVariable.AppendULong(++g_loopVariableCounter);
    }
    return FirstChildIsContainer(Node);
}

// ---- Break ------------------------------------------------------------------------

bool TBreakSpecification::Link(TZarvoFile*)
{
    if (Node == nullptr)
        return false;
    // Only the ancestors below the root are candidates.
    for (TActionNode* n = Node->Parent; n != nullptr && n->Parent != n; n = n->Parent) {
        if (n->Action == nullptr)
            continue;
        uint32_t code = n->Action->GetTypeCode();
        // Containers, If actions and the like are stepped over, so a Break inside an If leaves the
        // loop around that If.
        if (code != kActionFor && code != kActionWhile && code != kActionGroup)
            continue;
        // A label that does not match lets the search go on outwards: with the label "outer", a
        // Break in a While named "inner" inside a For named "Outer" gets the For as its target.
        if (LoopLabel.IsEmpty() || n->Action->GetNameText().IsEqualText(LoopLabel)) {
            m_target = n;
            return true;
        }
    }
    return false;
}

TActionNode* TBreakSpecification::NextNode(TActionNode*, TQueryThread* thread, bool&, CText&, CText&)
{
    // The walk jumps past the objects loops between here and the target:
    // what they hold open is given back now.
    if (thread != nullptr && m_target != nullptr)
        thread->LeaveObjectsLoopsInside(m_target);
    // The target is entered with this Break as the previous node. A For relies on that, since it
    // would otherwise take the jump for a fresh entry and start counting again.
    return m_target;
}
