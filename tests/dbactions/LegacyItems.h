// Legacy binary items laid out byte by byte as files hold them, for the
// tests of the database actions' binary readers and writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dbactiontest {

// Appends fields to an item the way a file lays them out.
class Item {
public:
    // A NUL-padded text field of width bytes.
    Item& Text(const std::string& text, size_t width)
    {
        std::string field(width, '\0');
        field.replace(0, text.size(), text);
        bytes += field;
        return *this;
    }
    Item& Big(uint32_t word)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += char(word >> shift);
        return *this;
    }
    Item& Little(uint32_t word)
    {
        for (int shift = 0; shift <= 24; shift += 8)
            bytes += char(word >> shift);
        return *this;
    }
    Item& Raw(const std::string& raw)
    {
        bytes += raw;
        return *this;
    }
    // Every byte of a literal, NULs included.
    template <size_t N>
    Item& Raw(const char (&raw)[N])
    {
        bytes.append(raw, N - 1);
        return *this;
    }
    Item& Zeros(size_t n) { return Raw(std::string(n, '\0')); }
    std::string bytes;
};

// A record array item: the big-endian count, then the records.
inline std::string Array(const std::vector<std::string>& records)
{
    Item item;
    item.Big(uint32_t(records.size()));
    for (const std::string& record : records)
        item.Raw(record);
    return item.bytes;
}

}  // namespace dbactiontest
