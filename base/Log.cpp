/*
 * Writes log lines to a file descriptor and passes the messages to an optional sink, and also
 * reads trace settings from a control file. A log line takes two calls on the same thread:
 * LogLinePrefix stores the time stamp per thread, then LogMessage uses it up and writes the whole
 * line. Descriptor, on/off flag and time source are atomics, while sink and settings each have a
 * mutex. The settings live as long as someone holds a reference, and a static object at the end of
 * the code holds the first one.
 */
#include "base/Log.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "platform/Mutex.h"

namespace {

// ---- Log state --------------------------------------------------------------

constexpr size_t kMessageRoom = 512;     // 511 characters and the NUL
// With a five-digit process id and a four-digit year the prefix takes 8 + 20 = 28 characters; a
// ten-digit id makes it 33.
constexpr size_t kPrefixRoom = 64;
constexpr size_t kServiceNameRoom = 256;

// Starts as standard error, so messages have a destination before any log file is opened.
std::atomic<int> g_logDescriptor{2};
std::atomic<int> g_ownedDescriptor{-1};  // the log file OpenLogFile opened
std::atomic<int> g_loggingOn{0};
std::atomic<uint32_t> g_processId{0};

std::tm WallClockLocalTime()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::atomic<LogTimeSource> g_timeSource{&WallClockLocalTime};

// Guards the sink and its service name as a pair, so a message never goes to a new sink with the
// old name.
Mutex g_sinkMutex;
LogSink g_sink GUARDED_BY(g_sinkMutex) = nullptr;
char g_serviceName[kServiceNameRoom] GUARDED_BY(g_sinkMutex) = "";

// The prefix formatted by LogLinePrefix, waiting for this thread's message.
thread_local char t_prefix[kPrefixRoom];
// 0 means no prefix is waiting; LogMessage then writes its line without one.
thread_local size_t t_prefixLength = 0;

uint32_t CurrentProcessId()
{
    uint32_t pid = g_processId.load(std::memory_order_relaxed);
    // The stored id is 0 until the first debug reference is taken; until then the system is asked
    // each time.
    return pid != 0 ? pid : static_cast<uint32_t>(::getpid());
}

size_t FormatPrefix(char* out, size_t room)
{
    std::tm t = g_timeSource.load()();
    int n = std::snprintf(out, room, "[%5u] %04d-%02d-%02d %02d:%02d:%02d ", CurrentProcessId(),
                          t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    if (n < 0)
        return 0;
    // snprintf returns the length it wanted, not what it stored, so a cut-off prefix counts as
    // room - 1 characters.
    return static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
}

// Write errors are ignored; a short write is completed so the line stays whole.
void WriteAll(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            // A signal arrived before anything was written; the same bytes are tried again.
            if (errno == EINTR)
                continue;
            return;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

void ReplaceDescriptor(int fd, bool owned)
{
    // The new descriptor is published before the old file is closed, so later messages no longer
    // pick up the old number.
    g_logDescriptor.store(fd);
    int previous = g_ownedDescriptor.exchange(owned ? fd : -1);
    // Only a file opened by OpenLogFile is closed here; a descriptor given to SetLogDescriptor
    // stays its caller's. Installing the same number again must not close it.
    if (previous >= 0 && previous != fd)
        ::close(previous);
}

// ---- Trace settings state ---------------------------------------------------

constexpr uint32_t kEntryCheck = 0x44424743;  // "DBGC"

Mutex g_debugMutex;
int g_debugReferences GUARDED_BY(g_debugMutex) = 0;
std::unique_ptr<CTraceSettings> g_debugSettings GUARDED_BY(g_debugMutex);

[[noreturn]] void AbortOnCorruptEntry()
{
    char line[kPrefixRoom + 64];
    size_t n = FormatPrefix(line, kPrefixRoom);
    static const char kText[] = "DEBUG      Memory corruption. Aborting...\n";
    std::memcpy(line + n, kText, sizeof kText - 1);
    WriteAll(g_logDescriptor.load(), line, n + sizeof kText - 1);
    // Leaves without running static destructors. GetDebugSetting can get here with g_debugMutex
    // held, and the static reference's destructor would try to lock that mutex again.
    std::_Exit(1);
}

bool StartsWith(const std::string& value, const char* prefix)
{
    // A value shorter than the prefix compares unequal. Text after the prefix is accepted, so "on
    // # note" counts as "on".
    return value.compare(0, std::strlen(prefix), prefix) == 0;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// Leading decimal number of a value (strtol rules), clamped to int.
int ParseInt(const std::string& value)
{
    // A value without leading digits gives 0, which the callers that require a positive number
    // treat as not set.
    long n = std::strtol(value.c_str(), nullptr, 10);
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return static_cast<int>(n);
}

uint64_t RoundUpTo4(uint64_t n)
{
    // Adding 3 and clearing the low two bits takes 25 to 28 and leaves 28 at 28.
    return (n + 3) & ~uint64_t{3};
}

// Takes the first reference at start-up and drops it at exit.
struct DebugModuleStaticReference {
    DebugModuleStaticReference() { DebugModuleAddRef(); }
    ~DebugModuleStaticReference() { DebugModuleRelease(); }
};

}  // namespace

// ---- Log writer -------------------------------------------------------------

void SetLogDescriptor(int fd)
{
    ReplaceDescriptor(fd, false);
}

int GetLogDescriptor()
{
    return g_logDescriptor.load();
}

bool OpenLogFile(const char* path)
{
    if (path == nullptr)
        return false;
    // O_APPEND puts every write at the current end of the file, and O_CLOEXEC keeps the descriptor
    // out of programs started with exec.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    ReplaceDescriptor(fd, true);
    return true;
}

void SetLoggingOn(bool on)
{
    g_loggingOn.store(on ? 1 : 0);
}

bool IsLoggingOn()
{
    return g_loggingOn.load() != 0;
}

void SetLogSink(LogSink sink, const char* serviceName)
{
    MutexLock lock(g_sinkMutex);
    g_sink = sink;
    // A name longer than 255 characters is cut, and a null name is stored as empty.
    std::snprintf(g_serviceName, sizeof g_serviceName, "%s", serviceName != nullptr ? serviceName : "");
}

LogTimeSource SetLogTimeSource(LogTimeSource source)
{
    // Returns the source that was in force, so a caller can put it back later; null selects the
    // wall clock.
    return g_timeSource.exchange(source != nullptr ? source : &WallClockLocalTime);
}

uint32_t GetLogProcessId()
{
    return CurrentProcessId();
}

void LogLinePrefix()
{
    t_prefixLength = FormatPrefix(t_prefix, sizeof t_prefix);
}

void LogMessage(const char* category, const char* format, ...)
{
    char message[kMessageRoom];
    // Keeps the message a valid empty string when format is null.
    message[0] = '\0';
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, sizeof message, format, args);
        va_end(args);
    }

    // prefix + category piece (11) + message + ".\n"
    char line[kPrefixRoom + 11 + kMessageRoom + 2];
    size_t length = t_prefixLength;
    std::memcpy(line, t_prefix, length);
    // The prefix serves one message only; a second LogMessage without a new LogLinePrefix gets
    // none.
    t_prefixLength = 0;
    // The category is padded or cut to exactly 10 characters, so messages line up: "RESOURCE" gets
    // two extra spaces. The format adds the final period, so callers leave it out.
    int n = std::snprintf(line + length, sizeof line - length, "%-10.10s %s.\n",
                          category != nullptr ? category : "", message);
    if (n > 0)
        length += static_cast<size_t>(n) < sizeof line - length ? static_cast<size_t>(n)
                                                                 : sizeof line - length - 1;
    WriteAll(g_logDescriptor.load(), line, length);

    LogSink sink;
    char serviceName[kServiceNameRoom];
    {
        // Sink and name are copied under the lock and the sink is called after it is released, so
        // a sink may itself log or call SetLogSink without deadlock.
        MutexLock lock(g_sinkMutex);
        sink = g_sink;
        std::memcpy(serviceName, g_serviceName, sizeof serviceName);
    }
    if (sink != nullptr)
        sink(category != nullptr ? category : "", message, serviceName);
}

// ---- Trace settings ---------------------------------------------------------

CTraceSettings::CTraceSettings() = default;

CTraceSettings::CTraceSettings(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text;
    // A file that cannot be opened leaves the text empty; no entries result and the defaults stay.
    if (in)
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    Parse(std::move(text));
    Apply();
}

CTraceSettings::~CTraceSettings()
{
    // Holds only files that Apply opened by name. Descriptors given as a number, "stdout" or
    // "stderr" are not in the list and stay open.
    for (int fd : m_ownedFiles)
        ::close(fd);
}

// Splits the text into name and value entries. The line "traceIndent: 4" with its line end gives
// the name "traceIndent" and the value "4".
void CTraceSettings::Parse(std::string text)
{
    // The text is read up to its first NUL, as the control file is a text file.
    const char* p = text.c_str();
    for (;;) {
        // The line end of the previous entry, blank lines and leading white
        // space are skipped together.
        while (std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == '\0')
            return;
        if (*p == '#') {
            while (*p != '\0' && !IsLineEnd(*p))
                ++p;
            continue;
        }
        const char* name = p;
        // The name keeps blanks before the colon, so "traceIndent : 4" is stored with a trailing
        // space and does not match traceIndent.
        while (*p != ':' && *p != '\0' && !IsLineEnd(*p))
            ++p;
        if (*p != ':')
            return;  // a line without ":" ends the reading
        const char* nameEnd = p++;
        // Skips spaces and tabs only. Skipping line ends too would take the next line as the value
        // of an empty entry.
        while (IsBlank(*p))
            ++p;
        const char* value = p;
        while (*p != '\0' && !IsLineEnd(*p))
            ++p;
        if (p == value || *p == '\0')
            return;  // no value, or no line end after it
        m_entries.push_back(Entry{kEntryCheck, std::string(name, nameEnd), std::string(value, p)});
        ++p;
    }
}

void CTraceSettings::Apply()
{
    // -1 means that no entry matches, and the default level stays.
    int v = GetSetting("Debug.Debug");
    if (v != -1)
        m_level = v;
    bool opened = false;
    // The flag tells a file opened for this setting from a descriptor that was merely named; only
    // the former is recorded for closing.
    if ((v = SettingValue("messageFile", &opened)) != -1) {
        m_messageFile = v;
        if (opened)
            m_ownedFiles.push_back(v);
    }
    opened = false;
    if ((v = SettingValue("traceFile", &opened)) != -1) {
        m_traceFile = v;
        if (opened)
            m_ownedFiles.push_back(v);
    }
    // Here and for the sizes below, an absent entry (-1), a negative number, 0 and text without a
    // number all keep the default.
    if ((v = GetSetting("traceIndent")) > 0)
        m_traceIndent = v;
    if ((v = GetSetting("threadPool")) > 0)
        m_threadPool = v;
    if ((v = GetSetting("argumentPool")) > 0)
        m_argumentPool = v;
    if ((v = GetSetting("stringPool")) > 0)
        m_stringPool = v;
    if ((v = GetSetting("stackMax")) > 0)
        m_stackMax = v;
    if ((v = GetSetting("argumentMax")) > 0)
        m_argumentMax = v;
    if ((v = GetSetting("stringMax")) > 0)
        m_stringMax = v < INT_MAX ? v + 1 : v;
    if (GetSetting("traceRecording") > 0)
        m_traceRecording = true;
}

const CTraceSettings::Entry* CTraceSettings::FindEntry(const char* name) const
{
    // Searches from the last entry back, so a later line of the control file overrides an earlier
    // one that matches the same name.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->check != kEntryCheck)
            AbortOnCorruptEntry();
        if (MatchDebugPattern(it->name.c_str(), name))
            return &*it;
    }
    return nullptr;
}

