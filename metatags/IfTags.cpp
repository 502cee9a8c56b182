// The conditional tags and the resolution of their blocks.

#include "metatags/IfTags.h"

#include "base/Text.h"
#include "metatags/CalcExpression.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagIterator.h"
#include "server/QueryThread.h"

namespace {

// The opening tag is a one-line @IF when it has more than one attribute.
bool IsOneLineIf(const CTagIterator& tag)
{
    return tag.name.IsEqualText(TagKeyword(kTagIF)) && tag.wordCount > 2;
}

// Skips one CR and then one LF at offset.
uint32_t SkipLineEnd(const CText& text, uint32_t offset, uint32_t limit)
{
    const char* s = text.GetString();
    if (offset < limit && s[offset] == '\r')
        ++offset;
    if (offset < limit && s[offset] == '\n')
        ++offset;
    return offset;
}

void AppendRange(CText& to, const CText& from, uint32_t start, uint32_t end)
{
    if (end <= start)
        return;
    CText part;
    part.AssignBytes(from.GetString() + start, end - start);
    to.AppendText(part);
}

}  // namespace

bool IfTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool*,
           bool* sqlEncode, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;

    // Only the block itself is copied out of the text, so that a page of
    // many blocks costs the length of each block, not the rest of the page
    // each time. The look-ahead runs on a read-only iterator of its own.
    CText* page = tag->GetText();
    const uint32_t at = tag->GetPosition();
    uint32_t length = tag->tagLength;
    // The branches as they stand in the copied block, so that the evaluation
    // need not look for them again.
    TQueryThread::IfBranches branches;
    const TQueryThread::IfBranches* found = nullptr;
    if (!IsOneLineIf(*tag)) {
        CTagIterator probe(page);
        probe.SetPosition(at);
        CText a1, a2;
        uint32_t elseStart = 0, elseLength = 0, endStart = 0, endLength = 0;
        if (!probe.FindIfBranch(&a1, &a2, &elseStart, &elseLength, &endStart, &endLength))
            return false;
        length = endStart + endLength - at;
        branches.elseStart = elseLength > 0 ? elseStart - at : 0;
        branches.elseLength = elseLength;
        branches.endStart = endStart - at;
        branches.endLength = endLength;
        found = &branches;
    }
    out->AssignBytes(page->GetString() + at, length);

    CText name, first, second;
    if (!thread->EvaluateConditional(out, &name, &first, &second, &tag->tagLength, kExpandNormal,
                                     *htmlEncode, *sqlEncode, found))
        return false;
    // The branch has been expanded with these encodings already.
    *htmlEncode = false;
    *sqlEncode = false;
    if (thread->exitRequested || thread->breakRequested || thread->continueRequested)
        tag->CutTextAfterTag();
    else
        tag->DropLineEndAfterTag();
    return true;
}

bool TQueryThread::EvaluateConditional(CText* text, CText* name, CText* first, CText* second,
                                       uint32_t* tagLength, unsigned mode, bool htmlEncode,
                                       bool sqlEncode, const IfBranches* found)
{
    CTagIterator scan(text);
    name->AssignString("@IF");
    CText third;
    if (!scan.FindTagByPrefixWithArgs(name, first, second, &third))
        return false;
    const uint32_t openStart = scan.GetPosition();
    const uint32_t openEnd = openStart + scan.tagLength;

    CText decimal, currency, thousands;
    GetDecimalChar(decimal);
    GetCurrencyChar(currency);
    GetThousandsChar(thousands);
    CCalcExpression calculation(this, decimal, currency, thousands);

    bool holds = false;
    const bool oneLine = IsOneLineIf(scan);
    CText whenTrue, whenFalse;
    if (name->IsEqualText(TagKeyword(kTagIF))) {
        if (oneLine) {
            scan.GetAttribute(&AttributeKeyword(kAttrTRUE), 0, &whenTrue, true);
            scan.GetAttribute(&AttributeKeyword(kAttrFALSE), 0, &whenFalse, true);
        }
        CText condition(*first);
        CCalcExpression::PrepareExpression(&condition);
        ExpandMetaTags(&condition, kExpandToEnd, kExpandNormal, false, false, false);
        holds = calculation.EvaluateToText(&condition) == kCalcNoError &&
                !condition.IsEqualString("0");
    } else if (name->IsEqualText(TagKeyword(kTagIFEQUAL))) {
        CText a(*first), b(*second);
        a.Unquote();
        b.Unquote();
        ExpandMetaTags(&a, kExpandToEnd, kExpandNormal, false, false, false);
        ExpandMetaTags(&b, kExpandToEnd, kExpandNormal, false, true, false);
        holds = calculation.CompareValues(a, b) == 0;
    } else if (name->IsEqualText(TagKeyword(kTagIFEMPTY))) {
        CText value(*first);
        value.Unquote();
        ExpandMetaTags(&value, kExpandToEnd, kExpandNormal, false, true, false);
        holds = value.IsEmpty();
    }

    if (oneLine) {
        CText chosen(holds ? whenTrue : whenFalse);
        chosen.Unquote();
        ExpandMetaTags(&chosen, kExpandToEnd, kExpandNormal, false, true, false);
        *text = chosen;
        return true;
    }

    IfBranches at;
    if (found != nullptr) {
        at = *found;
    } else {
        scan.Rewind();
        CText a1, a2;
        if (!scan.FindIfBranch(&a1, &a2, &at.elseStart, &at.elseLength, &at.endStart, &at.endLength))
            return false;
    }
    const auto [elseStart, elseLength, endStart, endLength] = at;

    // An else-if word becomes the opening tag of a new block made of the
    // rest of this one.
    CText elseIf;
    if (elseLength > 0) {
        scan.SetPosition(elseStart);
        if (scan.NextTag() && scan.name.GetCharCount() >= 7 &&
            scan.name.StartsWith("@ELSEIF", 7, false)) {
            // The tag text is "<@ELSEIF...": the word starts after the '<'.
            elseIf.AssignBytes(text->GetString() + elseStart, elseLength);
            elseIf.Replace(1, 7, "@IF", 3);
        }
    }
    *tagLength = endStart + endLength - openStart;

    const uint32_t trueStart = SkipLineEnd(*text, openEnd, endStart);
    CText branch;
    if (elseLength > 0 && elseStart >= trueStart) {
        if (holds) {
            AppendRange(branch, *text, trueStart, elseStart);
        } else {
            const uint32_t falseStart = SkipLineEnd(*text, elseStart + elseLength, endStart);
            branch.AppendText(elseIf);
            AppendRange(branch, *text, falseStart, endStart);
            if (!elseIf.IsEmpty()) {
                branch.AppendChar('<');
                branch.AppendText(TagKeyword(kTagEndIF));
                branch.AppendChar('>');
            }
        }
    } else if (holds) {
        AppendRange(branch, *text, trueStart, endStart);
    }
    if (!branch.IsEmpty())
        ExpandMetaTags(&branch, kExpandToEnd, mode, htmlEncode, true, sqlEncode);
    *text = branch;
    return true;
}
