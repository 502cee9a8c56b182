// Fuzzes the decoders of outside input: URL unescaping (request arguments),
// the output encodings, the hexadecimal reader and the cookie lookup. Beyond
// "no crash, no bad access" it checks that URL escaping round-trips and that
// decoding never grows a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/Cookie.h"
#include "base/EncodeDecode.h"
#include "base/Text.h"

namespace {

CText FromBytes(const uint8_t* data, size_t size) {
    CText text;
    text.AssignBytes(data, static_cast<uint32_t>(size));
    return text;
}

bool SameChars(const CText& a, const uint8_t* data, size_t size) {
    return a.GetCharCount() == size && (size == 0 || std::memcmp(a.GetString(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16)
        return 0;

    // URL unescaping of arbitrary (often malformed) escapes.
    CText text = FromBytes(data, size);
    TEncodeDecode codec(&text);
    codec.Decode(0);
    if (text.GetCharCount() > size)
        std::abort();

    // The same into a fixed-size text, whose buffer can never grow.
    CTextLocal<63> local;
    if (size < 63) {
        local.AssignBytes(data, static_cast<uint32_t>(size));
        TEncodeDecode(&local).Decode(1);
        for (int mode = 0; mode <= 7; ++mode)
            TEncodeDecode(&local).Encode(mode);
    }

    // Escaping then unescaping gives back the input.
    CText roundTrip = FromBytes(data, size);
    TEncodeDecode(&roundTrip).Encode(0);
    TEncodeDecode(&roundTrip).Decode(0);
    if (!SameChars(roundTrip, data, size))
        std::abort();

    // Every output encoding over the raw input.
    for (int mode = 2; mode <= 6; ++mode) {
        CText encoded = FromBytes(data, size);
        TEncodeDecode(&encoded).Encode(mode);
    }

    // Hexadecimal reader with a destination smaller than the text.
    uint8_t bytes[16];
    uint32_t count = 0;
    uint32_t pairs = HexDecodeText(text, bytes, sizeof bytes, &count);
    if (pairs != count || pairs != text.GetCharCount() / 2)
        std::abort();

    // Cookie lookup: the first byte picks a name from the rest of the input.
    if (size > 1) {
        size_t nameLength = data[0] % 8 + 1;
        if (nameLength < size) {
            CText name = FromBytes(data + 1, nameLength);
            CCookie cookie(FromBytes(data + 1 + nameLength, size - 1 - nameLength));
            CText value = cookie.GetValue(name, ';');
            if (value.GetCharCount() > CCookie::kMaxPartChars)
                std::abort();
        }
    }
    return 0;
}
