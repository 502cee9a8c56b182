// The test program's entry: the subsystems register their kinds once, as
// the server program does at start-up, then every test runs.
#include <gtest/gtest.h>

#include "server/Subsystems.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    RegisterAllSubsystems();
    return RUN_ALL_TESTS();
}
