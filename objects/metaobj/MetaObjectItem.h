// Value items: one argument or result crossing the handler interface. An
// item carries the parameter's name, a reference text saying where its
// value comes from or goes to (a text with meta tags, or a variable
// reference "<@VARPARAM NAME="n" SCOPE="s">"), its direction, its type, a
// few flags and its value.
//
// MetaObj::CMetaObjectItem is the abstract base; one class per kind of
// value holds the value and converts it to and from wide text. Items are
// made by CreateMetaObjectItem (also reached as CMetaObject::CreateItem)
// from a type descriptor.
//
// Ownership: an item owns its texts, its descriptor and its value; a
// structure item owns its members, an array item its elements, an object
// item one use of its handler object. Clone makes a new item the caller
// owns. Items are deleted through their virtual destructor (handlers do so
// in FreeRecord).
//
// No locking: an item is used by one thread at a time.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "objects/metaobj/MetaObject.h"
#include "objects/metaobj/TypeDesc.h"
#include "objects/metaobj/WideText.h"

namespace MetaObj {

// Directions of an item.
inline constexpr uint32_t kDirectionInBound = 0;
inline constexpr uint32_t kDirectionOutBound = 1;
inline constexpr uint32_t kDirectionInOutBound = 2;

class CMetaObjectItem {
public:
    CMetaObjectItem() = default;
    CMetaObjectItem(const CMetaObjectItem&) = delete;
    CMetaObjectItem& operator=(const CMetaObjectItem&) = delete;
    virtual ~CMetaObjectItem() = default;

    // Drops what the value holds beyond itself: an array its elements, an
    // object its handler object. Nothing for the others.
    virtual void ReleaseValue() {}
    // A new item of the same class with copies of every field and of the
    // value; the caller owns it.
    virtual CMetaObjectItem* Clone() const = 0;

    // The embedded descriptor, changeable in place.
    CTypeDesc& GetTypeDesc() { return m_type; }
    const CTypeDesc& GetTypeDesc() const { return m_type; }
    bool IsOfType(uint32_t code) const { return m_type.TypeCode == code; }

    virtual void GetValueAsText(CWideText& out) const = 0;
    virtual void SetValueFromText(const CWideText& text) = 0;
    void GetText(CWideText& out) const { GetValueAsText(out); }
    void SetText(const CWideText& text) { SetValueFromText(text); }

    void SetName(const CWideText& name) { m_name = name; }
    const CWideText& GetName() const { return m_name; }
    void SetReference(const CWideText& reference) { m_reference = reference; }
    const CWideText& GetReference() const { return m_reference; }
    void SetDirection(uint32_t direction) { m_direction = direction; }
    uint32_t GetDirection() const { return m_direction; }

    bool HasReference() const { return !m_reference.IsEmpty(); }
    // The reference begins with "<@VARPA", in any letter case.
    bool IsVariableReference() const;

    bool IsOptional() const { return m_optional; }
    void SetOptional(bool optional) { m_optional = optional; }
    // An optional argument left out of the call.
    bool IsOmitted() const { return m_omitted; }
    void SetOmitted(bool omitted) { m_omitted = omitted; }
    // The value came from an empty or missing text.
    bool IsEmpty() const { return m_empty; }
    void SetEmpty(bool empty) { m_empty = empty; }
    bool IsValueSet() const { return m_valueSet; }
    void SetValueSet(bool valueSet) { m_valueSet = valueSet; }
    // The argument accepts any type.
    bool IsVariant() const { return m_variant; }
    void SetVariant(bool variant) { m_variant = variant; }

    // The format of the value's text form: "%d" for integer items, "%f"
    // for real items, empty for the others.
    const CWideText& GetFormat() const { return m_format; }

