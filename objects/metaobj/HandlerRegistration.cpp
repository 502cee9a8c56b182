/*
 * Serves requests for a handler by trying a library first and a built-in registration second. A
 * request walks the handler list, which runs through the built-in table and then the list file, to
 * turn a short name into a server path. The loader opens that library or reuses it, hands it the
 * environment, and calls the export that makes the object. A built-in yields a marker instead of a
 * path, so the library attempt fails and the table's own entry point is used. Table, environment
 * and loader are single process-wide objects; the list and loader classes take no lock themselves,
 * so their callers must.
 */
#include "objects/metaobj/HandlerRegistration.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

#include "base/Log.h"

namespace MetaObj {

namespace {

constexpr char kHandlersStanza[] = "Handlers";

template <size_t N>
void CopyField(char (&field)[N], const char* text)
{
    // At most N - 1 characters are taken, which leaves room for the terminator. For a 10-byte
    // short name, "ABCDEFGHIJKL" is kept as "ABCDEFGHI" with the NUL at index 9. A null text gives
    // an empty field.
    const size_t n = text != nullptr ? ::strnlen(text, N - 1) : 0;
    std::memcpy(field, text != nullptr ? text : "", n);
    field[n] = 0;
}

// One character 1, T, t, Y or y, then white space only (so "Yes" is false).
bool IsScanningFlag(const char* value)
{
    // strchr also finds the terminating NUL of its search string, so an empty value would pass
    // without the separate test for 0.
    if (value == nullptr || std::strchr("1TtYy", value[0]) == nullptr || value[0] == 0)
        return false;
    for (const char* c = value + 1; *c != 0; ++c)
        if (std::strchr(" \t\n\v\f\r", *c) == nullptr)
            return false;
    return true;
}

std::unique_ptr<CMetaObjectHandlerEnumInfo> DescribeBuiltIn(const CStaticRegistrationInfo& record)
{
    auto info = std::make_unique<CMetaObjectHandlerEnumInfo>();
    CopyField(info->name, record.name);
    CopyField(info->shortName, record.shortName);
    CopyField(info->description, record.description);
    // This marker stands where a library path would be; LoadHandlerModule recognises it and loads
    // nothing.
    CopyField(info->serverPath, kInternalServerPath);
    info->supportsScanning = record.supportsScanning;
    return info;
}

// The names cross over here: the stanza's own name fills shortName, while its "ShortName" key
// fills the display name. When one of the four known keys is repeated, the last line wins; other
// keys become one attribute per line, and those with an empty value are dropped.
std::unique_ptr<CMetaObjectHandlerEnumInfo> DescribeStanza(const Stanza& stanza)
{
    auto info = std::make_unique<CMetaObjectHandlerEnumInfo>();
    // The stanza name is the short name; a longer one is cut to the field.
    CopyField(info->shortName, stanza.GetName().GetString());
    const AttributeList& lines = stanza.GetAttributes();
    for (uint32_t i = 0, n = lines.Count(); i < n; ++i) {
        const Attribute& line = lines.AttributeAt(i);
        if (line.GetKey() == nullptr)
            continue;
        const char* key = line.GetKey()->GetString();
        const char* value = line.GetValue() != nullptr ? line.GetValue()->GetString() : nullptr;
        // A missing key text becomes "", which strcmp can take and which matches none of the known
        // keys.
        key = key != nullptr ? key : "";
        // These keys are matched with their exact letter case.
        if (std::strcmp(key, "ServerPath") == 0) {
            CopyField(info->serverPath, value);
            // A path of 1023 characters just fits the 1024-byte field with its NUL; one of 1024 is
            // marked as cut. The flag is set anew with each ServerPath line, so it describes the
            // path actually kept.
            info->serverPathCut = value != nullptr && std::strlen(value) >= sizeof info->serverPath;
        }
        else if (std::strcmp(key, "ShortName") == 0)
            CopyField(info->name, value);
        else if (std::strcmp(key, "Description") == 0)
            CopyField(info->description, value);
        else if (std::strcmp(key, "SupportsScanning") == 0)
            info->supportsScanning = IsScanningFlag(value) ? 1 : 0;
        else if (value != nullptr && value[0] != 0)
            info->attributes.push_back(
                std::make_unique<CMetaObjectHandlerAttribute>(*line.GetKey(), *line.GetValue(), stanza.GetName()));
    }
    return info;
}

// Texts cut to their fields, so a record from outside is always terminated.
void CopyRecord(const CStaticRegistrationInfo& from, CStaticRegistrationInfo& to)
{
    CopyField(to.shortName, from.shortName);
    CopyField(to.name, from.name);
    CopyField(to.description, from.description);
    // Only the pointers are copied, so the functions behind them must stay loaded as long as the
    // record is in use.
    to.getHandlerObject = from.getHandlerObject;
    to.getHandlerInfo = from.getHandlerInfo;
    to.getHandlerVersion = from.getHandlerVersion;
    to.setEnvironment = from.setEnvironment;
    to.supportsScanning = from.supportsScanning;
}

// Appends deep copies and leaves what the target already holds, which lets the install gather the
// attributes of several handlers into one list. The copies are needed because a list step destroys
// the description that owns the originals.
void CopyAttributes(const CHandlerAttributeList& from, CHandlerAttributeList& to)
{
    for (const auto& attribute : from)
        to.push_back(std::make_unique<CMetaObjectHandlerAttribute>(*attribute));
}

}  // namespace

// --- Environment ---

void CMetaObjectEnvironment::Clear()
{
    ClassSearchPaths.clear();
    HandlerAttributes.clear();
    Word = 0;
    FirstText = CWideText();
}

void CMetaObjectEnvironment::Assign(const CMetaObjectEnvironment& other)
{
    // Without this test, assigning an environment to itself would clear the source before it is
    // copied.
    if (this == &other)
        return;
    Clear();
    ClassSearchPaths = other.ClassSearchPaths;
    CopyAttributes(other.HandlerAttributes, HandlerAttributes);
    Word = other.Word;
    FirstText = other.FirstText;
    SecondText = other.SecondText;
    ObjectSecurity = other.ObjectSecurity;
}

// --- Handler list ---

CMetaObjectHandlerEnum::CMetaObjectHandlerEnum() = default;
CMetaObjectHandlerEnum::~CMetaObjectHandlerEnum() = default;

CMetaObjectHandlerEnumInfo* CMetaObjectHandlerEnum::First(bool skipBuiltIns)
{
    // Destroys the description handed out before, so a caller must not keep that pointer across a
    // step.
    m_current.reset();
    // The built-in table is written only at start-up, before any walk.
    const CStaticRegistrationTable& table = StaticHandlers();
    if (!skipBuiltIns && table.Count() > 0) {
        m_position = 1;
        m_current = DescribeBuiltIn(table.At(0));
        return m_current.get();
    }
    return FromFile(true);
}

// With two built-ins, First yields record 0 and sets the position to 1, this yields record 1 and
// sets it to 2, and the following call finds 2 >= 2 and crosses to the file. Called on a fresh
// list, it starts at record 0 just as First(false) does.
CMetaObjectHandlerEnumInfo* CMetaObjectHandlerEnum::Next()
{
    if (m_position < 0)
        return FromFile(false);
    const CStaticRegistrationTable& table = StaticHandlers();
    if (static_cast<uint32_t>(m_position) >= table.Count())
        return First(true);
    m_current = DescribeBuiltIn(table.At(static_cast<uint32_t>(m_position++)));
    return m_current.get();
}

CMetaObjectHandlerEnumInfo* CMetaObjectHandlerEnum::FromFile(bool first)
{
    m_current.reset();
    CText name;
    if (first) {
        // Set before anything that can fail: after a missing or unreadable file, Next then stays
        // in the file branch and keeps answering null instead of starting the file again.
        m_position = -1;
        m_file.reset();
        CText path;
        if (!LocateConfigFile(kHandlerListFileName, path))
            return nullptr;
        auto file = std::make_unique<ConfigFile>(path.GetString(), kHandlersStanza);
        if (!file->Read())
            return nullptr;
        // The file becomes a member only once it has been read, so a non-null m_file can be asked
        // for entries.
        m_file = std::move(file);
        if (!m_file->FirstEntryName(name))
            return nullptr;
    } else if (m_file == nullptr || !m_file->NextEntryName(name)) {
        return nullptr;
    }
    // A key naming no stanza ends the list.
    const Stanza* stanza = m_file->FindStanza(name.GetString());
    if (stanza == nullptr) {
        // Dropping the file makes the end final: later calls to Next find no file and return null,
        // even if more keys follow the bad one.
        m_file.reset();
        return nullptr;
    }
    m_current = DescribeStanza(*stanza);
    return m_current.get();
}

bool CMetaObjectHandlerEnum::ListFileExists()
{
    CText path;
    // F_OK asks only whether the file exists, not whether it can be read.
    return LocateConfigFile(kHandlerListFileName, path) && ::access(path.GetString(), F_OK) == 0;
}

const char* CMetaObjectHandlerEnum::GetListFileName() { return kHandlerListFileName; }

// --- Built-in table ---

bool CStaticRegistrationTable::Register(const CStaticRegistrationInfo* record)
{
    // With five slots, a sixth registration is refused. Duplicate names are not checked: a second
    // record of the same name takes a slot, but Find stops at the first.
    if (record == nullptr || m_count >= kMaxStaticHandlers)
        return false;
    CopyRecord(*record, m_records[m_count++]);
    return true;
}

bool CStaticRegistrationTable::Find(const char* shortName, CStaticRegistrationInfo& record) const
{
    if (shortName == nullptr)
        return false;
    for (uint32_t i = 0; i < m_count; ++i) {
        // Stored names hold at most 9 characters, so a longer request matches nothing, even if its
        // first 9 agree.
        if (std::strcmp(m_records[i].shortName, shortName) == 0) {
            CopyRecord(m_records[i], record);
            return true;
        }
    }
    return false;
}

// --- Loader ---

bool CMetaObjectServer::FindHandlerPath(const char* shortName, CText& path)
{
    if (shortName == nullptr)
        return false;
    const CText wanted(shortName);
    // Each lookup walks a list of its own. Built-ins come first in it, so a built-in hides a
    // stanza of the same short name.
    CMetaObjectHandlerEnum list;
    for (CMetaObjectHandlerEnumInfo* info = list.First(false); info != nullptr; info = list.Next()) {
        if (!wanted.IsEqualString(info->shortName))
            continue;
        // What was kept of a longer path names another file.
        if (info->serverPathCut) {
            if (IsLoggingOn()) {
                LogLinePrefix();
                LogMessage("WARNING", "The library path of handler %s is longer than %u characters; it is not loaded",
                           info->shortName, static_cast<unsigned>(sizeof info->serverPath - 1));
            }
            // The search ends here; a later stanza of the same name is not tried in its place.
            return false;
        }
        path.AssignString(info->serverPath);
        return true;
    }
    return false;
}

ModuleHandle CMetaObjectServer::LoadHandlerModule(const char* shortName)
{
    CText path;
    // A built-in ends here with 0, which sends LoadHandlerObject and LoadHandlerInfo on to the
    // registration table.
    if (!FindHandlerPath(shortName, path) || path.IsEmpty() || std::strcmp(path.GetString(), kInternalServerPath) == 0)
        return 0;
    // A relative path names a file of the configuration directory, never
    // one the system's library search would pick.
    if (path.GetString()[0] != '/') {
        CText located;
        if (!LocateConfigFile(path.GetString(), located))
            return 0;
        path = located;
    }
    // Compared after a relative path has been located, so two handlers naming the same library
    // share one module and one handle.
    for (const Module& module : m_modules)
        if (module.path.IsEqualDataCase(path, true))
            return module.handle;
    SharedLibrary library(path.GetString());
    if (!library.IsLoaded())
        return 0;
    // The version export is optional: a library without it is accepted, and one that has it must
    // answer the exact number.
    const auto version = library.Find<GetHandlerVersionProc>("GetHandlerVersion");
    if (version != nullptr && version() != kHandlerInterfaceVersion)
        return 0;  // unloaded as the library goes
    // Handles start at 1, leaving 0 to mean failure. FreeAllModules does not reset the counter, so
    // an old handle does not come to name a newly loaded library.
    const ModuleHandle handle = m_nextHandle++;
    m_modules.push_back(Module{handle, path, std::move(library)});
    return handle;
}

// Handle 0 matches no module, which is how a failed load turns into null. The pointer lies inside
// m_modules and is valid only until the next load or FreeAllModules.
const CMetaObjectServer::Module* CMetaObjectServer::FindModule(ModuleHandle handle) const
{
    for (const Module& module : m_modules)
        if (module.handle == handle)
            return &module;
    return nullptr;
}

bool CMetaObjectServer::PrepareModule(const Module& module)
{
    // The environment goes first so that InitHandler can already use it. The library receives the
    // address of the live global object, not a copy.
    if (const auto set = module.library.Find<SetEnvironmentProc>("SetEnvironment"))
        set(&GlobalEnvironment());
    const auto init = module.library.Find<InitHandlerProc>("InitHandler");
    // A library without InitHandler counts as ready; one that has it reports not ready by
    // returning 0.
    return init == nullptr || init(0) != 0;
}

template <class Made, class Proc>
Made* CMetaObjectServer::MakeFromLibrary(const char* shortName, const char* exportName, bool mustBeReady)
{
    if (shortName == nullptr)
        return nullptr;
    const Module* module = FindModule(LoadHandlerModule(shortName));
    if (module == nullptr)
        return nullptr;
    // A handler object is asked for even when the library is not ready.
    if (!PrepareModule(*module) && mustBeReady)
        return nullptr;
    // The preparation above has run whatever mustBeReady says; the flag only decides whether a
    // library that is not ready ends the request. A missing export gives null, just as a failed
    // load does.
    const auto make = module->library.Find<Proc>(exportName);
    Made* made = make != nullptr ? make(shortName) : nullptr;
    if (made != nullptr)
        made->SetModuleHandle(module->handle);
    return made;
}

CMetaObjectHandler* CMetaObjectServer::GetHandlerObject(const char* shortName)
{
    return MakeFromLibrary<CMetaObjectHandler, GetHandlerObjectProc>(shortName, "GetHandlerObject", false);
}

CMetaObjectHandlerInfo* CMetaObjectServer::GetHandlerInfo(const char* shortName)
{
    return MakeFromLibrary<CMetaObjectHandlerInfo, GetHandlerInfoProc>(shortName, "GetHandlerInfo", true);
}

void CMetaObjectServer::FreeAllModules() { m_modules.clear(); }

uint32_t CMetaObjectServer::ProcessIdle()
{
    uint32_t count = 0;
    for (const Module& module : m_modules) {
        // Looked up by name on every pass. The function called must not cause a library to be
        // loaded or unloaded, since that would change m_modules while this loop walks it.
        if (const auto idle = module.library.Find<ProcessIdleProc>("ProcessIdle")) {
            idle();
            ++count;
        }
    }
    return count;
}

// --- Process-wide state ---

Mutex& RegistrationLock()
{
    // A function-local static is built on first use, so the lock and the objects below also work
    // for a registration made during static initialisation.
    static Mutex lock;
    return lock;
}

CStaticRegistrationTable& StaticHandlers()
{
    static CStaticRegistrationTable table;
    return table;
}

CMetaObjectEnvironment& GlobalEnvironment()
{
    static CMetaObjectEnvironment environment;
    return environment;
}

CMetaObjectServer& GlobalObjectServer()
{
    static CMetaObjectServer server;
    return server;
}

bool RegisterStaticHandler(const CStaticRegistrationInfo* record)
{
    MutexLock hold(RegistrationLock());
    return StaticHandlers().Register(record);
}

bool FindStaticRegistration(const char* shortName, CStaticRegistrationInfo& record)
{
    MutexLock hold(RegistrationLock());
    // The record is copied out under the lock, so the caller can go on using it after the lock is
    // released.
    return StaticHandlers().Find(shortName, record);
}

bool InstallMetaObjectEnvironment(const CMetaObjectEnvironment* env)
{
    if (env == nullptr)
        return false;
    MutexLock hold(RegistrationLock());
    CMetaObjectEnvironment& global = GlobalEnvironment();
    // Assign empties the old attribute list first, so installing a separate environment again does
    // not double the handlers' attributes. The caller's own attributes come first, then those of
    // the listed handlers in list order.
    global.Assign(*env);
    CMetaObjectHandlerEnum list;
    for (CMetaObjectHandlerEnumInfo* info = list.First(false); info != nullptr; info = list.Next())
        CopyAttributes(info->attributes, global.HandlerAttributes);
    return true;
}

bool ReleaseMetaObjectEnvironment()
{
    MutexLock hold(RegistrationLock());
    GlobalEnvironment().Clear();
    GlobalObjectServer().FreeAllModules();
    return true;
}

uint32_t ProcessHandlerIdleTime() { return GlobalObjectServer().ProcessIdle(); }

namespace {

// The built-in registration of exactly the name makes it, then gets the
// environment.
template <class Made, class Proc>
Made* MakeFromBuiltIn(const char* shortName, Proc CStaticRegistrationInfo::*entry)
{
    // A local copy, so the entry points below run without RegistrationLock held.
    CStaticRegistrationInfo record;
    if (!FindStaticRegistration(shortName, record) || record.*entry == nullptr)
        return nullptr;
    // The entry is called before setEnvironment, the reverse of the library path, so a built-in's
    // maker must not count on having the environment on its first call. setEnvironment is called
    // even if the maker returned null.
    Made* made = (record.*entry)(shortName);
    if (record.setEnvironment != nullptr)
        record.setEnvironment(&GlobalEnvironment());
    return made;
}

}  // namespace

CMetaObjectHandler* LoadHandlerObject(const char* shortName)
{
    // Any null from the library side leads to the built-in, whether the name is unlisted, the load
    // failed or the library's maker declined.
    if (CMetaObjectHandler* handler = GlobalObjectServer().GetHandlerObject(shortName))
        return handler;
    return MakeFromBuiltIn<CMetaObjectHandler>(shortName, &CStaticRegistrationInfo::getHandlerObject);
}

CMetaObjectHandlerInfo* LoadHandlerInfo(const char* shortName)
{
    // Here a library whose InitHandler returned 0 also falls through to the built-in, because
    // descriptions require a ready library.
    if (CMetaObjectHandlerInfo* info = GlobalObjectServer().GetHandlerInfo(shortName))
        return info;
    return MakeFromBuiltIn<CMetaObjectHandlerInfo>(shortName, &CStaticRegistrationInfo::getHandlerInfo);
}

}  // namespace MetaObj
