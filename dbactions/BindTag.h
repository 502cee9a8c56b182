// @BIND: turns a variable into a bound parameter of a DirectDBMS statement.
// While a DirectDBMS action's SQL text is expanded, the tag reads the
// variable NAME in SCOPE (one blank when empty), records it with the
// executor (TSQLCustomGenerator, so that an output value can be copied back
// after the run) and binds the value at the connection with the type of
// DATATYPE, the direction of BINDTYPE ("IN", "OUT", "IN/OUT") and PRECISION
// and SCALE as size and scale. Its output is the connection's placeholder
// ("?" for ODBC), never encoded. Anywhere else, and in restricted mode (the
// pre-pass of a loop body, which must not bind a parameter the statement
// does not get), the tag stays as written.
// A handler of the tag table (MetaTagHandler.h).
#pragma once

#include <cstdint>
#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

bool BindTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
             bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());

// The column type code of a DATATYPE text (letter case ignored; 'vcha' for
// an empty or unknown text) and the direction of a BINDTYPE text (0 input,
// 1 output, 2 both; 0 for an empty or unknown text).
uint32_t BindDataTypeCode(const CText& dataType);
uint32_t BindDirection(const CText& bindType);

// Registers @BIND in the tag table (metatags/TagTable.h); called by
// RegisterAllSubsystems.
void RegisterBindTag();
