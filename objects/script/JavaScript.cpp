// The JavaScript bridge over SpiderMonkey. The only file that includes the
// engine's headers.
//
// How the classic embedding maps onto this engine:
// - The process-wide runtime with its allocation limit is one engine context
//   (JS_NewContext with the heap limit of ScriptHeap.h, after JS_Init
//   once per process and JS::InitSelfHostedCode), owned by the engine thread.
// - A script context is a global object of class "Root" in a compartment of
//   its own (so contexts never see each other), made with
//   JS::FireOnNewGlobalHook and kept alive by a persistent root until the
//   context is deleted. All of them share one zone, so that a context costs
//   a few hundred bytes of the heap rather than a zone's worth of arenas.
//   The standard classes resolve on first use.
// - Private pointers are reserved slot 0 of the "Root" and "Native" objects.
// - The branch callback is the interrupt callback (JS_AddInterruptCallback),
//   which the waiting request requests (JS_RequestInterruptCallback) every
//   kScriptCheckMilliseconds; returning false ends the script.
// - The error reporter: a failed evaluation's pending exception is turned
//   into a report (JS::ErrorReportBuilder); warnings arrive through
//   JS::SetWarningReporter. Both reach the request through ScriptReportError.
// - JS_AliasElement is gone: a named row or column is defined both as the
//   property of its name and as its element, holding the same value.

#include "objects/script/JavaScript.h"

#include <atomic>

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// Ours before the engine's: its headers bring annotation macros of the same
// names, which then replace ours with equivalent ones.
#include "base/Text.h"
#include "objects/script/ScriptHeap.h"
#include "objects/script/ScriptHostFunctions.h"
#include "platform/Mutex.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"

// The engine's stack roots register their own addresses on purpose, which
// this compiler takes for dangling pointers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif

#include <jsapi.h>
#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <js/String.h>
#include <js/Warnings.h>

namespace {

// The engine thread's stack, and the part of it scripts may use: deep
// recursion ends with a "too much recursion" error well before the end.
constexpr size_t kEngineStackBytes = size_t(8) << 20;
constexpr size_t kScriptStackQuota = size_t(2) << 20;

// Reserved slot of "Root" and "Native" objects holding the request thread
// of the run in progress (undefined between runs).
constexpr uint32_t kThreadSlot = 0;

const JSClass kRootClass = {"Root",  JSCLASS_GLOBAL_FLAGS_WITH_SLOTS(1), &JS::DefaultGlobalClassOps,
                            nullptr, nullptr, nullptr};
const JSClass kNativeClass = {"Native", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr,
                              nullptr};

// The heap limit of engines made from now on.
std::atomic<uint32_t> g_scriptHeapBytes{kScriptHeapDefaultMegabytes * 1024u * 1024u};

}  // namespace

// The engine thread with its engine context and the global objects of the
// contexts. Requests hand work over with Call and wait; contexts are dropped
// with DropGlobal without waiting.
class JavaScriptEngine {
public:
    // The limit of its heap is the one set when it is made (SetScriptHeapBytes).
    JavaScriptEngine() : heapBytes_(g_scriptHeapBytes.load()) {}
    ~JavaScriptEngine();
    JavaScriptEngine(const JavaScriptEngine&) = delete;
    JavaScriptEngine& operator=(const JavaScriptEngine&) = delete;

    // Starts the engine thread and waits until its context is made; false
    // when either failed.
    bool Start();
    // Runs work on the engine thread and waits for it. paced: the work runs
    // a script, which is asked every kScriptCheckMilliseconds to check its
    // time-out. False when the engine is not running.
    bool Call(const std::function<void(JSContext*)>& work, bool paced);
    // Forgets a global object; done when the engine thread is next free.
    void DropGlobal(uint64_t id);
    // Ends the engine thread after the work handed over so far; the engine
    // runs nothing afterwards.
    void Stop();

    // Engine-thread state: read and written only by work running there.
    std::unordered_map<uint64_t, std::unique_ptr<JS::PersistentRootedObject>> globals;
    std::unique_ptr<JS::PersistentRootedObject> zoneAnchor;
    uint64_t nextGlobal = 1;
    // Set when the interrupt ended the run in progress: the engine's own
    // notice of the termination is no error of the script.
    bool stopped = false;

private:
    struct Job {
        const std::function<void(JSContext*)>* work;
        bool done;
    };

