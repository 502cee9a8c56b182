// Class-file objects: the state machine and reference count of a handler
// object, its description records, and method calls run as the actions of
// a request through the object facade.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ClassFileFixture.h"
#include "base/ConfigFile.h"
#include "base/ErrorNumbers.h"
#include "objects/classfiles/ZCFObject.h"
#include "objects/metaobj/MetaObject.h"
#include "objects/metaobj/MetaObjectItem.h"
#include "objects/metaobj/ObjectContext.h"
#include "support/HttpTestServer.h"

namespace zcftest {
namespace {

using namespace MetaObj;

// Checks here work on Shop.zcf, written afresh for each test, and drive the handler either
// directly or through the CMetaObject facade. Off a request the file is found through the
// environment's search paths; inside RunSteps it is found by its name alone, because the server's
// search path is set empty. A call goes BeginCall, SetArguments if it has parameters, Invoke,
// EndCall, and each open call holds a reference. Method bodies leave their traces in variables, so
// a check reads the scope that body wrote to, using the instance key kept from creation.
CWideText W(const char* text) { return CWideText::ConstructFromNarrow(text); }

// Copies the narrow text, so the result stays valid when the argument is a temporary. A null from
// GetNarrow becomes "", since a std::string must not be built from null.
std::string N(const CWideText& text)
{
    const char* narrow = text.GetNarrow();
    return narrow != nullptr ? narrow : "";
}

// Shop.zcf: the class Cart with three instance variables, a constructor
// and destructor that leave traces, and three methods.
class ClassFileObject : public ClassFileFixture {
protected:
    void SetUp() override
    {
        // The base part comes first: it loads the keyword texts and makes the temporary directory
        // the request's document directory, where Shop.zcf is later looked up.
        ClassFileFixture::SetUp();
        TClassDef cart = Class("Cart");
        // DescriptionRecords expects a variable count of 3, so adding or removing one here changes
        // that test too.
        cart.Variables.emplace_back(CText("items"));
        cart.Variables.emplace_back(CText("owner"));
        cart.Variables.emplace_back(CText("total"), 2);
        // The constructor writes to the instance scope, so a test can see the value appear with
        // the instance and disappear with it.
        cart.On_Create.Body = Showing("<@ASSIGN NAME=created SCOPE=instance VALUE=yes>");
        // The destructor writes to the user scope because the instance's own variables are gone by
        // the time a test looks.
        cart.On_Destroy.Body = Showing("<@ASSIGN NAME=destroyed SCOPE=user VALUE=yes>");

        // Add(In qty: Text, Out total: Any, InOut note): its output is its
        // return value.
        TMethodDef add = Method("Add", "Added <@VAR NAME=qty SCOPE=method>"
                                       "<@ASSIGN NAME=total SCOPE=method VALUE='<@VAR NAME=qty SCOPE=method>!'>"
                                       "<@ASSIGN NAME=note SCOPE=method VALUE='<@VAR NAME=note SCOPE=method>+'>"
                                       "<@ASSIGN NAME=count SCOPE=instance VALUE=1>");
        // With qty "4" and note "start" the body leaves total as "4!" and note as "start+". Only
        // qty has a declared type; the other two keep type 0, which is reported as "Any".
        add.Parameters = {Parameter("qty", CParamInfo::kIn, 1), Parameter("total", CParamInfo::kOut),
                          Parameter("note", CParamInfo::kInOut)};
        // This also changes the description: GetMethodInfo reports Add as returning Text, while
        // Count, which lacks the flag, is reported as "Any".
        add.UseReturnValue = true;
        cart.Methods.push_back(std::move(add));
        // Count: its return variable is returnValue.
        cart.Methods.push_back(Method("Count", "<@ASSIGN NAME=returnValue SCOPE=method "
                                               "VALUE='<@VAR NAME=count SCOPE=instance>'>"));
        // Fill(In list: Array).
        TMethodDef fill = Method("Fill", "");
        // Type 2 is the one reported as "Array"; Invoke refuses a text argument for it before the
        // body runs.
        fill.Parameters = {Parameter("list", CParamInfo::kIn, 2)};
        cart.Methods.push_back(std::move(fill));
        // The order of the methods counts: the description lists them as Add, Count, Fill, and
        // DescriptionRecords changes Fill through Methods[2].
        WriteClassFile(Path("Shop.zcf"), {std::move(cart)});
        // With no path pieces the only candidate on a request is the file name itself, so the
        // class file's name becomes "/Shop.zcf". Off a request this setting plays no part and a
        // test must call SetClassSearchPaths.
        PutSystem("ZCFSearchPath", "");
    }

