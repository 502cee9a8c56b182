// The legacy action record: sections written and read back, the older
// layouts, and records whose counts do not fit their bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "base/DiskFile.h"
#include "support/TempDir.h"

namespace {

// Checks that a legacy action record survives writing and reading, that both assignment item sizes
// are understood, and that counts and lengths are held to the bytes present. One path lets
// WriteBinary fill a scratch file and a header, then reads the sections back through the decoded
// header. The other builds bytes by hand: RecordBuilder collects sections, Finish appends their
// map and returns the header, and Stream turns the bytes into a file for ReadBinary. Sections must
// be added before Finish, which writes the map from what was collected by then.
std::string Str(const CText& t)
{
    return std::string(t.GetString(), t.GetCharCount());
}

// Appends value as four bytes, highest first, whatever the machine's own byte order: 288, or
// 0x120, becomes 00 00 01 20.
void PutWord(std::string& bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>(value >> shift));
}

// The bytes are copied into a buffer whose ownership moves into the returned stream, so the string
// passed in may change or go away afterwards.
std::unique_ptr<TDataFile> Stream(const std::string& bytes)
{
    auto buffer = std::make_unique<char[]>(bytes.size());
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    return TDataFile::TDataFileOnBuffer(std::move(buffer), static_cast<uint32_t>(bytes.size()));
}

// Appends sections at the end of bytes and then their map; header gets the
// map's place.
struct RecordBuilder {
    // tag must be four characters and a terminator, since the cast presents it as a five-character
    // array. The offset is taken before data is appended, so the first section starts at 3, just
    // after the padding.
    void Section(const char* tag, const std::string& data)
    {
        map.push_back({FourCharCode(*reinterpret_cast<const char(*)[5]>(tag)),
                       static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(data.size())});
        bytes += data;
    }
    // The two counts are separate so that a test can make them disagree with each other or with
    // the entries present. The map is a count word and then 12 bytes for each collected entry,
    // whatever mapCount says.
    TActionRecordHeader Finish(uint32_t version, uint32_t headerCount, uint32_t mapCount)
    {
        TActionRecordHeader header;
        header.version = version;
        header.mapOffset = static_cast<uint32_t>(bytes.size());
        header.sectionCount = headerCount;
        PutWord(bytes, mapCount);
        for (const TSectionMapEntry& e : map) {
            PutWord(bytes, e.tag);
            PutWord(bytes, e.offset);
            PutWord(bytes, e.length);
        }
        return header;
    }
    std::string bytes = "PAD";
    TSectionMap map;
};

// A scratch file of dir, open for writing and reading.
void OpenScratch(const testsupport::TempDir& dir, TDataFile& file)
{
    CText path(dir.File("record").c_str());
    ASSERT_EQ(file.Open(&path, kOpenReadWrite), kDiskFileOk);
}

// Builds an assignment section: a count word, then zero-filled items named local$v0, local$v1 and
// so on, all with the same value. A value of up to itemSize - 33 characters overwrites as many
// zero bytes and keeps the item's size; a 288-byte item has room for 255.
std::string Assignments(uint32_t count, uint32_t itemSize, const std::string& value)
{
    std::string out;
    PutWord(out, count);
    for (uint32_t i = 0; i < count; ++i) {
        std::string item(itemSize, '\0');
        std::string name = "local$v" + std::to_string(i);
        item.replace(0, name.size(), name);
        item.replace(kAssignmentNameSize, std::min<size_t>(value.size(), itemSize - 33), value);
        out += item;
    }
    return out;
}

