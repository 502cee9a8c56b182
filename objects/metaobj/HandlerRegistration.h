// Where handlers come from: the table of built-in handlers, the handler
// libraries listed in "zvhandlers.ini", the process-wide environment every
// handler is handed, and the loader that finds a handler by short name.
//
// The list file is a stanza file in the configuration directory. Its stanza
// "Handlers" names one stanza per handler, in lookup order; the stanza's
// own name is the handler's short name (the identity prefix before "://"),
// and its keys are ServerPath (the library), ShortName (the display name),
// Description, SupportsScanning and any further key=value, which becomes a
// handler attribute in the environment.
//
// A handler library exports, by name and with C linkage, the functions of
// the *Proc types below: GetHandlerVersion (must answer
// kHandlerInterfaceVersion; checked once at load), SetEnvironment and
// InitHandler (before every request for a handler), GetHandlerObject,
// GetHandlerInfo, and ProcessIdle (every pass of the expiry thread).
//
// Locks: RegistrationLock guards the built-in table, the install and
// release of the global environment and the unloading of the libraries.
// Loader lookups, loads and idle calls run under the process-wide lock.
// Handler libraries stay loaded until ReleaseMetaObjectEnvironment; handler
// objects and descriptions made by a library must be gone by then.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/ConfigFile.h"
#include "base/Text.h"
#include "objects/metaobj/MetaObjectHandler.h"
#include "platform/Mutex.h"
#include "platform/SharedLibrary.h"

namespace MetaObj {

inline constexpr uint32_t kHandlerInterfaceVersion = 0x10000;
inline constexpr uint32_t kMaxStaticHandlers = 5;
inline constexpr char kHandlerListFileName[] = "zvhandlers.ini";
inline constexpr char kInternalServerPath[] = "[Internal]";

class CMetaObjectEnvironment;

// The entry points of a handler, built-in or exported by a library.
extern "C" {
using GetHandlerObjectProc = CMetaObjectHandler* (*)(const char* shortName);
using GetHandlerInfoProc = CMetaObjectHandlerInfo* (*)(const char* shortName);
using GetHandlerVersionProc = uint32_t (*)();
using SetEnvironmentProc = void (*)(CMetaObjectEnvironment* environment);
using InitHandlerProc = int32_t (*)(int32_t reserved);
using ProcessIdleProc = void (*)();
}

// The object-security callback: true when the object may be created.
using ObjectSecurityCallback = bool (*)(CMetaObjectSecurityInfo* info);

class CStaticRegistrationInfo {
public:
    virtual ~CStaticRegistrationInfo() = default;

    char shortName[10] = {};
    char name[50] = {};
    char description[100] = {};
    GetHandlerObjectProc getHandlerObject = nullptr;
    GetHandlerInfoProc getHandlerInfo = nullptr;
    GetHandlerVersionProc getHandlerVersion = nullptr;  // stored, never called
    SetEnvironmentProc setEnvironment = nullptr;        // may be null
    uint8_t supportsScanning = 0;
};

class CMetaObjectHandlerAttribute {
public:
    CMetaObjectHandlerAttribute() = default;
    CMetaObjectHandlerAttribute(const CText& key, const CText& value, const CText& handler)
        : key(key), value(value), handler(handler)
    {
    }
    virtual ~CMetaObjectHandlerAttribute() = default;

    CText key;
    CText value;
    CText handler;  // the name of the stanza that held the line
};

using CHandlerAttributeList = std::vector<std::unique_ptr<CMetaObjectHandlerAttribute>>;

class CMetaObjectEnvironment {
public:
    CMetaObjectEnvironment() = default;
    CMetaObjectEnvironment(const CMetaObjectEnvironment&) = delete;
    CMetaObjectEnvironment& operator=(const CMetaObjectEnvironment&) = delete;
    virtual ~CMetaObjectEnvironment() = default;

    // Empties both lists, zeroes the word and empties the first text; the
    // second text and the callback stay.
    void Clear();
    // Clear, then deep copies of everything of other.
    void Assign(const CMetaObjectEnvironment& other);

    std::vector<CText> ClassSearchPaths;
    CHandlerAttributeList HandlerAttributes;
    uint32_t Word = 0;
    CWideText FirstText;
    CWideText SecondText;
    ObjectSecurityCallback ObjectSecurity = nullptr;
};

// One handler as the handler list yields it. Every text stays
// NUL-terminated within its field; longer values are cut.
class CMetaObjectHandlerEnumInfo {
public:
    virtual ~CMetaObjectHandlerEnumInfo() = default;

