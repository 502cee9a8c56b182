// The object facade against a real handler library: the recording handler
// library, listed in zvhandlers.ini under "REC", writes down every
// operation the facade asks of it and counts the uses of its handler
// objects.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/HandleRegistry.h"
#include "objects/metaobj/HandlerRegistration.h"
#include "objects/metaobj/MetaObject.h"
#include "objects/metaobj/MetaObjectItem.h"
#include "objects/metaobj/handlerlib/RecordingHandler.h"
#include "support/ConfigDir.h"

using namespace MetaObj;
using testhandler::Journal;
using Calls = std::vector<std::string>;

namespace {

CWideText Wide(const char* text) { return CWideText::ConstructFromNarrow(text); }

// Each test starts with its own handler list and a reset journal. The fixture opens the library at
// the same path the facade finds in the list, so the journal it reads is the one the facade's
// handler objects write to. Tests script answers by operation name in journal->answers and compare
// Taken() with the exact calls, in order.
class MetaObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The macro is a string literal joined to its neighbours at compile time. The name under
        // [Handlers] announces the handler, and the section of that name gives the path of its
        // library.
        dir.Write(kHandlerListFileName,
                  "[Handlers]\nREC=\n\n[REC]\nServerPath=" ZARVO_TEST_HANDLER_RECORDING "\n\n");
        ASSERT_TRUE(library.IsLoaded());
        journal = library.Find<Journal* (*)()>("RecordingJournal")();
        // The journal belongs to the library, not to the fixture, so calls, answers or counts from
        // another test have to be wiped before anything is recorded.
        journal->Reset();
        // Items are created in this program with new, so the matching delete is supplied from here
        // as well.
        journal->deleteItem = [](CMetaObjectItem* item) { delete item; };
    }
    void TearDown() override
    {
        // By now the test body has ended and its local facades have run their destructors, so a
        // count above zero means that some use was taken and not given back.
        EXPECT_EQ(0, journal->liveHandlers) << "a handler object was leaked";
        ReleaseMetaObjectEnvironment();
    }

    // What the handler was asked since the last look.
    Calls Taken()
    {
        // A moved-from vector is only promised to be valid, not empty, so the clear that follows
        // is what makes the next look start from nothing.
        Calls calls = std::move(journal->calls);
        journal->calls.clear();
        return calls;
    }
    // The cast is unchecked: the proxy must hold a handler object from the recording library. An
    // empty proxy would be dereferenced as null, so tests call this only after a successful load
    // or share.
    testhandler::RecordingHandler& Handler(const CMetaProxy& proxy)
    {
        return static_cast<testhandler::RecordingHandler&>(*proxy.GetHandler());
    }

    // Declared before the library, so it is destroyed after it.
    testsupport::ConfigDir dir;
    SharedLibrary library{ZARVO_TEST_HANDLER_RECORDING};
    // Points into the library and is usable only from SetUp on, while the library stays loaded.
    Journal* journal = nullptr;
};

// One row's action on a facade. Results that are not a Status, such as flags or a bool, are cast
// to one so that a single comparison serves the whole table. Many of the lambdas capture the
// test's locals by reference and so must not outlive the test body.
struct Operation {
    const char* name;
    std::function<Status(CMetaObject&)> run;
};

}  // namespace

