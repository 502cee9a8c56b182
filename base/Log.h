// The server log and the trace settings read once at process start.
//
// Log lines look like
//   "[  pid] YYYY-MM-DD hh:mm:ss CATEGORY   message.\n"
// (process id in five columns, local time, the category left-aligned and cut
// to ten columns). Callers test IsLoggingOn() and then call LogLinePrefix()
// followed by LogMessage(). The prefix is kept for the calling thread and
// the whole line goes out in one write(), so lines of threads that log at
// the same time never interleave; a log file is opened in append mode.
//
// Each message is also handed to an optional sink (for the system log),
// which picks the categories it forwards.
//
// The trace settings come from a debug control file (the environment
// variable DEBUG_CTRL, else "debug.ctrl" in the current directory) of
// "name: value" lines; a static initialiser reads it before main runs.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// ---- Log writer -------------------------------------------------------------

// category, formatted message (without prefix, category piece and end),
// service name.
using LogSink = void (*)(const char* category, const char* message, const char* serviceName);

// Returns the local time to print in the line prefix.
using LogTimeSource = std::tm (*)();

// The descriptor lines go to; standard error (2) until the entry code picks
// another. A descriptor set here is not closed by the log.
void SetLogDescriptor(int fd);
int GetLogDescriptor();

// Opens (creating it when missing) the file in append mode and makes it the
// log descriptor; the log owns and later closes it. On failure the log
// descriptor is unchanged and the result is false. Meant for start-up,
// before other threads log.
bool OpenLogFile(const char* path);

// The log-enabled flag: callers write lines only while it is set.
void SetLoggingOn(bool on);
bool IsLoggingOn();

// Installs the sink (null removes it) and the service name handed to it.
void SetLogSink(LogSink sink, const char* serviceName);

// Replaces the clock of the line prefix (null restores the local wall
// clock); returns the previous source.
LogTimeSource SetLogTimeSource(LogTimeSource source);

// The process id printed in the prefix; taken when the trace settings are
// read.
uint32_t GetLogProcessId();

// Formats "[%5u] %04d-%02d-%02d %02d:%02d:%02d " for this thread's next line.
void LogLinePrefix();

// Completes the line with "%-10.10s " (category), the message (at most 511
// characters; longer ones are cut) and ".\n", writes it in one write, then
// calls the sink.
void LogMessage(const char* category, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// ---- Trace settings ---------------------------------------------------------

// The settings of one debug control file. Entries are kept with later lines
// first; a name asks the first entry whose pattern matches it.
class CTraceSettings {
public:
    // Defaults only, no entries.
    CTraceSettings();
    // Reads the control file at path; a missing or unreadable file counts as
    // empty.
    explicit CTraceSettings(const std::string& path);
    ~CTraceSettings();
    CTraceSettings(const CTraceSettings&) = delete;
    CTraceSettings& operator=(const CTraceSettings&) = delete;

    // The value of the first entry whose pattern matches name, converted by
    // the name asked for; -1 when no entry matches. For messageFile and
    // traceFile a file name opens (creates or truncates) "<value>.<pid>" and
    // gives its descriptor, which the caller then owns.
    int GetSetting(const char* name) const;

    int Level() const { return m_level; }
    int MessageFile() const { return m_messageFile; }
    int TraceFile() const { return m_traceFile; }
    int TraceIndent() const { return m_traceIndent; }
    int ThreadPool() const { return m_threadPool; }
    int ArgumentPool() const { return m_argumentPool; }
    int StringPool() const { return m_stringPool; }
    int StackMax() const { return m_stackMax; }
    int ArgumentMax() const { return m_argumentMax; }
    int StringMax() const { return m_stringMax; }
    bool TraceRecording() const { return m_traceRecording; }
    size_t EntryCount() const { return m_entries.size(); }

    // Block sizes of the trace pools, each rounded up to a multiple of 4:
    // thread blocks stackMax * 4 + 24, argument blocks
    // (argumentMax + 1) * stackMax * 16, string blocks stringMax + 1.
    uint64_t ThreadBlockSize() const;
    uint64_t ArgumentBlockSize() const;
    uint64_t StringBlockSize() const;

private:
    struct Entry {
        uint32_t check;
        std::string name;
        std::string value;
    };

    void Parse(std::string text);
    void Apply();
    const Entry* FindEntry(const char* name) const;
    int SettingValue(const char* name, bool* openedFile) const;
    int OpenSettingFile(const char* stem) const;

    std::vector<Entry> m_entries;  // in file order; searched from the back
    int m_level = 2;
    int m_messageFile = 2;
    int m_traceFile = 2;
    int m_traceIndent = 2;
    int m_threadPool = 25;
    int m_argumentPool = 2;
    int m_stringPool = 100;
    int m_stackMax = 50;
    int m_argumentMax = 5;
    int m_stringMax = 80;
    bool m_traceRecording = false;
    std::vector<int> m_ownedFiles;  // descriptors opened for messageFile/traceFile
};

// True when pattern matches name: characters equal one for one, and a "*"
// (with a "." right after it) stands for one dotted component of the name,
// its "." included. Both must be used up.
bool MatchDebugPattern(const char* pattern, const char* name);

// DEBUG_CTRL when set, else "debug.ctrl".
std::string DebugControlPath();

// Reference count around the process-wide trace settings: the first
// reference reads the control file (and takes the process id for the log),
// the last release frees them.
void DebugModuleAddRef();
void DebugModuleRelease();

// GetSetting on the process-wide settings; -1 when none are loaded.
int GetDebugSetting(const char* name);
