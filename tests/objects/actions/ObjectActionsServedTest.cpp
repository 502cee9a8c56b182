// CreateObject, CallMethod and objects-loop actions served through the
// request's action loop on the request's own thread: against a real class
// file (the built-in class-file handler, under the object security list)
// and against the recording handler library listed in zvhandlers.ini.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../../server/RequestRoadFixture.h"
#include "../classfiles/ClassFileFixture.h"
#include "appfiles/ControlFlowSpecifications.h"
#include "base/ConfigFile.h"
#include "base/ErrorNumbers.h"
#include "objects/ObjectSpecifications.h"
#include "objects/actions/MethodInvocation.h"
#include "objects/actions/ObjectCreation.h"
#include "objects/metaobj/HandlerRegistration.h"
#include "objects/metaobj/MetaObjectItem.h"
#include "objects/metaobj/handlerlib/RecordingHandler.h"
#include "server/ActionLoop.h"
#include "support/ConfigDir.h"
#include "support/HttpTestServer.h"
#include "variables/Variable.h"

using MetaObj::CMetaObjectItem;
using roadtest::FileBuilder;
using roadtest::Str;

namespace {

CWideText W(const char* text) { return CWideText::ConstructFromNarrow(text); }
// GetNarrow can give null, and constructing a std::string from a null pointer is undefined, so a
// text without narrow characters is turned into "" here. Comparisons such as the one in the trace
// test then see an empty string.
std::string N(const CWideText& text) { return text.GetNarrow() != nullptr ? text.GetNarrow() : ""; }

// Builds one action argument. The optional pointers choose where its value comes from: variable
// names a variable in the local scope, reference is text whose tags are expanded for the call, and
// value is a literal. With all three null the item has only type, name and direction, and the
// caller adds the source, as the secrets test does because it needs a scope other than local.
// Callers pass the item to AppendParameter and don't delete it.
CMetaObjectItem* Argument(uint32_t type, const char* name, uint32_t direction, const char* variable,
                          const char* reference = nullptr, const char* value = nullptr)
{
    const MetaObj::CMetaObject factory;
    CMetaObjectItem* item = factory.CreateItem(MetaObj::CTypeDesc(type, 0, false));
    item->SetName(W(name));
    item->SetDirection(direction);
    if (variable != nullptr)
        item->SetVariableReference(W(variable), W("local"));
    if (reference != nullptr)
        item->SetReference(W(reference));
    // Only the text is set, with no SetValueSet(true) as in the makeResult hooks. The handler test
    // depends on this: it expects the literal 42 to arrive with its text and still answer IsEmpty.
    if (value != nullptr)
        item->SetText(W(value));
    return item;
}

// What the recording handler saw of the arguments at its Invoke.
std::vector<std::string> g_seen;

// Common ground for the served tests. A test builds an action tree with AddCreate and AddCall,
// changes the returned specifications, and gives the tree to Serve, which saves it and runs it on
// the request's thread. Variables are prepared before Serve and checked with Local and Reported
// inside its callback, because they are gone once the request has ended.
class ObjectActionsServed : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadKeywordTexts();
        request.documentDirectory = dir.Path().string().c_str();
        request.localKey = "__127.0.0.1LOCAL";
        request.userKeySetting = "127.0.0.1USER";
        PutSystem("returnDepth", "20");
        PutSystem("maxActions", "0");
        PutSystem("ZCFSearchPath", dir.Path().string() + "/");
        // The list is a global, so that the handler hooks, which are lambdas without captures, can
        // fill it. It therefore outlives a test and has to be emptied before the next one.
        g_seen.clear();
    }

    // Writes straight to the permanent store under the system scope key, with no request involved,
    // so it can be used before anything is served. The length is passed explicitly and does not
    // count a terminator.
    void PutSystem(const char* name, const std::string& value)
    {
        app.permanentStore.SetScalarData(nullptr, name, kSystemScopeKey, value.data(),
                                         static_cast<uint32_t>(value.size()), 0, nullptr);
    }
    // Allows all objects of one handler and replaces the lists loaded before. For "REC" the text
    // is an [Objects] section with the key REC and a [REC] section with Rule=All. A handler that
    // is not listed is refused, which the security test uses by allowing REC and then creating a
    // ZCF object.
    void AllowObjects(const char* handler)
    {
        LoadObjectList(std::string("[Objects]\n") + handler + "=\n\n[" + handler + "]\nRule=All\n");
    }
    // The ASSERT needs a function that returns void, and when it fails it leaves only this helper.
    // The calling test goes on with the lists that were in force before.
    void LoadObjectList(const std::string& text)
    {
        const std::string path = dir.Write("objects.ini", text);
        ConfigFile file(path.c_str(), "Objects");
        ASSERT_TRUE(file.Read());
        app.objectSecurity.Load(file);
    }
    // A class Cart whose Add(In qty: Text, Out total, InOut note) returns
    // its page output.
    void WriteCartClass()
    {
        TClassDef cart{CText("Cart")};
        // Each parameter direction leaves a visible mark. With qty 3 and note "memo" the page
        // output is "Added 3", total becomes "3!" and note becomes "memo+". A value that was not
        // passed in, or not stored back, shows up as a missing piece of the final text.
        TMethodDef add = zcftest::Method(
            "Add", "Added <@VAR NAME=qty SCOPE=method>"
                   "<@ASSIGN NAME=total SCOPE=method VALUE='<@VAR NAME=qty SCOPE=method>!'>"
                   "<@ASSIGN NAME=note SCOPE=method VALUE='<@VAR NAME=note SCOPE=method>+'>");
        add.Parameters = {zcftest::Parameter("qty", MetaObj::CParamInfo::kIn, 1),
                          zcftest::Parameter("total", MetaObj::CParamInfo::kOut),
                          zcftest::Parameter("note", MetaObj::CParamInfo::kInOut)};
        add.UseReturnValue = true;
        cart.Methods.push_back(std::move(add));
        zcftest::WriteClassFile(dir.File("Shop.zcf"), {std::move(cart)});
    }

    // Adds a create action whose object goes into a local variable. The cast is to a reference, so
    // a node of another kind throws std::bad_cast instead of giving a null pointer. Settings made
    // through the returned reference, such as InitString or Expiry, must be made before Serve,
    // because Serve saves the tree and runs it from the saved file.
    TCreateObjectSpecification& AddCreate(FileBuilder& file, const char* identity, const char* name,
                                          const char* actionName = "Make")
    {
        auto& create = dynamic_cast<TCreateObjectSpecification&>(*file.Add(kActionCreateObject, actionName));
        create.SetObjectIdentity(CText(identity));
        create.InstanceName = name;
        create.InstanceScope = "local";
        return create;
    }
    // Adds a call on the object in the local variable name. It has no parameters and no result
    // variable until the caller appends or sets them. A test that calls AddCreate first gets the
    // object made before the call runs, since actions run in the order they were added.
    TCallMethodSpecification& AddCall(FileBuilder& file, const char* name, const char* method)
    {
        auto& call = dynamic_cast<TCallMethodSpecification&>(*file.Add(kActionCallMethod, "Call"));
        call.InstanceName = name;
        call.InstanceScope = "local";
        call.MethodName = W(method);
        return call;
    }

    // Saves file, then runs it on the request's thread; what the steps
    // after the run see is checked there too (the request's variables are
    // gone once the request ends).
    void Serve(FileBuilder& file, const std::function<void()>& after = [] {})
    {
        // The temporary directory is also the request's document directory, so the path
        // /objects.zaf given to the call stack names the file saved here. Every run writes the
        // same name, which is why tests that serve different trees turn caching off.
        ASSERT_TRUE(file.Save(dir.File("objects.zaf")));
        request.output.Empty();
        request.RunSteps([&] {
            request.callStack = std::make_unique<TQueryCallStack>(&request, CText("/objects.zaf"), 20, 0);
            // The actions run only while the request holds no error. Building the call stack may
            // have recorded one, and a record left from an earlier run counts too. ClearErrors
            // before a further Serve keeps old records from stopping the new run.
            if (request.GetErrorCount() == 0) {
                request.callStack->NextAction();
                request.RunActions();
            }
            // The callback runs on the request's thread while the call stack still exists, and
            // also when the actions were not started. An ASSERT inside it leaves only the
            // callback, so the stack is reset in that case too.
            after();
            request.callStack.reset();
        });
    }
    // Gives the variable's text, or "#" and the result number if the read fails, so a missing
    // variable differs from an empty one. A variable that was never stored reads as "#-2".
    std::string Local(const char* name)
    {
        CText text;
        const int32_t result = app.GetVariableText(&request, CText(name), CText("local"), text);
        return result == 0 ? Str(text) : "#" + std::to_string(result);
    }
    // The error numbers of the error page the run left (the page takes the
    // request's records), in order.
    std::vector<int32_t> Reported() const
    {
        std::vector<int32_t> numbers;
        const std::string page = Str(request.output);
        const std::string mark = "Error Number: <b>";
        // Each search starts one character past the last hit, so the same mark is not found twice.
        // std::stoi stops at the first character that is not part of the number, here the "<" of
        // the closing tag. Serve empties the output first, so numbers from an earlier run do not
        // mix in.
        for (size_t at = page.find(mark); at != std::string::npos; at = page.find(mark, at + 1))
            numbers.push_back(std::stoi(page.substr(at + mark.size())));
        return numbers;
    }

    testsupport::TempDir dir;
    // Members are destroyed in reverse order of declaration, so the request, which is given a
    // pointer to app, goes before app does. The temporary directory goes last.
    TQueryApplication app;
    zcftest::ThreadRequest request{&app};
};