    // Pages may create class-file objects.
    void AllowClassFileObjects(const char* rules)
    {
        // The rules become the body of the [ZCF] section, so each rule needs its own line, as in
        // "Rule=Only\nObject=Shop.zcf;Plain.zcf\n".
        const std::string path = dir.Write("objects.ini", std::string("[Objects]\nZCF=\n\n[ZCF]\n") + rules);
        ConfigFile file(path.c_str(), "Objects");
        // A failed assertion only leaves this helper; the calling test goes on with no rules
        // loaded.
        ASSERT_TRUE(file.Read());
        app.objectSecurity.Load(file);
    }

    // Reads a variable as a page would. A lookup that fails gives "#" and its error number, so a
    // missing variable differs from an empty one.
    std::string Variable(const char* name, const char* scope, const CText& instanceKey = CText())
    {
        // The instance scope is looked up under the request's current instanceKey, so the wanted
        // key is put there for this one lookup. The old key is copied first and put back before
        // returning, or later lookups would go to the wrong instance.
        const CText saved(request.instanceKey);
        if (!instanceKey.IsEmpty())
            request.instanceKey = instanceKey;
        CText text;
        const int32_t result = app.GetVariableText(&request, CText(name), CText(scope), text);
        request.instanceKey = saved;
        return result == 0 ? Str(text) : "#" + std::to_string(result);
    }

