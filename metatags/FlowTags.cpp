// Stand-in: replaced when the flow and text tags land.
#include "metatags/FlowTags.h"


#include "base/Text.h"
#include "metatags/TagIterator.h"

bool EscapeQuotesForTag(CText* value)
{
    if (value->IsEmpty())
        return false;
    char quote = 0;
    CText inner(*value);
    if (inner.IsQuoted()) {
        quote = inner.GetString()[0];
        inner.Unquote();
    }
    {
        CText probe(inner);
        CTagIterator scanner(&probe);
        if (scanner.NextTag())
            return false;
    }
    CText escaped;
    bool replaced = false;
    const char* s = inner.GetString();
    for (uint32_t i = 0; i < inner.GetCharCount(); ++i) {
        if (s[i] == '\'' || s[i] == '"') {
            escaped.AppendString(s[i] == '\'' ? "<@SQ>" : "<@DQ>");
            replaced = true;
        } else {
            escaped.AppendChar(s[i]);
        }
    }
    if (!replaced)
        return false;
    value->Empty();
    if (quote != 0)
        value->AppendChar(quote);
    value->AppendText(escaped);
    if (quote != 0)
        value->AppendChar(quote);
    return true;
}

void QuoteTagValue(CText* value)
{
    if (value->IsEmpty()) {
        value->AssignString("''");
        return;
    }
    value->Unquote();
    if (value->Find("<@", 0, 1) < 0)
        EscapeQuotesForTag(value);
    CText quoted("'");
    quoted.AppendText(*value);
    quoted.AppendChar('\'');
    value->AssignText(quoted);
}
