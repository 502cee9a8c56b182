// The substitution driver: expands the meta tags of one text in place.

#include <algorithm>
#include <cstdint>

#include "base/EncodeDecode.h"
#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "metatags/TagIterator.h"
#include "metatags/TagTrie.h"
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

enum class OutputEncoding { Url, MetaHtml, MultilineHtml, None, Multiline, JavaScript, Sql, Default };

// The ENCODING value's meaning; a value naming none of the encodings counts
// as absent.
OutputEncoding ClassifyEncoding(const CText& value)
{
    if (value.IsEmpty())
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
        if (value.IsEqualText(TagKeyword(candidate.keyword)))
            return candidate.encoding;
    }
    return OutputEncoding::Default;
}

}  // namespace

void TQueryThread::ExpandMetaTags(CText* text, uint32_t endPosition, unsigned mode,
                                  bool htmlEncode, bool referencesAsText, bool sqlEncode)
{
    if (text == nullptr || text->IsEmpty() || t_expansionDepth >= kMaxExpansionDepth)
        return;
    DepthGuard depth;

    // Shared by every tag of this text; a handler may set it for the rest.
    bool references = referencesAsText;
    CTagIterator tag(text);
    CText out;
    CText encoding;
    CText defaultEncoding;
    const CText& encodingAttribute = AttributeKeyword(kAttrENCODING);

    while (tag.NextTag()) {
        if (tag.GetPosition() >= endPosition)
            break;

        // Each tag starts from the caller's defaults; a handler's clear of
        // either flag affects its own output only.
        bool tagHtml = htmlEncode;
        bool tagSql = sqlEncode;
        out.Empty();
        defaultEncoding.Empty();

        bool replaced;
        if (MetaTagHandler handler = LookupTagHandler(tag.name)) {
            replaced = handler(static_cast<uint8_t>(mode), &out, &tag, &tagHtml, &references,
                               &tagSql, this);
        } else {
            replaced = DispatchCustomTag(static_cast<uint8_t>(mode), &out, &tag, &tagHtml,
                                         &references, &tagSql, &defaultEncoding, this);
        }

        if (stopOnError && GetErrorCount() > 0)
            return;
        if (!replaced)
            continue;  // the next search starts one character into the kept tag

        if (out.GetCharCount() > 0) {
            encoding.Empty();
            if (!tag.GetAttribute(&encodingAttribute, 0, &encoding, true) || encoding.IsEmpty())
                encoding.AssignText(defaultEncoding);
            TEncodeDecode encoder(&out);
            switch (ClassifyEncoding(encoding)) {
            case OutputEncoding::Url:
                encoder.Encode(TEncodeDecode::kUrl);
                break;
            case OutputEncoding::MetaHtml:
                ExpandMetaTags(&out, kExpandToEnd, mode, false, references, tagSql);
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
                encoder.Encode(TEncodeDecode::kSqlQuotes);
                break;
            case OutputEncoding::Default:
                if (tagSql)
                    encoder.Encode(TEncodeDecode::kSqlQuotes);
                else if (tagHtml)
                    encoder.Encode(TEncodeDecode::kHtmlEntities);
                break;
            }
        }

        // The handler may have moved the tag (CutTextBeforeTag) or shortened
        // the text under it; replace only what is still there.
        const uint32_t characters = text->GetCharCount();
        const uint32_t tagAt = std::min(tag.GetPosition(), characters);
        const uint32_t replacedLength = std::min(tag.tagLength, characters - tagAt);
        const uint32_t inserted = out.GetCharCount();
        text->ReplaceWithText(tagAt, replacedLength, out);
        const uint32_t resume = tagAt + std::min(inserted, text->GetCharCount() - tagAt);

        // Resume right after the output, which is never scanned again. The
        // length is the one after encoding: an encoding changes it (METAHTML
        // may shrink it, escapes grow it), and counting the raw output would
        // skip the text that follows or rescan the end of the output.
        tag.SetPosition(resume);

        if (endPosition != kExpandToEnd) {
            // Keep marking the same place of the caller's text. An end that
            // fell inside the replaced tag now marks the end of the output,
            // never a wrapped-around offset.
            int64_t moved = int64_t(endPosition) + int64_t(resume) - int64_t(tagAt) -
                            int64_t(replacedLength);
            if (endPosition < uint64_t(tagAt) + replacedLength || moved < int64_t(resume))
                moved = resume;
            if (moved >= int64_t(kExpandToEnd))
                moved = int64_t(kExpandToEnd) - 1;
            endPosition = static_cast<uint32_t>(moved);
        }
    }
}