    // Gives the first number of each error on the request, in the order recorded, so one
    // comparison checks both the count and the kinds.
    std::vector<int32_t> ErrorNumbers() const
    {
        std::vector<int32_t> numbers;
        for (uint32_t i = 0; i < request.errors.GetCount(); ++i)
            numbers.push_back(request.errors.RecordAt(i)->number1);
        return numbers;
    }
};

// Walks one handler through its states with no request running, so classes load and calls open but
// no method body can run.
TEST_F(ClassFileObject, StatesAndReferencesOffRequests)
{
    SetClassSearchPaths({dir.Path().string()});
    // Allocated with new because the final Release deletes the object; a local variable must not
    // go through that.
    auto* object = new TZCFObject;
    const CItemList none;
    CMetaObjectItem* item = nullptr;

    // Unbound: nothing but binding and creation.
    EXPECT_EQ(kStatusBadState, object->AddRef());
    EXPECT_EQ(kStatusBadState, object->UnbindClass());
    EXPECT_EQ(kStatusBadState, object->BeginCall(W("Add")));
    EXPECT_EQ(kStatusBadState, object->ReleaseInstance());
    EXPECT_EQ(kStatusBadState, object->GetObjectFlags());
    EXPECT_EQ(kStatusBadIdentity, object->BindClass("Shop.zcf"));

    // Class bound: no instance, no calls, no second binding or creation.
    ASSERT_EQ(kStatusOk, object->BindClass("ZCF://Shop.zcf?Class=Cart"));
    EXPECT_EQ(TZCFObject::kClassBound, object->GetState());
    EXPECT_EQ(kStatusBadState, object->CreateObject("ZCF://Shop.zcf?Class=Cart", nullptr));
    // Other.zcf does not exist, yet the answer is Ok: a handler that is already bound accepts the
    // call without looking for the file and keeps its class.
    EXPECT_EQ(kStatusOk, object->BindClass("ZCF://Other.zcf"));
    EXPECT_EQ(kStatusBadState, object->AddRef());
    EXPECT_EQ(kStatusBadState, object->BeginCall(W("Add")));
    // The return value carries either flags or a status: unbound it was kStatusBadState, now it is
    // the flags.
    EXPECT_EQ(3u, object->GetObjectFlags());
    // Creation needs an unbound handler, so the class is let go before CreateObject below.
    EXPECT_EQ(kStatusOk, object->UnbindClass());
    EXPECT_EQ(TZCFObject::kUnbound, object->GetState());

    // An instance: one reference; the constructor cannot run without a
    // request, which does not stop the creation.
    CObjectContext context;
    ASSERT_EQ(kStatusOk, object->CreateObject("ZCF://Shop.zcf?Class=Cart", &context));
    EXPECT_EQ(1u, context.State);
    EXPECT_EQ(object, context.NativeObject);
    EXPECT_EQ(TZCFObject::kInstance, object->GetState());
    EXPECT_EQ(1u, object->GetReferenceCount());
    EXPECT_EQ("__", Str(object->GetInstanceKey()).substr(0, 2));
    // On an instance, binding and unbinding answer Ok but change nothing; only giving up the
    // references ends it.
    EXPECT_EQ(kStatusOk, object->UnbindClass());
    EXPECT_EQ(kStatusOk, object->BindClass("ZCF://Other.zcf"));
    EXPECT_EQ(TZCFObject::kInstance, object->GetState());
    EXPECT_EQ(kStatusBadState, object->SetArguments(none));
    EXPECT_EQ(kStatusBadState, object->GetReturnedArgument(0, item));

    // Calls nest; ending the inner one goes back to the outer call.
    EXPECT_EQ(kStatusCallFailed, object->BeginCall(W("Missing")));
    ASSERT_EQ(kStatusOk, object->BeginCall(W("Add")));
    // The instance's own reference plus the one BeginCall took. The failed BeginCall for "Missing"
    // took none, or this would be 3.
    EXPECT_EQ(2u, object->GetReferenceCount());
    ASSERT_EQ(kStatusOk, object->BeginCall(W("count")));  // names ignore case
    // Arguments belong to the innermost call: Count has none here, and Add's three are back once
    // the inner call ends.
    EXPECT_EQ(0u, object->GetArgumentCount());
    CMethodInvokeStatus status;
    EXPECT_EQ(kStatusCallFailed, object->Invoke(&status, item));  // no request
    EXPECT_EQ(0xFFFFu, status.status);
    // EndCall returns the references left: 3 with both calls open, 2 after the inner one ends.
    EXPECT_EQ(2u, object->EndCall());
    EXPECT_EQ(TZCFObject::kCallBegun, object->GetState());
    EXPECT_EQ(3u, object->GetArgumentCount());
    // A missing argument stops the call before anything runs.
    CMetaObjectString qty;
    // One argument for three parameters, so the check before the run fails.
    EXPECT_EQ(kStatusOk, object->SetArguments(CItemList{&qty}));
    status.status = 5;
    EXPECT_EQ(kStatusCallFailed, object->Invoke(&status, item));
    // The status keeps its 5 because the call stopped before running anything. The earlier failure
    // for want of a request did set it, to 0xFFFF.
    EXPECT_EQ(5u, status.status);
    // A failed check leaves the call open, so EndCall is still needed to give back its reference.
    EXPECT_EQ(TZCFObject::kCallBegun, object->GetState());
    object->EndCall();
    EXPECT_EQ(TZCFObject::kInstance, object->GetState());
    EXPECT_EQ(1u, object->GetReferenceCount());

    // References: the last release runs the destructor's call and ends
    // the instance; the unbound object then deletes itself.
    EXPECT_EQ(kStatusOk, object->AddRef());
    EXPECT_EQ(kStatusOk, object->Release());
    EXPECT_EQ(TZCFObject::kInstance, object->GetState());
    // A release while a call is open takes effect with the call's own
    // reference, which abandons the call.
    ASSERT_EQ(kStatusOk, object->BeginCall(W("Add")));
    // Two references are held here, the instance's and the call's. This release leaves one, so the
    // call stays open; the next leaves none and ends both without an EndCall.
    EXPECT_EQ(kStatusOk, object->ReleaseInstance());
    EXPECT_EQ(TZCFObject::kCallBegun, object->GetState());
    EXPECT_EQ(kStatusReleased, object->ReleaseInstance());
    EXPECT_EQ(TZCFObject::kUnbound, object->GetState());
    // ReleaseInstance ends the instance but not the handler object, so its cleared fields can
    // still be read here. After the Release below the pointer must not be used.
    EXPECT_EQ("", Str(object->GetIdentityText()));
    EXPECT_EQ(nullptr, object->GetClassFile());
    EXPECT_EQ(kStatusReleased, object->Release());
}

// Each record, list and info handed out here is given back through the object's matching Free
// method. The status tells whether there is one: a refused query leaves nothing to free.
TEST_F(ClassFileObject, DescriptionRecords)
{
    SetClassSearchPaths({dir.Path().string()});
    // A local object, so the test ends it with UnbindClass and makes no Release call.
    TZCFObject object;
    CMethodInfo* method = nullptr;
    CParamInfo* parameter = nullptr;
    CObjectInfo* info = nullptr;
    CWideTextList* names = nullptr;
    EXPECT_EQ(kStatusBadState, object.GetMethodInfo(W("Add"), 0xF, method, 0));
    EXPECT_EQ(kStatusBadState, object.GetMethodNames(names));
    // Unlike the method queries, this one works while unbound; it then has no property list.
    ASSERT_EQ(kStatusOk, object.GetObjectInfo(info, nullptr, true));
    EXPECT_EQ(0u, info->ThreadingModel);
    EXPECT_EQ(nullptr, info->properties);
    object.FreeObjectInfo(info);

    // With no "Class" in the identity the first class of the file is bound, here Cart.
    ASSERT_EQ(kStatusOk, object.BindClass("ZCF://Shop.zcf"));
    ASSERT_EQ(kStatusOk, object.GetMethodNames(names));
    std::vector<std::string> listed;
    for (const CWideText& name : *names)
        listed.push_back(N(name));
    object.FreeTextList(names);
    EXPECT_EQ((std::vector<std::string>{"Add", "Count", "Fill"}), listed);

    ASSERT_EQ(kStatusOk, object.GetObjectInfo(info, nullptr, true));
    EXPECT_EQ(0u, info->ThreadingModel);
    EXPECT_EQ(1u, info->flag1);
    EXPECT_EQ(dir.Path().string() + "/Shop.zcf", N(info->objectText));
    ASSERT_NE(nullptr, info->properties);
    ASSERT_EQ(3u, info->properties->size());
    const char* expected[][2] = {{"Zarvo Class", "Cart"}, {"Method Count", "3"}, {"Variable Count", "3"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i][0], N((*info->properties)[i]->name));
        EXPECT_EQ(expected[i][1], N((*info->properties)[i]->value));
        EXPECT_EQ(1u, (*info->properties)[i]->flag);
    }
    object.FreeObjectInfo(info);

