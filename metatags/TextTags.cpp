// The text tags: characters that would otherwise read as tag syntax,
// comments, @LITERAL, and the quoting of values written into tags.

#include <string>

#include "base/Text.h"
#include "metatags/FlowTags.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagIterator.h"

namespace {

// Leaves out untouched when it declines, which it does in every mode but kExpandNormal.
bool OneCharacter(uint8_t mode, CText* out, char c)
{
    if (mode != kExpandNormal)
        return false;
    out->AssignChar(c);
    return true;
}

}  // namespace

bool SingleQuoteTag(uint8_t mode, CText* out, CTagIterator*, bool*, bool*, bool* sqlEncode,
                    TQueryThread*)
{
    // sqlEncode changes only once the character was produced; a declined tag leaves the caller's
    // flag alone.
    if (!OneCharacter(mode, out, '\''))
        return false;
    // Written on purpose: SQL quoting must not double it.
    *sqlEncode = false;
    return true;
}

bool DoubleQuoteTag(uint8_t mode, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread*)
{
    return OneCharacter(mode, out, '"');
}

bool BackslashTag(uint8_t mode, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread*)
{
    return OneCharacter(mode, out, '\\');
}

// Yields a single '\n' with no carriage return, and does so in every mode.
bool LineFeedTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread*)
{
    out->AssignChar('\n');
    return true;
}

bool BangCommentTag(uint8_t, CText*, CTagIterator*, bool*, bool*, bool*, TQueryThread*)
{
    return true;
}

bool CommentTag(uint8_t, CText*, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    // Null is passed because the body is not wanted; the tag counts as handled only when the
    // extraction succeeds.
    return tag->ExtractBlockBody(nullptr);
}

bool LiteralTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    if (mode != kExpandNormal) {
        // The tag replaces itself, so the scan resumes after it and nothing
        // inside it is expanded in this pass.
        out->AssignBytes(tag->tagStart, tag->tagLength);
        return true;
    }
    // A missing VALUE still counts as handled and gives empty text.
    if (!tag->GetAttribute(&AttributeKeyword(kAttrVALUE), 1, out, true))
        out->Empty();
    return true;
}

// Replaces the quotes inside value by tags and keeps an outer pair as it is. True only when value
// was rewritten: 'it's' with its outer quotes becomes 'it<@SQ>s'.
bool EscapeQuotesForTag(CText* value)
{
    if (value == nullptr || value->IsEmpty())
        return false;
    const char quote = value->IsQuoted() ? value->GetString()[0] : '\0';
    const char* inner = value->GetString() + (quote != '\0' ? 1 : 0);
    const uint32_t innerLength = value->GetCharCount() - (quote != '\0' ? 2 : 0);

    // Text that already holds a tag is left alone, since its quotes may delimit that tag's
    // attributes and replacing them would break it.
    CText probe;
    probe.AssignBytes(inner, innerLength);
    CTagIterator tags(&probe);
    if (tags.NextTag())
        return false;

    std::string escaped;
    // Each replaced quote grows the text by four characters, so the spare 16 cover four of them
    // before the string has to grow.
    escaped.reserve(innerLength + 16);
    bool replaced = false;
    for (uint32_t i = 0; i < innerLength; ++i) {
        if (inner[i] == '\'') {
            escaped += "<@SQ>";
            replaced = true;
        } else if (inner[i] == '"') {
            escaped += "<@DQ>";
            replaced = true;
        } else {
            escaped += inner[i];
        }
    }
    if (!replaced)
        return false;
    if (quote != '\0') {
        escaped.insert(escaped.begin(), quote);
        escaped += quote;
    }
    value->AssignBytes(escaped.data(), static_cast<uint32_t>(escaped.size()));
    return true;
}

// Leaves value in single quotes, whatever quoting it came with: say "hi" becomes 'say
// <@DQ>hi<@DQ>'.
void QuoteTagValue(CText* value)
{
    if (value == nullptr)
        return;
    if (value->IsEmpty()) {
        value->AssignString("''");
        return;
    }
    // The old outer quotes go first; otherwise they would be escaped as content or end up inside
    // the new pair.
    value->Unquote();
    if (value->Find("<@", 0, 1) < 0)
        EscapeQuotesForTag(value);
    std::string quoted;
    quoted.reserve(value->GetCharCount() + 2);
    quoted += '\'';
    quoted.append(value->GetString(), value->GetCharCount());
    quoted += '\'';
    value->AssignBytes(quoted.data(), static_cast<uint32_t>(quoted.size()));
}
