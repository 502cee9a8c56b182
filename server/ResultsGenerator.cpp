// Rendering of an action's output texts and of the error output.
#include "server/ResultsGenerator.h"

#include "appfiles/QueryAction.h"
#include "appfiles/ZarvoFile.h"
#include "base/Text.h"
#include "metatags/MetaTagHandler.h"
#include "server/QueryThread.h"

namespace {

void TrimCarriageReturns(CText& text)
{
    uint32_t n = text.GetCharCount();
    const char* s = text.GetString();
    while (n > 0 && s[n - 1] == '\r')
        --n;
    if (n != text.GetCharCount())
        text.KeepRange(0, n);
    if (!text.IsEmpty() && text.GetString()[0] == '\r')
        text.CharAt(0) = ' ';
}

}  // namespace

bool THTMLResultsGenerator::EncodeTagResults() const
{
    const TZarvoFile* file = thread->GetCurrentAppFile();
    return file == nullptr || file->GetKind() != kFileKindClass;
}

void THTMLResultsGenerator::ExpandText(CText& text) REQUIRES(GetGlobalLock())
{
    thread->ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, true, false);
}

int16_t THTMLResultsGenerator::Generate(CText& text)
{
    if (thread == nullptr)
        return 0;
    const bool errors = thread->GetErrorCount() > 0;
    if (!errors) {
        if (!text.IsEmpty()) {
            // A page's results are mostly its own variables: their tags may
            // run beside the lock.
            thread->expandBesideLock = true;
            thread->ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, EncodeTagResults(), true,
                                   false);
        }
    } else {
        GenerateErrorOutput(text);
    }
    TrimCarriageReturns(text);
    thread->ClearLoopControl();
    return errors ? kErrorOutputShown : 0;
}

void THTMLResultsGenerator::GenerateErrorOutput(CText& text)
{
    if (thread == nullptr)
        return;
    CText page;
    if (action != nullptr)
        action->GetErrorOutput(page);
    if (page.IsEmpty() && thread->methodObject == nullptr)
        thread->GetDefaultErrorPage(page);
    if (page.IsEmpty())
        return;
    // One pass only: the error tags show texts that came from outside (an
    // argument in a message, a driver's text); a second pass over their
    // output would run any tag such a text holds.
    thread->ExpandMetaTags(&page, kExpandToEnd, kExpandNormal, EncodeTagResults(), true, false);
    text = page;
}