using ErrorList = std::vector<int32_t>;

}  // namespace

TEST_F(ObjectActionsServed, ClassFileObjectIsCreatedAndCalledWithArgumentsAndResult)
{
    WriteCartClass();
    AllowObjects("ZCF");
    FileBuilder file;
    AddCreate(file, "ZCF://Shop.zcf?Class=Cart", "cart");
    TCallMethodSpecification& call = AddCall(file, "cart", "Add");
    // qty has no variable of its own: its value is the expansion of the tag, here the 3 held in n.
    // The two arguments after it name variables, which is how the method's outputs find their way
    // back.
    call.AppendParameter(Argument(MetaObj::kTypeString, "qty", MetaObj::kDirectionInBound, nullptr, "<@VAR NAME=n>"));
    call.AppendParameter(Argument(MetaObj::kTypeString, "total", MetaObj::kDirectionOutBound, "total"));
    call.AppendParameter(Argument(MetaObj::kTypeString, "note", MetaObj::kDirectionInOutBound, "note"));
    call.ResultName = "sum";
    call.ResultScope = "local";
    call.ResultType = MetaObj::CTypeDesc(MetaObj::kTypeString, 0, false);
    file.Add(kActionNull, "Show", "<@VAR NAME=sum>/<@VAR NAME=total>/<@VAR NAME=note>");

    app.SetVariableText(&request, CText("n"), CText("local"), CText("3"));
    app.SetVariableText(&request, CText("note"), CText("local"), CText("memo"));
    // The old text must be gone after the call. If the out parameter were not stored back, the
    // page would show "old" where "3!" is expected.
    app.SetVariableText(&request, CText("total"), CText("local"), CText("old"));
    Serve(file, [&] {
        EXPECT_EQ(ErrorList(), Reported());
        EXPECT_EQ("Added 3/3!/memo+", Str(request.output));
        // The object lives in its variable as a handle, never an address.
        const char* handle = nullptr;
        uint32_t length = 0;
        uint32_t flags = 0;
        ASSERT_EQ(0, app.GetVariableData(&request, CText("cart"), CText("local"), handle, length, &flags));
        // A variable holding an object carries exactly eight characters of handle text. The tests
        // for calls on plain text use this length for one of their cases.
        EXPECT_EQ(8u, length);
        EXPECT_EQ(VAR_OBJECT | VAR_TRANSIENT, flags & (VAR_OBJECT | VAR_TRANSIENT));
        // The lookup finds an object only where one is stored. A variable with plain text and an
        // empty name both give null, so callers must check the result before using it.
        EXPECT_NE(nullptr, FindObjectVariable(CText("cart"), CText("local"), &request));
        EXPECT_EQ(nullptr, FindObjectVariable(CText("n"), CText("local"), &request));
        EXPECT_EQ(nullptr, FindObjectVariable(CText(), CText("local"), &request));
    });
}