    static void* ThreadEntry(void* engine);
    void Main();
    JSContext* MakeContext();

    Mutex mutex_;
    CondVar wake_;  // the engine thread waits here for work
    CondVar done_;  // callers wait here for their work and for the start
    std::deque<Job*> jobs_ GUARDED_BY(mutex_);
    std::vector<uint64_t> drops_ GUARDED_BY(mutex_);
    bool stop_ GUARDED_BY(mutex_) = false;
    enum class State { Starting, Running, Failed };
    State state_ GUARDED_BY(mutex_) = State::Starting;
    JSContext* context_ GUARDED_BY(mutex_) = nullptr;
    pthread_t thread_{};
    bool threadMade_ = false;
    const uint32_t heapBytes_;
};

namespace {

// ---- Texts between the server (Latin-1 bytes) and the engine (UTF-16) ----

bool StringToText(JSContext* cx, JSString* string, CText& text)
{
    const size_t length = JS_GetStringLength(string);
    std::string bytes(length, '\0');
    if (length > 0 && !JS_EncodeStringToBuffer(cx, string, bytes.data(), length))
        return false;
    text.AssignBytes(bytes.data(), static_cast<uint32_t>(length));
    return true;
}

// The string form of value, as String(value) gives it; false with the
// engine's exception pending.
bool ValueToText(JSContext* cx, JS::HandleValue value, CText& text)
{
    JS::RootedString string(cx, JS::ToString(cx, value));
    return string != nullptr && StringToText(cx, string, text);
}

JSString* NewString(JSContext* cx, const std::string& bytes)
{
    return JS_NewStringCopyN(cx, bytes.data(), bytes.size());
}

std::string Bytes(const char* data, uint32_t length)
{
    return data != nullptr ? std::string(data, length) : std::string();
}

TQueryThread* ThreadInSlot(JSObject* object)
{
    return object != nullptr ? JS::GetMaybePtrFromReservedSlot<TQueryThread>(object, kThreadSlot)
                             : nullptr;
}

// ---- Error reporting ----

void Latin1Line(const char16_t* line, size_t length, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < length; ++i)
        out.push_back(static_cast<char>(line[i] <= 0xFF ? line[i] : '?'));
}

// The request hears of the report's message and source line.
void ScriptErrorReporter(TQueryThread* thread, JSErrorReport* report)
{
    if (thread == nullptr || report == nullptr)
        return;
    const char* message = report->message() ? report->message().c_str() : "";
    std::string line;
    if (report->linebuf() != nullptr)
        Latin1Line(report->linebuf(), report->linebufLength(), line);
    ScriptReportError(thread, 0, 0, message, report->linebuf() != nullptr ? line.c_str() : nullptr);
}

// After a failed engine call: the pending exception becomes an error record
// of the request. Without one the script was ended on purpose (time-out, a
// script function called without its arguments) and nothing is reported.
void ReportPendingException(JSContext* cx, TQueryThread* thread)
{
    if (!JS_IsExceptionPending(cx))
        return;
    JS::ExceptionStack stack(cx);
    if (!JS::StealPendingExceptionStack(cx, &stack))
        return;
    JS::ErrorReportBuilder builder(cx);
    if (!builder.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects)) {
        JS_ClearPendingException(cx);
        return;
    }
    ScriptErrorReporter(thread, builder.report());
}

void WarningReporter(JSContext* cx, JSErrorReport* report)
{
    if (static_cast<JavaScriptEngine*>(JS_GetContextPrivate(cx))->stopped)
        return;
    JSObject* global = JS::CurrentGlobalOrNull(cx);
    ScriptErrorReporter(global != nullptr ? ThreadInSlot(global) : nullptr, report);
}

// Called when the waiting request asked for an interrupt: true lets the
// script go on.
bool ScriptBranchCallback(JSContext* cx)
{
    JSObject* global = JS::CurrentGlobalOrNull(cx);
    if (ScriptCheckStop(global != nullptr ? ThreadInSlot(global) : nullptr))
        return true;
    static_cast<JavaScriptEngine*>(JS_GetContextPrivate(cx))->stopped = true;
    return false;
}

// ---- Server variables as script values ----

