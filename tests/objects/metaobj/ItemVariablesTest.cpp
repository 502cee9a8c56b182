// Variables and value items on a real server object and request: texts,
// documents, arrays, structures and objects into items and back, the
// arguments a method call fills from references, and the object handles
// that object variables hold.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "base/HandleRegistry.h"
#include "dom/Dom.h"
#include "metatags/TagRequest.h"
#include "objects/metaobj/ItemVariables.h"
#include "objects/metaobj/MetaObject.h"
#include "objects/metaobj/MetaObjectItem.h"
#include "objects/metaobj/handlerlib/TestHandler.h"
#include "variables/Variable.h"

using namespace MetaObj;
using requestfixture::kLocalKey;
using requestfixture::kUserKey;
using tagrequest::Str;
using tagrequest::Text;

namespace {

// The status expected when a value and an item do not fit. A refusal by the store itself is
// checked only as nonzero.
constexpr int32_t kRefused = errnum::kMethodParameters;

// A handler object that counts its uses: the creator holds the first; the
// last Release deletes it and says so.
struct HandlerUses {
    int count = 0;
    // Lives outside the handler so that a test can still read it after the handler has deleted
    // itself.
    bool ended = false;
};

// Must be made with new, since the last Release deletes the object, and its HandlerUses must
// outlive it. The tests declare the uses before the items that hold the handler, so the items are
// destroyed first.
class CountedHandler : public testhandler::TestHandler {
public:
    explicit CountedHandler(HandlerUses& uses) : m_uses(uses) { m_uses.count = 1; }
    Status AddRef() override
    {
        ++m_uses.count;
        return kStatusOk;
    }
    Status Release() override
    {
        if (--m_uses.count > 0)
            return kStatusOk;
        // Written before the deletion because m_uses is a member and cannot be read afterwards.
        m_uses.ended = true;
        delete this;
        return kStatusReleased;
    }

private:
    HandlerUses& m_uses;
};

// The caller owns the item, a scalar without dimensions. The factory gives null for a code it has
// no item for, and the tests here pass only codes it knows.
std::unique_ptr<CMetaObjectItem> MakeItem(uint32_t code)
{
    return std::unique_ptr<CMetaObjectItem>(CreateMetaObjectItem(CTypeDesc(code, 0, false)));
}

// An array item of the code with the given counts as its dimensions, its
// table made; elements from values in position order ("" leaves a hole).
std::unique_ptr<CMetaObjectArray> MakeArray(uint32_t code, std::vector<int32_t> counts,
                                            const std::vector<std::string>& values = {})
{
    CTypeDesc type(code, 0, true);
    ArrayIndexIterator at;
    for (const int32_t count : counts) {
        // AddBound takes a lower bound and a count, AddDimension a lower and an upper index. For
        // counts {3, 2} the descriptor gets (0, 3) and (0, 2), the iterator 0 to 2 and 0 to 1.
        type.AddBound(0, count);
        at.AddDimension(0, count - 1);
    }
    std::unique_ptr<CMetaObjectArray> array(
        dynamic_cast<CMetaObjectArray*>(CreateMetaObjectItem(type)));
    // The element table comes from this call, not from the factory. It fails when the counts give
    // no elements, and the caller then gets null.
    if (array == nullptr || !array->SetupFromTypeDesc(type))
        return nullptr;
    for (const std::string& value : values) {
        if (!value.empty()) {
            std::unique_ptr<CMetaObjectItem> element = MakeItem(code);
            element->SetValueFromText(CWideText::ConstructFromNarrow(value.c_str()));
            // The array owns the element only when it accepts it, so the pointer is released after
            // success; a refused element is deleted with its unique_ptr.
            if (array->SetElementAt(element.get(), at))
                element.release();
        }
        // Steps for holes too, so later values keep their place: {"a", "b", "c", "", "e", "f"} in
        // a 3 x 2 table leaves position 3, index (1, 1), without an element.
        at.Next();
    }
    return array;
}

// A text without a narrow form also gives "", so several tests check IsEmpty beside it.
std::string ValueOf(const CMetaObjectItem& item)
{
    CWideText text;
    item.GetValueAsText(text);
    return text.GetNarrow() == nullptr ? "" : text.GetNarrow();
}

// Every element of an array item in position order, "-" for a hole.
std::string Elements(const CMetaObjectArray& array)
{
    std::string out;
    for (uint32_t i = 0; i < array.GetElementCount(); ++i) {
        const CMetaObjectItem* element = array.ElementAt(i);
        out += (i == 0 ? "" : ",") + (element == nullptr ? std::string("-") : ValueOf(*element));
    }
    return out;
}

// The fixture joins the request's stores to the conversions: PutLocalGrid prepares array
// variables, ToItem looks a variable up and turns it into an item, and Grid and Handle read back
// what AssignMetaItemToVariable stored.
class ItemVariables : public tagrequest::TagRequest {
protected:
    // A local array of rows x columns data cells, cell (r, c) holding "rc".
    void PutLocalGrid(const char* name, int32_t rows, int32_t columns)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
        // an incomplete array.
        ASSERT_TRUE(LocalScope().CreateArray(nullptr, name, kLocalKey, rows, columns));
        std::unique_ptr<Variable> copy;
        ASSERT_TRUE(LocalScope().GetVariable(name, kLocalKey, &copy));
        // Both loops run from 0 and include the upper count, so row 0 and column 0 are filled
        // besides the data cells. A 3 x 1 grid gets rows 0 to 3 and columns 0 to 1; its data cells
        // are "11", "21" and "31".
        for (int32_t r = 0; r <= rows; ++r)
            for (int32_t c = 0; c <= columns; ++c) {
                const std::string cell = std::to_string(r) + std::to_string(c);
                ASSERT_EQ(1, LocalScope().SetArrayCell(copy.get(), r, c, cell.data(),
                                                       static_cast<uint32_t>(cell.size())));
            }
    }
    std::unique_ptr<Variable> Find(VariableStore& store, const char* key, const char* name)
    {
        std::unique_ptr<Variable> copy;
        store.GetVariable(name, key, &copy);
        return copy;
    }
    // A stored array's cells row by row, rows separated by "/".
    std::string Grid(VariableStore& store, const char* key, const char* name)
    {
        std::unique_ptr<Variable> copy = Find(store, key, name);
        if (!IsArray(copy.get()))
            return "<no array>";
        const auto& grid = static_cast<const Array&>(*copy);
        std::string out;
        // Starts at row 0 and column 0, so the heading cells show: one data row under columns a
        // and b reads ",a,b/,5,x", with an empty corner cell and an empty column 0.
        for (int32_t r = 0; r <= grid.GetLastRow(); ++r) {
            out += r == 0 ? "" : "/";
            for (int32_t c = 0; c <= grid.GetLastCol(); ++c)
                out += (c == 0 ? "" : ",") +
                       std::string(grid.GetCellData(r, c), grid.GetCellLength(r, c));
        }
        return out;
    }
    int32_t ToItem(VariableStore& store, const char* key, const char* name, CMetaObjectItem& item)
    {
        std::unique_ptr<Variable> copy = Find(store, key, name);
        // -1 means that the variable was not there and the conversion did not run.
        return copy == nullptr ? -1 : VariableToItem(*copy, item);
    }
    // An object item holding a use of a new counted handler.
    std::unique_ptr<CMetaObjectItem> MakeObjectItem(HandlerUses& uses)
    {
        std::unique_ptr<CMetaObjectItem> item = MakeItem(kTypeObject);
        // The item takes over the creator's use, so the count stays 1. The cast to a reference
        // throws if the factory made another class.
        dynamic_cast<CMetaObjectObject&>(*item).AttachHandler(new CountedHandler(uses));
        item->SetValueSet(true);
        return item;
    }
    std::string Handle(VariableStore& store, const char* key, const char* name)
    {
        return Stored(store, key, name);
    }
};

