// The @CALC tag: evaluates its EXPR attribute (or first positional
// attribute) with the request's number settings and outputs the result,
// with PRECISION decimals when given and the FORMAT attribute applied.
// Declines restricted mode. The evaluation itself is CCalcExpression's.
#pragma once

#include <cstdint>
#include "threads/Threads.h"

class CText;
class CTagIterator;
class TQueryThread;

bool CalcTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
             bool* referencesAsText, bool* sqlEncode, TQueryThread* thread) REQUIRES(GetGlobalLock());

// Where a successful result meets the tag's FORMAT attribute (its tags
// already expanded). A formatting failure leaves the result as it is and
// adds the FORMAT warning row.
void ApplyCalcResultFormat(TQueryThread* thread, const CText& format, CText* result) REQUIRES(GetGlobalLock());
