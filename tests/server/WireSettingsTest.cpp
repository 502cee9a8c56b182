// The wire settings of the server stanza: read once at start, each within
// its range, and a bad value keeps what is in force and says so in the log.
#include <gtest/gtest.h>

#include <string>

#include "base/Socket.h"
#include "metatags/KeywordTexts.h"
#include "server/ServerStanza.h"
#include "server/UnixApplication.h"
#include "server/WireProtocol.h"
#include "support/ConfigDir.h"

namespace {

constexpr char kStanzaName[] = "Wire Settings";

class WireSettings : public ::testing::Test {
protected:
    void SetUp() override { LoadKeywordTexts(); }
    void TearDown() override
    {
        SetListenBacklog(1024);
        SetWireLimits(WireLimits{});
    }

    // Applies a stanza holding the given key lines.
    void Apply(const std::string& lines)
    {
        dir_.Write("zvserver.ini", std::string("[Zarvo Definitions]\n") + kStanzaName + "=\n\n[" +
                                       kStanzaName + "]\n" + lines);
        ASSERT_TRUE(EnsureServerStanza(nullptr, kStanzaName));
        TUnixApplication server;
        server.ApplyWireSettings();
    }

    testsupport::ConfigDir dir_;
};

TEST_F(WireSettings, KeysOfTheStanzaSetTheBacklogAndTheRequestLimits)
{
    Apply("LISTENBACKLOG=77\nREQUESTREADTIMEOUT=5\nMAXREQUESTBYTES=4096\n"
          "PENDINGREQUESTBYTES=1048576\nRESPONSEWRITETIMEOUT=7\n");
    EXPECT_EQ(77, ListenBacklog());
    const WireLimits limits = GetWireLimits();
    EXPECT_EQ(5000, limits.readTimeoutMilliseconds);
    EXPECT_EQ(7000, limits.writeTimeoutMilliseconds);
    EXPECT_EQ(4096, limits.maxRequestBytes);
    EXPECT_EQ(1048576, limits.pendingBudgetBytes);
    // Limits without a key of their own are left alone.
    EXPECT_EQ(WireLimits{}.maxArguments, limits.maxArguments);
}

TEST_F(WireSettings, AbsentOrBadValuesKeepTheDefaultsAndAreLogged)
{
    Apply("LISTENBACKLOG=0\nREQUESTREADTIMEOUT=ten\nMAXREQUESTBYTES=99999999999999999999\n");
    EXPECT_EQ(1024, ListenBacklog());
    const WireLimits limits = GetWireLimits();
    EXPECT_EQ(WireLimits{}.readTimeoutMilliseconds, limits.readTimeoutMilliseconds);
    EXPECT_EQ(WireLimits{}.maxRequestBytes, limits.maxRequestBytes);
    EXPECT_EQ(WireLimits{}.pendingBudgetBytes, limits.pendingBudgetBytes);
    const std::string log = dir_.Log();
    EXPECT_NE(std::string::npos, log.find("LISTENBACKLOG is not a number from 1 to 65535"));
    EXPECT_NE(std::string::npos, log.find("REQUESTREADTIMEOUT is not a number"));
    EXPECT_NE(std::string::npos, log.find("MAXREQUESTBYTES is not a number"));
    EXPECT_EQ(std::string::npos, log.find("PENDINGREQUESTBYTES"));
}

TEST_F(WireSettings, ZeroReadTimeoutMeansNoDeadline)
{
    Apply("REQUESTREADTIMEOUT=0\n");
    EXPECT_EQ(0, GetWireLimits().readTimeoutMilliseconds);
}

}  // namespace
