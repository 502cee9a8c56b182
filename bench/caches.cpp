// The server's caches and application log: a lookup of a hot document in a
// document cache of growing size, an include served from the include cache,
// and one application-log line written while 8 threads take turns under the
// process-wide lock.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "threads/Threads.h"
#include "variables/VariableStore.h"

namespace {

std::string DocumentName(int64_t i)
{
    return "/apps/app" + std::to_string(i % 97) + "/page" + std::to_string(i) + ".zaf";
}

// range(0) documents cached; the hot one is looked up by a name written in
// another letter case. range(1): 0 the newest entry (first), 1 the oldest.
void HotDocumentLookup(benchmark::State& state)
{
    TQueryApplication app;
    app.SetCacheSize(0);
    const int64_t count = state.range(0);
    for (int64_t i = 0; i < count; ++i) {
        auto* file = new TCachedFile;
        file->size = 1000;
        app.CacheDocument(nullptr, CText(DocumentName(i).c_str()), 1, file);
    }
    std::string hot = DocumentName(state.range(1) == 0 ? count - 1 : 0);
    for (char& c : hot)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const CText name(hot.c_str());
    for (auto _ : state) {
        TCachedFile* file = app.AcquireCachedDocument(name, 1);
        benchmark::DoNotOptimize(file);
        app.ReleaseApplicationFile(file);
    }
}
BENCHMARK(HotDocumentLookup)->ArgsProduct({{10, 100, 1000}, {0, 1}});

void IncludeCacheHit(benchmark::State& state)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zarvo-bench-include";
    std::filesystem::create_directories(dir);
    const std::string text(static_cast<size_t>(state.range(0)), 'x');
    {
        std::FILE* f = std::fopen((dir / "inc.htx").c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    TQueryApplication app;
    app.SetCacheSize(0);
    TQueryThread request(&app);
    request.documentDirectory = dir.c_str();
    for (auto _ : state) {
        CText path("/inc.htx");
        CText out;
        benchmark::DoNotOptimize(app.GetIncludeFile(path, out, &request));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    std::filesystem::remove_all(dir);
}
BENCHMARK(IncludeCacheHit)->Arg(1 << 10)->Arg(64 << 10);

// One server object shared by the benchmark's threads.
TQueryApplication* g_app = nullptr;
std::filesystem::path g_logDir;

void LogLineUnderContention(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        g_logDir = std::filesystem::temp_directory_path() / ("zarvo-bench-log-" + std::to_string(::getpid()));
        std::filesystem::create_directories(g_logDir);
        g_app = new TQueryApplication;
        const std::string dir = g_logDir.string();
        g_app->permanentStore.SetScalarData(nullptr, "logDir", kSystemScopeKey, dir.data(),
                                            static_cast<uint32_t>(dir.size()), 0, nullptr);
        g_app->loggingLevel = 1;
    }
    const CText message("[Query] SELECT name, price FROM products WHERE id = 42");
    const CText user("10.0.0.5ABCDEF0123456789");
    for (auto _ : state) {
        AcquireGlobalLock();
        CText line;
        g_app->FormatLogEntry(line, message, user, nullptr);
        g_app->WriteLogLine(line);
        ReleaseGlobalLock();
    }
    if (state.thread_index() == 0) {
        delete g_app;
        g_app = nullptr;
        std::filesystem::remove_all(g_logDir);
    }
}
BENCHMARK(LogLineUnderContention)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
