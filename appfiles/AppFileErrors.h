// The results of reading, linking and loading application and class files,
// under the names the file code uses. Those that reach a request are the
// message table's numbers (base/ErrorNumbers.h); -6 and -50 are reader
// statuses of their own that no request sees as such.
#pragma once

#include <cstdint>

#include "base/ErrorNumbers.h"

inline constexpr int16_t kAppFileOk = 0;
// The file cannot be fetched or opened (reported as out of memory).
inline constexpr int16_t kErrorFileOpen = errnum::kOutOfMemory;
// Unsupported format version, missing root or required element.
inline constexpr int16_t kErrorBadFileVersion = errnum::kAppFileVersion;
// No stream to read (or no document to write).
inline constexpr int16_t kErrorNoStream = -6;
// An enveloped file where none is allowed.
inline constexpr int16_t kErrorEnvelopeNotAllowed = -50;
// Running a file whose tree was dropped at load.
inline constexpr int16_t kErrorFileNotLoaded = errnum::kFileCorruptNotLoaded;
// The structure of the file is corrupt (result of a reader or the link pass).
inline constexpr int16_t kErrorCorruptStructure = errnum::kFileStructureCorrupt;
// Link faults, one per kind of check.
inline constexpr int16_t kErrorMayNotHaveChild = errnum::kActionNoChild;
inline constexpr int16_t kErrorMalformedAction = errnum::kActionMalformed;
inline constexpr int16_t kErrorBranchDestination = errnum::kBranchDestination;
inline constexpr int16_t kErrorBreakOutsideLoop = errnum::kBreakOutsideLoop;
inline constexpr int16_t kErrorElseWithoutIf = errnum::kElseWithoutIf;
inline constexpr int16_t kErrorNullNode = errnum::kNullNode;
inline constexpr int16_t kErrorEmptyNode = errnum::kEmptyNode;
inline constexpr int16_t kErrorContainerExpected = errnum::kContainerExpected;
