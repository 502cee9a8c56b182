// The vocabulary of configuration variables: every name with its stanza
// key and default, as a fresh server writes them into the system scope and
// into a new server stanza.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "server/ConfigVariables.h"
#include "tests/server/ConfigFixture.h"

using namespace configfixture;

namespace {

// Default markers: the configuration directory with its '/', the process
// user, and the two texts that are no default at all.
constexpr char kDir[] = "<dir>";
// Expand compares this marker with the whole value, whereas kDir is matched as a prefix with a
// file name after it.
constexpr char kUser[] = "<user>";
// The tests compare this text directly with the results of System and Value, so it has to match
// what those two return for an entry that is absent.
constexpr char kNone[] = "<none>";

// One expected entry of the vocabulary. A row without a key is checked only as a name and for its
// value in the system scope; a row with a key is also checked against the stanza on disk and
// counted against the server's key list.
struct Row {
    const char* name;
    const char* key;       // nullptr: no stanza key
    // An empty string is a real default, stored as an empty value, and differs from kNone:
    // postArgFilter has "" and is written to a new stanza, while maxSessions has kNone and is not.
    const char* value;     // the default; kNone: never written
    // Separate from value because a variable can have a default and still stay out of the stanza:
    // lockConfig is "false" in the system scope and absent on disk.
    bool inNewStanza;      // written into a new server stanza
};

// name, key, default, in a new stanza.
const Row kVocabulary[] = {
    {"loggingLevel", "LOGGINGLEVEL", "NoLogging", true},
    {"NoLogging", nullptr, kNone, false},
    {"LogLevel1", nullptr, kNone, false},
    {"LogLevel2", nullptr, kNone, false},
    {"LogLevel3", nullptr, kNone, false},
    {"LogLevel4", nullptr, kNone, false},
    {"logToResults", "LOGTORESULTS", "FALSE", true},
    {"true", nullptr, kNone, false},
    {"false", nullptr, kNone, false},
    {"dateFormat", "DATEFORMAT", "%m/%d/%Y", true},
    {"timeFormat", "TIMEFORMAT", "%H:%M:%S", true},
    {"timestampFormat", "TIMESTAMPFORMAT", "%m/%d/%Y %H:%M:%S", true},
    {"maxSessions", "MAXSESSIONS", kNone, false},
    {"cache", "CACHE", "true", true},
    {"variableTimeout", "VARIABLETIMEOUT", "30", true},
    {"dataSourceLife", "DATASOURCELIFE", "30", true},
    {"encodeResults", "ENCODERESULTS", "true", true},
    {"userKey", "USERKEY", "<@USERREFERENCE>", true},
    {"altuserKey", "ALTUSERKEY", "<@CGIPARAM CLIENT_IP>", true},
    {"results", nullptr, kNone, false},
    {"cacheSize", "CACHESIZE", "2000000", true},
    {"itemBufferSize", "ITEMBUFFERSIZE", "65535", true},
    {"postArgFilter", "POSTARGFILTER", "", true},
    {"decimalChar", "DECIMALCHAR", ".", true},
    {"thousandsChar", "THOUSANDSCHAR", ",", true},
    {"DBdecimalChar", "DBDECIMALCHAR", ".", true},
    {"currencyChar", "CURRENCYCHAR", "$", true},
    {"APrefix", "APREFIX", "<TABLE BORDER=\"1\">", true},
    {"ASuffix", "ASUFFIX", "</TABLE>", true},
    {"RPrefix", "RPREFIX", "<TR>", true},
    {"RSuffix", "RSUFFIX", "</TR>", true},
    {"CPrefix", "CPREFIX", "<TD>", true},
    {"CSuffix", "CSUFFIX", "</TD>", true},
    {"DefaultScope", "DEFAULTSCOPE", "user", true},
    {"CDelim", "CDELIM", ",", true},
    {"RDelim", "RDELIM", ";", true},
    {"domainScopeKey", "DOMAINSCOPEKEY", "<@CIPHER action=hash str=<@LOWER <@DOMAIN>>>", true},
    {"stripChars", "STRIPCHARS", "true", true},
    {"resultSet", nullptr, kNone, false},
    {"debugMode", "DEBUGMODE", "AppFileSetting", true},
    {"AppFileSetting", nullptr, kNone, false},
    {"ForceOn", nullptr, kNone, false},
    {"ForceOff", nullptr, kNone, false},
    {"variableTimeoutTrigger", nullptr, kNone, false},
    {"javaScriptSwitch", "JAVASCRIPTSWITCH", "on", true},
    {"javaSwitch", "JAVASWITCH", "on", true},
    {"externalSwitch", "EXTERNALSWITCH", "on", true},
    {"mailSwitch", "MAILSWITCH", "on", true},
    {"fileReadSwitch", "FILEREADSWITCH", "on", true},
    {"fileWriteSwitch", "FILEWRITESWITCH", "on", true},
    {"fileDeleteSwitch", "FILEDELETESWITCH", "on", true},
    {"passThroughSwitch", "PASSTHROUGHSWITCH", "on", true},
    {"docsSwitch", "DOCSSWITCH", "on", true},
    {"perlSwitch", nullptr, kNone, false},
    {"mailServer", "MAILSERVER", "127.0.0.1", true},
    {"mailPort", "MAILPORT", "25", true},
    {"mailDefaultFrom", "MAILDEFAULTFROM", kUser, true},
    {"configPasswd", "CONFIGPASSWD", "", true},
    {"persistentRestart", "PERSISTENTRESTART", "true", true},
    {"startupUrl", "STARTUPURL", "", true},
    {"shutdownUrl", "SHUTDOWNURL", "", true},
    {"startstopTimeout", "STARTSTOPTIMEOUT", "60", true},
    {"maxHeapSize", "MAXHEAPSIZE", kNone, false},
    {"crontabFile", "CRONTABFILE", "", true},
    {"returnDepth", "RETURNDEPTH", "20", true},
    {"maxActions", "MAXACTIONS", "0", true},
    {"queryTimeout", "QUERYTIMEOUT", "300", true},
    {"validHosts", "VALIDHOSTS", "127.0.0.1", true},
    {"listenerPort", "LISTENERPORT", "18100", true},
    {"enableZarvoUserDocs", "ENABLEZARVOUSERDOCS", kNone, false},
    {"headerFile", "HEADERFILE", "<dir>Header.htx", true},
    {"defaultErrorFile", "DEFAULTERRORFILE", "<dir>error.htx", true},
    {"varCachePath", "VARCACHEPATH", "<dir>variables.Test Server", true},
    {"LibraryPath", nullptr, kNone, false},
    {"timeoutHtml", "TIMEOUTHTML", "<dir>timeout.html", true},
    {"logDir", "LOGDIR", "<dir>log.Test Server", true},
    {"pidFile", "PIDFILE", kNone, false},
    {"threadPoolSize", "THREADPOOLSIZE", "20", true},
    {"noSQLEncoding", "NOSQLENCODING", "false", true},
    {"transactionBlocking", "TRANSACTIONBLOCKING", "true", true},
    {"staticNumericChars", "STATICNUMERICCHARS", "true", true},
    {"userAgent", "USERAGENT", "", true},
    {"dsConfig", nullptr, kNone, false},
    // Kept in the system scope but never written back.
    {"lockConfig", "LOCKCONFIG", "false", false},
    {"cacheIncludeFiles", "CACHEINCLUDEFILES", "true", true},
    {"dsConfigFile", "DSCONFIGFILE", "", true},
    {"ZCFSearchPath", "ZCFSEARCHPATH", "<@APPFILEPATH>;<@CLASSFILEPATH>;/Zarvo2000/ZCF/", true},
    {"secureObjectList", nullptr, kNone, false},
    {"objectConfigFile", "OBJECTCONFIGFILE", "<dir>objects.ini", true},
    {"customTagsPath", "CUSTOMTAGSPATH", "<dir>CustomTags", true},
    {"absolutePathPrefix", "ABSOLUTEPATHPREFIX", "", true},
    {"applicationSwitch", "APPLICATIONSWITCH", "on", true},
    {"appConfigFile", "APPCONFIGFILE", "<dir>applications.ini", true},
    {"domainConfigFile", "DOMAINCONFIGFILE", "<dir>domains.ini", true},
    {"CustomScopeSwitch", "CUSTOMSCOPESWITCH", "off", true},
    {"requestQueueLimit", "REQUESTQUEUELIMIT", "0", true},
    {"MonitorListenerPort", nullptr, kNone, false},
    {"monitorValidHosts", nullptr, kNone, false},
    {"monitorPassword", nullptr, kNone, false},
    {"dataSourceLoginKey", "DATASOURCELOGINKEY", "", true},
};

// Turns a table default into the text expected on this machine, since the configuration directory
// and the process user are known only at run time. The caller handles kNone itself, so it does not
// reach this function.
std::string Expand(const std::string& value, const std::string& dir)
{
    // The expected name comes from the same GetProcessUserName that the last ConfigVariablesTest
    // case checks against the environment, so this row tests where the name is stored, not whether
    // it is right.
    if (value == kUser) {
        CText user;
        GetProcessUserName(user);
        return Str(user);
    }
    // With a start position of 0, rfind can match only at the very beginning, so defaults such as
    // "<TD>" or "<@USERREFERENCE>" pass through unchanged. For "<dir>Header.htx" the marker is cut
    // off and the result is the directory, a '/' and "Header.htx".
    if (value.rfind(kDir, 0) == 0)
        return dir + "/" + value.substr(std::strlen(kDir));
    return value;
}

class ConfigVariablesTest : public ConfigFixture {};

// Walks the table and checks four views of each variable against it: the name lookup, the system
// scope, the stored spelling and the stanza on disk. The closing count catches a key that the
// server knows but the table lacks.
TEST_F(ConfigVariablesTest, EveryNameHasItsKeyAndDefaultInAFreshServer)
{
    Start();
    const Entries stanza = ServerStanzaOnDisk();
    // Counts the rows that have a key, for the comparison with ConfigKeyCount after the loop.
    uint32_t keyed = 0;
    for (const Row& row : kVocabulary) {
        SCOPED_TRACE(row.name);
        // A result of 0 counts as not found here, so a valid name has to give a positive number.
        EXPECT_GT(FindConfigName(CText(row.name)), 0) << "not a configuration name";
        EXPECT_TRUE(app->IsConfigVariable(CText(row.name), CText("system")));
        // Wrapping kNone in std::string makes this a comparison of characters; two plain char
        // pointers would be compared by address.
        const std::string expected =
            row.value == std::string(kNone) ? kNone : Expand(row.value, dir.Path());
        EXPECT_EQ(expected, System(row.name));
        // The remaining checks need a stanza key, and row.key is null here.
        if (row.key == nullptr)
            continue;
        ++keyed;
        // Defaults are stored under the key's own spelling.
        if (expected != kNone) {
            EXPECT_EQ(row.key, StoredName(row.name));
        }
        // For a key left out of new stanzas the entry must be absent, even if the system scope has
        // a value for it.
        EXPECT_EQ(row.inNewStanza ? expected : kNone, Value(stanza, row.key));
    }
    // A key added to the server without a row here makes this fail, as does a keyed row the server
    // no longer has.
    EXPECT_EQ(ConfigKeyCount(), keyed);
    // The built-in header is in the system scope, never in the stanza.
    EXPECT_EQ("Content-Type: text/html<@CRLF><@SETCOOKIES><@USERREFERENCECOOKIE><@CRLF>",
              System("httpHeader"));
    EXPECT_EQ(kNone, Value(stanza, "HTTPHEADER"));
    // Once the server has started, the directory named by the LOGDIR default has to exist, not
    // just the setting.
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("log.Test Server")));
}