// A variable read out under the lock, so that the script values are made
// without it: a scalar's bytes, or an array's cells row by row, names in
// row 0 and column 0.
struct VariableImage {
    enum class Kind { None, Scalar, Array } kind = Kind::None;
    std::string scalar;
    int32_t rows = 0;
    int32_t columns = 0;
    std::vector<std::string> cells;  // (rows + 1) x (columns + 1)

    const std::string& Cell(int32_t row, int32_t column) const
    {
        return cells[static_cast<size_t>(row) * (columns + 1) + column];
    }
};

void ReadVariableImage(TQueryThread* thread, const CText& name, const CText& scope,
                       VariableImage& image)
{
    ScriptLockProtocol lock(thread);
    std::unique_ptr<Variable> variable;
    try {
        if (ScriptFindVariable(thread, name, scope, &variable) == 0) {
            const char* data = nullptr;
            uint32_t length = 0;
            if (ScriptIsScalar(thread, variable.get())) {
                image.kind = VariableImage::Kind::Scalar;
                if (ScriptGetScalarData(thread, variable.get(), &data, &length) == 0)
                    image.scalar = Bytes(data, length);
            } else if (ScriptIsArray(thread, variable.get()) &&
                       ScriptGetArraySize(thread, variable.get(), &image.rows, &image.columns) ==
                           0) {
                image.kind = VariableImage::Kind::Array;
                image.cells.reserve(static_cast<size_t>(image.rows + 1) * (image.columns + 1));
                for (int32_t r = 0; r <= image.rows; ++r)
                    for (int32_t c = 0; c <= image.columns; ++c) {
                        ScriptGetArrayCell(thread, variable.get(), r, c, &data, &length);
                        image.cells.push_back(Bytes(data, data != nullptr ? length : 0));
                        data = nullptr;
                    }
            }
        }
    } catch (...) {
        image.kind = VariableImage::Kind::None;
    }
    ScriptFreeVariable(thread, &variable);
}

// Element index of object, and also its property name when name is not
// empty.
bool StoreNamed(JSContext* cx, JS::HandleObject object, const std::string& name, uint32_t index,
                JS::HandleValue value)
{
    if (!name.empty()) {
        JS::RootedString key(cx, NewString(cx, name));
        JS::RootedId id(cx);
        if (key == nullptr || !JS_StringToId(cx, key, &id) ||
            !JS_DefinePropertyById(cx, object, id, value, JSPROP_ENUMERATE))
            return false;
    }
    return JS_SetElement(cx, object, index, value);
}

JSObject* ArrayToJS(JSContext* cx, const VariableImage& image)
{
    JS::RootedObject outer(cx, JS::NewArrayObject(cx, image.rows));
    if (outer == nullptr)
        return nullptr;
    for (int32_t r = 1; r <= image.rows; ++r) {
        JS::RootedObject inner(cx, JS::NewArrayObject(cx, image.columns));
        if (inner == nullptr)
            return nullptr;
        for (int32_t c = 1; c <= image.columns; ++c) {
            JS::RootedString cell(cx, NewString(cx, image.Cell(r, c)));
            if (cell == nullptr)
                return nullptr;
            JS::RootedValue value(cx, JS::StringValue(cell));
            if (!StoreNamed(cx, inner, image.Cell(0, c), c - 1, value))
                return nullptr;
        }
        JS::RootedValue row(cx, JS::ObjectValue(*inner));
        if (!StoreNamed(cx, outer, image.Cell(r, 0), r - 1, row))
            return nullptr;
    }
    return outer;
}

