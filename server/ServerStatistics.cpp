/*
 * Keeps a fixed table of 32-bit server counters in a named shared memory block and smaller usage
 * records for single data sources. Create maps the block and fills the identity words; after that,
 * updates pass through Set or Add and reads through Get, which do the byte order conversion and
 * the bounds check. The averages are updated from a count read before it is raised, so those
 * updates need a lock around the whole sequence. The application object's methods at the end own
 * the block and skip their work while there is none.
 */
#include "server/ServerStatistics.h"

#include <atomic>
#include <bit>
#include <memory>
#include <utility>

#include <unistd.h>

#include "platform/Clock.h"
#include "platform/NamedSemaphore.h"
#include "platform/ProcessMemory.h"
#include "server/QueryApplication.h"
#include "threads/Threads.h"

namespace {

// The order must follow TStatisticsWord, because a position found here is cast straight to a word
// index. A list that is too short would still compile and leave null pointers at the end, which
// the name comparison would dereference.
constexpr const char* kWordNames[kStatWordCount] = {
    "Version",         "ProcessID",       "UpTime",          "ActiveQryThr",
    "AvgQryProcTime",  "LstQryProcTime",  "DataSrcCount",    "NumQryServed",
    "MinQryProcTime",  "MaxQryProcTime",  "AvgQryReadTime",  "AvgQryWriteTime",
    "NumAFRead",       "AvgAFReadTime",   "AvgAFSize",       "QryThrCount",
    "ActiveDataSrc",   "NumQryKilled",    "TotlTripRdBytes", "TotlTripRdFiles",
    "TotlTripRdTime",  "NumCachedDocs",   "NumCachedIncl",   "ProcessSize",
    "HeapSize",        "NumTripBadConn",  "NumUsersShared",  "NumVarsShared",
    "NumUsersLocal",   "NumVarsLocal",    "CacheBytesUsed",  "NumQryErrors",
    "VariableStoreSize", "MaxActiveQryThr", "QryStartTime",  "QryLapsedTime",
    "Heartbeat",       "ExitCode",        "WatcherPid",
};

// The block's words are little-endian whatever the machine.
constexpr uint32_t ToLittleEndian(uint32_t value)
{
    // Swapping twice restores the value, so this one function serves both for storing and for
    // loading.
    if constexpr (std::endian::native == std::endian::big)
        return __builtin_bswap32(value);
    return value;
}

bool NamesEqualNoCase(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (UpperCaseChar(*a) != UpperCaseChar(*b))
            return false;
    }
    // The loop also stops when just one name ends, so a prefix does not match: "Heap" against
    // "HeapSize" compares the terminator with 'S' and gives false.
    return *a == *b;
}

// A counter of the process in bytes, as a word: values past the word's range
// stay just below the all-ones answer that means "unknown".
uint32_t ByteCountWord(uint64_t bytes)
{
    // For example, 5,000,000,000 bytes is stored as 4,294,967,294 and not as its low 32 bits,
    // which would look like a small process.
    return bytes >= TServerStatistics::kUnknownValue ? TServerStatistics::kUnknownValue - 1
                                                     : static_cast<uint32_t>(bytes);
}

}  // namespace

bool TServerStatistics::Create(const std::string& configurationName)
{
    // Dropping any earlier block first also clears words_, so a failed creation below leaves the
    // object without a block.
    Destroy();
    if (!block_.Create(platform::QualifiedConfigurationName(configurationName), kBlockBytes))
        return false;
    // Set does nothing while words_ is null, so this has to come before the words are filled in.
    words_ = static_cast<uint32_t*>(block_.Data());
    createdMilliseconds_ = platform::MonotonicMilliseconds();
    Set(kStatVersion, kLayoutVersion);
    Set(kStatExitCode, kInitialExitCode);
    Set(kStatProcessID, static_cast<uint32_t>(::getpid()));
    return true;
}

void TServerStatistics::Destroy()
{
    // Cleared before the block is closed, so that Get and Set stop using the address that is about
    // to be unmapped.
    words_ = nullptr;
    block_.Close();
}

uint32_t TServerStatistics::Get(TStatisticsWord word) const
{
    if (words_ == nullptr || word >= kStatWordCount)
        return 0;
    return ToLittleEndian(std::atomic_ref<uint32_t>(words_[word]).load(std::memory_order_relaxed));
}

void TServerStatistics::Set(TStatisticsWord word, uint32_t value)
{
    if (words_ == nullptr || word >= kStatWordCount)
        return;
    std::atomic_ref<uint32_t>(words_[word]).store(ToLittleEndian(value), std::memory_order_relaxed);
}

