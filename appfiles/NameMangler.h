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

// The names of a class file's actions: the class name, ".", the method name
// and "." in front of each action's own name, so that the actions of every
// method of every class stay apart in the file's one "Actions" element.
class ClassMangler : public TNameMangler {
public:
    explicit ClassMangler(const CText& prefix = CText()) : Prefix(prefix) {}
    // The stored name without Prefix (letter case ignored) when it begins
    // with it, which keeps an action's own dots; otherwise the text after
    // the last "." (the whole name when it has none).
    CText Unmangle(const CText& stored) const override;
    // Prefix followed by name.
    CText Mangle(const CText& name) const override;

    // The prefix of one method: className "." methodName ".".
    void SetMethod(const CText& className, const CText& methodName);

    CText Prefix;
};
