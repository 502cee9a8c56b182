// Name manglers: the conversion between an action's name and the name it is
// stored under ("ID" and "Ref" attributes). Application files store names
// unchanged; class files prefix them so that the actions of different
// methods stay apart in the file's one action list.
#pragma once

#include "base/Text.h"

class TNameMangler {
public:
    virtual ~TNameMangler() = default;
    // Slot 1: stored name to action name.
    virtual CText Unmangle(const CText& stored) const = 0;
    // Slot 2: action name to stored name.
    virtual CText Mangle(const CText& name) const = 0;
};

class ApplicationMangler : public TNameMangler {
public:
    CText Unmangle(const CText& stored) const override { return stored; }
    CText Mangle(const CText& name) const override { return name; }
};
