// Stand-in: replaced when the flow and text tags land.
// QuoteTagValue and EscapeQuotesForTag: writing a value as a tag attribute
// value that reads back unchanged.
#pragma once

class CText;

// An empty value becomes ''; otherwise one pair of matching outer quotes is
// dropped, quotes are escaped (unless the value holds "<@") and the value is
// wrapped in single quotes.
void QuoteTagValue(CText* value);
// Replaces ' by <@SQ> and " by <@DQ> (between a pair of outer quotes, which
// stay) unless the value holds a tag; true when it replaced a quote.
bool EscapeQuotesForTag(CText* value);
