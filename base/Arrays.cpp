/*
 * Keeps fixed-size elements packed in the byte buffer inherited from CData, with m_length counting
 * bytes and m_count elements. Each change must keep m_length equal to m_count times m_elementSize,
 * so the count moves only once the byte operation has succeeded. The pointer arrays store
 * addresses as such elements and release the objects through the virtual DeleteObject. Removing an
 * element never releases its object; only DeleteAll does.
 */
#include "base/Arrays.h"

#include <cstring>

// ----------------------------------------------------------- CDynamicArray

CDynamicArray::CDynamicArray(uint32_t elementSize) : m_elementSize(elementSize) {}

CDynamicArray::CDynamicArray(const CDynamicArray& other)
    : CData(other), m_elementCapacity(other.m_elementCapacity), m_count(other.m_count),
      m_elementSize(other.m_elementSize)
{
    // A constructor cannot return a failure, so differing lengths are the sign that the base class
    // did not get its bytes.
    if (m_length != other.m_length) {
        // The bytes could not be copied: an empty array of the same kind.
        m_elementCapacity = 0;
        m_count = 0;
    }
}

CDynamicArray& CDynamicArray::operator=(const CDynamicArray& other)
{
    AssignData(other);
    return *this;
}

bool CDynamicArray::AssignData(const CData& other)
{
    const auto* array = dynamic_cast<const CDynamicArray*>(&other);
    if (array == nullptr)
        return false;
    if (array == this)
        return true;
    // The bytes are copied before the counts, so a failed allocation leaves the old counts
    // matching the old bytes.
    if (!CData::AssignData(other))
        return false;
    m_count = array->m_count;
    m_elementSize = array->m_elementSize;
    m_elementCapacity = array->m_elementCapacity;
    return true;
}

bool CDynamicArray::SetElementCapacity(uint32_t n)
{
    if (n <= m_elementCapacity && m_elementCapacity - n < 4)
        return true;
    // Rounds up to the next multiple of four above n: 2 gives 4, while 4 and 5 both give 8. Only a
    // first request for one element gets exactly 1.
    const uint32_t capacity = (m_elementCapacity == 0 && n == 1) ? 1 : (n & ~3u) + 4;
    if (capacity < n)
        return false;  // n so large that the rounding wrapped
    // Computed in 64 bits because 8-byte elements with a capacity of 536870912 need 4294967296
    // bytes, which would wrap to 0 in 32 bits.
    const uint64_t bytes = uint64_t(m_elementSize) * capacity;
    if (bytes > UINT32_MAX || !CData::SetCapacity(static_cast<uint32_t>(bytes)))
        return false;
    m_elementCapacity = capacity;
    if (m_count > capacity) {
        m_count = capacity;
        // A shrink too small for the buffer to be reallocated keeps the old
        // length; the bytes beyond the last element are no element.
        m_length = m_count * m_elementSize;
    }
    return true;
}

int32_t CDynamicArray::GetAt(uint32_t i, void* destination) const
{
    if (i >= m_count || destination == nullptr)
        return -1;
    std::memcpy(destination, GetBuffer() + ElementOffset(i), m_elementSize);
    return static_cast<int32_t>(i);
}

void* CDynamicArray::ElementAt(uint32_t i) const
{
    if (i >= m_count)
        return nullptr;
    return GetBuffer() + ElementOffset(i);
}

int32_t CDynamicArray::SetAt(uint32_t i, const void* source)
{
    if (source == nullptr || i >= m_count)
        return -1;
    // memmove allows the source to lie in this same buffer, such as a pointer from ElementAt.
    std::memmove(GetBuffer() + ElementOffset(i), source, m_elementSize);
    return static_cast<int32_t>(i);
}

int32_t CDynamicArray::InsertAt(uint32_t i, const void* source)
{
    // Without a source the new element's bytes would be whatever the buffer
    // held.
    if (source == nullptr || m_elementSize == 0)
        return -1;
    if (m_count + 1 > m_elementCapacity && !SetElementCapacity(m_count + 1))
        return -1;
    const uint32_t position = i < m_count ? i : m_count;
    const uint32_t before = m_length;
    // Replacing zero bytes inserts. With three 8-byte elements and i = 1, the new one goes in at
    // offset 8 and the length must go from 24 to 32; any other result counts as failure.
    if (Replace(ElementOffset(position), 0, source, m_elementSize) != before + m_elementSize)
        return -1;
    ++m_count;
    return static_cast<int32_t>(position);
}

int32_t CDynamicArray::RemoveAt(uint32_t i)
{
    if (i >= m_count)
        return -1;
    Replace(ElementOffset(i), m_elementSize, nullptr, 0);
    --m_count;
    return static_cast<int32_t>(i);
}

uint32_t CDynamicArray::RemoveAll()
{
    const uint32_t count = m_count;
    FreeBuffer();
    m_elementCapacity = 0;
    m_count = 0;
    return count;
}

// ------------------------------------------------------------ CObjectArray

CObjectArray::CObjectArray() : CDynamicArray(sizeof(void*)) {}

// Copies addresses, not objects: afterwards both arrays point to the same objects, and only one of
// them may delete them.
bool CObjectArray::AssignData(const CData& other)
{
    const auto* array = dynamic_cast<const CDynamicArray*>(&other);
    if (array == nullptr || array->GetElementSize() != sizeof(void*))
        return false;
    return CDynamicArray::AssignData(other);
}

void CObjectArray::DeleteObject(void* object)
{
    ::operator delete(object);
}

void* CObjectArray::GetObjectAt(uint32_t i) const
{
    // Stays null when GetAt rejects the index, so a bad index and a stored null look alike to the
    // caller.
    void* object = nullptr;
    GetAt(i, &object);
    return object;
}

int32_t CObjectArray::AppendObject(void* object)
{
    // Passes the address of the pointer, so the array copies the pointer itself and not the
    // object's bytes.
    return Append(&object);
}

// A pointer stored twice would be released twice, so each object may be in the array only once.
uint32_t CObjectArray::DeleteAll()
{
    const uint32_t count = GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        void* object = GetObjectAt(i);
        if (object != nullptr)
            DeleteObject(object);
    }
    RemoveAll();
    return count;
}

// ----------------------------------------------------------- text arrays

CTextPtrArray::~CTextPtrArray()
{
    // Must happen in this destructor: in a base destructor the virtual call would reach the base
    // DeleteObject, which runs no CText destructor.
    DeleteAll();
}

bool CTextPtrArray::AssignData(const CData&)
{
    return false;
}

void CTextPtrArray::DeleteObject(void* object)
{
    delete static_cast<CText*>(object);
}

void CTextArray::DeleteObject(void* object)
{
    delete static_cast<CText*>(object);
}

CTextArrayTriple::~CTextArrayTriple()
{
    // CTextArray deletes nothing when destroyed, so the texts are released here, before the member
    // arrays go.
    for (CTextArray& array : arrays)
        array.DeleteAll();
}
