// The object and collection tags against the recording handler (REC), whose
// journal shows what the tags asked, and the class-file handler under the
// object security list.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ObjectTagsFixture.h"
#include "base/ErrorNumbers.h"
#include "objects/actions/ObjectCreation.h"
#include "variables/VariableAttributes.h"

using objecttags::ObjectTagsFixture;
using objecttags::Reported;
using Calls = std::vector<std::string>;

namespace {

MetaObj::CMetaObjectItem* NumberedItem(uint32_t position)
{
    return objecttags::TextItem("item" + std::to_string(position + 1));
}

class ObjectTags : public ObjectTagsFixture {
protected:
    // thing holds a REC object whose collection has count items "item1"...
    void MakeCollection(uint32_t count)
    {
        MakeRecordingObject("thing");
        journal->collectionCount = count;
        journal->makeCollectionItem = NumberedItem;
    }
    // The counts of items the fetches asked for.
    std::vector<int> FetchSizes() const
    {
        std::vector<int> sizes;
        const std::string fetch = "GetCollectionItem ";
        for (const std::string& call : journal->calls)
            if (call.rfind(fetch, 0) == 0)
                sizes.push_back(std::stoi(call.substr(fetch.size())));
        return sizes;
    }
};

}  // namespace

TEST_F(ObjectTags, CreateObjectOnlyCreatesAsAnAssignmentValue)
{
    EXPECT_EQ("[][<@CREATEOBJECT REC Thing>]",
              Expand("[<@CREATEOBJECT REC Thing>]") + Expand("[<@CREATEOBJECT REC Thing>]", kExpandRestricted));
    EXPECT_EQ(Calls(), CallsFrom("CreateObject"));

    Expand("<@ASSIGN NAME=thing SCOPE=local VALUE=\"<@CREATEOBJECT TYPE=rec OBJECTID=Thing INITSTRING=init>\">");
    EXPECT_EQ(Reported(), reported);
    // The type is upper-cased.
    EXPECT_NE(journal->calls.end(), std::find(journal->calls.begin(), journal->calls.end(), "CreateObject REC://Thing"));
    EXPECT_EQ(VAR_OBJECT | VAR_TRANSIENT, LocalFlags("thing") & (VAR_OBJECT | VAR_TRANSIENT));
    // Positional TYPE and OBJECTID replace the object, releasing the first.
    Expand("<@ASSIGN NAME=thing SCOPE=local VALUE=\"<@CREATEOBJECT REC Other>\">");
    EXPECT_EQ(1, journal->liveHandlers);
}

TEST_F(ObjectTags, CreateObjectFailures)
{
    const struct {
        const char* value;
        Reported errors;
    } cases[] = {
        {"<@CREATEOBJECT TYPE=REC>", {{errnum::kObjectIdentity, "thing"}}},
        {"<@CREATEOBJECT TYPE=REC OBJECTID=''>", {{errnum::kObjectIdentity, "thing"}}},
        {"<@CREATEOBJECT TYPE=NOSUCH OBJECTID=Thing>", {}},
    };
    for (const auto& c : cases) {
        Expand(std::string("<@ASSIGN NAME=thing SCOPE=local VALUE=\"") + c.value + "\">");
        ASSERT_FALSE(reported.empty()) << c.value;
        if (!c.errors.empty())
            EXPECT_EQ(c.errors, reported) << c.value;
        else
            EXPECT_EQ((std::pair<int32_t, std::string>{errnum::kObjectCreate, "Thing"}), reported.back());
        EXPECT_EQ(0u, LocalFlags("thing") & VAR_OBJECT) << c.value;
    }
}

TEST_F(ObjectTags, ObjectSecurityListDecidesBeforeAClassFileObjectIsMade)
{
    zcftest::WriteClassFile(dir.File("Shop.zcf"), {zcftest::Class("Cart", {"Add"})});
    const std::string assign = "<@ASSIGN NAME=cart SCOPE=local VALUE=\"<@CREATEOBJECT TYPE=zcf OBJECTID='Shop.zcf?Class=Cart'>\">";
    AllowObjects("REC");
    Expand(assign);
    EXPECT_EQ((Reported{{errnum::kObjectSecurity, "cart"}, {errnum::kObjectCreate, "Shop.zcf?Class=Cart"}}),
              reported);
    EXPECT_EQ(0u, LocalFlags("cart") & VAR_OBJECT);

    AllowObjects("ZCF");
    Expand(assign);
    EXPECT_EQ(Reported(), reported);
    EXPECT_NE(0u, LocalFlags("cart") & VAR_OBJECT);
}

