#include "base/EncodeDecode.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "base/Text.h"

namespace {

CText Bytes(const std::string& s) {
    CText t;
    t.AssignBytes(s.data(), static_cast<uint32_t>(s.size()));
    return t;
}

std::string Chars(const CText& t) {
    return std::string(t.GetString(), t.GetCharCount());
}

std::string Encoded(int mode, const std::string& input) {
    CText text = Bytes(input);
    TEncodeDecode(&text).Encode(mode);
    return Chars(text);
}

std::string Decoded(int mode, const std::string& input) {
    CText text = Bytes(input);
    TEncodeDecode(&text).Decode(mode);
    return Chars(text);
}

}  // namespace

TEST(EncodeDecode, EncodeModes) {
    struct Case { int mode; std::string input; std::string expected; };
    const Case cases[] = {
        {0, "a b-c", "a%20b%2Dc"},
        {1, "a b-c", "a%20b%2Dc"},
        {0, "Az09_.~", "Az09%5F%2E%7E"},
        {0, std::string("x\0y\xE9\xFF", 5), "x%00y%E9%FF"},
        {0, "%", "%25"},
        {2, "a\xE9", "a&#233;"},
        {2, "\x80z\xFF", "&#128;z&#255;"},
        {2, "<plain & ascii>", "<plain & ascii>"},
        {3, "<a>&\"", "&lt;a&gt;&amp;&quot;"},
        {3, "it's &amp;", "it's &amp;amp;"},
        {4, "a\r\nb\rc\nd", "a<br>b<br>c<br>d"},
        {4, "\r\r\n\n\n\r", "<br><br><br><br><br>"},
        {5, "it's\n", "it\\'s\\n"},
        {5, "a\\b\r\n\"c\"\td\r", "a\\\\b\\n\\\"c\\\"\\td\\n"},
        {6, "it's", "it''s"},
        {6, "''", "''''"},
        {7, "a b<'", "a b<'"},
        {-1, "a b<'", "a b<'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Encoded(c.mode, c.input), c.expected) << "mode " << c.mode << " on " << c.input;
}

// Texts are searched several bytes at a time for the first byte that needs
// encoding, and the bytes between matches go over in one piece: a lone
// special byte is found wherever it stands in a run, the run around it is
// kept whole, and a text without one stays as it is.
TEST(EncodeDecode, FirstSpecialByteFoundAtEveryPosition) {
    struct Case { int mode; char special; std::string encoded; };
    const Case cases[] = {
        {2, '\xE9', "&#233;"},
        {3, '&', "&amp;"},
        {3, '"', "&quot;"},
        {4, '\n', "<br>"},
        {5, '\t', "\\t"},
        {6, '\'', "''"},
    };
    for (const Case& c : cases) {
        for (size_t length = 1; length <= 9; ++length) {
            const std::string plain(length, 'x');
            EXPECT_EQ(Encoded(c.mode, plain), plain) << "mode " << c.mode;
            for (size_t at = 0; at < length; ++at) {
                std::string input = plain;
                input[at] = c.special;
                const std::string expected = plain.substr(0, at) + c.encoded + plain.substr(at + 1);
                EXPECT_EQ(Encoded(c.mode, input), expected) << "mode " << c.mode << " on " << input;
            }
        }
    }
}

// A whole response is searched for bytes above 127 in blocks of several
// words: the least and the greatest such byte are found at every position
// of texts that fill some blocks and leave a part-block and single bytes.
TEST(EncodeDecode, HighByteFoundAtEveryPositionOfALongText) {
    for (size_t length = 1; length <= 72; ++length) {
        const std::string plain(length, '\x7F');
        EXPECT_EQ(Encoded(TEncodeDecode::kNumericReferences, plain), plain) << length;
        for (size_t at = 0; at < length; ++at) {
            for (const char* high : {"\x80", "\xFF"}) {
                std::string input = plain;
                input[at] = high[0];
                const std::string expected = plain.substr(0, at) +
                                             (high[0] == '\x80' ? "&#128;" : "&#255;") +
                                             plain.substr(at + 1);
                EXPECT_EQ(Encoded(TEncodeDecode::kNumericReferences, input), expected)
                    << length << " at " << at;
            }
        }
    }
}

// The question whether HTML encoding would change a text is answered for
// every single byte and at every position as the encoder itself answers it.
TEST(EncodeDecode, NeedsHtmlEntitiesAgreesWithTheEncoder) {
    for (int byte = 1; byte < 256; ++byte) {
        for (size_t at = 0; at < 6; ++at) {
            std::string input(6, 'x');
            input[at] = static_cast<char>(byte);
            const bool changes = Encoded(TEncodeDecode::kHtmlEntities, input) != input;
            EXPECT_EQ(changes, NeedsHtmlEntities(input.data(), static_cast<uint32_t>(input.size())))
                << "byte " << byte << " at " << at;
        }
    }
    EXPECT_FALSE(NeedsHtmlEntities(nullptr, 0));
    EXPECT_FALSE(NeedsHtmlEntities("&", 0));
}

TEST(EncodeDecode, UrlDecoding) {
    struct Case { std::string input; std::string expected; };
    const Case cases[] = {
        {"a%20b%2dc", "a b-c"},
        {"%41%42", "AB"},
        {"100%", "100%"},
        {"ab%4", "ab%4"},
        {"%zz", std::string("\0", 1)},
        {"%4g", "@"},                        // 'g' counts 0: 0x40
        {"%g4", std::string("\x04", 1)},
        {"%2541", "%41"},                    // decoded byte is not decoded again
        {"%%41", std::string("\x04") + "1"}, // '%' counts 0, then '4'
        {"a+b", "a+b"},
        {"%E9t%E9", "\xE9t\xE9"},
        {"%", "%"},
        {"%%", "%%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decoded(0, c.input), c.expected) << c.input;
    EXPECT_EQ(Decoded(1, "a%20b"), "a b");
    for (int mode : {2, 3, 4, 5, 6, 9})
        EXPECT_EQ(Decoded(mode, "a%20b"), "a%20b") << "mode " << mode;
}

TEST(EncodeDecode, UrlRoundTripOverEveryByte) {
    std::string all;
    for (int i = 1; i < 256; ++i)
        all += static_cast<char>(i);
    all += '\0';
    all += "tail";
    CText text = Bytes(all);
    TEncodeDecode codec(&text);
    codec.Encode(0);
    for (char c : Chars(text))
        EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '%') << int(c);
    codec.Decode(0);
    EXPECT_EQ(Chars(text), all);
}

TEST(EncodeDecode, UnboundOrEmptyTextIsLeftAlone) {
    TEncodeDecode unbound;
    unbound.Encode(0);
    unbound.Decode(0);
    EXPECT_EQ(unbound.GetText(), nullptr);

    CText empty;
    TEncodeDecode codec(&empty);
    codec.Encode(3);
    codec.Decode(0);
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetLength(), 0u);

    CText other("a b");
    codec.SetText(&other);
    codec.Encode(0);
    EXPECT_STREQ(other.GetString(), "a%20b");
}

TEST(EncodeDecode, FullFixedTextKeepsWhatCannotBeReplaced) {
    // 28 characters in a text of at most 30: the first blank fits as %20,
    // the second no longer does and stays a blank.
    CTextLocal<31> text((std::string(24, 'a') + " b c").c_str());
    TEncodeDecode(&text).Encode(0);
    EXPECT_STREQ(text.GetString(), (std::string(24, 'a') + "%20b c").c_str());

    // Passes run in order: "&" -> "&amp;" does not fit, "<" -> "&lt;" does.
    CTextLocal<31> html((std::string(25, 'x') + "&<").c_str());
    TEncodeDecode(&html).Encode(3);
    EXPECT_STREQ(html.GetString(), (std::string(25, 'x') + "&&lt;").c_str());

    // Decoding only shrinks, so it always completes.
    CTextLocal<31> escaped("%41%42%43");
    TEncodeDecode(&escaped).Decode(0);
    EXPECT_STREQ(escaped.GetString(), "ABC");
}

TEST(EncodeDecode, LongTextIsEncodedWhole) {
    std::string input;
    for (int i = 0; i < 20000; ++i)
        input += (i % 3 == 0) ? '\xE9' : 'e';
    std::string expected;
    for (char c : input)
        expected += (c == 'e') ? std::string("e") : std::string("&#233;");
    EXPECT_EQ(Encoded(2, input), expected);
}

TEST(EncodeDecodeHex, EncodeBytes) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F, 0xFF, 0x10};
    CText out("old");
    HexEncodeBytes(bytes, 2, out);
    EXPECT_STREQ(out.GetString(), "00AB");
    HexEncodeBytes(bytes, 5, out);
    EXPECT_STREQ(out.GetString(), "00AB7FFF10");

    HexEncodeBytes(nullptr, 3, out);
    EXPECT_TRUE(out.IsEmpty());
    out = "old";
    HexEncodeBytes(bytes, 0, out);
    EXPECT_TRUE(out.IsEmpty());
    out = "old";
    HexEncodeBytes(bytes, -1, out);
    EXPECT_TRUE(out.IsEmpty());

    // A fixed text too small for the whole result is left empty, never cut.
    CTextLocal<31> small("x");
    unsigned char many[20] = {};
    HexEncodeBytes(many, 20, small);
    EXPECT_TRUE(small.IsEmpty());
}