// @GETPARAM reads the running method's input parameters and @SETPARAM sets
// its output parameters; a parameter of the other direction is refused.
TEST_F(ObjectActionsServed, ParameterTagsReachTheRunningMethodsParameters)
{
    TClassDef cart{CText("Cart")};
    TMethodDef add = zcftest::Method(
        "Add", "Got <@GETPARAM NAME=qty>/<@GETPARAM NAME=note>"
               "<@SETPARAM NAME=total VALUE='t<@GETPARAM NAME=qty>'><@SETPARAM NAME=note VALUE=changed>");
    TMethodDef getOutput = zcftest::Method("GetOutput", "<@GETPARAM NAME=total>");
    // GetOutput reads the out parameter and SetInput writes the in parameter, the two directions
    // that are refused. Add uses the permitted ones, and note, being in and out, may be both read
    // and set.
    TMethodDef setInput = zcftest::Method("SetInput", "<@SETPARAM NAME=qty VALUE=1>");
    // The three methods get the same parameter list, so that only the tag in the body decides
    // between success and refusal. The pointers are used before the methods are moved into the
    // class and must not be used afterwards.
    for (TMethodDef* method : {&add, &getOutput, &setInput}) {
        method->Parameters = {zcftest::Parameter("qty", MetaObj::CParamInfo::kIn, 1),
                              zcftest::Parameter("total", MetaObj::CParamInfo::kOut),
                              zcftest::Parameter("note", MetaObj::CParamInfo::kInOut)};
        method->UseReturnValue = true;
    }
    cart.Methods.push_back(std::move(add));
    cart.Methods.push_back(std::move(getOutput));
    cart.Methods.push_back(std::move(setInput));
    zcftest::WriteClassFile(dir.File("Shop.zcf"), {std::move(cart)});
    AllowObjects("ZCF");
    app.SetCaching(false);  // each case serves its own tree under the same name

    for (const char* method : {"Add", "GetOutput", "SetInput"}) {
        FileBuilder file;
        AddCreate(file, "ZCF://Shop.zcf?Class=Cart", "cart");
        TCallMethodSpecification& call = AddCall(file, "cart", method);
        call.AppendParameter(Argument(MetaObj::kTypeString, "qty", MetaObj::kDirectionInBound, nullptr, "3"));
        call.AppendParameter(Argument(MetaObj::kTypeString, "total", MetaObj::kDirectionOutBound, "total"));
        call.AppendParameter(Argument(MetaObj::kTypeString, "note", MetaObj::kDirectionInOutBound, "note"));
        call.ResultName = "sum";
        call.ResultScope = "local";
        call.ResultType = MetaObj::CTypeDesc(MetaObj::kTypeString, 0, false);
        file.Add(kActionNull, "Show", "<@VAR NAME=sum>/<@VAR NAME=total>/<@VAR NAME=note>");
        // Set again for every method, because Add stores "changed" back into the variable and the
        // next round would otherwise start from that.
        app.SetVariableText(&request, CText("note"), CText("local"), CText("memo"));
        Serve(file, [&] {
            if (std::string(method) == "Add") {
                EXPECT_EQ(ErrorList(), Reported());
                // The parts come from different places: "Got 3/memo" is the method's page output
                // returned as sum, "t3" is total built from qty, and "changed" is note after
                // @SETPARAM replaced the "memo" it read earlier.
                EXPECT_EQ("Got 3/memo/t3/changed", Str(request.output));
            } else {
                // The refusal, then the failed call's own records.
                const ErrorList reported = Reported();
                ASSERT_FALSE(reported.empty()) << method;
                EXPECT_EQ(errnum::kInvalidValue, reported.front()) << method;
            }
        });
    }
}

TEST_F(ObjectActionsServed, ObjectSecurityRefusesAClassFileObject)
{
    WriteCartClass();
    // Only another handler's objects are allowed.
    AllowObjects("REC");
    FileBuilder file;
    AddCreate(file, "ZCF://Shop.zcf?Class=Cart", "cart");
    Serve(file, [&] {
        // Two records are left, first the refusal by the list and then the failed creation that
        // results from it. Since no object came about, the variable is not created either, and
        // reading it gives "#-2".
        EXPECT_EQ((ErrorList{errnum::kObjectSecurity, errnum::kObjectCreate}), Reported());
        EXPECT_EQ("#-2", Local("cart"));
    });
}

TEST_F(ObjectActionsServed, CreateObjectWithAnEmptyNameCreatesNothing)
{
    WriteCartClass();
    AllowObjects("ZCF");
    FileBuilder file;
    // The variable nothing is not set, so the name expands to an empty text. The action ends with
    // kBadVariableName alone, although the class file exists and the list allows the object.
    AddCreate(file, "ZCF://Shop.zcf?Class=Cart", "<@VAR NAME=nothing>");
    // A generator can be built directly on a specification to get its trace text without running
    // the action. This one has an empty identity, so nothing stands before the colon. It is also
    // the second action of the file, and the single record expected below shows that the run does
    // not get past the first.
    TCreateObjectGenerator generator(&request, &AddCreate(file, "", "nobody", "Second"), nullptr);
    CText trace;
    generator.GetText(trace);
    EXPECT_EQ("(object creation of object :local$nobody", Str(trace));
    Serve(file, [&] { EXPECT_EQ((ErrorList{errnum::kBadVariableName}), Reported()); });
}

TEST_F(ObjectActionsServed, CallMethodFindsNoObjectInTheVariable)
{
    // The cases separate the ways a lookup can fail. Eight characters have the length of a handle
    // but lack the object flag, four characters cannot be a handle, and a flagged handle may name
    // no living object. The first two leave a record of their own before kObjectNotFound, the
    // others only that one.
    const struct {
        const char* what;
        std::string value;
        uint32_t flags;
        ErrorList errors;
    } cases[] = {
        {"text of 8 characters", "00000001", 0, {errnum::kNoMethodInvocation, errnum::kObjectNotFound}},
        {"text of another length", "0001", 0, {errnum::kInvalidValue, errnum::kObjectNotFound}},
        {"stale handle", "7FFFFFF0", VAR_OBJECT, {errnum::kObjectNotFound}},
        {"no variable", "", 0, {errnum::kObjectNotFound}},
    };
    // The variable is kept from case to case, so each round overwrites or purges it. The served
    // tree is the same each time, and caching can stay on here.
    for (const auto& c : cases) {
        request.ClearErrors();
        FileBuilder file;
        AddCall(file, "obj", "Add");
        if (!c.value.empty())
            app.SetVariableData(&request, CText("obj"), CText("local"), c.value.data(),
                                static_cast<uint32_t>(c.value.size()), nullptr, c.flags);
        else
            app.PurgeVariable(&request, CText("obj"), CText("local"));
        Serve(file, [&] { EXPECT_EQ(c.errors, Reported()) << c.what; });
    }
}

