// CData / CText / CTextLocal: capacity policy, ownership, equality,
// ordering, conversions and the fixed-size text's limits.
#include "base/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Takes the reported character count, not the distance to the first NUL, so content and count are
// checked together.
std::string Str(const CText& t)
{
    return std::string(t.GetString(), t.GetCharCount());
}

// A text whose buffer is exactly `capacity` bytes and completely full.
CText FullText(uint32_t capacity)
{
    // WithCapacity counts characters and adds the byte for the NUL itself, so a 16-byte buffer is
    // asked for as 15. The capacity must be at least 1, or the unsigned subtraction wraps.
    CText t = CText::WithCapacity(capacity - 1);
    std::string chars(capacity - 1, 'x');
    t.AssignString(chars.c_str());
    return t;
}

// Compares addresses against sizeof(T), so it has to be called with the concrete type. Seen as a
// CText, an object of a derived kind would be measured without the inline buffer that the derived
// class adds. A null buffer gives false.
template <class T>
bool BufferInsideObject(const T& t)
{
    auto p = reinterpret_cast<const char*>(t.GetBuffer());
    auto o = reinterpret_cast<const char*>(&t);
    return p >= o && p < o + sizeof(T);
}

}  // namespace

// ------------------------------------------------------------ capacity

TEST(TextSwap, PlainTextsExchangeTheirBytesOtherKindsRefuse)
{
    CText first("first");
    CText second("second text");
    // Kept so that the test can tell a handed-over block from equal bytes in a new one.
    const char* firstBytes = first.GetString();
    ASSERT_TRUE(first.SwapWith(second));
    EXPECT_STREQ(first.GetString(), "second text");
    EXPECT_STREQ(second.GetString(), "first");
    EXPECT_EQ(second.GetString(), firstBytes);  // moved, not copied
    CText empty;
    // A text without a buffer can take part as well; it gets the block and the other side is left
    // empty.
    ASSERT_TRUE(empty.SwapWith(first));
    EXPECT_STREQ(empty.GetString(), "second text");
    EXPECT_TRUE(first.IsEmpty());
    // An inline buffer cannot change hands.
    CTextLocal<16> local("inline");
    // Tried from both sides, because the refusal must not depend on which text is asked. Either
    // way both must keep what they had.
    EXPECT_FALSE(local.SwapWith(second));
    EXPECT_FALSE(second.SwapWith(local));
    EXPECT_STREQ(local.GetString(), "inline");
    EXPECT_STREQ(second.GetString(), "first");
}

TEST(TextSmall, ShortBytesStayInsideTheObjectLongerOnesMoveToTheHeap)
{
    CTextSmall<8> t;
    const char* inside = nullptr;
    t.AssignString("abc");
    inside = t.GetString();
    // Inside the object itself.
    EXPECT_GE(inside, reinterpret_cast<const char*>(&t));
    // The address one past the object is the upper limit, so this pair of checks covers the object
    // and nothing behind it.
    EXPECT_LT(inside, reinterpret_cast<const char*>(&t + 1));
    t.AppendString("defg");  // 8 bytes with the NUL: still inside
    EXPECT_EQ(t.GetString(), inside);
    t.AppendString("hij");   // past the room: the bytes go along to the heap
    EXPECT_NE(t.GetString(), inside);
    EXPECT_EQ(Str(t), "abcdefghij");
    t.AppendString(std::string(100, 'x').c_str());
    EXPECT_EQ(t.GetCharCount(), 110u);
    t.AssignString("k");     // a heap text keeps its block
    EXPECT_EQ(Str(t), "k");

    // A copy has its own bytes, whichever way either stands; a freed text
    // starts inside again.
    CTextSmall<8> small("ab");
    CTextSmall<8> copy(small);
    copy.AppendString("cdefghijkl");
    EXPECT_EQ(Str(small), "ab");
    EXPECT_EQ(Str(copy), "abcdefghijkl");
    // The target still stands inside its object with 8 bytes, while the source has 12 characters.
    // The assignment must move it to a heap block of its own.
    small = copy;
    EXPECT_EQ(Str(small), "abcdefghijkl");
    small.FreeBuffer();
    EXPECT_TRUE(small.IsEmpty());
    // After a release the buffer reads as null even though the object has room inside; the room
    // comes back into use with the next assignment. CTextLocal differs here and keeps pointing
    // inside.
    EXPECT_EQ(small.GetBuffer(), nullptr);
    small.AssignString("xy");
    EXPECT_EQ(Str(small), "xy");
    // Passed on as a CText, it behaves as one.
    CText& base = small;
    base.AppendString("z");
    base.Unquote();
    EXPECT_EQ(Str(base), "xyz");
    // The copy's bytes are on the heap by now, and the swap is still refused, so the answer
    // depends on the kind of text and not on where its bytes stand.
    EXPECT_FALSE(base.SwapWith(copy));
}

TEST(TextCapacity, FirstAllocationIsExactThenGrowsInSixteenByteSteps)
{
    CText t;
    EXPECT_EQ(t.GetCapacity(), 0u);
    EXPECT_EQ(t.GetBuffer(), nullptr);
    t.AssignString("abc");
    // Three characters and the NUL. The next append needs 5 bytes, which no longer fit and are
    // rounded up to 16.
    EXPECT_EQ(t.GetCapacity(), 4u);
    EXPECT_EQ(t.GetLength(), 4u);
    EXPECT_EQ(Str(t), "abc");
    t.AppendChar('d');
    EXPECT_EQ(t.GetLength(), 5u);
    EXPECT_EQ(t.GetCapacity(), 16u);
    EXPECT_STREQ(t.GetString(), "abcd");
}