TEST_F(ObjectTags, NullObjectAndTheTestForIt)
{
    MakeRecordingObject("thing");
    Expand("<@ASSIGN NAME=none SCOPE=local VALUE=\"<@NULLOBJECT>\"><@ASSIGN NAME=text SCOPE=local VALUE=NULL>");
    EXPECT_EQ(VAR_NULL_OBJECT, LocalFlags("none"));
    EXPECT_EQ("1/1/0/0/0/0", Expand("<@ISNULLOBJECT none>/<@ISNULLOBJECT OBJECT=none SCOPE=local>/"
                                    "<@ISNULLOBJECT text>/<@ISNULLOBJECT thing>/<@ISNULLOBJECT missing>/"
                                    "<@ISNULLOBJECT none user>"));
    EXPECT_EQ(Reported(), reported);

    // In text the tag gives a reference to a new local variable, or that
    // variable's text.
    const std::string reference = Expand("<@NULLOBJECT>");
    EXPECT_EQ(0u, reference.find("<@__REF name=__t"));
    EXPECT_NE(std::string::npos, reference.find(" userref=__127.0.0.1LOCAL>"));
    EXPECT_EQ("[Object: NULL]", Expand("<@NULLOBJECT>", kExpandNormal, true));
}

TEST_F(ObjectTags, NumObjectsCountsAndClosesTheCollection)
{
    MakeCollection(5);
    EXPECT_EQ("5", Expand("<@NUMOBJECTS thing>"));
    EXPECT_EQ((Calls{"IsCollection", "OpenCollection", "GetCollectionCount", "CloseCollection"}),
              CallsFrom("IsCollection"));
    // A missing variable counts nothing, silently.
    EXPECT_EQ("0", Expand("<@NUMOBJECTS OBJECT=missing>"));
    EXPECT_EQ(Reported(), reported);

    journal->answers["GetCollectionCount"] = MetaObj::kStatusBadState;
    EXPECT_EQ("0", Expand("<@NUMOBJECTS thing>"));
    ASSERT_EQ(1u, reported.size());
    EXPECT_EQ("thing", reported[0].second);
    EXPECT_EQ("CloseCollection", CallsFrom("").back());
}

TEST_F(ObjectTags, CollectionTagsRefuseObjectsWithoutAnOpenCollection)
{
    MakeRecordingObject("thing");
    const char* tags[] = {"<@NUMOBJECTS thing>", "<@OBJECTAT thing NUM=1>", "<@OBJECTS thing it ITEMSCOPE=local>x</@OBJECTS>"};
    for (const char* tag : tags) {
        journal->answers.clear();
        journal->answers["IsCollection"] = MetaObj::kStatusBadState;
        EXPECT_EQ(tag, Expand(tag));
        EXPECT_EQ((Reported{{errnum::kNoOpenCollection, "thing"}}), reported) << tag;

        // A refused open is reported; nothing is closed.
        journal->answers.clear();
        journal->answers["OpenCollection"] = MetaObj::kStatusBadState;
        journal->calls.clear();
        EXPECT_EQ(tag, Expand(tag));
        ASSERT_EQ(1u, reported.size()) << tag;
        EXPECT_EQ("thing", reported[0].second);
        EXPECT_EQ(Calls(), CallsFrom("CloseCollection")) << tag;
    }
}

