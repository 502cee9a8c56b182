// The substitution driver: expands the meta tags of one text in place.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/EncodeDecode.h"
#include "base/Text.h"
#include "metatags/ArgumentTags.h"
#include "metatags/BesideLockTags.h"
#include "metatags/FlowTags.h"
#include "metatags/IfTags.h"
#include "metatags/KeywordTexts.h"
#include "metatags/RequestTags.h"
#include "metatags/ScriptTextExpansion.h"
#include "metatags/TagIterator.h"
#include "metatags/TagTable.h"
#include "metatags/TagTrie.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {

// Expansions nest (handlers expand attribute values and block bodies, the
// METAHTML encoding expands output again). Past this depth a text is left
// as written, so that a text that expands into itself ends instead of
// exhausting the thread's stack.
constexpr int kMaxExpansionDepth = 100;
thread_local int t_expansionDepth = 0;

class DepthGuard {
public:
    DepthGuard() { ++t_expansionDepth; }
    ~DepthGuard() { --t_expansionDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

// Set by ExpandScriptText for the expansion of one script text (requests
// expand on their own threads).
thread_local bool t_scriptStrings = false;

// Takes the script-string flag for one expansion: the flag is cleared for
// the expansions it nests (attribute values, METAHTML output) and put back
// at its end.
class ScriptStringsGuard {
public:
    ScriptStringsGuard() : m_flag(t_scriptStrings), m_taken(t_scriptStrings) { m_flag = false; }
    ~ScriptStringsGuard() { m_flag = m_taken; }
    ScriptStringsGuard(const ScriptStringsGuard&) = delete;
    ScriptStringsGuard& operator=(const ScriptStringsGuard&) = delete;
    bool Taken() const { return m_taken; }

private:
    bool& m_flag;
    const bool m_taken;
};

enum class OutputEncoding { Url, MetaHtml, MultilineHtml, None, Multiline, JavaScript, Sql, Default };

// The ENCODING value's meaning; a value naming none of the encodings counts
// as absent.
OutputEncoding ClassifyEncoding(const char* value, uint32_t length)
{
    if (length == 0)
        return OutputEncoding::Default;
    static constexpr struct {
        int32_t keyword;
        OutputEncoding encoding;
    } kEncodings[] = {
        {kTagWordURL, OutputEncoding::Url},
        {kTagWordMETAHTML, OutputEncoding::MetaHtml},
        {kTagWordMULTILINEHTML, OutputEncoding::MultilineHtml},
        {kTagWordNONE, OutputEncoding::None},
        {kTagWordMULTILINE, OutputEncoding::Multiline},
        {kTagWordJAVASCRIPT, OutputEncoding::JavaScript},
        {kTagWordSQL, OutputEncoding::Sql},
    };
    for (const auto& candidate : kEncodings) {
        if (TagKeyword(candidate.keyword).IsEqualBytes(value, length))
            return candidate.encoding;
    }
    return OutputEncoding::Default;
}

// Whether a tag's result may keep its line breaks in the header template:
// the tags whose job is to make header lines, and the template's own text
// that a conditional or a block tag hands back (the tags inside it were
// expanded under the same rule).
bool KeepsLineBreaksInHeader(MetaTagHandler handler, bool block)
{
    return block || handler == LineFeedTag || handler == SetCookiesTag ||
           handler == UserReferenceCookieTag || handler == IfTag;
}

}  // namespace

bool ExpansionDepthReached()
{
    return t_expansionDepth >= kMaxExpansionDepth;
}

// The text is read left to right and the result built in a separate buffer
// (see CTagIterator's output mode): the untouched text since the last
// replaced tag, then the tag's encoded output, and the scan goes on after
// the tag in the original text. Each byte is moved once, so the work is
// linear in the text whatever the number of tags. The end position is an
// offset of the original text throughout.
void TQueryThread::ExpandMetaTags(CText* text, uint32_t endPosition, unsigned mode,
                                  bool htmlEncode, bool referencesAsText, bool sqlEncode)
{
    // Only this text may run beside the lock, not the texts it nests.
    const bool besideLockAllowed = std::exchange(expandBesideLock, false);
    if (text == nullptr || text->IsEmpty() || t_expansionDepth >= kMaxExpansionDepth)
        return;
    // Every tag opener holds an '@': a text without one (a column number,
    // most attribute values) has nothing to expand.
    if (std::memchr(text->GetString(), '@', text->GetCharCount()) == nullptr)
        return;
    DepthGuard depth;
    const ScriptStringsGuard scriptStrings;

    // Shared by every tag of this text; a handler may set it for the rest.
    bool references = referencesAsText;
    CTagIterator tag(text);
    tag.StartOutput(endPosition);
    CText out;
    CText defaultEncoding;
    const CText& encodingAttribute = AttributeKeyword(kAttrENCODING);
    const char* const encodingName = encodingAttribute.GetString();
    const uint32_t encodingNameLength = encodingAttribute.GetCharCount();
    uint32_t handlerNameSerial = 0;
    MetaTagHandler lastHandler = nullptr;
    bool handlerKnown = false;
    BesideLockRun besideLock(*this, besideLockAllowed);

    while (tag.NextTag()) {
        if (tag.GetPosition() >= tag.GetStopOffset())
            break;

        // Each tag starts from the caller's defaults; a handler's clear of
        // either flag affects its own output only.
        bool tagHtml = htmlEncode;
        bool tagSql = sqlEncode;
        out.Empty();

        // Pages repeat the same tag name; the trie is read-only while
        // requests run, so the last answer holds while the name stays.
        if (!handlerKnown || tag.GetNameSerial() != handlerNameSerial) {
            handlerNameSerial = tag.GetNameSerial();
            lastHandler = LookupTagHandler(tag.name);
            handlerKnown = true;
        }
        if (besideLockAllowed)
            besideLock.Before(lastHandler, mode, tag);
        else if (besideLockRun != nullptr)
            besideLockRun->BeforeNested(lastHandler, mode, tag);
        bool replaced;
        bool dispatched = false;  // defaultEncoding holds what the dispatcher left
        const uint32_t openingLength = tag.tagLength;  // a block tag widens it
        if (MetaTagHandler handler = lastHandler) {
            replaced = handler(static_cast<uint8_t>(mode), &out, &tag, &tagHtml, &references,
                               &tagSql, this);
        } else {
            defaultEncoding.Empty();
            const CustomTagDispatcher dispatch = RegisteredCustomTagDispatch();
            replaced = dispatch != nullptr &&
                       dispatch(static_cast<uint8_t>(mode), &out, &tag, &tagHtml, &references,
                                &tagSql, &defaultEncoding, this);
            dispatched = true;
        }

        const bool stop = stopOnError && GetErrorCount() > 0;
        if (stop || !replaced) {
            // The tag stays; after a stop so does the rest of the text,
            // otherwise the next search starts one character into the tag.
            tag.KeepTag();
            if (stop)
                break;
            continue;
        }

        if (out.GetCharCount() > 0) {
            // The value is read where it stands in the text: classifying it
            // needs no copy.
            const char* encoding = nullptr;
            uint32_t encodingLength = 0;
            if ((!tag.FindAttributeValue(encodingName, encodingNameLength, &encoding,
                                         &encodingLength) ||
                 encodingLength == 0) &&
                dispatched) {
                encoding = defaultEncoding.GetString();
                encodingLength = defaultEncoding.GetCharCount();
            }
            TEncodeDecode encoder(&out);
            const OutputEncoding chosen = ClassifyEncoding(encoding, encodingLength);
            // In a direct SQL statement no ENCODING takes the SQL quoting
            // away: the named encoding applies first, then the quoting.
            const bool forceSql = tagSql && strictSqlEncoding && chosen != OutputEncoding::Sql &&
                                  chosen != OutputEncoding::Default;
            switch (chosen) {
            case OutputEncoding::Url:
                encoder.Encode(TEncodeDecode::kUrl);
                break;
            case OutputEncoding::MetaHtml:
                ExpandMetaTags(&out, kExpandToEnd, mode, false, references, tagSql && !forceSql);
                break;
            case OutputEncoding::MultilineHtml:
                encoder.Encode(TEncodeDecode::kLineBreaks);
                break;
            case OutputEncoding::None:
                break;
            case OutputEncoding::Multiline:
                encoder.Encode(TEncodeDecode::kHtmlEntities);
                encoder.Encode(TEncodeDecode::kLineBreaks);
                break;
            case OutputEncoding::JavaScript:
                encoder.Encode(TEncodeDecode::kScriptString);
                break;
            case OutputEncoding::Sql:
                EncodeSqlText(out);
                break;
            case OutputEncoding::Default:
                if (tagSql)
                    EncodeSqlText(out);
                else if (tagHtml)
                    encoder.Encode(TEncodeDecode::kHtmlEntities);
                break;
            }
            if (forceSql)
                EncodeSqlText(out);
            // In script text under scriptEncoding a value is string contents,
            // whatever else its ENCODING asked for.
            if (scriptStrings.Taken() && chosen != OutputEncoding::JavaScript)
                encoder.Encode(TEncodeDecode::kScriptString);
            if (expandingHeader &&
                !KeepsLineBreaksInHeader(dispatched ? nullptr : lastHandler,
                                         tag.tagLength != openingLength)) {
                out.ReplaceAllExact("\r", "");
                out.ReplaceAllExact("\n", "");
            }
        }

        // The output (after encoding, whatever its length) takes the tag's
        // place and is never scanned again.
        tag.ReplaceTag(out);
    }
    tag.FinishOutput();
}

void ExpandScriptText(TQueryThread& thread, CText* script, bool referencesAsText)
{
    CText setting;
    if (TQueryApplication* app = thread.Server())
        app->GetVariableText(&thread, CText("scriptEncoding"), CText(kSystemScopeKey), setting);
    // Off again however the expansion ends (a time-out throws through it):
    // the next text this thread expands may be a page.
    struct Switch {
        explicit Switch(bool on) { t_scriptStrings = on; }
        ~Switch() { t_scriptStrings = false; }
    } scriptStrings(setting.IsEqualString("true"));
    thread.ExpandMetaTags(script, kExpandToEnd, kExpandNormal, false, referencesAsText, false);
}
