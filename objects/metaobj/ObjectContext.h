// CObjectContext: what the server hands a handler's CreateObject. The
// server fills the texts and the flag from its creation record; the handler
// marks the context once it has made or attached the object and records its
// own object in it. What a handler does with the texts is its own matter.
//
// Ownership: the context belongs to the caller and lives for one creation;
// NativeObject is the handler's and is only recorded here.
#pragma once

#include <cstdint>

#include "objects/metaobj/WideText.h"

namespace MetaObj {

class CMetaObjectHandler;

class CObjectContext {
public:
    virtual ~CObjectContext() = default;

    // 1 once the handler has made or attached the object.
    uint32_t State = 0;
    CWideText InitString;
    uint8_t ConnectToExisting = 0;
    CWideText FirstText;
    CWideText UserName;
    CWideText Password;
    CWideText SecondText;
    CMetaObjectHandler* NativeObject = nullptr;
};

}  // namespace MetaObj