TEST_F(ObjectTags, ObjectAtPicksOneItem)
{
    MakeCollection(3);
    const struct {
        const char* tag;
        const char* output;
        Calls calls;  // from the selection on
    } cases[] = {
        {"<@OBJECTAT thing NUM=2>", "item2",
         {"SelectCollectionItem 1", "GetCollectionItem 1", "CloseCollection", "FreeRecord"}},
        {"<@OBJECTAT OBJECT=thing SCOPE=local NUM=' 3'>", "item3",
         {"SelectCollectionItem 2", "GetCollectionItem 1", "CloseCollection", "FreeRecord"}},
        // Item 0 is asked for as index -1; the handler answers for it.
        {"<@OBJECTAT thing NUM=0>", "", {"SelectCollectionItem 4294967295", "GetCollectionItem 1", "CloseCollection"}},
        // A number below the 32-bit range is held at its floor and asked
        // for as it stands.
        {"<@OBJECTAT thing NUM=-99999999999>", "",
         {"SelectCollectionItem 2147483647", "GetCollectionItem 1", "CloseCollection"}},
        // Beyond the count: nothing selected, no error.
        {"<@OBJECTAT thing NUM=4>", "", {"CloseCollection"}},
        {"<@OBJECTAT thing>", "", {}},
    };
    for (const auto& c : cases) {
        journal->calls.clear();
        EXPECT_EQ(c.output, Expand(c.tag)) << c.tag;
        EXPECT_EQ(Reported(), reported) << c.tag;
        const Calls all = CallsFrom("");
        Calls tail;
        bool on = false;
        for (const std::string& call : all) {
            on = on || call.rfind("Select", 0) == 0 || call == "CloseCollection";
            if (on)
                tail.push_back(call);
        }
        EXPECT_EQ(c.calls, tail) << c.tag;
    }
    EXPECT_EQ("<@OBJECTAT thing NUM=1>", Expand("<@OBJECTAT thing NUM=1>", kExpandRestricted));

    // A failing selection is reported and the collection still closed.
    journal->answers["SelectCollectionItem"] = MetaObj::kStatusBadState;
    EXPECT_EQ("<@OBJECTAT thing NUM=1>", Expand("<@OBJECTAT thing NUM=1>"));
    ASSERT_EQ(1u, reported.size());
    EXPECT_EQ("CloseCollection", CallsFrom("").back());

    EXPECT_EQ("<@OBJECTAT missing NUM=1>", Expand("<@OBJECTAT missing NUM=1>"));
    EXPECT_EQ((Reported{{errnum::kObjectNotFound, "missing"}}), reported);
}

TEST_F(ObjectTags, AssignedCollectionItemIsStored)
{
    MakeCollection(3);
    Expand("<@ASSIGN NAME=picked SCOPE=local VALUE=\"<@OBJECTAT thing NUM=<@CALC 1+2>>\">");
    EXPECT_EQ(Reported(), reported);
    EXPECT_EQ("item3", Local("picked"));
    EXPECT_EQ(1, std::count(journal->calls.begin(), journal->calls.end(), "FreeRecord"));

    // A cookie keeps the assignment's attributes.
    request.cookieKey = "__127.0.0.1COOKIE";
    Expand("<@ASSIGN NAME=kept SCOPE=cookie PATH=/shop VALUE=\"<@OBJECTAT thing NUM=1>\">");
    EXPECT_EQ(Reported(), reported);
    std::unique_ptr<Variable> cookie;
    ASSERT_TRUE(app.permanentStore.GetVariable("kept", "__127.0.0.1COOKIE", &cookie));
    auto* attributes = dynamic_cast<CookieVariableAttributes*>(cookie->GetAttributes());
    ASSERT_NE(nullptr, attributes);
    EXPECT_STREQ("/shop", attributes->GetPath().GetString());
}

TEST_F(ObjectTags, CollectionItemAssignedOverItsObjectsOwnVariable)
{
    // The store releases the object that delivered the item; the item
    // still goes back to its handler, and nothing is left held.
    MakeCollection(3);
    Expand("<@ASSIGN NAME=thing SCOPE=local VALUE=\"<@OBJECTAT thing NUM=2>\">");
    EXPECT_EQ(Reported(), reported);
    EXPECT_EQ("item2", Local("thing"));
    EXPECT_EQ(0u, LocalFlags("thing") & VAR_OBJECT);
    EXPECT_EQ(1, std::count(journal->calls.begin(), journal->calls.end(), "FreeRecord"));
    EXPECT_EQ(0, journal->liveHandlers);
}

