// A table assigned from literal text, beside a plain split of it; then
// @SORT and @DISTINCT of 1e3, 1e4 and 1e5 rows beside the same work done by
// std::stable_sort and an unordered_set on plain strings. The array has two
// columns, a text key with about rows / 4 distinct values and a number; the
// tags sort by both (dictionary and numeric keys), the baselines compare the
// same two strings (case-blind text, then the number's value).
//
// The tag figures include reading the attributes, copying the array out of
// the store and writing the result back; the ratio to the baseline at each
// size shows whether the tag grows as n log n (the ratio stays flat).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <strings.h>
#include <unordered_set>
#include <vector>

#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/Subsystems.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

constexpr const char kLocalKey[] = "__bench.LOCAL";

struct Row {
    std::string key;
    std::string number;
};

std::vector<Row> MakeRows(int64_t count)
{
    std::mt19937 random(7);
    std::vector<Row> rows;
    rows.reserve(static_cast<size_t>(count));
    const auto distinct = static_cast<uint32_t>(std::max<int64_t>(1, count / 4));
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t k = random() % distinct;
        rows.push_back(Row{(k % 2 != 0 ? "Key" : "key") + std::to_string(k),
                           std::to_string(random() % 4)});
    }
    return rows;
}

class Bench {
public:
    explicit Bench(int64_t count) : m_rows(MakeRows(count))
    {
        static bool loaded = false;
        if (!loaded) {
            RegisterAllSubsystems();
            LoadKeywordTexts();
            loaded = true;
        }
        m_request.localKey = kLocalKey;
    }
    // The rows as the local array "a".
    void Store()
    {
        VariableStore& store = *m_app.LocalStore(&m_request);
        Array array("a", kLocalKey, &store, static_cast<int32_t>(m_rows.size()), 2);
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const auto r = static_cast<int32_t>(i + 1);
            array.SetCellData(r, 1, m_rows[i].key.data(), static_cast<uint32_t>(m_rows[i].key.size()));
            array.SetCellData(r, 2, m_rows[i].number.data(),
                              static_cast<uint32_t>(m_rows[i].number.size()));
        }
        store.SetVariable(nullptr, "a", kLocalKey, &array);
    }
    void Expand(const char* page)
    {
        CText text(page);
        m_request.ExpandMetaTags(&text, 0xFFFFFFFFu, 0, false, false, false);
        benchmark::DoNotOptimize(text.GetString());
    }
    // Drops the temporary results the tags made.
    void ClearLocal() { m_app.PurgeLocalScope(&m_request); }
    const std::vector<Row>& Rows() const { return m_rows; }

private:
    std::vector<Row> m_rows;
    TQueryApplication m_app;
    TQueryThread m_request{&m_app};
};

bool RowLess(const Row& a, const Row& b)
{
    const int order = strcasecmp(a.key.c_str(), b.key.c_str());
    if (order != 0)
        return order < 0;
    return std::strtod(a.number.c_str(), nullptr) < std::strtod(b.number.c_str(), nullptr);
}

void BM_SortTag(benchmark::State& state)
{
    Bench bench(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        bench.Store();
        state.ResumeTiming();
        bench.Expand("<@SORT a COLS='1 DICT, 2 NUM'>");
    }
    state.SetComplexityN(state.range(0));
}

void BM_StableSortBaseline(benchmark::State& state)
{
    Bench bench(state.range(0));
    for (auto _ : state) {
        std::vector<Row> rows = bench.Rows();
        std::stable_sort(rows.begin(), rows.end(), RowLess);
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetComplexityN(state.range(0));
}

void BM_DistinctTag(benchmark::State& state)
{
    Bench bench(state.range(0));
    bench.Store();
    for (auto _ : state) {
        bench.Expand("<@DISTINCT a COLS='1 DICT, 2 NUM'>");
        state.PauseTiming();
        bench.ClearLocal();
        bench.Store();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}

struct RowHash {
    size_t operator()(const Row& row) const
    {
        std::string folded = row.key;
        for (char& c : folded)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return std::hash<std::string>()(folded) ^
               std::hash<double>()(std::strtod(row.number.c_str(), nullptr));
    }
};
struct RowEqual {
    bool operator()(const Row& a, const Row& b) const { return !RowLess(a, b) && !RowLess(b, a); }
};

// The distinct rows, then sorted: the same result as @DISTINCT.
void BM_UnorderedSetBaseline(benchmark::State& state)
{
    Bench bench(state.range(0));
    for (auto _ : state) {
        std::unordered_set<Row, RowHash, RowEqual> seen;
        std::vector<Row> kept;
        for (const Row& row : bench.Rows())
            if (seen.insert(row).second)
                kept.push_back(row);
        std::stable_sort(kept.begin(), kept.end(), RowLess);
        benchmark::DoNotOptimize(kept.data());
    }
    state.SetComplexityN(state.range(0));
}

// A local array assigned from the same literal text on every pass, as a
// page that builds a table each request does: rows of "n,name n,qty,price".
// Up to 64 KB of text the worker keeps the split grid and later passes
// share it; beyond that every pass splits the text. The baseline splits the
// same text into a vector of string views.
std::string TableText(int64_t rows)
{
    std::string text;
    for (int64_t r = 1; r <= rows; ++r) {
        const std::string n = std::to_string(r);
        text += (r > 1 ? ";" : "") + n + ",Item " + n + "," + std::to_string(r % 17) + "," + n + ".25";
    }
    return text;
}

void BM_ArrayFromText(benchmark::State& state)
{
    Bench bench(0);
    const std::string page = "<@ASSIGN NAME=t SCOPE=local VALUE=\"<@ARRAY VALUE='" + TableText(state.range(0)) + "'>\">";
    for (auto _ : state) {
        bench.Expand(page.c_str());
        bench.ClearLocal();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
    state.SetComplexityN(state.range(0));
}

void BM_SplitTextBaseline(benchmark::State& state)
{
    const std::string text = TableText(state.range(0));
    std::vector<std::string_view> cells;
    for (auto _ : state) {
        cells.clear();
        const std::string_view all(text);
        size_t rowStart = 0;
        while (rowStart <= all.size()) {
            size_t rowEnd = all.find(';', rowStart);
            if (rowEnd == std::string_view::npos)
                rowEnd = all.size();
            const std::string_view row = all.substr(rowStart, rowEnd - rowStart);
            for (size_t cellStart = 0;;) {
                const size_t cellEnd = row.find(',', cellStart);
                cells.push_back(row.substr(cellStart, cellEnd == std::string_view::npos ? row.npos : cellEnd - cellStart));
                if (cellEnd == std::string_view::npos)
                    break;
                cellStart = cellEnd + 1;
            }
            rowStart = rowEnd + 1;
        }
        benchmark::DoNotOptimize(cells.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_ArrayFromText)->Arg(500)->Arg(2500)->Arg(20000)->Arg(150000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_SplitTextBaseline)->Arg(500)->Arg(2500)->Arg(20000)->Arg(150000)->Unit(benchmark::kMicrosecond)->Complexity();
BENCHMARK(BM_SortTag)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_StableSortBaseline)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_DistinctTag)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_UnorderedSetBaseline)->RangeMultiplier(10)->Range(1000, 100000)->Unit(benchmark::kMillisecond)->Complexity();
