/*
 * Checks the inline-or-heap strings (Strings, CIStrings), the owning or borrowing TIString, and
 * the length-prefixed form in which TIString is streamed. Tables of cases pin the borders where
 * storage, capacity or outcome changes; pointer comparisons show whether a buffer was kept, copied
 * or lent. The streaming tests go through MemoryStream, an in-memory TByteStream that can hand out
 * data in small pieces or report itself unusable. Bytes for damaged input come from
 * LengthPrefixed, whose stated length need not match the text behind it.
 */
#include "base/SmallStrings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A byte stream over a vector; reads may be cut to a few bytes at a time to
// show that readers do not assume whole reads.
class MemoryStream : public TByteStream {
public:
    // A readStep of 0 leaves reads uncut; any other value caps what one ReadBytes call returns.
    explicit MemoryStream(std::vector<unsigned char> bytes = {}, uint32_t readStep = 0)
        : m_bytes(std::move(bytes)), m_readStep(readStep)
    {
    }
    bool IsUsable() const override { return m_usable; }
    // Returns the smallest of the request, the bytes left and the step, and 0 at the end. With 7
    // bytes left, a request for 4 and a step of 1, the caller gets 1 byte and has to ask again.
    uint32_t ReadBytes(void* buffer, uint32_t count) override
    {
        // m_pos advances only by n, which is capped by this remainder, so it cannot pass the size
        // and the subtraction cannot wrap.
        uint32_t n = static_cast<uint32_t>(m_bytes.size() - m_pos);
        if (count < n)
            n = count;
        if (m_readStep > 0 && m_readStep < n)
            n = m_readStep;
        std::memcpy(buffer, m_bytes.data() + m_pos, n);
        m_pos += n;
        return n;
    }
    // Appends at the end and leaves m_pos alone, so what was written can be read back from the
    // same stream. It does not look at m_usable: a write to an unusable stream would show up in
    // Bytes().
    uint32_t WriteBytes(const void* buffer, uint32_t count) override
    {
        const auto* p = static_cast<const unsigned char*>(buffer);
        m_bytes.insert(m_bytes.end(), p, p + count);
        return count;
    }
    const std::vector<unsigned char>& Bytes() const { return m_bytes; }
    // Changes only what IsUsable reports. ReadBytes would still deliver, so a reader that fails on
    // such a stream must have asked first.
    void SetUsable(bool usable) { m_usable = usable; }

private:
    std::vector<unsigned char> m_bytes;
    size_t m_pos = 0;
    uint32_t m_readStep;
    bool m_usable = true;
};

// The length is written as given, low byte first, whatever the size of chars, so a case can
// promise more than it delivers: 200000 is 0x00030D40 and becomes 40 0D 03 00.
std::vector<unsigned char> LengthPrefixed(uint32_t length, const std::string& chars)
{
    std::vector<unsigned char> bytes(4 + chars.size());
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(length >> (8 * i));
    std::memcpy(bytes.data() + 4, chars.data(), chars.size());
    return bytes;
}

// The text is inline when its pointer falls within the object's own bytes; a heap block lies
// outside them.
bool IsInline(const Strings& s)
{
    const auto* object = reinterpret_cast<const char*>(&s);
    return s.GetString() >= object && s.GetString() < object + sizeof(Strings);
}

// Reduces a Compare result to -1, 0 or 1, since the tables fix only its sign, not its size.
int Sign(int v)
{
    return (v > 0) - (v < 0);
}

// ---------------------------------------------------------------- Strings

TEST(SmallStringsStrings, StorageSwitchesFromInlineToExactHeapBlock)
{
    struct Case {
        size_t chars;
        uint32_t capacity;
        bool isInline;
    };
    // Capacity counts the NUL. Up to 40 characters share the fixed 41 bytes inside the object; 41
    // characters need 42 bytes and move to a heap block of just that size. Empty text reports 0
    // although it is inline.
    const Case cases[] = {{0, 0, true}, {1, 41, true}, {40, 41, true}, {41, 42, false}, {200, 201, false}};
    for (const Case& c : cases) {
        const std::string text(c.chars, 'x');
        Strings s(text.c_str());
        EXPECT_EQ(s.GetLength(), c.chars) << c.chars;
        EXPECT_EQ(s.GetCapacity(), c.capacity) << c.chars;
        EXPECT_EQ(IsInline(s), c.isInline) << c.chars;
        EXPECT_STREQ(s.GetString(), text.c_str());
    }
}

