// The legacy action record: header, section map and the base sections.
#include "appfiles/ActionRecord.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "appfiles/AppFileErrors.h"
#include "base/ByteOrder.h"
#include "base/DiskFile.h"

namespace {

// Copies text into a fixed field, cut to size - 1 characters, NUL-padded.
void CopyField(const CText& text, char* field, uint32_t size)
{
    // Clearing the whole field first supplies the terminator and keeps stray memory out of the
    // file. A 32-byte field thus takes at most 31 characters.
    std::memset(field, 0, size);
    uint32_t n = std::min(text.GetCharCount(), size - 1);
    std::memcpy(field, text.GetString(), n);
}

}  // namespace

void AssignField(CText& text, const char* field, uint32_t size)
{
    // The search is bounded because a completely filled field has no terminator; all size bytes
    // are then the text.
    const void* nul = std::memchr(field, '\0', size);
    uint32_t n = nul != nullptr ? static_cast<uint32_t>(static_cast<const char*>(nul) - field) : size;
    text.AssignBytes(field, n);
}

bool FitsInStream(TDiskFile* stream, uint32_t offset, uint32_t length)
{
    uint32_t size = stream->GetSize();
    // Testing offset first keeps the subtraction from wrapping. Adding the two instead could wrap:
    // offset 16 plus length 0xFFFFFFFF gives 15 and would pass.
    return offset <= size && length <= size - offset;
}

int16_t ReadRecordHeader(TDiskFile* stream, uint32_t offset, TActionRecordHeader& header)
{
    unsigned char bytes[kRecordHeaderSize];
    int16_t status = stream->SeekAndRead(FourCharCode("head"), offset, kRecordHeaderSize, bytes);
    // After a failed read header keeps its former contents, so the caller must test the status
    // before using it.
    if (status == kDiskFileOk)
        DecodeRecordHeader(bytes, header);
    return status;
}

int16_t WriteRecordHeader(TDiskFile* stream, uint32_t offset, const TActionRecordHeader& header)
{
    unsigned char bytes[kRecordHeaderSize];
    EncodeRecordHeader(header, bytes);
    return stream->SeekAndWrite(FourCharCode("head"), offset, kRecordHeaderSize, bytes);
}

void EncodeRecordHeader(const TActionRecordHeader& header, unsigned char bytes[kRecordHeaderSize])
{
    PutBigEndian(header.version, bytes);
    PutBigEndian(header.typeCode, bytes + 4);
    PutBigEndian(header.mapOffset, bytes + 8);
    PutBigEndian(header.sectionCount, bytes + 12);
    // Four words take bytes 0 to 15 and the name bytes 16 to 47, which fills the 48-byte header
    // exactly.
    std::memcpy(bytes + 16, header.name, kRecordNameSize);
}

void DecodeRecordHeader(const unsigned char bytes[kRecordHeaderSize], TActionRecordHeader& header)
{
    header.version = GetBigEndian(bytes);
    header.typeCode = GetBigEndian(bytes + 4);
    header.mapOffset = GetBigEndian(bytes + 8);
    header.sectionCount = GetBigEndian(bytes + 12);
    std::memcpy(header.name, bytes + 16, kRecordNameSize);
    // A name that fills all 32 bytes on disk loses its last character here, so that it can be read
    // as a C string.
    header.name[kRecordNameSize - 1] = '\0';
}

void AddSectionMapEntry(TSectionMap& map, uint32_t tag, uint32_t offset, uint32_t length)
{
    map.push_back({tag, offset, length});
}

int16_t WriteSectionMap(TDiskFile* stream, uint32_t& offset, const TSectionMap& map)
{
    // The count word comes first, then 12 bytes an entry: three entries take 40 bytes, and entry 1
    // starts at byte 16.
    std::string bytes(4 + kSectionEntrySize * map.size(), '\0');
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    PutBigEndian(static_cast<uint32_t>(map.size()), p);
    for (size_t i = 0; i < map.size(); ++i) {
        PutBigEndian(map[i].tag, p + 4 + kSectionEntrySize * i);
        PutBigEndian(map[i].offset, p + 8 + kSectionEntrySize * i);
        PutBigEndian(map[i].length, p + 12 + kSectionEntrySize * i);
    }
    int16_t status = stream->SeekAndWrite(FourCharCode("smap"), offset,
                                          static_cast<uint32_t>(bytes.size()), bytes.data());
    // The offset advances whether or not the write succeeded; only the status tells the two apart.
    offset += static_cast<uint32_t>(bytes.size());
    return status;
}

