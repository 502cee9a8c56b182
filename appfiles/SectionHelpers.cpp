/*
 * Moves single texts, words and byte strings between an action and the sections of a legacy
 * stream. The writers take the current offset, record the section in the map and advance the
 * offset, so calls made in sequence lay sections end to end. The readers check the stream and the
 * section's bounds before they read.
 */
#include "appfiles/SectionHelpers.h"

#include <algorithm>
#include <cstring>

#include "appfiles/AppFileErrors.h"
#include "base/DiskFile.h"

void WriteTextSection(TDiskFile* stream, uint32_t& offset, TSectionMap& map, uint32_t tag,
                      const CText& text, bool always)
{
    if (text.IsEmpty() && !always)
        return;
    // The stream reports the written length here, and both the map entry and the new offset depend
    // on it.
    uint32_t length = 0;
    stream->WriteText(tag, offset, &length, &text, true);
    AddSectionMapEntry(map, tag, offset, length);
    offset += length;
}

void WriteWordSection(TDiskFile* stream, uint32_t& offset, TSectionMap& map, uint32_t tag,
                      uint32_t word)
{
    uint32_t length = 0;
    stream->WriteLong(tag, offset, &length, &word);
    AddSectionMapEntry(map, tag, offset, length);
    offset += length;
}

int16_t ReadTextSection(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length,
                        CText& text)
{
    if (stream == nullptr)
        return kErrorNoStream;
    if (!FitsInStream(stream, offset, length))
        return kDiskFileFailure;
    // The caller's text is replaced only after a successful read.
    CText read;
    int16_t status = stream->ReadText(tag, offset, length, &read);
    if (status == kDiskFileOk)
        text.AssignText(read);
    return status;
}

int16_t ReadWordSection(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length,
                        uint32_t& word)
{
    if (stream == nullptr)
        return kErrorNoStream;
    // A section longer than four bytes is accepted, but only its first four have to lie within the
    // stream.
    if (length < 4 || !FitsInStream(stream, offset, 4))
        return kDiskFileFailure;
    return stream->ReadLong(tag, offset, length, &word);
}

int16_t ReadSectionBytes(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length,
                         std::string& bytes)
{
    if (stream == nullptr)
        return kErrorNoStream;
    if (!FitsInStream(stream, offset, length))
        return kDiskFileFailure;
    // The bounds check comes first, so a corrupt length cannot make this allocate more than the
    // stream could fill.
    bytes.assign(length, '\0');
    return stream->SeekAndRead(tag, offset, length, bytes.data());
}

void WriteBytesSection(TDiskFile* stream, uint32_t& offset, TSectionMap& map, uint32_t tag,
                       const std::string& bytes)
{
    uint32_t length = static_cast<uint32_t>(bytes.size());
    stream->SeekAndWrite(tag, offset, length, bytes.data());
    AddSectionMapEntry(map, tag, offset, length);
    offset += length;
}

void SetFixedField(char* field, uint32_t size, const CText& text)
{
    std::memset(field, 0, size);
    // The size must be at least 1, or size - 1 would wrap around. With a size of 32, a text of 40
    // characters is cut to 31 and the last byte stays NUL from the memset.
    uint32_t n = std::min(text.GetCharCount(), size - 1);
    if (n > 0)
        std::memcpy(field, text.GetString(), n);
}

CText FixedFieldText(const char* field, uint32_t size)
{
    CText text;
    AssignField(text, field, size);
    return text;
}