// Adds the recording handler library to the fixture. Tests steer it through the journal, where
// answers sets the status an operation gives and the hooks supply items or look at arguments.
// Afterwards they read from calls what was asked of it and in which order.
class RecordingObjectsServed : public ObjectActionsServed {
protected:
    void SetUp() override
    {
        ObjectActionsServed::SetUp();
        // The handler list names the same library file that this fixture loads, so the journal
        // found below is the one the handler writes to while a request is served.
        config.Write(MetaObj::kHandlerListFileName, "[Handlers]\nREC=\n\n[REC]\nServerPath=" ZARVO_TEST_HANDLER_RECORDING "\n\n");
        ASSERT_TRUE(library.IsLoaded());
        journal = library.Find<testhandler::Journal* (*)()>("RecordingJournal")();
        // The journal belongs to the library and may hold calls, answers and hooks of an earlier
        // test. Hooks and features must be set after the Reset. Without kFeatureMethodInvocation a
        // call action would end silently with nothing invoked.
        journal->Reset();
        // Items that makeResult and makeCollectionItem create with new come from this program, so
        // the handler hands them back to this hook to be deleted here too.
        journal->deleteItem = [](CMetaObjectItem* item) { delete item; };
        journal->features = MetaObj::kFeatureMethodInvocation;
        AllowObjects("REC");
    }
    // The objects the requests left go while their library is loaded.
    void TearDown() override
    {
        // Purging the local scope releases the objects still held in variables. It has to happen
        // here, because members of this class, the library among them, are destroyed before app,
        // which belongs to the base class. The count of living handler objects must then be zero.
        app.PurgeLocalScope(&request);
        EXPECT_EQ(0, journal->liveHandlers) << "a handler object was leaked";
    }
    // The calls from the first one named first on.
    std::vector<std::string> CallsFrom(const std::string& first)
    {
        std::vector<std::string> calls;
        bool on = false;
        for (const std::string& call : journal->calls) {
            // Matching is by prefix, and once the first match is found everything after it is
            // kept. GetHandlerInfo and Release are left out, so expected lists need not name them.
            // If no call matches, the result is empty, which tests use to show that a step was not
            // reached.
            on = on || call.rfind(first, 0) == 0;
            if (on && call.rfind("GetHandlerInfo", 0) != 0 && call != "Release")
                calls.push_back(call);
        }
        return calls;
    }

    testsupport::ConfigDir config;
    SharedLibrary library{ZARVO_TEST_HANDLER_RECORDING};
    testhandler::Journal* journal = nullptr;
};

TEST_F(RecordingObjectsServed, HandlerObjectIsCalledAndItsOutputsStored)
{
    FileBuilder file;
    TCreateObjectSpecification& create = AddCreate(file, "REC://Thing", "thing");
    create.InitString = "init";
    TCallMethodSpecification& call = AddCall(file, "thing", "Ring");
    call.AppendParameter(Argument(MetaObj::kTypeString, "in", MetaObj::kDirectionInBound, "in"));
    call.AppendParameter(Argument(MetaObj::kTypeString, "out", MetaObj::kDirectionOutBound, "out"));
    call.AppendParameter(Argument(MetaObj::kTypeString, "both", MetaObj::kDirectionInOutBound, "both"));
    call.AppendParameter(Argument(MetaObj::kTypeInt, "", MetaObj::kDirectionInBound, nullptr, nullptr, "42"));
    call.ResultName = "result";
    call.ResultScope = "local";
    // The value-set mark is given along with the text so that the item counts as filled. The item
    // goes back through deleteItem, seen in the journal as FreeRecord after EndCall.
    journal->makeResult = [] {
        auto* item = new MetaObj::CMetaObjectString;
        item->SetText(W("rung"));
        item->SetValueSet(true);
        return static_cast<CMetaObjectItem*>(item);
    };
    journal->onInvoke = [](const MetaObj::CItemList* arguments, MetaObj::CMethodInvokeStatus*) {
        for (CMetaObjectItem* item : *arguments) {
            CWideText text;
            item->GetText(text);
            g_seen.push_back(N(text) + (item->IsEmpty() ? " (empty)" : ""));
            // Adds " back" to what the handler saw. The out argument arrives empty, not as "b", so
            // " back" is stored for it, while the in-out argument turns "c" into "c back". The
            // inbound argument is left alone and its variable keeps "a".
            if (item->GetDirection() != MetaObj::kDirectionInBound)
                item->SetText(W((N(text) + " back").c_str()));
        }
    };
    app.SetVariableText(&request, CText("in"), CText("local"), CText("a"));
    app.SetVariableText(&request, CText("out"), CText("local"), CText("b"));
    app.SetVariableText(&request, CText("both"), CText("local"), CText("c"));
    Serve(file, [&] {
        EXPECT_EQ(ErrorList(), Reported());
        // OutBound is not read before the call; the literal comes empty.
        EXPECT_EQ((std::vector<std::string>{"a", "", "c", "42 (empty)"}), g_seen);
        EXPECT_EQ("a", Local("in"));
        EXPECT_EQ(" back", Local("out"));
        EXPECT_EQ("c back", Local("both"));
        EXPECT_EQ("rung", Local("result"));
    });
    // The order is part of what is checked: arguments and return item are set before Invoke, and
    // the result is freed only after EndCall. The creation comes earlier in the journal, so it is
    // searched for separately below.
    EXPECT_EQ((std::vector<std::string>{"BeginCall Ring", "SetArguments 4", "SetReturnItem 0",
                                        "GetObjectInfo 1", "FreeObjectInfo", "Invoke",
                                        "EndCall", "FreeRecord"}),
              CallsFrom("BeginCall"));
    EXPECT_NE(journal->calls.end(),
              std::find(journal->calls.begin(), journal->calls.end(), "CreateObject REC://Thing"));
}

