// Meta tag expansion against a plain copy of the same page, at 10 KB, 100 KB,
// 1 MB and 4 MB: a page without tags, a tag-dense page (one tag of a
// trivial handler per 50 bytes), a page of tags with long quoted values
// (one per 300 bytes) and a page of @IFEMPTY blocks with an else branch (one
// per 100 bytes). Each expansion reports "xCopy", its time
// as a multiple of the copy of the same page measured just before it; the
// work must grow linearly with the page. Also the trie lookup of every name
// of the tag table. Last, an @ROWS loop with five @COL per row over 100,
// 1,000 and 10,000 rows beside the same text built with plain appends from
// the array's cells; "xAppend" is the loop's time as a multiple of the
// appends and must stay flat as the rows grow. And FORMAT="num:..." over
// 10,000 to 1,000,000 prices beside printing the same numbers with
// snprintf("%.2f"); "xPrintf" is the format's time as a multiple of that.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "metatags/OutputFormat.h"
#include "metatags/TagTrie.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/Subsystems.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

bool Trivial(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread*)
{
    out->AssignString("value");
    return true;
}

constexpr size_t kTagEvery = 50;

// A tag whose value is quoted text of about 250 bytes (a list of the kind
// an @ARRAY's VALUE holds), every 300 bytes.
const std::string& QuotedTag()
{
    static const std::string tag = [] {
        std::string value;
        for (int row = 1; value.size() < 240; ++row)
            value += std::to_string(row) + ",Item " + std::to_string(row) + ",3,1.25;";
        return "<@BENCHTAG NAME=x VALUE=\"" + value + "\">";
    }();
    return tag;
}

CText MakePage(size_t size, bool withTags, const std::string& tag = "<@BENCHTAG NAME=x>",
               size_t every = kTagEvery)
{
    std::string s;
    s.reserve(size);
    size_t i = 0;
    while (s.size() < size) {
        const size_t filler = every - tag.size();
        for (size_t k = 0; k < filler; ++k)
            s += static_cast<char>('a' + (i + k) % 26);
        s += withTags ? tag : std::string(tag.size(), '-');
        ++i;
    }
    s.resize(size);
    CText text;
    text.AssignBytes(s.data(), static_cast<uint32_t>(s.size()));
    return text;
}

void Setup()
{
    static bool done = false;
    if (done)
        return;
    RegisterAllSubsystems();
    LoadKeywordTexts();
    g_TagTrie.Insert(CText("@BENCHTAG"), Trivial);
    done = true;
}

// CPU seconds this thread has used.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// CPU seconds per round of work: the mean over enough rounds to take about
// 20 ms.
template <class Work>
double SecondsPerRound(Work work)
{
    int rounds = 1;
    for (;;) {
        const double start = ThreadSeconds();
        for (int i = 0; i < rounds; ++i)
            work();
        const double seconds = ThreadSeconds() - start;
        if (seconds > 0.02)
            return seconds / rounds;
        rounds *= 2;
    }
}

double CopySeconds(const CText& page)
{
    return SecondsPerRound([&] {
        CText copy(page);
        benchmark::DoNotOptimize(copy.GetString());
    });
}

// Runs the benchmark loop; the CPU seconds per iteration.
template <class Work>
double TimedLoop(benchmark::State& state, Work work)
{
    const double start = ThreadSeconds();
    for (auto _ : state)
        work();
    return (ThreadSeconds() - start) / double(state.iterations());
}

// Expands page against its copy: the time per byte, and "xCopy".
void ExpandPage(benchmark::State& state, const CText& page)
{
    Setup();
    TQueryThread request;
    const double copy = CopySeconds(page);
    const double expand = TimedLoop(state, [&] {
        CText text(page);
        request.ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, true, true, false);
        benchmark::DoNotOptimize(text.GetString());
    });
    state.SetBytesProcessed(int64_t(state.iterations()) * page.GetCharCount());
    state.counters["xCopy"] = expand / copy;
}

void Expand(benchmark::State& state, bool withTags, bool quoted = false)
{
    const size_t size = static_cast<size_t>(state.range(0));
    ExpandPage(state, quoted ? MakePage(size, withTags, QuotedTag(), 300) : MakePage(size, withTags));
}

void BM_ExpandTagDense(benchmark::State& state)
{
    Expand(state, true);
}
BENCHMARK(BM_ExpandTagDense)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Arg(4 << 20);

void BM_ExpandNoTags(benchmark::State& state)
{
    Expand(state, false);
}
BENCHMARK(BM_ExpandNoTags)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Arg(4 << 20);

void BM_ExpandQuotedValues(benchmark::State& state)
{
    Expand(state, true, true);
}
BENCHMARK(BM_ExpandQuotedValues)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Arg(4 << 20);

// @IFEMPTY blocks with an else branch, one every 100 bytes: each block is
// found, copied out, decided and replaced by its branch.
void BM_ExpandIfBlocks(benchmark::State& state)
{
    ExpandPage(state, MakePage(static_cast<size_t>(state.range(0)), true,
                               "<@IFEMPTY ''>empty<@ELSE>full</@IF>", 100));
}
BENCHMARK(BM_ExpandIfBlocks)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Arg(4 << 20);