// A script array read out as rows of texts: rows and columns from the
// array and its element 0, a row that is no array filling column 1.
bool ArrayFromJS(JSContext* cx, JS::HandleObject array, VariableImage& image)
{
    uint32_t rows = 1;
    if (!JS::GetArrayLength(cx, array, &rows))
        return false;
    uint32_t columns = 1;
    JS::RootedValue element(cx);
    bool isArray = false;
    if (rows > 0) {
        if (!JS_GetElement(cx, array, 0, &element) || !JS::IsArrayObject(cx, element, &isArray))
            return false;
        if (isArray) {
            JS::RootedObject first(cx, &element.toObject());
            if (!JS::GetArrayLength(cx, first, &columns))
                return false;
        }
    }
    image.kind = VariableImage::Kind::Array;
    image.rows = static_cast<int32_t>(rows);
    image.columns = static_cast<int32_t>(columns);
    image.cells.assign(static_cast<size_t>(rows + 1) * (columns + 1), std::string());
    JS::RootedValue cell(cx);
    CText text;
    auto put = [&](uint32_t r, uint32_t c) {
        image.cells[static_cast<size_t>(r) * (columns + 1) + c].assign(text.GetString(),
                                                                       text.GetCharCount());
    };
    for (uint32_t r = 1; r <= rows; ++r) {
        if (!JS_GetElement(cx, array, r - 1, &element) || !JS::IsArrayObject(cx, element, &isArray))
            return false;
        if (!isArray) {
            if (!ValueToText(cx, element, text))
                return false;
            put(r, 1);
            continue;
        }
        JS::RootedObject row(cx, &element.toObject());
        for (uint32_t c = 1; c <= columns; ++c) {
            if (!JS_GetElement(cx, row, c - 1, &cell) || !ValueToText(cx, cell, text))
                return false;
            put(r, c);
        }
    }
    return true;
}

void StoreVariableImage(TQueryThread* thread, const CText& name, const CText& scope,
                        const VariableImage& image)
{
    ScriptLockProtocol lock(thread);
    std::unique_ptr<Variable> variable;
    try {
        bool made = false;
        if (image.kind == VariableImage::Kind::Array) {
            made = ScriptCreateArray(thread, &variable, image.rows, image.columns) == 0;
            for (int32_t r = 1; made && r <= image.rows; ++r)
                for (int32_t c = 1; made && c <= image.columns; ++c) {
                    const std::string& cell = image.Cell(r, c);
                    made = ScriptSetArrayCell(thread, variable.get(), r, c, cell.data(),
                                              static_cast<uint32_t>(cell.size())) == 0;
                }
        } else {
            made = ScriptCreateScalar(thread, &variable) == 0 &&
                   ScriptSetScalarData(thread, variable.get(), image.scalar.data(),
                                       static_cast<uint32_t>(image.scalar.size())) == 0;
        }
        if (made)
            ScriptStoreVariable(thread, name, scope, variable.get());
    } catch (...) {
        // Nothing is stored.
    }
    ScriptFreeVariable(thread, &variable);
}

// ---- The "server" object's functions ----

// The request of a call of a "server" function with at least `needed`
// arguments, its name (argument 0) and its scope (argument scopeIndex, when
// given), the result set to "". Null ends the script: no request, too few
// arguments, or a name or scope without a string form.
TQueryThread* BeginServerCall(JSContext* cx, const JS::CallArgs& args, unsigned needed,
                              unsigned scopeIndex, CText& name, CText& scope)
{
    if (!args.thisv().isObject() || args.length() < needed)
        return nullptr;
    JSObject* object = &args.thisv().toObject();
    TQueryThread* thread = JS::GetClass(object) == &kNativeClass ? ThreadInSlot(object) : nullptr;
    if (thread == nullptr || !ValueToText(cx, args[0], name) ||
        (args.length() > scopeIndex && !ValueToText(cx, args[scopeIndex], scope)))
        return nullptr;
    args.rval().set(JS_GetEmptyStringValue(cx));
    return thread;
}

// server.getVariable(name [, scope]): a scalar as a string, an array as an
// array of rows, anything else (or a failed lookup) as "".
bool ScriptGetVariable(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    CText name, scope;
    TQueryThread* thread = BeginServerCall(cx, args, 1, 1, name, scope);
    if (thread == nullptr)
        return false;
    try {
        VariableImage image;
        ReadVariableImage(thread, name, scope, image);
        if (image.kind == VariableImage::Kind::Scalar) {
            JSString* text = NewString(cx, image.scalar);
            if (text == nullptr)
                return false;
            args.rval().setString(text);
        } else if (image.kind == VariableImage::Kind::Array) {
            JSObject* array = ArrayToJS(cx, image);
            if (array != nullptr)
                args.rval().setObject(*array);
            else if (!JS_IsExceptionPending(cx))
                return false;
            else
                JS_ClearPendingException(cx);
        }
    } catch (...) {
        args.rval().set(JS_GetEmptyStringValue(cx));
    }
    return true;
}

