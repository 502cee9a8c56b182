// The environment of External DLL tests, set before any test runs and
// inherited by every process the test program starts (the server, the hosts):
// the host program built by this tree, and a state file through which the test
// tree's target libraries share what they saw between the host that calls
// them and the test that reads them (tests/datasources/ext_target).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class ExternalDllTestEnvironment {
public:
    ExternalDllTestEnvironment()
        : state_((std::filesystem::temp_directory_path() /
                  ("zarvo-ext-target-" + std::to_string(::getpid())))
                     .string())
    {
        ::unlink(state_.c_str());
        ::setenv("ZARVO_EXTDLL_HOST", ZARVO_EXTDLL_HOST_PROGRAM, 0);
        ::setenv("ZARVO_EXT_TARGET_STATE", state_.c_str(), 1);
    }
    ~ExternalDllTestEnvironment() { ::unlink(state_.c_str()); }

private:
    std::string state_;
};

const ExternalDllTestEnvironment environment;

}  // namespace
