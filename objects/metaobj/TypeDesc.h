// MetaObj::CTypeDesc: the type of a value that crosses the handler
// interface (a method's result, a parameter, a value item).
//
// A descriptor owns its three optional lists: the members of an
// enumeration, the dimensions of an array and the members of a structure
// (each member a descriptor of its own, owned). An array is any descriptor
// with an ArrayBounds list, even an empty one; its TypeCode is the element
// type.
//
// The text forms are what the method-call action stores in application
// files:
//   type       Description "," NativeType "%%" [ExtraText "%%"] kind
//   kind       "Array{" bounds "}" | "Enum{" enumeration "}"
//              | "Struct{" structure "}" | name ["^Byref"]
//   bounds     lower "," count { ":" lower "," count }
//   enumeration  name "=" value { "," name "=" value }
//   structure  "[" name "]" member { "!" member }, a structure member
//              wrapped as "Struct(" type ")"
//
// No locking: a descriptor is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "objects/metaobj/WideText.h"

namespace MetaObj {

inline constexpr uint32_t kTypeVoid = 0;
inline constexpr uint32_t kTypeInt = 1;
inline constexpr uint32_t kTypeReal = 2;
inline constexpr uint32_t kTypeString = 3;
inline constexpr uint32_t kTypeChar = 4;
inline constexpr uint32_t kTypeBool = 5;
inline constexpr uint32_t kTypeDate = 6;
inline constexpr uint32_t kTypeCurrency = 7;
inline constexpr uint32_t kTypeStructure = 16;
inline constexpr uint32_t kTypeUnknown = 0xFFFD;
inline constexpr uint32_t kTypeEnumeration = 0xFFFE;
inline constexpr uint32_t kTypeObject = 0xFFFF;

struct CEnumMember {
    CWideText name;
    int32_t value = 0;
};

struct CArrayBound {
    int32_t lower = 0;
    int32_t count = 0;
};

class CTypeDesc;

struct CStructureMembers {
    CWideText name;
    std::vector<std::unique_ptr<CTypeDesc>> members;
};

class CTypeDesc {
public:
    CTypeDesc() = default;
    CTypeDesc(uint32_t code, uint32_t byRef, bool isArray);
    CTypeDesc(uint32_t code, const CWideText& description, const CWideText& nativeType);
    // The code of a keyword (INT, FLOAT, TEXT, ... compared ignoring case;
    // any other keyword is kTypeUnknown), then as the first constructor.
    CTypeDesc(const CText& keyword, uint32_t byRef, bool isArray);
    CTypeDesc(const CTypeDesc& other) { Assign(other); }
    CTypeDesc& operator=(const CTypeDesc& other)
    {
        if (this != &other)
            Assign(other);
        return *this;
    }
    virtual ~CTypeDesc() = default;

    void Clear();
    // A deep copy; an Enumeration in other makes the code kTypeEnumeration.
    void Assign(const CTypeDesc& other);

    // The whole type text; both answer 1.
    int ToText(CWideText& out) const;
    int FromText(const CWideText& text);

    // The list texts the method-call action stores in attributes of its own.
    void StructureToText(CWideText& out) const;
    // False when a "[" name has no closing "]".
    bool StructureFromText(const CWideText& text);
    void EnumerationToText(CWideText& out) const;
    void EnumerationFromText(const CWideText& text);
    void BoundsToText(CWideText& out) const;
    void BoundsFromText(const CWideText& text);

    bool IsArray() const { return ArrayBounds != nullptr; }
    bool AddBound(int32_t lower, int32_t count);
    bool GetBound(uint32_t index, int32_t& lower, int32_t& count) const;
    uint32_t BoundCount() const { return ArrayBounds ? static_cast<uint32_t>(ArrayBounds->size()) : 0; }
    // Empties the dimensions; the descriptor stays an array.
    void ClearBounds();
    // Takes a copy of other's dimensions (none when other is no array).
    void CopyBounds(const CTypeDesc& other);

    std::unique_ptr<std::vector<CEnumMember>> Enumeration;
    std::unique_ptr<std::vector<CArrayBound>> ArrayBounds;
    std::unique_ptr<CStructureMembers> Structure;
    uint32_t TypeCode = kTypeVoid;
    uint32_t ByRef = 0;
    CWideText Description;
    CWideText NativeType;
    CWideText ExtraText;

private:
    void CreateListsForCode();
    // The text one of the Append functions makes, into out.
    void WriteInto(CWideText& out, void (CTypeDesc::*append)(std::u16string&) const) const;
    void AppendText(std::u16string& out) const;
    void AppendStructure(std::u16string& out) const;
    void AppendEnumeration(std::u16string& out) const;
    void AppendBounds(std::u16string& out) const;
    bool ReadStructure(std::u16string_view text);
    void ReadEnumeration(std::u16string_view text);
    void ReadBounds(std::u16string_view text);
    void ReadText(std::u16string_view text);
};

}  // namespace MetaObj
