// The command-line action run by the request's action loop with real
// programs (shell scripts the tests write): output lines become rows and
// TAB-separated fields cells, the environment entries reach only the
// program, refused and failed runs report their errors, a program past the
// query time-out is killed, and request data cannot change what runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "datasources/CommandLineDataSource.h"
#include "datasources/CommandLineExecutor.h"
#include "datasources/UnixQueryAction.h"
#include "server/ErrorRecords.h"
#include "server/RequestRoadFixture.h"
#include "variables/Variable.h"

namespace {

using roadtest::Str;

// A generous query time-out for the runs that are to end on their own.
class LongTimeOut {
public:
    LongTimeOut() { TQueryApplication::SetQueryTimeout(300); }
    ~LongTimeOut() { TQueryApplication::SetQueryTimeout(saved); }

private:
    uint32_t saved = TQueryApplication::GetQueryTimeout();
};

class CommandLineRun : public roadtest::RoadFixture {
protected:
    void TearDown() override
    {
        RoadFixture::TearDown();
    }

    // An executable shell script named name in the document directory.
    std::string Script(const char* name, const std::string& body)
    {
        const std::string path = dir.File(name);
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0700);
        return path;
    }
    TUnixQuerySpecification* AddRun(roadtest::FileBuilder& file, const std::string& command,
                                    const char* results, const char* name = "Run")
    {
        auto* action = static_cast<TUnixQuerySpecification*>(file.Add(kActionCommandLine, name, results));
        action->Kind = kExternalKindCommandLine;
        action->Command = command.c_str();
        return action;
    }
    std::string RunAndRespond(roadtest::FileBuilder& file)
    {
        request.output.Empty();
        Over(file).NextAction();
        request.RunActions();
        const char* data = nullptr;
        uint32_t length = 0;
        request.GetResponseText(data, length);
        const std::string response(data, length);
        return response.substr(response.find("\r\n\r\n") + 4);
    }
    // Whether the run reported the error number with the message: kept on
    // the request, or already shown on the error page (HTML-encoded).
    bool Reported(const std::string& body, int32_t number, const std::string& message) const
    {
        const std::vector<int32_t> numbers = ErrorNumbers();
        bool numberSeen = std::find(numbers.begin(), numbers.end(), number) != numbers.end() ||
                          body.find("<b>" + std::to_string(number) + "</b>") != std::string::npos;
        bool messageSeen = false;
        for (uint32_t i = 0; i < request.errors.GetCount(); ++i) {
            const ErrorRecord* record = request.errors.RecordAt(i);
            messageSeen = messageSeen || message == record->message1.GetString() ||
                          message == record->message2.GetString();
        }
        std::string decoded;
        for (size_t i = 0; i < body.size(); ++i) {
            static const std::pair<const char*, char> kEntities[] = {
                {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
            bool replaced = false;
            for (const auto& [entity, c] : kEntities)
                if (body.compare(i, std::strlen(entity), entity) == 0) {
                    decoded += c;
                    i += std::strlen(entity) - 1;
                    replaced = true;
                    break;
                }
            if (!replaced)
                decoded += body[i];
        }
        messageSeen = messageSeen || decoded.find(message) != std::string::npos;
        return numberSeen && messageSeen;
    }
    bool Exists(const char* name) const { return std::filesystem::exists(dir.File(name)); }

    LongTimeOut timeOut;
};

constexpr const char* kTable = "[<@NUMROWS>]<@ROWS><@COL 1 ENCODING=NONE>|<@COL 2 ENCODING=NONE>;</@ROWS>";

TEST_F(CommandLineRun, OutputLinesBecomeRowsOfFields)
{
    struct Case {
        std::string output;
        std::string shown;
    };
    const Case cases[] = {
        {"a\tb\nc\n", "[2]a|b;c|;"},
        {"x\ty", "[1]x|y;"},                        // no final LF
        {"", "[0]"},                                 // no output, no rows
        {"a\tz\n\nb\n", "[3]a|z;|;b|;"},             // a blank line is a row of empty cells
        {"a\r\nb\tc\r\n", "[2]a|;b|c;"},             // CR LF ends a line too
        {"\xff\t\xfe\n", "[1]&#255;|&#254;;"},       // bytes above 0x7F are ordinary
    };
    // The output files go to a directory of this test's own: tests running
    // at the same time leave theirs in the shared one while they run.
    testsupport::TempDir temporary;
    const char* previous = std::getenv("TMPDIR");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("TMPDIR", temporary.Path().c_str(), 1);
    for (const Case& c : cases) {
        std::ofstream(dir.File("out.txt"), std::ios::binary | std::ios::trunc) << c.output;
        roadtest::FileBuilder file;
        // Relative to the document directory, where the program starts.
        AddRun(file, Script("cat.sh", "exec cat out.txt\n"), kTable);
        EXPECT_EQ(RunAndRespond(file), c.shown) << c.output;
        EXPECT_TRUE(ErrorNumbers().empty()) << c.output;
        request.ClearErrors();
    }
    if (previous != nullptr)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    // Each run removes its output file.
    for (const auto& entry : std::filesystem::directory_iterator(temporary.Path()))
        EXPECT_NE(entry.path().filename().string().rfind("zvcmd", 0), 0u) << entry.path();
}

// Each parameter is an argument (its name) and an environment entry (its
// expanded value) of the program only; two runs share one data source.
TEST_F(CommandLineRun, ParametersReachOnlyTheProgram)
{
    PutSystem("who", "Ada Lovelace");
    const std::string program = Script("env.sh", "printf '%s\\t%s\\t%s\\n' \"$#\" \"$1\" \"$GREETING\"\n"
                                                 "printf 'cwd\\t%s\\n' \"$PWD\"\n");
    roadtest::FileBuilder file;
    TUnixQuerySpecification* first =
        AddRun(file, program, "<@ROWS><@COL 1>,<@COL 2>,<@COL 3>;</@ROWS>|", "First");
    first->Parameters.Append(CText(""), CText(""));  // ignored
    first->Parameters.Append(CText("GREETING"), CText("hi <@VAR system$who>"));
    AddRun(file, Script("one.sh", "echo one\n"), "[<@NUMROWS>]", "Second");
    const std::string shown = RunAndRespond(file);
    EXPECT_EQ(shown, "1,GREETING,hi Ada Lovelace;cwd," + std::filesystem::canonical(dir.Path()).string() +
                         ",;|[1]")
        << shown;
    EXPECT_TRUE(ErrorNumbers().empty());
    EXPECT_EQ(std::getenv("GREETING"), nullptr);
}

TEST_F(CommandLineRun, RefusedAndFailedRuns)
{
    const std::string marker = dir.File("ran");
    const std::string program = Script("mark.sh", "touch '" + marker + "'\necho done\n");
    struct Case {
        const char* name;
        std::string command;
        const char* switchValue;
        bool namelessValue;
        int32_t error;
        std::string message;
    };
    const Case cases[] = {
        {"switched off", program, "OFF", false, errnum::kFeatureDisabled, "External action not available"},
        {"value without name", program, "", true, errnum::kExternalEnvNoName,
         "External action environment variable has value but no name"},
        {"no program", dir.File("missing.sh"), "on", false, kDsGeneralError,
         "The program \"" + dir.File("missing.sh") + "\" does not exist, or is not readable."},
        {"a directory", dir.Path().string(), "", false, kDsGeneralError,
         "The program \"" + dir.Path().string() + "\" does not exist, or is not readable."},
    };
    for (const Case& c : cases) {
        PutSystem("externalSwitch", c.switchValue);
        roadtest::FileBuilder file;
        TUnixQuerySpecification* run = AddRun(file, c.command, "[<@NUMROWS>]");
        if (c.namelessValue)
            run->Parameters.Append(CText(""), CText("1"));
        const std::string body = RunAndRespond(file);
        EXPECT_FALSE(Exists("ran")) << c.name;
        EXPECT_TRUE(Reported(body, c.error, c.message)) << c.name << "\n" << body;
        request.ClearErrors();
    }
    // An error exit code is no failure: the output still counts, and a
    // warning row tells the status.
    PutSystem("externalSwitch", "");
    PutSystem("debugMode", "ForceOn");
    roadtest::FileBuilder file;
    const std::string failing = Script("fail.sh", "echo partial\nexit 3\n");
    AddRun(file, failing, "[<@NUMROWS>]<@ROWS><@COL 1></@ROWS>");
    EXPECT_NE(RunAndRespond(file).find("[1]partial"), std::string::npos);
    EXPECT_TRUE(ErrorNumbers().empty());
    EXPECT_NE(Str(request.debugText).find("The program &quot;" + failing +
                                          "&quot; ended with exit status 3"),
              std::string::npos)
        << Str(request.debugText);
}

// The program blocks on a FIFO that nobody opens for writing; at the
// time-out of one second it has not ended, so it is killed and no row is
// shown. A time-out of 0 sets no limit: the program runs to its end.
TEST_F(CommandLineRun, ProgramPastTheTimeOutIsKilled)
{
    TQueryApplication::SetQueryTimeout(0);
    roadtest::FileBuilder unlimited;
    AddRun(unlimited, Script("quick.sh", "echo quick\n"), "[<@NUMROWS>]");
    EXPECT_EQ(RunAndRespond(unlimited), "[1]");

    const std::string fifo = dir.File("never");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string pidFile = dir.File("pid");
    TQueryApplication::SetQueryTimeout(1);
    roadtest::FileBuilder file;
    AddRun(file, Script("block.sh", "echo $$ > '" + pidFile + "'\necho started\ncat '" + fifo + "'\n"),
           "[<@NUMROWS>]");
    const std::string shown = RunAndRespond(file);
    EXPECT_EQ(shown.find("started"), std::string::npos) << shown;
    EXPECT_TRUE(Reported(shown, kDsGeneralError, "External action exceeded the query timeout.")) << shown;
    // The shell was reaped (or never got as far as its pid file).
    std::ifstream pidStream(pidFile);
    pid_t pid = 0;
    if (pidStream >> pid) {
        EXPECT_EQ(::kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
    }
}

// Request data in the environment value stays a value, and in the program
// path it can only name a program that does not exist: nothing is read as
// shell syntax.
TEST_F(CommandLineRun, RequestDataCannotChangeWhatRuns)
{
    const std::string hostile = "$(touch pwned1); `touch pwned2`; touch pwned3 & echo";
    PutSystem("hostile", hostile);
    roadtest::FileBuilder show;
    TUnixQuerySpecification* action =
        AddRun(show, Script("show.sh", "printf '%s\\n' \"$VALUE\"\n"), "<@ROWS><@COL 1 ENCODING=NONE></@ROWS>|");
    action->Parameters.Append(CText("VALUE"), CText("<@VAR system$hostile>"));
    EXPECT_EQ(RunAndRespond(show), hostile + "|");

    roadtest::FileBuilder path;
    const std::string program = Script("plain.sh", "echo plain\n");
    AddRun(path, program + "<@VAR system$hostile>", "[<@NUMROWS>]");
    const std::string body = RunAndRespond(path);
    const std::string expected = "The program \"" + program + hostile + "\" does not exist, or is not readable.";
    EXPECT_TRUE(Reported(body, kDsGeneralError, expected)) << body;
    for (const char* name : {"pwned1", "pwned2", "pwned3"})
        EXPECT_FALSE(Exists(name)) << name;

    // A NUL byte would end the path early and run the program before it.
    PutSystem("cut", std::string("\0.missing", 9));
    roadtest::FileBuilder cut;
    AddRun(cut, program + "<@VAR system$cut ENCODING=NONE>", "[<@NUMROWS>]");
    request.ClearErrors();
    const std::string cutBody = RunAndRespond(cut);
    EXPECT_EQ(cutBody.find("[1]"), std::string::npos) << cutBody;
    EXPECT_TRUE(Reported(cutBody, errnum::kFilePermission, program)) << cutBody;
}

// The stream data source read directly: a cell longer than the buffer is
// cut, its rest is read as the next cell, and what is left of the line
// does not leak into the next row.
TEST(StreamDataSource, LongCellsAndMessages)
{
    LongTimeOut timeOut;
    testsupport::TempDir dir;
    const std::string script = dir.File("long.sh");
    std::ofstream(script) << "#!/bin/sh\nprintf 'abcdefgh\\tx\\nnext\\n'\n";
    ::chmod(script.c_str(), 0700);
    TQueryThread thread;
    TStreamDataSource source(&thread, "", "");
    UnixStreamEvent run;
    run.SetProgram(CText(script.c_str()));
    run.SetWorkingDirectory(CText(dir.Path().string().c_str()));
    ASSERT_EQ(source.ExecuteStatement(&run), kDsOk);
    EXPECT_EQ(source.GetOutputRowCount(), 2);
    EXPECT_EQ(source.GetOutputColumnCount(), 2);
    EXPECT_EQ(source.ExecuteStatement(nullptr), -1);

    // Cells of three characters at most.
    ASSERT_EQ(source.SetRowBufferSize(4), kDsOk);
    Array results("r", "", nullptr, 0, 0);
    source.LendResults(&results);
    ASSERT_EQ(source.FetchResults(), kDsOk);
    source.TakeBackResults();
    std::vector<std::vector<std::string>> rows;
    for (int32_t row = 1; row <= results.GetLastRow(); ++row) {
        rows.emplace_back();
        for (int32_t column = 1; column <= results.GetLastCol(); ++column)
            rows.back().emplace_back(results.GetCellData(row, column), results.GetCellLength(row, column));
    }
    // "gh" and "x" belong to the first line and are not shown.
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"abc", "def"}, {"nex", "t"}}));
    EXPECT_EQ(source.FetchRow(), kDsNoData);

    ErrorRecord record;
    EXPECT_EQ(source.NextDriverMessage(record), kDsGeneralError);
    UnixStreamEvent empty;
    EXPECT_EQ(source.ExecuteStatement(&empty), kDsGeneralError);
    ASSERT_EQ(source.NextDriverMessage(record), kDsOk);
    EXPECT_EQ(record.errorClass, static_cast<uint32_t>(kErrorClassExternal));
    EXPECT_STREQ(record.message1.GetString(), "The program \"\" does not exist, or is not readable.");
    EXPECT_EQ(source.NextDriverMessage(record), kDsGeneralError);

    // A path too long for the record's text still gives the message, cut.
    const std::string longPath = dir.File(std::string(300, 'p').c_str());
    UnixStreamEvent missing;
    missing.SetProgram(CText(longPath.c_str()));
    missing.SetWorkingDirectory(CText(dir.Path().string().c_str()));
    EXPECT_EQ(source.ExecuteStatement(&missing), kDsGeneralError);
    ErrorRecord cut;
    ASSERT_EQ(source.NextDriverMessage(cut), kDsOk);
    EXPECT_EQ(std::string(cut.message1.GetString(), cut.message1.GetCharCount()),
              ("The program \"" + longPath).substr(0, ErrorText::kMaxLength));
}

}  // namespace