TEST_F(RecordingObjectsServed, FailedInvokeStoresNothingAndReportsTheHandlersTexts)
{
    FileBuilder file;
    AddCreate(file, "REC://Thing", "thing");
    TCallMethodSpecification& call = AddCall(file, "thing", "Ring");
    call.AppendParameter(Argument(MetaObj::kTypeString, "out", MetaObj::kDirectionOutBound, "out"));
    call.ResultName = "result";
    journal->answers["Invoke"] = MetaObj::kStatusCallFailed;
    // The hook changes the argument even though Invoke answers with a failure. The variable must
    // still read "kept" afterwards, which shows that outputs are stored only after a successful
    // call.
    journal->onInvoke = [](const MetaObj::CItemList* arguments, MetaObj::CMethodInvokeStatus* status) {
        arguments->front()->SetText(W("changed"));
        status->status = 1;
        status->messageText = W("no such bell");
        status->sourceText = W("Thing");
    };
    app.SetVariableText(&request, CText("out"), CText("local"), CText("kept"));
    Serve(file, [&] {
        EXPECT_EQ((ErrorList{errnum::kMethodCall, errnum::kMethodNotImplemented, errnum::kMethodInvoke}),
                  Reported());
        EXPECT_NE(std::string::npos, Str(request.output).find("no such bell"));
        EXPECT_EQ("kept", Local("out"));
        EXPECT_EQ("#-2", Local("result"));
    });
    // A failed Invoke still ends the call that BeginCall started. EndCall is the last entry, as
    // there is no result to free.
    EXPECT_EQ("EndCall", CallsFrom("Invoke").back());
}

TEST_F(RecordingObjectsServed, BeginCallRefusedOrNoMethodsSupported)
{
    FileBuilder file;
    AddCreate(file, "REC://Thing", "thing");
    AddCall(file, "thing", "Ring").AppendParameter(
        Argument(MetaObj::kTypeString, "in", MetaObj::kDirectionInBound, "in"));
    journal->answers["BeginCall"] = MetaObj::kStatusBadState;
    Serve(file, [&] { EXPECT_EQ((ErrorList{errnum::kBadStateTransition}), Reported()); });
    // When BeginCall is refused, no arguments are set and no EndCall follows, because no call was
    // started.
    EXPECT_EQ(std::vector<std::string>{"BeginCall Ring"}, CallsFrom("BeginCall"));

    // Without method invocation nothing is called and nothing reported.
    request.ClearErrors();
    // Reset also drops the refusal of BeginCall and the feature set in SetUp, so the handler no
    // longer offers method calls. The item hook is lost with them and has to be set again.
    journal->Reset();
    journal->deleteItem = [](CMetaObjectItem* item) { delete item; };
    Serve(file, [&] { EXPECT_EQ(ErrorList(), Reported()); });
    EXPECT_TRUE(CallsFrom("BeginCall").empty());
}

TEST_F(RecordingObjectsServed, CreatingAgainReleasesTheFirstObjectAndFetchesItsExpiryUrl)
{
    testsupport::TestHttpServer http("HTTP/1.0 200 OK\r\n\r\nbye");
    FileBuilder file;
    AddCreate(file, "REC://Thing", "thing").Expiry =
        ("http://127.0.0.1:" + http.PortText() + "/expired").c_str();
    // The second creation uses the same variable, which ends the first object and fetches the URL
    // given with it. This one has no URL of its own, so only one request can come. One object is
    // still alive when the run ends.
    AddCreate(file, "REC://Thing", "thing", "Again");
    Serve(file, [&] {
        EXPECT_EQ(ErrorList(), Reported());
        EXPECT_EQ(1, journal->liveHandlers);
    });
    EXPECT_EQ(0u, http.Request().find("GET /expired HTTP/1.0\r\n"));
}

// The recording handler never asks the lists itself: the creation does,
// with the path resolved as a file would be found, before the handler is
// asked for anything.
TEST_F(RecordingObjectsServed, CreationAsksTheObjectListsWithTheResolvedPath)
{
    app.SetCaching(false);  // each case serves its own tree under the same name
    LoadObjectList("[Objects]\nREC=\n\n[REC]\nRule=Except\nObject=Secret;area/Hidden\n");
    // The list has Secret and area/Hidden as exceptions. x/../Secret becomes Secret, and a path
    // that climbs above its root stays there, so /x/../../Secret does too. Letter case,
    // backslashes, doubled slashes and the part after "?" make no difference. An entry covers just
    // its own path: Secrets and Secret/x are still created.
    const struct {
        const char* identity;
        bool created;
    } cases[] = {
        {"REC://Thing", true},
        {"REC://Secrets", true},
        {"REC://Secret", false},
        {"rec://SECRET", false},
        {"REC://./Secret", false},
        {"REC://x/../Secret", false},
        {"REC:///x/../../Secret", false},
        {"REC://Secret/x", true},
        {"REC://area\\Hidden", false},
        {"REC://area//./Hidden?Color=red", false},
    };
    for (const auto& c : cases) {
        request.ClearErrors();
        journal->calls.clear();
        FileBuilder file;
        AddCreate(file, c.identity, "thing");
        Serve(file, [&] {
            const ErrorList refused{errnum::kObjectSecurity, errnum::kObjectCreate};
            EXPECT_EQ(c.created ? ErrorList() : refused, Reported()) << c.identity;
        });
        // The journal was emptied for this case, so a CreateObject entry can only come from it.
        // For a refused path the handler must not have been asked, not merely have failed.
        const bool asked = std::any_of(journal->calls.begin(), journal->calls.end(), [](const std::string& call) {
            return call.rfind("CreateObject", 0) == 0;
        });
        EXPECT_EQ(c.created, asked) << c.identity;
        app.PurgeLocalScope(&request);
    }
}

// The variable's URL is fetched and its object ended whichever thread
// ends the variable: a request purging it, or the thread that expires
// scopes, which is no request and holds the lock while it ends them.
TEST_F(RecordingObjectsServed, ExpiryUrlIsFetchedWhicheverThreadEndsTheVariable)
{
    app.SetCaching(false);
    for (const bool onRequest : {true, false}) {
        testsupport::TestHttpServer http("HTTP/1.0 200 OK\r\n\r\nbye");
        FileBuilder file;
        AddCreate(file, "REC://Thing", "thing").Expiry = ("http://127.0.0.1:" + http.PortText() + "/expired").c_str();
        Serve(file, [&] { EXPECT_EQ(ErrorList(), Reported()); });
        EXPECT_EQ(1, journal->liveHandlers);
        // The same purge runs either on the request's own thread or on one that has no request and
        // holds the lock. Both must fetch the URL and release the object, so neither step may
        // depend on a current request.
        const auto end = [&] { app.PurgeLocalScope(&request); };
        if (onRequest)
            request.RunSteps(end);
        else
            zcftest::LockHoldingThread(end).RunToEnd();
        EXPECT_EQ(0u, http.Request().find("GET /expired HTTP/1.0\r\n")) << onRequest;
        EXPECT_EQ(0, journal->liveHandlers) << onRequest;
    }
}

