// Type descriptors: the text forms the method-call action stores, read
// back into descriptors, and the deep copies.

#include <gtest/gtest.h>

#include <string>

#include "objects/metaobj/TypeDesc.h"

using namespace MetaObj;

namespace {

// Short for the many wide literals below; the test sources stay in narrow strings.
CWideText W(const char* s) { return CWideText::ConstructFromNarrow(s); }

// A text without a narrow form answers null, which reads as "" here, so an empty field can be
// compared with an empty literal.
std::string Str(const CWideText& text) { return text.GetNarrow() != nullptr ? text.GetNarrow() : ""; }

// The EXPECT does not end the test, so the text is still returned and compared when ToText answers
// something other than 1.
std::string Text(const CTypeDesc& type)
{
    CWideText out;
    EXPECT_EQ(1, type.ToText(out));
    return Str(out);
}

TEST(TypeDescTest, WritesEachKindOfType)
{
    // The general shape is "description,native%%extra%%Kind^Byref", where the extra part and
    // "^Byref" are left out when unset. With description D, native type N and ByRef 1 this gives
    // "D,N%%Int^Byref".
    CTypeDesc byRefInt(kTypeInt, W("D"), W("N"));
    byRefInt.ByRef = 1;

    // The second argument is the by-reference flag and the third makes the descriptor an array. An
    // array is written as "Array{...}", so its element kind Int does not appear in the text.
    CTypeDesc array(kTypeInt, 0, true);
    // A bound is a lower limit and a count, written "1,10", and bounds are joined by ":" in the
    // order they were added.
    array.AddBound(1, 10);
    array.AddBound(0, 5);

    CTypeDesc enumeration(kTypeEnumeration, W("E"), W("_E"));
    enumeration.Enumeration->push_back({W("A"), 1});
    enumeration.Enumeration->push_back({W("B"), -2});

    CTypeDesc member(kTypeString, W("Text"), W("_STR"));
    member.ExtraText = W("name");

    // Code 12 has no keyword of its own, so it is written as Unknown. The head is still written as
    // a lone "," when both names are empty.
    CTypeDesc unnamed(12, 0, false);
    CTypeDesc object(kTypeObject, 1, false);

    struct Case {
        const CTypeDesc* type;
        const char* text;
    };
    const Case cases[] = {
        {&byRefInt, "D,N%%Int^Byref"},
        {&array, ",%%Array{1,10:0,5}"},
        {&enumeration, "E,_E%%Enum{A=1,B=-2}"},
        {&member, "Text,_STR%%name%%String"},
        {&unnamed, ",%%Unknown"},
        {&object, ",%%Object^Byref"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, Text(*c.type));
}

TEST(TypeDescTest, ReadsWhatItWrote)
{
    struct Case {
        const char* text;
        uint32_t code;
        uint32_t byRef;
        const char* description;
        const char* nativeType;
        const char* extra;
        // False where reading loses the original form: "Same%%Date" has no comma, so Same fills
        // both the description and the native type, and "D,%%int" falls to Unknown because the
        // keywords in this text form are case-sensitive.
        bool writtenAlike;
    };
    const Case cases[] = {
        {"D,N%%Int^Byref", kTypeInt, 1, "D", "N", "", true},
        {"Text,_STR%%name%%String", kTypeString, 0, "Text", "_STR", "name", true},
        // A comma in first place makes the whole head the description.
        {",%%Currency", kTypeCurrency, 0, ",", "", "", false},
        {"Same%%Date", kTypeDate, 0, "Same", "Same", "", false},
        {"D,%%int", kTypeUnknown, 0, "D", "", "", false},
        {"A,B%%Object", kTypeObject, 0, "A", "B", "", true},
        {"x,y%%Void^Byref", kTypeVoid, 1, "x", "y", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new descriptor per row matters, because FromText leaves fields alone that the text
        // does not supply, and a reused one would carry values over from the row before.
        CTypeDesc type;
        EXPECT_EQ(1, type.FromText(W(c.text)));
        EXPECT_EQ(c.code, type.TypeCode);
        EXPECT_EQ(c.byRef, type.ByRef);
        EXPECT_EQ(c.description, Str(type.Description));
        EXPECT_EQ(c.nativeType, Str(type.NativeType));
        EXPECT_EQ(c.extra, Str(type.ExtraText));
        if (c.writtenAlike) {
            EXPECT_EQ(c.text, Text(type));
        }
    }

    // A comma in first place makes the whole head the description and
    // leaves the native type as it was.
    CTypeDesc commaFirst(kTypeInt, W("old"), W("keep"));
    commaFirst.FromText(W(",x%%Bool"));
    EXPECT_EQ(",x", Str(commaFirst.Description));
    EXPECT_EQ("keep", Str(commaFirst.NativeType));

    // Without "%%" only the kind changes.
    CTypeDesc kindOnly(kTypeInt, W("D"), W("N"));
    kindOnly.FromText(W("Real^Byref"));
    EXPECT_EQ(kTypeReal, kindOnly.TypeCode);
    EXPECT_EQ(1u, kindOnly.ByRef);
    EXPECT_EQ("D", Str(kindOnly.Description));
}

TEST(TypeDescTest, ArraysEnumerationsAndBoundsReadBack)
{
    // Starts as Bool because the array text names no element kind; reading it must add the bounds
    // without touching the code.
    CTypeDesc type(kTypeBool, 0, false);
    type.FromText(W(",%%Array{1,10:0,5}"));
    int32_t lower = 0;
    int32_t count = 0;
    ASSERT_EQ(2u, type.BoundCount());
    // Positions count from 0, so 1 is the second pair "0,5", and 2, equal to the number of bounds,
    // is already out of range.
    EXPECT_TRUE(type.GetBound(1, lower, count));
    EXPECT_EQ(0, lower);
    EXPECT_EQ(5, count);
    EXPECT_FALSE(type.GetBound(2, lower, count));
    EXPECT_EQ(kTypeBool, type.TypeCode);  // the element type stays

    struct BoundsCase {
        const char* text;
        const char* written;
    };
    // A lone number serves as both lower limit and count, so "7" becomes "7,7". A pair with
    // nothing before its comma is dropped and a count that is no number reads as 0, so ",3:2,x"
    // leaves "2,0". Empty pieces between colons are skipped, as in "::-1,4:".
    const BoundsCase bounds[] = {
        {"1,10:0,5", "1,10:0,5"}, {"7", "7,7"}, {",3:2,x", "2,0"}, {"", ""}, {"::-1,4:", "-1,4"},
        {"a,b", "0,0"},
    };
    for (const BoundsCase& c : bounds) {
        SCOPED_TRACE(c.text);
        CTypeDesc t;
        t.BoundsFromText(W(c.text));
        // Holds for the empty text too: reading bounds makes the descriptor an array even when no
        // bound results.
        EXPECT_TRUE(t.IsArray());
        CWideText out;
        t.BoundsToText(out);
        EXPECT_EQ(c.written, Str(out));
    }

    struct EnumCase {
        const char* text;
        const char* written;
    };
    // A missing or non-numeric value reads as 0, so "B=x7" gives 0 and not 7. A plus sign is
    // accepted but not written back, a trailing comma adds no member, and a number too large for
    // 32 bits stops at 2147483647 instead of wrapping.
    const EnumCase enums[] = {
        {"A=1,B=2", "A=1,B=2"}, {"A=,B=x7", "A=0,B=0"}, {"A,B=2", "A,B=2"}, {"", ""}, {"A=+3,", "A=3"},
        {"N=99999999999", "N=2147483647"},
    };
    for (const EnumCase& c : enums) {
        SCOPED_TRACE(c.text);
        CTypeDesc t;
        t.EnumerationFromText(W(c.text));
        CWideText out;
        t.EnumerationToText(out);
        EXPECT_EQ(c.written, Str(out));
    }

    // Starts without a kind, so the keyword Enum has to set the code and also create the list that
    // the next lines dereference.
    CTypeDesc enumeration;
    enumeration.FromText(W("E,_E%%Enum{A=1,B=2}"));
    EXPECT_EQ(kTypeEnumeration, enumeration.TypeCode);
    ASSERT_EQ(2u, enumeration.Enumeration->size());
    EXPECT_EQ("B", Str((*enumeration.Enumeration)[1].name));
    EXPECT_EQ(2, (*enumeration.Enumeration)[1].value);
}

TEST(TypeDescTest, StructuresWithNestedMembersRoundTrip)
{
    // The structure kind makes the constructor create Structure, which is why it can be filled
    // without a check.
    CTypeDesc inner(kTypeStructure, W("In"), W("_IN"));
    inner.Structure->name = W("T");
    inner.Structure->members.push_back(std::make_unique<CTypeDesc>(kTypeReal, W("r"), W("_R")));
    inner.Structure->members.back()->ExtraText = W("ratio");

    CTypeDesc outer(kTypeStructure, W("Out"), W("_OUT"));
    outer.Structure->name = W("S");
    outer.Structure->members.push_back(std::make_unique<CTypeDesc>(kTypeInt, W("i"), W("_I")));
    // Copies inner with its member list, so outer owns a nested structure of its own.
    outer.Structure->members.push_back(std::make_unique<CTypeDesc>(inner));

    CWideText members;
    outer.StructureToText(members);
    // Members are joined by "!". A nested structure is wrapped as "Struct(...)" around its full
    // text, so the outer level writes "i,_I%%Int", then "!", then the wrapped inner text with its
    // own name [T] and member r.
    EXPECT_EQ("[S]i,_I%%Int!Struct(In,_IN%%Struct{[T]r,_R%%ratio%%Real})", Str(members));
    const std::string whole = Text(outer);
    EXPECT_EQ("Out,_OUT%%Struct{" + Str(members) + "}", whole);

    CTypeDesc read;
    read.FromText(W(whole.c_str()));
    EXPECT_EQ(kTypeStructure, read.TypeCode);
    // Fatal on failure, since the lines below go through this pointer.
    ASSERT_NE(nullptr, read.Structure);
    EXPECT_EQ("S", Str(read.Structure->name));
    ASSERT_EQ(2u, read.Structure->members.size());  // no stray member after the nested one
    EXPECT_EQ(kTypeInt, read.Structure->members[0]->TypeCode);
    const CTypeDesc& nested = *read.Structure->members[1];
    EXPECT_EQ(kTypeStructure, nested.TypeCode);
    // The only extra text in the string, "ratio", belongs to the innermost member. The reader must
    // split the nested head at its own "%%" and not pick up one from inside the braces.
    EXPECT_EQ("", Str(nested.ExtraText));
    ASSERT_EQ(1u, nested.Structure->members.size());
    EXPECT_EQ("ratio", Str(nested.Structure->members[0]->ExtraText));
    EXPECT_EQ(whole, Text(read));

    // Flat members separated by "!"; a name without "]" is refused.
    CTypeDesc flat;
    // Extra text and by-reference belong to single members: "x" goes to the first, and "^Byref" at
    // the end marks just the second.
    EXPECT_TRUE(flat.StructureFromText(W("[P]a,b%%x%%Int!c,d%%Char^Byref")));
    ASSERT_EQ(2u, flat.Structure->members.size());
    EXPECT_EQ("x", Str(flat.Structure->members[0]->ExtraText));
    EXPECT_EQ(1u, flat.Structure->members[1]->ByRef);
    EXPECT_FALSE(flat.StructureFromText(W("[P a,b%%Int")));
}

TEST(TypeDescTest, ConstructorsAndDeepCopies)
{
    struct Case {
        const char* keyword;
        uint32_t code;
    };
    // The constructor's keywords are a different set from those of the text form. They ignore case
    // and accept longer names such as "structure", yet "VOID" gives Unknown here while "Void" in a
    // text reads as kTypeVoid.
    const Case keywords[] = {
        {"INT", kTypeInt},        {"int", kTypeInt},           {"Float", kTypeReal},
        {"TEXT", kTypeString},    {"char", kTypeChar},         {"BOOL", kTypeBool},
        {"date", kTypeDate},      {"CURRENCY", kTypeCurrency}, {"structure", kTypeStructure},
        {"Enumeration", kTypeEnumeration}, {"OBJECT", kTypeObject}, {"VOID", kTypeUnknown},
    };
    for (const Case& c : keywords) {
        SCOPED_TRACE(c.keyword);
        const CTypeDesc type(CText(c.keyword), 1, false);
        EXPECT_EQ(c.code, type.TypeCode);
        EXPECT_EQ(1u, type.ByRef);
        // The two lists exist exactly for their own kinds, so other code has to test them for null
        // before use.
        EXPECT_EQ(c.code == kTypeEnumeration, type.Enumeration != nullptr);
        EXPECT_EQ(c.code == kTypeStructure, type.Structure != nullptr);
        EXPECT_FALSE(type.IsArray());
    }

    CTypeDesc source(kTypeStructure, W("D"), W("N"));
    source.Structure->members.push_back(std::make_unique<CTypeDesc>(kTypeInt, 0, true));
    source.Structure->members[0]->AddBound(0, 3);
    // Gives a structure an enumeration list as well, a state the constructors do not produce, to
    // show which of the two the copy follows.
    source.Enumeration = std::make_unique<std::vector<CEnumMember>>();
    source.Enumeration->push_back({W("A"), 1});
    CTypeDesc copy(source);
    EXPECT_EQ(kTypeEnumeration, copy.TypeCode);  // an enumeration list decides the code
    // Changes the source after the copy was made. The copied member still has one bound, which
    // proves that members are duplicated and not shared; the source's two bounds are used again
    // below.
    source.Structure->members[0]->AddBound(1, 1);
    EXPECT_EQ(1u, copy.Structure->members[0]->BoundCount());
    EXPECT_EQ("D", Str(copy.Description));

    // Clear goes back to kTypeVoid and drops the structure along with the texts.
    copy.Clear();
    EXPECT_EQ(kTypeVoid, copy.TypeCode);
    EXPECT_EQ(nullptr, copy.Structure);
    EXPECT_TRUE(copy.Description.IsEmpty());

    CTypeDesc bounds;
    bounds.CopyBounds(*source.Structure->members[0]);
    EXPECT_EQ(2u, bounds.BoundCount());
    // Clearing empties the list but the descriptor stays an array. Copying the bounds of a
    // descriptor that is no array, as below, is what takes the array state away.
    bounds.ClearBounds();
    EXPECT_TRUE(bounds.IsArray());
    EXPECT_EQ(0u, bounds.BoundCount());
    bounds.CopyBounds(CTypeDesc());
    EXPECT_FALSE(bounds.IsArray());
}

}  // namespace