    char name[50] = {};
    char shortName[10] = {};
    char description[100] = {};
    char serverPath[1024] = {};
    // The file's ServerPath did not fit serverPath: what is kept names
    // another file, so the loader refuses the handler.
    bool serverPathCut = false;
    uint8_t supportsScanning = 0;
    CHandlerAttributeList attributes;
};

// The built-in handlers of a table, then the handlers of the list file.
// The description handed out belongs to the list and is replaced by every
// step.
class CMetaObjectHandlerEnum {
public:
    CMetaObjectHandlerEnum();
    virtual ~CMetaObjectHandlerEnum();

    virtual CMetaObjectHandlerEnumInfo* First(bool skipBuiltIns);
    virtual CMetaObjectHandlerEnumInfo* Next();
    virtual bool ListFileExists();
    virtual const char* GetListFileName();

private:
    CMetaObjectHandlerEnumInfo* FromFile(bool first);

    std::unique_ptr<ConfigFile> m_file;
    std::unique_ptr<CMetaObjectHandlerEnumInfo> m_current;
    // The next built-in registration; -1 once the walk is on the file.
    int32_t m_position = 0;
};

// The table of built-in handlers: at most kMaxStaticHandlers. The process
// has one (StaticHandlers); its users hold RegistrationLock.
class CStaticRegistrationTable {
public:
    // A copy of the record in the next free slot; false, storing nothing,
    // for a null record or a full table.
    bool Register(const CStaticRegistrationInfo* record);
    // The first record with the short name, exact letter case.
    bool Find(const char* shortName, CStaticRegistrationInfo& record) const;
    uint32_t Count() const { return m_count; }
    const CStaticRegistrationInfo& At(uint32_t index) const { return m_records[index]; }

private:
    CStaticRegistrationInfo m_records[kMaxStaticHandlers];
    uint32_t m_count = 0;
};

// The loader: finds handler libraries by short name and keeps every one it
// loaded until FreeAllModules.
class CMetaObjectServer {
public:
    CMetaObjectServer() = default;
    CMetaObjectServer(const CMetaObjectServer&) = delete;
    CMetaObjectServer& operator=(const CMetaObjectServer&) = delete;
    virtual ~CMetaObjectServer() = default;

    // The server path of the first listed handler of the name (ignoring
    // letter case), whole; false when none is listed, or when its path was
    // too long for the list's field (a WARNING line is logged).
    bool FindHandlerPath(const char* shortName, CText& path);
    // The loaded library of the handler; 0 when it is not listed, does not
    // load, or answers another interface version. A relative server path
    // is read against the configuration directory.
    ModuleHandle LoadHandlerModule(const char* shortName);
    // A new handler object or description from the handler's library,
    // carrying the library's module handle; null when there is none.
    CMetaObjectHandler* GetHandlerObject(const char* shortName);
    CMetaObjectHandlerInfo* GetHandlerInfo(const char* shortName);
    void FreeAllModules();
    // Calls ProcessIdle of every loaded library that exports it; the count.
    uint32_t ProcessIdle();
    uint32_t ModuleCount() const { return static_cast<uint32_t>(m_modules.size()); }

private:
    struct Module {
        ModuleHandle handle;
        CText path;
        SharedLibrary library;
    };
    const Module* FindModule(ModuleHandle handle) const;
    // Hands the library the environment and asks whether it is ready.
    bool PrepareModule(const Module& module);
    template <class Made, class Proc>
    Made* MakeFromLibrary(const char* shortName, const char* exportName, bool mustBeReady);

    std::vector<Module> m_modules;
    ModuleHandle m_nextHandle = 1;
};

// --- The process-wide state and its functions ---

Mutex& RegistrationLock();
CStaticRegistrationTable& StaticHandlers();
// The environment handlers are handed; changed only by Install and Release.
CMetaObjectEnvironment& GlobalEnvironment();
CMetaObjectServer& GlobalObjectServer();

bool RegisterStaticHandler(const CStaticRegistrationInfo* record);
bool FindStaticRegistration(const char* shortName, CStaticRegistrationInfo& record);
// The global environment becomes a copy of env, plus the attributes of every
// listed handler; false for a null env.
bool InstallMetaObjectEnvironment(const CMetaObjectEnvironment* env);
// Clears the global environment and unloads every handler library.
bool ReleaseMetaObjectEnvironment();
uint32_t ProcessHandlerIdleTime();

// A handler object (or description) for a short name: from a listed
// library first, else from the built-in registration of exactly that name,
// which is then handed the global environment. Null when neither serves it.
CMetaObjectHandler* LoadHandlerObject(const char* shortName);
CMetaObjectHandlerInfo* LoadHandlerInfo(const char* shortName);

}  // namespace MetaObj