TEST_F(RecordingObjectsServed, TraceTextShowsTheArgumentsAsWrittenAndRunsNothing)
{
    FileBuilder file;
    TCallMethodSpecification& call = AddCall(file, "<@VAR NAME=which>", "Ring");
    call.SetObjectIdentity(CText("REC://Thing"));
    call.AppendParameter(Argument(MetaObj::kTypeString, "who", MetaObj::kDirectionInBound, nullptr, "<@CALC 6*7>"));
    call.AppendParameter(Argument(MetaObj::kTypeInt, "", MetaObj::kDirectionInBound, nullptr, nullptr, "5"));
    call.AppendParameter(Argument(MetaObj::kTypeString, "in", MetaObj::kDirectionInBound, "in"));
    request.RunSteps([&] {
        TCallMethodGenerator generator(&request, &call, nullptr);
        CText trace;
        generator.GetText(trace);
        // Arguments appear in their written form: the tag is not worked out to 42, an argument
        // without a name is called param and its position counted from 1, and a variable is shown
        // as scope and name joined by "$".
        EXPECT_EQ("(method invocation of method Ring of object REC://Thing:local$<@VAR NAME=which> "
                  "with parameters [who=<@CALC 6*7>, param2=5, in=local$in]",
                  Str(trace));
    });
    // The action's own items stay unbound.
    CWideText value;
    // The first argument would hold 42 here if writing the trace had expanded its tag into the
    // action's own item. It must stay empty, because the specification is used again for later
    // runs.
    call.GetParameter(0)->GetText(value);
    EXPECT_EQ("", N(value));
}

// A by-reference argument never hands a secret to the handler: the call is
// refused before Invoke, with the refusal reported.
TEST_F(RecordingObjectsServed, SecretsNeverReachAHandler)
{
    PutSystem("configPasswd", "TopSecret");
    PutSystem("monitorPassword", "TopSecret");
    PutSystem("dataSourceLoginKey", "TopSecret");
    // The pairs vary letter case and scope as well as the name, since a lookup that ignores case
    // or fills in an empty scope would reach the same system variable.
    const std::pair<const char*, const char*> references[] = {
        {"configPasswd", "system"}, {"CONFIGPASSWD", "SYSTEM"}, {"configPasswd", ""},
        {"monitorPassword", "system"}, {"dataSourceLoginKey", "system"},
    };
    for (const auto& reference : references) {
        // Plain names: the check below is a lambda, which may not capture
        // a structured binding with every compiler the builds use.
        const char* const name = reference.first;
        const char* const scope = reference.second;
        journal->calls.clear();
        request.ClearErrors();
        FileBuilder file;
        AddCreate(file, "REC://Thing", "thing");
        // Argument places its variable in the local scope, so the item is made without one and the
        // reference is set with the scope of this case.
        CMetaObjectItem* item = Argument(MetaObj::kTypeString, "p", MetaObj::kDirectionInBound, nullptr);
        item->SetVariableReference(W(name), W(scope));
        AddCall(file, "thing", "Ring").AppendParameter(item);
        Serve(file, [&] {
            const ErrorList reported = Reported();
            // The refusal need only be among the records, because the failed call may add others.
            EXPECT_NE(std::find(reported.begin(), reported.end(), errnum::kPasswordRead), reported.end())
                << name << " " << scope;
        });
        EXPECT_TRUE(CallsFrom("Invoke").empty()) << name << " " << scope;
    }
}

// An argument that changes state runs once per call, whether the "[Query]"
// row is written (level 3) or not (level 0).
TEST_F(RecordingObjectsServed, EachRunExpandsAnArgumentOnceAtEveryLoggingLevel)
{
    PutSystem("logToResults", "true");
    journal->onInvoke = [](const MetaObj::CItemList* arguments, MetaObj::CMethodInvokeStatus*) {
        for (CMetaObjectItem* item : *arguments) {
            CWideText text;
            item->GetText(text);
            g_seen.push_back(N(text));
        }
    };
    // The text adds 1 to runs and then shows the new value. Starting from 0, one expansion passes
    // "1" to the handler and leaves 1 in the variable. A further expansion, for a log row for
    // instance, would raise the variable to 2.
    const char* counted = "<@ASSIGN NAME=runs SCOPE=local VALUE='<@CALC <@VAR NAME=runs SCOPE=local>+1>'>"
                          "<@VAR NAME=runs SCOPE=local>";
    for (const int32_t level : {0, 3}) {
        app.loggingLevel = level;
        g_seen.clear();
        request.debugText.Empty();
        FileBuilder file;
        AddCreate(file, "REC://Thing", "thing");
        AddCall(file, "thing", "Ring").AppendParameter(
            Argument(MetaObj::kTypeString, "n", MetaObj::kDirectionInBound, nullptr, counted));
        app.SetVariableText(&request, CText("runs"), CText("local"), CText("0"));
        Serve(file, [&] {
            EXPECT_EQ(ErrorList(), Reported()) << level;
            EXPECT_EQ("1", Local("runs")) << level;
        });
        EXPECT_EQ(std::vector<std::string>{"1"}, g_seen) << level;
        // The debug text is written as HTML, so the tag's opening bracket appears as &lt;. Finding
        // the argument in this form also shows that the row holds its written text and not the
        // expanded value.
        const bool traced = Str(request.debugText).find("with parameters [n=&lt;@ASSIGN NAME=runs") !=
                            std::string::npos;
        EXPECT_EQ(level == 3, traced) << level << Str(request.debugText);
    }
}

