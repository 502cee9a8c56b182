// The External-DLL data source against real target libraries built by the
// test tree (tests/datasources/ext_target): loading, the ExtSrc call cycle on
// the executor thread, rows into the results, the library's failures and the
// executor's stop.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "appfiles/ExternalDllAction.h"
#include "base/ErrorNumbers.h"
#include "datasources/ExternalDllDataSource.h"
#include "datasources/ExternalDllGenerator.h"
#include "server/ErrorRecords.h"
#include "server/RequestRoadFixture.h"
#include "threads/Threads.h"
#include "threads/Win32Thread.h"
#include "variables/Variable.h"

namespace {

using roadtest::Str;

// A second handle on a target library: keeps its state alive between data
// sources and reads what it saw.
class TargetProbe {
public:
    explicit TargetProbe(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~TargetProbe()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    int Count(const char* name) const
    {
        auto function = reinterpret_cast<int (*)()>(dlsym(handle_, name));
        return function != nullptr ? function() : -1;
    }
    void Call(const char* name) const
    {
        auto function = reinterpret_cast<void (*)()>(dlsym(handle_, name));
        ASSERT_NE(nullptr, function) << name;
        function();
    }
    std::string LastValues() const
    {
        auto function = reinterpret_cast<void (*)(char*, size_t)>(dlsym(handle_, "ExtTargetLastValues"));
        char text[1024] = {};
        if (function != nullptr)
            function(text, sizeof text);
        return text;
    }

private:
    void* handle_;
};

std::vector<std::vector<std::string>> Cells(const Array& array)
{
    std::vector<std::vector<std::string>> cells;
    for (int32_t r = 1; r <= array.GetLastRow(); ++r) {
        cells.emplace_back();
        for (int32_t c = 1; c <= array.GetLastCol(); ++c)
            cells.back().emplace_back(array.GetCellData(r, c), array.GetCellLength(r, c));
    }
    return cells;
}

class ExternalDllTest : public roadtest::RoadFixture {
protected:
    std::unique_ptr<TNTDataSource> Connected(const char* path, int16_t expected = kDsOk)
    {
        auto source = std::make_unique<TNTDataSource>(&request, path);
        EXPECT_EQ(expected, source->Connect(0, 0));
        return source;
    }
    // Runs an action with these parameter values on source as the action
    // loop does; the rows fetched.
    std::vector<std::vector<std::string>> Run(TNTDataSource& source,
                                              const std::vector<const char*>& values,
                                              int16_t expected = kDsOk)
    {
        TNTQuerySpecification action;
        for (const char* value : values)
            action.Parameters.Append(CText(), CText(value));
        action.SyncListFromArray();
        std::unique_ptr<TQueryGenerator> generator(action.CreateGenerator(&request, &source));
        generator->Generate();
        EXPECT_EQ(expected, generator->Execute());
        Array results("r", "", nullptr, 0, 0);
        if (expected == kDsOk)
            generator->FetchResults(&results);
        return Cells(results);
    }
    std::vector<std::string> Messages() const { return Messages(request); }
    // The External class messages in the error list of from.
    static std::vector<std::string> Messages(const TQueryThread& from)
    {
        std::vector<std::string> texts;
        for (uint32_t i = 0; i < from.errors.GetCount(); ++i) {
            const ErrorRecord* record = from.errors.RecordAt(i);
            if (record->errorClass == kErrorClassExternal)
                texts.emplace_back(record->message1.GetString(), record->message1.GetCharCount());
        }
        return texts;
    }
};

TEST_F(ExternalDllTest, RowsComeFromTheLibraryWithTheContextWordsOfEachCall)
{
    TargetProbe probe(ZARVO_EXT_TARGET_FULL);
    auto source = Connected(ZARVO_EXT_TARGET_FULL);
    EXPECT_EQ(1, source->CountPooledHandles());
    const std::vector<std::vector<std::string>> expected = {
        {"a@0.0", "b@0.1", "c@0.2"}, {"a@1.0", "b@1.1", "c@1.2"}};
    EXPECT_EQ(expected, Run(*source, {"2", "3", "", "a", "b", "c"}));
    // An empty value has no storage: the library gets a null pointer.
    EXPECT_EQ("2|3|(null)|a|b|c", probe.LastValues());
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(0, probe.Count("ExtTargetThreadsDiffer"));

    // The same data source runs the next statement from row 0 again.
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"x@0.0"}}), Run(*source, {"1", "1", "", "x"}));
    // No columns: announced rows add nothing; no rows at once: no error.
    // (The test library always reads a third argument, the failing step.)
    EXPECT_TRUE(Run(*source, {"3", "0", ""}).empty());
    EXPECT_TRUE(Run(*source, {"0", "2", "", "a", "b"}).empty());
    EXPECT_TRUE(Messages().empty());

    const int disconnects = probe.Count("ExtTargetDisconnects");
    EXPECT_EQ(kDsOk, source->Disconnect(false));
    EXPECT_EQ(disconnects + 1, probe.Count("ExtTargetDisconnects"));
    EXPECT_FALSE(source->IsExecutorRunning());
    EXPECT_EQ(0, source->CountPooledHandles());
}

