#pragma once
// The statistics block and the per-data-source statistics records.
//
// TServerStatistics owns the block: 39 unsigned 32-bit words in shared memory
// that other processes of the machine map by name (the watchdog reads it to
// see that the server is alive; @SERVERSTATUS shows single words). The
// layout is an interface with those readers and is fixed: word i lives at
// byte offset 4 * i, little-endian, 156 bytes in all (TStatisticsWord below
// names the words in order). The block is named by the server's
// configuration name, "/zarvo.<configuration>" (QualifiedConfigurationName).
//
// Every operation does nothing (a read gives 0) while the block does not
// exist. The words are plain memory: other processes read the block at any
// time, so each word is read and written whole (a relaxed atomic access)
// and no reader ever sees half a word. Add is one atomic read-modify-write
// of its word and needs no lock. The request-time words (the served and
// killed counts and the read, processing and write times) are written only
// by RecordRequestTimes, under a mutex of their own, so that a request
// records its times after its response went out without taking the
// process-wide lock again. The other operations that read and then write
// several words say REQUIRES(GetGlobalLock()).
//
// Times are ticks of 1/60 second; running averages are computed with 64-bit
// intermediates and stored as 32-bit words.

#include <cstdint>
#include <string>

#include "base/Text.h"
#include "platform/Mutex.h"
#include "platform/SharedMemory.h"
#include "threads/Threads.h"

enum TStatisticsWord : uint32_t {
    kStatVersion = 0,
    kStatProcessID,
    kStatUpTime,
    kStatActiveQryThr,
    kStatAvgQryProcTime,
    kStatLstQryProcTime,
    kStatDataSrcCount,
    kStatNumQryServed,
    kStatMinQryProcTime,
    kStatMaxQryProcTime,
    kStatAvgQryReadTime,
    kStatAvgQryWriteTime,
    kStatNumAFRead,
    kStatAvgAFReadTime,
    kStatAvgAFSize,
    kStatQryThrCount,
    kStatActiveDataSrc,
    kStatNumQryKilled,
    kStatTotlTripRdBytes,
    kStatTotlTripRdFiles,
    kStatTotlTripRdTime,
    kStatNumCachedDocs,
    kStatNumCachedIncl,
    kStatProcessSize,
    kStatHeapSize,
    kStatNumTripBadConn,
    kStatNumUsersShared,
    kStatNumVarsShared,
    kStatNumUsersLocal,
    kStatNumVarsLocal,
    kStatCacheBytesUsed,
    kStatNumQryErrors,
    kStatVariableStoreSize,
    kStatMaxActiveQryThr,
    kStatQryStartTime,
    kStatQryLapsedTime,
    kStatHeartbeat,
    kStatExitCode,
    kStatWatcherPid,
    kStatWordCount
};

class TServerStatistics {
public:
    static constexpr uint32_t kBlockBytes = kStatWordCount * 4;
    static constexpr uint32_t kLayoutVersion = 4;
    // What the watchdog finds in ExitCode until it writes its own.
    static constexpr uint32_t kInitialExitCode = 2;
    // The answer of GetValueByName for a name that is not a word's.
    static constexpr uint32_t kUnknownValue = 0xFFFFFFFFu;

    TServerStatistics() = default;
    ~TServerStatistics() { Destroy(); }

    TServerStatistics(const TServerStatistics&) = delete;
    TServerStatistics& operator=(const TServerStatistics&) = delete;

    // Creates the block for the configuration name (or takes over one left
    // by a killed process), zeroes it and sets Version, ProcessID and
    // ExitCode; remembers the creation time. False when the block cannot be
    // made; the object then has no block.
    bool Create(const std::string& configurationName);
    // Unmaps the block and removes its name; the object has no block after.
    void Destroy();
    bool Exists() const { return words_ != nullptr; }

    uint32_t Get(TStatisticsWord word) const;
    void Set(TStatisticsWord word, uint32_t value);
    // Adds delta in 32-bit unsigned arithmetic (so -1 from 0 wraps), as one
    // atomic step.
    void Add(TStatisticsWord word, int32_t delta);

