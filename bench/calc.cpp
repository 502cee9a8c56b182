// @CALC evaluation against plain C++ computing the same values: a
// 20-operator arithmetic expression and a wildcard string comparison. The
// evaluator object is made once; each iteration evaluates (one pass over
// the text) and formats the result, as EvaluateToText does for @CALC.

#include <benchmark/benchmark.h>

#include <cstring>

#include "base/Text.h"
#include "metatags/CalcExpression.h"

namespace {

// 20 operators.
constexpr char kArithmetic[] =
    "1 + 2 * 3 - 4 / 5 + 6 * 7 - 8 + 9 * 10 - 11 / 12 + 13 * 14 - 15 + 16 * 17 - 18 / 19 + 20";
constexpr char kComparison[] = "\x01" "abcdefghij\x01 = \x01" "ABCDEF*\x01";

void Evaluate(benchmark::State& state, const char* expression)
{
    CCalcExpression calc(nullptr, CText("."), CText("$"), CText(","));
    const uint32_t length = static_cast<uint32_t>(std::strlen(expression));
    CTextLocal<128> text;
    for (auto _ : state) {
        text.AssignBytes(expression, length);
        if (calc.EvaluateToText(&text) != 0)
            state.SkipWithError("evaluation failed");
        benchmark::DoNotOptimize(text.GetString());
    }
}

void BM_CalcArithmetic(benchmark::State& state)
{
    Evaluate(state, kArithmetic);
}
BENCHMARK(BM_CalcArithmetic);

void BM_PlainArithmetic(benchmark::State& state)
{
    double v[21];
    for (int i = 0; i < 21; ++i)
        v[i] = i;
    for (auto _ : state) {
        benchmark::DoNotOptimize(v);
        const double result = v[1] + v[2] * v[3] - v[4] / v[5] + v[6] * v[7] - v[8] +
                              v[9] * v[10] - v[11] / v[12] + v[13] * v[14] - v[15] +
                              v[16] * v[17] - v[18] / v[19] + v[20];
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_PlainArithmetic);

void BM_CalcStringComparison(benchmark::State& state)
{
    Evaluate(state, kComparison);
}
BENCHMARK(BM_CalcStringComparison);

void BM_PlainStringComparison(benchmark::State& state)
{
    const char* a = "abcdefghij";
    const char* pattern = "ABCDEF*";
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(pattern);
        // The prefix before the pattern's "*", ignoring case.
        const size_t prefix = std::strlen(pattern) - 1;
        const bool equal = std::strlen(a) >= prefix && strncasecmp(a, pattern, prefix) == 0;
        benchmark::DoNotOptimize(equal);
    }
}
BENCHMARK(BM_PlainStringComparison);

}  // namespace
