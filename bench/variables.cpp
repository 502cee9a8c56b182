// Variable store reads and writes as the store fills: a key filled with
// 1e4, 1e5 and 1e6 new names; get and set of existing variables at 1e4,
// 1e5 and 1e6 variables under one key, and of one variable under each of
// 1e4 and 1e5 keys. The time per operation should not grow with the size;
// compare the rows of one benchmark across sizes.
//
// Two access patterns: "Hot" walks 256 variables picked at random across
// the whole store, over and over, as requests keep touching their own few
// dozen variables; "Cold" walks every variable in a random order, so that
// at 1e6 nearly every access waits for main memory (and a page walk)
// whatever the structure.
//
// Beside each store benchmark the same work runs on a plain baseline: an
// std::unordered_map of keys to an std::unordered_map of names to values,
// with the same names, keys and values, walked in the same order, a get
// copying the value out. "xMap" is the store's time per operation as a
// multiple of the baseline's; both are thread CPU times, so pin the program
// to one core (taskset).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

using BaselineKey = std::unordered_map<std::string, std::string>;
using Baseline = std::unordered_map<std::string, BaselineKey>;

struct Filled {
    std::unique_ptr<VariableHeapStore> store;
    std::vector<std::string> names;  // the variable of operation i
    std::vector<std::string> keys;   // its key
    Baseline baseline;               // the same variables
};

double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// A store of `count` variables, under one key or one per key, and the
// addresses in a random order so that no cache line is reused by luck.
Filled& Store(int64_t count, bool keyPerVariable)
{
    static std::map<std::pair<int64_t, bool>, Filled> stores;
    Filled& filled = stores[{count, keyPerVariable}];
    if (filled.store)
        return filled;
    filled.store = std::make_unique<VariableHeapStore>(-1);
    for (int64_t i = 0; i < count; ++i) {
        const std::string name = keyPerVariable ? "value" : "var" + std::to_string(i);
        const std::string key = keyPerVariable ? "user" + std::to_string(i) : "user";
        filled.store->SetScalarData(nullptr, name.c_str(), key.c_str(), "12345", 5, 0, nullptr);
        filled.baseline[key][name] = "12345";
        filled.names.push_back(name);
        filled.keys.push_back(key);
    }
    std::vector<size_t> order(filled.names.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(25));
    std::vector<std::string> names, keys;
    for (size_t i : order) {
        names.push_back(filled.names[i]);
        keys.push_back(filled.keys[i]);
    }
    filled.names.swap(names);
    filled.keys.swap(keys);
    return filled;
}

constexpr size_t kHotSet = 256;

// The benchmark loop over the first `end` operations, and the same walk
// over the baseline for at least 20 ms; xMap compares their CPU time per
// operation.
template <class StoreOp, class BaselineOp>
void Walk(benchmark::State& state, size_t end, StoreOp storeOp, BaselineOp baselineOp)
{
    size_t i = 0;
    const double start = ThreadSeconds();
    for (auto _ : state) {
        storeOp(i);
        if (++i == end)
            i = 0;
    }
    const double store = (ThreadSeconds() - start) / double(state.iterations());
    int64_t operations = 0;
    const double baselineStart = ThreadSeconds();
    double elapsed = 0;
    for (i = 0; elapsed < 0.02; elapsed = ThreadSeconds() - baselineStart) {
        for (size_t n = 0; n < 4096; ++n) {
            baselineOp(i);
            if (++i == end)
                i = 0;
        }
        operations += 4096;
    }
    state.counters["xMap"] = store / (elapsed / double(operations));
}

void Get(benchmark::State& state, bool keyPerVariable, size_t span)
{
    Filled& filled = Store(state.range(0), keyPerVariable);
    std::unique_ptr<Variable> copy;
    std::string value;
    Walk(
        state, std::min(span, filled.names.size()),
        [&](size_t i) {
            filled.store->GetVariable(filled.names[i].c_str(), filled.keys[i].c_str(), &copy);
            benchmark::DoNotOptimize(copy.get());
        },
        [&](size_t i) {
            const auto key = filled.baseline.find(filled.keys[i]);
            const auto found = key->second.find(filled.names[i]);
            value = found->second;
            benchmark::DoNotOptimize(value.data());
        });
}

void Set(benchmark::State& state, bool keyPerVariable, size_t span)
{
    Filled& filled = Store(state.range(0), keyPerVariable);
    Walk(
        state, std::min(span, filled.names.size()),
        [&](size_t i) {
            benchmark::DoNotOptimize(filled.store->SetScalarData(
                nullptr, filled.names[i].c_str(), filled.keys[i].c_str(), "67890", 5, 0, nullptr));
        },
        [&](size_t i) {
            const auto key = filled.baseline.find(filled.keys[i]);
            key->second.find(filled.names[i])->second.assign("67890", 5);
            benchmark::DoNotOptimize(key->second.size());
        });
}

constexpr size_t kAll = SIZE_MAX;

// Fills a fresh key with range(0) new names, as a request stores its local
// variables, beside filling one map of the baseline's with the same names
// and values. The store and the map are made and dropped outside the time.
void BM_FillOneKey(benchmark::State& state)
{
    const auto count = static_cast<size_t>(state.range(0));
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i)
        names.push_back("var" + std::to_string(i));
    double store = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto filled = std::make_unique<VariableHeapStore>(-1);
        state.ResumeTiming();
        const double start = ThreadSeconds();
        for (const std::string& name : names)
            filled->SetScalarData(nullptr, name.c_str(), "__local", "12345", 5, 0, nullptr);
        store += ThreadSeconds() - start;
        state.PauseTiming();
        filled.reset();
        state.ResumeTiming();
    }
    double baseline = 0;
    int64_t fills = 0;
    while (baseline < 0.02 || fills == 0) {
        Baseline map;
        const double start = ThreadSeconds();
        BaselineKey& key = map["__local"];
        for (const std::string& name : names)
            key.emplace(name, "12345");
        baseline += ThreadSeconds() - start;
        ++fills;
    }
    state.counters["nsPerName"] = store / double(state.iterations()) / double(count) * 1e9;
    state.counters["xMap"] = (store / double(state.iterations())) / (baseline / double(fills));
}

void BM_HotGetOneKey(benchmark::State& state) { Get(state, false, kHotSet); }
void BM_HotSetOneKey(benchmark::State& state) { Set(state, false, kHotSet); }
void BM_HotGetManyKeys(benchmark::State& state) { Get(state, true, kHotSet); }
void BM_HotSetManyKeys(benchmark::State& state) { Set(state, true, kHotSet); }
void BM_ColdGetOneKey(benchmark::State& state) { Get(state, false, kAll); }
void BM_ColdSetOneKey(benchmark::State& state) { Set(state, false, kAll); }
void BM_ColdGetManyKeys(benchmark::State& state) { Get(state, true, kAll); }
void BM_ColdSetManyKeys(benchmark::State& state) { Set(state, true, kAll); }

BENCHMARK(BM_FillOneKey)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HotGetOneKey)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_HotSetOneKey)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_HotGetManyKeys)->Arg(10000)->Arg(100000);
BENCHMARK(BM_HotSetManyKeys)->Arg(10000)->Arg(100000);
BENCHMARK(BM_ColdGetOneKey)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_ColdSetOneKey)->Arg(10000)->Arg(100000)->Arg(1000000);
BENCHMARK(BM_ColdGetManyKeys)->Arg(10000)->Arg(100000);
BENCHMARK(BM_ColdSetManyKeys)->Arg(10000)->Arg(100000);

}  // namespace
