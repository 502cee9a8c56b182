// The server stanza of zvserver.ini: made to exist, filled, applied to the
// system scope and the cached settings, and written back.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "server/ConfigVariables.h"
#include "tests/server/ConfigFixture.h"

using namespace configfixture;

namespace {

// Adds nothing to ConfigFixture but a name for the suite. GoogleTest builds a new fixture object
// for each TEST_F, so a test has to bring up its own server with Start or StartWith, or write the
// file itself before it calls EnsureServerStanza.
class ServerStanzaTest : public ConfigFixture {};

TEST_F(ServerStanzaTest, FirstStartCreatesTheFileWithTheStanzaListed)
{
    Start();
    EXPECT_TRUE(ServerStanzaFile().IsNewStanza());
    const std::string text = dir.Read("zvserver.ini");
    // Position 0 matters here: the directory stanza has to be the first thing in the file, with
    // the server's name as a key without a value and a blank line behind it.
    EXPECT_EQ(0u, text.find("[Zarvo Definitions]\nTest Server=\n\n")) << text;
    // Keys upper case and sorted.
    EXPECT_NE(std::string::npos, text.find("ABSOLUTEPATHPREFIX=\nALTUSERKEY=<@CGIPARAM CLIENT_IP>\n"));
    EXPECT_EQ(std::string::npos, text.find("LOCKCONFIG"));
    const std::string log = dir.Log();
    EXPECT_NE(std::string::npos, log.find("Creating configuration file " + dir.File("zvserver.ini")));
    EXPECT_NE(std::string::npos, log.find("Adding stanza Test Server in configuration file"));
}

TEST_F(ServerStanzaTest, AnExistingStanzaGetsItsMissingKeysAndKeepsEverythingElse)
{
    // One stanza holds the awkward cases together: a key in lower case, an unknown key, an empty
    // value, a key given twice, and two keys that must not be taken from the file. The stanza
    // Other shares THREADPOOLSIZE, so a write to the wrong stanza would show.
    StartWith("[Zarvo Definitions]\nOther=\nTest Server=\n\n"
              "[Other]\nTHREADPOOLSIZE=5\n\n"
              "[Test Server]\nthreadpoolsize=7\nEXTRAKEY=kept\nCACHESIZE=\nMAILPORT=2525\n"
              "MAILPORT=2626\nHTTPHEADER=X-Bad: 1\nDSCONFIG=nope\n\n");
    EXPECT_FALSE(ServerStanzaFile().IsNewStanza());
    Entries stanza = ServerStanzaOnDisk();
    // Filled in: the keys that were missing, with their defaults.
    EXPECT_EQ("30", Value(stanza, "VARIABLETIMEOUT"));
    EXPECT_EQ(std::string("<none>"), Value(stanza, "LOCKCONFIG"));
    // Not added again under another spelling, and loaded under its own.
    EXPECT_EQ(std::string("<none>"), Value(stanza, "THREADPOOLSIZE"));
    // Keys are matched without regard to case. Had the fill-in compared exact spellings,
    // THREADPOOLSIZE would have been added beside threadpoolsize.
    EXPECT_EQ("7", Value(stanza, "threadpoolsize"));
    EXPECT_EQ("7", System("threadPoolSize"));
    EXPECT_EQ("threadpoolsize", StoredName("threadPoolSize"));
    // An unknown key becomes a system variable.
    EXPECT_EQ("kept", System("EXTRAKEY"));
    // An empty value sets nothing; no defaults are written for an existing stanza.
    EXPECT_EQ(std::string("<none>"), System("cacheSize"));
    // An empty CACHESIZE is not the same as a missing one. The key is present, so no default is
    // filled in, and the cached size is 250000 rather than the 2000000 of a stanza without the
    // key.
    EXPECT_EQ(250000u, app->cacheSize);
    // The first of two entries counts.
    EXPECT_EQ("2525", System("mailPort"));
    // Neither header nor dsConfig comes from the stanza.
    EXPECT_EQ(0u, System("httpHeader").find("Content-Type: text/html"));
    EXPECT_EQ(std::string("<none>"), System("dsConfig"));
    // Other servers' stanzas are left alone.
    Entries other;
    ASSERT_TRUE(ReadStanza(dir.File("zvserver.ini"), kServerDirectoryStanza, "Other", other));
    EXPECT_EQ("5", Value(other, "THREADPOOLSIZE"));

    // A rewrite updates the entry under its own spelling and writes the
    // unknown key back.
    Put("threadPoolSize", "9");
    // Put changes the system variable and leaves the file alone; the 9 reaches the disk through
    // this call. The stanza is read again afterwards because the entries held so far are from
    // before the rewrite.
    ASSERT_TRUE(app->SaveConfiguration(nullptr));
    stanza = ServerStanzaOnDisk();
    EXPECT_EQ("9", Value(stanza, "threadpoolsize"));
    EXPECT_EQ(std::string("<none>"), Value(stanza, "THREADPOOLSIZE"));
    EXPECT_EQ("kept", Value(stanza, "EXTRAKEY"));
    ASSERT_TRUE(ReadStanza(dir.File("zvserver.ini"), kServerDirectoryStanza, "Other", other));
    EXPECT_EQ("5", Value(other, "THREADPOOLSIZE"));
}

TEST_F(ServerStanzaTest, LongValuesAreCutTo255Characters)
{
    // With 300 characters given, the last 45 are dropped and the rest is still stored; the value
    // is not refused as a whole.
    StartWith("[Zarvo Definitions]\nTest Server=\n\n[Test Server]\nUSERAGENT=" +
              std::string(300, 'a') + "\n\n");
    EXPECT_EQ(std::string(255, 'a'), System("userAgent"));
}

TEST_F(ServerStanzaTest, StanzaValuesAreNormalisedAndStoredWhateverTheVerdict)
{
    StartWith("[Zarvo Definitions]\nTest Server=\n\n[Test Server]\nRETURNDEPTH=500\n"
              "DECIMALCHAR=,.\nSTRIPCHARS=yes\n\n");
    // 500 is brought down to 100, and of the two characters in DECIMALCHAR the first stays.
    // STRIPCHARS is stored as written.
    EXPECT_EQ("100", System("returnDepth"));
    EXPECT_EQ(",", System("decimalChar"));
    EXPECT_EQ("yes", System("stripChars"));
}

// The settings the server caches when the stanza is applied.
TEST_F(ServerStanzaTest, CachedSettingsFollowTheStartUpRules)
{
    // One row gives the lines of the stanza and the cached values expected from them. Keys a row
    // leaves out are filled in with their defaults before the stanza is applied.
    struct Case {
        const char* entries;
        bool caching;
        int32_t level;
        uint32_t cacheSize;
        uint32_t itemBuffer;
        uint32_t queryTimeout;
        int32_t variableTimeout;
    };
    // VARIABLETIMEOUT is given in minutes and cached in seconds: 5 becomes 300, and the default 30
    // becomes 1800, as does the unreadable "soon". Sizes that are too small or out of range fall
    // back to fixed values: 1000 and 3000000000 both give a cache size of 250000, 100 and -5 an
    // item buffer of 2048. A query time-out of 0 is kept as 0, while "abc" gives 300.
    const Case cases[] = {
        {"", true, 0, 2000000, 65535, 300, 1800},
        {"CACHE=TRUE\nLOGGINGLEVEL=loglevel3\nCACHESIZE=300000\nITEMBUFFERSIZE=4096\n"
         "QUERYTIMEOUT=60\nVARIABLETIMEOUT=5\n",
         true, 3, 300000, 4096, 60, 300},
        {"CACHE=no\nLOGGINGLEVEL=Verbose\nCACHESIZE=1000\nITEMBUFFERSIZE=100\n"
         "QUERYTIMEOUT=abc\nVARIABLETIMEOUT=soon\n",
         false, 0, 250000, 2048, 300, 1800},
        {"CACHESIZE=3000000000\nITEMBUFFERSIZE=-5\nQUERYTIMEOUT=0\n", true, 0, 250000, 2048, 0,
         1800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        // The file of the previous row goes first, so no entry filled in for that row can reach
        // this one.
        std::filesystem::remove(dir.File("zvserver.ini"));
        StartWith(std::string("[Zarvo Definitions]\nTest Server=\n\n[Test Server]\n") + c.entries +
                  "\n");
        EXPECT_EQ(c.caching, app->cachingOn);
        EXPECT_TRUE(app->includeCachingOn);
        EXPECT_EQ(c.level, app->loggingLevel);
        EXPECT_EQ(c.cacheSize, app->cacheSize);
        EXPECT_EQ(c.itemBuffer, app->itemBufferSize);
        EXPECT_EQ(c.queryTimeout, TQueryApplication::GetQueryTimeout());
        EXPECT_EQ(c.variableTimeout, app->expiringStore.defaultTimeout);
    }
}

TEST_F(ServerStanzaTest, ReloadKeepsValuesOfRemovedKeysAndRestoresTheBuiltInHeader)
{
    Start();
    Put("httpHeader", "X-Page: 1");
    std::string text = dir.Read("zvserver.ini");
    // The 11 is the length of "MAILPORT=25". If the entry were not in the file, find would give
    // npos and replace would throw, so the test cannot go on with an unchanged file.
    text.replace(text.find("MAILPORT=25"), 11, "MAILPORT=26");
    const size_t at = text.find("MAILSERVER=127.0.0.1\n");
    text.erase(at, std::strlen("MAILSERVER=127.0.0.1\n"));
    dir.Write("zvserver.ini", text);

    // A reload takes two steps in this order: the stanza is read from the edited file, then
    // applied to the system variables and the cached settings.
    ASSERT_TRUE(EnsureServerStanza(nullptr, kStanzaName));
    EXPECT_FALSE(ServerStanzaFile().IsNewStanza());
    app->ApplyServerStanza();
    EXPECT_EQ("26", System("mailPort"));
    EXPECT_EQ("127.0.0.1", System("mailServer"));
    EXPECT_EQ(0u, System("httpHeader").find("Content-Type: text/html"));
}

TEST_F(ServerStanzaTest, AFileThatDoesNotParseIsNeverReplaced)
{
    // The second stanza header lacks its closing bracket, which makes the whole file unreadable
    // although the directory stanza above it is well formed.
    const std::string broken = "[Zarvo Definitions]\nTest Server=\n\n[Test Server\nKEY=1\n";
    dir.Write("zvserver.ini", broken);
    EXPECT_FALSE(EnsureServerStanza(nullptr, kStanzaName));
    EXPECT_EQ(broken, dir.Read("zvserver.ini"));
}

TEST_F(ServerStanzaTest, AnEmptyFileIsCreatedAfresh)
{
    // A file of no length counts as a missing one, in contrast to a file with text that does not
    // parse.
    dir.Write("zvserver.ini", "");
    ASSERT_TRUE(EnsureServerStanza(nullptr, kStanzaName));
    EXPECT_TRUE(ServerStanzaFile().IsNewStanza());
    EXPECT_EQ(0u, dir.Read("zvserver.ini").find("[Zarvo Definitions]\nTest Server=\n"));
}

TEST_F(ServerStanzaTest, WithoutAConfigurationDirectoryNothingIsWritten)
{
    std::filesystem::remove_all(dir.Path());
    EXPECT_FALSE(EnsureServerStanza(nullptr, kStanzaName));
    EXPECT_FALSE(std::filesystem::exists(dir.File("zvserver.ini")));
}

TEST_F(ServerStanzaTest, AFailedRewriteLogsAndKeepsTheFile)
{
    Start();
    const std::string before = dir.Read("zvserver.ini");
    // The file turns into something the rewrite cannot read back.
    std::filesystem::rename(dir.File("zvserver.ini"), dir.File("saved.ini"));
    // A directory under the file's name makes reading and writing fail whatever account runs the
    // test, which a change of permissions would not do for root.
    std::filesystem::create_directory(dir.File("zvserver.ini"));
    EXPECT_FALSE(app->SaveConfiguration(nullptr));
    EXPECT_NE(std::string::npos, dir.Log().find("Could not write configuration file."));
    // Removes an empty directory and throws on one with content, so anything the failed rewrite
    // had left inside would fail the test here.
    std::filesystem::remove(dir.File("zvserver.ini"));
    EXPECT_EQ(before, dir.Read("saved.ini"));
}

}  // namespace