CQuerySectionIterator::CQuerySectionIterator(TDiskFile* stream, uint32_t offset, uint32_t count)
{
    // A count the stream cannot hold is refused before anything is read.
    if (stream == nullptr || count > (UINT32_MAX - 4) / kSectionEntrySize)
        return;
    // The limit checked above keeps this sum within 32 bits, so a huge count cannot wrap to a
    // small size that passes the stream check.
    uint32_t size = 4 + kSectionEntrySize * count;
    if (!FitsInStream(stream, offset, size))
        return;
    std::string bytes(size, '\0');
    if (stream->SeekAndRead(FourCharCode("smap"), offset, size, bytes.data()) != kDiskFileOk)
        return;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // This is the map's own count, kept even when it differs from the header's, so that ReadBinary
    // can compare the two. The early returns above leave it 0.
    m_count = GetBigEndian(p);
    // Entries beyond what was read are never handed out.
    uint32_t available = std::min(m_count, count);
    m_entries.reserve(available);
    for (uint32_t i = 0; i < available; ++i) {
        const unsigned char* e = p + 4 + kSectionEntrySize * i;
        m_entries.push_back({GetBigEndian(e), GetBigEndian(e + 4), GetBigEndian(e + 8)});
    }
}

const TSectionMapEntry* CQuerySectionIterator::Next()
{
    // The pointer leads into the iterator's own vector, which does not change after construction,
    // so it stays valid as long as the iterator lives.
    return m_next < m_entries.size() ? &m_entries[m_next++] : nullptr;
}

void ConvertLegacyLineEnds(CText& text)
{
    if (text.IsEmpty())
        return;
    std::string out;
    const char* s = text.GetString();
    // The 16 spare bytes cover the LFs of a text with up to 16 CRs; with more, the string grows by
    // itself.
    out.reserve(text.GetCharCount() + 16);
    for (uint32_t i = 0; i < text.GetCharCount(); ++i) {
        out.push_back(s[i]);
        if (s[i] == '\r')
            out.push_back('\n');
    }
    text.AssignBytes(out.data(), static_cast<uint32_t>(out.size()));
}

int16_t TQuerySpecification::ReadBinary(TDiskFile* stream, const TActionRecordHeader& header)
{
    // Must be set before the sections are read, because ReadAssignments takes the size of an
    // 'assn' item from it.
    RecordVersion = header.version;
    RecordSize += Name.GetCharCount();
    CQuerySectionIterator sections(stream, header.mapOffset, header.sectionCount);
    // A map that disagrees with its header: the action keeps only its name.
    if (sections.GetCount() != header.sectionCount)
        return kAppFileOk;
    while (const TSectionMapEntry* entry = sections.Next()) {
        // The call is virtual: a derived action handles its own tags in its override. The first
        // failing section ends the read, and fields filled by earlier sections keep their values.
        int16_t status = ReadBinarySection(stream, entry->tag, entry->offset, entry->length);
        if (status != kAppFileOk)
            return status;
        RecordSize += entry->length;
    }
    return kAppFileOk;
}

int16_t TQuerySpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                               uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    CText* textField = nullptr;
    bool convert = false;
    switch (tag) {
    case kSectionResults: textField = &ResultsOutput; convert = true; break;
    case kSectionNoResults: textField = &NoResultsOutput; convert = true; break;
    case kSectionError: textField = &ErrorOutput; convert = true; break;
    case kSectionComments: textField = &Comments; break;
    case kSectionParent: textField = &ParentName; break;
    case kSectionPush:
    case kSectionExpanded: {
        uint32_t word = 0;
        int16_t status = stream->ReadLong(tag, offset, length, &word);
        // The word counts as signed, so 1 sets the flag while 0 and 0xFFFFFFFF (-1) clear it. A
        // failed read leaves the flag as it was.
        if (status == kDiskFileOk)
            (tag == kSectionPush ? PushResults : Expanded) = static_cast<int32_t>(word) > 0;
        return status;
    }
    case kSectionAssignments:
    case kSectionAssignmentsLong: return ReadAssignments(stream, tag, offset, length);
    // An unknown tag is skipped as a success, so it does not stop the rest of the record from
    // loading.
    default: return kAppFileOk;
    }
    // The length comes from the file, so it is checked against the stream before ReadText is asked
    // for that many bytes.
    if (!FitsInStream(stream, offset, length))
        return kDiskFileFailure;
    // Reading into a local text leaves the action's field untouched when the read fails.
    CText text;
    int16_t status = stream->ReadText(tag, offset, length, &text);
    if (status != kDiskFileOk)
        return status;
    if (convert)
        ConvertLegacyLineEnds(text);
    textField->AssignText(text);
    return kAppFileOk;
}

