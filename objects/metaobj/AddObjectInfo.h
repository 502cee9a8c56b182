// CAddObjectInfo: one object a handler's description found for a
// development tool (ScanForObjects, BrowseForObject): where it lies, the
// identity that names it and a display name.
//
// Ownership: records are made by the description object and handed back
// to it in a list (FreeObjectList), which deletes them.
#pragma once

#include <cstdint>

#include "base/Text.h"
#include "objects/metaobj/ObjectIdentity.h"

namespace MetaObj {

class CAddObjectInfo {
public:
    virtual ~CAddObjectInfo() = default;

    // The object's directory, without a final separator.
    CText directory;
    CText secondText;
    CText thirdText;
    uint32_t firstWord = 0;
    uint32_t secondWord = 0;
    CObjectIdentity identity;
    CText fourthText;
    // The display name: the file name without its extension.
    CText name;
    // Icon handles; 0 where the handler has no icon resources.
    uint32_t smallIcon = 0;
    uint32_t largeIcon = 0;
};

}  // namespace MetaObj