TEST(TextCapacity, StepIsChosenByCurrentCapacity)
{
    struct Case {
        uint32_t capacity;
        const char* appended;
        uint32_t expected;
    };
    // The capacity before the append picks the step, not the size needed. Both of the first rows
    // need 4101 bytes: starting from 4100 this is rounded to 8192, starting from 4096 to 4112. The
    // last row needs 32 + 20 = 52 bytes and gets 64.
    const Case cases[] = {
        {4100, "y", 8192},      // above 4 KB: 4 KB steps
        {4096, "yyyyy", 4112},  // at 4 KB: still 16-byte steps
        {16, "y", 32},
        {32, "yyyyyyyyyyyyyyyyyyyy", 64},
    };
    for (const Case& c : cases) {
        CText t = FullText(c.capacity);
        // The text has to be full, or the append would fit and no step would be taken.
        ASSERT_EQ(t.GetCapacity(), c.capacity);
        ASSERT_EQ(t.GetLength(), c.capacity);
        t.AppendString(c.appended);
        EXPECT_EQ(t.GetCapacity(), c.expected) << "from " << c.capacity;
        EXPECT_EQ(t.GetCharCount(), c.capacity - 1 + std::strlen(c.appended));
        EXPECT_EQ(t.GetString()[t.GetCharCount()], '\0');
    }
}

TEST(TextCapacity, ShrinkRules)
{
    struct Case {
        uint32_t requested;
        uint32_t expected;
    };
    // A shrink that would give back fewer than 32 bytes is skipped, though the call still returns
    // true: 100 to 69 saves 31 and is kept, 100 to 68 saves 32 and is done. A request for 0
    // releases the buffer. Callers therefore cannot take the requested number for the capacity
    // they have.
    const Case cases[] = {{80, 100}, {69, 100}, {68, 68}, {60, 60}, {100, 100}, {0, 0}};
    for (const Case& c : cases) {
        CData d(100);
        ASSERT_EQ(d.GetCapacity(), 100u);
        EXPECT_TRUE(d.SetCapacity(c.requested));
        EXPECT_EQ(d.GetCapacity(), c.expected) << c.requested;
        if (c.expected == 0) {
            EXPECT_EQ(d.GetBuffer(), nullptr);
        }
    }
}

TEST(TextCapacity, ShrinkBelowLengthCutsAndTerminatesText)
{
    CText t = FullText(100);
    ASSERT_TRUE(t.SetCapacity(50));
    EXPECT_EQ(t.GetCapacity(), 50u);
    EXPECT_EQ(t.GetLength(), 50u);
    // The length of 50 includes the NUL, which takes the place of the fiftieth character, so 49 of
    // the 99 characters survive.
    EXPECT_EQ(std::strlen(t.GetString()), 49u);

    CData d;
    d.AssignBytes("abcdefghij", 10);
    ASSERT_TRUE(d.SetCapacity(4));  // first allocation was exact; 10 -> 4 is small: kept
    EXPECT_EQ(d.GetCapacity(), 10u);
}

TEST(TextCapacity, ManyAppendsKeepContentAndReallocateRarely)
{
    CText t;
    std::string expected;
    uint32_t capacityChanges = 0;
    uint32_t last = 0;
    for (int i = 0; i < 20000; ++i) {
        char c = static_cast<char>('a' + i % 26);
        t.AppendChar(c);
        expected.push_back(c);
        if (t.GetCapacity() != last) {
            ++capacityChanges;
            last = t.GetCapacity();
        }
        // Checked on each round, since a length above the capacity would mean the last append
        // wrote past the block.
        ASSERT_GE(t.GetCapacity(), t.GetLength());
    }
    EXPECT_EQ(Str(t), expected);
    EXPECT_EQ(t.GetLength(), 20001u);
    // The 20001 bytes end up in 20480, which is five times 4096. A multiple of 4096 shows that the
    // large step was in use at the end.
    EXPECT_EQ(t.GetCapacity() % 4096, 0u);
    // 16-byte steps to 4 KB (about 256) plus 4 KB steps beyond (about 4).
    EXPECT_LT(capacityChanges, 270u);
}

TEST(TextCapacity, CapacityConstructors)
{
    CText t = CText::WithCapacity(10);
    // The argument counts characters, and one more byte is set aside for the NUL.
    EXPECT_EQ(t.GetCapacity(), 11u);
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_STREQ(t.GetString(), "");

    CData d(0);
    EXPECT_EQ(d.GetBuffer(), nullptr);
}

// ------------------------------------------------------------ empty forms

TEST(TextEmpty, NeverAllocatedTextReadsAsEmptyString)
{
    CText t;
    EXPECT_EQ(t.GetBuffer(), nullptr);
    // GetBuffer may be null, but GetString has to give a readable empty string even then, because
    // callers hand its result to C string functions.
    ASSERT_NE(t.GetString(), nullptr);
    EXPECT_STREQ(t.GetString(), "");
    EXPECT_EQ(t.GetCharCount(), 0u);
    EXPECT_EQ(t.ToFourCharCode(), 0u);
    EXPECT_EQ(t.ToUInt(), 0u);
    EXPECT_EQ(t.CharAtConst(0), '\0');
}