    // Methods: the return type follows UseReturnValue, else the declared
    // type; a type the file format cannot name is refused.
    ASSERT_NE(nullptr, object.GetClass());
    // Changes only the class loaded in memory, not the file. Methods[2] is Fill, whose return type
    // then has no name to report.
    object.GetClass()->Methods[2].ReturnValueType = 7;
    const struct {
        const char* method;
        Status status;
        uint32_t code;
        const char* description;
        const char* native;
        uint32_t count;
    } methods[] = {
        {"add", kStatusOk, kTypeString, "Text", "_STR", 3},
        {"Count", kStatusOk, kTypeVoid, "Any", "_ANY", 0},
        {"On_Create", kStatusOk, kTypeVoid, "Any", "_ANY", 0},
        {"Fill", kStatusIntrospection, 0, "", "", 0},  // type 7 is none of the five
        {"Missing", kStatusIntrospection, 0, "", "", 0},
    };
    for (const auto& m : methods) {
        SCOPED_TRACE(m.method);
        // Cleared on each pass, since the last record has been freed and a refused query must be
        // seen to leave the pointer null.
        method = nullptr;
        ASSERT_EQ(m.status, object.GetMethodInfo(W(m.method), 0xF, method, 77));
        if (m.status != kStatusOk) {
            EXPECT_EQ(nullptr, method);
            continue;
        }
        // The caller's number comes back untouched in the record.
        EXPECT_EQ(77u, method->callerValue);
        // The record repeats the name as asked for: "add" finds the method Add but is reported as
        // "add".
        EXPECT_EQ(m.method, N(method->methodName));
        EXPECT_EQ(m.code, method->returnType.TypeCode);
        EXPECT_EQ(m.description, N(method->returnType.Description));
        EXPECT_EQ(m.native, N(method->returnType.NativeType));
        EXPECT_EQ(m.count, method->paramCount);
        object.FreeMethodInfo(method);
    }
    // The mask selects what is filled in: 0x1 gives the description but leaves out the parameters
    // that 0xF included.
    ASSERT_EQ(kStatusOk, object.GetMethodInfo(W("Add"), 0x1, method, 0));
    EXPECT_EQ("Add", N(method->description));
    EXPECT_EQ(0u, method->paramCount);  // not asked for
    object.FreeMethodInfo(method);