void TServerStatistics::Add(TStatisticsWord word, int32_t delta)
{
    if (words_ == nullptr || word >= kStatWordCount)
        return;
    // The word is stored little-endian whatever the host's order, so the
    // sum is made in host order and swapped in with a compare-exchange.
    std::atomic_ref<uint32_t> stored(words_[word]);
    uint32_t seen = stored.load(std::memory_order_relaxed);
    // When the exchange fails, seen is reloaded with the word's current stored bytes, so the next
    // round adds delta to the newer value and no concurrent update is lost. The weak form may also
    // fail without cause, which the loop absorbs.
    while (!stored.compare_exchange_weak(
        seen, ToLittleEndian(ToLittleEndian(seen) + static_cast<uint32_t>(delta)),
        std::memory_order_relaxed)) {
    }
}

void TServerStatistics::Heartbeat()
{
    Set(kStatHeartbeat, 1);
}

void TServerStatistics::ThreadStarted()
{
    // The count is raised and then read back as a separate step. The global lock keeps these
    // together; without it, a thread that read 5 could overwrite a maximum of 6 just set by
    // another.
    Add(kStatActiveQryThr, 1);
    const uint32_t active = Get(kStatActiveQryThr);
    if (active > Get(kStatMaxActiveQryThr))
        Set(kStatMaxActiveQryThr, active);
}

uint32_t TServerStatistics::RunningAverage(uint32_t average, uint32_t n, uint32_t value)
{
    // (2^32 - 1)^2 + 2^32 - 1 still fits in 64 bits, and n + 1 never wraps.
    const uint64_t total = static_cast<uint64_t>(average) * n + value;
    // With average 10, n 3 and value 20 this is 50 / 4 = 12. With n 0 the result is the value
    // itself. The fraction is dropped at every step, so the stored average can drift slightly
    // below the true one.
    return static_cast<uint32_t>(total / (static_cast<uint64_t>(n) + 1));
}

void TServerStatistics::AddToAverage(TStatisticsWord average, uint32_t n, uint32_t value)
{
    Set(average, RunningAverage(Get(average), n, value));
}

void TServerStatistics::RecordRequestTimes(uint32_t readTicks, uint32_t processTicks,
                                           uint32_t writeTicks, bool killed)
{
    if (words_ == nullptr)
        return;
    MutexLock hold(requestTimesMutex_);
    // n is the number of requests before this one and so the weight of the old averages. It is
    // kept from before the increment, and the mutex stops two requests from using the same n.
    const uint32_t n = Get(kStatNumQryServed);
    Set(kStatNumQryServed, n + 1);
    if (killed)
        Add(kStatNumQryKilled, 1);
    AddToAverage(kStatAvgQryReadTime, n, readTicks);
    AddToAverage(kStatAvgQryProcTime, n, processTicks);
    AddToAverage(kStatAvgQryWriteTime, n, writeTicks);
    Set(kStatLstQryProcTime, processTicks);
    // The first request sets the minimum. A minimum of 0 is a real one (a
    // request under one tick), not "none yet": taking 0 for "none" would let
    // the request after it overwrite it with a longer time.
    if (n == 0 || processTicks < Get(kStatMinQryProcTime))
        Set(kStatMinQryProcTime, processTicks);
    const uint32_t largest = Get(kStatMaxQryProcTime);
    if (largest == 0 || processTicks > largest)
        Set(kStatMaxQryProcTime, processTicks);
}

void TServerStatistics::RecordApplicationFileRead(uint32_t readTicks, uint32_t bytes)
{
    if (words_ == nullptr)
        return;
    // As with requests, n counts the earlier reads only. Here the caller's global lock keeps the
    // count and both averages in step.
    const uint32_t n = Get(kStatNumAFRead);
    Set(kStatNumAFRead, n + 1);
    AddToAverage(kStatAvgAFReadTime, n, readTicks);
    AddToAverage(kStatAvgAFSize, n, bytes);
}

void TServerStatistics::RecordNetworkFileRead(uint32_t bytes, uint32_t ticks)
{
    Add(kStatTotlTripRdFiles, 1);
    // The cast to signed and Add's cast back keep all 32 bits, so a size above 2,147,483,647 is
    // still added in full, modulo 2^32.
    Add(kStatTotlTripRdBytes, static_cast<int32_t>(bytes));
    Add(kStatTotlTripRdTime, static_cast<int32_t>(ticks));
}

void TServerStatistics::UpdateMemorySizes()
{
    if (words_ == nullptr)
        return;
    const platform::ProcessMemoryCounters counters = platform::ReadProcessMemoryCounters();
    Set(kStatProcessSize, ByteCountWord(counters.privateBytes));
    Set(kStatHeapSize, ByteCountWord(counters.workingSet));
}

void TServerStatistics::UpdateUpTime()
{
    const int64_t elapsed = platform::MonotonicMilliseconds() - createdMilliseconds_;
    // Whole minutes, rounded down: 119,999 ms gives 1.
    Set(kStatUpTime, elapsed > 0 ? static_cast<uint32_t>(elapsed / 60000) : 0);
}