TEST(TextEmpty, EmptyAssignmentsKeepBufferAndAllEmptyFormsAreEqual)
{
    CText viaEmpty("hello");
    char* buffer = viaEmpty.GetBuffer();
    viaEmpty.AssignString("");
    EXPECT_EQ(viaEmpty.GetBuffer(), buffer);
    // Assigning nothing leaves a length of 0, while deleting all characters through Replace,
    // further down, leaves a length of 1 for the NUL. Both count as empty, so code that tests for
    // emptiness must accept either.
    EXPECT_EQ(viaEmpty.GetLength(), 0u);

    CText viaNull("hello");
    viaNull.AssignString(nullptr);
    EXPECT_NE(viaNull.GetBuffer(), nullptr);
    EXPECT_EQ(viaNull.GetLength(), 0u);

    CText viaReplace("hello");
    viaReplace.Replace(0, 5, nullptr, 0);
    EXPECT_EQ(viaReplace.GetLength(), 1u);
    EXPECT_STREQ(viaReplace.GetString(), "");

    CText never;
    // Each form is compared with each, itself included, so a comparison of stored lengths alone
    // would fail on 0 against 1.
    const CText* forms[] = {&viaEmpty, &viaNull, &viaReplace, &never};
    for (const CText* a : forms) {
        for (const CText* b : forms) {
            EXPECT_TRUE(a->IsEqualText(*b));
            EXPECT_TRUE(a->IsEqualDataCase(*b, true));
            EXPECT_EQ(a->CompareNoCase(*b), 0);
        }
        EXPECT_TRUE(a->IsEqualString(""));
        // A null string counts as an empty one in comparisons, as it does in assignments.
        EXPECT_TRUE(a->IsEqualString(nullptr));
        EXPECT_TRUE(a->IsEqualBytesCase("", 0, true));
        EXPECT_FALSE(a->IsEqualString("a"));
    }
}

// An emptied text refilled right up to its capacity: the value and its NUL
// just fit; one more character grows the buffer; a value taken from the
// old bytes of its own buffer is still read correctly.
TEST(TextEmpty, EmptiedTextRefilledAtTheEdgeOfItsCapacity)
{
    CText t("0123456789");
    // The first block is exact, so this is 11 bytes: 10 characters fit with their NUL, and 11
    // characters need a twelfth byte.
    const uint32_t capacity = t.GetCapacity();
    const std::string fits(capacity - 1, 'f');
    const std::string over(capacity, 'o');
    t.Empty();
    t.AssignBytes(fits.data(), static_cast<uint32_t>(fits.size()));
    EXPECT_EQ(std::string(t.GetString()), fits);
    EXPECT_EQ(t.GetCapacity(), capacity);
    t.Empty();
    t.AssignBytes(over.data(), static_cast<uint32_t>(over.size()));
    EXPECT_EQ(std::string(t.GetString()), over);
    EXPECT_GT(t.GetCapacity(), capacity);

    CText own("abcdef");
    own.Empty();
    // Empty resets the length but leaves "cdef" in the block, and the three bytes are then moved
    // down within it. Clearing or releasing the block first would lose the source.
    own.AssignBytes(own.GetBuffer() + 2, 3);
    EXPECT_STREQ(own.GetString(), "cde");
}

TEST(TextEmpty, EmptiedTextKeepsItsBufferForTheNextAssignment)
{
    const std::string big(5000, 'x');
    // The string, text and byte assignments must all follow the same rule. 5000 characters give a
    // block of 5001 bytes, far more than "abc" needs, so an ordinary shrink would be plain to see.
    for (int via = 0; via < 3; ++via) {
        SCOPED_TRACE(via);
        CText t(big.c_str());
        const uint32_t capacity = t.GetCapacity();
        char* buffer = t.GetBuffer();
        t.Empty();
        CText small("abc");
        if (via == 0)
            t.AssignString("abc");
        else if (via == 1)
            t.AssignText(small);
        else
            t.AssignBytes("abcdef", 3);
        // The third way passes "abcdef" with a count of 3, so the text has to end after the bytes
        // taken and not at the NUL of the source.
        EXPECT_STREQ(t.GetString(), "abc");
        EXPECT_EQ(t.GetLength(), 4u);
        EXPECT_EQ(t.GetCapacity(), capacity);
        EXPECT_EQ(t.GetBuffer(), buffer);
        // A text that holds a value still shrinks to an assigned short one.
        t.AssignString(big.c_str());
        t.AssignString("abc");
        // Without Empty in between, the same assignment goes down to an exact block of 4 bytes.
        // Emptying first is what keeps a large buffer for reuse.
        EXPECT_EQ(t.GetCapacity(), 4u);
    }
}

TEST(TextEmpty, FreeBufferReleasesAndTextStaysUsable)
{
    CText t("abc");
    t.FreeBuffer();
    EXPECT_EQ(t.GetBuffer(), nullptr);
    EXPECT_EQ(t.GetCapacity(), 0u);
    EXPECT_EQ(t.GetLength(), 0u);
    // The next append has to allocate anew, as for a text that never had a buffer.
    t.AppendString("xy");
    EXPECT_STREQ(t.GetString(), "xy");
}

// ------------------------------------------------------------ equality, order

TEST(TextEquality, CaseInsensitiveAndExact)
{
    struct Case {
        const char* a;
        const char* b;
        bool ignoringCase;
        bool exact;
    };
    // With 0xC9 one folding step gives 'e', and one step takes 'e' on to 'E', so folding both
    // sides once never makes them meet. The byte still equals itself.
    const Case cases[] = {
        {"Hello", "hELLO", true, false},
        {"Hello", "Hello", true, true},
        {"abc", "abd", false, false},
        {"ab", "abc", false, false},
        {"a", "", false, false},
        {"", "", true, true},
        {"a_", "A_", true, false},
        {"[", "{", false, false},         // only letters fold
        {"\xC9", "e", false, false},      // 0xC9 upper-cases to 'e', 'e' to 'E'
        {"\xC9", "\xC9", true, true},
        {"\xE9", "\xC9", false, false},
    };
    for (const Case& c : cases) {
        CText a(c.a), b(c.b);
        // The count leaves out the NUL, although the text's own length includes it; the byte
        // comparisons have to allow for that.
        auto n = static_cast<uint32_t>(std::strlen(c.b));
        EXPECT_EQ(a.IsEqualText(b), c.ignoringCase) << c.a << " / " << c.b;
        // Equality is asked in both directions, since a rule that folds just one side could answer
        // differently when the operands change places.
        EXPECT_EQ(b.IsEqualText(a), c.ignoringCase) << c.b << " / " << c.a;
        EXPECT_EQ(a.IsNotEqualText(b), !c.ignoringCase);
        EXPECT_EQ(a.IsEqualString(c.b), c.ignoringCase);
        EXPECT_EQ(a.IsEqualBytes(c.b, n), c.ignoringCase);
        EXPECT_EQ(a.IsEqualDataCase(b, false), c.ignoringCase);
        EXPECT_EQ(a.IsEqualDataCase(b, true), c.exact) << c.a << " / " << c.b;
        EXPECT_EQ(a.IsEqualBytesCase(c.b, n, true), c.exact);
    }
}