TEST_F(ExternalDllTest, ParameterValuesAreExpandedAndHtmlEscaped)
{
    PutSystem("who", "a&b");
    TargetProbe probe(ZARVO_EXT_TARGET_FULL);
    auto source = Connected(ZARVO_EXT_TARGET_FULL);
    Run(*source, {"1", "1", "", "<@VAR NAME=who>"});
    EXPECT_EQ("1|1|(null)|a&amp;b", probe.LastValues());
}

TEST_F(ExternalDllTest, LoadFailuresReportWhyAndRefuseTheConnection)
{
    const std::string missing = dir.File("missing.so");
    // A path that the system would resolve to the library itself.
    const std::filesystem::path library(ZARVO_EXT_TARGET_FULL);
    const std::string outside =
        (library.parent_path() / "CMakeFiles" / ".." / library.filename()).string();
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {missing, "Unable to load target DLL (" + missing + ")"},
        // A parent-directory step could leave the directory the author chose.
        {outside, "Unable to load target DLL (" + outside + ")"},
        {ZARVO_EXT_TARGET_NOFETCH, "One or more of the target DLL functions is not exported properly."},
        {ZARVO_EXT_TARGET_REFUSE, "External Action Error in ExtSrcConnect. Error Code: 7"},
    };
    for (const auto& c : cases) {
        request.ClearErrors();
        auto source = Connected(c.path.c_str(), kDsCannotConnect);
        EXPECT_EQ(std::vector<std::string>{c.message}, Messages()) << c.path;
        EXPECT_EQ(0, source->CountPooledHandles()) << c.path;
    }
}

TEST_F(ExternalDllTest, LibraryFailuresBecomeOneMessageEachWithTheLibrarysCode)
{
    const struct {
        const char* library;
        const char* step;
        std::string message;
        std::vector<std::vector<std::string>> rows;
    } cases[] = {
        {ZARVO_EXT_TARGET_FULL, "execute", "External Action Error in ExtSrcExecute. Error Code: 42", {}},
        {ZARVO_EXT_TARGET_NOERROR, "execute", "External Action Error in ExtSrcExecute. Error Code: -1", {}},
        // The rows fetched before the failure stay.
        {ZARVO_EXT_TARGET_FULL, "fetch", "External Action Error in ExtSrcNextRow. Error Code: 43",
         {{"a@0.0", "b@0.1"}}},
        {ZARVO_EXT_TARGET_FULL, "column", "External Action Error in ExtSrcNextColumn. Error Code: 44",
         {{"a@0.0"}}},
        // A fault ends the host: -1 for that call, and no host is left to
        // ask for an error code; the next call starts a new one.
        {ZARVO_EXT_TARGET_FULL, "crash", "External Action Error in ExtSrcNextColumn. Error Code: -1",
         {{"a@0.0"}}},
    };
    for (const auto& c : cases) {
        request.ClearErrors();
        auto source = Connected(c.library);
        const bool failsAtExecute = std::string(c.step) == "execute";
        const auto rows =
            Run(*source, {"3", "2", c.step, "a", "b"}, failsAtExecute ? kDsGeneralError : kDsOk);
        EXPECT_EQ(std::vector<std::string>{c.message}, Messages()) << c.step;
        EXPECT_EQ(c.rows, rows) << c.step;
        // The executor goes on serving calls.
        request.ClearErrors();
        EXPECT_EQ((std::vector<std::vector<std::string>>{{"z@0.0"}}), Run(*source, {"1", "1", "", "z"}));
        EXPECT_TRUE(Messages().empty());
    }
}

TEST_F(ExternalDllTest, PrimitivesOfAnUnloadedTargetFailWithoutACall)
{
    TNTDataSource source(&request, ZARVO_EXT_TARGET_FULL);
    EXPECT_TRUE(source.IsExecutorRunning());
    char buffer[16];
    int32_t length = 0;
    EXPECT_EQ(kDsGeneralError, source.ExecuteStatement(nullptr));
    EXPECT_EQ(kDsGeneralError, source.FetchRow());
    EXPECT_EQ(kDsGeneralError, source.GetColumnData(buffer, sizeof buffer, length));
    EXPECT_EQ(kDsGeneralError, source.CloseConnection(false));
    EXPECT_EQ(-1, source.CallExtSrc(TExtEventExecutor::kConnect));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ExternalDllTest, LoadsAreCountedAndTheLastUnloadStopsTheExecutor)
{
    TargetProbe probe(ZARVO_EXT_TARGET_FULL);
    TNTDataSource source(&request, ZARVO_EXT_TARGET_FULL);
    ASSERT_EQ(0, source.LoadTarget());
    ASSERT_EQ(0, source.LoadTarget());
    EXPECT_EQ(2, source.CountPooledHandles());
    source.UnloadTarget();
    EXPECT_TRUE(source.IsExecutorRunning());
    EXPECT_EQ(1, source.CountPooledHandles());
    source.UnloadTarget();
    EXPECT_FALSE(source.IsExecutorRunning());
    EXPECT_EQ(-1, source.CallExtSrc(TExtEventExecutor::kConnect));

    // The next load starts the executor again.
    const int connects = probe.Count("ExtTargetConnects");
    ASSERT_EQ(kDsOk, source.OpenConnection(false));
    EXPECT_TRUE(source.IsExecutorRunning());
    EXPECT_EQ(connects + 1, probe.Count("ExtTargetConnects"));
    source.StopExecutor();
    EXPECT_FALSE(source.IsExecutorRunning());
    // A call with no executor to take it is no call.
    EXPECT_EQ(-1, source.CallExtSrc(TExtEventExecutor::kFetchNextRow));
}