uint32_t TServerStatistics::GetValueByName(const char* name) const
{
    const int32_t index = IndexOfName(name);
    // A missing block is tested here because Get would answer 0, which a caller could not tell
    // from a real count.
    if (index < 0 || words_ == nullptr)
        return kUnknownValue;
    return Get(static_cast<TStatisticsWord>(index));
}

int32_t TServerStatistics::IndexOfName(const char* name)
{
    if (name == nullptr)
        return -1;
    for (uint32_t i = 0; i < kStatWordCount; ++i) {
        if (NamesEqualNoCase(name, kWordNames[i]))
            return static_cast<int32_t>(i);
    }
    return -1;
}

const char* TServerStatistics::NameOf(uint32_t index)
{
    return index < kStatWordCount ? kWordNames[index] : nullptr;
}

// ------------------------------------------------------ TDataSourceStatistics

namespace {

uint32_t TickNow()
{
    return static_cast<uint32_t>(GetTicks());
}

}  // namespace

TDataSourceStatistics::TDataSourceStatistics(const CText& nameText, const CText& userText,
                                             const CText& passwordKeyText,
                                             const CText& dbmsNameText)
    : name(nameText), user(userText), passwordKey(passwordKeyText), dbmsName(dbmsNameText)
{
}

void TDataSourceStatistics::RecordQuery(uint32_t ticks)
{
    statementCount += 1;
    totalStatementTime += ticks;
    // A value above 0x7FFFFFFF counts as negative here and never becomes the longest, though it is
    // still added to the total.
    if (static_cast<int32_t>(ticks) > static_cast<int32_t>(longestStatement))
        longestStatement = ticks;
    // 0 means "never used", so a tick that reads 0 is stored as 1.
    const uint32_t now = TickNow();
    lastUse = now != 0 ? now : 1;
}

void TDataSourceStatistics::RecordFetch(uint32_t measure)
{
    if (measure > largestFetch)
        largestFetch = measure;
    totalFetch += measure;
}

uint32_t TDataSourceStatistics::TicksSinceLastUse() const
{
    if (lastUse == 0)
        return 0;
    // Unsigned subtraction carries across a wrap of the 32-bit tick: a last use at 0xFFFFFFF0 and
    // a present tick of 3584 give 3600 ticks, so 1.
    return (TickNow() - lastUse) / 3600;
}

// ------------------------------------------- the server object's statistics

bool TQueryApplication::CreateStatistics(const std::string& configurationName)
{
    // The old block goes first because destroying it removes its shared memory name; done after
    // the new block was made under the same name, that would take the new one's name away.
    statistics.reset();
    auto block = std::make_unique<TServerStatistics>();
    if (!block->Create(configurationName))
        return false;
    // Handed over only once it is fully created, so a failure leaves statistics null and the
    // methods below do nothing.
    statistics = std::move(block);
    UpdateCacheStatistics();
    return true;
}

void TQueryApplication::RecordRequestTimes(uint32_t readTicks, uint32_t executeTicks,
                                           uint32_t sendTicks, bool killed)
{
    if (statistics)
        statistics->RecordRequestTimes(readTicks, executeTicks, sendTicks, killed);
}

void TQueryApplication::RecordNetworkFileRead(uint32_t bytes, uint32_t ticks)
{
    if (statistics)
        statistics->RecordNetworkFileRead(bytes, ticks);
}

void TQueryApplication::RefreshStatistics(bool withVariableStoreSize, TQueryThread* thread)
{
    if (!statistics)
        return;
    // May be null, in which case the local sums below cover the permanent store alone.
    VariableHeapStore* local = LocalStore(thread);
    statistics->UpdateUpTime();
    statistics->Set(kStatNumUsersShared, expiringStore.CountKeys());
    statistics->Set(kStatNumVarsShared, expiringStore.CountVariables());
    statistics->Set(kStatNumUsersLocal,
                    permanentStore.CountKeys() + (local != nullptr ? local->CountKeys() : 0));
    statistics->Set(kStatNumVarsLocal, permanentStore.CountVariables() +
                                           (local != nullptr ? local->CountVariables() : 0));
    statistics->UpdateMemorySizes();
    // Without the flag the word keeps the size from the last call that asked for it.
    if (withVariableStoreSize) {
        statistics->Set(kStatVariableStoreSize,
                        expiringStore.GetTotalDataSize() + permanentStore.GetTotalDataSize() +
                            (local != nullptr ? local->GetTotalDataSize() : 0));
    }
}

void TQueryApplication::ClearStatisticsAtShutdown()
{
    if (!statistics)
        return;
    // Only the words that describe current activity are cleared; running totals and averages keep
    // their last values for readers of the block.
    statistics->Set(kStatActiveQryThr, 0);
    statistics->Set(kStatQryThrCount, 0);
    statistics->Set(kStatActiveDataSrc, 0);
    statistics->Set(kStatDataSrcCount, 0);
}
