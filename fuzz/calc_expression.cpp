// Fuzzes the expression evaluator: preparation, tag expansion (with a @CALC
// tag around the input), lexing, parsing and evaluation, and the comparison
// and number-test services. The first byte picks the precision and the
// decimal, thousands and currency characters. References to the array
// "arr" of the request's local scope resolve, so foreach, contains and the
// aggregates over cells are reached.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/Text.h"
#include "metatags/CalcExpression.h"
#include "metatags/KeywordTexts.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/Subsystems.h"
#include "variables/Variable.h"

namespace {

TQueryApplication* g_app = nullptr;
TQueryThread* g_request = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The code under test keeps its state under the process-wide lock.
    GlobalLockHolder lock;
    RegisterAllSubsystems();
    LoadKeywordTexts();
    g_app = new TQueryApplication();
    g_request = new TQueryThread(g_app);
    g_request->localKey = "__LOCAL";
    VariableStore& store = *g_app->LocalStore(g_request);
    store.CreateArray(nullptr, "arr", "__LOCAL", 3, 2);
    std::unique_ptr<Variable> copy;
    store.GetVariable("arr", "__LOCAL", &copy);
    const char* cells[] = {"1", "x", "2.5", "", "-3", "abc*"};
    for (int32_t i = 0; i < 6; ++i)
        store.SetArrayCell(copy.get(), i / 2 + 1, i % 2 + 1, cells[i],
                           static_cast<uint32_t>(std::char_traits<char>::length(cells[i])));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The code under test keeps its state under the process-wide lock.
    GlobalLockHolder lock;
    if (size < 1 || size > 4096)
        return 0;
    const uint8_t flags = data[0];
    CText input;
    input.AssignBytes(data + 1, static_cast<uint32_t>(size - 1));

    static const char* const kPrecisions[] = {"", "0", "2", "15"};
    const CText precision(kPrecisions[flags & 3]);
    const CText decimal((flags & 4) != 0 ? "," : ".");
    const CText thousands((flags & 8) != 0 ? "." : ",");
    const CText currency((flags & 16) != 0 ? "EUR" : "$");

    CText expression(input);
    CCalcExpression::PrepareExpression(&expression);
    if ((flags & 32) != 0)
        g_request->ExpandMetaTags(&expression, kExpandToEnd, kExpandNormal, false, false, false);
    CCalcExpression calc(g_request, precision, decimal, currency, thousands);
    calc.EvaluateToText(&expression);

    // The raw input evaluated as it stands, as a number test and compared.
    CText raw(input);
    calc.EvaluateToText(&raw);
    calc.IsNumber(input);
    const uint32_t half = input.GetCharCount() / 2;
    CText a, b;
    a.AssignBytes(input.GetString(), half);
    b.AssignBytes(input.GetString() + half, input.GetCharCount() - half);
    calc.CompareValues(a, b);

    // One input can report thousands of errors; taking them one by one from
    // the front would cost time quadratic in their number.
    ErrorRecord record;
    g_request->PopError(record);
    g_request->errors.RemoveAll();
    return 0;
}
