// Real SMTP peers on loopback ports for the mail tests.
//
//   AiosmtpdPeer     a real SMTP server (python3-aiosmtpd, smtp_peer.py) that
//                    writes every message it takes into a directory
//   ScriptedSmtpPeer answers one connection with a fixed list of reply
//                    lines, one per line received, for replies a real server
//                    would not give (a two-line greeting, a line without a
//                    code) and records the lines it received
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackListener.h"
#include "support/TempDir.h"

extern char** environ;

namespace mailtest {

inline std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class AiosmtpdPeer {
public:
    // options: the refusal switches of smtp_peer.py.
    explicit AiosmtpdPeer(std::vector<std::string> options = {})
    {
        // The pipe ends close on exec: a program the test starts while the
        // peer lives (the server program) must not hold the peer's input
        // open, or the peer would never see it close and the destructor
        // would wait for ever. The peer gets its ends as 0 and 1, which
        // stay open.
        int toPeer[2], fromPeer[2];
        if (::pipe2(toPeer, O_CLOEXEC) != 0 || ::pipe2(fromPeer, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toPeer[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromPeer[1], 1);
        std::vector<std::string> args = {"/usr/bin/python3", ZARVO_TEST_SMTP_PEER, dir_.Path().string()};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(toPeer[0]);
        ::close(fromPeer[1]);
        stdin_ = toPeer[1];
        // The peer names its port once it accepts connections.
        std::string line;
        char c;
        while (pid_ > 0 && ::read(fromPeer[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(fromPeer[0]);
        if (line.rfind("PORT ", 0) == 0)
            port_ = std::stoi(line.substr(5));
    }
    ~AiosmtpdPeer()
    {
        if (stdin_ >= 0)
            ::close(stdin_);  // the peer ends when its input closes
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    AiosmtpdPeer(const AiosmtpdPeer&) = delete;
    AiosmtpdPeer& operator=(const AiosmtpdPeer&) = delete;

    bool Running() const { return port_ > 0; }
    std::string Port() const { return std::to_string(port_); }
    // Message n (from 1): the envelope lines and the content bytes; empty
    // when there is none.
    std::string Envelope(int n) const { return ReadFileBytes(dir_.File("msg-" + std::to_string(n) + ".env")); }
    std::string Content(int n) const { return ReadFileBytes(dir_.File("msg-" + std::to_string(n) + ".eml")); }
    bool HasMessage(int n) const { return std::filesystem::exists(dir_.File("msg-" + std::to_string(n) + ".env")); }

private:
    testsupport::TempDir dir_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

class ScriptedSmtpPeer {
public:
    explicit ScriptedSmtpPeer(std::vector<std::string> replies) : replies_(std::move(replies))
    {
        if (listener_.IsOpen())
            thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedSmtpPeer()
    {
        listener_.Shutdown();
        if (thread_.joinable())
            thread_.join();
    }
    ScriptedSmtpPeer(const ScriptedSmtpPeer&) = delete;
    ScriptedSmtpPeer& operator=(const ScriptedSmtpPeer&) = delete;

    std::string Port() const { return listener_.PortText(); }
    // The lines received so far (with their line ends). The peer takes each
    // line before it replies, so every line the client has had an answer to
    // is in the copy.
    std::vector<std::string> Received() const
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return received_;
    }

private:
    void Serve()
    {
        const std::unique_ptr<Socket> connection = listener_.Accept();
        if (!connection)
            return;
        const int client = connection->Handle();
        size_t next = 0;
        auto reply = [&] {
            if (next < replies_.size()) {
                const std::string& r = replies_[next++];
                (void)::send(client, r.data(), r.size(), MSG_NOSIGNAL);
            }
        };
        reply();
        std::string line;
        char c;
        while (::recv(client, &c, 1, 0) == 1) {
            line += c;
            if (c == '\n') {
                {
                    std::lock_guard<std::mutex> hold(mutex_);
                    received_.push_back(line);
                }
                line.clear();
                reply();
            }
        }
    }

    std::vector<std::string> replies_;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;  // guarded by mutex_
    testsupport::LoopbackListener listener_;  // closed after the thread is joined
    std::thread thread_;
};

}  // namespace mailtest