// server.setVariable(name, value [, scope]): an array as an array variable,
// anything else as the scalar of its string form. Returns "".
bool ScriptSetVariable(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    CText name, scope;
    TQueryThread* thread = BeginServerCall(cx, args, 2, 2, name, scope);
    if (thread == nullptr)
        return false;
    try {
        VariableImage image;
        bool isArray = false;
        bool read = JS::IsArrayObject(cx, args[1], &isArray);
        if (read && isArray) {
            JS::RootedObject array(cx, &args[1].toObject());
            read = ArrayFromJS(cx, array, image);
        } else if (read) {
            CText text;
            read = ValueToText(cx, args[1], text);
            image.kind = VariableImage::Kind::Scalar;
            image.scalar = Bytes(text.GetString(), text.GetCharCount());
        }
        if (!read) {
            // A script error while the value was read stores nothing; an
            // ended script stays ended.
            if (!JS_IsExceptionPending(cx))
                return false;
            JS_ClearPendingException(cx);
            return true;
        }
        StoreVariableImage(thread, name, scope, image);
    } catch (...) {
        // Nothing is stored.
    }
    return true;
}

// ---- One run ----

// Defines "server" with its two functions, the request in its slot.
bool DefineServerObject(JSContext* cx, JS::HandleObject global, TQueryThread* thread)
{
    JS::RootedObject server(cx, JS_DefineObject(cx, global, "server", &kNativeClass, 0));
    if (server == nullptr)
        return false;
    JS::SetReservedSlot(server, kThreadSlot, JS::PrivateValue(thread));
    return JS_DefineFunction(cx, server, "getVariable", ScriptGetVariable, 2, 0) != nullptr &&
           JS_DefineFunction(cx, server, "setVariable", ScriptSetVariable, 3, 0) != nullptr;
}

// Evaluates script and writes its value's string form into result; false
// (result empty) when evaluation fails.
bool EvaluateToString(JSContext* cx, const CText& script, CText& result)
{
    const char* bytes = script.GetString();
    std::u16string chars(script.GetCharCount(), u'\0');
    for (size_t i = 0; i < chars.size(); ++i)
        chars[i] = static_cast<unsigned char>(bytes[i]);
    JS::SourceText<char16_t> source;
    if (!source.init(cx, chars.data(), chars.size(), JS::SourceOwnership::Borrowed))
        return false;
    JS::CompileOptions options(cx);
    options.setFileAndLine("", 1);
    JS::RootedValue value(cx);
    return JS::Evaluate(cx, options, source, &value) && ValueToText(cx, value, result);
}

void RunInGlobal(JSContext* cx, JavaScriptEngine& engine, TQueryThread* thread, uint64_t id,
                 const CText& script, CText& result)
{
    const auto found = engine.globals.find(id);
    if (found == engine.globals.end())
        return;
    JS::RootedObject global(cx, found->second->get());
    JSAutoRealm realm(cx, global);
    engine.stopped = false;
    JS::SetReservedSlot(global, kThreadSlot, JS::PrivateValue(thread));
    if (!DefineServerObject(cx, global, thread))
        ReportPendingException(cx, thread);
    else if (!EvaluateToString(cx, script, result)) {
        result.Empty();
        ReportPendingException(cx, thread);
    }
    JS_MaybeGC(cx);
    // A function kept from this run and called by a later one must not
    // find this run's request.
    JS::SetReservedSlot(global, kThreadSlot, JS::UndefinedValue());
    JS::RootedValue server(cx);
    if (JS_GetProperty(cx, global, "server", &server) && server.isObject() &&
        JS::GetClass(&server.toObject()) == &kNativeClass)
        JS::SetReservedSlot(&server.toObject(), kThreadSlot, JS::UndefinedValue());
    JS_ClearPendingException(cx);
}

}  // namespace

// ---- JavaScriptEngine ----

