// Value items: the text forms of each kind of value, the factory, clones,
// structures, arrays with their index layout, and variable references.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "objects/metaobj/MetaObjectItem.h"

using namespace MetaObj;

namespace {

std::unique_ptr<CMetaObjectItem> Make(uint32_t code)
{
    return std::unique_ptr<CMetaObjectItem>(CreateMetaObjectItem(CTypeDesc(code, 0, false)));
}

CWideText Wide(const char* text) { return CWideText::ConstructFromNarrow(text); }

// Three outcomes keep failures readable: the narrow text, "" for an empty text, and "(wide)" for
// one with characters that have no narrow form.
std::string Narrow(const CWideText& text)
{
    const char* narrow = text.GetNarrow();
    return narrow != nullptr ? narrow : text.IsEmpty() ? "" : "(wide)";
}

std::string TextOf(const CMetaObjectItem& item)
{
    // Filled beforehand so that an item with an empty text proves that GetText overwrites the
    // output.
    CWideText out = Wide("stale");
    item.GetText(out);
    return Narrow(out);
}

// Returns a plain pointer because AddMember and SetElementAt take the item over.
CMetaObjectItem* NewInt(int32_t value)
{
    auto* item = new CMetaObjectInt();
    item->SetValue(value);
    return item;
}

// An integer-array descriptor of the given (lower, count) dimensions.
CTypeDesc ArrayDesc(std::initializer_list<std::pair<int32_t, int32_t>> bounds)
{
    // The array flag is set even for an empty list, so ArrayDesc({}) describes an array without
    // dimensions. Each pair is a lower bound and a count: {5, 4} means the indices 5 to 8.
    CTypeDesc desc(kTypeInt, 0, true);
    for (const auto& [lower, count] : bounds)
        desc.AddBound(lower, count);
    return desc;
}

}  // namespace

TEST(MetaObjectItemTest, EachKindReadsAndWritesItsTextForm)
{
    struct Case {
        uint32_t code;
        std::u16string input;
        const char* text;
    };
    // Integers skip leading blanks, take a sign and stop at the first other character. Without
    // digits they give 0, and beyond 32 bits they stop at the limit, so 99999999999 reads as
    // 2147483647. Booleans are true only for the exact text "true". Void and object items ignore
    // the input, and a structure answers with a fixed word. The single byte \xe9 is the Latin-1
    // form of its character.
    const Case cases[] = {
        {kTypeInt, u"42abc", "42"},
        {kTypeInt, u"", "0"},
        {kTypeInt, u" \t-17x", "-17"},
        {kTypeInt, u"+8", "8"},
        {kTypeInt, u"abc", "0"},
        {kTypeInt, u"99999999999", "2147483647"},
        {kTypeInt, u"-99999999999", "-2147483648"},
        {kTypeReal, u"2.5", "2.500000"},
        {kTypeReal, u"", "0.000000"},
        {kTypeReal, u"x1", "0.000000"},
        {kTypeReal, u" -1.25e2z", "-125.000000"},
        {kTypeReal, u"3.5\u0100", "3.500000"},  // no narrow form: the number still reads
        {kTypeBool, u"true", "true"},
        {kTypeBool, u"True", "false"},
        {kTypeBool, u"1", "false"},
        {kTypeBool, u"true ", "false"},
        {kTypeChar, u"xyz", "x"},
        {kTypeChar, u"", ""},
        {kTypeString, u"a b\u00e9", "a b\xe9"},
        {kTypeDate, u"2026-12-15", "2026-12-15"},
        {kTypeCurrency, u"12.50", "12.50"},
        {kTypeEnumeration, u"-3q", "-3"},
        {kTypeVoid, u"ignored", ""},
        {kTypeStructure, u"ignored", "structure"},
        {kTypeObject, u"12345", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " input " << Narrow(CWideText().Assign(c.input.c_str())));
        auto item = Make(c.code);
        ASSERT_NE(nullptr, item);
        CWideText input;
        input.Assign(c.input.c_str());
        item->SetText(input);
        EXPECT_EQ(c.text, TextOf(*item));
    }

    // The values behind the texts.
    auto integer = Make(kTypeInt);
    integer->SetValueFromText(Wide("42abc"));
    EXPECT_EQ(42, static_cast<CMetaObjectInt&>(*integer).GetValue());
    auto boolean = Make(kTypeBool);
    boolean->SetValueFromText(Wide("True"));
    EXPECT_EQ(0, static_cast<CMetaObjectBool&>(*boolean).GetValue());
    static_cast<CMetaObjectBool&>(*boolean).SetValue(2);  // only 1 is true
    EXPECT_EQ("false", TextOf(*boolean));
    auto character = Make(kTypeChar);
    character->SetValueFromText(Wide("q"));
    // An empty text must clear the q stored just before, down to the value 0.
    character->SetValueFromText(CWideText());
    EXPECT_EQ(0, static_cast<CMetaObjectChar&>(*character).GetValue());
}

