/*
 * Tests the dump that carries a variable store across a restart, from its exact bytes up to saving
 * and loading real files. A store is written as a text stream of keys and records, cut into blocks
 * of 2000 bytes that are either plain or enciphered with an IV and a digest in front. The
 * fixture's helpers use plain blocks, so a test can compare or edit the stream directly, while the
 * save and load tests use the enciphered form. Store time comes from a settable clock, but the
 * dump itself holds calendar time, so checks on it allow for a passing second.
 */
#include "variables/VariableDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include "base/Crypto.h"
#include "base/Log.h"
#include "platform/Clock.h"
#include "support/StoreClock.h"
#include "support/TempDir.h"
#include "variables/Variable.h"
#include "variables/VariableAttributes.h"
#include "variables/VariableStore.h"

namespace {

constexpr const char kPassphrase[] = "the quick brown fox jumps over the lazy dog ok";
constexpr const char kHeader[] = "Zarvo2000 Variable Dump 1.0\n";

using testsupport::StoreClock;

// The ASSERT works here because the function returns void. A failure leaves only this helper, not
// the calling test, which goes on with the value missing.
void PutText(VariableStore& store, const char* name, const char* key, const std::string& text,
             uint32_t flags = 0)
{
    ASSERT_EQ(kStoreDone, store.SetScalarData(nullptr, name, key, text.data(),
                                              static_cast<uint32_t>(text.size()), flags, nullptr));
}

std::string TextOf(VariableStore& store, const char* name, const char* key)
{
    std::unique_ptr<Variable> copy;
    if (!store.GetVariable(name, key, &copy) || copy == nullptr || copy->GetType() != VARIABLE_TYPE_SCALAR)
        return "<none>";
    auto* scalar = static_cast<Scalar*>(copy.get());
    return scalar->GetData() == nullptr ? std::string() : std::string(scalar->GetData(), scalar->GetDataSize());
}

std::string Padded(const std::string& stream)
{
    std::string out = stream;
    // Rounds up to whole blocks and fills with spaces, as the final flush does. 30 bytes give (30
    // + 1999) / 2000 = 1 block; exactly 2000 stay 2000, and an empty stream stays empty.
    out.resize((out.size() + 1999) / 2000 * 2000, ' ');
    return out;
}

// The lines of a plain stream, split at line feeds.
std::vector<std::string> Lines(const std::string& stream)
{
    std::vector<std::string> lines;
    size_t at = 0;
    // Text after the last line feed is dropped. In a dump that ends in "2\nhi" and padding, the
    // last entry is "2", not the data.
    for (size_t end; (end = stream.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(stream.substr(at, end - at));
    return lines;
}

class VariableDump : public ::testing::Test {
protected:
    // Writes the store with plain blocks and returns the file's bytes.
    std::string WritePlain(VariableStore& store)
    {
        const std::string path = dir.File("plain.dump");
        std::FILE* file = std::fopen(path.c_str(), "wb");
        // EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_NE(nullptr, file);
        {
            // The inner scope ends the BlockFile before the stream under it is closed. Closing the
            // stream stays the job of the helper.
            BlockFile blocks(file, false);
            EXPECT_TRUE(store.WriteDump(&blocks));
            // WriteDump leaves the last, partly filled block in memory. Without this flush a small
            // store would give an empty file.
            EXPECT_EQ(1, blocks.FlushBlock());
        }
        std::fclose(file);
        return testsupport::TempDir::ReadPath(path);
    }

    // Reads bytes as a plain-block dump into the store.
    bool ReadPlain(VariableStore& store, const std::string& bytes)
    {
        const std::string path = dir.Write("in.dump", bytes);
        std::FILE* file = std::fopen(path.c_str(), "rb");
        EXPECT_NE(nullptr, file);
        bool ok = false;
        {
            BlockFile blocks(file, false);
            ok = store.ReadDump(&blocks);
        }
        std::fclose(file);
        return ok;
    }

    std::string DumpPath() const { return dir.File("zarvo.dump"); }

    std::vector<std::string> DirectoryEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename().string());
        // The directory iterator promises no order, so the names are sorted to compare with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TempDir dir;
};

// ---- Byte layout ------------------------------------------------------------------

TEST_F(VariableDump, SmallStoreLayout)
{
    // The clock is not handed to the store, yet it sets the time the store measures idleness by.
    // It has to live as long as the test depends on store time.
    StoreClock clock(5000);
    VariableHeapStore store(1800);
    PutText(store, "x", "abc", "hi");
    clock.Advance(100);  // idle 100 store seconds when written
    const time_t before = std::time(nullptr);
    const std::string bytes = WritePlain(store);
    const time_t after = std::time(nullptr);

    ASSERT_EQ(2000u, bytes.size());
    const std::vector<std::string> lines = Lines(bytes);
    ASSERT_GE(lines.size(), 9u);
    const unsigned long calendar = std::stoul(lines[4]);
    EXPECT_GE(static_cast<long long>(calendar), static_cast<long long>(before) - 100);
    EXPECT_LE(static_cast<long long>(calendar), static_cast<long long>(after) - 100);
    // In order: the header, the number of keys, the key, its time-out (-1 when it has none of its
    // own), the calendar line, the number of variables, then the record with type, name, flags,
    // length and data. No line feed follows the data, since the length tells where it ends.
    const std::string expected =
        std::string(kHeader) + "1\nabc\n-1\n" + lines[4] + "\n1\n1\nx\n0\n2\nhi";
    EXPECT_EQ(Padded(expected), bytes);
}

TEST_F(VariableDump, RequestKeysAreLeftOutAndAnEmptyKeyCounts)
{
    StoreClock clock(5000);
    VariableHeapStore store(1800);
    PutText(store, "x", "__local", "1");
    PutText(store, "y", "__cookie", "2");
    // The key count must leave out the skipped keys as well. A count of 2 with no keys behind it
    // could not be read back.
    EXPECT_EQ(Padded(std::string(kHeader) + "0\n"), WritePlain(store));

    PutText(store, "z", "", "3");
    // Neither an empty key nor one with a single underscore falls under the rule for request keys,
    // so the count below is 2.
    PutText(store, "w", "_single", "4");
    const std::vector<std::string> lines = Lines(WritePlain(store));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ("2", lines[1]);
}

TEST_F(VariableDump, TransientVariablesAreBareTypeThreeRecords)
{
    StoreClock clock(5000);
    VariableHeapStore store(1800);
    // "a" (bucket 65) enumerates before "b" (bucket 66).
    PutText(store, "a", "k", "HANDLE01", VAR_TRANSIENT | VAR_OBJECT | VAR_NO_REPLACE);
    PutText(store, "b", "k", "val");
    const std::string bytes = WritePlain(store);
    const std::vector<std::string> lines = Lines(bytes);
    ASSERT_GE(lines.size(), 11u);
    // The count includes the transient variable, because a bare record still stands for it. A
    // reader that relied on the count would otherwise stop one record early.
    EXPECT_EQ("2", lines[5]);
    // Reads as: 2 variables, a record that is only its type 3, then a type 1 record with name b,
    // flags 0, length 3 and the text.
    const std::string records = "\n2\n3\n1\nb\n0\n3\nval";
    EXPECT_NE(std::string::npos, bytes.find(records));
    EXPECT_EQ(std::string::npos, bytes.find("HANDLE01"));

    VariableHeapStore back(1800);
    ASSERT_TRUE(ReadPlain(back, bytes));
    // The reader consumes the type 3 record without creating a variable, so one of the two counted
    // records remains.
    EXPECT_EQ(1u, back.CountKeyVariables("k"));
    EXPECT_EQ("val", TextOf(back, "b", "k"));
    EXPECT_FALSE(back.VariableExists("a", "k"));
}

TEST_F(VariableDump, ArrayRecordWritesEveryCellInRowOrder)
{
    StoreClock clock(5000);
    VariableHeapStore store(1800);
    // The last two arguments are the highest row and column, not sizes: 1 and 1 make four cells.
    // Cell (0, 0) is left unset on purpose.
    Array grid("grid", "k", nullptr, 1, 1);
    grid.SetCellData(0, 1, "col", 3);
    grid.SetCellData(1, 0, "row", 3);
    grid.SetCellData(1, 1, "v", 1);
    grid.SetFlags(VAR_NO_REPLACE);
    ASSERT_EQ(kStoreDone, store.SetVariable(nullptr, "grid", "k", &grid));
    const std::string bytes = WritePlain(store);
    // After the name come last row, last column and flags, here three times 1. The cells follow as
    // length and bytes: "0\n" for the unset (0, 0), then "3\ncol", "3\nrow" and "1\nv". As no
    // separator follows a cell, the next length touches its bytes, as in "col3". The closing space
    // is block padding.
    EXPECT_NE(std::string::npos, bytes.find("\n1\n2\ngrid\n1\n1\n1\n0\n3\ncol3\nrow1\nv "));

    VariableHeapStore back(1800);
    ASSERT_TRUE(ReadPlain(back, bytes));
    Variable* stored = back.Find("grid", "k");
    ASSERT_NE(nullptr, stored);
    ASSERT_EQ(VARIABLE_TYPE_ARRAY, stored->GetType());
    auto* array = static_cast<Array*>(stored);
    EXPECT_EQ(VAR_NO_REPLACE, array->GetFlags());
    EXPECT_EQ(std::string("col"), std::string(array->GetCellData(0, 1), array->GetCellLength(0, 1)));
    EXPECT_EQ(std::string("v"), std::string(array->GetCellData(1, 1), array->GetCellLength(1, 1)));
}

TEST_F(VariableDump, FullBlockBeforeTheFinalFlushGivesASecondBlockOfSpaces)
{
    for (const bool enciphered : {false, true}) {
        SCOPED_TRACE(enciphered ? "enciphered" : "plain");
        const std::string path = dir.File(enciphered ? "e.bin" : "p.bin");
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, file);
        const std::string data(2000, 'x');
        {
            BlockFile blocks(file, enciphered, kPassphrase);
            // One byte short of a full block, so that the single byte written further down lands
            // exactly on the boundary.
            EXPECT_EQ(1, blocks.WriteBytes(data.data(), 1999));
            EXPECT_EQ(1, blocks.WriteBytes(data.data(), 0));   // below 1: nothing, 1
            EXPECT_EQ(1, blocks.WriteBytes(data.data(), -5));
            EXPECT_EQ(1, blocks.WriteBytes(data.data(), 1));   // completes the block
            EXPECT_EQ(1, blocks.FlushBlock());
            EXPECT_FALSE(blocks.HasFailed());
        }
        std::fclose(file);
        const std::string bytes = testsupport::TempDir::ReadPath(path);
        if (!enciphered) {
            // The first block went out when it filled up, and the flush still writes one more
            // although nothing is waiting. A reader has to accept such a block of bare spaces
            // after the data.
            EXPECT_EQ(data + std::string(2000, ' '), bytes);
        } else {
            // An enciphered block takes 8 bytes of IV, 16 of digest and 2000 of cipher text, 2024
            // together.
            EXPECT_EQ(2u * 2024u, bytes.size());
        }
    }
}

TEST_F(VariableDump, EncipheredBlockCarriesIvDigestAndCipherText)
{
    StoreClock clock(5000);
    VariableHeapStore store(1800);
    PutText(store, "x", "abc", "hi");
    const std::string plain = WritePlain(store);

    const time_t before = std::time(nullptr);
    ASSERT_TRUE(SaveVariableDump(store, DumpPath(), kPassphrase));
    const time_t after = std::time(nullptr);
    std::string bytes = testsupport::TempDir::ReadPath(DumpPath());
    ASSERT_EQ(2024u, bytes.size());

    auto* block = reinterpret_cast<unsigned char*>(bytes.data());
    const unsigned char* iv = block;
    const unsigned char* digest = block + 8;
    // IV: the digest's first 8 bytes, the first 4 XORed with the calendar
    // time, least significant byte first.
    EXPECT_EQ(0, std::memcmp(iv + 4, digest + 4, 4));
    // The XOR with the digest takes the time stamp back out of the IV. Byte i is shifted by 8 * i,
    // so bytes 0x10 and 0x02 in places 0 and 1 add up to 0x0210.
    uint32_t stamp = 0;
    for (int i = 0; i < 4; ++i)
        stamp |= static_cast<uint32_t>(iv[i] ^ digest[i]) << (8 * i);
    EXPECT_GE(stamp, static_cast<uint32_t>(before));
    EXPECT_LE(stamp, static_cast<uint32_t>(after));

    unsigned char body[2000];
    // Deciphering works in place, so the cipher text is copied out and the bytes from the file
    // stay as they were.
    std::memcpy(body, block + 24, 2000);
    DecryptBufferWithPassphrase(body, 2000, iv, kPassphrase, true);
    MD5Context md5;
    MD5Init(&md5);
    // The digest covers the plain text, so it can be checked only after deciphering. That is also
    // how a wrong passphrase shows itself.
    MD5Update(&md5, body, 2000);
    MD5Final(&md5);
    EXPECT_EQ(0, std::memcmp(md5.digest, digest, 16));
    const std::string deciphered(reinterpret_cast<char*>(body), 2000);
    // Same stream as the plain form, up to the calendar line.
    EXPECT_EQ(Lines(plain)[0], Lines(deciphered)[0]);
    // The two writes may fall in different seconds, which changes the digits of the calendar line
    // but not the number of lines.
    EXPECT_EQ(Lines(plain).size(), Lines(deciphered).size());
    EXPECT_NE(std::string::npos, deciphered.find("\n1\n1\nx\n0\n2\nhi   "));
}

// ---- Round trip -----------------------------------------------------------------------

int g_created = 0;
// The store's callback is a plain function pointer without captures, so the count lives in a
// global and must be reset before use.
void CountCreated(void*, const char*, VariableStore*)
{
    ++g_created;
}

TEST_F(VariableDump, RoundTripThroughARealFile)
{
    StoreClock clock(5000);
    VariableHeapStore store(1800);
    // The explicit length of 7 keeps the zero byte inside the string. The line feed and the zero
    // show that data is read by its length and not up to a separator.
    const std::string binary("a\nb\0c\x01\xff", 7);
    const std::string large(5000, 'L');  // crosses blocks
    PutText(store, "binary", "user1", binary);
    PutText(store, "large", "user1", large);
    PutText(store, "flagged", "user1", "v", VAR_NO_REPLACE | VAR_NULL_OBJECT);
    PutText(store, "obj", "user1", "0000ABCD", VAR_TRANSIENT | VAR_OBJECT);
    PutText(store, "x", "__local", "gone");
    CookieVariableAttributes cookie;
    cookie.SetPath("/p");
    ASSERT_EQ(kStoreDone, store.SetScalarData(nullptr, "cookie", "user2", "c", 1, 0, &cookie));
    Array grid("grid", "user2", nullptr, 2, 1);
    // Only the far corner of the 3 by 2 array is set, and its 3000 bytes are longer than a block,
    // so the cell has to be put together from several.
    grid.SetCellData(2, 1, large.data(), 3000);
    ASSERT_EQ(kStoreDone, store.SetVariable(nullptr, "grid", "user2", &grid));
    store.SetKeyTimeout("user2", 600);
    store.SetKeyTimeout("empty", 120);  // a key without variables

    ASSERT_TRUE(SaveVariableDump(store, DumpPath(), kPassphrase));
    struct stat info{};
    ASSERT_EQ(0, ::stat(DumpPath().c_str(), &info));
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(0600u, info.st_mode & 0777);
    // A temporary file left over from saving would show up as a second entry.
    EXPECT_EQ((std::vector<std::string>{"zarvo.dump"}), DirectoryEntries());

    VariableHeapStore back(1800);
    g_created = 0;
    back.keyCreatedCallback = &CountCreated;
    ASSERT_EQ(DumpLoadResult::Loaded, LoadVariableDump(back, DumpPath(), kPassphrase));
    // The keys are user1, user2 and empty. The __local key was not written, so the callback must
    // not see it either.
    EXPECT_EQ(3, g_created);
    EXPECT_EQ(3u, back.CountKeys());
    EXPECT_FALSE(back.KeyExists("__local"));
    EXPECT_EQ(binary, TextOf(back, "binary", "user1"));
    EXPECT_EQ(large, TextOf(back, "large", "user1"));
    EXPECT_FALSE(back.VariableExists("obj", "user1"));
    uint32_t flags = 0;
    uint32_t type = 0;
    ASSERT_EQ(kStoreDone, back.GetVariableInfo("flagged", "user1", &flags, &type));
    EXPECT_EQ(VAR_NO_REPLACE | VAR_NULL_OBJECT, flags);
    // The key had no time-out of its own. That state has to survive as -1 and must not turn into
    // the store's 1800.
    EXPECT_EQ(-1, back.GetKeyTimeout("user1"));
    EXPECT_EQ(600, back.GetKeyTimeout("user2"));
    EXPECT_EQ(120, back.GetKeyTimeout("empty"));
    EXPECT_EQ(0u, back.CountKeyVariables("empty"));
    EXPECT_EQ(nullptr, back.Find("cookie", "user2")->GetAttributes());  // attributes do not come back
    CText cell;
    ASSERT_EQ(kStoreDone, back.GetArrayCellText("grid", "user2", 2, 1, &cell));
    EXPECT_EQ(3000u, cell.GetCharCount());
    // The 8 bytes are "0000ABCD" and the 4 are "gone". The running total must match the data
    // actually taken in, and not count the skipped record.
    EXPECT_EQ(store.GetTotalDataSize() - 8 - 4, back.GetTotalDataSize());  // minus obj and __local

    // An existing key keeps its own time-out when the dump is read again.
    back.SetKeyTimeout("user2", 60);
    ASSERT_EQ(DumpLoadResult::Loaded, LoadVariableDump(back, DumpPath(), kPassphrase));
    EXPECT_EQ(60, back.GetKeyTimeout("user2"));
    EXPECT_EQ(3u, back.CountKeys());
}

TEST_F(VariableDump, HandleTextsComeBackAsPlainText)
{
    StoreClock clock(5000);
    VariableHeapStore store(1800);
    // Handle flags without VAR_TRANSIENT: written as a scalar record with
    // its flags, read back as text that names nothing.
    PutText(store, "doc", "k", "0000BEEF", VAR_DOM_DOCUMENT);
    PutText(store, "obj", "k", "0000CAFE", VAR_OBJECT | VAR_NO_REPLACE);
    PutText(store, "js", "k", "0000F00D", VAR_SCRIPT_CONTEXT);
    const std::string bytes = WritePlain(store);
    VariableHeapStore back(1800);
    ASSERT_TRUE(ReadPlain(back, bytes));
    for (const char* name : {"doc", "obj", "js"}) {
        SCOPED_TRACE(name);
        // Starts with many bits set, so the check below cannot pass just because the call left the
        // variable alone.
        uint32_t flags = 0xFF;
        uint32_t type = 0;
        ASSERT_EQ(kStoreDone, back.GetVariableInfo(name, "k", &flags, &type));
        EXPECT_EQ(0u, flags & (VAR_DOM_DOCUMENT | VAR_OBJECT | VAR_SCRIPT_CONTEXT));
    }
    // Only the handle flags are taken off; the others in the same word must stay.
    EXPECT_EQ(VAR_NO_REPLACE, back.Find("obj", "k")->GetFlags());
    EXPECT_EQ("0000CAFE", TextOf(back, "obj", "k"));
}

// Replaces the calendar line of the first key of a plain stream.
std::string ShiftCalendar(const std::string& bytes, long long delta)
{
    std::vector<std::string> lines = Lines(bytes);
    const std::string old = lines[4];
    const std::string shifted = std::to_string(std::stoll(old) + delta);
    std::string out = bytes;
    // The search includes both line feeds, so it matches a whole line and not digits inside
    // another one. The replacement then starts one byte later to keep the first line feed.
    const size_t at = out.find("\n" + old + "\n");
    out.replace(at + 1, old.size(), shifted);
    // The new number may have another length, which would move the block end. The old padding is
    // therefore cut off and the stream padded afresh.
    return Padded(out.substr(0, out.find_last_not_of(' ') + 1));
}

TEST_F(VariableDump, KeysKeepTheirIdleTimeAcrossARestart)
{
    StoreClock clock(100000);
    VariableHeapStore store(1800);
    PutText(store, "x", "k", "1");
    clock.Advance(900);  // idle 900 at shutdown
    const std::string bytes = WritePlain(store);

    struct Case {
        const char* what;
        // A negative shift makes the last use older, which looks the same to the reader as a later
        // start.
        long long calendarShift;  // as if read that many seconds later (negative)
        int64_t keptUntil;        // the last store second the key is still there
    };
    // Calendar seconds may tick once between writing and reading: one
    // second of slack on each side.
    const Case cases[] = {
        {"read at once", 0, 898},
        {"read 600 seconds later", -600, 298},
        {"last use in the future counts as now", 10000, 1798},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The store clock jumps to an unrelated value, so the idle time can come only from the
        // calendar line and not from the old store seconds.
        clock.Set(200000);  // the store clock of the new process
        VariableHeapStore back(1800);
        ASSERT_TRUE(ReadPlain(back, ShiftCalendar(bytes, c.calendarShift)));
        clock.Set(200000 + c.keptUntil);
        back.ExpireKeys();
        EXPECT_TRUE(back.KeyExists("k"));
        // Two seconds on, the time-out is reached even if the calendar did not tick. This also
        // relies on KeyExists not renewing the key above.
        clock.Set(200000 + c.keptUntil + 2);
        back.ExpireKeys();
        EXPECT_FALSE(back.KeyExists("k"));
    }
}

// ---- Damaged and hostile input -----------------------------------------------------------

TEST_F(VariableDump, LoadOfMissingOrForeignFiles)
{
    StoreClock clock(5000);
    VariableHeapStore store(1800);
    // A missing file has its own result, apart from Failed, so a caller can tell a start without a
    // dump from a dump it could not use.
    EXPECT_EQ(DumpLoadResult::Missing, LoadVariableDump(store, dir.File("none.dump"), kPassphrase));

    PutText(store, "x", "k", "1");
    ASSERT_TRUE(SaveVariableDump(store, DumpPath(), kPassphrase));
    VariableHeapStore other(1800);
    // The file is intact, but deciphering with another passphrase gives bytes that do not match
    // the stored digest.
    EXPECT_EQ(DumpLoadResult::Failed, LoadVariableDump(other, DumpPath(), "another passphrase of the right length......"));
    EXPECT_EQ(0u, other.CountKeys());
    EXPECT_EQ(DumpLoadResult::Failed, LoadVariableDump(other, DumpPath(), ""));
    EXPECT_EQ(DumpLoadResult::Failed, LoadVariableDump(other, dir.Path().string(), kPassphrase));  // a directory
}

TEST_F(VariableDump, TruncatedOrChangedDumpIsRefusedWhole)
{
    StoreClock clock(5000);
    VariableHeapStore store(1800);
    // 30 values of 200 bytes are 6000 bytes before names and numbers are added, which is enough
    // for the four blocks needed below.
    for (int i = 0; i < 30; ++i)
        PutText(store, "v", ("key" + std::to_string(i)).c_str(), std::string(200, static_cast<char>('a' + i % 26)));
    ASSERT_TRUE(SaveVariableDump(store, DumpPath(), kPassphrase));
    const std::string good = testsupport::TempDir::ReadPath(DumpPath());
    ASSERT_EQ(0u, good.size() % 2024);
    ASSERT_GE(good.size(), 4u * 2024u);

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flipped = good;
    // Two whole blocks are 4048 bytes; 24 more skip the IV and digest of the third, and 100 go
    // into its cipher text.
    flipped[2 * 2024 + 24 + 100] ^= 0x01;  // one byte of the third block's cipher text
    std::string badDigest = good;
    // 2024 + 8 is the first digest byte of the second block, just behind its IV.
    badDigest[2024 + 8] ^= 0x80;  // the second block's stored digest
    // In most of these cases the last block read is short or fails its digest. With whole blocks
    // missing, both remaining blocks are sound and only the stream ends too soon, so the reader
    // has to notice that as well.
    const Case cases[] = {
        {"empty file", ""},
        {"7 bytes", good.substr(0, 7)},
        {"IV only", good.substr(0, 8)},
        {"half a header", good.substr(0, 20)},
        {"first block cut short", good.substr(0, 2023)},
        {"one block and a bit", good.substr(0, 2024 + 30)},
        {"last byte missing", good.substr(0, good.size() - 1)},
        {"whole blocks missing", good.substr(0, 2 * 2024)},
        {"third block changed", flipped},
        // The first read loads the first two blocks.
        {"second digest changed", badDigest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Write("damaged.dump", c.bytes);
        VariableHeapStore back(1800);
        EXPECT_EQ(DumpLoadResult::Failed, LoadVariableDump(back, path, kPassphrase));
        // Used whole or not at all: not one key of a damaged file.
        EXPECT_EQ(0u, back.CountKeys());
    }
}

// A cut block is deciphered with spaces in place of the lost bytes, so a
// dump whose last byte is a space must still be refused when that byte is
// cut off.
TEST_F(VariableDump, ACutFinalBlockIsRefusedWhateverItsLastByte)
{
    StoreClock clock(5000);
    std::string cut;
    // The last cipher byte is as good as random, so about one save in 256 ends in a space. The
    // changing number varies the plain text, and 20000 attempts make a search without a hit
    // practically impossible.
    for (int attempt = 0; attempt < 20000 && cut.empty(); ++attempt) {
        VariableHeapStore store(1800);
        PutText(store, "v", "k", std::to_string(attempt));
        ASSERT_TRUE(SaveVariableDump(store, DumpPath(), kPassphrase));
        const std::string bytes = testsupport::TempDir::ReadPath(DumpPath());
        if (!bytes.empty() && bytes.back() == ' ')
            cut = bytes.substr(0, bytes.size() - 1);
    }
    ASSERT_FALSE(cut.empty());
    const std::string path = dir.Write("cut.dump", cut);
    VariableHeapStore back(1800);
    EXPECT_EQ(DumpLoadResult::Failed, LoadVariableDump(back, path, kPassphrase));
    EXPECT_EQ(0u, back.CountKeys());
}

TEST_F(VariableDump, HostileStreamsFailCleanly)
{
    StoreClock clock(5000);
    const std::string head = kHeader;
    // One character over the accepted length, with the rest of the stream well formed, so that the
    // key length alone decides.
    const std::string key101(101, 'k');
    struct Case {
        const char* what;
        std::string stream;
        bool result;
        uint32_t keys;  // keys in the store afterwards (none after a failure)
    };
    // Each stream follows the layout up to the field it spoils. The number "0000000000001" is
    // worth 1 and fails only for its 13 characters. The large array asks for 2147483647 rows and
    // as many columns, a cell count that must be refused before it is used to reserve memory.
    const Case cases[] = {
        {"wrong header", "Zarvo2000 Variable Dump 2.0\n1\n", false, 0},
        {"header too long", std::string(61, 'Z') + "\n", false, 0},
        {"no line feed at all", std::string(5000, 'x'), false, 0},
        {"key count 0", head + "0\n", true, 0},
        {"negative key count", head + "-4\n", true, 0},
        {"key count without keys", head + "2147483647\n", false, 0},
        {"key count overflows 32 bits", head + "4294967296\n", false, 0},
        {"key count not a number", head + "many\n", false, 0},
        {"number field too long", head + "0000000000001\n", false, 0},
        {"key text of 101 characters", head + "1\n" + key101 + "\n-1\n0\n0\n", false, 0},
        {"key with no variables", head + "1\nk\n-1\n0\n0\n", true, 1},
        {"unknown record type", head + "1\nk\n-1\n0\n1\n5\n", false, 0},
        {"type 3 records only", head + "1\nk\n-1\n0\n3\n3\n3\n3\n", true, 1},
        {"more variables than records", head + "1\nk\n-1\n0\n2147483647\n3\n", false, 0},
        {"name field too long", head + "1\nk\n-1\n0\n1\n1\n" + std::string(41, 'n') + "\n0\n0\n", false, 0},
        {"scalar length past the end", head + "1\nk\n-1\n0\n1\n1\nx\n0\n2147483647\nabc", false, 0},
        {"scalar length negative", head + "1\nk\n-1\n0\n1\n1\nx\n0\n-1\n", false, 0},
        {"scalar bytes cut short", head + "1\nk\n-1\n0\n1\n1\nx\n0\n10\nabc", false, 0},
        {"array too large for the file", head + "1\nk\n-1\n0\n1\n2\ng\n2147483646\n2147483646\n0\n", false, 0},
        {"array with negative last row", head + "1\nk\n-1\n0\n1\n2\ng\n-1\n0\n0\n", false, 0},
        {"array cell cut short", head + "1\nk\n-1\n0\n1\n2\ng\n0\n1\n0\n0\n5\nab", false, 0},
        {"flags not a number", head + "1\nk\n-1\n0\n1\n1\nx\nflags\n0\n", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VariableHeapStore store(1800);
        // Not padded: the file ends where the stream does.
        EXPECT_EQ(c.result, ReadPlain(store, c.stream));
        // Several streams break only after the key itself was read properly, as with "scalar bytes
        // cut short". A count of 0 there shows that the key did not stay behind in the store.
        EXPECT_EQ(c.keys, store.CountKeys());
    }
}

TEST_F(VariableDump, NumberFieldsReadAsTheirThirtyTwoBitWords)
{
    struct Case {
        const char* field;
        int longResult;
        int32_t longValue;
        int ulongResult;
        uint32_t ulongValue;
    };
    // The signed reader stops at 2147483647, the unsigned one at 4294967295. A minus sign is
    // accepted by both and wraps in the unsigned one, so "-1" gives 4294967295. Leading spaces and
    // trailing text are passed over, but at least one digit is needed.
    const Case cases[] = {
        {"0", 1, 0, 1, 0},
        {"-1", 1, -1, 1, 4294967295u},
        {"2147483647", 1, 2147483647, 1, 2147483647u},
        {"-2147483648", 1, INT32_MIN, 1, 2147483648u},
        {"2147483648", 0, 0, 1, 2147483648u},
        {"4294967295", 0, 0, 1, 4294967295u},
        {"4294967296", 0, 0, 0, 0},
        {" 12", 1, 12, 1, 12},
        {"12abc", 1, 12, 1, 12},
        {"", 0, 0, 0, 0},
        {"-", 0, 0, 0, 0},
        {"abc", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // The field is written twice, so the signed and the unsigned reader each find a copy of
        // the same text.
        const std::string path = dir.Write("n.bin", Padded(std::string(c.field) + "\n" + c.field + "\n"));
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(nullptr, file);
        {
            BlockFile blocks(file, false);
            int32_t l = 7;
            uint32_t u = 7;
            EXPECT_EQ(c.longResult, blocks.ReadLong(&l, '\n'));
            // After a failed read only the return value counts; what the output then holds is left
            // open.
            if (c.longResult == 1) {
                EXPECT_EQ(c.longValue, l);
            }
            EXPECT_EQ(c.ulongResult, blocks.ReadULong(&u, '\n'));
            if (c.ulongResult == 1) {
                EXPECT_EQ(c.ulongValue, u);
            }
        }
        std::fclose(file);
    }
}

// ---- Saving -----------------------------------------------------------------------------

class VariableDumpSave : public VariableDump {
protected:
    void SetUp() override
    {
        // Logging is state of the whole process, so the setting is noted before it is changed and
        // put back in TearDown.
        m_wasLogging = IsLoggingOn();
        ASSERT_TRUE(OpenLogFile(dir.File("server.log").c_str()));
        SetLoggingOn(true);
    }
    void TearDown() override
    {
        // Descriptor 2 is standard error. The log must leave the file before the fixture's
        // directory goes away, which happens after TearDown.
        SetLogDescriptor(2);
        SetLoggingOn(m_wasLogging);
    }
    std::string Log() const { return dir.Read("server.log"); }

    bool m_wasLogging = false;
};

TEST_F(VariableDumpSave, FailedSaveKeepsThePreviousDump)
{
    StoreClock clock(5000);
    VariableHeapStore store(1800);
    PutText(store, "x", "k", "first");
    ASSERT_TRUE(SaveVariableDump(store, DumpPath(), kPassphrase));
    const std::string previous = testsupport::TempDir::ReadPath(DumpPath());
    // No error so far, so the errors counted at the end come from the failed saves alone.
    EXPECT_EQ(std::string::npos, Log().find("ERROR"));

    // Large enough that the dump needs 11 blocks, so the size limit below is reached in the middle
    // of it.
    PutText(store, "x", "k", std::string(20000, 's'));
    // No passphrase: nothing may be written in the clear or under a built-in key.
    EXPECT_FALSE(SaveVariableDump(store, DumpPath(), ""));
    EXPECT_EQ(previous, testsupport::TempDir::ReadPath(DumpPath()));

    // A write that fails half-way (the file size limit is reached).
    struct rlimit old{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &old));
    // Going over the limit raises SIGXFSZ, which ends the process by default. When it is ignored,
    // the write returns an error instead and the save can report it.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Two blocks take 4048 bytes and fit; the third would end at 6072. Only the soft limit is
    // lowered, because a process may raise that again up to the hard one.
    small.rlim_cur = 5000;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    // The result is kept and checked after limit and handler are restored, so that neither stays
    // in force for the checks and the files that follow.
    const bool saved = SaveVariableDump(store, DumpPath(), kPassphrase);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(previous, testsupport::TempDir::ReadPath(DumpPath()));

    // A directory that does not exist.
    EXPECT_FALSE(SaveVariableDump(store, dir.File("no/such/dir/zarvo.dump"), kPassphrase));

    EXPECT_EQ((std::vector<std::string>{"server.log", "zarvo.dump"}), DirectoryEntries());  // no temporary left
    const std::string log = Log();
    size_t errors = 0;
    // Moving on by one from each hit finds the next one. The saves expected to fail above are
    // three, and each must log this line once.
    for (size_t at = 0; (at = log.find("ERROR      Could not save variable cache to disk.\n", at)) != std::string::npos; ++at)
        ++errors;
    EXPECT_EQ(3u, errors);

    VariableHeapStore back(1800);
    ASSERT_EQ(DumpLoadResult::Loaded, LoadVariableDump(back, DumpPath(), kPassphrase));
    // The earlier dump must still load, with the value from before the failed saves, although the
    // store has held the longer text since then.
    EXPECT_EQ("first", TextOf(back, "x", "k"));
}

TEST_F(VariableDumpSave, SaveReplacesThePreviousDump)
{
    StoreClock clock(5000);
    VariableHeapStore store(1800);
    PutText(store, "x", "k", "first");
    ASSERT_TRUE(SaveVariableDump(store, DumpPath(), kPassphrase));
    // The second save finds a file already at the target path and must take its place; an old dump
    // must not block it or survive it.
    PutText(store, "x", "k", "second");
    ASSERT_TRUE(SaveVariableDump(store, DumpPath(), kPassphrase));
    VariableHeapStore back(1800);
    ASSERT_EQ(DumpLoadResult::Loaded, LoadVariableDump(back, DumpPath(), kPassphrase));
    EXPECT_EQ("second", TextOf(back, "x", "k"));
}

// ---- Passphrase -------------------------------------------------------------------------

TEST_F(VariableDump, PassphraseIsTheSettingOrAPrivateInstallationSecret)
{
    const std::string secretPath = dir.File("dump.secret");
    // A value that no branch would produce, so a call that reports success without writing its
    // output is noticed.
    std::string passphrase = "untouched";
    ASSERT_TRUE(ResolveDumpPassphrase("a configured sentence", secretPath, &passphrase));
    EXPECT_EQ("a configured sentence", passphrase);
    EXPECT_FALSE(std::filesystem::exists(secretPath));

    ASSERT_TRUE(ResolveDumpPassphrase("", secretPath, &passphrase));
    // 64 lowercase hex characters stand for 32 bytes. The file holds them with a line feed at the
    // end, which has to be taken off again when it is read, or the second call would return a
    // different passphrase.
    EXPECT_EQ(64u, passphrase.size());
    EXPECT_EQ(std::string::npos, passphrase.find_first_not_of("0123456789abcdef"));
    struct stat info{};
    ASSERT_EQ(0, ::stat(secretPath.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    EXPECT_EQ(passphrase + "\n", testsupport::TempDir::ReadPath(secretPath));

    std::string again;
    ASSERT_TRUE(ResolveDumpPassphrase("", secretPath, &again));
    EXPECT_EQ(passphrase, again);  // kept across uses

    const std::string otherPath = dir.File("other.secret");
    std::string other;
    ASSERT_TRUE(ResolveDumpPassphrase("", otherPath, &other));
    EXPECT_NE(passphrase, other);  // random per installation

    // A damaged secret is refused, not silently replaced.
    dir.Write("bad.secret", "not hex\n");
    // On failure the output keeps this text, so a caller cannot go on with half a passphrase.
    std::string bad = "untouched";
    EXPECT_FALSE(ResolveDumpPassphrase("", dir.File("bad.secret"), &bad));
    EXPECT_EQ("untouched", bad);
    EXPECT_EQ("not hex\n", dir.Read("bad.secret"));
    EXPECT_FALSE(ResolveDumpPassphrase("", dir.File("no/dir/x.secret"), &bad));
}

}  // namespace
