// The display options of a builder column that is shown, not edited: a
// list-page column, or a details-page column that is a display field. In
// the XML form they are the "DisplayOptions" child of the column element,
// holding one element of the presentation:
//
//   'ntxt' "DisplayNormal"      "LineBreaks", "Format", "Decimals"
//   'ldtl' "DisplayDetailLink"  "Format", "Decimals"
//   'lurl' "DisplayURL"         -
//   'leml' "DisplayEmail"       -
//   'imgf' "DisplayImageFile"   child "Path" (the image path)
//   'imgu' "DisplayImageURL"    -
//   'html' "DisplayHTML"        "LineBreaks"
//
// "Format" is one of "None" (0), "Date", "Time", "Timestamp", "Number",
// "NumberWithCommas", "Currency", "CurrencyWithCommas"; the last four also
// carry "Decimals".
//
// No state; the helpers touch only the nodes and places they are given.
#pragma once

#include <cstdint>

#include "dbactions/builders/BuilderRecords.h"
#include "dom/Dom.h"

// Reads the first "DisplayOptions" child of column. Without one: -510 and
// nothing changes. Otherwise kind and format start at 0, the first kind
// element in the order of the table above is taken (none: -510), and the
// fields it names are set; the others keep their values. -510, kind
// already set, for "DisplayNormal" or "DisplayDetailLink" without a
// "Format" of the eight words (exact case). Decimals are cut to 31
// characters, the path to 127.
int16_t ReadDisplayOptions(const dom::Element& column, uint32_t& kind, uint32_t& format,
                           TRecordText& imagePath, TDecimalsText& decimals, uint32_t& lineBreaks);

// Appends to options, the caller's "DisplayOptions" element, the element of
// kind with its settings; nothing for a kind outside the table. A format
// outside the table writes neither "Format" nor "Decimals".
void WriteDisplayOptions(dom::Document& document, dom::Element options, uint32_t kind,
                         uint32_t format, const TRecordText& imagePath,
                         const TDecimalsText& decimals, uint32_t lineBreaks);