TEST(SmallStringsStrings, CompareExactAndIgnoringCase)
{
    struct Case {
        const char* held;
        const char* other;
        int exact;
        int ignoringCase;
    };
    // "_" (0x5F) lies between "A" (0x41) and "a" (0x61), so its result flips only if case is
    // folded to lower. "\xE9" must rank above "a", which holds only when bytes compare as
    // unsigned. Null ranks below even the empty text.
    const Case cases[] = {
        {"ABC", "ABC", 0, 0},   {"ABC", "ABB", 1, 1},   {"ABC", "abc", -1, 0},
        {"abc", "ABD", 1, -1},  {"", "a", -1, -1},      {"a", "", 1, 1},
        {"_", "A", 1, -1},      {"ab", "abc", -1, -1},  {"\xE9", "a", 1, 1},
        {"", nullptr, 1, 1},
    };
    for (const Case& c : cases) {
        Strings exact(c.held);
        CIStrings folded(c.held);
        EXPECT_EQ(Sign(exact.Compare(c.other)), c.exact) << c.held << " / " << (c.other ? c.other : "null");
        EXPECT_EQ(Sign(folded.Compare(c.other)), c.ignoringCase) << c.held;
    }
    Strings s("ABC");
    EXPECT_TRUE(s.Equals("ABC"));
    EXPECT_TRUE(s.NotLessThan("ABB"));
    EXPECT_FALSE(s.NotLessThan("ABD"));
    EXPECT_EQ(s.Compare(s.GetString()), 0);
}

TEST(SmallStringsStrings, CaseInsensitivitySurvivesEveryAssignment)
{
    CIStrings a("Name");
    Strings exact("NAME");
    // Only the text is taken over; the target keeps its own way of comparing, though the source is
    // case-sensitive.
    a = exact;
    EXPECT_FALSE(a.IsCaseSensitive());
    EXPECT_TRUE(a.Equals("name"));
    a = "Other";
    EXPECT_TRUE(a.Equals("OTHER"));
    CIStrings b(a);
    EXPECT_TRUE(b.Equals("oTHER"));
    // A plain Strings assigned from a CIStrings stays exact.
    Strings c(a);
    EXPECT_TRUE(c.IsCaseSensitive());
    EXPECT_FALSE(c.Equals("OTHER"));
}