namespace {

// The engines whose threads run, so that the process can end them before
// it shuts the engine library down at exit.
Mutex& LiveEnginesMutex()
{
    static Mutex mutex;
    return mutex;
}

std::vector<JavaScriptEngine*>& LiveEngines()
{
    static std::vector<JavaScriptEngine*> engines;
    return engines;
}

void ForgetEngine(JavaScriptEngine* engine)
{
    MutexLock hold(LiveEnginesMutex());
    std::vector<JavaScriptEngine*>& engines = LiveEngines();
    for (size_t i = 0; i < engines.size(); ++i)
        if (engines[i] == engine) {
            engines.erase(engines.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
}

// At exit: the library's helper threads and static state must be shut down
// before its own static objects go, and that needs every engine context
// destroyed first.
void ShutDownEngines()
{
    std::vector<JavaScriptEngine*> live;
    {
        MutexLock hold(LiveEnginesMutex());
        live = LiveEngines();
    }
    for (JavaScriptEngine* engine : live)
        engine->Stop();
    JS_ShutDown();
}

bool InitializeEngineLibrary()
{
    LiveEnginesMutex();
    LiveEngines();
    if (!JS_Init())
        return false;
    std::atexit(ShutDownEngines);
    return true;
}

}  // namespace

JavaScriptEngine::~JavaScriptEngine()
{
    Stop();
}

void JavaScriptEngine::Stop()
{
    if (!threadMade_)
        return;
    {
        MutexLock hold(mutex_);
        stop_ = true;
        wake_.NotifyAll();
    }
    pthread_join(thread_, nullptr);
    threadMade_ = false;
    ForgetEngine(this);
}

bool JavaScriptEngine::Start()
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setstacksize(&attributes, kEngineStackBytes);
    threadMade_ = pthread_create(&thread_, &attributes, &ThreadEntry, this) == 0;
    pthread_attr_destroy(&attributes);
    if (!threadMade_)
        return false;
    {
        MutexLock hold(LiveEnginesMutex());
        LiveEngines().push_back(this);
    }
    MutexLock hold(mutex_);
    while (state_ == State::Starting)
        done_.Wait(hold);
    return state_ == State::Running;
}

void* JavaScriptEngine::ThreadEntry(void* engine)
{
    static_cast<JavaScriptEngine*>(engine)->Main();
    return nullptr;
}

JSContext* JavaScriptEngine::MakeContext()
{
    // Once per process, before the first engine context.
    static const bool initialized = InitializeEngineLibrary();
    if (!initialized)
        return nullptr;
    JSContext* cx = JS_NewContext(heapBytes_);
    if (cx == nullptr)
        return nullptr;
    JS_SetNativeStackQuota(cx, kScriptStackQuota);
    JS_SetContextPrivate(cx, this);
    JS::RealmOptions options;
    if (!JS::InitSelfHostedCode(cx) || !JS_AddInterruptCallback(cx, ScriptBranchCallback)) {
        JS_DestroyContext(cx);
        return nullptr;
    }
    JS::SetWarningReporter(cx, WarningReporter);
    JSObject* anchor =
        JS_NewGlobalObject(cx, &kRootClass, nullptr, JS::FireOnNewGlobalHook, options);
    if (anchor == nullptr) {
        JS_DestroyContext(cx);
        return nullptr;
    }
    zoneAnchor = std::make_unique<JS::PersistentRootedObject>(cx, anchor);
    return cx;
}

void JavaScriptEngine::Main()
{
    JSContext* cx = MakeContext();
    {
        MutexLock hold(mutex_);
        state_ = cx != nullptr ? State::Running : State::Failed;
        context_ = cx;
        done_.NotifyAll();
    }
    if (cx == nullptr)
        return;
    for (;;) {
        Job* job = nullptr;
        std::vector<uint64_t> drops;
        bool stop = false;
        {
            MutexLock hold(mutex_);
            while (!stop_ && jobs_.empty() && drops_.empty())
                wake_.Wait(hold);
            drops.swap(drops_);
            if (!jobs_.empty()) {
                job = jobs_.front();
                jobs_.pop_front();
            }
            stop = stop_ && job == nullptr;
        }
        for (const uint64_t id : drops)
            globals.erase(id);
        if (job != nullptr) {
            (*job->work)(cx);
            MutexLock hold(mutex_);
            job->done = true;
            done_.NotifyAll();
        }
        if (stop)
            break;
    }
    globals.clear();
    zoneAnchor.reset();
    {
        MutexLock hold(mutex_);
        context_ = nullptr;
        state_ = State::Failed;
    }
    JS_DestroyContext(cx);
}

bool JavaScriptEngine::Call(const std::function<void(JSContext*)>& work, bool paced)
{
    Job job{&work, false};
    MutexLock hold(mutex_);
    if (state_ != State::Running)
        return false;
    jobs_.push_back(&job);
    wake_.NotifyAll();
    while (!job.done) {
        if (!paced) {
            done_.Wait(hold);
            continue;
        }
        if (!done_.WaitUntil(hold, CondVar::After(kScriptCheckMilliseconds)) && !job.done)
            JS_RequestInterruptCallback(context_);
    }
    return true;
}

void JavaScriptEngine::DropGlobal(uint64_t id)
{
    MutexLock hold(mutex_);
    drops_.push_back(id);
    wake_.NotifyAll();
}

// ---- JavaScript ----

void SetScriptHeapBytes(uint32_t bytes)
{
    g_scriptHeapBytes.store(bytes);
}

uint32_t ScriptHeapBytes(const CText& megabytes)
{
    uint32_t count = kScriptHeapDefaultMegabytes;
    const char* text = megabytes.GetString();
    const char* end = text + megabytes.GetCharCount();
    const auto [at, error] = std::from_chars(text, end, count);
    if (error != std::errc() || at != end || count < 1)
        count = kScriptHeapDefaultMegabytes;
    count = std::min(count, kScriptHeapMaxMegabytes);
    return count * 1024u * 1024u;
}

JavaScript::JavaScript() : engine_(std::make_shared<JavaScriptEngine>())
{
    if (!engine_->Start())
        engine_.reset();
}

JavaScript::~JavaScript() = default;

bool JavaScript::Initialize()
{
    return engine_ != nullptr;
}

const char* JavaScript::GetImplementationVersion()
{
    return JS_GetImplementationVersion();
}

JavaScriptContext* JavaScript::CreateContext()
{
    if (engine_ == nullptr)
        return nullptr;
    uint64_t id = 0;
    JavaScriptEngine& engine = *engine_;
    engine.Call(
        [&](JSContext* cx) {
            JS::RealmOptions options;
            options.creationOptions().setNewCompartmentInExistingZone(*engine.zoneAnchor);
            JSObject* global =
                JS_NewGlobalObject(cx, &kRootClass, nullptr, JS::FireOnNewGlobalHook, options);
            if (global == nullptr) {
                // The heap may still hold what dropped contexts left: once
                // more after a full collection.
                JS_ClearPendingException(cx);
                JS_GC(cx);
                global =
                    JS_NewGlobalObject(cx, &kRootClass, nullptr, JS::FireOnNewGlobalHook, options);
            }
            if (global == nullptr) {
                JS_ClearPendingException(cx);
                return;
            }
            id = engine.nextGlobal++;
            engine.globals.emplace(id, std::make_unique<JS::PersistentRootedObject>(cx, global));
        },
        false);
    if (id == 0)
        return nullptr;
    return new JavaScriptContext(engine_, id);
}

void JavaScriptDeleter::operator()(JavaScript* holder) const
{
    delete holder;
}

// ---- JavaScriptContext ----

JavaScriptContext::JavaScriptContext(std::shared_ptr<JavaScriptEngine> engine, uint64_t global)
    : engine_(std::move(engine)), global_(global)
{
}

JavaScriptContext::~JavaScriptContext()
{
    engine_->DropGlobal(global_);
}

// ---- RunJavaScript ----

const char* RunJavaScript(TQueryThread* thread, JavaScriptContext* context, const CText& script,
                          CText& result)
{
    if (thread == nullptr || context == nullptr)
        return nullptr;
    result.Empty();
    // The run keeps the engine: another request may delete the context
    // while the lock is given up.
    const std::shared_ptr<JavaScriptEngine> engine = context->engine_;
    const uint64_t global = context->global_;
    CText value;
    // The script's calls of the server object take the lock back for
    // themselves; a request inside a blocking transaction keeps it, and its
    // script works under that hold.
    const bool giveUp = GetGlobalLock().HoldCount() > 0 && !TThread::IsNoYield();
    if (giveUp)
        thread->RequestStop();
    engine->Call(
        [&](JSContext* cx) { RunInGlobal(cx, *engine, thread, global, script, value); }, true);
    if (giveUp)
        thread->TestAndClearStop();
    result.AssignText(value);
    return result.GetString();
}
