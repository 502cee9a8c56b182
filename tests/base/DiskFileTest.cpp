/*
 * Runs TDataFile against real files in a temporary directory and against memory buffers, checking
 * both the statuses it returns and the exact bytes it leaves on disk. Tests that inspect a file
 * while its stream is still open flush first, then read it back through the directory helper or a
 * second stream. The typed reads and writes take explicit offsets, so records are laid end to end,
 * each starting where the length reported for the previous one ends. Failure cases also check what
 * the caller's objects hold afterwards.
 */
#include "base/DiskFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

// The reserved first word of the positioned operations; streams ignore it.
constexpr uint32_t kTag = 0x74616773;  // "tags"

std::string Bytes(const std::vector<unsigned char>& v)
{
    return std::string(v.begin(), v.end());
}

// Copies by count, so a NUL inside the text would not cut it short, and a null pointer becomes
// printable text instead of being dereferenced.
std::string TextOf(const CText* t)
{
    return t != nullptr ? std::string(t->GetString(), t->GetCharCount()) : "<null>";
}

// Owns the texts that reads append.
struct TextList {
    CTextArray array;
    // The array must hold only texts made with new. Freeing them here also covers tests that an
    // ASSERT leaves early.
    ~TextList() { array.DeleteAll(); }
    std::vector<std::string> Strings() const
    {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < array.GetCount(); ++i)
            out.push_back(TextOf(array.GetObjectAt(i)));
        return out;
    }
};

// Allocates one byte more than the contents, but passes on only the real size, so reads are tested
// against the true end. Ownership of the buffer moves into the call.
std::unique_ptr<TDataFile> OnBytes(const std::string& bytes)
{
    auto buffer = std::make_unique<char[]>(bytes.size() + 1);
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    return TDataFile::TDataFileOnBuffer(std::move(buffer), static_cast<uint32_t>(bytes.size()));
}

class DiskFileTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;

    // A stream writing to a new file, opened in mode 5 (read and write).
    TDataFile* Create(const char* name)
    {
        CText path(dir.File(name).c_str());
        m_file = std::make_unique<TDataFile>();
        // EXPECT, because ASSERT cannot be used in a function that returns a value. After a failed
        // open the caller still gets an object, and its next ASSERT stops the test.
        EXPECT_EQ(kDiskFileOk, m_file->Open(&path, kOpenReadWrite));
        return m_file.get();
    }

private:
    // Owns what Create returns, so a second Create in one test would leave the first pointer
    // dangling. Declared after dir, it is destroyed before the directory object.
    std::unique_ptr<TDataFile> m_file;
};

TEST(DiskFileScramble, RotatesEveryByteAndUndoesIt)
{
    std::set<unsigned char> seen;
    TDataFile file;
    for (int b = 0; b < 256; ++b) {
        unsigned char byte = static_cast<unsigned char>(b);
        // Changes the byte in place. For 0x41 the shifts give 0x208 | 0x02 = 0x20A, and the cast
        // keeps 0x0A.
        file.Scramble(1, &byte);
        // The on-disk form of run-only files: each byte rotated left by 3.
        EXPECT_EQ(static_cast<unsigned char>((b << 3) | (b >> 5)), byte) << b;
        seen.insert(byte);
        file.Unscramble(1, &byte);
        EXPECT_EQ(b, byte);
    }
    // 256 distinct results mean no two bytes scramble to the same value, which is what makes the
    // step reversible.
    EXPECT_EQ(256u, seen.size());
}

TEST_F(DiskFileTest, ScrambledWriteLeavesTheCallersBytesAndReadsBack)
{
    TDataFile* file = Create("scrambled");
    file->SetScramble(true);
    const char original[] = "Abc\x01\xff";
    char buffer[sizeof original];
    std::memcpy(buffer, original, sizeof original);
    ASSERT_EQ(kDiskFileOk, file->SeekAndWrite(kTag, 0, 5, buffer));
    // Compares six bytes though five were written, so the terminating NUL is covered too. The
    // write must not rotate the caller's buffer in place.
    EXPECT_EQ(0, std::memcmp(original, buffer, sizeof original));
    ASSERT_EQ(kDiskFileOk, file->Flush());

    // On disk: the rotated bytes.
    std::string disk = dir.Read("scrambled");
    ASSERT_EQ(5u, disk.size());
    EXPECT_EQ(static_cast<char>(('A' << 3 | 'A' >> 5) & 0xFF), disk[0]);

    char back[5];
    ASSERT_EQ(kDiskFileOk, file->SeekAndRead(kTag, 0, 5, back));
    EXPECT_EQ(0, std::memcmp(original, back, 5));
    // Scrambling follows the current setting and is not remembered from the write: with it off,
    // the same offset yields the rotated bytes as stored.
    file->SetScramble(false);
    ASSERT_EQ(kDiskFileOk, file->SeekAndRead(kTag, 0, 5, back));
    EXPECT_EQ(disk, std::string(back, 5));
}