TEST(EncodeDecodeHex, DecodeText) {
    unsigned char dest[8];
    std::memset(dest, 0xEE, sizeof dest);
    uint32_t count = 99;
    EXPECT_EQ(HexDecodeText(CText("00AB"), dest, 1, &count), 2u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(dest[0], 0x00);
    EXPECT_EQ(dest[1], 0xEE) << "wrote past max";

    EXPECT_EQ(HexDecodeText(CText("FF107f1"), dest, 8, nullptr), 3u);
    EXPECT_EQ(dest[0], 0xFF);
    EXPECT_EQ(dest[1], 0x10);
    // Lower-case letters are not digits here: 'f' counts 102 - 55 = 47.
    EXPECT_EQ(dest[2], static_cast<unsigned char>(16 * 7 + 47));
    EXPECT_EQ(dest[3], 0xEE) << "odd trailing digit must not be written";

    count = 99;
    EXPECT_EQ(HexDecodeText(CText(), dest, 8, &count), 0u);
    EXPECT_EQ(count, 0u);
    count = 99;
    EXPECT_EQ(HexDecodeText(CText("00AB"), nullptr, 8, &count), 0u);
    EXPECT_EQ(count, 0u);

    // Round trip through HexEncodeBytes.
    const unsigned char bytes[] = {0x00, 0x01, 0x80, 0xFE, 0xFF};
    CText hex;
    HexEncodeBytes(bytes, 5, hex);
    unsigned char back[5] = {};
    EXPECT_EQ(HexDecodeText(hex, back, 5, nullptr), 5u);
    EXPECT_EQ(0, std::memcmp(back, bytes, 5));
}
