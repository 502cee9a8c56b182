// CText against std::string doing the same work: appending (strings and
// characters, also across sizes), case-insensitive comparison and substring
// search; and the response's numeric references over a page without bytes
// above 127 beside a plain scan for such a byte.
#include "base/Text.h"

#include <benchmark/benchmark.h>

#include <strings.h>

#include <algorithm>
#include <string>

#include "base/EncodeDecode.h"

namespace {

const char* const kPieces[] = {"name=", "value", "; ", "Zarvo_CGIIP", "=127.0.0.1", "&x=1"};
constexpr int kAppends = 256;

void CTextAppend(benchmark::State& state)
{
    for (auto _ : state) {
        CText t;
        for (int i = 0; i < kAppends; ++i)
            t.AppendString(kPieces[i % 6]);
        t.AppendChar('!');
        benchmark::DoNotOptimize(t.GetString());
    }
}
BENCHMARK(CTextAppend);

void StdStringAppend(benchmark::State& state)
{
    for (auto _ : state) {
        std::string s;
        for (int i = 0; i < kAppends; ++i)
            s.append(kPieces[i % 6]);
        s.push_back('!');
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(StdStringAppend);

// The same appends into a text that keeps its buffer between rounds, as a
// request's output text does.
void CTextAppendReused(benchmark::State& state)
{
    CText t;
    for (auto _ : state) {
        t.Empty();
        for (int i = 0; i < kAppends; ++i)
            t.AppendString(kPieces[i % 6]);
        t.AppendChar('!');
        benchmark::DoNotOptimize(t.GetString());
    }
}
BENCHMARK(CTextAppendReused);

void StdStringAppendReused(benchmark::State& state)
{
    std::string s;
    for (auto _ : state) {
        s.clear();
        for (int i = 0; i < kAppends; ++i)
            s.append(kPieces[i % 6]);
        s.push_back('!');
        benchmark::DoNotOptimize(s.c_str());
    }
}
BENCHMARK(StdStringAppendReused);

// state.range(0) rounds of a piece and a separator appended to a fresh
// text, as a request builds its lists and keys: a string and a character
// per round, across sizes.
void CTextAppendStringAndChar(benchmark::State& state)
{
    const int64_t rounds = state.range(0);
    for (auto _ : state) {
        CText t;
        for (int64_t i = 0; i < rounds; ++i) {
            t.AppendString(kPieces[i % 6]);
            t.AppendChar(',');
        }
        benchmark::DoNotOptimize(t.GetString());
    }
    state.SetItemsProcessed(state.iterations() * rounds * 2);
}
BENCHMARK(CTextAppendStringAndChar)->RangeMultiplier(8)->Range(1, 4096);

void StdStringAppendStringAndChar(benchmark::State& state)
{
    const int64_t rounds = state.range(0);
    for (auto _ : state) {
        std::string s;
        for (int64_t i = 0; i < rounds; ++i) {
            s.append(kPieces[i % 6]);
            s.push_back(',');
        }
        benchmark::DoNotOptimize(s.c_str());
    }
    state.SetItemsProcessed(state.iterations() * rounds * 2);
}
BENCHMARK(StdStringAppendStringAndChar)->RangeMultiplier(8)->Range(1, 4096);

// Two keys that differ only in letter case until their last character, the
// usual shape of a keyword or variable-name lookup that nearly matches.
std::string KeyA()
{
    return std::string(48, 'k') + "ScopeVariableA";
}
std::string KeyB()
{
    return std::string(48, 'K') + "SCOPEVARIABLEB";
}

void CTextCompareNoCase(benchmark::State& state)
{
    CText a(KeyA().c_str()), b(KeyB().c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(a.CompareNoCase(b));
}
BENCHMARK(CTextCompareNoCase);

void CTextIsEqualText(benchmark::State& state)
{
    CText a(KeyA().c_str()), b(KeyB().c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(a.IsEqualText(b));
}
BENCHMARK(CTextIsEqualText);

void StdStringStrcasecmp(benchmark::State& state)
{
    std::string a = KeyA(), b = KeyB();
    for (auto _ : state)
        benchmark::DoNotOptimize(strcasecmp(a.c_str(), b.c_str()));
}
BENCHMARK(StdStringStrcasecmp);

std::string Haystack()
{
    std::string h;
    while (h.size() < 4000)
        h += "<@VAR name=field userref=abc> text between tags ";
    return h + "<@ENDIF>";
}

void CTextFind(benchmark::State& state)
{
    CText h(Haystack().c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(h.Find("<@ENDIF>", 0, 1));
}
BENCHMARK(CTextFind);

void StdStringFind(benchmark::State& state)
{
    std::string h = Haystack();
    for (auto _ : state)
        benchmark::DoNotOptimize(h.find("<@ENDIF>", 0));
}
BENCHMARK(StdStringFind);

// A page of plain HTML of state.range(0) bytes, as a response mostly is.
std::string AsciiPage(size_t bytes)
{
    const std::string row = "<tr><td>42</td><td>Item 42</td><td>7</td><td>52.50</td></tr>\n";
    std::string page;
    while (page.size() < bytes)
        page += row;
    page.resize(bytes);
    return page;
}

void TextEncodeNumericReferences(benchmark::State& state)
{
    CText page(AsciiPage(static_cast<size_t>(state.range(0))).c_str());
    TEncodeDecode encoder(&page);
    for (auto _ : state) {
        encoder.Encode(TEncodeDecode::kNumericReferences);
        benchmark::DoNotOptimize(page.GetString());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(TextEncodeNumericReferences)->RangeMultiplier(4)->Range(10 << 10, 4 << 20);

void StdScanForHighByte(benchmark::State& state)
{
    const std::string page = AsciiPage(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(std::any_of(page.begin(), page.end(),
                                             [](char c) { return static_cast<unsigned char>(c) > 127; }));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(StdScanForHighByte)->RangeMultiplier(4)->Range(10 << 10, 4 << 20);

}  // namespace