    // Parameters: a Text parameter is reported as a string, the rest untyped.
    const struct {
        const char* method;
        uint32_t index;
        Status status;
        uint32_t code;
        const char* description;
        const char* name;
        uint32_t direction;
    } parameters[] = {
        {"Add", 0, kStatusOk, kTypeString, "Text", "qty", CParamInfo::kIn},
        {"Add", 1, kStatusOk, kTypeVoid, "Any", "total", CParamInfo::kOut},
        {"Add", 2, kStatusOk, kTypeVoid, "Any", "note", CParamInfo::kInOut},
        {"Fill", 0, kStatusOk, kTypeVoid, "Array", "list", CParamInfo::kIn},
        {"Add", 3, kStatusIntrospection, 0, "", "", 0},
        {"Missing", 0, kStatusIntrospection, 0, "", "", 0},
    };
    for (const auto& p : parameters) {
        SCOPED_TRACE(std::string(p.method) + std::to_string(p.index));
        parameter = nullptr;
        // Indexes start at 0, so for Add's three parameters index 3 is the first one refused.
        ASSERT_EQ(p.status, object.GetParamInfo(W(p.method), p.index, 0x1F, parameter, 5));
        if (p.status != kStatusOk)
            continue;
        // The type code tells only strings apart: "Array" and "Any" both give kTypeVoid, and the
        // description holds the difference.
        EXPECT_EQ(p.code, parameter->type.TypeCode);
        EXPECT_EQ(p.description, N(parameter->type.Description));
        EXPECT_EQ(p.name, N(parameter->name));
        EXPECT_EQ(p.direction, parameter->direction);
        EXPECT_EQ(p.index, parameter->index);
        EXPECT_EQ(5u, parameter->callerValue);
        EXPECT_EQ(0u, parameter->optional);
        EXPECT_EQ(0u, parameter->variant);
        object.FreeParamInfo(parameter);
    }

