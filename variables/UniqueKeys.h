// Unique keys for scopes that have no natural name: the unique part of a
// new visitor's user reference, the per-request local and cookie keys, the
// key of each class-file method call and of each class-file object.
//
// A key is 16 upper-case hexadecimal digits of two random 32-bit words
// followed by the current calendar time in upper-case hexadecimal without
// padding (8 digits from 1978 to 2106): 24 characters today. The words come
// from the operating system's random source, so one visitor's keys tell
// nothing about another's.
#pragma once

#include <cstdint>

class CText;

// Replaces out with a new key.
void GenerateUniqueKey(CText& out);

// A 32-bit word from the operating system's random source.
uint32_t RandomWord32();
