#pragma once
// The built server program run as a child process in a temporary
// installation: a key store that marks the system installed and names the
// "cfg" folder, and a zvserver.ini whose stanza holds the keys the test
// gives (the server adds every other key with its default). Standard error
// (the log in console mode) comes back through a pipe, read line by line
// as it comes, so a test waits for a log line rather than for time. A wait
// is bounded all the same: a program that neither writes nor ends for
// kHungSeconds is taken as hung, its threads are printed and it is killed,
// so a hang fails its own test instead of stalling the run.
//
//   testsupport::ServerProcess server;
//   server.SetKey("THREADPOOLSIZE", "2");
//   server.Start({"-u", "-c", "Test_Server"});
//   server.WaitForLine("THREADS");
//   ... testsupport::WireClient().Run(server.Port()) ...
//   server.Signal(SIGTERM);
//   EXPECT_EQ(0, server.Wait());

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/PortReservation.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

namespace testsupport {

class ServerProcess {
public:
    // The configuration name the stanza is written for by default.
    static constexpr const char* kName = "Test_Server";
    // How long a wait lasts with no output and no end of the program.
    static constexpr int kHungSeconds = 120;

    ServerProcess()
    {
        std::filesystem::create_directory(home_.File("cfg"));
        keys_["VALIDHOSTS"] = "127.0.0.1";
        keys_["LISTENERPORT"] = std::to_string(port_.Port());
        keys_["THREADPOOLSIZE"] = "2";
        SetInstalled(kName);
    }
    ~ServerProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
        if (out_ >= 0)
            ::close(out_);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    static std::string Program() { return ZARVO_SERVER_PROGRAM; }
    int Port() const { return port_.Port(); }
    std::string Home() const { return home_.Path().string(); }
    std::string ConfigPath() const { return home_.File("cfg"); }

    // The name of the stanza that Start writes.
    void SetStanzaName(const std::string& name) { stanzaName_ = name; }
    // A stanza key; an empty value is written as an empty entry.
    void SetKey(const std::string& key, const std::string& value) { keys_[key] = value; }
    // The key store: installed with this default name (empty: the value is
    // empty), or not installed at all when installed is false.
    void SetInstalled(const std::string& defaultName, bool installed = true)
    {
        std::string store;
        if (installed)
            store += "[SOFTWARE\\Morvalent Software\\Zarvo\\4.0\\Server\\Services]\n@=text:" +
                     defaultName + "\n";
        store += "[SOFTWARE\\Morvalent Software\\Zarvo\\4.0\\Configuration]\nPath=text:" +
                 ConfigPath() + "\n";
        home_.Write("zvregistry", store);
    }

    // An environment entry of the program besides ZARVO_HOME.
    void SetEnvironment(const std::string& name, const std::string& value)
    {
        environment_.push_back(name + "=" + value);
    }
    // Standard output joins standard error in Output().
    void CaptureStandardOutput() { captureOutput_ = true; }

    // Writes zvserver.ini with the stanza's keys (when the configuration
    // directory exists).
    void WriteIni()
    {
        std::string ini = "[Zarvo Definitions]\n" + stanzaName_ + "=\n\n[" + stanzaName_ + "]\n";
        for (const auto& [key, value] : keys_)
            ini += key + "=" + value + "\n";
        if (std::filesystem::exists(ConfigPath()))
            home_.Write("cfg/zvserver.ini", ini);
    }

    // Writes zvserver.ini and starts the program with the arguments.
    void Start(const std::vector<std::string>& arguments)
    {
        WriteIni();

        std::vector<std::string> words{Program()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::string home = "ZARVO_HOME=" + Home();
        std::vector<char*> envp{const_cast<char*>(home.c_str())};
        for (std::string& entry : environment_)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(ends[1], 2);
            if (captureOutput_)
                ::dup2(ends[1], 1);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(ends[1]);
        out_ = ends[0];
    }

    // The usual start of a served test: console mode with the written
    // stanza and no watchdog; true once the program accepts requests.
    bool StartServing()
    {
        Start({"-u", "-c", kName, "-w", "no"});
        return WaitForLine("Started accepting user requests");
    }

    // Reads the program's standard error until a line holds the text; false
    // when the program closed it first.
    bool WaitForLine(const std::string& text)
    {
        while (true) {
            const size_t end = pending_.find('\n', scanned_);
            if (end == std::string::npos) {
                if (!ReadMore())
                    return false;
                continue;
            }
            const std::string line = pending_.substr(scanned_, end - scanned_);
            scanned_ = end + 1;
            if (line.find(text) != std::string::npos)
                return true;
        }
    }

    void Signal(int number) const
    {
        if (pid_ > 0)
            ::kill(pid_, number);
    }

    // Waits for the program to end and reads the rest of its output; its
    // exit code, or 128 + the signal that ended it.
    int Wait()
    {
        while (ReadMore()) {
        }
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_)
            return -1;
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Everything the program wrote to standard error so far.
    const std::string& Output() const { return pending_; }

private:
    bool ReadMore()
    {
        if (out_ < 0)
            return false;
        pollfd entry{out_, POLLIN, 0};
        int ready = 0;
        do
            ready = ::poll(&entry, 1, kHungSeconds * 1000);
        while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            KillHung();
            ::close(out_);
            out_ = -1;
            return false;
        }
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            return false;
        }
        pending_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    // Prints where the program's threads wait (with gdb, when installed),
    // then kills it; its end is then read as usual.
    void KillHung()
    {
        std::fprintf(stderr, "[ hung ] %s: no output and no end for %d s; its threads:\n", Program().c_str(),
                     kHungSeconds);
        const std::string dump = "gdb -p " + std::to_string(pid_) +
                                 " -batch -ex 'thread apply all bt 30' 2>&1 | grep -E '^(Thread|#)' >&2";
        if (std::system(dump.c_str()) != 0)
            std::fprintf(stderr, "[ hung ] (no thread list)\n");
        ::kill(pid_, SIGKILL);
    }

    TempDir home_;
    std::string stanzaName_ = kName;
    PortReservation port_;  // held while the server may run
    std::map<std::string, std::string> keys_;
    std::vector<std::string> environment_;
    bool captureOutput_ = false;
    pid_t pid_ = 0;
    int out_ = -1;
    std::string pending_;
    size_t scanned_ = 0;
};

}  // namespace testsupport