TEST(ActionRecord, WrittenRecordReadsBack)
{
    TNullSpecification source;
    source.SetName(CText("Report"));
    source.ResultsOutput = "rows";
    source.NoResultsOutput = "none";
    source.ErrorOutput = "err";
    source.Comments = "why";
    source.SetParentName(CText("ContainerSpecif__1"));
    source.SetExpanded(true);
    // At 300 characters the value exceeds the 255 of a short item, so its length after reading
    // shows which assignment section was used.
    source.Assignments.Append(CText("local$long"), CText(std::string(300, 'v').c_str()));
    source.Assignments.Append(CText("local$short"), CText("1"));

    testsupport::TempDir dir;
    TDataFile file;
    OpenScratch(dir, file);
    // Starting at 7 shows that a record need not begin at 0. WriteBinary moves offset past the
    // map, which takes 4 + 12 * 9 = 112 bytes.
    uint32_t offset = 7;
    TActionRecordHeader header;
    ASSERT_EQ(source.WriteBinary(&file, offset, header), kAppFileOk);
    EXPECT_EQ(header.version, kLegacyRecordVersion2);
    EXPECT_EQ(header.typeCode, kActionNull);
    EXPECT_STREQ(header.name, "Report");
    EXPECT_EQ(header.sectionCount, 9u);  // pare none rslt err assx assn cmnt push expd
    EXPECT_EQ(offset, header.mapOffset + 4 + 12 * 9);

    unsigned char bytes[kRecordHeaderSize];
    EncodeRecordHeader(header, bytes);
    TActionRecordHeader decoded;
    DecodeRecordHeader(bytes, decoded);
    EXPECT_EQ(decoded.mapOffset, header.mapOffset);

    TNullSpecification read;
    read.SetName(CText(decoded.name));
    ASSERT_EQ(read.ReadBinary(&file, decoded), kAppFileOk);
    EXPECT_TRUE(read.IsEqual(source));
    EXPECT_EQ(Str(read.ParentName), "ContainerSpecif__1");
    ASSERT_EQ(read.Assignments.GetCount(), 2u);  // from 'assx'; the 'assn' copy is skipped
    EXPECT_EQ(read.Assignments.GetAt(0).Value.GetCharCount(), 300u);
    EXPECT_GT(read.GetRecordSize(), sizeof(TNullSpecification) + 6);

    // The short copy holds 255 characters of the long value.
    CQuerySectionIterator sections(&file, header.mapOffset, header.sectionCount);
    while (const TSectionMapEntry* e = sections.Next()) {
        if (e->tag != kSectionAssignments)
            continue;
        // Reading this section directly into a fresh action bypasses ReadBinary's preference for
        // 'assx', so the cut value becomes visible.
        TQuerySpecification shortOnly;
        ASSERT_EQ(shortOnly.ReadBinarySection(&file, e->tag, e->offset, e->length), kAppFileOk);
        EXPECT_EQ(shortOnly.Assignments.GetAt(0).Value.GetCharCount(), 255u);
    }
}

TEST(ActionRecord, SectionReadingRules)
{
    RecordBuilder r;
    // The explicit length keeps the zero byte, where a plain literal would end. The same bytes go
    // into two sections because only the results text has its lone carriage return expanded to a
    // carriage return and line feed.
    r.Section("rslt", std::string("a\rb\0", 4));
    r.Section("cmnt", std::string("a\rb\0", 4));
    r.Section("push", std::string("\x80\0\0\0", 4));
    r.Section("expd", std::string("\0\0\0\x01", 4));
    r.Section("zzzz", "ignored");
    r.Section("assn", Assignments(1, kAssignmentItemLong, std::string(600, 'x')));
    TActionRecordHeader header = r.Finish(kLegacyRecordVersion3, 6, 6);
    auto stream = Stream(r.bytes);
    TQuerySpecification action;
    ASSERT_EQ(action.ReadBinary(stream.get(), header), kAppFileOk);
    EXPECT_EQ(Str(action.ResultsOutput), "a\r\nb");
    EXPECT_EQ(Str(action.Comments), "a\rb");
    EXPECT_FALSE(action.GetPushResults());  // 0x80000000 is negative
    EXPECT_TRUE(action.GetExpanded());
    ASSERT_EQ(action.Assignments.GetCount(), 1u);
    EXPECT_EQ(action.Assignments.GetAt(0).Value.GetCharCount(), 600u);  // long items in version 3
    EXPECT_EQ(action.GetRecordVersion(), kLegacyRecordVersion3);

    // Version 2 reads 'assn' items of 288 bytes.
    RecordBuilder v2;
    // Two items are needed to check the step between them: the second begins 4 + 288 = 292 bytes
    // into the section, and a wrong item size would garble its name.
    v2.Section("assn", Assignments(2, kAssignmentItemShort, std::string(255, 'y')));
    TActionRecordHeader header2 = v2.Finish(kLegacyRecordVersion2, 1, 1);
    auto stream2 = Stream(v2.bytes);
    TQuerySpecification action2;
    ASSERT_EQ(action2.ReadBinary(stream2.get(), header2), kAppFileOk);
    ASSERT_EQ(action2.Assignments.GetCount(), 2u);
    EXPECT_EQ(Str(action2.Assignments.GetAt(1).Name), "local$v1");
    EXPECT_EQ(action2.Assignments.GetAt(1).Value.GetCharCount(), 255u);

    // A map whose count disagrees with the header: only the name stays.
    RecordBuilder mismatch;
    mismatch.Section("rslt", std::string("text\0", 5));
    // The header says 3 and the map says 2, so even the intact 'rslt' section is not loaded, yet
    // the status stays kAppFileOk.
    TActionRecordHeader header3 = mismatch.Finish(kLegacyRecordVersion2, 3, 2);
    auto stream3 = Stream(mismatch.bytes);
    TQuerySpecification action3;
    EXPECT_EQ(action3.ReadBinary(stream3.get(), header3), kAppFileOk);
    EXPECT_TRUE(action3.ResultsOutput.IsEmpty());

    EXPECT_EQ(action3.ReadBinarySection(nullptr, kSectionResults, 0, 1), kErrorNoStream);
}

