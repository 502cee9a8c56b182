// One served page in process: the request context reset, the action loop
// running the page's application file (from the document cache after the
// first request), the results expanded, the response's header read and the
// request's scopes purged under the process-wide lock (the page's own tags
// beside it) and the response text joined after it, as a worker does it,
// beside copying the page's response once. The page is the comparison
// page of the load rig: 20 local variables written with @VAR and a table of
// range(0) rows built by @ARRAY and walked by @ROWS/@COL.
//
// Counters: xCopy is the page's CPU time over the copy's; lockUs the
// process-wide lock's hold time per request (microseconds), bytes the
// response's size.
#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/Subsystems.h"
#include "threads/Threads.h"
#include "variables/VariableStore.h"

namespace {

const char* const kValues[] = {
    "Zarvo comparison page", "guest", "en-GB", "2026-12-14", "42", "3.14159",
    "Orders &amp; invoices", "&lt;b&gt;bold?&lt;/b&gt;", "north", "EUR", "1024", "item list",
    "shop.example", "Welcome back", "v1.0", "7", "blue", "release", "none", "GET",
};

// The page's output template, XML-escaped for the application file.
std::string PageOutput(int64_t rows)
{
    std::string out;
    for (int i = 0; i < 20; ++i)
        out += "&lt;@ASSIGN NAME=v" + std::to_string(i + 1) + " SCOPE=local VALUE=\"" +
               kValues[i] + "\"&gt;\n";
    std::string array;
    for (int64_t r = 1; r <= rows; ++r) {
        if (r > 1)
            array += ";";
        array += std::to_string(r) + ",Item " + std::to_string(r) + "," + std::to_string(r * 3 % 17) +
                 "," + std::to_string(r * 5 / 4) + "." + (r % 4 == 0 ? "00" : r % 2 == 0 ? "50" : "25");
    }
    out += "&lt;@ASSIGN NAME=rows SCOPE=local VALUE=\"&lt;@ARRAY VALUE='" + array + "'&gt;\"&gt;\n";
    out += "&lt;html&gt;&lt;head&gt;&lt;title&gt;&lt;@VAR v1&gt;&lt;/title&gt;&lt;/head&gt;&lt;body&gt;\n";
    for (int i = 2; i <= 20; ++i)
        out += "&lt;p&gt;&lt;@VAR v" + std::to_string(i) + "&gt;&lt;/p&gt;\n";
    out += "&lt;table&gt;\n&lt;@ROWS ARRAY=rows&gt;&lt;tr&gt;&lt;td&gt;&lt;@COL 1&gt;&lt;/td&gt;"
           "&lt;td&gt;&lt;@COL 2&gt;&lt;/td&gt;&lt;td&gt;&lt;@COL 3&gt;&lt;/td&gt;&lt;td&gt;"
           "&lt;@COL 4&gt;&lt;/td&gt;&lt;/tr&gt;\n&lt;/@ROWS&gt;&lt;/table&gt;&lt;/body&gt;&lt;/html&gt;\n";
    return out;
}

std::string ApplicationFile(int64_t rows)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<ZAF Version=\"0x02000002\">\n"
           "<Comments/>\n<Program><ActionRef Ref=\"Main\"/></Program>\n<Actions><ResultAction "
           "ID=\"Main\" Sig=\"null\"><ResultsOutput Ref=\"Main.Results\"/></ResultAction></Actions>\n"
           "<DataSources/>\n<Outputs><Output ID=\"Main.Results\" Type=\"HTML\">" +
           PageOutput(rows) + "</Output></Outputs>\n</ZAF>\n";
}

// A request without a transport: what the page flushes early goes nowhere.
class PageRequest : public TQueryThread {
public:
    using TQueryThread::TQueryThread;
    bool FlushOutput(const char*, uint32_t) override { return true; }
};

double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The worker's part of one request, from the reset to the purge of its
// scopes; the response's length. As in a worker, the header is read under
// the lock and joined to the page after it, and the purged variables are
// freed after it went.
uint32_t ServeOnce(PageRequest& request, const CText& path, const CText& directory)
{
    RetiredVariables retired;
    TQueryThread::ResponseParts parts;
    {
        GlobalLockHolder lock;
        request.Reset();
        request.cgiFields[1] = path;
        request.cgiFields[3] = "GET";
        request.documentDirectory = directory;
        request.Execute();
        parts = request.PrepareResponse();
        request.ReleaseSharedState();
    }
    request.FinishResponse(parts);
    const uint32_t length = request.output.GetCharCount();
    benchmark::DoNotOptimize(request.output.GetString());
    request.Cleanup();
    return length;
}

void BM_ServedPage(benchmark::State& state)
{
    static bool loaded = false;
    if (!loaded) {
        RegisterAllSubsystems();
        LoadKeywordTexts();
        loaded = true;
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zarvo-bench-page-" + std::to_string(state.range(0)));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "page.zaf") << ApplicationFile(state.range(0));
    TQueryApplication app;
    app.SetCacheSize(0);
    app.startStop.state.store(TStartStopUrls::kAccepting);
    PageRequest request(&app);
    const CText path("/page.zaf");
    const CText directory(dir.c_str());
    const uint32_t bytes = ServeOnce(request, path, directory);

    const TMutex::HoldTotals before = GetGlobalLock().GetHoldTotals();
    const double start = ThreadSeconds();
    for (auto _ : state)
        ServeOnce(request, path, directory);
    const double page = (ThreadSeconds() - start) / double(state.iterations());
    const TMutex::HoldTotals after = GetGlobalLock().GetHoldTotals();

    // The copy of a response of the same size.
    CText response;
    response.AssignBytes(std::string(bytes, 'x').data(), bytes);
    int rounds = 1;
    double copy = 0;
    for (;;) {
        const double from = ThreadSeconds();
        for (int i = 0; i < rounds; ++i) {
            CText duplicate(response);
            benchmark::DoNotOptimize(duplicate.GetString());
        }
        copy = ThreadSeconds() - from;
        if (copy > 0.02)
            break;
        rounds *= 2;
    }
    copy /= rounds;

    state.counters["bytes"] = bytes;
    state.counters["xCopy"] = page / copy;
    state.counters["lockUs"] =
        double(after.nanoseconds - before.nanoseconds) / 1000.0 / double(state.iterations());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ServedPage)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMicrosecond);

}  // namespace