TEST_F(ObjectTags, ObjectsLoopsOverTheItems)
{
    MakeCollection(20);
    std::string all;
    for (int i = 1; i <= 20; ++i)
        all += "item" + std::to_string(i) + ",";
    EXPECT_EQ("[" + all + "]", Expand("[<@OBJECTS thing it ITEMSCOPE=local><@VAR NAME=it>,</@OBJECTS>]"));
    EXPECT_EQ(Reported(), reported);
    // Fetches never ask for more than 8 items nor for more than are left.
    const std::vector<int> sizes = FetchSizes();
    ASSERT_EQ(20u, sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(std::min(8, static_cast<int>(20 - i)), sizes[i]) << i;
    EXPECT_EQ(20, std::count(journal->calls.begin(), journal->calls.end(), "FreeRecord"));
    EXPECT_EQ("CloseCollection", CallsFrom("").back());
    // The last item stays in the item variable.
    EXPECT_EQ("item20", Local("it"));

    const struct {
        const char* attributes;
        const char* output;
    } ranges[] = {
        {"START=5 STOP=10", "item5,item6,item7,item8,item9,item10,"},
        {"STOP=2", "item1,item2,"},
        {"START=19 STOP=0", "item19,item20,"},
        {"START=30", ""},
    };
    for (const auto& r : ranges)
        EXPECT_EQ(r.output, Expand(std::string("<@OBJECTS OBJECT=thing ITEMVAR=it ITEMSCOPE=local ") + r.attributes +
                                   "><@VAR NAME=it>,</@OBJECTS>"))
            << r.attributes;
}

TEST_F(ObjectTags, ObjectsLoopErrorsAndLoopControl)
{
    MakeCollection(3);
    EXPECT_EQ("<@OBJECTS missing it>x</@OBJECTS>", Expand("<@OBJECTS missing it>x</@OBJECTS>"));
    EXPECT_EQ((Reported{{errnum::kObjectNotFound, "missing"}}), reported);
    EXPECT_EQ("<@OBJECTS thing it ITEMSCOPE=local>x", Expand("<@OBJECTS thing it ITEMSCOPE=local>x"));

    // A failing fetch ends the loop with what it has; the collection is
    // closed.
    journal->answers["GetCollectionItem"] = MetaObj::kStatusBadState;
    EXPECT_EQ("[]", Expand("[<@OBJECTS thing it ITEMSCOPE=local>x</@OBJECTS>]"));
    ASSERT_EQ(1u, reported.size());
    EXPECT_EQ("CloseCollection", CallsFrom("").back());
    journal->answers.clear();

    // @BREAK and @CONTINUE cut their own pass only, and nothing after it.
    EXPECT_EQ("item1item2item3|after",
              Expand("<@OBJECTS thing it ITEMSCOPE=local><@VAR NAME=it><@BREAK>x</@OBJECTS>|after"));
    EXPECT_EQ("item1item2item3|", Expand("<@OBJECTS thing it ITEMSCOPE=local><@VAR NAME=it><@CONTINUE>x</@OBJECTS>|"));

    // The loop mark is the enclosing loop's once the loop ends.
    for (const bool enclosing : {false, true}) {
        bool after = !enclosing;
        request.RunSteps([&] {
            request.SetInTagLoop(enclosing);
            CText text("<@OBJECTS thing it ITEMSCOPE=local>x</@OBJECTS>");
            request.ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, false, false);
            after = request.IsInTagLoop();
            request.SetInTagLoop(false);
        });
        EXPECT_EQ(enclosing, after);
    }
}

TEST_F(ObjectTags, ObjectsLoopOutlivesTheVariableThatHeldTheObject)
{
    // The object's own variable goes during the loop: as the item variable,
    // or assigned over in the body. The loop still reaches every item, frees
    // each one and closes the collection it opened.
    const char* loops[] = {
        "<@OBJECTS thing thing ITEMSCOPE=local><@VAR NAME=thing>,</@OBJECTS>",
        "<@OBJECTS thing it ITEMSCOPE=local><@ASSIGN NAME=thing SCOPE=local VALUE=gone><@VAR NAME=it>,</@OBJECTS>",
    };
    for (const char* loop : loops) {
        MakeCollection(3);
        EXPECT_EQ("item1,item2,item3,", Expand(loop)) << loop;
        EXPECT_EQ(Reported(), reported) << loop;
        EXPECT_EQ(3, std::count(journal->calls.begin(), journal->calls.end(), "FreeRecord")) << loop;
        EXPECT_EQ(1, std::count(journal->calls.begin(), journal->calls.end(), "CloseCollection")) << loop;
        // The last use went with the loop.
        EXPECT_EQ(0, journal->liveHandlers) << loop;
    }
}
