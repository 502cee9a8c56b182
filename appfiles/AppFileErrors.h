// The error numbers of reading, linking and loading application and class
// files. Their texts are rows of the message table.
#pragma once

#include <cstdint>

inline constexpr int16_t kAppFileOk = 0;
// The file cannot be fetched or opened (reported as out of memory).
inline constexpr int16_t kErrorFileOpen = -1;
// Unsupported format version, missing root or required element.
inline constexpr int16_t kErrorBadFileVersion = -5;
// No stream to read (or no document to write).
inline constexpr int16_t kErrorNoStream = -6;
// An enveloped file where none is allowed.
inline constexpr int16_t kErrorEnvelopeNotAllowed = -50;
// Running a file whose tree was dropped at load.
inline constexpr int16_t kErrorFileNotLoaded = -503;
// The structure of the file is corrupt (result of a reader or the link pass).
inline constexpr int16_t kErrorCorruptStructure = -510;
// Link faults, one per kind of check.
inline constexpr int16_t kErrorMayNotHaveChild = -511;
inline constexpr int16_t kErrorMalformedAction = -512;
inline constexpr int16_t kErrorBranchDestination = -513;
inline constexpr int16_t kErrorBreakOutsideLoop = -514;
inline constexpr int16_t kErrorElseWithoutIf = -515;
inline constexpr int16_t kErrorNullNode = -520;
inline constexpr int16_t kErrorEmptyNode = -521;
inline constexpr int16_t kErrorContainerExpected = -522;
