// The class definitions of a class file: each class's name, instance
// variables, constructor (On_Create), destructor (On_Destroy) and methods,
// whose bodies are action trees.
//
//   TParameterDef  one parameter of a method
//   TVariableDef   one instance variable of a class
//   TMethodDef     a method: parameters, return value and body
//   TClassDef      a class
//
// Ownership: a method owns its body, every node and every action of it. A
// copy of a method gets its own tree of cloned actions; moving a method
// moves the ownership. Definitions are made by the class-file reader and
// belong to the TZarvoFile that holds them; requests only read them.
//
// Data types (u32): 0 Any, 1 Text, 2 Array, 3 Object, 4 Document.
// Directions (u32): 0 In, 1 Out, 2 In/Out. See the name tables in ZarvoFile.h.
#pragma once

#include <cstdint>
#include <vector>

#include "appfiles/ActionNode.h"
#include "base/Text.h"

inline constexpr uint32_t kDataTypeAny = 0;
inline constexpr uint32_t kDataTypeText = 1;
inline constexpr uint32_t kDirectionIn = 0;

class TParameterDef {
public:
    explicit TParameterDef(const CText& name) : Name(name) {}

    CText Name;
    uint32_t DataType = kDataTypeText;
    uint32_t Direction = kDirectionIn;
    CText Comments;
};

class TVariableDef {
public:
    explicit TVariableDef(const CText& name, uint32_t dataType = kDataTypeText)
        : Name(name), DataType(dataType)
    {
    }

    CText Name;
    uint32_t DataType;
};

class TMethodDef {
public:
    explicit TMethodDef(const CText& name) : Name(name) {}
    // Copies every field; the body is a new tree of the same shape whose
    // actions are clones, each pointing to its new node.
    TMethodDef(const TMethodDef& other);
    TMethodDef(TMethodDef&& other) noexcept;
    TMethodDef& operator=(const TMethodDef& other);
    TMethodDef& operator=(TMethodDef&& other) noexcept;
    // Deletes the body's actions and nodes.
    ~TMethodDef();

    // The parameter at index (from 0); null when index is not below the count.
    TParameterDef* GetParameter(uint32_t index);
    uint32_t GetParameterCount() const { return static_cast<uint32_t>(Parameters.size()); }

    CText Name;
    // In order of declaration, which is the order of the arguments.
    std::vector<TParameterDef> Parameters;
    // Root of the body's tree, null when the method has none.
    TActionNode* Body = nullptr;
    CText Comments;
    CText ReturnValueName{"returnValue"};
    uint32_t ReturnValueType = kDataTypeAny;
    bool UseReturnValue = false;
};

class TClassDef {
public:
    explicit TClassDef(const CText& name) : Name(name) {}
    // Copies hold clones of every body. Moves hand the bodies over, so that
    // a growing class list never copies them.
    TClassDef(const TClassDef&) = default;
    TClassDef(TClassDef&&) noexcept = default;
    TClassDef& operator=(const TClassDef&) = default;
    TClassDef& operator=(TClassDef&&) noexcept = default;
    // Members go in reverse order: methods, destructor, constructor,
    // variables, name.
    ~TClassDef() = default;

    // The first method named name (letter case ignored); failing that the
    // constructor for "On_Create" and the destructor for "On_Destroy";
    // otherwise null.
    TMethodDef* FindMethod(const CText& name);

    CText Name;
    std::vector<TVariableDef> Variables;
    TMethodDef On_Create{CText("On_Create")};
    TMethodDef On_Destroy{CText("On_Destroy")};
    std::vector<TMethodDef> Methods;
};

// A copy of the tree under root: the same shape, each action cloned and
// pointing to its new node. Null for null.
TActionNode* CloneActionTree(const TActionNode* root);
