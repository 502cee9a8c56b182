// Four-byte big-endian words, the byte order of every number in the legacy
// chunk files and their record images. Callers own the buffers; each
// function touches exactly four bytes.
#pragma once

#include <cstdint>

inline uint32_t GetBigEndian(const void* in)
{
    const auto* p = static_cast<const unsigned char*>(in);
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void PutBigEndian(uint32_t value, void* out)
{
    auto* p = static_cast<unsigned char*>(out);
    p[0] = static_cast<unsigned char>(value >> 24);
    p[1] = static_cast<unsigned char>(value >> 16);
    p[2] = static_cast<unsigned char>(value >> 8);
    p[3] = static_cast<unsigned char>(value);
}

// Appends the word to a byte container (std::string, std::vector<uint8_t>).
template <class Bytes>
void AppendBigEndian(Bytes& out, uint32_t value)
{
    using Byte = typename Bytes::value_type;
    out.push_back(static_cast<Byte>(value >> 24));
    out.push_back(static_cast<Byte>(value >> 16));
    out.push_back(static_cast<Byte>(value >> 8));
    out.push_back(static_cast<Byte>(value));
}
