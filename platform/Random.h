#pragma once
// Random bytes from the kernel's CSPRNG. Everything that must not be guessed
// (unique keys, handle values, generated secrets) takes its randomness here.

#include <cstddef>

namespace platform {

// Fills length bytes; false only when the kernel source failed.
bool FillRandom(void* buffer, std::size_t length);

}  // namespace platform
