/*
 * Checks the byte-based dynamic arrays and the pointer arrays by their return codes, counts,
 * capacities and contents. Filled builds an array of the numbers 0 to n-1, Values reads one back
 * into a vector, and ExpectConsistent compares byte length, count and capacity. The ownership
 * tests put CountedText objects into pointer arrays and watch the static counter. That counter is
 * shared, so the tests using it first require it to be zero, and a text left over from one of them
 * shows up in the next.
 */
#include "base/Arrays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Works for arrays of 4-byte elements, since GetAt fills a single uint32_t. A successful GetAt
// returns the index it read, which is checked on the way.
std::vector<uint32_t> Values(const CDynamicArray& a)
{
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < a.GetCount(); ++i) {
        uint32_t v = 0;
        EXPECT_EQ(a.GetAt(i, &v), static_cast<int32_t>(i));
        out.push_back(v);
    }
    return out;
}

// Each value equals its index, so a lost or moved element is visible at once. Growth leaves room
// for 4 elements after Filled(3), 8 after Filled(5) and 12 after Filled(9); later tests rely on
// these numbers.
CDynamicArray Filled(uint32_t n)
{
    CDynamicArray a(sizeof(uint32_t));
    for (uint32_t v = 0; v < n; ++v)
        a.Append(&v);
    return a;
}

// The byte buffer must always hold the elements the array claims.
void ExpectConsistent(const CDynamicArray& a)
{
    // GetLength and GetCapacity count bytes, while GetCount and GetElementCapacity count elements:
    // 12 elements of 4 bytes make 48.
    EXPECT_EQ(a.GetLength(), a.GetCount() * a.GetElementSize());
    EXPECT_LE(a.GetLength(), a.GetCapacity());
}

// A text of which every live copy is counted, so that tests see exactly
// which texts an array deletes; ASan reports a second delete.
struct CountedText : CText {
    static int live;
    explicit CountedText(const char* s) : CText(s) { ++live; }
    // The base destructor is virtual, so deleting through a CText pointer also gets here and
    // lowers the counter.
    ~CountedText() override { --live; }
};
int CountedText::live = 0;

// ------------------------------------------------------------ growth

TEST(ArraysGrowth, AppendsGrowOneThenByFours)
{
    struct Case {
        uint32_t elementSize;
        // The first append makes room for 1 element; the 2nd, 5th and 9th raise that to 4, 8 and
        // 12. The steps are the same for elements of 1 and of 1000 bytes, because growth is
        // counted in elements.
        std::vector<uint32_t> capacities;  // element capacity after each append
    };
    const Case cases[] = {
        {4, {1, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 16}},
        {1, {1, 4, 4, 4, 8, 8, 8, 8, 12}},
        {12, {1, 4, 4, 4, 8, 8, 8, 8, 12}},
        {1000, {1, 4, 4, 4, 8, 8, 8, 8, 12}},
    };
    for (const Case& c : cases) {
        CDynamicArray a(c.elementSize);
        std::vector<unsigned char> element(c.elementSize);
        for (size_t i = 0; i < c.capacities.size(); ++i) {
            // Only the first byte carries the index, because one case has elements of a single
            // byte.
            element[0] = static_cast<unsigned char>(i);
            EXPECT_EQ(a.Append(element.data()), static_cast<int32_t>(i));
            EXPECT_EQ(a.GetElementCapacity(), c.capacities[i]) << "size " << c.elementSize << " append " << i;
            ExpectConsistent(a);
        }
        // Read after the last append, so that every element has been through the later
        // reallocations.
        for (uint32_t i = 0; i < a.GetCount(); ++i)
            EXPECT_EQ(*static_cast<unsigned char*>(a.ElementAt(i)), i);
    }
}