    // The name and scope of a variable reference. False when the reference
    // is no variable reference or holds no terminated NAME= value; a
    // missing or unterminated SCOPE= value leaves scope as it was. Values
    // are quoted ("...") or run to the next space or ">".
    bool GetVariableReference(CWideText& name, CWideText& scope) const;
    // The reference becomes <@VARPARAM NAME="name" SCOPE="scope">; 1.
    int SetVariableReference(const CWideText& name, const CWideText& scope);

protected:
    explicit CMetaObjectItem(uint32_t code) { m_type.TypeCode = code; }
    // Copies the fields every item has into a clone.
    void CopyFieldsTo(CMetaObjectItem& clone) const;
    // A new item of item's class with copies of the common fields.
    template <class Item>
    static Item* NewCopyOf(const Item& item)
    {
        auto* clone = new Item();
        item.CopyFieldsTo(*clone);
        return clone;
    }
    // The same, also copying the value of a class with GetValue/SetValue.
    template <class Item>
    static Item* CloneWithValue(const Item& item)
    {
        Item* clone = NewCopyOf(item);
        clone->SetValue(item.GetValue());
        return clone;
    }
    void SetFormat(const char* format) { m_format.AssignNarrow(format); }

private:
    CWideText m_name;
    CWideText m_reference;
    uint32_t m_direction = kDirectionInBound;
    CTypeDesc m_type;
    bool m_optional = false;
    bool m_omitted = false;
    bool m_valueSet = false;
    bool m_variant = false;
    bool m_empty = false;
    CWideText m_format;
};

class CMetaObjectVoid : public CMetaObjectItem {
public:
    CMetaObjectVoid() : CMetaObjectItem(kTypeVoid) {}
    CMetaObjectItem* Clone() const override;
    // Empty text; a set text is ignored.
    void GetValueAsText(CWideText& out) const override;
    void SetValueFromText(const CWideText& text) override;
};

class CMetaObjectInt : public CMetaObjectItem {
public:
    CMetaObjectInt();
    CMetaObjectItem* Clone() const override;
    // Decimal. Reading takes the number at the start of the text (white
    // space and a sign first); no digits, or no text, give 0.
    void GetValueAsText(CWideText& out) const override;
    void SetValueFromText(const CWideText& text) override;

    int32_t GetValue() const { return m_value; }
    void SetValue(int32_t value) { m_value = value; }

private:
    int32_t m_value = 0;
};

class CMetaObjectReal : public CMetaObjectItem {
public:
    CMetaObjectReal();
    CMetaObjectItem* Clone() const override;
    // Fixed notation with six decimals. Reading takes the floating-point
    // number at the start of the text; none gives 0.0.
    void GetValueAsText(CWideText& out) const override;
    void SetValueFromText(const CWideText& text) override;

    double GetValue() const { return m_value; }
    void SetValue(double value) { m_value = value; }

private:
    double m_value = 0.0;
};

class CMetaObjectString : public CMetaObjectItem {
public:
    CMetaObjectString() : CMetaObjectItem(kTypeString) {}
    CMetaObjectItem* Clone() const override;
    // The stored text, both ways.
    void GetValueAsText(CWideText& out) const override;
    void SetValueFromText(const CWideText& text) override;

    const CWideText& GetValue() const { return m_value; }
    void SetValue(const CWideText& value) { m_value = value; }

protected:
    explicit CMetaObjectString(uint32_t code) : CMetaObjectItem(code) {}

private:
    CWideText m_value;
};

// A date, held as its text.
class CMetaObjectDate : public CMetaObjectString {
public:
    CMetaObjectDate() : CMetaObjectString(kTypeDate) {}
    CMetaObjectItem* Clone() const override;
};

// An amount of money, held as its text.
class CMetaObjectCurrency : public CMetaObjectString {
public:
    CMetaObjectCurrency() : CMetaObjectString(kTypeCurrency) {}
    CMetaObjectItem* Clone() const override;
};

class CMetaObjectChar : public CMetaObjectItem {
public:
    CMetaObjectChar() : CMetaObjectItem(kTypeChar) {}
    CMetaObjectItem* Clone() const override;
    // The one character (empty for 0). Reading keeps the first character;
    // no text gives 0.
    void GetValueAsText(CWideText& out) const override;
    void SetValueFromText(const CWideText& text) override;

    char16_t GetValue() const { return m_value; }
    void SetValue(char16_t value) { m_value = value; }

private:
    char16_t m_value = 0;
};

class CMetaObjectBool : public CMetaObjectItem {
public:
    CMetaObjectBool() : CMetaObjectItem(kTypeBool) {}
    CMetaObjectItem* Clone() const override;
    // "true" for the value 1, "false" otherwise. Reading gives 1 only for
    // exactly "true" (letter case counts).
    void GetValueAsText(CWideText& out) const override;
    void SetValueFromText(const CWideText& text) override;

    uint8_t GetValue() const { return m_value; }
    void SetValue(uint8_t value) { m_value = value; }

private:
    uint8_t m_value = 0;
};

// A structure: its members, in order, each an item of its own. The
// members' names are their descriptors' ExtraText.
class CMetaObjectStruct : public CMetaObjectItem {
public:
    CMetaObjectStruct() : CMetaObjectItem(kTypeStructure) {}
    // The clone holds clones of the members.
    CMetaObjectItem* Clone() const override;
    // "structure"; a set text is ignored.
    void GetValueAsText(CWideText& out) const override;
    void SetValueFromText(const CWideText& text) override;