TEST_F(DiskFileTest, WholeFileInMemory)
{
    TDataFile file;
    CText empty(dir.Write("empty", "").c_str());
    // An empty file cannot be opened in memory. The failed opens leave the object usable, since
    // the same one opens the ten-byte file below.
    EXPECT_EQ(kDiskFileFailure, file.Open(&empty, kOpenInMemory));
    EXPECT_EQ(0u, file.GetSize());
    CText missing(dir.File("missing").c_str());
    EXPECT_EQ(kDiskFileFailure, file.Open(&missing, kOpenInMemory));
    EXPECT_EQ(kDiskFileFailure, file.Open(nullptr, kOpenInMemory));

    CText ten(dir.Write("ten", "0123456789").c_str());
    ASSERT_EQ(kDiskFileOk, file.Open(&ten, kOpenInMemory));
    EXPECT_TRUE(file.IsInMemory());
    EXPECT_EQ(10u, file.GetSize());
    char buffer[10];
    EXPECT_EQ(kDiskFileOk, file.Read(10, buffer));
    EXPECT_EQ("0123456789", std::string(buffer, 10));
    EXPECT_EQ(kDiskFileFailure, file.Read(1, buffer));
    // An offset equal to the size is refused, so 9 is the last valid position in ten bytes.
    EXPECT_EQ(kDiskFileFailure, file.Seek(kTag, 10));
    EXPECT_EQ(kDiskFileOk, file.Seek(kTag, 9));
    EXPECT_EQ(kDiskFileOk, file.Read(1, buffer));
    EXPECT_EQ('9', buffer[0]);
    EXPECT_EQ(kDiskFileFailure, file.Read(1, nullptr));

    // A memory stream neither writes nor flushes nor opens again.
    EXPECT_EQ(kDiskFileFailure, file.Write(1, "x"));
    EXPECT_EQ(kDiskFileFailure, file.Flush());
    EXPECT_EQ(kDiskFileFailure, file.Open(&ten, kOpenInMemory));
    EXPECT_EQ(kDiskFileOk, file.Close());
    EXPECT_FALSE(file.IsInMemory());
    // Close gives up the buffer, after which the same object may open again.
    EXPECT_EQ(kDiskFileOk, file.Open(&ten, kOpenInMemory));
    file.Close();
}

TEST_F(DiskFileTest, BigEndianLayouts)
{
    TDataFile* file = Create("records");
    uint32_t length = 0;
    const uint32_t value = 0x01020304;
    ASSERT_EQ(kDiskFileOk, file->WriteLong(kTag, 0, &length, &value));
    EXPECT_EQ(4u, length);

    CTextArray texts;
    CText ab("ab"), none;
    // These are pointers to locals, so a plain array is used; TextList would delete them.
    texts.AppendObject(&ab);
    texts.AppendObject(&none);
    ASSERT_EQ(kDiskFileOk, file->WriteTextArray(kTag, 4, &length, &texts));
    // Four bytes of count, three for "ab" with its NUL and one for the empty text's NUL.
    EXPECT_EQ(8u, length);

    CText abc("abc");
    ASSERT_EQ(kDiskFileOk, file->WriteText(kTag, 12, &length, &abc, true));
    EXPECT_EQ(4u, length);
    ASSERT_EQ(kDiskFileOk, file->WriteText(kTag, 16, &length, &abc, false));
    EXPECT_EQ(3u, length);
    CData data;
    // The length is given explicitly because the first byte is a NUL.
    data.AssignBytes("\x00\xff", 2);
    ASSERT_EQ(kDiskFileOk, file->WriteData(kTag, 19, &length, &data));
    EXPECT_EQ(2u, length);
    ASSERT_EQ(kDiskFileOk, file->Flush());

    EXPECT_EQ(Bytes({1, 2, 3, 4,                  // the long
                     0, 0, 0, 2, 'a', 'b', 0, 0,  // count, "ab", ""
                     'a', 'b', 'c', 0,            // with its NUL
                     'a', 'b', 'c',               // without
                     0, 0xff}),
              dir.Read("records"));
    EXPECT_EQ(21u, file->GetSize());

    // And back, from memory as the loaders read.
    CText path(dir.File("records").c_str());
    TDataFile in;
    // The writing stream is still open here, so this read depends on the flush above.
    ASSERT_EQ(kDiskFileOk, in.Open(&path, kOpenInMemory));
    uint32_t n = 0;
    ASSERT_EQ(kDiskFileOk, in.ReadLong(kTag, 0, 0, &n));
    EXPECT_EQ(0x01020304u, n);
    TextList list;
    ASSERT_EQ(kDiskFileOk, in.ReadTextArray(kTag, 4, 8, &list.array));
    EXPECT_EQ((std::vector<std::string>{"ab", ""}), list.Strings());
    CText text("old");
    ASSERT_EQ(kDiskFileOk, in.ReadText(kTag, 12, 4, &text));
    EXPECT_EQ("abc", TextOf(&text));
    ASSERT_EQ(kDiskFileOk, in.ReadText(kTag, 16, 3, &text));  // no NUL to drop
    EXPECT_EQ("abc", TextOf(&text));
    CData back;
    ASSERT_EQ(kDiskFileOk, in.ReadData(kTag, 19, 2, &back));
    EXPECT_TRUE(back.IsEqualBytes("\x00\xff", 2));
    in.Close();
}