TEST(TextEquality, EveryPositionOfLongTextsFollowsTheByteRules)
{
    // Long texts are compared several bytes at a time; a difference must be
    // seen at every position, and the neighbours of the letter ranges
    // ('@' '[' '`' '{', 0x40 apart from letters by 0x20) must never fold.
    struct Pair {
        char a;
        char b;
        bool equalIgnoringCase;
        int order;  // sign of CompareNoCase(a, b)
    };
    // The order follows lower-case letters and unsigned bytes: '_' (0x5F) comes before 'a' (0x61),
    // while upper-casing would put 'A' (0x41) first. 0xC9 sorts after 'e' although the case table
    // maps it there, so the order does not go by that entry.
    const Pair pairs[] = {
        {'q', 'Q', true, 0},     {'A', 'a', true, 0},     {'Z', 'z', true, 0},
        {'@', '`', false, -1},   {'[', '{', false, -1},   {'q', 'r', false, -1},
        {'\xC9', 'e', false, 1}, {'\xC9', 'E', false, 1}, {'\xE9', '\xC9', false, 1},
        {'_', 'a', false, -1},   {'\x80', '\xA0', false, -1},
    };
    // Lengths 1 to 24 with the difference at each position put it at the start, in the middle and
    // at the end of a group of bytes, and in the leftover bytes behind the last full group.
    for (uint32_t length = 1; length <= 24; ++length) {
        for (uint32_t at = 0; at < length; ++at) {
            for (const Pair& p : pairs) {
                // The two backgrounds differ in case, so all the other positions have to fold
                // correctly before the tested pair can decide the result.
                std::string a(length, 'm'), b(length, 'M');
                if (length > 10)
                    a[length - 10] = b[length - 10] = '\xE0';  // a high byte in some words
                // Written after the high byte, so that the pair wins when both fall on the same
                // position.
                a[at] = p.a;
                b[at] = p.b;
                CText ta(a.c_str()), tb(b.c_str());
                EXPECT_EQ(ta.IsEqualText(tb), p.equalIgnoringCase) << length << "@" << at;
                EXPECT_EQ(ta.StartsWith(b.c_str(), length, false), p.equalIgnoringCase);
                int r = ta.CompareNoCase(tb);
                // Reduced to its sign, because the size of the result is not part of what is
                // tested.
                EXPECT_EQ((r > 0) - (r < 0), p.order) << length << "@" << at << " " << p.a;
            }
        }
    }
}

TEST(TextEquality, PlainDataComparesLengthAndBytes)
{
    CData a, b;
    // The count of 4 takes in the NUL in the middle, so the difference between 'c' and 'd' behind
    // it must be seen. A comparison that stops at a NUL would call the two equal.
    a.AssignBytes("ab\0c", 4);
    b.AssignBytes("ab\0c", 4);
    EXPECT_TRUE(a.IsEqualData(b));
    EXPECT_TRUE(a.IsEqualBytes("ab\0c", 4));
    EXPECT_FALSE(a.IsEqualBytes("ab\0d", 4));
    // CData compares bytes exactly; ignoring case comes with CText.
    EXPECT_FALSE(a.IsEqualBytes("AB\0c", 4));
    EXPECT_FALSE(a.IsEqualBytes("ab", 2));
    CData empty1, empty2;
    EXPECT_TRUE(empty1.IsEqualData(empty2));
}