int CTraceSettings::OpenSettingFile(const char* stem) const
{
    char path[4096];
    // The process id is added to the name, so processes sharing a control file write separate
    // files: "trace" in process 1234 becomes "trace.1234".
    std::snprintf(path, sizeof path, "%s.%d", stem, static_cast<int>(CurrentProcessId()));
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

int CTraceSettings::GetSetting(const char* name) const
{
    return SettingValue(name, nullptr);
}

int CTraceSettings::SettingValue(const char* name, bool* openedFile) const
{
    if (name == nullptr)
        return -1;
    const Entry* entry = FindEntry(name);
    if (entry == nullptr)
        return -1;
    const std::string& value = entry->value;

    if (std::strcmp(name, "messageFile") == 0 || std::strcmp(name, "traceFile") == 0) {
        if (value == "stdout")
            return 1;
        if (value == "stderr")
            return 2;
        // Parse stores no empty value, so there is a first character. A leading digit makes the
        // value a descriptor number, not a file name.
        if (std::isdigit(static_cast<unsigned char>(value[0])))
            return ParseInt(value);
        int fd = OpenSettingFile(value.c_str());
        if (openedFile != nullptr)
            *openedFile = fd >= 0;
        return fd;
    }
    if (std::strcmp(name, "traceRecording") == 0)
        return StartsWith(value, "on") ? 1 : 0;
    static const char* const kNumbers[] = {"traceIndent", "threadPool", "argumentPool", "stringPool",
                                           "stackMax",    "argumentMax", "stringMax"};
    for (const char* number : kNumbers) {
        if (std::strcmp(name, number) == 0)
            return ParseInt(value);
    }
    static const struct {
        const char* word;
        int level;
    } kLevels[] = {{"info", 0}, {"warning", 1}, {"error", 2}, {"fatal", 3}, {"off", 4}, {"on", 0}};
    for (const auto& level : kLevels) {
        if (StartsWith(value, level.word))
            return level.level;
    }
    // An entry with an unknown word counts as "off"; -1 is kept for a name without an entry.
    return 4;
}

uint64_t CTraceSettings::ThreadBlockSize() const
{
    // Widened to 64 bits before multiplying, so a large setting cannot overflow int. A stack
    // maximum of 10 gives 10 * 4 + 24 = 64.
    return RoundUpTo4(static_cast<uint64_t>(m_stackMax) * 4 + 24);
}

uint64_t CTraceSettings::ArgumentBlockSize() const
{
    // An argument maximum of 3 and a stack maximum of 10 give 4 * 10 * 16 = 640.
    return RoundUpTo4((static_cast<uint64_t>(m_argumentMax) + 1) * static_cast<uint64_t>(m_stackMax) * 16);
}

uint64_t CTraceSettings::StringBlockSize() const
{
    // The setting 100, stored as 101, gives 102 and is rounded up to 104.
    return RoundUpTo4(static_cast<uint64_t>(m_stringMax) + 1);
}

bool MatchDebugPattern(const char* pattern, const char* name)
{
    if (pattern == nullptr || name == nullptr)
        return false;
    while (*pattern != '\0' && *name != '\0') {
        // A star takes the rest of the current dot-separated part of the name, and the dots after
        // both are skipped together. "*.Debug" and "Debug.*" match "Debug.Debug", but "*" alone
        // does not, because the second part is left over.
        if (*pattern == '*') {
            ++pattern;
            if (*pattern == '.')
                ++pattern;
            while (*name != '\0' && *name != '.')
                ++name;
            if (*name == '.')
                ++name;
            continue;
        }
        if (*pattern != *name)
            return false;
        ++pattern;
        ++name;
    }
    // Both must be used up; a remainder on either side is a mismatch.
    return *pattern == '\0' && *name == '\0';
}

std::string DebugControlPath()
{
    const char* path = std::getenv("DEBUG_CTRL");
    return path != nullptr ? std::string(path) : std::string("debug.ctrl");
}

void DebugModuleAddRef()
{
    MutexLock lock(g_debugMutex);
    // Only the step from 0 to 1 loads the control file. The lock is held meanwhile, so the
    // CTraceSettings constructor must not call GetDebugSetting or take a reference.
    if (g_debugReferences++ == 0) {
        g_processId.store(static_cast<uint32_t>(::getpid()));
        g_debugSettings = std::make_unique<CTraceSettings>(DebugControlPath());
    }
}

void DebugModuleRelease()
{
    MutexLock lock(g_debugMutex);
    // A release beyond the last reference is ignored, so the count never goes below 0.
    if (g_debugReferences > 0 && --g_debugReferences == 0)
        g_debugSettings.reset();
}

int GetDebugSetting(const char* name)
{
    MutexLock lock(g_debugMutex);
    // Without settings the answer is -1, the same as for a name that has no entry.
    return g_debugSettings ? g_debugSettings->GetSetting(name) : -1;
}

namespace {
// Defined after the mutex, the count and the settings it uses, so at exit it is destroyed before
// them and its release still finds them alive.
DebugModuleStaticReference g_debugModuleStaticReference;
}  // namespace