// Objects loops over the recording handler's collection, whose elements
// are the texts "e1", "e2", ...
class ObjectsLoopServed : public RecordingObjectsServed {
protected:
    void SetUp() override
    {
        RecordingObjectsServed::SetUp();
        // Each case serves its own tree under the same name.
        app.SetCaching(false);
        // Positions count from 0 and the texts from 1, so position 0 gives "e1". The counter shown
        // by the loop body follows the position, which is why the first element appears as [e1:0].
        journal->makeCollectionItem = [](uint32_t position) {
            auto* item = new MetaObj::CMetaObjectString;
            item->SetText(W(("e" + std::to_string(position + 1)).c_str()));
            item->SetValueSet(true);
            return static_cast<CMetaObjectItem*>(item);
        };
    }
    // Creates the object "thing" and loops over it, showing each element
    // and its counter.
    TObjectsLoopSpecification& AddLoop(FileBuilder& file, const char* start = "", const char* stop = "",
                                       TActionNode* parent = nullptr)
    {
        // The object is created at the top level even if the loop goes under a parent. With a
        // parent added earlier, the creation therefore runs after the loop, and the test has to
        // provide an object beforehand.
        AddCreate(file, "REC://Thing", "thing");
        auto& loop = dynamic_cast<TObjectsLoopSpecification&>(*file.Add(kActionObjectsLoop, "Loop", "", parent));
        loop.ObjectName = "thing";
        loop.ObjectScope = "local";
        loop.ItemName = "item";
        loop.ItemScope = "local";
        loop.Start = start;
        loop.Stop = stop;
        // The loop's actions hang under this container, which is the loop node's first child.
        // Tests fetch it through FirstChild and add actions that run after Show in the same pass.
        TActionNode* body = file.Add(kActionContainer, "LoopBody", "", loop.GetNode())->GetNode();
        file.Add(kActionNull, "Show", "[<@VAR NAME=item>:<@VAR NAME=item__cnt>]", body);
        return loop;
    }
    // How often the journal holds operation.
    long Count(const char* operation) const
    {
        // Compares whole entries, so it counts only operations recorded without a number.
        // "SelectCollectionItem 1" would not be counted under its bare name.
        return std::count(journal->calls.begin(), journal->calls.end(), operation);
    }
};

TEST_F(ObjectsLoopServed, BodyRunsOncePerElementBetweenStartAndStop)
{
    struct Case {
        const char* start;
        const char* stop;
        uint32_t elements;
        std::string shown;
        std::string lastItem;  // what the element variable holds at the end
    };
    // The counter is the element's place in the collection, not the number of passes: with Start 2
    // and Stop 3 the first pass shows [e2:1]. A Stop of 0 or an empty one runs to the end, and in
    // " 2x" the leading blank and the trailing letter are ignored, leaving 2.
    const Case cases[] = {
        {"", "", 3, "[e1:0][e2:1][e3:2]", "e3"},
        // The final call fetches the element after Stop before it ends.
        {"2", "3", 5, "[e2:1][e3:2]", "e4"},
        {" 2x", "0", 3, "[e2:1][e3:2]", "e3"},
        // Stop past the end is cut to the count.
        {"", "9", 2, "[e1:0][e2:1]", "e2"},
        // Start beyond Stop raises Stop to Start.
        {"3", "2", 5, "[e3:2]", "e4"},
        {"", "", 0, "", "#-2"},
    };
    for (const Case& c : cases) {
        journal->calls.clear();
        journal->collectionCount = c.elements;
        FileBuilder file;
        AddLoop(file, c.start, c.stop);
        app.PurgeVariable(&request, CText("item"), CText("local"));
        Serve(file, [&] {
            EXPECT_EQ(ErrorList(), Reported()) << c.start << "-" << c.stop;
            EXPECT_EQ(c.shown, Str(request.output)) << c.start << "-" << c.stop;
            EXPECT_EQ(c.lastItem, Local("item")) << c.start << "-" << c.stop;
        });
        // Opened once and closed once: the object's uses stay balanced,
        // which TearDown checks.
        EXPECT_EQ(1, Count("OpenCollection")) << c.start << "-" << c.stop;
        EXPECT_EQ(1, Count("CloseCollection")) << c.start << "-" << c.stop;
        app.PurgeLocalScope(&request);
        EXPECT_EQ(0, journal->liveHandlers) << c.start << "-" << c.stop;
    }
}

TEST_F(ObjectsLoopServed, ItemNameWithATagNamesTheElementVariableNotTheCounter)
{
    FileBuilder file;
    TObjectsLoopSpecification& loop = AddLoop(file);
    // The tag is expanded for the element variable only, so elements go into "element". The
    // counter keeps the name as written, with "__cnt" added, and so the variable read below
    // literally has a tag in its name.
    loop.ItemName = "<@VAR NAME=which>";
    app.SetVariableText(&request, CText("which"), CText("local"), CText("element"));
    Serve(file, [&] {
        EXPECT_EQ(ErrorList(), Reported());
        EXPECT_EQ("e3", Local("element"));
        // The final call counted on past the last element before it ended.
        EXPECT_EQ("3", Local("<@VAR NAME=which>__cnt"));
        EXPECT_EQ("#-2", Local("element__cnt"));
    });
}

TEST_F(ObjectsLoopServed, MissingObjectsAreSkippedAndFailuresReportedWithTheName)
{
    const uint32_t refused = MetaObj::kStatusNoCollection;
    int16_t refusedNumber = 0;
    // The expected number comes from the program's own conversion of the status, so the table
    // holds if that mapping changes.
    MetaStatusToErrorNumber(&refused, &refusedNumber);
    struct Case {
        const char* failing;  // the operation answering kStatusNoCollection
        const char* objectName;
        ErrorList errors;
        long opened;
        long closed;
    };
    // opened counts attempts, since a refused OpenCollection is also recorded. A collection is
    // closed only if it was opened, so that case expects 1 and 0, while each failure after a
    // successful open expects 1 and 1. An object that is missing or is no collection is passed
    // over without a record.
    const Case cases[] = {
        {nullptr, "nothing", {}, 0, 0},
        {"IsCollection", "thing", {}, 0, 0},
        {"OpenCollection", "thing", {refusedNumber}, 1, 0},
        {"GetCollectionCount", "thing", {refusedNumber}, 1, 1},
        {"SelectCollectionItem", "thing", {refusedNumber}, 1, 1},
        {"GetCollectionItem", "thing", {refusedNumber}, 1, 1},
        // The loop still ends, and the refusal of the close is reported.
        {"CloseCollection", "thing", {refusedNumber}, 1, 1},
    };
    for (const Case& c : cases) {
        journal->calls.clear();
        journal->answers.clear();
        if (c.failing != nullptr)
            journal->answers[c.failing] = refused;
        FileBuilder file;
        // Start and Stop of 2 limit the loop to one element and make it select its starting place,
        // so the failing selection is reached. The object name is replaced after AddLoop, which
        // still creates "thing".
        AddLoop(file, "2", "2").ObjectName = c.objectName;
        const char* what = c.failing != nullptr ? c.failing : c.objectName;
        Serve(file, [&] {
            EXPECT_EQ(c.errors, Reported()) << what;
            if (!c.errors.empty()) {
                EXPECT_NE(std::string::npos, Str(request.output).find("thing")) << what;
            }
            // A failure before the element was fetched skips the body.
            if (c.failing == nullptr || std::string(c.failing) != "CloseCollection") {
                EXPECT_EQ(std::string::npos, Str(request.output).find("[e")) << what;
            }
        });
        EXPECT_EQ(c.opened, Count("OpenCollection")) << what;
        EXPECT_EQ(c.closed, Count("CloseCollection")) << what;
        app.PurgeLocalScope(&request);
        EXPECT_EQ(0, journal->liveHandlers) << what;
    }
}

