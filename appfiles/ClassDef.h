// The class definitions of a class file, as far as the loaded file needs
// them: each class's name and the action trees of its constructor,
// destructor and methods, which the definitions own. Parameters, variables
// and the XML of classes come with class files.
#pragma once

#include <vector>

#include "appfiles/ActionNode.h"
#include "base/Text.h"

// One method: its name and its body. The method owns the body's nodes and
// actions; moving a method moves the ownership.
class TMethodDef {
public:
    explicit TMethodDef(const CText& name) : Name(name) {}
    TMethodDef(TMethodDef&& other) noexcept : Name(other.Name), Body(other.Body)
    {
        other.Body = nullptr;
    }
    TMethodDef& operator=(TMethodDef&& other) noexcept
    {
        if (this != &other) {
            DeleteActionTree(Body);
            Name = other.Name;
            Body = other.Body;
            other.Body = nullptr;
        }
        return *this;
    }
    TMethodDef(const TMethodDef&) = delete;
    TMethodDef& operator=(const TMethodDef&) = delete;
    ~TMethodDef() { DeleteActionTree(Body); }

    CText Name;
    // Root of the body's tree, null when the method has none.
    TActionNode* Body = nullptr;
};

class TClassDef {
public:
    explicit TClassDef(const CText& name) : Name(name) {}

    CText Name;
    TMethodDef On_Create{CText("On_Create")};
    TMethodDef On_Destroy{CText("On_Destroy")};
    std::vector<TMethodDef> Methods;
};