void BM_CopyPage(benchmark::State& state)
{
    const CText page = MakePage(static_cast<size_t>(state.range(0)), true);
    for (auto _ : state) {
        CText text(page);
        benchmark::DoNotOptimize(text.GetString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * page.GetCharCount());
}
BENCHMARK(BM_CopyPage)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->Arg(4 << 20);

void BM_TrieLookupAllNames(benchmark::State& state)
{
    Setup();
    for (auto _ : state) {
        int found = 0;
        for (int32_t index = 1; index <= kTagKeywordCount; ++index) {
            const CText& name = TagKeyword(index);
            const CTagTrieEntry* entry = g_TagTrie.Walk(name.GetString(), name.GetCharCount());
            found += entry != nullptr && entry->name.IsEqualText(name);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kTagKeywordCount);
}
BENCHMARK(BM_TrieLookupAllNames);

constexpr int32_t kRowColumns = 5;
constexpr char kRowsLocalKey[] = "__BENCHLOCAL";

// A local array "rows" of the given rows, five columns of short cells.
void PutRows(TQueryApplication& app, TQueryThread& request, int32_t rows)
{
    VariableStore& store = *app.LocalStore(&request);
    store.CreateArray(nullptr, "rows", kRowsLocalKey, rows, kRowColumns);
    std::unique_ptr<Variable> copy;
    store.GetVariable("rows", kRowsLocalKey, &copy);
    for (int32_t r = 1; r <= rows; ++r)
        for (int32_t c = 1; c <= kRowColumns; ++c) {
            const std::string cell = "r" + std::to_string(r) + "c" + std::to_string(c);
            store.SetArrayCell(copy.get(), r, c, cell.data(), static_cast<uint32_t>(cell.size()));
        }
}

// The loop's text built by hand: the cells appended between the same markup.
void AppendRows(const Array& rows, CText& out)
{
    out.Empty();
    for (int32_t r = 1; r <= rows.GetLastRow(); ++r) {
        out.AppendString("<tr>");
        for (int32_t c = 1; c <= kRowColumns; ++c) {
            out.AppendString("<td>");
            CText cell;
            cell.AssignBytes(rows.GetCellData(r, c), rows.GetCellLength(r, c));
            out.AppendText(cell);
            out.AppendString("</td>");
        }
        out.AppendString("</tr>");
    }
}

void BM_RowsLoopFiveColumns(benchmark::State& state)
{
    Setup();
    TQueryApplication app;
    TQueryThread request(&app);
    request.localKey = kRowsLocalKey;
    PutRows(app, request, static_cast<int32_t>(state.range(0)));
    std::unique_ptr<Variable> rows;
    app.LocalStore(&request)->GetVariable("rows", kRowsLocalKey, &rows);
    CText appended;
    const double append =
        SecondsPerRound([&] { AppendRows(static_cast<const Array&>(*rows), appended); });
    const CText page("<@ROWS ARRAY=rows><tr><td><@COL 1></td><td><@COL 2></td><td><@COL 3>"
                     "</td><td><@COL 4></td><td><@COL 5></td></tr></@ROWS>");
    const double loop = TimedLoop(state, [&] {
        CText text(page);
        request.ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, false, false);
        benchmark::DoNotOptimize(text.GetString());
    });
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["xAppend"] = loop / append;
}
BENCHMARK(BM_RowsLoopFiveColumns)->Arg(100)->Arg(1000)->Arg(10000);

// Prices as a row loop's cells hold them: "1.25" to about "1250000.00".
std::vector<std::string> MakePrices(int64_t count)
{
    std::vector<std::string> prices;
    prices.reserve(static_cast<size_t>(count));
    for (int64_t i = 1; i <= count; ++i)
        prices.push_back(std::to_string(i * 5 / 4) + "." + (i % 4 == 0 ? "00" : i % 2 == 0 ? "50" : "25"));
    return prices;
}

void BM_FormatNumbers(benchmark::State& state)
{
    const std::vector<std::string> prices = MakePrices(state.range(0));
    const TFormatSpec spec("num:3-*,',',2,.,,,-,", nullptr);
    char out[128];
    const double printed = SecondsPerRound([&] {
        for (const std::string& price : prices) {
            std::snprintf(out, sizeof out, "%.2f", std::strtod(price.c_str(), nullptr));
            benchmark::DoNotOptimize(out);
        }
    });
    const double formatted = TimedLoop(state, [&] {
        for (const std::string& price : prices) {
            spec.Format(out, sizeof out, price.c_str());
            benchmark::DoNotOptimize(out);
        }
    });
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
    state.counters["xPrintf"] = formatted / printed;
}
BENCHMARK(BM_FormatNumbers)->Arg(10000)->Arg(100000)->Arg(1000000);

}  // namespace
