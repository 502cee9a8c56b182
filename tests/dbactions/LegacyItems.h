// Legacy binary items laid out byte by byte as files hold them, for the
// tests of the database actions' binary readers and writers.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "appfiles/QueryAction.h"
#include "base/DiskFile.h"
#include "support/TempDir.h"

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

// A scratch file of items and the action readers fed from it.
class LegacyItemFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        CText name(dir.File("items.bin").c_str());
        ASSERT_EQ(stream.Open(&name, kOpenReadWrite), kDiskFileOk);
    }
    void TearDown() override { stream.Close(); }
    // Writes bytes as one item at the end of the file and hands it to
    // action's reader.
    int16_t ReadItem(TQuerySpecification& action, const char* tag, const std::string& bytes)
    {
        const uint32_t offset = end;
        EXPECT_EQ(stream.SeekAndWrite(0, offset, uint32_t(bytes.size()), bytes.data()),
                  kDiskFileOk);
        end += uint32_t(bytes.size());
        return action.ReadBinarySection(&stream, CText(tag).ToFourCharCode(), offset,
                                        uint32_t(bytes.size()));
    }
    testsupport::TempDir dir;
    TDataFile stream;
    uint32_t end = 0;
};

}  // namespace dbactiontest