    CWideText resolved;
    EXPECT_EQ(kStatusOk, object.ResolveName(W("n"), nullptr, resolved, 0));
    EXPECT_EQ("n", N(resolved));
    CTypeDesc type;
    EXPECT_EQ(kStatusNotImplemented, object.ResolveDataType(W("INT"), type, 0));
    // Starts at 9 to show that the count is set to 0 even though the query fails.
    uint32_t count = 9;
    EXPECT_EQ(kStatusNoCollection, object.GetCollectionCount(count));
    EXPECT_EQ(0u, count);
    EXPECT_FALSE(object.IsCollection());
    EXPECT_TRUE(object.IsCreatable("ZCF://Shop.zcf?Class=Cart"));
    // Being creatable takes more than a well-formed identity: the file exists, but it holds no
    // such class.
    EXPECT_FALSE(object.IsCreatable("ZCF://Shop.zcf?Class=Nothing"));
    EXPECT_FALSE(object.IsCreatable("Shop.zcf"));
    object.UnbindClass();
}

// Covers a whole life on a request: constructor, a call with all three argument directions, a call
// answered by a return variable, a refused call, and the destructor.
TEST_F(ClassFileObject, MethodsRunAsTheRequestsActionsThroughTheFacade)
{
    // Must come before the creation, which asks the rules loaded here.
    AllowClassFileObjects("Rule=All\n");
    request.RunSteps([&] {
        auto object = std::make_unique<CMetaObject>();
        ASSERT_EQ(kStatusOk, object->CreateObject("ZCF://Shop.zcf?Class=Cart", nullptr));
        auto* cart = dynamic_cast<TZCFObject*>(object->GetHandler());
        ASSERT_NE(nullptr, cart);
        // A copy, because the key is still needed for a lookup after the handler has been
        // released.
        const CText instance = cart->GetInstanceKey();
        EXPECT_EQ("yes", Variable("created", "instance", instance));
        EXPECT_EQ("/Shop.zcf", Str(cart->GetClassFileName()));
        app.SetVariableText(&request, CText("note"), CText("local"), CText("start"));
        // Stands in for a page already partly written; the check after Invoke shows that the
        // method's output was not added to it.
        request.output = "caller's page";

        // Add("4", out -> local$sum, in/out <-> local$note).
        CMetaObjectString qty;
        qty.SetName(W("qty"));
        qty.SetText(W("4"));
        CMetaObjectVoid total;
        total.SetName(W("total"));
        total.SetDirection(kDirectionOutBound);
        // Names the caller's variable that receives the value: the method's total ends up in
        // local$sum.
        total.SetVariableReference(W("sum"), W("local"));
        CMetaObjectVoid note;
        note.SetName(W("note"));
        note.SetDirection(kDirectionInOutBound);
        note.SetVariableReference(W("note"), W("local"));
        ASSERT_EQ(kStatusOk, object->BeginCall(W("Add")));
        // Through the facade an open call shows 3 references, one more than a direct BeginCall
        // gives. EndCall drops both extra ones, back to 1.
        EXPECT_EQ(3u, cart->GetReferenceCount());
        ASSERT_EQ(kStatusOk, object->SetArguments(CItemList{&qty, &total, &note}));
        EXPECT_TRUE(cart->HasInputParameter(CText("qty")));
        EXPECT_FALSE(cart->HasInputParameter(CText("Qty")));
        EXPECT_FALSE(cart->HasInputParameter(CText("total")));
        EXPECT_TRUE(cart->HasOutputParameter(CText("note")));
        // Positions count over the whole parameter list, not within one direction: total is output
        // 1, and output 0 is null because qty only goes in.
        EXPECT_EQ(&qty, cart->GetInputArgument(0));
        EXPECT_EQ(nullptr, cart->GetOutputArgument(0));
        EXPECT_EQ(&total, cart->GetOutputArgument(1));

        CMethodInvokeStatus status;
        CMetaObjectItem* result = nullptr;
        ASSERT_EQ(kStatusOk, object->Invoke(&status, &result));
        EXPECT_EQ(1u, status.status);
        EXPECT_EQ(TZCFObject::kCallDone, cart->GetState());
        ASSERT_NE(nullptr, result);
        CWideText text;
        result->GetText(text);
        EXPECT_EQ("Added 4", N(text));
        // The result of Invoke belongs to the caller and must be freed before the pointer is used
        // again.
        cart->FreeRecord(result);
        // Out and InOut arguments went back into the caller's variables; the
        // method's output stayed out of the caller's page.
        EXPECT_EQ("4!", Variable("sum", "local"));
        EXPECT_EQ("start+", Variable("note", "local"));
        EXPECT_EQ("caller's page", Str(request.output));
        // Add stored this in the instance scope, so it outlasts the call; the later call of Count
        // returns it.
        EXPECT_EQ("1", Variable("count", "instance", instance));
        // The request is no longer inside a method once Invoke returns, so its method key is empty
        // again.
        EXPECT_EQ("", Str(request.methodKey));
        EXPECT_EQ(0u, request.GetErrorCount());

        EXPECT_EQ(kStatusOk, object->GetReturnedArgument(1, result));
        // This is the caller's own argument object, not a new record, so it must not be passed to
        // FreeRecord.
        EXPECT_EQ(&total, result);
        EXPECT_EQ(kStatusOk, object->GetReturnedArgument(0, result));
        // An In parameter is a valid index with nothing to return: Ok with null. An index past the
        // last parameter is an error instead.
        EXPECT_EQ(nullptr, result);
        EXPECT_EQ(kStatusBadParameters, object->GetReturnedArgument(3, result));
        object->EndCall();
        EXPECT_EQ(1u, cart->GetReferenceCount());

        // The return variable, read after the method ran.
        ASSERT_EQ(kStatusOk, object->BeginCall(W("Count")));
        // Count has no parameters, so SetArguments can be left out.
        ASSERT_EQ(kStatusOk, object->Invoke(&status, &result));
        ASSERT_NE(nullptr, result);
        result->GetText(text);
        EXPECT_EQ("1", N(text));
        cart->FreeRecord(result);
        object->EndCall();

        // A text where an array is expected: the method does not run and
        // the call fails with the request's error.
        CMetaObjectString list;
        list.SetName(W("list"));
        list.SetText(W("x"));
        ASSERT_EQ(kStatusOk, object->BeginCall(W("Fill")));
        ASSERT_EQ(kStatusOk, object->SetArguments(CItemList{&list}));
        EXPECT_EQ(kStatusCallFailed, object->Invoke(&status, &result));
        // A type mismatch sets the status to 0xFFFF and records an error on the request, unlike a
        // missing argument, which leaves the status alone.
        EXPECT_EQ(0xFFFFu, status.status);
        EXPECT_EQ(nullptr, result);
        object->EndCall();
        ASSERT_EQ((std::vector<int32_t>{errnum::kMethodParameters}), ErrorNumbers());
        EXPECT_EQ("Parameter list doesn't match expected type.",
                  std::string(request.errors.RecordAt(0)->message2.GetString()));
        // The expected error is removed so that it does not stay on the request while the
        // destructor runs.
        request.ClearErrors();

        // The last reference runs the destructor and takes the instance's
        // variables with it; the facade forgets the handler.
        EXPECT_EQ(kStatusReleased, object->Release());
        EXPECT_FALSE(object->HasHandler());
        EXPECT_EQ("yes", Variable("destroyed", "user"));
        // The lookup now fails as object not found, rather than giving an empty text, which shows
        // that the instance itself is gone.
        EXPECT_EQ("#" + std::to_string(errnum::kObjectNotFound), Variable("created", "instance", instance));
    });
}

TEST_F(ClassFileObject, CreationAsksTheObjectSecurityListWithTheFilePath)
{
    // Under Rule=Only just the listed files may be used; the names are separated by semicolons.
    AllowClassFileObjects("Rule=Only\nObject=Shop.zcf;Plain.zcf\n");
    WriteClassFile(Path("Plain.zcf"), {Class("Plain")});
    request.RunSteps([&] {
        // A class without a constructor still makes instances.
        CMetaObject plain;
        EXPECT_EQ(kStatusOk, plain.CreateObject("ZCF://Plain.zcf", nullptr));
        EXPECT_EQ(0u, request.GetErrorCount());
        EXPECT_EQ(kStatusReleased, plain.Release());
        CMetaObject refused;
        // Other.zcf is neither listed nor present, and the answer is NotAllowed rather than
        // NotFound: the rules are asked before the file is looked for.
        EXPECT_EQ(kStatusNotAllowed, refused.CreateObject("ZCF://Other.zcf?Class=Cart", nullptr));
        CMetaObject allowed;
        EXPECT_EQ(kStatusOk, allowed.CreateObject("ZCF://Shop.zcf?Class=Cart", nullptr));
        CMetaObject missing;
        // The file passes the rules, so this failure comes from the class missing in it.
        EXPECT_EQ(kStatusNotFound, missing.CreateObject("ZCF://Shop.zcf?Class=Nothing", nullptr));
        allowed.Release();
    });
}

// Let go off any request, the last reference still runs the destructor's
// actions and takes the instance's variables with it.
TEST_F(ClassFileObject, ReleasedOffARequestTheDestructorRunsAndTheInstanceGoes)
{
    AllowClassFileObjects("Rule=All\n");
    // The destructor's trace is a fetch from this local server, which can be checked without any
    // request's variables.
    testsupport::TestHttpServer http("HTTP/1.0 200 OK\r\n\r\nbye");
    TClassDef bye = Class("Bye");
    bye.On_Create.Body = Showing("<@ASSIGN NAME=created SCOPE=instance VALUE=yes>");
    // The port is known only once the server exists, so the class file is put together after it.
    const std::string destroyed = "<@URL LOCATION=\"http://127.0.0.1:" + http.PortText() + "/destroyed\">";
    bye.On_Destroy.Body = Showing(destroyed.c_str());
    WriteClassFile(Path("Bye.zcf"), {std::move(bye)});

    // Declared outside the steps so that the instance outlives the request's thread and is still
    // held when the other thread releases it.
    CMetaObject object;
    CText instance;
    request.RunSteps([&] {
        ASSERT_EQ(kStatusOk, object.CreateObject("ZCF://Bye.zcf", nullptr));
        // Copied while the handler still exists; the last check needs the key after the release.
        instance = static_cast<TZCFObject*>(object.GetHandler())->GetInstanceKey();
        EXPECT_EQ("yes", Variable("created", "instance", instance));
    });
    LockHoldingThread expiry([&] { EXPECT_EQ(kStatusReleased, object.Release()); });
    // Waits for the thread to end, so the object captured by reference stays valid and the fetch
    // is over before the checks.
    expiry.RunToEnd();
    // Position 0 means the recorded request begins with this line; if no fetch had arrived, find
    // would not give 0.
    EXPECT_EQ(0u, http.Request().find("GET /destroyed HTTP/1.0\r\n"));
    EXPECT_EQ("#" + std::to_string(errnum::kObjectNotFound), Variable("created", "instance", instance));
}

}  // namespace
}  // namespace zcftest