// A map that cannot be used leaves the action empty with kAppFileOk, while section data that
// cannot be read gives kDiskFileFailure. An item count that is too high is not an error: the items
// that fit are kept.
TEST(ActionRecord, CountsAndLengthsAreBoundedByTheBytesThatRemain)
{
    struct Case {
        const char* title;
        std::function<TActionRecordHeader(RecordBuilder&)> build;
        int16_t status;
        uint32_t assignments;
    } cases[] = {
        {"section map count beyond the stream",
         [](RecordBuilder& r) { return r.Finish(kLegacyRecordVersion2, 0x7FFFFFFF, 0x7FFFFFFF); },
         kAppFileOk, 0},
        {"section map outside the stream",
         [](RecordBuilder& r) {
             TActionRecordHeader h = r.Finish(kLegacyRecordVersion2, 1, 1);
             // A map of one entry needs 4 + 12 = 16 bytes, and 0xFFFFFFF0 + 16 wraps to 0 in 32
             // bits, so a bounds check made by plain addition would accept it.
             h.mapOffset = 0xFFFFFFF0;
             return h;
         },
         kAppFileOk, 0},
        {"text section longer than the stream",
         [](RecordBuilder& r) {
             r.Section("rslt", "abc");
             r.map.back().length = 0xFFFFFF00;
             return r.Finish(kLegacyRecordVersion2, 1, 1);
         },
         kDiskFileFailure, 0},
        {"assignment count beyond its section",
         [](RecordBuilder& r) {
             std::string data = Assignments(1, kAssignmentItemShort, "v");
             data[0] = '\x7F';  // claims 0x7F000001 items
             r.Section("assn", data);
             return r.Finish(kLegacyRecordVersion2, 1, 1);
         },
         kAppFileOk, 1},
        {"assignment section shorter than its count word",
         [](RecordBuilder& r) {
             r.Section("assx", "ab");
             return r.Finish(kLegacyRecordVersion2, 1, 1);
         },
         kDiskFileFailure, 0},
    };
    for (const Case& c : cases) {
        RecordBuilder r;
        TActionRecordHeader header = c.build(r);
        auto stream = Stream(r.bytes);
        TQuerySpecification action;
        EXPECT_EQ(action.ReadBinary(stream.get(), header), c.status) << c.title;
        EXPECT_EQ(action.Assignments.GetCount(), c.assignments) << c.title;
    }

    // A header name always ends within its field.
    unsigned char bytes[kRecordHeaderSize];
    // This leaves no zero byte in the header, so strlen finds an end only if DecodeRecordHeader
    // terminates the name itself.
    std::memset(bytes, 'N', sizeof bytes);
    TActionRecordHeader header;
    DecodeRecordHeader(bytes, header);
    EXPECT_EQ(std::strlen(header.name), kRecordNameSize - 1);
}

TEST(ActionRecord, LongNamesAreCutToTheHeaderField)
{
    TQuerySpecification action;
    action.SetName(CText(std::string(40, 'n').c_str()));
    testsupport::TempDir dir;
    TDataFile file;
    OpenScratch(dir, file);
    uint32_t offset = 0;
    TActionRecordHeader header;
    ASSERT_EQ(action.WriteBinary(&file, offset, header), kAppFileOk);
    EXPECT_EQ(std::string(header.name), std::string(31, 'n'));
    // Empty texts and an empty assignment list get no section, while the two flags are written
    // even when nothing has set them.
    EXPECT_EQ(header.sectionCount, 2u);  // push and expd only
}

}  // namespace
