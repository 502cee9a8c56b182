// Text encoders: rewrite a bound text in place into one of the output
// encodings, decode URL escapes, and turn bytes into hexadecimal text and
// back.
//
// Modes of Encode / Decode:
//   0, 1  URL escapes ("%XX" for every byte that is not an ASCII letter or
//         digit) / URL unescaping
//   2     bytes above 127 as "&#NNN;"                      / nothing
//   3     & > < " as HTML entities                        / nothing
//   4     line ends as "<br>"                              / nothing
//   5     script-string escapes (\\ \n \t \' \")           / nothing
//   6     single quotes doubled                            / nothing
// Any other mode changes nothing.
#pragma once

#include <array>
#include <cstdint>

class CText;

class TEncodeDecode {
public:
    enum Mode : int {
        kUrl = 0,
        kUrlAlso = 1,
        kNumericReferences = 2,
        kHtmlEntities = 3,
        kLineBreaks = 4,
        kScriptString = 5,
        kSqlQuotes = 6,
    };

    // Unbound: Encode and Decode do nothing until SetText.
    TEncodeDecode() = default;
    // Bound to text (not owned; may be null).
    explicit TEncodeDecode(CText* text) : m_text(text) {}
    virtual ~TEncodeDecode() = default;

    static TEncodeDecode For(CText* text) { return TEncodeDecode(text); }

    void SetText(CText* text) { m_text = text; }
    CText* GetText() const { return m_text; }

    // Rewrite the bound text in place. A text that cannot grow (memory, or a
    // full CTextLocal) keeps the characters that could not be replaced.
    void Encode(int mode);
    void Decode(int mode);

private:
    CText* m_text = nullptr;
};

// The bytes Encode(kHtmlEntities) replaces, each by an entity.
extern const std::array<bool, 256> kHtmlEntityBytes;

// Whether Encode(kHtmlEntities) would change these bytes. Inline: a row
// loop asks it of most cells it writes, and a cell is mostly a few bytes,
// fewer than a call costs.
inline bool NeedsHtmlEntities(const char* bytes, uint32_t length)
{
    if (bytes == nullptr)
        return false;
    for (uint32_t i = 0; i < length; ++i) {
        if (kHtmlEntityBytes[static_cast<unsigned char>(bytes[i])])
            return true;
    }
    return false;
}

// Empties out, then writes two upper-case hexadecimal digits per byte (high
// half first). A null pointer or a count below 1 leaves out empty; so does a
// text that cannot hold the whole result (never a cut-off half).
void HexEncodeBytes(const void* bytes, int32_t count, CText& out);

// Reads text as pairs of hexadecimal digits (0-9 and A-F; a lower-case
// letter is not a digit here and decodes to a wrong value) and writes one
// byte per pair to destination, at most maxBytes. Returns the number of
// pairs in the text (also stored in *countOut when given), which exceeds
// maxBytes when the destination was too small; 0 when the text has no
// buffer or destination is null.
uint32_t HexDecodeText(const CText& text, void* destination, uint32_t maxBytes,
                       uint32_t* countOut);
