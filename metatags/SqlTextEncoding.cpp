// The SQL encoding of tag results.
#include "base/EncodeDecode.h"
#include "base/Text.h"
#include "server/QueryThread.h"

void TQueryThread::EncodeSqlText(CText& text) const
{
    TEncodeDecode(&text).Encode(TEncodeDecode::kSqlQuotes);
    if (!strictSqlEncoding || !sqlBackslashEscapes || text.Find("\\", 0, 1) < 0)
        return;
    // Built in a separate buffer: one pass whatever the number of
    // backslashes.
    CText doubled;
    const char* s = text.GetString();
    const uint32_t n = text.GetCharCount();
    for (uint32_t i = 0; i < n; ++i) {
        doubled.AppendChar(s[i]);
        if (s[i] == '\\')
            doubled.AppendChar('\\');
    }
    text = doubled;
}
