// The page-level elements of the builders' XML form: "PageFormat", the
// attributes of the HTML table that lays a page out, and "JoinCriteria",
// the joins between the tables of a page's columns ("JoinItem" elements as
// the Search action writes them, with a "SelfJoin" switch).
//
// No state; they run on the thread that reads or writes the file and touch
// only the nodes and records they are given.
#pragma once

#include <cstdint>

#include "dbactions/builders/BuilderRecords.h"
#include "dom/Dom.h"

// From the first "PageFormat" child of page: each of the five texts from
// the attribute of its name (empty when absent, cut to 127 characters).
// Without such a child the record is unchanged.
void ReadPageFormat(const dom::Element& page, PageFormatRecord& format);
// Appends "PageFormat" with all five attributes, empty ones included.
void WritePageFormat(dom::Document& document, dom::Element page, const PageFormatRecord& format);

// Appends one record per "JoinItem" of the first "JoinCriteria" child of
// page, in document order; 0 also without such a child. -510 at the first
// item with a "JoinType" other than absent, "", "Equal", "LeftOuter" or
// "RightOuter", or without a non-empty text of one of its four names; the
// records of the items before it stay appended.
int16_t ReadJoinCriteria(const dom::Element& page, CJoinInfoArray& joins);
// Nothing for an empty array; otherwise "JoinCriteria" with one "JoinItem"
// per record ("SelfJoin" = "True" only when set).
void WriteJoinCriteria(dom::Document& document, dom::Element page, const CJoinInfoArray& joins);
