// The legacy action record: every action's fixed 48-byte header, its
// section map and the helpers that read and write them. All words are
// big-endian on disk; the structures here hold host order.
//
// Reading is bounded: a count or length taken from the file is checked
// against the bytes that remain in the stream (and against the size of the
// field it fills) before anything is allocated or copied.
#pragma once

#include <cstdint>
#include <vector>

#include "appfiles/QueryAction.h"

class TDiskFile;

inline constexpr uint32_t kRecordHeaderSize = 48;
// Record versions: written 2; read 1 to 3 (3 stores long 'assn' items).
inline constexpr uint32_t kLegacyRecordVersion1 = 0x01000001;
inline constexpr uint32_t kLegacyRecordVersion2 = 0x01000002;
inline constexpr uint32_t kLegacyRecordVersion3 = 0x01000003;
inline constexpr uint32_t kRecordNameSize = 32;
inline constexpr uint32_t kSectionEntrySize = 12;

// Section tags of the base record.
inline constexpr uint32_t kSectionParent = FourCharCode("pare");
inline constexpr uint32_t kSectionNoResults = FourCharCode("none");
inline constexpr uint32_t kSectionResults = FourCharCode("rslt");
inline constexpr uint32_t kSectionError = FourCharCode("err ");
inline constexpr uint32_t kSectionAssignmentsLong = FourCharCode("assx");
inline constexpr uint32_t kSectionAssignments = FourCharCode("assn");
inline constexpr uint32_t kSectionComments = FourCharCode("cmnt");
inline constexpr uint32_t kSectionPush = FourCharCode("push");
inline constexpr uint32_t kSectionExpanded = FourCharCode("expd");

// Assignment item layouts: a 32-byte name, then the value.
inline constexpr uint32_t kAssignmentNameSize = 32;
inline constexpr uint32_t kAssignmentItemLong = 1056;   // value of 1024 bytes
inline constexpr uint32_t kAssignmentItemShort = 288;   // value of 256 bytes

struct TActionRecordHeader {
    uint32_t version = 0;
    uint32_t typeCode = 0;
    uint32_t mapOffset = 0;
    uint32_t sectionCount = 0;
    char name[kRecordNameSize] = {};
};

// The 48 bytes of a header, big-endian, and back. Decoding always leaves
// the name NUL-terminated within its field.
void EncodeRecordHeader(const TActionRecordHeader& header, unsigned char bytes[kRecordHeaderSize]);
void DecodeRecordHeader(const unsigned char bytes[kRecordHeaderSize], TActionRecordHeader& header);

struct TSectionMapEntry {
    uint32_t tag;
    uint32_t offset;
    uint32_t length;
};
using TSectionMap = std::vector<TSectionMapEntry>;

void AddSectionMapEntry(TSectionMap& map, uint32_t tag, uint32_t offset, uint32_t length);
// Writes the count word and every entry at offset, which advances by
// 4 + 12 x count. 0 or the stream's failure status.
int16_t WriteSectionMap(TDiskFile* stream, uint32_t& offset, const TSectionMap& map);

// Reads the section map of count entries at offset. Its count is the map's
// own first word, or 0 when the map cannot be read or does not fit in the
// stream.
class CQuerySectionIterator {
public:
    CQuerySectionIterator(TDiskFile* stream, uint32_t offset, uint32_t count);
    uint32_t GetCount() const { return m_count; }
    // The next entry, or null after the last.
    const TSectionMapEntry* Next();

private:
    std::vector<TSectionMapEntry> m_entries;
    uint32_t m_count = 0;
    size_t m_next = 0;
};

// text becomes the bytes of a fixed field up to its first NUL (or its end).
void AssignField(CText& text, const char* field, uint32_t size);

// True when length bytes at offset lie inside the stream.
bool FitsInStream(TDiskFile* stream, uint32_t offset, uint32_t length);

// Reads the 48 bytes at offset as a header (the file header at offset 0
// has the same four words); 0 or the stream's failure status.
int16_t ReadRecordHeader(TDiskFile* stream, uint32_t offset, TActionRecordHeader& header);
// Writes header as 48 big-endian bytes at offset.
int16_t WriteRecordHeader(TDiskFile* stream, uint32_t offset, const TActionRecordHeader& header);

// In a non-empty text every CR becomes CR LF (a CR LF already there thus
// becomes CR LF LF: legacy texts hold lone CRs).
void ConvertLegacyLineEnds(CText& text);
