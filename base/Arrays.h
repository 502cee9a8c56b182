// Growable arrays built on CData:
//   CDynamicArray     fixed-size elements held by value, back to back in one
//                     byte buffer and copied in and out byte for byte (no
//                     constructors or destructors run on them);
//   CObjectArray      object pointers; DeleteObject releases one object, the
//                     base form frees its memory without a destructor;
//   CTextPtrArray     CText pointers, deleted with the array (owning);
//   CTextArray        CText pointers, NOT deleted with the array: whoever
//                     filled it calls DeleteAll before it goes away;
//   CTextArrayTriple  three CTextArrays whose texts it owns.
// Indexes are 0-based; an index out of range gives -1 (null for pointers)
// and changes nothing. Element capacity grows to 1, then in steps of four.
#pragma once

#include "base/Text.h"

#include <cstdint>

class CDynamicArray : public CData {
public:
    explicit CDynamicArray(uint32_t elementSize);
    CDynamicArray(const CDynamicArray& other);
    CDynamicArray& operator=(const CDynamicArray& other);
    ~CDynamicArray() override = default;

    // Bytes of the other array, then its count, element size and element
    // capacity; a source that is not an array, or a failed allocation,
    // leaves this array unchanged and gives false.
    bool AssignData(const CData& other) override;

    virtual bool SetElementCapacity(uint32_t n);

    uint32_t GetCount() const { return m_count; }
    uint32_t GetElementCapacity() const { return m_elementCapacity; }
    uint32_t GetElementSize() const { return m_elementSize; }
    uint32_t ElementOffset(uint32_t i) const { return i * m_elementSize; }

    // Copies element i to destination; i, or -1.
    int32_t GetAt(uint32_t i, void* destination) const;
    // Element i inside the buffer, valid until the array is next resized;
    // null when i is out of range.
    void* ElementAt(uint32_t i) const;
    // Overwrites element i; i, or -1 for a null source or a bad index.
    int32_t SetAt(uint32_t i, const void* source);
    // Inserts a copy of the element before position min(i, count); the
    // position used, or -1 (null source, failed allocation).
    int32_t InsertAt(uint32_t i, const void* source);
    int32_t Prepend(const void* source) { return InsertAt(0, source); }
    int32_t Append(const void* source) { return InsertAt(m_count, source); }
    // Closes the gap; i, or -1.
    int32_t RemoveAt(uint32_t i);
    // Frees the buffer; the former count.
    uint32_t RemoveAll();

private:
    uint32_t m_elementCapacity = 0;
    uint32_t m_count = 0;
    uint32_t m_elementSize;
};

class CObjectArray : public CDynamicArray {
public:
    CObjectArray();
    CObjectArray(const CObjectArray& other) = default;
    CObjectArray& operator=(const CObjectArray& other) = default;

    // Only arrays of pointers can be assigned to an array of pointers.
    bool AssignData(const CData& other) override;

    // Releases one element's object: the base frees its memory without
    // running a destructor; arrays of polymorphic objects override it.
    virtual void DeleteObject(void* object);

    void* GetObjectAt(uint32_t i) const;
    int32_t AppendObject(void* object);
    // Remove pointers without releasing the objects.
    int32_t RemoveObjectAt(uint32_t i) { return RemoveAt(i); }
    uint32_t RemoveAllObjects() { return RemoveAll(); }
    // Every non-null element, in index order, goes to DeleteObject; then
    // the array is emptied. The former count.
    uint32_t DeleteAll();
};

// CText pointers; the array owns them and deletes them when destroyed.
class CTextPtrArray : public CObjectArray {
public:
    CTextPtrArray() = default;
    CTextPtrArray(const CTextPtrArray&) = delete;
    CTextPtrArray& operator=(const CTextPtrArray&) = delete;
    ~CTextPtrArray() override;

    // Two owners of the same texts would delete them twice: refused.
    bool AssignData(const CData& other) override;
    void DeleteObject(void* object) override;

    CText* GetObjectAt(uint32_t i) const { return static_cast<CText*>(CObjectArray::GetObjectAt(i)); }
    int32_t AppendObject(CText* text) { return CObjectArray::AppendObject(text); }
};

// CText pointers that DeleteAll deletes; destroying the array deletes none.
class CTextArray : public CObjectArray {
public:
    void DeleteObject(void* object) override;

    CText* GetObjectAt(uint32_t i) const { return static_cast<CText*>(CObjectArray::GetObjectAt(i)); }
    int32_t AppendObject(CText* text) { return CObjectArray::AppendObject(text); }
};

// Three text arrays and a flag; it owns every text of the three.
class CTextArrayTriple {
public:
    explicit CTextArrayTriple(uint8_t f) : flag(f) {}
    CTextArrayTriple(const CTextArrayTriple&) = delete;
    CTextArrayTriple& operator=(const CTextArrayTriple&) = delete;
    ~CTextArrayTriple();

    CTextArray arrays[3];
    uint8_t flag;
};
