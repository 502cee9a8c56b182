// The JavaScript bridge: the engine holder JavaScript, the execution
// contexts JavaScriptContext, and RunJavaScript, which runs one script of a
// request in a context with the "server" object through which the script
// reads and writes server variables (getVariable, setVariable).
//
// SpiderMonkey sits behind these classes alone (objects/script/JavaScript.cpp
// is the only file that includes its headers). The engine binds its context
// to the thread that made it, while contexts kept in user, domain or
// application variables are reused by whichever worker serves a later
// request. So every engine call runs on one engine thread that the holder
// owns: a request hands its script over and waits, with the process-wide
// lock given up, while the engine thread runs it; the script's calls of the
// "server" object take the lock back for their own work
// (objects/script/ScriptHostFunctions.h).
//
// Memory. The engine's garbage-collected heap, shared by every context of
// the holder, is limited to kJavaScriptHeapLimit bytes; a script that needs
// more ends with an "out of memory" script error, and a context that cannot
// be made any more is not made (CreateContext answers null).
//
// Time. While a script runs, the waiting request asks the engine every
// kScriptCheckMilliseconds to interrupt it; the interrupt asks the request
// (ScriptCheckStop) whether it has been marked as timed out, and ends the
// script with -15 when it has.
//
// Ownership. The application object owns the holder (javaScriptRuntime).
// A context belongs to whoever made it: the script runner deletes a
// one-time context after its run, and the release callback of a scope's
// "__javaScriptContext" variable deletes a kept one. A context keeps the
// engine alive, so contexts may outlive the holder; deleting one never
// waits for the engine thread (its global object is dropped when the engine
// thread is next free).
#pragma once

#include <cstdint>
#include <memory>

class CText;
class TQueryThread;
class JavaScriptContext;
class JavaScriptEngine;

// The engine's heap limit in bytes.
inline constexpr uint32_t kJavaScriptHeapLimit = 0x100000;
// How often a waiting request asks a running script to check its time-out.
inline constexpr uint32_t kScriptCheckMilliseconds = 50;

class JavaScript {
public:
    // Starts the engine thread, which makes the engine context.
    JavaScript();
    // Stops the engine thread once no context needs it any more.
    virtual ~JavaScript();
    JavaScript(const JavaScript&) = delete;
    JavaScript& operator=(const JavaScript&) = delete;

    // Whether the engine could be started; false: no script can run.
    bool Initialize();
    // A new, independent context with its own global object (of class
    // "Root"); null when the engine cannot make one.
    JavaScriptContext* CreateContext();
    // The engine's version text.
    static const char* GetImplementationVersion();

private:
    std::shared_ptr<JavaScriptEngine> engine_;
};

class JavaScriptContext {
public:
    virtual ~JavaScriptContext();
    JavaScriptContext(const JavaScriptContext&) = delete;
    JavaScriptContext& operator=(const JavaScriptContext&) = delete;

private:
    friend class JavaScript;
    friend const char* RunJavaScript(TQueryThread* thread, JavaScriptContext* context,
                                     const CText& script, CText& result);
    JavaScriptContext(std::shared_ptr<JavaScriptEngine> engine, uint64_t global);

    std::shared_ptr<JavaScriptEngine> engine_;
    // The engine thread's name of this context's global object.
    uint64_t global_;
};

// Runs script in context for the request thread: defines "server" with
// getVariable and setVariable on the context's global object, evaluates the
// script and writes its value as text into result (empty after a script
// error, which is reported on the request with class JavaScript). Returns
// result's characters, or null without a request or a context. Called with
// the process-wide lock held; it is given up while the script runs (not
// when the request is in a blocking transaction) and held again on return.
const char* RunJavaScript(TQueryThread* thread, JavaScriptContext* context, const CText& script,
                          CText& result);

// Deletes the holder; used by the application object, which sees the holder
// only as an incomplete type.
struct JavaScriptDeleter {
    void operator()(JavaScript* holder) const;
};