// Runs the facade with nothing attached. Operations that need a handler give a fixed failure
// answer, and those that take an identity or a handler name must not leave a handler behind when
// the name is not listed.
TEST_F(MetaObjectTest, WithoutAHandlerEveryOperationGivesItsAnswerAndLoadsNothingForGood)
{
    CMetaObjectItem* stray = nullptr;
    CWideText resolved;
    CTypeDesc type;
    uint32_t count = 0;
    CWideTextList* names = nullptr;
    CMethodInfo* methodInfo = nullptr;
    CParamInfo* paramInfo = nullptr;
    CObjectInfo* objectInfo = nullptr;
    CItemList* results = nullptr;
    // The answers are plain numbers, so a renumbered status constant fails here. They differ by
    // group: call operations give 7, collection operations 2, the GetMethodNames and GetMethodInfo
    // kind 0xFFFF. A null identity gives 1 from CreateObject but 2 from BindClass, and freeing
    // with neither a name nor a handler counts as success, 0.
    const struct {
        Operation op;
        Status answer;
    } cases[] = {
        {{"UnbindClass", [](CMetaObject& o) { return o.UnbindClass(); }}, 2},
        {{"GetMethodNames", [&](CMetaObject& o) { return o.GetMethodNames(names); }}, 0xFFFF},
        {{"GetObjectFlags", [](CMetaObject& o) { return Status(o.GetObjectFlags()); }}, 0xFFFF},
        {{"GetMethodInfo", [&](CMetaObject& o) { return o.GetMethodInfo(Wide("m"), 1, methodInfo, 0); }}, 0xFFFF},
        {{"GetParamInfo", [&](CMetaObject& o) { return o.GetParamInfo(Wide("m"), 0, 1, paramInfo, 0); }}, 0xFFFF},
        {{"BeginCall", [](CMetaObject& o) { return o.BeginCall(Wide("m")); }}, 7},
        {{"SetArguments", [](CMetaObject& o) { return o.SetArguments(CItemList()); }}, 7},
        {{"SetReturnItem", [&](CMetaObject& o) { return o.SetReturnItem(type); }}, 7},
        {{"Invoke", [&](CMetaObject& o) { return o.Invoke(nullptr, nullptr); }}, 7},
        {{"GetReturnedArgument", [&](CMetaObject& o) { return o.GetReturnedArgument(0, stray); }}, 7},
        {{"GetResults", [&](CMetaObject& o) { return o.GetResults(results); }}, 7},
        {{"OpenCollection", [](CMetaObject& o) { return o.OpenCollection(); }}, 2},
        {{"ResetCollection", [](CMetaObject& o) { return o.ResetCollection(); }}, 2},
        {{"GetCollectionItem", [&](CMetaObject& o) { return o.GetCollectionItem(0, stray, 0); }}, 2},
        {{"SelectCollectionItem", [](CMetaObject& o) { return o.SelectCollectionItem(0); }}, 2},
        {{"GetCollectionCount", [&](CMetaObject& o) { return o.GetCollectionCount(count); }}, 2},
        {{"CloseCollection", [](CMetaObject& o) { return o.CloseCollection(); }}, 2},
        {{"CreateObject null", [](CMetaObject& o) { return o.CreateObject(nullptr, nullptr); }}, 1},
        {{"GetObjectInfo null", [&](CMetaObject& o) { return o.GetObjectInfo(objectInfo, nullptr, false); }}, 1},
        {{"ResolveName null", [&](CMetaObject& o) { return o.ResolveName(Wide("n"), nullptr, resolved, 0); }}, 1},
        {{"ResolveMethod null",
          [&](CMetaObject& o) { return o.ResolveMethod(nullptr, Wide("m"), 0, nullptr, resolved, 0); }},
         1},
        {{"ResolveDataType null", [&](CMetaObject& o) { return o.ResolveDataType(nullptr, Wide("k"), type, 0); }},
         1},
        {{"CreateObject unlisted", [](CMetaObject& o) { return o.CreateObject("NOPE://x", nullptr); }}, 2},
        {{"CreateObject no handler part", [](CMetaObject& o) { return o.CreateObject("x", nullptr); }}, 2},
        {{"BindObject unlisted", [](CMetaObject& o) { return o.BindObject("NOPE://x", 0); }}, 2},
        {{"BindClass unlisted", [](CMetaObject& o) { return o.BindClass("NOPE://x"); }}, 2},
        {{"BindClass null", [](CMetaObject& o) { return o.BindClass(nullptr); }}, 2},
        {{"GetObjectInfo unlisted", [&](CMetaObject& o) { return o.GetObjectInfo(objectInfo, "NOPE://x", 1); }}, 2},
        {{"ResolveName unlisted", [&](CMetaObject& o) { return o.ResolveName(Wide("n"), "NOPE://", resolved, 0); }},
         2},
        {{"ResolveDataType unlisted",
          [&](CMetaObject& o) { return o.ResolveDataType("NOPE://x", Wide("k"), type, 0); }},
         2},
        {{"FreeMethodInfo unlisted", [](CMetaObject& o) { return o.FreeMethodInfo(nullptr, "NOPE"); }}, 2},
        {{"FreeMethodInfo unnamed", [](CMetaObject& o) { return o.FreeMethodInfo(nullptr, nullptr); }}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op.name);
        // A new facade for each row, so that no row can pass or fail because of a handler left by
        // the one before.
        CMetaObject object;
        EXPECT_EQ(c.answer, c.op.run(object));
        EXPECT_FALSE(object.HasHandler());
    }

    CMetaObject object;
    // These operations do not return a Status, so they stand outside the table. Without a handler
    // they give the empty answer of their type: false, an empty text or a null pointer.
    EXPECT_FALSE(object.IsCollection());
    EXPECT_FALSE(object.IsCreatable("NOPE://x"));
    EXPECT_FALSE(object.IsCreatable(nullptr));
    EXPECT_TRUE(object.GetErrorText().IsEmpty());
    EXPECT_EQ(nullptr, object.GetHandlerInfo(nullptr));
    EXPECT_EQ(nullptr, object.GetHandlerInfo("NOPE"));
    // EndCall has no result to compare; it only has to return when no call was begun and no
    // handler is there.
    object.EndCall();

    // Invoke clears the caller's result pointer even without a handler.
    stray = reinterpret_cast<CMetaObjectItem*>(&object);
    // The pointer holds the facade's own address, which is not null and not an item, so the null
    // seen afterwards can only have been written by Invoke.
    EXPECT_EQ(kStatusCallFailed, object.Invoke(nullptr, &stray));
    EXPECT_EQ(nullptr, stray);

    // A record handed back without a name or handler stays the caller's.
    auto* item = new CMetaObjectInt();
    // The answer is kStatusOk although nothing is freed. The delete that follows relies on this:
    // if FreeRecord had destroyed the item, it would be deleted twice.
    EXPECT_EQ(kStatusOk, object.FreeRecord(item, nullptr));
    delete item;
    EXPECT_FALSE(object.HasHandler());
    EXPECT_TRUE(Taken().empty());
}