TEST(MetaObjectItemTest, FactoryMakesTheItemOfEachTypeCodeWithACopyOfTheDescriptor)
{
    struct Case {
        uint32_t code;
        // A reference is enough, since type_info objects last until the program ends.
        const std::type_info& made;
        const char* format;
    };
    const Case cases[] = {
        {kTypeVoid, typeid(CMetaObjectVoid), ""},
        {kTypeInt, typeid(CMetaObjectInt), "%d"},
        {kTypeReal, typeid(CMetaObjectReal), "%f"},
        {kTypeString, typeid(CMetaObjectString), ""},
        {kTypeChar, typeid(CMetaObjectChar), ""},
        {kTypeBool, typeid(CMetaObjectBool), ""},
        {kTypeDate, typeid(CMetaObjectDate), ""},
        {kTypeCurrency, typeid(CMetaObjectCurrency), ""},
        {kTypeStructure, typeid(CMetaObjectStruct), ""},
        {kTypeEnumeration, typeid(CMetaObjectEnum), ""},
        {kTypeObject, typeid(CMetaObjectObject), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto item = Make(c.code);
        ASSERT_NE(nullptr, item);
        // Applied to a reference to the polymorphic base, typeid gives the class that was really
        // made, so a wrong subclass cannot pass.
        const CMetaObjectItem& made = *item;
        EXPECT_EQ(c.made, typeid(made));
        EXPECT_TRUE(item->IsOfType(c.code));
        // Only Int and Real items carry a format; the others leave it empty.
        EXPECT_EQ(c.format, Narrow(item->GetFormat()));
        // A new item is inbound with its flags off; the clone test sets other values than these
        // defaults.
        EXPECT_EQ(kDirectionInBound, item->GetDirection());
        EXPECT_FALSE(item->IsOptional() || item->IsOmitted() || item->IsValueSet() || item->IsVariant() ||
                     item->IsEmpty() || item->HasReference());
    }
    // Codes without an item class give null instead of some default item, so callers of the
    // factory must check.
    for (uint32_t code : {8u, 9u, 15u, kTypeUnknown, 0x1234u})
        EXPECT_EQ(nullptr, Make(code)) << code;

    // The descriptor is copied deeply; a structure starts without members
    // whatever its descriptor lists.
    CTypeDesc structure(kTypeStructure, 0, false);
    // The "!" separates two member entries. The checks below expect both in the copied descriptor,
    // while the made item has no members of its own.
    ASSERT_TRUE(structure.StructureFromText(Wide("[P]a,b%%x%%Int!c,d%%y%%Int")));
    const std::unique_ptr<CMetaObjectItem> made(CMetaObject().CreateItem(structure));
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(0u, static_cast<CMetaObjectStruct&>(*made).MemberCount());
    ASSERT_NE(nullptr, made->GetTypeDesc().Structure);
    // Different addresses show that the structure part was copied and is not shared.
    EXPECT_NE(structure.Structure.get(), made->GetTypeDesc().Structure.get());
    EXPECT_EQ(2u, made->GetTypeDesc().Structure->members.size());
}

TEST(MetaObjectItemTest, FactoryMakesArrayItemsFromTheNativeTypeTheDescriptionOrTheDimensions)
{
    struct Case {
        const char* nativeType;
        const char* description;
        bool dimensions;
        bool array;
    };
    // Each sign of an array is tried alone: VT_ARRAY in the native type, "array" in the
    // description, or a dimension. One of them is enough.
    const Case cases[] = {
        {"VT_ARRAY|VT_I4", "", false, true},
        {"", "int array", false, true},
        {"vt_array", "Array of int", false, false},  // both tests count letter case
        {"", "", true, true},
        {"", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nativeType + std::string(" / ") + c.description);
        CTypeDesc desc(kTypeInt, Wide(c.description), Wide(c.nativeType));
        if (c.dimensions)
            desc.AddBound(0, 2);
        std::unique_ptr<CMetaObjectItem> item(CreateMetaObjectItem(desc));
        ASSERT_NE(nullptr, item);
        auto* array = dynamic_cast<CMetaObjectArray*>(item.get());
        EXPECT_EQ(c.array, array != nullptr);
        if (array != nullptr) {
            // The text of an array item is its native type name, so the arrays made without one
            // read as "".
            EXPECT_EQ(c.nativeType, TextOf(*array));
            EXPECT_EQ(0u, array->GetElementCount());  // no table before SetupFromTypeDesc
        }
    }
    // An array of a code no scalar item holds is still an array.
    CTypeDesc unknown(kTypeUnknown, 0, true);
    std::unique_ptr<CMetaObjectItem> item(CreateMetaObjectItem(unknown));
    EXPECT_NE(nullptr, dynamic_cast<CMetaObjectArray*>(item.get()));
}

TEST(MetaObjectItemTest, ClonesCopyEveryFieldAndOwnTheirOwnValues)
{
    CMetaObjectStruct original;
    // The direction and the flags set here differ from those a new item starts with, so a field
    // the clone forgot would show.
    original.SetName(Wide("point"));
    original.SetReference(Wide("<@VAR x>"));
    original.SetDirection(kDirectionInOutBound);
    original.SetOptional(true);
    original.SetOmitted(true);
    original.SetValueSet(true);
    original.SetVariant(true);
    original.SetEmpty(true);
    original.GetTypeDesc().EnumerationFromText(Wide("a=1"));
    original.AddMember(NewInt(5));
    // The pointer stays usable after AddMember for the change below, as the structure keeps the
    // item alive.
    auto* text = new CMetaObjectString();
    text->SetValue(Wide("x"));
    original.AddMember(text);

    std::unique_ptr<CMetaObjectItem> copy(original.Clone());
    auto& clone = dynamic_cast<CMetaObjectStruct&>(*copy);
    EXPECT_EQ("point", Narrow(clone.GetName()));
    EXPECT_EQ("<@VAR x>", Narrow(clone.GetReference()));
    EXPECT_EQ(kDirectionInOutBound, clone.GetDirection());
    EXPECT_TRUE(clone.IsOptional() && clone.IsOmitted() && clone.IsValueSet() && clone.IsVariant() &&
                clone.IsEmpty());
    ASSERT_NE(nullptr, clone.GetTypeDesc().Enumeration);
    EXPECT_NE(original.GetTypeDesc().Enumeration.get(), clone.GetTypeDesc().Enumeration.get());

    // The members are copies: changing the original's leaves the clone's.
    ASSERT_EQ(2u, clone.MemberCount());
    EXPECT_NE(original.MemberAt(0), clone.MemberAt(0));
    // Changed only after cloning, so shared members would show 6 and "changed" in the clone.
    static_cast<CMetaObjectInt*>(original.MemberAt(0))->SetValue(6);
    text->SetValue(Wide("changed"));
    EXPECT_EQ("5", TextOf(*clone.MemberAt(0)));
    EXPECT_EQ("x", TextOf(*clone.MemberAt(1)));
    EXPECT_EQ(nullptr, clone.MemberAt(2));

    // Scalars of every kind copy their value and keep their class.
    for (uint32_t code : {kTypeInt, kTypeReal, kTypeString, kTypeChar, kTypeBool, kTypeDate, kTypeCurrency,
                          kTypeEnumeration}) {
        auto item = Make(code);
        // One text serves all these kinds; the clone is compared with whatever the original shows,
        // such as "7.000000" for a real and "false" for a boolean.
        item->SetText(Wide("7"));
        std::unique_ptr<CMetaObjectItem> scalar(item->Clone());
        const CMetaObjectItem& made = *item;
        const CMetaObjectItem& copied = *scalar;
        EXPECT_EQ(typeid(made), typeid(copied)) << code;
        EXPECT_EQ(TextOf(*item), TextOf(*scalar)) << code;
        EXPECT_EQ(Narrow(item->GetFormat()), Narrow(scalar->GetFormat())) << code;
    }
}

TEST(MetaObjectItemTest, ArrayIndexIteratorWalksTheLastDimensionFastest)
{
    ArrayIndexIterator grid;
    // AddDimension takes inclusive bounds: 1 to 2 and 0 to 2 give 2 x 3 = 6 tuples, with the
    // second index moving at each step.
    grid.AddDimension(1, 2);
    grid.AddDimension(0, 2);
    std::string walked;
    uint32_t steps = 0;
    for (; !grid.Done(); grid.Next(), ++steps) {
        EXPECT_EQ(steps, grid.Position());
        walked += std::to_string(grid.Index(0)) + std::to_string(grid.Index(1)) + " ";
    }
    EXPECT_EQ("10 11 12 20 21 22 ", walked);
    grid.Next();  // a done counter stays done
    EXPECT_TRUE(grid.Done());
    // One past the last position, which is why a finished iterator fits no element in a table of
    // the same size.
    EXPECT_EQ(6u, grid.Position());

    ArrayIndexIterator none;  // no dimensions: one tuple
    EXPECT_FALSE(none.Done());
    none.Next();
    EXPECT_TRUE(none.Done());

    ArrayIndexIterator empty;  // an empty dimension: no tuple
    // The upper index 2 lies below the lower index 3, so the range is empty and the iterator is
    // done before the first step.
    empty.AddDimension(3, 2);
    EXPECT_TRUE(empty.Done());
}

TEST(MetaObjectItemTest, ArrayElementsLieInTheOrderTheIteratorWalks)
{
    CMetaObjectArray array;
    // Three indices from 1 and two from 0 make 6 positions, all null until set.
    ASSERT_TRUE(array.SetupFromTypeDesc(ArrayDesc({{1, 3}, {0, 2}})));
    ASSERT_EQ(6u, array.GetElementCount());
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(nullptr, array.ElementAt(i));
    EXPECT_EQ(2u, array.GetDimensionCount());
    int32_t lower = 0, count = 0;
    ASSERT_TRUE(array.GetBound(0, lower, count));
    EXPECT_EQ(1, lower);
    EXPECT_EQ(3, count);

    ArrayIndexIterator it;
    it.AddDimension(1, 3);
    it.AddDimension(0, 1);
    // Each element holds its own position, so a text read back names the place it came from.
    for (; !it.Done(); it.Next())
        ASSERT_TRUE(array.SetElementAt(NewInt(static_cast<int32_t>(it.Position())), it));

    // Indices come last dimension first.
    const auto at = [&](std::initializer_list<int32_t> indices) {
        // The position is (first - 1) * 2 + second, with the indices given in reverse: {1, 3} is
        // first 3, second 1, position 5, and {1, 2} is position 3.
        CMetaObjectItem* element = array.GetElement(indices);
        return element ? TextOf(*element) : std::string("null");
    };
    EXPECT_EQ("0", at({0, 1}));
    EXPECT_EQ("5", at({1, 3}));
    EXPECT_EQ("3", at({1, 2}));
    EXPECT_EQ("null", at({2, 1}));  // 2 lies outside the second dimension
    EXPECT_EQ("null", at({0, 0}));  // 0 lies below the first
    EXPECT_EQ("null", at({0, 4}));
    // Too few or too many indices find nothing, rather than being filled up or cut.
    EXPECT_EQ("null", at({1}));
    EXPECT_EQ("null", at({0, 1, 1}));
    // Checks both lookups against each other over the whole table; the indices are swapped because
    // GetElement wants the last dimension first.
    for (ArrayIndexIterator walk = [] {
             ArrayIndexIterator w;
             w.AddDimension(1, 3);
             w.AddDimension(0, 1);
             return w;
         }();
         !walk.Done(); walk.Next())
        EXPECT_EQ(array.GetElementAt(walk), array.GetElement({walk.Index(1), walk.Index(0)}));

    // Past the table the caller keeps the item.
    EXPECT_FALSE(array.SetElementAt(array.ElementAt(0), it));
    // The iterator is done at position 6, and the table ends at 5.
    EXPECT_EQ(nullptr, array.GetElementAt(it));

    // A clone holds copies of the elements, null staying null.
    array.SetElementAt(nullptr, [] {
        // This iterator has another shape than the table but stands at position 0, and the
        // position picks the element to clear.
        ArrayIndexIterator first;
        first.AddDimension(0, 5);
        return first;
    }());
    // Changes the native type name and leaves the elements alone.
    array.SetValueFromText(Wide("VT_ARRAY"));
    std::unique_ptr<CMetaObjectItem> copy(array.Clone());
    auto& clone = dynamic_cast<CMetaObjectArray&>(*copy);
    ASSERT_EQ(6u, clone.GetElementCount());
    EXPECT_EQ(nullptr, clone.ElementAt(0));
    EXPECT_NE(array.ElementAt(5), clone.ElementAt(5));
    EXPECT_EQ("5", TextOf(*clone.ElementAt(5)));
    EXPECT_EQ("VT_ARRAY", TextOf(clone));

    // The clone must keep its table when the original drops its own.
    array.ReleaseValue();
    EXPECT_EQ(0u, array.GetElementCount());
    EXPECT_EQ(6u, clone.GetElementCount());
}

TEST(MetaObjectItemTest, ArraySetupRefusesDescriptorsWithoutElements)
{
    CMetaObjectArray array;
    EXPECT_FALSE(array.SetupFromTypeDesc(CTypeDesc(kTypeInt, 0, false)));
    EXPECT_FALSE(array.SetupFromTypeDesc(ArrayDesc({})));
    EXPECT_FALSE(array.SetupFromTypeDesc(ArrayDesc({{0, 3}, {0, 0}})));
    // Two negative counts multiply to +4, so a test of the product alone would not catch them.
    EXPECT_FALSE(array.SetupFromTypeDesc(ArrayDesc({{0, -2}, {0, -2}})));
    // This size does not fit the 32-bit element count: 0x10000 * 0x10000 * 2 is 2^33, which wraps
    // to 0 in 32 bits.
    EXPECT_FALSE(array.SetupFromTypeDesc(ArrayDesc({{0, 0x10000}, {0, 0x10000}, {0, 2}})));
    EXPECT_EQ(0u, array.GetElementCount());

    // A new setup replaces the old table.
    ASSERT_TRUE(array.SetupFromTypeDesc(ArrayDesc({{0, 2}})));
    ArrayIndexIterator it;
    it.AddDimension(0, 1);
    array.SetElementAt(NewInt(1), it);
    ASSERT_TRUE(array.SetupFromTypeDesc(ArrayDesc({{5, 4}})));
    // The table has the new size, and the element put at position 0 before is gone with the old
    // one.
    EXPECT_EQ(4u, array.GetElementCount());
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(nullptr, array.ElementAt(i));
    int32_t lower = 0, count = 0;
    ASSERT_TRUE(array.GetBound(0, lower, count));
    EXPECT_EQ(5, lower);
    EXPECT_EQ(4, count);
}

TEST(MetaObjectItemTest, VariableReferencesAreWrittenAndReadBack)
{
    CMetaObjectString item;
    EXPECT_EQ(1, item.SetVariableReference(Wide("x"), Wide("user")));
    EXPECT_EQ("<@VARPARAM NAME=\"x\" SCOPE=\"user\">", Narrow(item.GetReference()));

    struct Case {
        const char* reference;
        bool found;
        const char* name;
        const char* scope;
    };
    // A name is required. A scope is optional, and its output stays as it was when the scope is
    // missing or its quote is not closed. Quotes may be left out, and the lowercase spelling is
    // read too. The tag must start the text and must be closed.
    const Case cases[] = {
        {"<@VARPARAM NAME=\"x\" SCOPE=\"user\">", true, "x", "user"},
        {"<@VARPARAM NAME=x SCOPE=user>", true, "x", "user"},
        {"<@varparam name=\"a b\" scope=\"request\">", true, "a b", "request"},
        {"<@VARPARAM NAME=\"x\">", true, "x", "kept"},
        {"<@VARPARAM NAME=x>", true, "x", "kept"},
        {"<@VARPARAM NAME=\"x\" SCOPE=\"open>", true, "x", "kept"},
        {"<@VARPARAM SCOPE=\"user\">", false, "", "kept"},
        {"<@VARPARAM NAME=\"x", false, "", "kept"},
        {"<@VARPARAM NAME=x", false, "", "kept"},
        {"<@VAR NAME=\"x\">", false, "", "kept"},
        {" <@VARPARAM NAME=\"x\">", false, "", "kept"},
        {"", false, "", "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        item.SetReference(Wide(c.reference));
        CWideText name, scope = Wide("kept");
        EXPECT_EQ(c.found, item.GetVariableReference(name, scope));
        EXPECT_EQ(c.name, Narrow(name));
        EXPECT_EQ(c.scope, Narrow(scope));
        // IsVariableReference looks only at how the text begins, so an unclosed tag counts as a
        // reference although no name can be read from it.
        EXPECT_EQ(std::string(c.reference).rfind("<@VARPA", 0) == 0 || std::string(c.reference).rfind("<@varpa", 0) == 0,
                  item.IsVariableReference());
    }

    // Names of any length and of characters beyond Latin-1 go both ways.
    const std::u16string longName = std::u16string(5000, u'n') + u"\u0416";
    CWideText wideName;
    wideName.Assign(longName.c_str());
    item.SetVariableReference(wideName, Wide("app"));
    CWideText name, scope;
    ASSERT_TRUE(item.GetVariableReference(name, scope));
    // Compared as wide text, because the Cyrillic letter at the end has no Latin-1 form.
    EXPECT_EQ(0, name.Compare(longName.c_str()));
    EXPECT_EQ("app", Narrow(scope));
}
