// The legacy conditional jumps: the comparison, the jump, and the binary
// record.
#include "appfiles/LegacyGotoActions.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "appfiles/AppFileErrors.h"
#include "appfiles/ExpressionInfo.h"
#include "appfiles/SectionHelpers.h"
#include "appfiles/ZarvoFile.h"
#include "base/DiskFile.h"
#include "metatags/CalcExpression.h"
#include "metatags/MetaTagHandler.h"
#include "server/QueryThread.h"

namespace {

// Decides at run time whether a jump is taken and where the walk goes on, and keeps the jump's
// comparison in one fixed block of three text fields. Link must run after loading, because it
// turns TargetName into the node that NextNode returns. On each visit NextNode asks
// IsConditionMet, which the two branch classes replace, and all versions end in
// EvaluateComparison. Operator and operands are expanded on the requesting thread at that moment,
// so the same action can jump for one request and not for another. Evaluation needs the global
// lock.
constexpr uint32_t kCodeNone = FourCharCode("none");

// Without a thread the text stays as written, meta tags included.
void Expand(CText& text, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (thread != nullptr)
        thread->ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, false, false);
}

// The operator text expanded and lower-cased; its code is its first four
// characters, 'none' when it is empty.
uint32_t OperatorCode(const char* field, TQueryThread* thread, CText& text) REQUIRES(GetGlobalLock())
{
    // The expanded text is also handed back through text, because the debug row shows the
    // operator. Lower-casing makes "ISEQ" and "iseq" give the same code.
    text = FixedFieldText(field, kComparisonFieldSize);
    Expand(text, thread);
    if (text.IsEmpty())
        return kCodeNone;
    text.ToLower();
    return text.ToFourCharCode();
}

// An operand: a quoted one is taken literally without its quotes, any
// other has its meta tags expanded.
CText Operand(const char* field, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    CText text = FixedFieldText(field, kComparisonFieldSize);
    // Quoting is tested on the stored text, before any expansion, so quotes that a meta tag
    // produces do not make an operand literal.
    if (text.IsQuoted())
        text.Unquote();
    else
        Expand(text, thread);
    return text;
}

bool ShowsDebugRows(TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    return thread != nullptr && thread->GetLoggingLevel() >= 3;
}

}  // namespace

// ---- The comparison ---------------------------------------------------------------

bool TControlFlowSpecification::EvaluateComparison(TQueryThread* thread, bool always) const
{
    CText op;
    const uint32_t code = OperatorCode(m_comparison, thread, op);
    // An operator spelled "none" gives the same code as an empty one and also holds. The operands
    // are neither expanded nor compared on this path.
    if (always || code == kCodeNone) {
        if (ShowsDebugRows(thread))
            thread->AddDebugRow(CText("[Branch] Branch always"));
        return true;
    }
    // The block holds the operator at byte 0, the left operand at 128 and the right one at 256.
    const CText left = Operand(m_comparison + kComparisonFieldSize, thread);
    const CText right = Operand(m_comparison + 2 * kComparisonFieldSize, thread);
    if (ShowsDebugRows(thread)) {
        CText row("[Branch] Testing \"");
        row.AppendText(left).AppendChar('"').AppendString(ComparisonOperatorText(op));
        row.AppendChar('"').AppendText(right).AppendChar('"');
        thread->AddDebugRow(row);
    }
    // The separators come from the thread; without one they stay empty.
    CText decimal, currency, thousands;
    if (thread != nullptr) {
        thread->GetDecimalChar(decimal);
        thread->GetCurrencyChar(currency);
        thread->GetThousandsChar(thousands);
    }
    CCalcExpression calculation(thread, decimal, currency, thousands);
    const int32_t r = calculation.CompareValues(left, right);
    // Only the sign of r counts. When r is -1, "isnt", "lthn" and "lteq" hold and the other three
    // do not.
    switch (code) {
    case FourCharCode("iseq"): return r == 0;
    case FourCharCode("isnt"): return r != 0;
    case FourCharCode("lthn"): return r < 0;
    case FourCharCode("gthn"): return r > 0;
    case FourCharCode("lteq"): return r <= 0;
    case FourCharCode("gteq"): return r >= 0;
    default: return false;
    }
}

// For a plain goto, "iseq" and "isnt" set always and so jump without comparing; "lthn", for
// example, is really tested. The operator is expanded here and again inside EvaluateComparison.
bool TControlFlowSpecification::IsConditionMet(TQueryThread* thread) const
{
    CText op;
    const uint32_t code = OperatorCode(m_comparison, thread, op);
    const bool always = code == FourCharCode("iseq") || code == FourCharCode("isnt");
    return EvaluateComparison(thread, always);
}

bool TBranchTrueSpecification::IsConditionMet(TQueryThread* thread) const
{
    return EvaluateComparison(thread, false);
}

bool TBranchFalseSpecification::IsConditionMet(TQueryThread* thread) const
{
    // Negation covers every outcome: an operator code outside the six comparisons evaluates to
    // false, so this branch jumps.
    return !EvaluateComparison(thread, false);
}

void TControlFlowSpecification::CopyComparisonBlock(char* buffer) const
{
    // The buffer must have room for kComparisonBlockSize bytes, 384; all of them are written, not
    // just the texts.
    std::memcpy(buffer, m_comparison, kComparisonBlockSize);
}