TEST(TextOrdering, CompareNoCase)
{
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    // "a_" against "AB" settles the direction of folding: '_' is 0x5F, below 'b' (0x62) but above
    // 'B' (0x42). 0xE9 sorts after 'z', so bytes are compared as unsigned. A text that is the
    // beginning of the other comes first.
    const Case cases[] = {
        {"a_", "ab", -1}, {"a_", "AB", -1}, {"ABC", "abc", 0}, {"ab", "abc", -1},
        {"abc", "ab", 1}, {"", "", 0},      {"", "a", -1},     {"a", "", 1},
        {"b", "A", 1},    {"\xE9", "z", 1}, {"Z", "a", 1},
    };
    for (const Case& c : cases) {
        CText a(c.a), b(c.b);
        int r = a.CompareNoCase(b);
        int sign = (r > 0) - (r < 0);
        EXPECT_EQ(sign, c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(a.IsLessNoCase(b), c.sign < 0);
        // The two tests must be exact opposites, so equal texts count as not less.
        EXPECT_EQ(a.IsNotLessNoCase(b), c.sign >= 0);
    }
}

TEST(TextOrdering, StartsWith)
{
    struct Case {
        const char* text;
        const char* prefix;
        uint32_t n;
        bool ignoringCase;
        bool exact;
    };
    // Only the first n bytes of the prefix count, which is why "abX" with 2 matches "abc" and any
    // prefix with 0 matches. A prefix longer than the text fails, and so does a null one with a
    // count above 0.
    const Case cases[] = {
        {"ab", "abc", 3, false, false}, {"", "", 0, true, true},
        {"Abc", "ab", 2, true, false},  {"abc", "abX", 2, true, true},
        {"abc", "xyz", 0, true, true},  {"", "a", 1, false, false},
        {"abc", nullptr, 1, false, false},
    };
    for (const Case& c : cases) {
        CText t(c.text);
        EXPECT_EQ(t.StartsWith(c.prefix, c.n, false), c.ignoringCase) << c.text;
        EXPECT_EQ(t.StartsWith(c.prefix, c.n, true), c.exact) << c.text;
    }
}

TEST(TextCaseTables, OnlyLettersAndC9Change)
{
    for (uint32_t i = 0; i < 256; ++i) {
        // The expected tables are built from the rule: both map 0xC9 to 'e', and every other byte
        // outside the letters maps to itself, 0xE9 included.
        uint32_t upper = (i >= 'a' && i <= 'z') ? i - 32 : (i == 0xC9 ? 'e' : i);
        uint32_t lower = (i >= 'A' && i <= 'Z') ? i + 32 : (i == 0xC9 ? 'e' : i);
        EXPECT_EQ(g_UpperCaseTable[i], upper) << i;
        EXPECT_EQ(g_LowerCaseTable[i], lower) << i;
    }
    CText t("mIxEd \xC9\xE9 1_");
    t.ToUpper();
    // Each byte goes through the table once. 0xC9 becomes a small 'e' even in upper-casing and is
    // not raised further to 'E'.
    EXPECT_EQ(Str(t), "MIXED e\xE9 1_");
    t.ToLower();
    EXPECT_EQ(Str(t), "mixed e\xE9 1_");
}

// ------------------------------------------------------------ conversions

TEST(TextConversion, FourCharCodeAndUnsigned)
{
    struct Code {
        const char* text;
        uint32_t code;
    };
    // The first character goes into the highest byte, a short text is filled with zeros at the low
    // end, and a long one is cut after four: "if" gives 0x69, 0x66, 0, 0. A high byte must not
    // spread its sign bit over the others.
    const Code codes[] = {
        {"srch", 0x73726368}, {"if", 0x69660000}, {"abcdef", 0x61626364},
        {"", 0}, {"\xFF", 0xFF000000},
    };
    for (const Code& c : codes)
        EXPECT_EQ(CText(c.text).ToFourCharCode(), c.code) << c.text;

    struct Number {
        const char* text;
        uint32_t value;
    };
    // Leading whitespace and a sign are accepted, and reading stops at the first character that is
    // not a digit, so "12ab" gives 12 and "0x1F" gives 0. "-1" wraps around to the largest value,
    // and one more than the largest value gives 0.
    const Number numbers[] = {
        {"12ab", 12}, {"x", 0}, {"  42", 42}, {"", 0}, {"4294967295", 4294967295u}, {"007", 7},
        {"+5", 5}, {"-1", 4294967295u}, {"-", 0}, {"\t\n9", 9}, {"4294967296", 0}, {"0x1F", 0},
    };
    for (const Number& n : numbers) {
        EXPECT_EQ(CText(n.text).ToUInt(), n.value) << n.text;
        EXPECT_EQ(CText(n.text).ToULong(), n.value) << n.text;
    }
}

TEST(TextConversion, NumbersAssignedAndAppended)
{
    CText t;
    // Written as a subtraction because 2147483648 does not fit an int, so the plain literal would
    // be a negated larger type. The value has no positive counterpart of the same width, which
    // conversions that negate first have to allow for.
    t.AssignLong(-2147483647 - 1);
    EXPECT_STREQ(t.GetString(), "-2147483648");
    t.AssignULong(4294967295u);
    EXPECT_STREQ(t.GetString(), "4294967295");
    // Assignments and appends return the text itself, so the calls chain and run from left to
    // right.
    t.AssignString("n=").AppendLong(-5).AppendChar(',').AppendULong(7);
    EXPECT_STREQ(t.GetString(), "n=-5,7");
    t.AppendLong(-2147483647 - 1).AppendULong(4294967295u).AppendLong(0);
    EXPECT_STREQ(t.GetString(), "n=-5,7-214748364842949672950");
    t.AssignString("n=-5,7");
    // Replaces the two characters "-5" at offset 2 by the digits "123"; the number need not be as
    // long as what it replaces.
    t.ReplaceWithNumber(2, 2, 123);
    EXPECT_STREQ(t.GetString(), "n=123,7");
}

// ------------------------------------------------------------ assign, append

TEST(TextAppend, EmptyOperandsAndEmptyTargets)
{
    CText t;
    // Appending a NUL character counts as appending nothing. If it were stored, the length would
    // grow while the text read the same.
    t.AppendString(nullptr).AppendString("").AppendChar('\0').AppendText(CText());
    t.AppendBytes(nullptr, 0).AppendBytes("x", 0);
    EXPECT_EQ(t.GetBuffer(), nullptr);  // nothing appended, nothing allocated

    t.AppendText(CText("abc"));
    EXPECT_STREQ(t.GetString(), "abc");
    EXPECT_EQ(t.GetCapacity(), 4u);
    // Bytes need no NUL of their own: the text ends after the n taken.
    t.AppendBytes("dexyz", 2);
    EXPECT_STREQ(t.GetString(), "abcde");
    CText fresh;
    fresh.AppendBytes("pq!", 2);
    EXPECT_STREQ(fresh.GetString(), "pq");

    CText c(static_cast<char>('\0'));
    // A text built from a NUL character stays without a buffer, like a default one.
    EXPECT_EQ(c.GetBuffer(), nullptr);
    c = CText::FromChar('q');
    EXPECT_STREQ(c.GetString(), "q");
    c.AssignChar('\0');
    EXPECT_TRUE(c.IsEmpty());
    c.AppendChar('z');
    EXPECT_STREQ(c.GetString(), "z");
}

TEST(TextAppend, SourcesInsideOwnBufferSurviveReallocation)
{
    CText t("abc");
    // Source and target are the same object, so the number of bytes to copy has to be fixed before
    // the length changes.
    t.AppendText(t);
    EXPECT_STREQ(t.GetString(), "abcabc");
    t.AppendString(t.GetString() + 4);  // grows: the source moves with the buffer
    EXPECT_STREQ(t.GetString(), "abcabcbc");
    // The source starts two characters into the same buffer, so source and destination overlap:
    // "abcabcbc" becomes "cabcbc".
    t.AssignString(t.GetString() + 2);
    EXPECT_STREQ(t.GetString(), "cabcbc");
    t.AssignText(t);
    EXPECT_STREQ(t.GetString(), "cabcbc");
    // The 7 stored bytes go in after the first character, giving 'c', then "cabcbc" with its NUL,
    // then "abcbc" with the final one: 14 in all. ReplaceWithText differs by leaving the NUL out.
    t.ReplaceWithData(1, 0, t);  // inserts the whole stored text, its NUL included
    EXPECT_EQ(t.GetLength(), 7u + 7u);
    EXPECT_EQ(std::string(t.GetString(), 13), std::string("ccabcbc\0abcbc", 13));
}

// Round after round a piece of the text itself is appended, then a
// character, so that most rounds need a larger buffer (which moves the
// piece) and the character often lands in a full one: every kind of text
// gives the bytes a std::string does, while one that cannot grow refuses an
// append whole and keeps what it had.
TEST(TextAppend, OwnPiecesAndCharactersThroughEveryGrowthForEachKindOfText)
{
    // Takes the base type, so one body drives all kinds of text. mostChars is the number of
    // characters a text can hold at most, and the std::string follows the same limit to predict
    // refusals.
    auto run = [](CText& t, size_t mostChars) {
        std::string model = Str(t);
        for (int round = 0; round < 12; ++round) {
            SCOPED_TRACE(round);
            // Starting a third of the way in keeps the source in the middle of the buffer:
            // "abcdef" appends "cdef" and reaches 10 characters, or 11 with the letter that
            // follows.
            const uint32_t from = t.GetCharCount() / 3;
            const std::string piece = model.substr(from);
            // Decided for the whole piece before anything is added, because a text that cannot
            // hold all of it must take none of it.
            if (model.size() + piece.size() <= mostChars)
                model += piece;
            t.AppendString(t.GetString() + from);
            // A failed ASSERT leaves just this lambda, which has to return void for that; the
            // later blocks still run.
            ASSERT_EQ(Str(t), model);
            ASSERT_EQ(t.GetLength(), model.size() + 1);
            ASSERT_EQ(t.GetString()[model.size()], '\0');

            const char c = static_cast<char>('A' + round);
            if (model.size() < mostChars)
                model += c;
            t.AppendChar(c);
            ASSERT_EQ(Str(t), model);
            ASSERT_EQ(t.GetLength(), model.size() + 1);
            ASSERT_LE(t.GetLength(), t.GetCapacity());
        }
    };
    const size_t any = SIZE_MAX;
    {
        SCOPED_TRACE("heap");
        CText t("abcdef");  // an exact first block: the first append grows
        run(t, any);
    }
    {
        SCOPED_TRACE("inline, then heap");
        CTextSmall<8> t("abcdef");
        ASSERT_TRUE(BufferInsideObject(t));
        // Six characters and the NUL take 7 of the 8 bytes, so the very first append moves the
        // text out. This is checked before and after the run.
        run(t, any);
        EXPECT_FALSE(BufferInsideObject(t));
    }
    {
        SCOPED_TRACE("inline while it fits");
        // The text stays inside through 20 characters. In the third round it appends 14 more,
        // needs 35 bytes and has to move with the source still inside its own object.
        CTextSmall<32> t("abcdef");
        run(t, any);
    }
    {
        SCOPED_TRACE("fixed");
        CTextLocal<40> t("abcdef");
        // 40 bytes hold 39 characters. The text grows to 35 characters in three rounds, then
        // refuses the pieces but still takes single letters up to 39, and after that refuses both.
        run(t, 39);
        EXPECT_TRUE(BufferInsideObject(t));
    }
}

TEST(TextAppend, ReplaceSplices)
{
    struct Case {
        const char* text;
        uint32_t offset;
        uint32_t oldCount;
        const char* source;
        const char* expected;
    };
    // The rows cover a tail that moves up, down or not at all. An offset equal to the character
    // count is allowed and inserts before the NUL, so the terminator has to move along.
    const Case cases[] = {
        {"abef", 2, 0, "cd", "abcdef"},     // insert
        {"abXXef", 2, 2, nullptr, "abef"},  // delete (newCount 0)
        {"abXef", 2, 1, "cd", "abcdef"},    // grow
        {"abXXXef", 2, 3, "cd", "abcdef"},  // shrink
        {"abc", 3, 0, "d", "abcd"},         // before the NUL
    };
    for (const Case& c : cases) {
        CText t(c.text);
        uint32_t n = c.source ? static_cast<uint32_t>(std::strlen(c.source)) : 0;
        uint32_t result = t.Replace(c.offset, c.oldCount, c.source, n);
        // Replace returns the new length with the NUL included. A text therefore never returns 0
        // on success, which leaves 0 free to mean a refusal.
        EXPECT_EQ(result, t.GetLength());
        EXPECT_STREQ(t.GetString(), c.expected);
        EXPECT_EQ(t.GetLength(), std::strlen(c.expected) + 1);
    }

    CText t("abc");
    EXPECT_EQ(t.Replace(10, 1, "x", 1), 0u);  // offset outside the text: refused
    EXPECT_STREQ(t.GetString(), "abc");
    t.ReplaceWithChar(1, 1, 'B');
    EXPECT_STREQ(t.GetString(), "aBc");

    CData empty;
    empty.Replace(0, 0, "xy", 2);  // length 0: plain assignment
    EXPECT_TRUE(empty.IsEqualBytes("xy", 2));
}

TEST(TextAppend, OverridesAreReachedThroughTheBase)
{
    CText t;
    CData& base = t;
    // Three bytes are passed through a CData reference, yet 4 are stored: the override of CText
    // adds the NUL. Without a virtual call the text would lack its terminator.
    base.AssignBytes("abc", 3);
    EXPECT_EQ(t.GetLength(), 4u);
    EXPECT_STREQ(t.GetString(), "abc");
    EXPECT_TRUE(base.IsEqualBytes("ABC", 3));  // the text's slot ignores case

    CData raw;
    raw.AssignBytes("hello", 5);
    CText part;
    raw.CopyRangeTo(part, 1, 3);  // the destination's own AssignBytes adds the NUL
    EXPECT_STREQ(part.GetString(), "ell");
    EXPECT_EQ(part.GetLength(), 4u);

    CText whole;
    t.CopyTo(whole);
    EXPECT_STREQ(whole.GetString(), "abc");
    // A count that reaches past the end is cut there. The copy has length 3, so the NUL at the end
    // of the source is not counted in addition to the one the destination adds.
    t.CopyRangeTo(whole, 1, 100);
    EXPECT_STREQ(whole.GetString(), "bc");
    EXPECT_EQ(whole.GetLength(), 3u);

    CData* owned = new CText("heap");
    delete owned;  // through the virtual destructor; the sanitizer checks the release
}

TEST(TextAppend, CharAtStaysInsideBuffer)
{
    CText t("abc");
    EXPECT_EQ(t.CharAt(1), 'b');
    t.CharAt(1) = 'B';
    EXPECT_STREQ(t.GetString(), "aBc");
    EXPECT_EQ(t.CharAtConst(3), '\0');
    // Index equal to the length lies one past a full buffer: the shared zero
    // byte, not memory beyond the block.
    EXPECT_EQ(t.GetCapacity(), t.GetLength());
    EXPECT_EQ(t.CharAtConst(4), '\0');
    t.CharAt(4) = 'x';
    EXPECT_EQ(t.CharAt(9), '\0');  // a write to the shared byte does not stick
    CText none;
    // Without a buffer index 0 is out of range as well, and CharAt still has to return a reference
    // to something.
    EXPECT_EQ(none.CharAt(0), '\0');
}

// ------------------------------------------------------------ ownership

TEST(TextOwnership, CopiesAreDeep)
{
    CText original("shared?");
    CText copy(original);
    CText assigned;
    assigned = original;
    EXPECT_NE(copy.GetBuffer(), original.GetBuffer());
    EXPECT_NE(assigned.GetBuffer(), original.GetBuffer());
    // The original is changed in two ways, one written in place and one that needs a larger block,
    // so a copy sharing bytes would show at least the first.
    original.CharAt(0) = 'S';
    original.AppendString(" no");
    EXPECT_STREQ(copy.GetString(), "shared?");
    EXPECT_STREQ(assigned.GetString(), "shared?");

    CData d;
    d.AssignBytes("xyz", 3);
    CData dc(d);
    d.CharAt(0) = 'X';
    EXPECT_TRUE(dc.IsEqualBytes("xyz", 3));

    CText emptyButAllocated("x");
    // Leaves a block with just a NUL in it, an empty text whose length is 1. Copying that form
    // must give an ordinary empty text.
    emptyButAllocated.Replace(0, 1, nullptr, 0);
    CText copyOfEmpty(emptyButAllocated);
    EXPECT_TRUE(copyOfEmpty.IsEmpty());
    EXPECT_STREQ(copyOfEmpty.GetString(), "");
}

// ------------------------------------------------------------ fixed-size texts

TEST(TextLocal, CapacityLimits)
{
    // The number in the type counts bytes, so 31 leaves room for 30 characters and the NUL.
    CTextLocal<31> t;
    EXPECT_EQ(t.GetCapacity(), 31u);
    EXPECT_STREQ(t.GetString(), "");
    std::string thirty(30, 'a');
    std::string thirtyOne(31, 'b');

    t.AssignString(thirty.c_str());
    EXPECT_EQ(Str(t), thirty);
    EXPECT_EQ(t.GetLength(), 31u);

    t.AssignString(thirtyOne.c_str());
    EXPECT_EQ(Str(t), thirty);  // kept, never truncated

    // The text is full, so each way of appending is tried once and must leave it alone. None of
    // them reports the refusal here; a caller who needs to know has to compare the length.
    t.AppendChar('c');
    t.AppendString("cc");
    t.AppendBytes("cc", 2);
    t.AppendLong(5);
    EXPECT_EQ(Str(t), thirty);
    // Replace does report it, by returning 0 in place of a length.
    EXPECT_EQ(t.Replace(0, 0, "z", 1), 0u);
    EXPECT_EQ(Str(t), thirty);

    CTextLocal<31> tooLong(thirtyOne.c_str());
    // The constructor follows the same rule as assignment, but with no earlier value to keep, the
    // refused text is simply empty.
    EXPECT_TRUE(tooLong.IsEmpty());

    EXPECT_TRUE(t.SetCapacity(31));
    // Asking for more than the fixed size fails and changes nothing, while asking for exactly that
    // size succeeds.
    EXPECT_FALSE(t.SetCapacity(32));
    EXPECT_EQ(t.GetCapacity(), 31u);
}

TEST(TextLocal, EachSizeHoldsOneLessThanItsCapacity)
{
    // The parameter is auto so that the concrete type reaches BufferInsideObject; as a CText the
    // inline buffer would lie outside the measured size.
    auto check = [](auto& t, uint32_t n) {
        std::string fits(n - 1, 'f');
        std::string over(n, 'o');
        t.AssignString(fits.c_str());
        EXPECT_EQ(Str(t), fits);
        t.AssignString(over.c_str());
        // The refused string must leave the earlier one whole, so the expected value is still the
        // one that fits.
        EXPECT_EQ(Str(t), fits);
        EXPECT_TRUE(BufferInsideObject(t));
    };
    CTextLocal<255> big;
    CTextLocal<63> mid;
    CTextLocal<31> small;
    check(big, 255);
    check(mid, 63);
    check(small, 31);
}

TEST(TextLocal, NeverUsesTheHeap)
{
    CTextLocal<63> t("abc");
    EXPECT_TRUE(BufferInsideObject(t));
    t.AppendString("defghijklmnopqrstuvwxyz");
    t.ReplaceAll("a", "AA", true);
    t.TrimBlanks(true);
    // 10 bytes leave 9 characters: the replacement turned "abcdefgh" into "AAbcdefgh", and the cut
    // comes after the 'h'.
    t.SetCapacity(10);  // cuts and terminates, keeps the inline buffer
    EXPECT_STREQ(t.GetString(), "AAbcdefgh");
    t.FreeBuffer();  // only empties
    EXPECT_TRUE(BufferInsideObject(t));
    // The reduced capacity of 10 does not outlast the release; the text gets its full 63 bytes
    // back.
    EXPECT_EQ(t.GetCapacity(), 63u);
    EXPECT_TRUE(t.IsEmpty());
    t.AssignString("again");
    EXPECT_STREQ(t.GetString(), "again");
    EXPECT_TRUE(t.SetCapacity(0));
    EXPECT_TRUE(BufferInsideObject(t));
    EXPECT_STREQ(t.GetString(), "");  // a cut to nothing still reads as empty
}

TEST(TextLocal, ConstructorsAndAssignments)
{
    CText heap("from heap");
    CTextLocal<31> fromText(heap);
    CTextLocal<31> fromChar('c');
    CTextLocal<31> fromLocal(fromText);
    CTextLocal<63> other;
    // The sizes differ, so this assignment copies characters from one kind of object to another.
    // It fits because the target is the larger.
    other = fromText;
    CTextLocal<31> assigned;
    assigned = fromChar;
    EXPECT_STREQ(fromText.GetString(), "from heap");
    EXPECT_STREQ(fromChar.GetString(), "c");
    EXPECT_STREQ(fromLocal.GetString(), "from heap");
    // A copy constructor that took over the source's buffer address would leave both objects on
    // the same bytes.
    EXPECT_NE(fromLocal.GetBuffer(), fromText.GetBuffer());
    EXPECT_TRUE(BufferInsideObject(fromLocal));
    EXPECT_STREQ(other.GetString(), "from heap");
    EXPECT_STREQ(assigned.GetString(), "c");
    assigned = "str";
    EXPECT_STREQ(assigned.GetString(), "str");
    assigned = 'x';
    EXPECT_STREQ(assigned.GetString(), "x");

    CText heapCopy(fromText);  // a local copied into a heap text
    // The source is changed after the copy was made, so a heap text that still looked at the
    // inline bytes would read "changed".
    fromText.AssignString("changed");
    EXPECT_STREQ(heapCopy.GetString(), "from heap");
}

namespace {

// Puts two texts of different sizes behind an integer, so their inline buffers sit at different
// distances from the start of the record, and an error in finding one of them would show.
struct Record {
    int32_t number;
    CTextLocal<63> detail;
    CTextLocal<31> name;
};

}  // namespace

TEST(TextLocal, ByteCopyReadsItsOwnInlineBuffer)
{
    // Records stored by value in byte arrays are copied with memcpy; the copy
    // must not keep reading the original's buffer.
    Record original{7, CTextLocal<63>("detail text"), CTextLocal<31>("name")};
    // A plain byte array has an alignment of 1, so the stricter alignment of Record has to be
    // asked for. No destructor runs for records copied here, which is acceptable because their
    // texts own no heap block.
    alignas(Record) unsigned char storage[2][sizeof(Record)];
    std::memcpy(storage[0], static_cast<const void*>(&original), sizeof(Record));
    // The bytes were declared as an array, so std::launder is used to get a pointer through which
    // the compiler accepts a Record at that address.
    auto* copy = std::launder(reinterpret_cast<Record*>(storage[0]));

    // The originals are overwritten before the copy is read. If a text stored the address of its
    // buffer, the copied address would still lead to the original and the copy would read
    // "overwritten".
    original.detail.AssignString("overwritten");
    original.name.AssignString("gone");

    EXPECT_EQ(copy->number, 7);
    EXPECT_STREQ(copy->detail.GetString(), "detail text");
    EXPECT_STREQ(copy->name.GetString(), "name");
    EXPECT_TRUE(BufferInsideObject(copy->detail));

    // Writing must go to the copy's own buffer too, so the original is checked right after the
    // append.
    copy->name.AppendString("s");
    EXPECT_STREQ(copy->name.GetString(), "names");
    EXPECT_STREQ(original.name.GetString(), "gone");

    // A copy of the copy, made after the first was edited.
    std::memcpy(storage[1], storage[0], sizeof(Record));
    auto* second = std::launder(reinterpret_cast<Record*>(storage[1]));
    // Changes the first copy after the second was taken; the second has to keep "names", the value
    // it was copied with.
    copy->name.AssignString("first");
    EXPECT_STREQ(second->name.GetString(), "names");
    EXPECT_TRUE(second->detail.IsEqualString("DETAIL TEXT"));
}
