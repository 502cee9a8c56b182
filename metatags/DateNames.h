// The day and month names the date recogniser reads: thirteen rows of forty
// Latin-1 names, searched in row order. Constant; read by any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Slots of a row's names.
constexpr int kDateNameMonthAbbreviations = 0;  // 12: January first
constexpr int kDateNameMonths = 12;             // 12
constexpr int kDateNameDayAbbreviations = 24;   // 7: Monday first
constexpr int kDateNameDays = 31;               // 7
constexpr int kDateNameAM = 38;
constexpr int kDateNamePM = 39;
constexpr int kDateNamesPerRow = 40;
constexpr int kDateNameRowCount = 13;

struct DateNameRow {
    const char* language;
    const char* names[kDateNamesPerRow];
};

extern const DateNameRow DateNameTable[kDateNameRowCount];

// Whether word (length bytes) is one of the row's names in slots first to
// first + count - 1, compared ignoring letter case (ASCII and the Latin-1
// capitals 0xC0 to 0xDE). The slot found goes to *slot. Rows whose listed
// names are misspelt also accept the correct spelling.
bool MatchDateName(int row, int first, int count, const char* word, size_t length, int* slot);
