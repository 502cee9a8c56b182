// The error table: every negative error number of the system with its three
// numbers (class, a marker word, secondary number), its message and its hint.
// A request's error records take their texts from here. The table is
// constant; the lookup may be called from any thread.
#pragma once

#include <cstdint>
#include <span>

struct ErrorTextRow {
    int32_t number;   // negative
    int32_t first;    // error class (0 Internal in every row)
    int32_t second;   // 4 in the three script rows, else 0; nothing reads it
    int32_t third;    // secondary error number (0 in every row)
    const char* message;
    const char* hint;  // a single blank when the error has no hint
};

// The rows in table order (MessageTable.cpp).
std::span<const ErrorTextRow> ErrorTableRows();

// Stores the row's three numbers, message and hint. On a miss nothing is
// stored (callers preset their defaults) and, while logging is on,
// "Failed to get string resource errNum = %d" is logged under RESOURCE.
void LookupErrorText(int32_t errorNumber, int32_t& first, int32_t& second, int32_t& third,
                     const char*& message, const char*& hint);