// ---- Texts ------------------------------------------------------------------

TEST(ItemTexts, ScalarTypesConvertAndOthersAreRefused)
{
    struct Case {
        uint32_t code;
        bool isArray;
        const char* in;
        // Expected from ItemFromText and from ItemToText alike.
        int32_t result;
        // Compared only when result is 0.
        const char* out;
    };
    // Integers read their leading digits, so "42abc" gives 42, and an empty text gives 0 without
    // an error. Reals come back with six decimals, and a character item keeps the first character.
    // Void, structure and object items refuse text, and so do arrays, even of a type whose scalar
    // accepts it.
    const Case cases[] = {
        {kTypeInt, false, "42abc", 0, "42"},
        {kTypeInt, false, "", 0, "0"},
        {kTypeReal, false, "2.5", 0, "2.500000"},
        {kTypeString, false, "two words", 0, "two words"},
        {kTypeChar, false, "xyz", 0, "x"},
        {kTypeBool, false, "true", 0, "true"},
        {kTypeDate, false, "2026-12-15", 0, "2026-12-15"},
        {kTypeCurrency, false, "9.95", 0, "9.95"},
        {kTypeEnumeration, false, "-7", 0, "-7"},
        {kTypeVoid, false, "x", kRefused, ""},
        {kTypeStructure, false, "x", kRefused, ""},
        {kTypeObject, false, "x", kRefused, ""},
        {kTypeInt, true, "1", kRefused, ""},
        {kTypeString, true, "x", kRefused, ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CMetaObjectItem> item(CreateMetaObjectItem(CTypeDesc(c.code, 0, c.isArray)));
        ASSERT_NE(nullptr, item) << c.code;
        EXPECT_EQ(c.result, ItemFromText(Text(c.in), *item)) << c.code << " " << c.in;
        CText out("unchanged");
        EXPECT_EQ(c.result, ItemToText(*item, out)) << c.code;
        if (c.result == 0) {
            EXPECT_EQ(c.out, Str(out)) << c.code << " " << c.in;
        }
    }
}

TEST(ItemTexts, GridSizeFollowsTheDimensions)
{
    struct Case {
        std::vector<int32_t> counts;
        bool isArray;
        uint32_t code;
        int32_t rows;
        int32_t columns;
    };
    // One dimension counts as a single column, so {3} gives 3 x 1, and a scalar gives 1 x 1. Three
    // dimensions, none at all, or structure elements have no grid and give 0 x 0.
    const Case cases[] = {
        {{}, false, kTypeInt, 1, 1},
        {{3}, true, kTypeInt, 3, 1},
        {{3, 2}, true, kTypeString, 3, 2},
        {{2, 2, 2}, true, kTypeInt, 0, 0},
        {{}, true, kTypeInt, 0, 0},
        {{3}, true, kTypeStructure, 0, 0},
    };
    for (const Case& c : cases) {
        CTypeDesc type(c.code, 0, c.isArray);
        for (const int32_t count : c.counts)
            type.AddBound(1, count);
        // A string item carries each of these descriptors, even the array ones, so the size must
        // come from the descriptor and not from the item's class. The bounds start at 1, which
        // must not change it: (1, 3) still gives 3 rows.
        CMetaObjectString item;
        item.GetTypeDesc() = type;
        // Starts at -1 so that an expected 0 proves the function wrote it.
        int32_t rows = -1;
        int32_t columns = -1;
        GetItemGridSize(item, rows, columns);
        EXPECT_EQ(c.rows, rows) << c.counts.size();
        EXPECT_EQ(c.columns, columns) << c.counts.size();
    }
}

TEST(ItemTexts, VariableReferenceGivesNameAndScope)
{
    CMetaObjectInt item;
    // The old texts show that a reference of another kind clears both outputs rather than leaving
    // them.
    CText name("old");
    CText scope("old");
    item.SetReference(CWideText::ConstructFromNarrow("<@VAR total>"));
    GetItemVariableReference(item, name, scope);
    EXPECT_EQ("", Str(name));
    EXPECT_EQ("", Str(scope));
    CText reference;
    GetItemReferenceText(item, reference);
    EXPECT_EQ("<@VAR total>", Str(reference));

    item.SetVariableReference(CWideText::ConstructFromNarrow("total"),
                              CWideText::ConstructFromNarrow("user"));
    GetItemVariableReference(item, name, scope);
    EXPECT_EQ("total", Str(name));
    EXPECT_EQ("user", Str(scope));
}

// ---- Variables into items ---------------------------------------------------

TEST_F(ItemVariables, TextScalarsFillScalarItems)
{
    PutLocal("n", "17");
    PutLocal("blank", "");
    PutLocal("context", "0BADF00D", VAR_NO_REPLACE | VAR_TRANSIENT | VAR_SCRIPT_CONTEXT);

    std::unique_ptr<CMetaObjectItem> number = MakeItem(kTypeInt);
    EXPECT_EQ(0, ToItem(LocalScope(), kLocalKey, "n", *number));
    EXPECT_EQ("17", ValueOf(*number));
    EXPECT_FALSE(number->IsEmpty());

    // The item still holds 17 here. An empty text must reset it to 0 and set the empty flag, which
    // tells a missing value from a real 0.
    EXPECT_EQ(0, ToItem(LocalScope(), kLocalKey, "blank", *number));
    EXPECT_EQ("0", ValueOf(*number));
    EXPECT_TRUE(number->IsEmpty());

    std::unique_ptr<CMetaObjectArray> array = MakeArray(kTypeInt, {2});
    EXPECT_EQ(kRefused, ToItem(LocalScope(), kLocalKey, "n", *array));
    std::unique_ptr<CMetaObjectItem> text = MakeItem(kTypeString);
    // A String item takes plain text, so the refusal here turns on the variable's flags and not on
    // the item.
    EXPECT_EQ(kRefused, ToItem(LocalScope(), kLocalKey, "context", *text));
    std::unique_ptr<CMetaObjectItem> object = MakeItem(kTypeObject);
    EXPECT_EQ(kRefused, ToItem(LocalScope(), kLocalKey, "n", *object));
}

TEST_F(ItemVariables, DocumentScalarsFillOnlyStringItems)
{
    const std::string markup = "<order id=\"7\"><line>x</line></order>";
    std::unique_ptr<dom::Document> document = dom::Document::Parse(
        markup.data(), static_cast<uint32_t>(markup.size()), false);
    ASSERT_NE(nullptr, document);
    dom::Document empty;
    char handle[HandleRegistry::kHandleTextLength + 1];
    char emptyHandle[HandleRegistry::kHandleTextLength + 1];
    ASSERT_TRUE(HandleRegistry::Instance().Register(document.get(), kHandleKindDomDocument, handle));
    ASSERT_TRUE(HandleRegistry::Instance().Register(&empty, kHandleKindDomDocument, emptyHandle));
    PutLocal("doc", handle, VAR_DOM_DOCUMENT);
    PutLocal("empty", emptyHandle, VAR_DOM_DOCUMENT);
    PutLocal("gone", "0BADF00D", VAR_DOM_DOCUMENT);

    std::unique_ptr<CMetaObjectItem> text = MakeItem(kTypeString);
    EXPECT_EQ(0, ToItem(LocalScope(), kLocalKey, "doc", *text));
    EXPECT_EQ(markup, ValueOf(*text));
    EXPECT_FALSE(text->IsEmpty());
    // The same item still holds the markup, so the empty document must both clear the text and set
    // the empty flag.
    EXPECT_EQ(0, ToItem(LocalScope(), kLocalKey, "empty", *text));
    EXPECT_EQ("", ValueOf(*text));
    EXPECT_TRUE(text->IsEmpty());
    EXPECT_EQ(kRefused, ToItem(LocalScope(), kLocalKey, "gone", *text));

    std::unique_ptr<CMetaObjectItem> number = MakeItem(kTypeInt);
    EXPECT_EQ(kRefused, ToItem(LocalScope(), kLocalKey, "doc", *number));

    // The registry is shared by the whole process and was given plain pointers, so both documents
    // are taken out before this test destroys them.
    HandleRegistry::Instance().Unregister(document.get());
    HandleRegistry::Instance().Unregister(&empty);
}

TEST_F(ItemVariables, ArrayVariablesFillArrayItemsRowByRow)
{
    PutLocalGrid("column", 3, 1);
    PutLocalGrid("table", 3, 2);
    PutLocalGrid("nodata", 0, 2);

    // The single element is only a start; each successful fill below replaces the dimensions and
    // the table.
    std::unique_ptr<CMetaObjectArray> array = MakeArray(kTypeInt, {1});
    ASSERT_EQ(0, ToItem(LocalScope(), kLocalKey, "column", *array));
    // One data column gives one dimension. Row 0 and column 0 of the variable are left out, so
    // "01" and "10" do not appear.
    EXPECT_EQ(1u, array->GetDimensionCount());
    EXPECT_EQ("11,21,31", Elements(*array));

    ASSERT_EQ(0, ToItem(LocalScope(), kLocalKey, "table", *array));
    EXPECT_EQ(2u, array->GetDimensionCount());
    int32_t lower = -1;
    int32_t count = 0;
    ASSERT_TRUE(array->GetBound(1, lower, count));
    EXPECT_EQ(0, lower);
    EXPECT_EQ(2, count);
    EXPECT_EQ("11,12,21,22,31,32", Elements(*array));

    EXPECT_EQ(kRefused, ToItem(LocalScope(), kLocalKey, "nodata", *array));
    std::unique_ptr<CMetaObjectItem> scalar = MakeItem(kTypeInt);
    EXPECT_EQ(kRefused, ToItem(LocalScope(), kLocalKey, "table", *scalar));
    std::unique_ptr<CMetaObjectArray> structures = MakeArray(kTypeStructure, {1});
    EXPECT_EQ(kRefused, ToItem(LocalScope(), kLocalKey, "table", *structures));
}

TEST_F(ItemVariables, AnElementThatReadsNoTextEndsTheFill)
{
    PutLocalGrid("table", 2, 2);
    // Object items take no text, so the first cell's conversion fails after its element has been
    // made and put into the array.
    std::unique_ptr<CMetaObjectArray> objects = MakeArray(kTypeObject, {1});
    EXPECT_EQ(kRefused, ToItem(LocalScope(), kLocalKey, "table", *objects));
    // The element made before the failure stays in the item.
    EXPECT_NE(nullptr, objects->ElementAt(0));
    // The fill stopped at position 0, so nothing was made for cell "12".
    EXPECT_EQ(nullptr, objects->ElementAt(1));
}

// ---- Items into variables ---------------------------------------------------

TEST_F(ItemVariables, StructuresBecomeNamedColumns)
{
    CMetaObjectStruct structure;
    std::unique_ptr<CMetaObjectItem> a = MakeItem(kTypeInt);
    // ExtraText becomes the column heading in row 0 of the stored array.
    a->GetTypeDesc().ExtraText.AssignNarrow("a");
    a->SetValueFromText(CWideText::ConstructFromNarrow("5"));
    std::unique_ptr<CMetaObjectItem> b = MakeItem(kTypeString);
    b->GetTypeDesc().ExtraText.AssignNarrow("b");
    b->SetValueFromText(CWideText::ConstructFromNarrow("x"));
    // The structure takes over its members, hence the release. Their order is the column order.
    structure.AddMember(a.release());
    structure.AddMember(b.release());

    ASSERT_EQ(0, AssignMetaItemToVariable(structure, &request, "s", "user"));
    EXPECT_EQ(",a,b/,5,x", Grid(app.expiringStore, kUserKey, "s"));

    // A member that has no text ends the conversion; nothing is stored.
    structure.AddMember(MakeItem(kTypeObject).release());
    EXPECT_EQ(kRefused, AssignMetaItemToVariable(structure, &request, "t", "user"));
    EXPECT_EQ("<none>", Stored(app.expiringStore, kUserKey, "t"));
}

TEST_F(ItemVariables, ArrayItemsBecomeGridsRowByRow)
{
    std::unique_ptr<CMetaObjectArray> table =
        MakeArray(kTypeString, {3, 2}, {"a", "b", "c", "", "e", "f"});
    ASSERT_EQ(0, AssignMetaItemToVariable(*table, &request, "t", "user"));
    // The hole at (1, 1) becomes the empty last cell of the third row. Item index (0, 0) lands in
    // cell (1, 1), since row 0 and column 0 stay blank.
    EXPECT_EQ(",,/,a,b/,c,/,e,f", Grid(app.expiringStore, kUserKey, "t"));

    std::unique_ptr<CMetaObjectArray> column = MakeArray(kTypeInt, {2}, {"4", "5"});
    ASSERT_EQ(0, AssignMetaItemToVariable(*column, &request, "c", "local"));
    EXPECT_EQ(",/,4/,5", Grid(LocalScope(), kLocalKey, "c"));

    std::unique_ptr<CMetaObjectArray> cube = MakeArray(kTypeInt, {2, 2, 2});
    EXPECT_EQ(kRefused, AssignMetaItemToVariable(*cube, &request, "k", "user"));
    std::unique_ptr<CMetaObjectArray> objects = MakeArray(kTypeObject, {1});
    // An iterator without dimensions stands on its one tuple, position 0, so the object becomes
    // the first element.
    objects->SetElementAt(MakeItem(kTypeObject).release(), ArrayIndexIterator());
    EXPECT_EQ(kRefused, AssignMetaItemToVariable(*objects, &request, "o", "user"));
    EXPECT_EQ("<none>", Stored(app.expiringStore, kUserKey, "o"));
}

TEST_F(ItemVariables, ScalarItemsStoreTheirText)
{
    std::unique_ptr<CMetaObjectItem> real = MakeItem(kTypeReal);
    real->SetValueFromText(CWideText::ConstructFromNarrow("2.5"));
    ASSERT_EQ(0, AssignMetaItemToVariable(*real, &request, "r", "user"));
    // The stored text is the item's formatted value and not the text it was read from.
    EXPECT_EQ("2.500000", Stored(app.expiringStore, kUserKey, "r"));

    std::unique_ptr<CMetaObjectItem> none = MakeItem(kTypeVoid);
    // Assigned directly, a Void item is refused; StoreItemInReferencedVariable accepts one and
    // stores nothing.
    EXPECT_EQ(kRefused, AssignMetaItemToVariable(*none, &request, "v", "user"));
    EXPECT_EQ("<none>", Stored(app.expiringStore, kUserKey, "v"));
}

// ---- Objects ----------------------------------------------------------------

TEST_F(ItemVariables, ObjectVariablesOwnAReferenceOfTheirOwn)
{
    HandlerUses uses;
    std::unique_ptr<CMetaObjectItem> item = MakeObjectItem(uses);
    // Later counts are compared with this baseline because the registry is shared and may already
    // hold handles.
    const uint32_t registered = HandleRegistry::Instance().Count();

    ASSERT_EQ(0, AssignMetaItemToVariable(*item, &request, "obj", "user"));
    // One use for the item and one for the variable.
    EXPECT_EQ(2, uses.count);
    // A looked-up variable carries the handle text but no use: this one stays alive to the end of
    // the test and does not show in the counts.
    std::unique_ptr<Variable> stored = Find(app.expiringStore, kUserKey, "obj");
    ASSERT_TRUE(IsScalar(stored.get()));
    EXPECT_EQ(VAR_OBJECT | VAR_TRANSIENT, stored->GetFlags());
    const std::string first = Handle(app.expiringStore, kUserKey, "obj");
    EXPECT_EQ(8u, first.size());
    CMetaObject* object = ObjectPointerFromVariable(stored.get());
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(dynamic_cast<CMetaObjectObject&>(*item).GetHandler(), object->GetHandler());

    // Stored again: the first reference is released before the second is
    // stored, so the handler keeps two uses and the old handle goes.
    ASSERT_EQ(0, AssignMetaItemToVariable(*item, &request, "obj", "user"));
    EXPECT_EQ(2, uses.count);
    EXPECT_EQ(nullptr, LookupObjectHandle(Text(first)));
    EXPECT_NE(first, Handle(app.expiringStore, kUserKey, "obj"));
    // One handle for the variable; the replaced one is gone and the item itself adds none.
    EXPECT_EQ(registered + 1, HandleRegistry::Instance().Count());

    // A copy of the variable holds a third use under a handle of its own.
    const std::string reference = "<@__REF name=obj userref=" + std::string(kUserKey) + ">";
    // The text is a reference tag, and setting it copies the variable it names rather than the
    // tag's characters.
    ASSERT_EQ(0, app.SetVariableText(&request, "copy", "user", Text(reference)));
    EXPECT_EQ(3, uses.count);
    EXPECT_NE(Handle(app.expiringStore, kUserKey, "obj"),
              Handle(app.expiringStore, kUserKey, "copy"));

    // Each purge ends its own variable's reference.
    EXPECT_EQ(0, app.PurgeVariable(&request, "obj", "user"));
    EXPECT_EQ(2, uses.count);
    EXPECT_NE(nullptr, LookupObjectHandle(Text(Handle(app.expiringStore, kUserKey, "copy"))));
    EXPECT_EQ(0, app.PurgeVariable(&request, "copy", "user"));
    EXPECT_EQ(1, uses.count);
    EXPECT_EQ(registered, HandleRegistry::Instance().Count());

    // The last use goes with the item, which deletes the handler.
    item.reset();
    EXPECT_TRUE(uses.ended);
}

TEST_F(ItemVariables, ObjectItemsThatCannotBeStored)
{
    std::unique_ptr<CMetaObjectItem> item = MakeItem(kTypeObject);
    EXPECT_EQ(kRefused, AssignMetaItemToVariable(*item, &request, "obj", "user"));
    item->SetValueSet(true);  // a value flag without a handler to share
    EXPECT_EQ(kRefused, AssignMetaItemToVariable(*item, &request, "obj", "user"));
    EXPECT_EQ("<none>", Stored(app.expiringStore, kUserKey, "obj"));

    // A name without its bare part never purges the whole scope.
    Put(app.expiringStore, kUserKey, "kept", "1");
    HandlerUses uses;
    std::unique_ptr<CMetaObjectItem> live = MakeObjectItem(uses);
    // Storing an object first releases the variable already under that name, so a name with
    // nothing to find must be refused before that step. "user$" is a scope prefix with no name
    // after it.
    for (const char* name : {"", "user$"})
        EXPECT_EQ(kRefused, AssignMetaItemToVariable(*live, &request, name, "user")) << name;
    EXPECT_EQ("1", Stored(app.expiringStore, kUserKey, "kept"));
    EXPECT_EQ(1, uses.count);

    // A store that refuses the variable leaves no reference and no handle.
    const uint32_t registered = HandleRegistry::Instance().Count();
    EXPECT_NE(0, AssignMetaItemToVariable(*live, &request, "obj", "system"));
    EXPECT_EQ(1, uses.count);
    EXPECT_EQ(registered, HandleRegistry::Instance().Count());
}

TEST_F(ItemVariables, ObjectArgumentsNeedALiveHandleInAnObjectVariable)
{
    HandlerUses uses;
    std::unique_ptr<CMetaObjectItem> source = MakeObjectItem(uses);
    ASSERT_EQ(0, AssignMetaItemToVariable(*source, &request, "obj", "local"));
    const std::string live = Handle(LocalScope(), kLocalKey, "obj");
    // This variable has the object flags but a handle text that the test never registered; the
    // next one has a live handle but no object flags. Together they show that both parts are
    // needed.
    PutLocal("forged", "0BADF00D", VAR_OBJECT | VAR_TRANSIENT);
    PutLocal("plain", live);

    std::unique_ptr<CMetaObjectItem> argument = MakeItem(kTypeObject);
    ASSERT_EQ(0, ToItem(LocalScope(), kLocalKey, "obj", *argument));
    // Source, variable and argument hold one use each.
    EXPECT_EQ(3, uses.count);
    // The failed fill leaves the handler the argument already holds, which the final count of 2
    // confirms.
    EXPECT_EQ(kRefused, ToItem(LocalScope(), kLocalKey, "forged", *argument));

    // A plain text that spells a live handle names no object.
    std::unique_ptr<Variable> plain = Find(LocalScope(), kLocalKey, "plain");
    EXPECT_EQ(nullptr, ObjectPointerFromVariable(plain.get()));

    // After the release the same handle text resolves to nothing.
    std::unique_ptr<Variable> held = Find(LocalScope(), kLocalKey, "obj");
    // The held copy was taken before this purge, so it still carries the old handle text.
    ASSERT_EQ(0, app.PurgeVariable(&request, "obj", "local"));
    EXPECT_EQ(nullptr, ObjectPointerFromVariable(held.get()));
    std::unique_ptr<CMetaObjectItem> late = MakeItem(kTypeObject);
    EXPECT_EQ(kRefused, VariableToItem(*held, *late));
    // The source and the first argument remain; the late argument took no use.
    EXPECT_EQ(2, uses.count);
}

// ---- Call arguments and results ---------------------------------------------

TEST_F(ItemVariables, ArgumentsFillFromTextsAndVariables)
{
    PutLocal("n", "12");
    PutLocalGrid("table", 2, 1);

    std::unique_ptr<CMetaObjectItem> expanded = MakeItem(kTypeInt);
    // The tag expands inside the surrounding text: "12" followed by "0" is read as 120.
    expanded->SetReference(CWideText::ConstructFromNarrow("<@VAR local$n>0"));
    EXPECT_EQ(0, FillItemFromReference(&request, *expanded));
    EXPECT_EQ("120", ValueOf(*expanded));
    EXPECT_FALSE(expanded->IsEmpty());

    std::unique_ptr<CMetaObjectItem> empty = MakeItem(kTypeInt);
    // A missing variable inside a text expands to nothing and counts as an empty value, not as an
    // error.
    empty->SetReference(CWideText::ConstructFromNarrow("<@VAR local$missing>"));
    EXPECT_EQ(0, FillItemFromReference(&request, *empty));
    EXPECT_EQ("0", ValueOf(*empty));
    EXPECT_TRUE(empty->IsEmpty());

    std::unique_ptr<CMetaObjectArray> array = MakeArray(kTypeString, {1});
    // A variable reference goes to the variable itself instead of expanding a text, so an array
    // item can be filled. It grows from 1 element to the variable's 2 data rows.
    array->SetVariableReference(CWideText::ConstructFromNarrow("table"),
                                CWideText::ConstructFromNarrow("local"));
    EXPECT_EQ(0, FillItemFromReference(&request, *array));
    EXPECT_EQ("11,21", Elements(*array));

    // A referenced variable that does not exist is made, empty.
    std::unique_ptr<CMetaObjectItem> fresh = MakeItem(kTypeString);
    fresh->SetVariableReference(CWideText::ConstructFromNarrow("fresh"),
                                CWideText::ConstructFromNarrow("user"));
    EXPECT_EQ(0, FillItemFromReference(&request, *fresh));
    EXPECT_TRUE(fresh->IsEmpty());
    EXPECT_EQ("", Stored(app.expiringStore, kUserKey, "fresh"));

    std::unique_ptr<CMetaObjectItem> none = MakeItem(kTypeVoid);
    none->SetReference(CWideText::ConstructFromNarrow("<@VAR local$n>"));
    EXPECT_EQ(0, FillItemFromReference(&request, *none));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(ItemVariables, ResultsGoToTheReferencedVariable)
{
    std::unique_ptr<CMetaObjectItem> number = MakeItem(kTypeInt);
    number->SetValueFromText(CWideText::ConstructFromNarrow("5"));
    // Not a variable reference.
    number->SetReference(CWideText::ConstructFromNarrow("<@VAR total>"));
    // Such a text can supply a value but names no target to store one in.
    EXPECT_EQ(kRefused, StoreItemInReferencedVariable(&request, *number));

    number->SetVariableReference(CWideText::ConstructFromNarrow("total"),
                                 CWideText::ConstructFromNarrow("user"));
    EXPECT_EQ(0, StoreItemInReferencedVariable(&request, *number));
    EXPECT_EQ("5", Stored(app.expiringStore, kUserKey, "total"));

    number->SetVariableReference(CWideText(), CWideText::ConstructFromNarrow("user"));
    EXPECT_EQ(kRefused, StoreItemInReferencedVariable(&request, *number));

    // A Void result stores nothing.
    std::unique_ptr<CMetaObjectItem> none = MakeItem(kTypeVoid);
    none->SetVariableReference(CWideText::ConstructFromNarrow("nothing"),
                               CWideText::ConstructFromNarrow("user"));
    EXPECT_EQ(0, StoreItemInReferencedVariable(&request, *none));
    EXPECT_EQ("<none>", Stored(app.expiringStore, kUserKey, "nothing"));
}

}  // namespace