TEST_F(ExternalDllTest, AWaitGivenUpLeavesTheRunningCallItsArguments)
{
    TargetProbe probe(ZARVO_EXT_TARGET_FULL);
    auto source = Connected(ZARVO_EXT_TARGET_FULL);
    const auto fill = [](TNTParameterList& parameters, std::initializer_list<const char*> values) {
        for (const char* value : values)
            parameters.AppendCopy(CText(), CText(value));
    };
    TNTParameterList first;
    fill(first, {"1", "1", "hold", "old"});
    struct Job {
        TNTDataSource* source;
        const TNTParameterList* parameters;
    } job{source.get(), &first};
    TWin32Thread waiter(
        [](void* argument) -> int32_t {
            const auto& run = *static_cast<Job*>(argument);
            GlobalLockHolder lock;
            return run.source->ExecuteStatement(run.parameters);
        },
        &job);
    waiter.Start(0);
    probe.Call("ExtTargetAwaitHold");
    // The request stops waiting (as a stopped request does); the library
    // still runs its call.
    waiter.Terminate(-1);

    TNTParameterList second;
    fill(second, {"1", "1", "", "new"});
    {
        GlobalLockHolder lock;
        EXPECT_EQ(kDsGeneralError, source->ExecuteStatement(&second));
    }
    EXPECT_EQ(std::vector<std::string>{"External Action Error in ExtSrcExecute. Error Code: -1"},
              Messages());
    probe.Call("ExtTargetRelease");
    source.reset();  // the executor finishes the call before it ends
    EXPECT_EQ("1|1|hold|old", probe.LastValues());
}

// A request the reaper has marked killed.
class MarkedRequest : public roadtest::CollectingRequest {
public:
    using CollectingRequest::CollectingRequest;
    bool IsKilled() override { return marked; }
    bool marked = false;
};

TEST_F(ExternalDllTest, AKilledRequestAbandonsACallThatNeverReturnsWithItsHost)
{
    TargetProbe probe(ZARVO_EXT_TARGET_FULL);
    MarkedRequest marked(&app);
    TNTDataSource source(&marked, ZARVO_EXT_TARGET_FULL);
    ASSERT_EQ(kDsOk, source.Connect(0, 0));
    const int connects = probe.Count("ExtTargetConnects");
    marked.marked = true;
    // The wait ends at the mark: the host is killed, and the request stops
    // at its check point as every request past its time-out does.
    EXPECT_THROW(Run(source, {"1", "1", "stall", "x"}, kDsGeneralError), int);

    // The next call starts a new host, which loads and connects again.
    marked.marked = false;
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"y@0.0"}}), Run(source, {"1", "1", "", "y"}));
    EXPECT_EQ(connects + 1, probe.Count("ExtTargetConnects"));
    // Disconnecting reaches the library of the new host.
    const int disconnects = probe.Count("ExtTargetDisconnects");
    EXPECT_EQ(kDsOk, source.Disconnect(false));
    EXPECT_EQ(disconnects + 1, probe.Count("ExtTargetDisconnects"));
}

TEST_F(ExternalDllTest, TheSwitchCanRefuseTheAction)
{
    PutSystem("externalSwitch", "off");
    TargetProbe probe(ZARVO_EXT_TARGET_FULL);
    auto source = Connected(ZARVO_EXT_TARGET_FULL);
    TNTQuerySpecification action;
    action.Parameters.Append(CText(), CText("1"));
    action.SyncListFromArray();
    std::unique_ptr<TQueryGenerator> generator(action.CreateGenerator(&request, source.get()));
    generator->Generate();
    ASSERT_EQ(1u, request.GetErrorCount());
    EXPECT_EQ(errnum::kFeatureDisabled, request.errors.RecordAt(0)->number1);
    EXPECT_EQ("External action not available", std::string(request.errors.RecordAt(0)->message2.GetString()));
}

}  // namespace