TEST(SmallStringsStrings, AssignmentsAcrossStorageKinds)
{
    const std::string longText(100, 'L');
    Strings s(longText.c_str());
    // Going back to short text gives up the 101-byte block: the capacity falls to the inline 41
    // instead of staying large.
    s.AssignText("short");
    EXPECT_EQ(s.GetCapacity(), 41u);
    EXPECT_STREQ(s.GetString(), "short");
    s.AssignText(longText.c_str());
    EXPECT_EQ(s.GetCapacity(), 101u);
    // Null empties the string, yet GetString still returns "" here, unlike a TIString without
    // text, which returns null.
    s.AssignText(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_STREQ(s.GetString(), "");

    // Assign reserves the other's capacity.
    Strings big(longText.c_str());
    Strings copy;
    copy = big;
    EXPECT_EQ(copy.GetCapacity(), 101u);
    EXPECT_NE(copy.GetString(), big.GetString());
    EXPECT_STREQ(copy.GetString(), longText.c_str());
    Strings empty;
    copy = empty;
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(copy.GetCapacity(), 0u);
}

TEST(SmallStringsStrings, AssigningFromOwnStorageKeepsTheText)
{
    // 64 characters, beyond the 40 that fit inline, so the text starts out on the heap.
    const std::string longText = std::string(60, 'a') + "tail";
    Strings s(longText.c_str());
    Strings& alias = s;
    s = alias;
    EXPECT_STREQ(s.GetString(), longText.c_str());
    s.AssignText(s.GetString());
    EXPECT_STREQ(s.GetString(), longText.c_str());
    // A suffix of the own heap block: the block is freed only after the copy.
    s.AssignText(s.GetString() + 60);
    EXPECT_STREQ(s.GetString(), "tail");
    Strings h(longText.c_str());
    // The 54 characters left are still too long for inline storage, so this copies from one heap
    // block to another, where "tail" above went from heap to inline.
    h.AssignText(h.GetString() + 10);
    EXPECT_STREQ(h.GetString(), longText.c_str() + 10);
}

// --------------------------------------------------------------- TIString

TEST(SmallStringsTIString, ConstructionOwnedAndBorrowed)
{
    // Without text the pointer is null rather than "", and the string still counts as owning its
    // buffer.
    TIString none;
    EXPECT_EQ(none.GetString(), nullptr);
    EXPECT_TRUE(none.OwnsBuffer());

    TIString sized("", 32, true);
    ASSERT_NE(sized.GetString(), nullptr);
    EXPECT_STREQ(sized.GetString(), "");
    EXPECT_EQ(sized.GetCapacity(), 32u);

    // The requested capacity is a minimum: 2 cannot hold "abc", so it is raised to 3 + 1 = 4.
    TIString copied("abc", 2, true);
    EXPECT_EQ(copied.GetCapacity(), 4u);
    EXPECT_STREQ(copied.GetString(), "abc");

    char outside[16] = "xyz";
    TIString borrowed(outside, 16, false);
    EXPECT_EQ(borrowed.GetString(), outside);
    EXPECT_FALSE(borrowed.OwnsBuffer());
    EXPECT_EQ(borrowed.GetCapacity(), 16u);
    EXPECT_EQ(borrowed.GetLength(), 3u);
}

TEST(SmallStringsTIString, BorrowedBufferIsMarkedInsteadOfOverrun)
{
    char outside[8] = "abc";
    outside[6] = 'G';  // guard byte beyond the lent capacity
    TIString s(outside, 6, false);
    s.Append("d");
    EXPECT_STREQ(s.GetString(), "abcd");
    EXPECT_EQ(s.GetLength(), 4u);
    // Would need 4 + 2 + 1 = 7 bytes where 6 are lent. Nothing is appended or reallocated; the
    // four characters present are overwritten with '#', so the length stays 4 and the guard byte
    // is untouched.
    s.Append("ef");
    EXPECT_STREQ(outside, "####");
    EXPECT_EQ(s.GetLength(), 4u);
    EXPECT_EQ(s.GetString(), outside);
    EXPECT_EQ(outside[6], 'G');
}

TEST(SmallStringsTIString, OwnedAppendGrowsExactly)
{
    TIString s;
    s.Append("abc");
    EXPECT_EQ(s.GetCapacity(), 4u);
    // The count limits what is taken: only "de" is added, giving 3 + 2 + 1 = 6 bytes.
    s.Append("defgh", 2);
    EXPECT_STREQ(s.GetString(), "abcde");
    EXPECT_EQ(s.GetCapacity(), 6u);
    s.Append("");
    s.Append(nullptr);
    EXPECT_STREQ(s.GetString(), "abcde");
    // Appending the text to itself reads the old block before freeing it.
    s.Append(s.GetString());
    EXPECT_STREQ(s.GetString(), "abcdeabcde");
    // A count beyond the string's end stops at its NUL.
    s.Append("xy", 50);
    EXPECT_STREQ(s.GetString(), "abcdeabcdexy");

    TIString room("", 10, true);
    const char* block = room.GetString();
    room.Append("12345678");  // 8 + 1 < 10: in place
    EXPECT_EQ(room.GetString(), block);
    room.Append("9");  // 9 + 1 is not below 10: a new exact block
    EXPECT_STREQ(room.GetString(), "123456789");
    EXPECT_EQ(room.GetCapacity(), 10u);
}

TEST(SmallStringsTIString, AssignClearAndEquals)
{
    TIString s("first");
    s.Assign("second");
    EXPECT_STREQ(s.GetString(), "second");
    s.Assign(s.GetString());
    EXPECT_STREQ(s.GetString(), "second");
    s.Clear();
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_STREQ(s.GetString(), "");
    EXPECT_TRUE(s.Equals(""));

    struct Case {
        const char* held;
        const char* other;
        bool equal;
    };
    // Null equals only null; it differs from the empty text in both directions.
    const Case cases[] = {{"abc", "abc", true}, {"abc", "ABC", false}, {"abc", "ab", false},
                          {nullptr, nullptr, true}, {nullptr, "", false}, {"", nullptr, false}};
    for (const Case& c : cases) {
        TIString t;
        if (c.held != nullptr)
            t = TIString(c.held, 1, true);
        EXPECT_EQ(t.Equals(c.other), c.equal) << (c.held ? c.held : "null");
    }
}

TEST(SmallStringsTIString, FormatFitsOrLeavesEmpty)
{
    TIString s;
    s.Format("%d", 42);
    EXPECT_STREQ(s.GetString(), "42");

    struct Case {
        int width;
        bool kept;
    };
    // The longest result kept is 16383 characters, 16384 bytes with the NUL. One more leaves the
    // string empty, neither cut short nor still "old".
    const Case cases[] = {{63, true}, {64, true}, {1000, true}, {16383, true}, {16384, false}, {40000, false}};
    for (const Case& c : cases) {
        TIString t("old");
        // The width pads the 7 with blanks, so the result is exactly c.width characters long.
        t.Format("%*d", c.width, 7);
        if (c.kept) {
            EXPECT_EQ(t.GetLength(), static_cast<uint32_t>(c.width)) << c.width;
            EXPECT_TRUE(t.OwnsBuffer());
        } else {
            EXPECT_EQ(t.GetLength(), 0u) << c.width;
            EXPECT_STREQ(t.GetString(), "") << c.width;
        }
    }

    // The arguments may be the text itself; a borrowed text becomes owned.
    char outside[4] = "ab";
    TIString b(outside, 4, false);
    b.Format("%s-%s", b.GetString(), "longer than the loan");
    EXPECT_STREQ(b.GetString(), "ab-longer than the loan");
    EXPECT_TRUE(b.OwnsBuffer());
    EXPECT_STREQ(outside, "ab");
}

TEST(SmallStringsTIString, CopiesAreIndependent)
{
    TIString a("alpha");
    TIString b(a);
    b.Append("!");
    EXPECT_STREQ(a.GetString(), "alpha");
    EXPECT_STREQ(b.GetString(), "alpha!");
    a = b;
    EXPECT_NE(a.GetString(), b.GetString());
    EXPECT_STREQ(a.GetString(), "alpha!");
    // The moved-from string is left with null text, as if default-constructed, while the copies
    // above kept separate buffers.
    TIString c(std::move(a));
    EXPECT_STREQ(c.GetString(), "alpha!");
    EXPECT_EQ(a.GetString(), nullptr);
}

// --------------------------------------------------------------- streaming

TEST(SmallStringsTIString, StreamRoundTripAndByteOrder)
{
    MemoryStream out;
    TIString("abc").WriteTo(out);
    TIString().WriteTo(out);
    // Four length bytes, low byte first, then the characters without their NUL. A string with null
    // text is just a zero length.
    const std::vector<unsigned char> expected = {3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0};
    EXPECT_EQ(out.Bytes(), expected);

    // One byte per read, so both the length and the text have to be gathered over repeated calls.
    MemoryStream in(out.Bytes(), 1);
    TIString first("junk");
    first.ReadFrom(in);
    EXPECT_STREQ(first.GetString(), "abc");
    EXPECT_EQ(first.GetCapacity(), 4u);
    TIString second("junk");
    // A zero length replaces "junk" with null text, not with "".
    second.ReadFrom(in);
    EXPECT_EQ(second.GetLength(), 0u);
    EXPECT_EQ(second.GetString(), nullptr);

    MemoryStream numbers;
    EXPECT_TRUE(WriteUInt32(numbers, 0x01020304u));
    const std::vector<unsigned char> le = {4, 3, 2, 1};
    EXPECT_EQ(numbers.Bytes(), le);
    uint32_t v = 0;
    EXPECT_TRUE(ReadUInt32(numbers, v));
    EXPECT_EQ(v, 0x01020304u);
}

TEST(SmallStringsTIString, ReadFromBadStreams)
{
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        bool usable;
    };
    const std::string big(100000, 'z');
    // Whatever goes wrong, the result is null text: neither "previous" nor the part that did
    // arrive. For 0xFFFFFFFF, adding one for the NUL in 32 bits would wrap to 0.
    const Case cases[] = {
        {"unusable", LengthPrefixed(3, "abc"), false},
        {"short length", {3, 0}, true},
        {"text cut short", LengthPrefixed(5, "abc"), true},
        {"huge length, few bytes", LengthPrefixed(0xFFFFFFF0u, "abc"), true},
        {"maximum length", LengthPrefixed(0xFFFFFFFFu, "abc"), true},
        {"long text cut short", LengthPrefixed(200000, big), true},
    };
    for (const Case& c : cases) {
        MemoryStream in(c.bytes);
        in.SetUsable(c.usable);
        TIString s("previous");
        s.ReadFrom(in);
        EXPECT_EQ(s.GetLength(), 0u) << c.what;
        EXPECT_EQ(s.GetString(), nullptr) << c.what;
    }

    // Pieces of at most 777 bytes mean at least 129 reads for the text, and the capacity must
    // still end at exactly length plus one.
    MemoryStream whole(LengthPrefixed(100000, big), 777);
    TIString s;
    s.ReadFrom(whole);
    EXPECT_EQ(s.GetLength(), 100000u);
    EXPECT_EQ(s.GetCapacity(), 100001u);
    EXPECT_EQ(std::string(s.GetString()), big);

    MemoryStream closed;
    closed.SetUsable(false);
    TIString("abc").WriteTo(closed);
    EXPECT_TRUE(closed.Bytes().empty());
}

TEST(SmallStringsTIString, StreamableIdentity)
{
    TIString s;
    // Asking through the base reference shows that the answers come from TIString's overrides.
    const TStreamable& base = s;
    EXPECT_STREQ(base.ClassName(), "TIString");
    EXPECT_STREQ(base.StreamableName(), "TIString");
    EXPECT_EQ(base.Version(), 0u);
    EXPECT_TRUE(base.IsStreamable());
}

}  // namespace