TEST(DiskFileTypedReads, FailuresChangeNothing)
{
    auto file = OnBytes("abcd");
    CData data;
    data.AssignBytes("keep", 4);
    // Offset 2 plus 3 bytes reaches 5 in a four-byte stream.
    EXPECT_EQ(kDiskFileFailure, file->ReadData(kTag, 2, 3, &data));  // past the end
    EXPECT_TRUE(data.IsEqualBytes("keep", 4));
    EXPECT_EQ(kDiskFileFailure, file->ReadData(kTag, 4, 0, &data));  // offset at the size
    EXPECT_EQ(kDiskFileFailure, file->ReadData(kTag, 0, 1, nullptr));
    uint32_t n = 7;
    // A long at offset 1 would need bytes 1 to 4, and the last index is 3. The output keeps its 7.
    EXPECT_EQ(kDiskFileFailure, file->ReadLong(kTag, 1, 0, &n));
    EXPECT_EQ(7u, n);
    CText text("old");
    EXPECT_EQ(kDiskFileFailure, file->ReadText(kTag, 3, 2, &text));
    EXPECT_TRUE(text.IsEmpty());  // emptied first
    EXPECT_EQ(kDiskFileFailure, file->ReadText(kTag, 0, 1, nullptr));
    EXPECT_EQ(kDiskFileOk, file->ReadText(kTag, 0, 4, &text));
    EXPECT_EQ("abcd", TextOf(&text));
    uint32_t length;
    EXPECT_EQ(kDiskFileFailure, file->WriteText(kTag, 0, &length, nullptr, true));
    EXPECT_EQ(kDiskFileFailure, file->WriteData(kTag, 0, &length, nullptr));
}

TEST(DiskFileTypedReads, TextArrayTrustsOnlyTheBytesRead)
{
    struct Case {
        const char* label;
        std::string record;
        bool ok;
        std::vector<std::string> texts;
    };
    // Two literals are joined because an "a" directly after \xff would be read as another hex
    // digit of the escape.
    const std::string big = std::string("\xff\xff\xff\xff", 4) + std::string("a\0", 2);
    // Every record carries its length, since a string built from the bare literal would stop at
    // the first NUL.
    const std::vector<Case> cases = {
        {"two texts", std::string("\0\0\0\2ab\0\0", 8), true, {"ab", ""}},
        {"no texts", std::string("\0\0\0\0", 4), true, {}},
        {"bytes after the texts", std::string("\0\0\0\1a\0zz", 8), true, {"a"}},
        {"count says three, two follow", std::string("\0\0\0\3ab\0c\0", 9), false, {}},
        {"huge count", big, false, {}},
        {"last text without NUL", std::string("\0\0\0\2a\0bc", 8), false, {}},
        {"record shorter than its count", std::string("\0\0\0", 3), false, {}},
        {"empty record", std::string(), false, {}},
    };
    for (const Case& c : cases) {
        // Padding keeps the record's offset inside the stream even when it
        // is empty.
        auto file = OnBytes("#" + c.record);
        TextList list;
        // Allocated with new because the list deletes it. It shows that reads append rather than
        // replace.
        CText* first = new CText("existing");
        list.array.AppendObject(first);
        int16_t status = file->ReadTextArray(kTag, 1, static_cast<uint32_t>(c.record.size()), &list.array);
        EXPECT_EQ(c.ok ? kDiskFileOk : kDiskFileFailure, status) << c.label;
        // A failed read adds nothing, even when some texts were complete: in "last text without
        // NUL" the "a" is well formed, yet only "existing" remains.
        std::vector<std::string> expected{"existing"};
        expected.insert(expected.end(), c.texts.begin(), c.texts.end());
        EXPECT_EQ(expected, list.Strings()) << c.label;
    }
}

