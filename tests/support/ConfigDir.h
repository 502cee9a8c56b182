#pragma once
// A temporary installation: ZARVO_HOME points at a temporary directory whose
// key store names its "cfg" folder as the configuration directory. The log
// goes to a file of its own with logging on. Everything is put back when the
// object goes.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/ConfigFile.h"
#include "platform/Registry.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace testsupport {

class ConfigDir {
public:
    ConfigDir()
    {
        const char* old = std::getenv("ZARVO_HOME");
        m_hadHome = old != nullptr;
        if (old != nullptr)
            m_oldHome = old;
        ::setenv("ZARVO_HOME", m_dir.Path().c_str(), 1);
        std::filesystem::create_directory(Path());
        platform::RegistryKey key;
        EXPECT_EQ(0, key.Create(kConfigurationKeyPath));
        EXPECT_EQ(0, key.WriteText("Path", Path()));
    }
    ~ConfigDir()
    {
        if (m_hadHome)
            ::setenv("ZARVO_HOME", m_oldHome.c_str(), 1);
        else
            ::unsetenv("ZARVO_HOME");
    }
    ConfigDir(const ConfigDir&) = delete;
    ConfigDir& operator=(const ConfigDir&) = delete;

    // The configuration directory, without a trailing '/'.
    std::string Path() const { return m_dir.File("cfg"); }
    // A file of the configuration directory.
    std::string File(const std::string& name) const { return Path() + "/" + name; }
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        return m_dir.Write("cfg/" + name, bytes);
    }
    std::string Read(const std::string& name) const { return m_dir.Read("cfg/" + name); }
    std::string Log() const { return m_log.Text(); }

private:
    TempDir m_dir;
    LogCapture m_log;
    bool m_hadHome = false;
    std::string m_oldHome;
};

}  // namespace testsupport
