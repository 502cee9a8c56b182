// Whole requests over the CGI wire protocol on loopback: the server program
// serving the sample page (its application file fetched from the client, as
// the forwarding program supplies it), next to the same client against a
// trivial loopback server that answers every request with a fixed response
// (the protocol's floor). Requests per second are items per second; the
// latency percentiles are per client thread, averaged over the threads.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "server/WireProtocol.h"
#include "support/PooledServer.h"
#include "support/ServerProcess.h"
#include "support/WireClient.h"

namespace {

constexpr const char kSamplePath[] = "/sample/hello.zaf";
const std::string kSampleFile =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<ZAF Version=\"0x02000002\">\n<Comments/>\n"
    "<Program><ActionRef Ref=\"Hello\"/></Program>\n<Actions><ResultAction ID=\"Hello\" "
    "Sig=\"null\"><ResultsOutput Ref=\"Hello.Results\"/></ResultAction></Actions>\n<DataSources/>\n"
    "<Outputs><Output ID=\"Hello.Results\" Type=\"HTML\">&lt;P&gt;Hello, &lt;@ARG "
    "name&gt;!&lt;/P&gt;</Output></Outputs>\n</ZAF>\n";
const std::string kFixedResponse = "Content-Type: text/html\r\n\r\n<P>Hello</P>";

std::mutex g_setup;
std::unique_ptr<testsupport::ServerProcess> g_server;
std::unique_ptr<testsupport::PooledServer> g_floor;

int ServerPort()
{
    std::lock_guard<std::mutex> hold(g_setup);
    if (!g_server) {
        g_server = std::make_unique<testsupport::ServerProcess>();
        g_server->SetKey("THREADPOOLSIZE", "8");
        g_server->SetKey("HEADERFILE", g_server->ConfigPath() + "/Header.htx");
        std::ofstream(g_server->ConfigPath() + "/Header.htx") << "Content-Type: text/html\r\n\r\n";
        g_server->Start({"-u", "-c", testsupport::ServerProcess::kName, "-w", "no"});
        if (!g_server->WaitForLine("Started accepting user requests"))
            return 0;
    }
    return g_server->Port();
}

void ServeFixed(std::unique_ptr<Socket> accepted)
{
    SocCGITripServer connection(*accepted);
    uint32_t number = 0;
    if (connection.ReceiveRequest(number) &&
        connection.SendOutput(kFixedResponse.data(), static_cast<int32_t>(kFixedResponse.size())))
        connection.SendEnd();
}

int FloorPort()
{
    std::lock_guard<std::mutex> hold(g_setup);
    if (!g_floor) {
        g_floor = std::make_unique<testsupport::PooledServer>(8, ServeFixed);
        g_floor->StartAccepting();
    }
    return g_floor->Port();
}

double Percentile(std::vector<double>& sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(fraction * sorted.size()));
    return sorted[index];
}

void RunRequests(benchmark::State& state, int port)
{
    if (port == 0) {
        state.SkipWithError("no server");
        return;
    }
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        testsupport::WireClient client;
        client.AddPair("PATH_INFO", kSamplePath);
        client.AddPair("QUERY_STRING", "name=world");
        client.AddPair("HTTP_COOKIE", "Zarvo_CGIIP=127.0.0.1");
        client.AddFile(kSamplePath, kSampleFile);
        const testsupport::WireResponse response = client.Run(port);
        latencies.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (!response.ended) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    std::sort(latencies.begin(), latencies.end());
    using benchmark::Counter;
    state.counters["p50_us"] = Counter(Percentile(latencies, 0.50), Counter::kAvgThreads);
    state.counters["p90_us"] = Counter(Percentile(latencies, 0.90), Counter::kAvgThreads);
    state.counters["p99_us"] = Counter(Percentile(latencies, 0.99), Counter::kAvgThreads);
}

void SamplePage(benchmark::State& state) { RunRequests(state, ServerPort()); }
BENCHMARK(SamplePage)->Threads(1)->Threads(32)->UseRealTime();

void FixedResponseFloor(benchmark::State& state) { RunRequests(state, FloorPort()); }
BENCHMARK(FixedResponseFloor)->Threads(1)->Threads(32)->UseRealTime();

// The server goes with the program: stopped like any other, so that its
// shutdown runs.
struct StopServerAtExit {
    ~StopServerAtExit()
    {
        if (g_server) {
            g_server->Signal(SIGTERM);
            g_server->Wait();
        }
    }
} g_stopAtExit;

}  // namespace