// Each row scripts kStatusNotFound for the calls it expects and checks that the facade returns
// exactly that. Since this is not kStatusOk, a facade that swallowed the handler's answer would be
// noticed. The journal comparison shows that the arguments arrived and that nothing else was
// called.
TEST_F(MetaObjectTest, AnAttachedHandlerIsAskedAndItsAnswerReturned)
{
    CMetaObjectItem* item = nullptr;
    CWideText resolved;
    CTypeDesc type(kTypeReal, 0, false);
    uint32_t count = 0;
    CMethodInvokeStatus invokeStatus;
    const struct {
        Operation op;
        Calls calls;
    } cases[] = {
        {{"UnbindClass", [](CMetaObject& o) { return o.UnbindClass(); }}, {"UnbindClass"}},
        {{"GetMethodNames",
          [](CMetaObject& o) {
              CWideTextList* names = nullptr;
              // The status is kept before the list is freed, because FreeTextList is scripted with
              // an answer of its own and must not replace the one under test.
              const Status status = o.GetMethodNames(names);
              o.FreeTextList(names);
              return status;
          }},
         {"GetMethodNames", "FreeTextList"}},
        {{"GetMethodInfo",
          [](CMetaObject& o) {
              CMethodInfo* info = nullptr;
              const Status status = o.GetMethodInfo(Wide("Run"), 3, info, 9);
              // The recording handler fills in the record even when its scripted answer is a
              // failure, so info can be read here. The 9 is the last argument of GetMethodInfo,
              // carried through to the record.
              EXPECT_EQ(9u, info->callerValue);
              o.FreeMethodInfo(info, "REC");  // the attached handler frees it
              return status;
          }},
         {"GetMethodInfo Run 3", "FreeMethodInfo"}},
        {{"GetParamInfo",
          [](CMetaObject& o) {
              CParamInfo* info = nullptr;
              const Status status = o.GetParamInfo(Wide("Run"), 2, 0, info, 0);
              o.FreeParamInfo(info);
              return status;
          }},
         {"GetParamInfo Run 2", "FreeParamInfo"}},
        {{"GetObjectInfo",
          [](CMetaObject& o) {
              CObjectInfo* info = nullptr;
              // With a handler attached a null identity is passed on, and the recorded call simply
              // has no identity in it. Without a handler the same call is refused with 1.
              const Status status = o.GetObjectInfo(info, nullptr, false);
              o.FreeObjectInfo(info);
              return status;
          }},
         {"GetObjectInfo 1", "FreeObjectInfo"}},
        {{"ResolveName", [&](CMetaObject& o) { return o.ResolveName(Wide("n"), "REC://a", resolved, 0); }},
         {"ResolveName REC://a"}},
        {{"ResolveMethod",
          [&](CMetaObject& o) { return o.ResolveMethod(nullptr, Wide("m"), 4, nullptr, resolved, 0); }},
         {"ResolveMethod m 4"}},
        {{"ResolveDataType", [&](CMetaObject& o) { return o.ResolveDataType(nullptr, Wide("INT"), type, 0); }},
         {"ResolveDataType INT"}},
        {{"SetArguments", [](CMetaObject& o) { return o.SetArguments(CItemList{nullptr, nullptr}); }},
         {"SetArguments 2"}},
        {{"SetReturnItem", [&](CMetaObject& o) { return o.SetReturnItem(type); }}, {"SetReturnItem 2"}},
        {{"Invoke", [&](CMetaObject& o) { return o.Invoke(&invokeStatus, &item); }}, {"Invoke"}},
        {{"GetReturnedArgument", [&](CMetaObject& o) { return o.GetReturnedArgument(1, item); }},
         {"GetReturnedArgument 1"}},
        {{"GetResults",
          [](CMetaObject& o) {
              CItemList* results = nullptr;
              return o.GetResults(results);
          }},
         {"GetResults"}},
        {{"ResetCollection", [](CMetaObject& o) { return o.ResetCollection(); }}, {"ResetCollection"}},
        {{"GetCollectionItem", [&](CMetaObject& o) { return o.GetCollectionItem(5, item, 0); }},
         {"GetCollectionItem 5"}},
        {{"SelectCollectionItem", [](CMetaObject& o) { return o.SelectCollectionItem(6); }},
         {"SelectCollectionItem 6"}},
        {{"GetCollectionCount", [&](CMetaObject& o) { return o.GetCollectionCount(count); }},
         {"GetCollectionCount"}},
        {{"BindObject", [](CMetaObject& o) { return o.BindObject("REC://b", 7); }}, {"BindObject REC://b 7"}},
        {{"BindClass", [](CMetaObject& o) { return o.BindClass("REC://c"); }}, {"BindClass REC://c"}},
        {{"CreateObject", [](CMetaObject& o) { return o.CreateObject("REC://d", nullptr); }},
         {"Release", "CreateObject REC://d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op.name);
        CMetaObject object;
        ASSERT_EQ(kStatusOk, object.LoadHandler("REC"));
        Taken();  // also what the previous case's object gave back
        // Answers are looked up by bare operation name, so the recorded arguments are cut off:
        // "GetMethodInfo Run 3" has its first space at 13 and becomes "GetMethodInfo". A call
        // without arguments has no space, find gives npos, and substr keeps the whole name.
        for (const std::string& call : c.calls)
            journal->answers[call.substr(0, call.find(' '))] = kStatusNotFound;
        EXPECT_EQ(kStatusNotFound, c.op.run(object));
        // CreateObject is the one row with a Release before its call: it gives up the attached
        // handler and loads one for the identity, while BindObject and BindClass ask the handler
        // already there.
        EXPECT_EQ(c.calls, Taken());
        EXPECT_TRUE(object.HasHandler());
        // Cleared while the facade is still alive, so that its destructor's Release and the next
        // row's LoadHandler are not given scripted failures.
        journal->answers.clear();
    }

    CMetaObject object;
    ASSERT_EQ(kStatusOk, object.LoadHandler("REC"));
    EXPECT_EQ(0x42u, object.GetObjectFlags());
    EXPECT_TRUE(object.IsCollection());
    // Compares addresses, not contents: the facade hands out a reference to the handler's own text
    // rather than a copy.
    EXPECT_EQ(&object.GetHandler()->GetErrorText(), &object.GetErrorText());
    // The name of a proxy that keeps nothing changes nothing.
    EXPECT_EQ(kStatusOk, object.LoadHandler(nullptr));
    // A null name leaves the held handler alone. A name that is not listed behaves differently and
    // drops it.
    EXPECT_TRUE(object.HasHandler());
    Taken();
    // With a handler attached, a null identity is still refused to ResolveName.
    EXPECT_EQ(kStatusBadParameters, object.ResolveName(Wide("n"), nullptr, resolved, 0));
    // The refusal comes from the facade itself, before the handler hears of it.
    EXPECT_TRUE(Taken().empty());
}

// Starts from an empty facade, so the handler is found through the part of the identity before
// "://". Questions load a handler object for the one operation and release it, which shows as a
// trailing "Release". BindObject, BindClass and CreateObject keep it, so no Release is recorded
// while the facade lives.
TEST_F(MetaObjectTest, IdentityOperationsLoadTheirHandlerForTheOperationOrKeepIt)
{
    CObjectInfo* info = nullptr;
    CWideText resolved;
    CTypeDesc type;
    const struct {
        Operation op;
        // For IsCreatable this is its bool turned into a Status, so 1 means true there and not a
        // failure.
        Status answer;
        Calls calls;
        bool kept;
    } cases[] = {
        {{"IsCreatable", [](CMetaObject& o) { return Status(o.IsCreatable("REC://a")); }},
         1,
         {"IsCreatable REC://a", "Release"},
         false},
        {{"GetObjectInfo",
          [&](CMetaObject& o) {
              // The record outlives the handler object that made it. The named FreeObjectInfo then
              // loads a second object just to free it, which is why the row expects two releases.
              const Status status = o.GetObjectInfo(info, "REC://b", false);
              o.FreeObjectInfo(info, "REC");
              return status;
          }},
         0,
         {"GetObjectInfo REC://b 1", "Release", "FreeObjectInfo", "Release"},
         false},
        {{"ResolveName", [&](CMetaObject& o) { return o.ResolveName(Wide("n"), "rec://c", resolved, 0); }},
         0,
         {"ResolveName rec://c", "Release"},
         false},
        {{"ResolveMethod",
          [&](CMetaObject& o) { return o.ResolveMethod("REC://d", Wide("m"), 1, nullptr, resolved, 0); }},
         0,
         {"ResolveMethod m 1", "Release"},
         false},
        {{"ResolveDataType", [&](CMetaObject& o) { return o.ResolveDataType("REC://e", Wide("k"), type, 0); }},
         0,
         {"ResolveDataType k", "Release"},
         false},
        {{"BindObject", [](CMetaObject& o) { return o.BindObject("REC://f", 3); }}, 0, {"BindObject REC://f 3"}, true},
        {{"BindClass", [](CMetaObject& o) { return o.BindClass("REC://g"); }}, 0, {"BindClass REC://g"}, true},
        {{"CreateObject", [](CMetaObject& o) { return o.CreateObject("REC://h?x=1", nullptr); }},
         0,
         {"CreateObject REC://h?x=1"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op.name);
        Taken();  // what the previous case's object gave back
        CMetaObject object;
        EXPECT_EQ(c.answer, c.op.run(object));
        EXPECT_EQ(c.calls, Taken());
        EXPECT_EQ(c.kept, object.HasHandler());
    }

    // A handler kept by BindClass stays also when its BindClass fails, and
    // so does one kept by CreateObject.
    for (const char* operation : {"BindClass", "CreateObject"}) {
        // The answer stays scripted into the next round, which does no harm because that round
        // calls only the other operation.
        journal->answers[operation] = kStatusCannotBind;
        CMetaObject object;
        EXPECT_EQ(kStatusCannotBind, std::string(operation) == "BindClass" ? object.BindClass("REC://x")
                                                                          : object.CreateObject("REC://x", nullptr));
        EXPECT_TRUE(object.HasHandler()) << operation;
    }
    journal->answers.clear();

    // An attached handler is asked and kept, and CreateObject replaces it.
    CMetaObject object;
    ASSERT_EQ(kStatusOk, object.LoadHandler("REC"));
    CMetaObjectHandler* attached = object.GetHandler();
    Taken();
    // The part before "://" is not looked up when a handler is attached: "OTHER" is not in the
    // list, yet the attached handler gets the identity unchanged and answers.
    EXPECT_TRUE(object.IsCreatable("OTHER://x"));
    EXPECT_EQ(Calls{"IsCreatable OTHER://x"}, Taken());
    EXPECT_EQ(attached, object.GetHandler());
    // CreateObject releases the attached handler before it has found the new one, so an unlisted
    // name leaves the facade with no handler at all.
    EXPECT_EQ(kStatusNoHandler, object.CreateObject("NOPE://x", nullptr));
    EXPECT_EQ(Calls{"Release"}, Taken());
    EXPECT_FALSE(object.HasHandler());
}

// Opening a call or a collection first adds a use and then begins; closing first ends and then
// releases. The handler object thus survives until its own close has run, even if other uses are
// given back in between. The same steps are checked for both kinds of bracket.
TEST_F(MetaObjectTest, CallsAndCollectionsHoldAUseOfTheHandlerObject)
{
    const struct {
        const char* name;
        std::function<Status(CMetaObject&)> open;
        std::function<void(CMetaObject&)> close;
    } brackets[] = {
        {"BeginCall", [](CMetaObject& o) { return o.BeginCall(Wide("Run")); }, [](CMetaObject& o) { o.EndCall(); }},
        {"OpenCollection", [](CMetaObject& o) { return o.OpenCollection(); },
         [](CMetaObject& o) { EXPECT_EQ(kStatusOk, o.CloseCollection()); }},
    };
    for (const auto& b : brackets) {
        SCOPED_TRACE(b.name);
        // BeginCall is recorded with its method name, OpenCollection takes no argument. The
        // answers map below still uses the bare name.
        const std::string opened = std::string(b.name) == "BeginCall" ? "BeginCall Run" : "OpenCollection";
        const std::string closed = std::string(b.name) == "BeginCall" ? "EndCall" : "CloseCollection";
        CMetaObject object;
        ASSERT_EQ(kStatusOk, object.LoadHandler("REC"));
        Taken();

        // The ordinary bracket: one use more while open.
        ASSERT_EQ(kStatusOk, b.open(object));
        // One use comes from LoadHandler and one from the open bracket.
        EXPECT_EQ(2, Handler(object).Uses());
        b.close(object);
        EXPECT_EQ(1, Handler(object).Uses());
        // The parentheses around the braced list are needed: without them the preprocessor would
        // take its commas as separators between macro arguments.
        EXPECT_EQ((Calls{"AddRef", opened, closed, "Release"}), Taken());

        // A refused AddRef is answered and nothing is begun.
        journal->answers["AddRef"] = kStatusBadState;
        EXPECT_EQ(kStatusBadState, b.open(object));
        // No Release may follow here. The refused AddRef gained nothing, so a release would take
        // away the use held since LoadHandler.
        EXPECT_EQ(Calls{"AddRef"}, Taken());
        journal->answers.clear();

        // A refused begin gives the added use back at once: no close follows.
        journal->answers[b.name] = kStatusCallFailed;
        EXPECT_EQ(kStatusCallFailed, b.open(object));
        EXPECT_EQ((Calls{"AddRef", opened, "Release"}), Taken());
        EXPECT_EQ(1, Handler(object).Uses());
        journal->answers.clear();

        // The handler object goes away during the bracket: the close learns
        // it and the facade forgets the handler.
        ASSERT_EQ(kStatusOk, b.open(object));
        // This gives back the facade's own use behind its back. The count falls from 2 to 1, so
        // the object still lives and the answer is kStatusOk.
        EXPECT_EQ(kStatusOk, object.GetHandler()->Release());
        // The release inside the close takes the count from 1 to 0. The facade has to drop its
        // pointer then, or its destructor would release a destroyed object. CloseCollection still
        // answers kStatusOk here: it reports the close, not the release.
        b.close(object);
        EXPECT_FALSE(object.HasHandler());
        EXPECT_EQ(0, journal->liveHandlers);
        Taken();
        // From here on the facade gives the same answers as one that never had a handler, and the
        // empty journal shows that the destroyed object is not called.
        EXPECT_EQ(kStatusCallFailed, object.BeginCall(Wide("Run")));
        EXPECT_EQ(kStatusCallFailed, object.SetArguments(CItemList()));
        EXPECT_EQ(kStatusCallFailed, object.Invoke(nullptr, nullptr));
        EXPECT_EQ(kStatusNoHandler, object.OpenCollection());
        EXPECT_TRUE(Taken().empty());
    }

    // CloseCollection answers the handler's close status.
    CMetaObject object;
    ASSERT_EQ(kStatusOk, object.LoadHandler("REC"));
    ASSERT_EQ(kStatusOk, object.OpenCollection());
    journal->answers["CloseCollection"] = kStatusNoCollection;
    EXPECT_EQ(kStatusNoCollection, object.CloseCollection());
    // A failed close still ends the bracket: the use added by OpenCollection is given back and
    // only the one from LoadHandler is left.
    EXPECT_EQ(1, Handler(object).Uses());
}

// Follows the use count of one handler object as it passes between proxies: sharing adds a use,
// detaching or releasing gives one back, and attaching takes over a use that already exists.
TEST_F(MetaObjectTest, ProxiesShareReleaseAndAttachHandlerObjects)
{
    CMetaObject first;
    CMetaObject second;
    // There is nothing to share yet, and the answer says so instead of leaving an empty share that
    // looks like success.
    EXPECT_EQ(kStatusNoHandler, second.ShareHandler(first));
    ASSERT_EQ(kStatusOk, first.LoadHandler("REC"));
    Taken();

    EXPECT_EQ(kStatusOk, second.ShareHandler(first));
    EXPECT_EQ(first.GetHandler(), second.GetHandler());
    EXPECT_EQ(2, Handler(first).Uses());
    EXPECT_EQ(kStatusOk, second.Detach());
    EXPECT_FALSE(second.HasHandler());

    // A refused AddRef leaves the sharer holding nothing, so releasing it
    // never takes the first proxy's use.
    journal->answers["AddRef"] = kStatusBadState;
    EXPECT_EQ(kStatusBadState, second.ShareHandler(first));
    EXPECT_FALSE(second.HasHandler());
    EXPECT_EQ(kStatusOk, second.Release());
    EXPECT_EQ(1, Handler(first).Uses());
    journal->answers.clear();
    // The first AddRef is the successful share, the Release is the Detach, and the second AddRef
    // is the refused share. Releasing the empty proxy adds no entry.
    EXPECT_EQ((Calls{"AddRef", "Release", "AddRef"}), Taken());

    // The last release answers that the handler object is gone.
    EXPECT_EQ(kStatusReleased, first.Release());
    EXPECT_FALSE(first.HasHandler());
    EXPECT_EQ(0, journal->liveHandlers);

    // Attaching takes over the caller's use without adding one; the
    // destructor gives it back.
    EXPECT_EQ(kStatusBadParameters, first.AttachHandler(nullptr));
    {
        CMetaProxy proxy;
        // The object arrives from LoadHandlerObject with one use already counted, so the count
        // must still be 1 afterwards. With 2, the proxy's single release would leave the object
        // alive.
        EXPECT_EQ(kStatusOk, proxy.AttachHandler(LoadHandlerObject("REC")));
        EXPECT_EQ(1, Handler(proxy).Uses());
        EXPECT_EQ(1, journal->liveHandlers);
    }
    EXPECT_EQ(0, journal->liveHandlers);

    // Loading a handler gives back the one held before.
    ASSERT_EQ(kStatusOk, first.LoadHandler("REC"));
    Taken();
    // The old handler is given back even though the new one cannot be loaded, so a failed load
    // ends with an empty proxy rather than with the previous handler.
    EXPECT_EQ(kStatusNoHandler, first.LoadHandler("NOPE"));
    EXPECT_EQ(Calls{"Release"}, Taken());
    EXPECT_FALSE(first.HasHandler());
}

// Records are freed by the handler named in the call. An empty facade loads it, passes the record
// over and releases it again, keeping nothing; the table repeats this for each kind of record.
TEST_F(MetaObjectTest, RecordsGoBackToTheHandlerThatMadeThem)
{
    const struct {
        Operation op;
        const char* call;
    } cases[] = {
        {{"FreeRecord", [](CMetaObject& o) { return o.FreeRecord(new CMetaObjectInt(), "REC"); }}, "FreeRecord"},
        {{"FreeObjectInfo", [](CMetaObject& o) { return o.FreeObjectInfo(new CObjectInfo(), "REC"); }},
         "FreeObjectInfo"},
        {{"FreePointerList", [](CMetaObject& o) { return o.FreePointerList(new CPointerList(), "REC"); }},
         "FreePointerList"},
        {{"FreePointerList2", [](CMetaObject& o) { return o.FreePointerList2(new CPointerList(), "REC"); }},
         "FreePointerList2"},
        {{"FreePointerList3", [](CMetaObject& o) { return o.FreePointerList3(new CPointerList(), "REC"); }},
         "FreePointerList3"},
        {{"FreeParamInfo", [](CMetaObject& o) { return o.FreeParamInfo(new CParamInfo(), "REC"); }},
         "FreeParamInfo"},
        {{"FreeMethodInfo", [](CMetaObject& o) { return o.FreeMethodInfo(new CMethodInfo(), "REC"); }},
         "FreeMethodInfo"},
        {{"FreeTextList", [](CMetaObject& o) { return o.FreeTextList(new CWideTextList(), "REC"); }},
         "FreeTextList"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op.name);
        CMetaObject object;
        EXPECT_EQ(kStatusOk, c.op.run(object));
        EXPECT_EQ((Calls{c.call, "Release"}), Taken());
        EXPECT_FALSE(object.HasHandler());
    }

    // A result is handed to the caller who asks for it; one nobody asked
    // for goes back to the handler.
    CMetaObject object;
    ASSERT_EQ(kStatusOk, object.LoadHandler("REC"));
    Taken();
    // Invoke gets its result item from this function. The cast gives the lambda the base pointer
    // as its return type.
    journal->makeResult = [] { return static_cast<CMetaObjectItem*>(new CMetaObjectReal()); };
    CMetaObjectItem* result = nullptr;
    EXPECT_EQ(kStatusOk, object.Invoke(nullptr, &result));
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(kStatusOk, object.FreeRecord(result));
    EXPECT_EQ(kStatusOk, object.Invoke(nullptr, nullptr));
    // The first FreeRecord is the explicit call above. The second is made by the facade during the
    // last Invoke, because a null result pointer leaves no one else to free the item.
    EXPECT_EQ((Calls{"Invoke", "FreeRecord", "Invoke", "FreeRecord"}), Taken());
}

// Whether the handler is attached or only named, the description belongs to the caller, who ends
// it with Destroy.
TEST_F(MetaObjectTest, HandlerDescriptionsAreMadeForTheCaller)
{
    CMetaObject object;
    ASSERT_EQ(kStatusOk, object.LoadHandler("REC"));
    Taken();
    // Without a name, the attached handler's own description names it.
    CMetaObjectHandlerInfo* info = object.GetHandlerInfo(nullptr);
    ASSERT_NE(nullptr, info);
    // The pointer must differ from the handler's own description; otherwise the Destroy below
    // would destroy something the handler still holds.
    EXPECT_NE(object.GetHandler()->GetHandlerInfo(), info);
    EXPECT_STREQ("REC", info->GetShortName());
    info->Destroy();
    EXPECT_EQ(Calls{"GetHandlerInfo REC"}, Taken());

    CMetaObject empty;
    // The lower-case name finds the handler listed as "REC", and the facade used for the question
    // stays empty.
    info = empty.GetHandlerInfo("rec");
    ASSERT_NE(nullptr, info);
    info->Destroy();
    EXPECT_FALSE(empty.HasHandler());
}

// An object item is a value that also works as a proxy: it shares a handler object, counts as one
// of its uses and shows it as text through a registry handle. The test follows the count and the
// handle through sharing, cloning and release.
TEST_F(MetaObjectTest, ObjectItemsHoldAUseOfTheObjectTheyReferTo)
{
    CMetaObject object;
    ASSERT_EQ(kStatusOk, object.LoadHandler("REC"));
    Taken();

    CMetaObjectObject item;
    CWideText text = Wide("stale");
    // Without an object GetText must still write to its argument, or the caller would go on
    // reading the old text.
    item.GetText(text);
    EXPECT_TRUE(text.IsEmpty());
    ASSERT_EQ(kStatusOk, item.ShareHandler(object));
    // The text names the object by a handle, never by its address, and
    // that handle resolves to nothing a variable could hold.
    item.GetText(text);
    const std::string handle = text.GetNarrow();
    EXPECT_EQ(8u, handle.size());
    EXPECT_EQ(std::string::npos, handle.find_first_not_of("0123456789ABCDEF")) << handle;
    // The same handle is looked up under two kinds. Only kHandleKindObjectInstance leads back to
    // the handler object; under kHandleKindObject the lookup gives null.
    EXPECT_EQ(object.GetHandler(), HandleRegistry::Instance().Lookup(handle.c_str(), kHandleKindObjectInstance));
    EXPECT_EQ(nullptr, HandleRegistry::Instance().Lookup(handle.c_str(), kHandleKindObject));
    journal->answers["NoNative"] = 1;
    item.GetText(text);
    EXPECT_TRUE(text.IsEmpty());
    // Only this entry is removed. While it was set, GetText gave an empty text although the item
    // still held its object.
    journal->answers.erase("NoNative");

    // A clone shares the handler object; each gives its use back.
    item.SetName(Wide("target"));
    std::unique_ptr<CMetaObjectItem> copy(item.Clone());
    // A cast to a reference throws on a mismatch, so a clone of the wrong type fails the test
    // here. The reference dies with copy and must not be used after the reset.
    auto& clone = dynamic_cast<CMetaObjectObject&>(*copy);
    EXPECT_EQ(object.GetHandler(), clone.GetHandler());
    EXPECT_EQ("target", std::string(clone.GetName().GetNarrow()));
    // The three uses are those of the facade, the item and the clone.
    EXPECT_EQ(3, Handler(object).Uses());
    clone.GetText(text);
    // The handle belongs to the handler object and not to the item, so the clone shows the same
    // text.
    EXPECT_EQ(handle, text.GetNarrow());
    item.ReleaseValue();
    EXPECT_FALSE(item.HasHandler());
    copy.reset();
    EXPECT_EQ(1, Handler(object).Uses());
    // One AddRef each for the share and the clone, one Release each for ReleaseValue and the
    // clone's destructor.
    EXPECT_EQ((Calls{"AddRef", "AddRef", "Release", "Release"}), Taken());
    // The handle lives as long as the object.
    EXPECT_NE(nullptr, HandleRegistry::Instance().Lookup(handle.c_str(), kHandleKindObjectInstance));
    // This is the last use, so the handler object goes away, and its handle must stop resolving
    // with it; otherwise the lookup would return a pointer to a destroyed object.
    object.Release();
    EXPECT_EQ(nullptr, HandleRegistry::Instance().Lookup(handle.c_str(), kHandleKindObjectInstance));
}
