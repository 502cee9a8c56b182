// The flow tags: stopping a text or a loop pass, blocks that are dropped or
// shown only when debugging, the error loop, include files, the
// documentation page and the user's log line.

#include "appfiles/docs/QueryDocs.h"
#include "base/ErrorNumbers.h"
#include "base/Log.h"
#include "base/Text.h"
#include "metatags/FlowTags.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "server/QueryThread.h"

namespace {

// A block body expanded for its effects the way its tag would be.
void ExpandBody(TQueryThread* thread, CText* body, uint8_t mode, bool htmlEncode,
                bool sqlEncode) REQUIRES(GetGlobalLock())
{
    thread->ExpandMetaTags(body, kExpandToEnd, mode, htmlEncode, true, sqlEncode);
}

// @BREAK and @CONTINUE: inside a tag loop the pass ends at the tag.
bool EndLoopPass(uint8_t mode, CTagIterator* tag, TQueryThread* thread, bool* flag)
{
    if (mode != kExpandNormal)
        return false;
    if (thread->IsInTagLoop()) {
        tag->CutTextAfterTag();
        *flag = true;
    }
    return true;
}

// Page text goes into the server log as one line: control characters
// (C0, DEL and C1) would let a page start lines of its own.
void ReplaceControlCharacters(CText& text)
{
    char* bytes = text.GetBuffer();
    const uint32_t count = text.GetCharCount();
    for (uint32_t i = 0; i < count; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            bytes[i] = '?';
    }
}

}  // namespace

bool ExitTag(uint8_t mode, CText*, CTagIterator* tag, bool*, bool*, bool*, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    tag->CutTextAfterTag();
    thread->exitRequested = true;
    return true;
}

bool BreakTag(uint8_t mode, CText*, CTagIterator* tag, bool*, bool*, bool*, TQueryThread* thread)
{
    return EndLoopPass(mode, tag, thread, &thread->breakRequested);
}

bool ContinueTag(uint8_t mode, CText*, CTagIterator* tag, bool*, bool*, bool*,
                 TQueryThread* thread)
{
    return EndLoopPass(mode, tag, thread, &thread->continueRequested);
}

bool ExcludeTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool*,
                bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (!tag->ExtractBlockBody(out))
        return false;
    ExpandBody(thread, out, mode, *htmlEncode, *sqlEncode);
    out->Empty();
    *htmlEncode = false;
    return true;
}

bool DebugTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool*,
              bool* sqlEncode, TQueryThread* thread)
{
    if (!tag->ExtractBlockBody(out)) {
        out->Empty();
        return false;
    }
    if (thread->IsLogToResults() || thread->IsDebugMode())
        ExpandBody(thread, out, mode, *htmlEncode, *sqlEncode);
    else
        out->Empty();
    *htmlEncode = false;
    return true;
}

bool ErrorsTag(uint8_t, CText* out, CTagIterator* tag, bool* htmlEncode, bool*, bool*,
               TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    // The body's own tags are encoded as each pass is expanded; encoding the
    // whole output again would turn the page's markup into text.
    *htmlEncode = false;
    CText body;
    if (!tag->ExtractBlockBody(&body))
        body.Empty();

    const bool wasInLoop = thread->IsInTagLoop();
    if (!wasInLoop)
        thread->SetInTagLoop(true);
    // One pass per record present when the loop starts: a body that reports
    // an error of its own on every pass must not keep the loop going.
    uint32_t passes = thread->GetErrorCount();
    CText pass;
    ErrorRecord shown;
    while (passes-- > 0 && thread->GetErrorCount() > 0) {
        thread->CheckPoint();
        pass = body;
        thread->ExpandMetaTags(&pass, kExpandToEnd, kExpandNormal, true, true, false);
        out->AppendText(pass);
        thread->PopError(shown);
        // A pass cut short by @CONTINUE goes on with the next record; @BREAK
        // ends the loop. Either flag belongs to this loop alone.
        thread->continueRequested = false;
        if (thread->breakRequested) {
            thread->breakRequested = false;
            break;
        }
    }
    if (!wasInLoop)
        thread->SetInTagLoop(false);
    return true;
}

bool ErrorTag(uint8_t, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread* thread)
{
    CText part;
    tag->GetAttribute(&AttributeKeyword(kAttrPART), 1, &part, true);
    if (part.IsEmpty())
        return true;
    thread->GetErrorField(part, *out);
    return true;
}

bool IncludeTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool*,
                bool* sqlEncode, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText fileName;
    ReadExpandedAttribute(tag, thread, kAttrFILE, 1, &fileName);
    if (!fileName.IsEmpty()) {
        const int32_t result = thread->LoadIncludeFile(fileName, *out);
        if (result == errnum::kObjectNotFound) {
            out->Empty();
            if (thread->GetLoggingLevel() > 0) {
                CText row("[Warning] Missing include file: ");
                row.AppendText(fileName);
                thread->AddDebugRow(row);
            }
        }
        if (result == 0 || result == errnum::kObjectNotFound) {
            CText literal;
            ReadExpandedAttribute(tag, thread, kAttrLITERAL, 0, &literal);
            if (!literal.IsEqualString("true"))
                thread->ExpandMetaTags(out, kExpandToEnd, kExpandNormal, *htmlEncode, true,
                                       *sqlEncode);
        } else {
            CText detail(tag->name);
            detail.AppendChar(' ');
            detail.AppendText(fileName);
            thread->ReportError(result, &detail);
        }
    }
    // The included text was encoded while it was expanded.
    *htmlEncode = false;
    *sqlEncode = false;
    return true;
}

bool DocsTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool*,
             bool* sqlEncode, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText docsSwitch;
    thread->GetFeatureSwitch(CText("docsSwitch"), docsSwitch);
    if (!docsSwitch.IsEqualString("on")) {
        const CText detail("<@DOCS> is not available");
        thread->ReportError(errnum::kFeatureDisabled, &detail);
        return true;
    }
    CText fileName;
    ReadExpandedAttribute(tag, thread, kAttrFILE, 1, &fileName);
    out->Empty();
    // A file that cannot be had (or is run-only) gives an empty page and no
    // error of the tag's own.
    TQueryDocs docs;
    if (docs.Load(fileName, thread) == 0)
        docs.Generate(*out);
    // The page is markup, and encodes the file's texts itself.
    *htmlEncode = false;
    *sqlEncode = false;
    return true;
}

bool DumpDebugTag(uint8_t mode, CText*, CTagIterator* tag, bool*, bool*, bool*,
                  TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    CText message, level;
    ReadExpandedAttribute(tag, thread, kAttrVALUE, 1, &message);
    ReadExpandedAttribute(tag, thread, kAttrLEVEL, 0, &level);
    if (level.IsEmpty())
        level = "Info";
    if (message.IsEmpty())
        message = "(empty)";
    ReplaceControlCharacters(level);
    ReplaceControlCharacters(message);
    if (IsLoggingOn()) {
        LogLinePrefix();
        LogMessage("USER", "User %s Message: %s", level.GetString(), message.GetString());
    }
    return true;
}