// Ties GetDefaultConfigValue, which takes a position, to the values a fresh server holds. System
// is asked by stanza key here and by variable name in the test above; the two spellings differ
// only in letter case.
TEST_F(ConfigVariablesTest, DefaultsByKeyPosition)
{
    Start();
    // Every position of the key list, and one past it.
    for (uint32_t n = 0; n < ConfigKeyCount(); ++n) {
        const CText& key = ConfigKeyAt(n);
        SCOPED_TRACE(Str(key));
        // A key without a default yields an empty text from GetDefaultConfigValue but kNone from
        // System, so the two cannot be compared directly. The empty text alone does not tell such
        // a key from one whose default is empty, like POSTARGFILTER.
        if (IsKeyWithoutDefault(key))
            EXPECT_EQ("", Str(app->GetDefaultConfigValue(n)));
        else
            EXPECT_EQ(System(key.GetString()), Str(app->GetDefaultConfigValue(n)));
    }
    EXPECT_EQ("", Str(app->GetDefaultConfigValue(ConfigKeyCount())));
}

TEST_F(ConfigVariablesTest, ProcessUserNameIsTheEffectiveUser)
{
    CText name;
    GetProcessUserName(name);
    EXPECT_FALSE(name.IsEmpty());
    const char* login = std::getenv("USER");
    // USER may be unset, and it need not name the effective user when the effective and real ids
    // differ, so the name is compared only when neither applies.
    if (login != nullptr && ::geteuid() == ::getuid()) {
        EXPECT_EQ(login, Str(name));
    }
}

// Pins down the scanning rules: leading blanks and a sign are accepted, reading stops at the first
// character that is not a digit, and a text without leading digits fails.
TEST(ScanUnsignedTest, ReadsAsDecimalScanDoes)
{
    struct Case {
        const char* text;
        bool parsed;
        uint32_t value;
    };
    // Two cases reach 4294967295 by different routes. "-1" is negated modulo 2^32, while
    // 99999999999 is too large and is held at the maximum; wrapping it would give 1215752191
    // instead.
    const Case cases[] = {
        {"007", true, 7},          {"  42abc", true, 42}, {"+5", true, 5},
        {"-1", true, 4294967295u}, {"", false, 0},        {"abc", false, 0},
        {"99999999999", true, 4294967295u},               {"2.5", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from 123 shows that a failed scan also writes the result: "" and "abc" must
        // leave 0, not the old value.
        uint32_t value = 123;
        EXPECT_EQ(c.parsed, ScanUnsigned(CText(c.text), value));
        EXPECT_EQ(c.value, value);
    }
}

}  // namespace