    // Heartbeat = 1.
    void Heartbeat();
    // ActiveQryThr + 1, and MaxActiveQryThr raised to it.
    void ThreadStarted() REQUIRES(GetGlobalLock());
    // One request: served count, killed count, the running averages of the
    // read, processing and write times, the last, least and largest
    // processing time.
    void RecordRequestTimes(uint32_t readTicks, uint32_t processTicks, uint32_t writeTicks,
                            bool killed) EXCLUDES(requestTimesMutex_);
    // One application file read from disk: NumAFRead and the running
    // averages of its read time and size.
    void RecordApplicationFileRead(uint32_t readTicks, uint32_t bytes) REQUIRES(GetGlobalLock());
    // One file read from the web server's side.
    void RecordNetworkFileRead(uint32_t bytes, uint32_t ticks) REQUIRES(GetGlobalLock());
    // ProcessSize = private bytes, HeapSize = working set (procfs).
    void UpdateMemorySizes();
    // UpTime = whole minutes since Create, by the monotonic clock.
    void UpdateUpTime();

    // The word of that name (letter case ignored); kUnknownValue for a null
    // or unknown name (and while the block does not exist).
    uint32_t GetValueByName(const char* name) const;
    // The index of the word of that name, or -1.
    static int32_t IndexOfName(const char* name);
    // The name of word index, or null past the last.
    static const char* NameOf(uint32_t index);

    // The new running average (average * n + value) / (n + 1), truncated.
    static uint32_t RunningAverage(uint32_t average, uint32_t n, uint32_t value);

private:
    // The caller holds the lock that guards the average's word.
    void AddToAverage(TStatisticsWord average, uint32_t n, uint32_t value);

    // Guards the request-time words' read-modify-writes; taken last, never
    // held while anything else is taken.
    Mutex requestTimesMutex_;
    TSharedMemory block_;
    uint32_t* words_ = nullptr;  // the mapped block; null without one
    int64_t createdMilliseconds_ = 0;
};

// The statistics of one data source as one login sees it, kept by the
// connection cache for the life of the process (records are never removed,
// so the status table still lists a data source whose connections expired).
// Numbers are 32-bit and start at 0; statement times are milliseconds, the
// last-use stamp is in ticks. The record never holds the login's password:
// passwordKey is a salted digest of it, made by the cache, that only tells
// two logins apart. Connections point at their record (not owned); every
// field is touched under the process-wide lock.
class TDataSourceStatistics {
public:
    TDataSourceStatistics(const CText& name, const CText& user, const CText& passwordKey,
                          const CText& dbmsName);

    // One statement of t milliseconds: count + 1, total + t, longest kept (a
    // signed comparison), last use = now.
    void RecordQuery(uint32_t milliseconds) REQUIRES(GetGlobalLock());
    // One fetch of the measure m: largest kept, total + m.
    void RecordFetch(uint32_t measure) REQUIRES(GetGlobalLock());
    void GetName(CText& out) const { out = name; }
    void SetDbmsInfo(const CText& text) REQUIRES(GetGlobalLock()) { dbmsInfo = text; }
    // Whole minutes (3600 ticks) since the last statement; 0 when never used.
    uint32_t TicksSinceLastUse() const REQUIRES(GetGlobalLock());
    // A connection of the data source opened / closed (then it counts as
    // expired as well).
    void ConnectionOpened() REQUIRES(GetGlobalLock()) { currentConnections += 1; }
    void ConnectionClosed() REQUIRES(GetGlobalLock())
    {
        if (currentConnections > 0)
            currentConnections -= 1;
        expiredConnections += 1;
    }

    CText name;
    CText user;
    CText passwordKey;
    CText dbmsName;
    CText dbmsInfo GUARDED_BY(GetGlobalLock());
    uint32_t threadSafe GUARDED_BY(GetGlobalLock()) = 1;
    uint32_t maxConnections GUARDED_BY(GetGlobalLock()) = 0;
    uint32_t currentConnections GUARDED_BY(GetGlobalLock()) = 0;
    uint32_t expiredConnections GUARDED_BY(GetGlobalLock()) = 0;
    uint32_t statementCount GUARDED_BY(GetGlobalLock()) = 0;
    uint32_t longestStatement GUARDED_BY(GetGlobalLock()) = 0;
    uint32_t totalStatementTime GUARDED_BY(GetGlobalLock()) = 0;
    uint32_t largestFetch GUARDED_BY(GetGlobalLock()) = 0;
    uint32_t totalFetch GUARDED_BY(GetGlobalLock()) = 0;
    // Failed operations of the data source.
    uint32_t errorsGenerated GUARDED_BY(GetGlobalLock()) = 0;
    // Low 32 bits of the tick; 0 = never used.
    uint32_t lastUse GUARDED_BY(GetGlobalLock()) = 0;
};
