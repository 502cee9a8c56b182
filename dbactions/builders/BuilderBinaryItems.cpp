/*
 * Moves the page builders' fixed-size records between a legacy file and memory, guided by a layout
 * that lists where a record's numbers and texts lie. Reading an array first checks the record size
 * that the item's length and count imply, then lets the action load the raw records, then ends
 * each text with a NUL. Writing lets the action store the records and enters the item in the
 * section map. The page format is a plain block of texts, so it is copied without any byte swap.
 */
#include "dbactions/builders/BuilderBinaryItems.h"

#include <algorithm>
#include <string>

#include "appfiles/AppFileErrors.h"
#include "appfiles/SectionHelpers.h"
#include "base/ByteOrder.h"
#include "base/DiskFile.h"

namespace {

void StoreHostWord(uint8_t* at, uint32_t value)
{
    // memcpy works at any alignment, so a layout may place a word anywhere in the record.
    std::memcpy(at, &value, 4);
}

uint32_t GetLittleEndian(const uint8_t* at)
{
    return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) |
           (uint32_t{at[3]} << 24);
}

// A text field whose bytes hold no NUL keeps its first size - 1, so that
// nothing reads past it.
void TerminateTexts(const TBuilderRecordLayout& layout, uint8_t* record)
{
    for (uint32_t at : layout.texts)
        record[at + TRecordText::kSize - 1] = 0;
    // 0 stands for no decimals field, so such a field cannot be the first of a record.
    if (layout.decimalsAt != 0)
        record[layout.decimalsAt + TDecimalsText::kSize - 1] = 0;
}

int16_t CheckArrayItem(const TBuilderRecordLayout& layout, TDiskFile* stream, uint32_t offset,
                       uint32_t length)
{
    uint32_t count = 0;
    const int16_t status = ReadWordSection(stream, layout.tag, offset, length, count);
    if (status != kDiskFileOk || count == 0)
        return status;
    // The 4 bytes taken off are the count itself. A length of 1004 with a count of 10 gives 100
    // bytes a record; the division drops a remainder, so a few spare bytes at the end do not fail
    // the check.
    const uint32_t stored = (length - 4) / count;
    if (stored == 0 || stored == layout.size || (layout.oldSize != 0 && stored == layout.oldSize))
        return kAppFileOk;  // a count too large is the array reader's to refuse
    return kErrorCorruptStructure;
}

}  // namespace

void SwapBuilderRecord(const TBuilderRecordLayout& layout, void* record)
{
    auto* bytes = static_cast<uint8_t*>(record);
    // On a little-endian host the bytes 00 00 01 02 give 258, stored as 02 01 00 00; a second call
    // reads those as big-endian and puts 00 00 01 02 back. A word already in host order comes out
    // unchanged.
    for (uint32_t at : layout.bigEndian)
        StoreHostWord(bytes + at, GetBigEndian(bytes + at));
    for (uint32_t at : layout.littleEndian)
        StoreHostWord(bytes + at, GetLittleEndian(bytes + at));
}

int16_t ReadBuilderArrayItem(TSourceSpecification& action, const TBuilderRecordLayout& layout,
                             TDiskFile* stream, uint32_t offset, uint32_t length,
                             CDynamicArray& raw)
{
    const int16_t checked = CheckArrayItem(layout, stream, offset, length);
    if (checked != kAppFileOk)
        return checked;
    const int16_t status =
        action.ReadLegacyArray(stream, offset, length, layout.tag, layout.size, &raw);
    if (status != kDiskFileOk)
        return status;
    for (uint32_t i = 0; i < raw.GetCount(); ++i)
        TerminateTexts(layout, static_cast<uint8_t*>(raw.ElementAt(i)));
    return kAppFileOk;
}

void WriteBuilderArrayItem(TSourceSpecification& action, TDiskFile* stream, uint32_t& offset,
                           TSectionMap& map, uint32_t tag, const CDynamicArray& raw)
{
    uint32_t length = 0;
    action.WriteLegacyArray(stream, offset, length, tag, raw.GetElementSize(), &raw);
    // The map needs the place where the item starts, so the entry is made before offset moves past
    // it.
    AddSectionMapEntry(map, tag, offset, length);
    offset += length;
}

int16_t ReadPageFormatItem(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length,
                           PageFormatRecord& format)
{
    std::string bytes;
    const int16_t status = ReadSectionBytes(stream, tag, offset, length, bytes);
    if (status != kDiskFileOk)
        return status;
    auto* record = reinterpret_cast<uint8_t*>(&format);
    // A short item replaces only the front: 256 bytes bring in the first two texts and leave the
    // other three as they were.
    std::memcpy(record, bytes.data(), std::min<size_t>(bytes.size(), sizeof format));
    // Ends the five texts at bytes 127, 255, 383, 511 and 639, whether or not the item reached
    // them.
    for (uint32_t at = 0; at < sizeof format; at += TRecordText::kSize)
        record[at + TRecordText::kSize - 1] = 0;
    return kAppFileOk;
}

void WritePageFormatItem(TDiskFile* stream, uint32_t& offset, TSectionMap& map, uint32_t tag,
                         const PageFormatRecord& format)
{
    WriteBytesSection(stream, offset, map, tag,
                      std::string(reinterpret_cast<const char*>(&format), sizeof format));
}