// An item variable that names the object's own variable replaces the object
// with its first element: the step that did so still frees the element and
// the loop ends on its next step, closing the collection it opened.
TEST_F(ObjectsLoopServed, ItemStoredOverTheObjectsOwnVariableEndsTheLoop)
{
    FileBuilder file;
    TObjectsLoopSpecification& loop = AddLoop(file);
    // The first element stored here takes the place of the handle, and the variable no longer
    // holds the object. The loop must therefore keep its own use of the object until the element
    // is freed and the collection closed.
    loop.ItemName = "thing";
    Serve(file, [&] { EXPECT_EQ(ErrorList(), Reported()); });
    EXPECT_EQ(1, Count("OpenCollection"));
    EXPECT_EQ(1, Count("CloseCollection"));
    EXPECT_TRUE(request.openCollections.empty());
    app.PurgeLocalScope(&request);
    EXPECT_EQ(0, journal->liveHandlers);
}

// However the walk leaves a loop before its end, the collection it opened is
// closed once and the object's use given back by the end of the request.
TEST_F(ObjectsLoopServed, UnfinishedLoopGivesItsCollectionBackWhenTheRequestEnds)
{
    enum class Leave { Return, Error, ObjectPurged };
    const struct {
        const char* what;
        Leave how;
    } cases[] = {
        {"a Return in the body", Leave::Return},
        {"an error in the body", Leave::Error},
        // The loop ends when it comes back and finds no object.
        {"the body purges the object's variable", Leave::ObjectPurged},
    };
    for (const auto& c : cases) {
        journal->calls.clear();
        FileBuilder file;
        // Actions added to this container come after Show, so the first element is shown before
        // the loop is left. Each case expects "[e1:0]" and no second element.
        TActionNode* body = AddLoop(file).GetNode()->FirstChild;
        switch (c.how) {
        case Leave::Return:
            file.Add(kActionStop, "Return", "", body);
            break;
        case Leave::Error: {
            auto& call = dynamic_cast<TCallMethodSpecification&>(*file.Add(kActionCallMethod, "Fail", "", body));
            // No object is stored under this name, so the call fails and the error ends the run.
            // The output is then the error page, which is why the text check below passes over
            // this case.
            call.InstanceName = "nothing";
            call.InstanceScope = "local";
            call.MethodName = W("Ring");
            break;
        }
        case Leave::ObjectPurged:
            file.Add(kActionNull, "Drop", "<@PURGE NAME=thing SCOPE=local>", body);
            break;
        }
        Serve(file, [&] {
            if (c.how != Leave::Error) {
                EXPECT_EQ("[e1:0]", Str(request.output)) << c.what;
            }
            // The end of the request.
            request.Cleanup();
        });
        EXPECT_EQ(1, Count("OpenCollection")) << c.what;
        EXPECT_EQ(1, Count("CloseCollection")) << c.what;
        EXPECT_TRUE(request.openCollections.empty()) << c.what;
        app.PurgeLocalScope(&request);
        EXPECT_EQ(0, journal->liveHandlers) << c.what;
    }
}

// A Break cannot name an objects loop; one in its body leaves the loop or
// group around it, jumping past the objects loop: the collection is closed
// and the in-loop mark cleared before the actions after the group run,
// whether the Break stands in the body itself or in an If inside it.
TEST_F(ObjectsLoopServed, BreakOutOfTheLoopClosesTheCollectionAndLeavesTheLoopMark)
{
    for (const bool inIf : {false, true}) {
        journal->calls.clear();
        FileBuilder file;
        // AddLoop makes its object after the group; the loop needs one first.
        AddCreate(file, "REC://Thing", "thing", "First");
        TActionNode* group = file.AddGroup("Around");
        TActionNode* body = AddLoop(file, "", "", group).GetNode()->FirstChild;
        TActionNode* holder = body;
        if (inIf) {
            auto& test = dynamic_cast<TIfSpecification&>(*file.Add(kActionIf, "Second", "", body));
            // The counter is 0 in the first pass, so the empty Else branch is taken and the loop
            // goes on. In the second pass it is 1 and the Break runs, giving "[e1:0][e2:1]after".
            // Without the If the Break comes in the first pass and the output is "[e1:0]after".
            test.Expression = "<@VAR local$item__cnt> >= 1";
            holder = file.Add(kActionContainer, "Then", "", test.GetNode())->GetNode();
            file.Add(kActionContainer, "Else", "", test.GetNode());
        }
        file.Add(kActionBreak, "Leave", "", holder);
        file.Add(kActionNull, "After", "after");
        journal->collectionCount = 3;
        Serve(file, [&] {
            EXPECT_EQ(ErrorList(), Reported()) << inIf;
            EXPECT_EQ(inIf ? "[e1:0][e2:1]after" : "[e1:0]after", Str(request.output)) << inIf;
            // Checked in the callback, before any cleanup of the request, so the close must come
            // from leaving the group. The end of the request would be too late, since the actions
            // after the group would run with the collection open and the loop mark set.
            EXPECT_EQ(1, Count("CloseCollection")) << inIf;
            EXPECT_TRUE(request.openCollections.empty()) << inIf;
            EXPECT_FALSE(request.IsInTagLoop()) << inIf;
        });
        EXPECT_EQ(1, Count("OpenCollection")) << inIf;
        app.PurgeLocalScope(&request);
        EXPECT_EQ(0, journal->liveHandlers) << inIf;
    }
}
