// Date recognition without a format: four recognisers tried in a fixed
// order, each turning a free text into a DateTimeRecord.
//
//   0 ISO 8601: 2000-01-31, 20000131, 2000-W05-1, 2000-031, 12:30:00,5,
//     2000-01-31T12:30:00, T12:30:00
//   1 strict: 2000-01-31, 12:30:00.25, 2000-01-31 12:30:00
//   2 numeric: 12/31/1999, 31.12.1999, 1999/12/31, 05/03/05, 01:30:00 pm
//     and a date and a time joined by one white space
//   3 free form: Monday, January 31, 2000; 31. Januar 2000; 2000-Jan-31,
//     with month and day names of the date name table and an optional time
//
// The patterns are compiled once by CompileDatePatterns before requests are
// served (the server's initialisation) and only read afterwards, so any
// number of threads may recognise dates at the same time. Until they have
// compiled, every text is unrecognised.
#pragma once

#include <cstdint>

#include "metatags/DateTime.h"

// Index RecognizeDateTime returns when no recogniser accepts the text.
constexpr int32_t kDateUnrecognized = 4;

// Compiles the four recognisers' patterns in order, stopping at the first
// failure; true when all compiled, and only then are the recognisers used.
// Later calls return the first call's result without compiling again.
bool CompileDatePatterns();

// The index (0 to 3) of the first recogniser that accepts text (a
// NUL-terminated string), kDateUnrecognized when none does. The record is
// filled by the recogniser that accepted it (cleared otherwise). Two-digit
// years of the numeric recogniser lie in the century of today's local date.
int32_t RecognizeDateTime(const char* text, DateTimeRecord* record);

// The recognisers one by one (the patterns must have been compiled): each
// clears the record and returns true when it recognised the text.
bool RecognizeIsoDateTime(const char* text, DateTimeRecord* record);
bool RecognizeStrictDateTime(const char* text, DateTimeRecord* record);
bool RecognizeNumericDateTime(const char* text, DateTimeRecord* record);
bool RecognizeFreeFormDateTime(const char* text, DateTimeRecord* record);
