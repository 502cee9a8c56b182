#pragma once
// Sends the server log to a file in a temporary directory with logging on, and
// puts the process-wide log state back afterwards.

#include <string>

#include "base/Log.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace testsupport {

class LogCapture {
public:
    LogCapture() : m_wasOn(IsLoggingOn())
    {
        EXPECT_TRUE(OpenLogFile(m_dir.File("log").c_str()));
        SetLoggingOn(true);
    }
    ~LogCapture()
    {
        SetLoggingOn(m_wasOn);
        SetLogDescriptor(2);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const { return m_dir.Read("log"); }

private:
    TempDir m_dir;
    bool m_wasOn;
};

}  // namespace testsupport
