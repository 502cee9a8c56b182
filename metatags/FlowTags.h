// Stand-in: replaced when the flow and text tags land.
//
// QuoteTagValue: what code that writes tags uses to turn a value into an
// attribute value that reads back unchanged.
#pragma once

#include "base/Text.h"

// An empty value becomes ''. A value wrapped in one pair of matching quotes
// loses them; a value without "<@" then has each ' written as <@SQ> and
// each " as <@DQ>; the result is wrapped in single quotes.
void QuoteTagValue(CText& value);
