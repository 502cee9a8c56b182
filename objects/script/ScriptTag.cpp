/*
 * Turns one tag into the value of the script it carries. ScriptTag takes the text from an
 * attribute or the block, expands it, asks SwitchAllows whether the feature is on, and only then
 * hands it to the request's RunJavaScript, which writes the value into out. A refused switch or
 * language is reported as an error on the request.
 */
#include "objects/script/ScriptTag.h"

#include "base/ErrorNumbers.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/ScriptTextExpansion.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "server/QueryThread.h"

namespace {

// A feature switch allows the feature when it reads "on" or nothing at all.
bool SwitchAllows(TQueryThread* thread, const char* name, const char* refusal) REQUIRES(GetGlobalLock())
{
    CText value;
    thread->GetFeatureSwitch(CText(name), value);
    if (value.IsEmpty() || value.IsEqualString("on"))
        return true;
    const CText detail(refusal);
    thread->ReportError(errnum::kFeatureDisabled, &detail);
    return false;
}

}  // namespace

bool ScriptTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
               TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText script;
    if (!tag->GetAttribute(&AttributeKeyword(kAttrEXPR), 0, &script, true))
        script.Empty();
    // A non-empty EXPR wins and the block is not extracted; with neither, the tag yields empty
    // text and false.
    if (script.IsEmpty() && !tag->ExtractBlockBody(&script)) {
        out->Empty();
        return false;
    }
    CText scope, block, language, timeout;
    ReadExpandedAttribute(tag, thread, kAttrSCOPE, 0, &scope);
    ReadExpandedAttribute(tag, thread, kAttrBLOCK, 0, &block);
    ReadExpandedAttribute(tag, thread, kAttrLANGUAGE, 0, &language);
    ReadExpandedAttribute(tag, thread, kAttrTIMEOUT, 0, &timeout);

    if (language.IsEmpty() || language.IsEqualString("JAVASCRIPT")) {
        ExpandScriptText(*thread, &script, false);
        // @EXIT in the script ends the enclosing text after this tag; @BREAK
        // and @CONTINUE in it reach no loop outside it.
        if (thread->exitRequested)
            tag->CutTextAfterTag();
        else if (thread->breakRequested)
            thread->breakRequested = false;
        else
            thread->continueRequested = false;
        // Asked only after expansion, so a refusal comes when an exit requested by the script has
        // already cut the text; out is left as it was.
        if (!SwitchAllows(thread, "javaScriptSwitch", "JavaScript is not available"))
            return false;
        thread->RunJavaScript(script, scope, *out);
        return true;
    }
    if (language.IsEqualString("PERL") &&
        !SwitchAllows(thread, "perlSwitch", "Perl is not available"))
        return false;
    // PERL with its switch on lands here too, like every other language.
    thread->ReportError(errnum::kScriptLanguage, &language);
    return true;
}