void TControlFlowSpecification::SetComparison(const CText& op, const CText& left,
                                              const CText& right)
{
    SetFixedField(m_comparison, kComparisonFieldSize, op);
    SetFixedField(m_comparison + kComparisonFieldSize, kComparisonFieldSize, left);
    SetFixedField(m_comparison + 2 * kComparisonFieldSize, kComparisonFieldSize, right);
}

// ---- Navigation -----------------------------------------------------------------------

TActionNode* TControlFlowSpecification::NextNode(TActionNode*, TQueryThread* thread, bool&,
                                                 CText&, CText&)
{
    // An action that hangs in no tree has no parent to return to, so the walk ends.
    if (Node == nullptr)
        return &TActionNode::EndSentinel;
    // Returning the parent is how the walk goes on past this action without a jump.
    if (!IsConditionMet(thread))
        return Node->Parent;
    // An empty name ends the walk on purpose; a name without a linked node ends it too, so null is
    // never returned as a target.
    if (TargetName.IsEmpty() || m_target == nullptr)
        return &TActionNode::EndSentinel;
    return m_target;
}

bool TControlFlowSpecification::Link(TZarvoFile* file)
{
    // A jump must sit in a tree and be a leaf.
    if (Node == nullptr || Node->FirstChild != nullptr)
        return false;
    // The old target is dropped before the lookup, so a failed lookup leaves no stale node behind.
    m_target = nullptr;
    if (TargetName.IsEmpty())
        return true;
    if (file == nullptr)
        return false;
    TActionNode* target = file->FindActionNode(TargetName, nullptr);
    // A node without an action cannot be a target, even when the name is found.
    if (target == nullptr || target->Action == nullptr)
        return false;
    m_target = target;
    return true;
}

// ---- Copies and the binary record ---------------------------------------------------

TQuerySpecification* TControlFlowSpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr)
        target = new TControlFlowSpecification();
    TQuerySpecification::Clone(target);
    if (auto* copy = dynamic_cast<TControlFlowSpecification*>(target)) {
        std::memcpy(copy->m_comparison, m_comparison, kComparisonBlockSize);
        copy->TargetName = TargetName;
        // The copy borrows the same node as its source; running Link on the copy looks the name up
        // again.
        copy->m_target = m_target;
    }
    return target;
}

TQuerySpecification* TBranchTrueSpecification::Clone(TQuerySpecification* target) const
{
    // The new object is made here, because the base version would create a plain goto when target
    // is null. The same holds for the other branch class.
    return TControlFlowSpecification::Clone(target != nullptr ? target
                                                              : new TBranchTrueSpecification());
}

TQuerySpecification* TBranchFalseSpecification::Clone(TQuerySpecification* target) const
{
    return TControlFlowSpecification::Clone(target != nullptr ? target
                                                              : new TBranchFalseSpecification());
}

int16_t TControlFlowSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag,
                                                     uint32_t offset, uint32_t length)
{
    // Only the name is read here; m_target stays unset until Link runs.
    if (tag == kSectionGotoTarget)
        return ReadTextSection(stream, tag, offset, length, TargetName);
    if (tag != kSectionGotoComparison)
        return TQuerySpecification::ReadBinarySection(stream, tag, offset, length);
    std::string bytes;
    const int16_t status = ReadSectionBytes(stream, tag, offset, length, bytes);
    if (status != kAppFileOk)
        return status;
    // Clearing first matters for the older form, which fills just 32 of each field's 128 bytes;
    // the rest must be NUL.
    std::memset(m_comparison, 0, kComparisonBlockSize);
    if (bytes.size() == kComparisonBlockSize) {
        std::memcpy(m_comparison, bytes.data(), kComparisonBlockSize);
    } else {
        // The older form: three fields of 32 bytes; a shorter section gives
        // empty texts for what it lacks.
        bytes.resize(3 * kOldComparisonFieldSize, '\0');
        // Each old field moves to the start of its wider one: bytes 0, 32 and 64 go to 0, 128 and
        // 256.
        for (uint32_t i = 0; i < 3; ++i)
            std::memcpy(m_comparison + i * kComparisonFieldSize,
                        bytes.data() + i * kOldComparisonFieldSize, kOldComparisonFieldSize);
    }
    // Every field ends within its bytes, whatever the file held.
    for (uint32_t i = 1; i <= 3; ++i)
        m_comparison[i * kComparisonFieldSize - 1] = '\0';
    return kAppFileOk;
}

int16_t TControlFlowSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                       std::vector<TSectionMapEntry>* map)
{
    if (stream == nullptr || map == nullptr)
        return kDiskFileFailure;
    WriteTextSection(stream, offset, *map, kSectionGotoTarget, TargetName);
    // The length is given explicitly because the block contains NULs, at which a plain C string
    // would stop. It is always written in the 384-byte form, so a record read in the older form is
    // saved in the newer one.
    WriteBytesSection(stream, offset, *map, kSectionGotoComparison,
                      std::string(m_comparison, kComparisonBlockSize));
    return TQuerySpecification::WriteBinarySections(stream, offset, map);
}