TEST(ArraysGrowth, SetElementCapacityShrinksOnlyByFourOrMore)
{
    CDynamicArray a = Filled(6);
    // Six appends already made room for 8, so this request changes nothing.
    ASSERT_TRUE(a.SetElementCapacity(8));
    EXPECT_EQ(a.GetElementCapacity(), 8u);
    // Asking for 6 leaves the capacity at 8 and still counts as success, so a true result does not
    // mean that the capacity equals the request.
    EXPECT_TRUE(a.SetElementCapacity(6));
    EXPECT_EQ(a.GetElementCapacity(), 8u);
    EXPECT_EQ(a.GetCount(), 6u);

    // A request for 2 ends at 4, and the count is cut from 6 to 4: elements 4 and 5 are lost
    // although the call succeeds.
    EXPECT_TRUE(a.SetElementCapacity(2));
    EXPECT_EQ(a.GetElementCapacity(), 4u);
    EXPECT_EQ(a.GetCount(), 4u);
    EXPECT_EQ(Values(a), (std::vector<uint32_t>{0, 1, 2, 3}));
    // The buffer itself was too little smaller to be reallocated; the cut
    // elements must not linger behind the new ones.
    ExpectConsistent(a);
    uint32_t v = 40;
    EXPECT_EQ(a.Append(&v), 4);
    EXPECT_EQ(Values(a), (std::vector<uint32_t>{0, 1, 2, 3, 40}));
    ExpectConsistent(a);

    // The same with a large surplus: 10 becomes 12 elements, which is 48 bytes, and the other 88
    // elements are dropped.
    CDynamicArray big = Filled(100);
    EXPECT_TRUE(big.SetElementCapacity(10));
    EXPECT_EQ(big.GetElementCapacity(), 12u);
    EXPECT_EQ(big.GetCount(), 12u);
    EXPECT_EQ(big.GetCapacity(), 48u);
    ExpectConsistent(big);
}

TEST(ArraysGrowth, HugeElementCapacityFailsWithoutChange)
{
    CDynamicArray a = Filled(3);
    // With 4-byte elements this needs 0x100000004 bytes, which would wrap to 4 in 32 bits and look
    // like a tiny request. The next value would already wrap when rounded up to a multiple of
    // four.
    EXPECT_FALSE(a.SetElementCapacity(0x40000001u));
    EXPECT_FALSE(a.SetElementCapacity(0xFFFFFFFFu));
    EXPECT_EQ(a.GetElementCapacity(), 4u);
    EXPECT_EQ(Values(a), (std::vector<uint32_t>{0, 1, 2}));
}

// ------------------------------------------------------- element access

TEST(ArraysElements, InsertRemoveAndIndexResults)
{
    struct Step {
        char op;  // 'i' insert, 'p' prepend, 'r' remove, 's' set
        uint32_t index;
        uint32_t value;
        // The index at which the operation took effect, or -1 if it was refused.
        int32_t result;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<uint32_t> values;
    };
    const Case cases[] = {
        {"insert beyond the end appends", {{'i', 100, 9, 3}}, {0, 1, 2, 9}},
        {"insert in the middle shifts up", {{'i', 1, 9, 1}}, {0, 9, 1, 2}},
        {"prepend", {{'p', 0, 9, 0}}, {9, 0, 1, 2}},
        {"remove closes the gap", {{'r', 0, 0, 0}, {'r', 1, 0, 1}}, {1}},
        {"remove out of range", {{'r', 3, 0, -1}, {'r', 99, 0, -1}}, {0, 1, 2}},
        {"set in range", {{'s', 2, 7, 2}}, {0, 1, 7}},
        {"set out of range", {{'s', 3, 7, -1}}, {0, 1, 2}},
        {"remove then insert at the end", {{'r', 2, 0, 2}, {'i', 2, 5, 2}, {'i', 7, 6, 3}}, {0, 1, 5, 6}},
    };
    // Traced for "remove then insert at the end": 0,1,2 loses index 2, the insert at 2 gives
    // 0,1,5, and the insert at 7 lies beyond the end, so it lands at index 3.
    for (const Case& c : cases) {
        CDynamicArray a = Filled(3);
        for (const Step& s : c.steps) {
            int32_t result = 0;
            switch (s.op) {
            case 'i': result = a.InsertAt(s.index, &s.value); break;
            case 'p': result = a.Prepend(&s.value); break;
            case 'r': result = a.RemoveAt(s.index); break;
            case 's': result = a.SetAt(s.index, &s.value); break;
            }
            EXPECT_EQ(result, s.result) << c.what;
        }
        EXPECT_EQ(Values(a), c.values) << c.what;
        ExpectConsistent(a);
    }
}

TEST(ArraysElements, OutOfRangeAndNullArgumentsChangeNothing)
{
    CDynamicArray a = Filled(2);
    // A recognisable value, to show that a failed GetAt leaves the caller's variable untouched.
    uint32_t v = 123;
    EXPECT_EQ(a.GetAt(2, &v), -1);
    EXPECT_EQ(v, 123u);
    EXPECT_EQ(a.GetAt(0, nullptr), -1);
    EXPECT_EQ(a.ElementAt(2), nullptr);
    EXPECT_EQ(a.SetAt(0, nullptr), -1);
    EXPECT_EQ(a.InsertAt(0, nullptr), -1);
    EXPECT_EQ(a.Append(nullptr), -1);
    EXPECT_EQ(Values(a), (std::vector<uint32_t>{0, 1}));
    // ElementOffset is plain arithmetic without a range check: 3 * 4 = 12, although the array has
    // only two elements.
    EXPECT_EQ(a.ElementOffset(3), 12u);

    CDynamicArray empty(8);
    EXPECT_EQ(empty.ElementAt(0), nullptr);
    EXPECT_EQ(empty.RemoveAt(0), -1);
    EXPECT_EQ(empty.RemoveAll(), 0u);
}

