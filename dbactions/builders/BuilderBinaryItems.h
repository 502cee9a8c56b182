// The legacy binary items both page builders share: arrays of fixed-size
// records and the 640-byte page format.
//
// The record arrays travel through TSourceSpecification's ReadLegacyArray
// and WriteLegacyArray as raw records: the builders' records themselves,
// whose structs are laid out as the file images (BuilderRecords.h checks
// the layouts), with their numbers in host order in memory. A layout says
// where a record's numbers and texts lie, so that one byte-order hook and
// one reader serve every array.
//
// No state; the helpers run on the thread that reads or writes the file.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "appfiles/ActionRecord.h"
#include "base/Arrays.h"
#include "dbactions/DatabaseAction.h"
#include "dbactions/builders/BuilderRecords.h"

class TDiskFile;

struct TBuilderRecordLayout {
    uint32_t tag;
    // Record sizes files hold: the current one, and an older one or 0.
    uint32_t size;
    uint32_t oldSize;
    std::vector<uint32_t> bigEndian;     // words stored most significant byte first
    std::vector<uint32_t> littleEndian;  // words stored least significant byte first
    std::vector<uint32_t> texts;         // 128-byte text fields
    uint32_t decimalsAt;                 // the 32-byte decimals field, or 0
};

// Puts the numbers of one record between the file's order and host order;
// the same call converts either way.
void SwapBuilderRecord(const TBuilderRecordLayout& layout, void* record);

// Reads an array item into raw records of layout.size bytes, each text
// field ended by a NUL. An item whose records are of no size any version
// wrote would be taken as records of zeros or of shifted fields, columns
// the designer never made: it is refused with -510 and nothing is read.
// Otherwise 0 or the stream's status.
int16_t ReadBuilderArrayItem(TSourceSpecification& action, const TBuilderRecordLayout& layout,
                             TDiskFile* stream, uint32_t offset, uint32_t length,
                             CDynamicArray& raw);

// The array item of records, appended to them; see ReadBuilderArrayItem.
template <typename Record>
int16_t ReadRecordItem(TSourceSpecification& action, const TBuilderRecordLayout& layout,
                       TDiskFile* stream, uint32_t offset, uint32_t length,
                       TRecordArray<Record>& records)
{
    CDynamicArray raw(sizeof(Record));
    const int16_t status = ReadBuilderArrayItem(action, layout, stream, offset, length, raw);
    if (status != 0)
        return status;
    for (uint32_t i = 0; i < raw.GetCount(); ++i) {
        Record record;
        std::memcpy(&record, raw.ElementAt(i), sizeof record);
        records.Append(record);
    }
    return 0;
}

// Writes records as array item tag at offset (which advances) and enters
// it in map; a count of 0 is written too.
void WriteBuilderArrayItem(TSourceSpecification& action, TDiskFile* stream, uint32_t& offset,
                           TSectionMap& map, uint32_t tag, const CDynamicArray& raw);

template <typename Record>
void WriteRecordItem(TSourceSpecification& action, TDiskFile* stream, uint32_t& offset,
                     TSectionMap& map, uint32_t tag, const TRecordArray<Record>& records)
{
    CDynamicArray raw(sizeof(Record));
    for (uint32_t i = 0; i < records.GetCount(); ++i)
        raw.Append(records.ElementAt(i));
    WriteBuilderArrayItem(action, stream, offset, map, tag, raw);
}

// The first min(length, 640) bytes of the item replace those of format;
// every text stays ended by a NUL. 0 or the stream's status (format
// unchanged).
int16_t ReadPageFormatItem(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length,
                           PageFormatRecord& format);
// The 640 bytes of format as item tag.
void WritePageFormatItem(TDiskFile* stream, uint32_t& offset, TSectionMap& map, uint32_t tag,
                         const PageFormatRecord& format);