int16_t TQuerySpecification::ReadAssignments(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                             uint32_t length)
{
    // This relies on the order WriteBinarySections keeps, 'assx' before 'assn'. Reading both would
    // append each pair twice, the second time with the value cut to the short form.
    if (tag == kSectionAssignments && Assignments.GetCount() > 0)
        return kAppFileOk;  // the long form came first and holds every pair
    // At least the count word must be present; with a shorter length, the length - 4 below would
    // wrap to a huge number.
    if (length < 4 || !FitsInStream(stream, offset, length))
        return kDiskFileFailure;
    std::string bytes(length, '\0');
    int16_t status = stream->SeekAndRead(tag, offset, length, bytes.data());
    if (status != kDiskFileOk)
        return status;
    // Only an 'assn' section of a record that is not version 3 has 288-byte items; 'assx' and
    // version 3 use 1056. A short section of 580 bytes therefore holds (580 - 4) / 288 = 2 pairs,
    // even if its count word says 5.
    uint32_t itemSize = tag == kSectionAssignments && RecordVersion != kLegacyRecordVersion3
                            ? kAssignmentItemShort
                            : kAssignmentItemLong;
    // Only the items the section really holds are read, whatever the count
    // word claims.
    uint32_t count = std::min(GetBigEndian(reinterpret_cast<const unsigned char*>(bytes.data())),
                              (length - 4) / itemSize);
    for (uint32_t i = 0; i < count; ++i) {
        const char* item = bytes.data() + 4 + static_cast<size_t>(itemSize) * i;
        CGlobalAssignment pair;
        AssignField(pair.Name, item, kAssignmentNameSize);
        // The value takes the rest of the item: 256 bytes in the short form, 1024 in the long one.
        AssignField(pair.Value, item + kAssignmentNameSize, itemSize - kAssignmentNameSize);
        Assignments.Append(pair);
    }
    return kAppFileOk;
}

int16_t TQuerySpecification::WriteAssignments(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                              uint32_t& length)
{
    // The tag alone decides here, because WriteBinary stamps version 2, whose 'assn' items are
    // short. Two pairs make 2116 bytes as 'assx' and 580 as 'assn'; values are cut to 1023 and 255
    // characters.
    uint32_t itemSize = tag == kSectionAssignments ? kAssignmentItemShort : kAssignmentItemLong;
    std::string bytes(4 + static_cast<size_t>(itemSize) * Assignments.GetCount(), '\0');
    PutBigEndian(Assignments.GetCount(), reinterpret_cast<unsigned char*>(bytes.data()));
    for (uint32_t i = 0; i < Assignments.GetCount(); ++i) {
        char* item = bytes.data() + 4 + static_cast<size_t>(itemSize) * i;
        CopyField(Assignments.GetAt(i).Name, item, kAssignmentNameSize);
        CopyField(Assignments.GetAt(i).Value, item + kAssignmentNameSize,
                  itemSize - kAssignmentNameSize);
    }
    length = static_cast<uint32_t>(bytes.size());
    return stream->SeekAndWrite(tag, offset, length, bytes.data());
}

// Fills header but does not write it: the map's place and count are known only after the sections
// are out, so the caller stores the header afterwards.
int16_t TQuerySpecification::WriteBinary(TDiskFile* stream, uint32_t& offset,
                                         TActionRecordHeader& header)
{
    header.version = kLegacyRecordVersion2;
    header.typeCode = TypeCode;
    // Names longer than the field holds are cut to 31 characters.
    CopyField(Name, header.name, kRecordNameSize);
    TSectionMap map;
    WriteBinarySections(stream, offset, &map);
    // Taken between the two calls: WriteBinarySections has moved offset past the last section, and
    // WriteSectionMap will move it past the map. Sections from 1000 to 1200 put the map at 1200.
    header.mapOffset = offset;
    header.sectionCount = static_cast<uint32_t>(map.size());
    WriteSectionMap(stream, offset, map);
    return kAppFileOk;
}

int16_t TQuerySpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                 TSectionMap* map)
{
    if (stream == nullptr || map == nullptr)
        return kDiskFileFailure;
    auto writeText = [&](uint32_t tag, const CText& text) {
        // An empty text gets neither bytes nor a map entry, so on reading its field simply keeps
        // the value it had.
        if (text.IsEmpty())
            return;
        uint32_t length = 0;
        stream->WriteText(tag, offset, &length, &text, true);
        // The entry must record offset before it advances, since it names the section's start.
        AddSectionMapEntry(*map, tag, offset, length);
        offset += length;
    };
    writeText(kSectionParent, ParentName);
    writeText(kSectionNoResults, NoResultsOutput);
    writeText(kSectionResults, ResultsOutput);
    writeText(kSectionError, ErrorOutput);
    if (Assignments.GetCount() > 0) {
        // The long form goes first, so a reader that knows it has the full values before it meets
        // the short copy and can skip that.
        for (uint32_t tag : {kSectionAssignmentsLong, kSectionAssignments}) {
            uint32_t length = 0;
            WriteAssignments(stream, tag, offset, length);
            AddSectionMapEntry(*map, tag, offset, length);
            offset += length;
        }
    }
    writeText(kSectionComments, Comments);
    // Unlike the texts, both flags are written even when false, so a record has at least these two
    // sections.
    for (uint32_t tag : {kSectionPush, kSectionExpanded}) {
        uint32_t word = (tag == kSectionPush ? PushResults : Expanded) ? 1 : 0;
        uint32_t length = 0;
        stream->WriteLong(tag, offset, &length, &word);
        AddSectionMapEntry(*map, tag, offset, length);
        offset += length;
    }
    return kAppFileOk;
}
