// Small helpers for the legacy sections of the control-flow and Assign
// actions: one text or one word as a section of its own, written with its
// section-map entry, and read back within the stream.
#pragma once

#include <cstdint>
#include <string>

#include "appfiles/ActionRecord.h"
#include "base/Text.h"

class TDiskFile;

// Writes text with its NUL as section tag at offset (which advances) and
// records it in map; an empty text is written only when always is set.
void WriteTextSection(TDiskFile* stream, uint32_t& offset, TSectionMap& map, uint32_t tag,
                      const CText& text, bool always = false);
// Writes a 32-bit big-endian word as section tag.
void WriteWordSection(TDiskFile* stream, uint32_t& offset, TSectionMap& map, uint32_t tag,
                      uint32_t word);
// Reads section tag (length bytes at offset) as text, dropping one trailing
// NUL; 0, or a failure when the section lies outside the stream.
int16_t ReadTextSection(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length,
                        CText& text);
// Reads a 4-byte big-endian word.
int16_t ReadWordSection(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length,
                        uint32_t& word);

// The length bytes of section tag at offset; 0, or a failure when the
// section lies outside the stream.
int16_t ReadSectionBytes(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length,
                         std::string& bytes);
// Writes bytes as section tag at offset (which advances) and records it.
void WriteBytesSection(TDiskFile* stream, uint32_t& offset, TSectionMap& map, uint32_t tag,
                       const std::string& bytes);

// Copies text into a fixed field of size bytes, cut to size - 1 characters
// and padded with NULs.
void SetFixedField(char* field, uint32_t size, const CText& text);
// The characters of a fixed field up to its first NUL (or its end).
CText FixedFieldText(const char* field, uint32_t size);