TEST_F(DiskFileTest, FileModes)
{
    TDataFile* file = Create("modes");
    ASSERT_EQ(kDiskFileOk, file->SeekAndWrite(kTag, 0, 6, "abcdef"));
    EXPECT_EQ(6u, file->GetSize());
    char buffer[8];
    // Asking for more bytes than the file holds is a failure, not a short read.
    EXPECT_EQ(kDiskFileFailure, file->SeekAndRead(kTag, 4, 4, buffer));
    EXPECT_EQ(kDiskFileOk, file->SeekAndRead(kTag, 4, 2, buffer));
    EXPECT_EQ("ef", std::string(buffer, 2));
    EXPECT_EQ(kDiskFileOk, file->Close());
    EXPECT_EQ(kDiskFileFailure, file->Read(1, buffer));  // no stream any more
    EXPECT_EQ(kDiskFileFailure, file->Flush());

    CText path(dir.File("modes").c_str());
    TDataFile append;
    ASSERT_EQ(kDiskFileOk, append.Open(&path, kOpenAppend));
    EXPECT_EQ(kDiskFileOk, append.Write(2, "gh"));
    append.Close();
    EXPECT_EQ("abcdefgh", dir.Read("modes"));

    TDataFile update;
    ASSERT_EQ(kDiskFileOk, update.Open(&path, kOpenUpdate));
    // Update mode keeps the contents, so only byte 1 changes, from "b" to "B".
    EXPECT_EQ(kDiskFileOk, update.SeekAndWrite(kTag, 1, 1, "B"));
    update.Close();
    EXPECT_EQ("aBcdefgh", dir.Read("modes"));

    TDataFile truncate;
    ASSERT_EQ(kDiskFileOk, truncate.Open(&path, kOpenWrite));
    // Nothing is written, so opening in this mode is what empties the file.
    truncate.Close();
    EXPECT_EQ("", dir.Read("modes"));

    // The directory "none" does not exist, so the open fails.
    CText missing(dir.File("none/x").c_str());
    EXPECT_EQ(kDiskFileFailure, update.Open(&missing, kOpenUpdate));
    EXPECT_EQ(kDiskFileOk, update.Remove(&path));
    // The first call already deleted the file. The time stamp of a missing file then reads as 0.
    EXPECT_EQ(kDiskFileFailure, update.Remove(&path));
    EXPECT_EQ(kDiskFileFailure, update.Remove(nullptr));
    EXPECT_EQ(0u, update.GetTimeStamp(&path));

    // A stream handed in is the caller's until Close.
    std::FILE* own = std::fopen(dir.File("given").c_str(), "w+b");
    ASSERT_NE(nullptr, own);
    {
        TDataFile over(own);
        EXPECT_EQ(kDiskFileOk, over.Write(3, "xyz"));
        // Flushed before the wrapper goes away; the fputc after the block then succeeds only
        // because the destructor left the stream open.
        EXPECT_EQ(kDiskFileOk, over.Flush());
    }
    EXPECT_EQ('!', std::fputc('!', own));
    std::fclose(own);
    EXPECT_EQ("xyz!", dir.Read("given"));
}

// A leading run of either separator is dropped, later backslashes become slashes, and a trailing
// separator stays: "a\b/c\" gives "a/b/c/". A path of separators alone becomes empty.
TEST(DiskFilePaths, NormalizePathSeparators)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"//a/b", "a/b"},
        {"\\/\\a\\b", "a/b"},
        {"a\\b/c\\", "a/b/c/"},
        {"///", ""},
        {"", ""},
        {"plain.zaf", "plain.zaf"},
    };
    for (const auto& [in, out] : cases) {
        CText path(in.c_str());
        NormalizePathSeparators(path);
        EXPECT_EQ(out, TextOf(&path)) << in;
    }
}

}  // namespace