    // Takes ownership of member (a null member is ignored).
    void AddMember(CMetaObjectItem* member);
    uint32_t MemberCount() const { return static_cast<uint32_t>(m_members.size()); }
    // Null past the last member. The member stays the structure's.
    CMetaObjectItem* MemberAt(uint32_t index) const;

private:
    std::vector<std::unique_ptr<CMetaObjectItem>> m_members;
};

class CMetaObjectEnum : public CMetaObjectItem {
public:
    CMetaObjectEnum() : CMetaObjectItem(kTypeEnumeration) {}
    CMetaObjectItem* Clone() const override;
    // Decimal, read as an integer item reads.
    void GetValueAsText(CWideText& out) const override;
    void SetValueFromText(const CWideText& text) override;

    int32_t GetValue() const { return m_value; }
    void SetValue(int32_t value) { m_value = value; }

private:
    int32_t m_value = 0;
};

// A reference to another object: the proxy part holds a use of that
// object's handler object.
class CMetaObjectObject : public CMetaObjectItem, public CMetaProxy {
public:
    CMetaObjectObject() : CMetaObjectItem(kTypeObject) {}
    // The clone shares the handler object (one more use of it).
    CMetaObjectItem* Clone() const override;
    // Gives back the handler object.
    void ReleaseValue() override;
    // The object's handle-registry id (kHandleKindObjectInstance, 8
    // hexadecimal digits; the same for every item sharing the object, for
    // as long as it lives), never its address; empty without a handler or
    // native object. A set text is ignored. Needs the process-wide lock.
    void GetValueAsText(CWideText& out) const override;
    void SetValueFromText(const CWideText& text) override;
};

// A counter over every index tuple of some dimensions, each running from
// a lower to an upper index (inclusive), the last dimension fastest. The
// position counts the steps: 0 for the first tuple. With no dimensions it
// yields one tuple; with a dimension whose upper index lies below its
// lower one, none.
class ArrayIndexIterator {
public:
    ArrayIndexIterator() = default;
    void AddDimension(int32_t lower, int32_t upper);

    // True after the step past the last tuple.
    bool Done() const { return m_done; }
    void Next();
    uint32_t Position() const { return m_position; }
    uint32_t DimensionCount() const { return static_cast<uint32_t>(m_dimensions.size()); }
    // The present index of a dimension.
    int32_t Index(uint32_t dimension) const { return m_dimensions[dimension].index; }

private:
    struct Dimension {
        int32_t lower;
        int32_t upper;
        int32_t index;
    };
    std::vector<Dimension> m_dimensions;
    uint32_t m_position = 0;
    bool m_done = false;
};

// An array: a table of owned element items in position order, and a text
// (the native type it was made for). The elements lie in the order an
// ArrayIndexIterator over the dimensions walks them: the last dimension of
// ArrayBounds fastest.
class CMetaObjectArray : public CMetaObjectItem {
public:
    CMetaObjectArray() = default;
    // The clone holds clones of the elements (null stays null).
    CMetaObjectItem* Clone() const override;
    // Deletes the elements.
    void ReleaseValue() override;
    // The stored text, both ways.
    void GetValueAsText(CWideText& out) const override;
    void SetValueFromText(const CWideText& text) override;

    // False when desc has no ArrayBounds or its dimensions hold no
    // element. Otherwise the descriptor becomes a copy of desc and the
    // table holds one null element per index tuple.
    bool SetupFromTypeDesc(const CTypeDesc& desc);
    // Stores item at the iterator's position, deleting what was there;
    // false (the caller keeps item) outside the table.
    bool SetElementAt(CMetaObjectItem* item, const ArrayIndexIterator& iterator);
    // The element at the iterator's position; null outside the table. The
    // element stays the array's.
    CMetaObjectItem* GetElementAt(const ArrayIndexIterator& iterator) const;
    // The element of the indices, the last index for the first dimension
    // of ArrayBounds and the first index for the last one; null when the
    // count differs from the dimensions or an index lies outside its
    // dimension.
    CMetaObjectItem* GetElement(std::initializer_list<int32_t> indices) const;
    uint32_t GetDimensionCount() const { return GetTypeDesc().BoundCount(); }
    bool GetBound(uint32_t dimension, int32_t& lower, int32_t& count) const
    {
        return GetTypeDesc().GetBound(dimension, lower, count);
    }
    uint32_t GetElementCount() const { return static_cast<uint32_t>(m_elements.size()); }
    // Null outside the table.
    CMetaObjectItem* ElementAt(uint32_t position) const;
    // Deletes every element and the table.
    void ClearElements();

private:
    std::vector<std::unique_ptr<CMetaObjectItem>> m_elements;
    CWideText m_text;
};

// The item factory: an array item when desc's NativeType holds "VT_ARRAY",
// its Description holds "array" or it has ArrayBounds; otherwise the item
// of its TypeCode; null for a code no item holds. The new item's
// descriptor is a copy of desc, but a structure item starts without
// members and an array item without its table (SetupFromTypeDesc makes
// it). The caller owns the item.
CMetaObjectItem* CreateMetaObjectItem(const CTypeDesc& desc);

}  // namespace MetaObj