TEST(ArraysElements, RemovalKeepsTheBufferRemoveAllFreesIt)
{
    CDynamicArray a = Filled(9);
    // Removing one by one keeps both capacities, so the next append needs no new memory.
    const uint32_t capacity = a.GetCapacity();
    while (a.GetCount() > 0)
        a.RemoveAt(a.GetCount() - 1);
    EXPECT_EQ(a.GetCapacity(), capacity);
    EXPECT_EQ(a.GetElementCapacity(), 12u);
    uint32_t v = 5;
    EXPECT_EQ(a.Append(&v), 0);
    EXPECT_EQ(Values(a), (std::vector<uint32_t>{5}));

    // RemoveAll returns how many elements it dropped and gives the buffer back, so growth starts
    // again at 1.
    CDynamicArray b = Filled(5);
    EXPECT_EQ(b.RemoveAll(), 5u);
    EXPECT_EQ(b.GetCount(), 0u);
    EXPECT_EQ(b.GetElementCapacity(), 0u);
    EXPECT_EQ(b.GetCapacity(), 0u);
    EXPECT_EQ(b.GetBuffer(), nullptr);
    EXPECT_EQ(b.Append(&v), 0);
    EXPECT_EQ(b.GetElementCapacity(), 1u);
}

TEST(ArraysElements, AssignAndCopyAreDeepAndTakeTheShape)
{
    CDynamicArray source = Filled(5);
    // Starts with 2-byte elements, so the assignment has to replace the element size as well as
    // the contents.
    CDynamicArray target(2);
    uint16_t small = 1;
    target.Append(&small);
    EXPECT_TRUE(target.AssignData(source));
    EXPECT_EQ(target.GetElementSize(), 4u);
    EXPECT_EQ(target.GetElementCapacity(), 8u);
    EXPECT_EQ(Values(target), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    // Changing the source afterwards would show in the target if the two shared a buffer.
    uint32_t v = 99;
    source.SetAt(0, &v);
    EXPECT_EQ(Values(target)[0], 0u);

    CDynamicArray copy(source);
    target = source;
    // Nine more elements take both copies from 5 to 14, past their room for 8, while the source
    // must stay at 5.
    for (uint32_t i = 5; i < 14; ++i) {
        copy.Append(&i);
        target.Append(&i);
    }
    EXPECT_EQ(Values(copy), Values(target));
    EXPECT_EQ(Values(copy).size(), 14u);
    EXPECT_EQ(source.GetCount(), 5u);
    ExpectConsistent(copy);

    // Self-assignment must not release the buffer before reading from it.
    EXPECT_TRUE(copy.AssignData(copy));
    EXPECT_EQ(copy.GetCount(), 14u);
    // A plain buffer is no array: nothing is taken from it.
    CData bytes;
    bytes.AssignBytes("abcdefgh", 8);
    EXPECT_FALSE(copy.AssignData(bytes));
    EXPECT_EQ(copy.GetCount(), 14u);
}

TEST(ArraysElements, RecordsWithLocalTextsSurviveByteCopies)
{
    // The array holds raw bytes of the record, and each local r is gone after its round, so the
    // text must not depend on the address where it was built. RemoveAt(0) then moves the records
    // once more.
    struct Record {
        int32_t code;
        CTextLocal<31> message;
    };
    CDynamicArray errors(sizeof(Record));
    for (int32_t i = 0; i < 6; ++i) {
        Record r;
        r.code = -i;
        r.message.AssignString(("error " + std::to_string(i)).c_str());
        errors.Append(&r);
    }
    errors.RemoveAt(0);
    for (uint32_t i = 0; i < errors.GetCount(); ++i) {
        const auto* r = static_cast<const Record*>(errors.ElementAt(i));
        EXPECT_EQ(r->code, -static_cast<int32_t>(i + 1));
        EXPECT_EQ(std::string(r->message.GetString()), "error " + std::to_string(i + 1));
    }
}

// ----------------------------------------------------------- ownership

TEST(ArraysOwnership, DeleteAllSkipsNullsAndEmpties)
{
    ASSERT_EQ(CountedText::live, 0);
    CTextPtrArray a;
    a.AppendObject(new CountedText("one"));
    a.AppendObject(nullptr);
    a.AppendObject(new CountedText("three"));
    EXPECT_EQ(CountedText::live, 2);
    EXPECT_STREQ(a.GetObjectAt(2)->GetString(), "three");
    EXPECT_EQ(a.GetObjectAt(3), nullptr);
    // The result counts slots, null included: 3 slots, but only two texts to delete.
    EXPECT_EQ(a.DeleteAll(), 3u);
    EXPECT_EQ(CountedText::live, 0);
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(a.DeleteAll(), 0u);
}

TEST(ArraysOwnership, WhichArraysDeleteTheirTextsOnDestruction)
{
    ASSERT_EQ(CountedText::live, 0);
    // The same two texts go through both blocks. Had the first array deleted them, the second
    // would delete them again.
    CountedText* kept[2] = {new CountedText("a"), new CountedText("b")};
    {
        CTextArray notOwning;
        notOwning.AppendObject(kept[0]);
        notOwning.AppendObject(kept[1]);
    }
    EXPECT_EQ(CountedText::live, 2);
    {
        CTextPtrArray owning;
        owning.AppendObject(kept[0]);
        owning.AppendObject(kept[1]);
    }
    EXPECT_EQ(CountedText::live, 0);
    {
        // Here the holder deletes the texts, although its members are CTextArray objects, which do
        // not do so by themselves. Three x and one y make 4; nulls are not counted.
        CTextArrayTriple triple(0);
        for (CTextArray& array : triple.arrays) {
            array.AppendObject(new CountedText("x"));
            array.AppendObject(nullptr);
        }
        triple.arrays[1].AppendObject(new CountedText("y"));
        EXPECT_EQ(CountedText::live, 4);
    }
    EXPECT_EQ(CountedText::live, 0);
    {
        // A CTextArray leaves its texts alone on destruction but deletes them when asked to.
        CTextArray filled;
        filled.AppendObject(new CountedText("c"));
        EXPECT_EQ(filled.DeleteAll(), 1u);
    }
    EXPECT_EQ(CountedText::live, 0);
}

TEST(ArraysOwnership, RemovingPointersReleasesNothing)
{
    ASSERT_EQ(CountedText::live, 0);
    CountedText* t = new CountedText("t");
    {
        CTextPtrArray a;
        // The same pointer is stored twice, which an owning array could not survive on
        // destruction. Both slots must be emptied before the block ends; removal only forgets the
        // pointer.
        a.AppendObject(t);
        a.AppendObject(t);
        EXPECT_EQ(a.RemoveObjectAt(1), 1);
        EXPECT_EQ(a.RemoveObjectAt(5), -1);
        EXPECT_EQ(CountedText::live, 1);
        EXPECT_EQ(a.RemoveAllObjects(), 1u);
        EXPECT_EQ(CountedText::live, 1);
    }
    EXPECT_EQ(CountedText::live, 1);
    delete t;
}

TEST(ArraysOwnership, BaseObjectArrayFreesMemoryWithoutDestructors)
{
    struct Plain {
        int a;
        int b;
    };
    // This array knows its elements only as untyped pointers, so it should hold only objects that
    // need no destructor, such as Plain.
    CObjectArray a;
    EXPECT_EQ(a.GetElementSize(), sizeof(void*));
    a.AppendObject(new Plain{1, 2});
    a.AppendObject(new Plain{3, 4});
    EXPECT_EQ(static_cast<Plain*>(a.GetObjectAt(1))->b, 4);
    EXPECT_EQ(a.DeleteAll(), 2u);  // ASan would report the blocks if kept
}

TEST(ArraysOwnership, OwningArraysRefuseSharedCopies)
{
    ASSERT_EQ(CountedText::live, 0);
    CTextPtrArray owner;
    owner.AppendObject(new CountedText("only"));
    CTextPtrArray other;
    // Both arrays would delete the same text on destruction, so the assignment is refused and the
    // target stays empty.
    EXPECT_FALSE(other.AssignData(owner));
    EXPECT_EQ(other.GetCount(), 0u);

    // Pointer arrays take only arrays of pointers.
    CObjectArray pointers;
    CDynamicArray narrow(2);
    uint16_t small = 7;
    narrow.Append(&small);
    EXPECT_FALSE(pointers.AssignData(narrow));
    // A non-owning array may share the pointers. It must not be used after the owner has deleted
    // the texts.
    CTextArray view;
    EXPECT_TRUE(view.AssignData(owner));
    EXPECT_EQ(view.GetObjectAt(0), owner.GetObjectAt(0));
}

}  // namespace
