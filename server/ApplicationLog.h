#pragma once
// TApplicationLogFile: the open application log ("Zarvo.log" in the log
// directory), owned by the server object (TQueryApplication, whose log
// members are in server/ApplicationLog.cpp).
//
// The file is opened by its absolute path in append mode, created mode 0600
// when missing. Each line is handed over whole and goes out in one write, so
// it lands at the end of the file in one piece, whoever else appends.
//
// No lock of its own: the server object's callers hold the process-wide lock.

#include <cstdint>
#include <ctime>
#include <string>

class TApplicationLogFile {
public:
    TApplicationLogFile() = default;
    ~TApplicationLogFile() { Close(); }

    TApplicationLogFile(const TApplicationLogFile&) = delete;
    TApplicationLogFile& operator=(const TApplicationLogFile&) = delete;

    // Opens path for appending and remembers openedAt; closes what was open
    // before. False (nothing open) when the file cannot be opened.
    bool Open(const std::string& path, std::time_t openedAt);
    // Writes the bytes at the end of the file; false when not all went out.
    bool Write(const char* bytes, uint32_t length);
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    std::time_t OpenedAt() const { return openedAt_; }

private:
    int fd_ = -1;
    std::string path_;
    std::time_t openedAt_ = 0;
};
