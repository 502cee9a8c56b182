// Configuration variables: the vocabulary with its defaults, the value rules
// checked before a page's new value is stored, the effects applied after it
// is stored, and the write-back that follows.

#include "server/ConfigVariables.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ConfigFile.h"
#include "base/ErrorNumbers.h"
#include "base/Keywords.h"
#include "base/Text.h"
#include "dbactions/DataSourceElement.h"
#include "metatags/KeywordTexts.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/ServerStanza.h"
#include "variables/Scopes.h"
#include "variables/VariableLookup.h"
#include "variables/VariableStore.h"

namespace {


// Largest dataSourceLife taken as it is; anything above becomes
// kDataSourceLifeFallback.
constexpr uint32_t kDataSourceLifeMax = 1193046;
constexpr uint32_t kDataSourceLifeFallback = 331;
constexpr uint32_t kReturnDepthMax = 100;
// 2 to the power of 31. ScanUnsigned wraps negative numbers, so "-5" arrives as 4294967291 and a
// test against this limit refuses it together with numbers that are too large.
constexpr uint32_t kSignedLimit = 0x80000000u;
constexpr uint32_t kCurrencyCharMax = 3;

constexpr char kDsConfigPrefix[] = "dsConfig";
// Must stay the length of kDsConfigPrefix without its terminating zero, because IsDsConfigName
// compares that many characters.
constexpr uint32_t kDsConfigPrefixLength = 8;

// How a default is made.
enum class DefaultKind : uint8_t {
    None,        // no default
    Text,        // the text as it stands
    WordTrue,    // the value word "true" of the name list
    WordFalse,   // the value word "false"
    ConfigPath,  // the text as a file of the configuration directory
    StanzaPath,  // the text and the server stanza name, in the directory
    LogDir,      // as StanzaPath, and the directory is created
    HeaderFile,  // the default header file name, in the directory
    UserName,    // the user name of the process
};

// What a page's change of the setting does.
enum class Rule : uint8_t {
    Accept,           // stored and written back, nothing else
    Refuse,           // stored, neither applied nor written back
    ProcessSide,      // handled by the process side of the server object
    LoggingLevel,
    DebugMode,
    Results,
    DateFormat,
    TimeFormat,
    TimestampFormat,
    Cache,
    CacheIncludeFiles,
    VariableTimeout,
    DataSourceLife,
    UserKey,
    AltUserKey,
    CacheSize,
    ItemBufferSize,
    OneChar,
    Currency,
    TrueFalse,
    ReturnDepth,
    QueryTimeout,
    DsConfig,
    DataSourceLoginKey,
};

// What is known about one configuration name. The text is set for the kinds Text, ConfigPath,
// StanzaPath and LogDir and is null for the others, so code that reads it must look at the kind
// first.
struct Setting {
    ConfigNameIndex name;
    DefaultKind kind;
    const char* text;
    Rule rule;
};

using DK = DefaultKind;

// Every record of the name list, in list order.
constexpr Setting kSettings[] = {
    {kConfigLoggingLevel, DK::Text, "NoLogging", Rule::LoggingLevel},
    {kConfigNoLogging, DK::None, nullptr, Rule::Refuse},
    {kConfigLogLevel1, DK::None, nullptr, Rule::Refuse},
    {kConfigLogLevel2, DK::None, nullptr, Rule::Refuse},
    {kConfigLogLevel3, DK::None, nullptr, Rule::Refuse},
    {kConfigLogLevel4, DK::None, nullptr, Rule::Refuse},
    {kConfigLogToResults, DK::Text, "FALSE", Rule::Accept},
    {kConfigTrue, DK::None, nullptr, Rule::Refuse},
    {kConfigFalse, DK::None, nullptr, Rule::Refuse},
    {kConfigDateFormat, DK::Text, "%m/%d/%Y", Rule::DateFormat},
    {kConfigTimeFormat, DK::Text, "%H:%M:%S", Rule::TimeFormat},
    {kConfigTimestampFormat, DK::Text, "%m/%d/%Y %H:%M:%S", Rule::TimestampFormat},
    {kConfigMaxSessions, DK::None, nullptr, Rule::Refuse},
    {kConfigCache, DK::WordTrue, nullptr, Rule::Cache},
    {kConfigVariableTimeout, DK::Text, "30", Rule::VariableTimeout},
    {kConfigDataSourceLife, DK::Text, "30", Rule::DataSourceLife},
    {kConfigHttpHeader, DK::None, nullptr, Rule::Accept},
    {kConfigEncodeResults, DK::Text, "true", Rule::Accept},
    {kConfigUserKey, DK::Text, kBuiltInUserKey, Rule::UserKey},
    {kConfigAltuserKey, DK::Text, "<@CGIPARAM CLIENT_IP>", Rule::AltUserKey},
    {kConfigResults, DK::None, nullptr, Rule::Results},
    {kConfigCacheSize, DK::Text, "2000000", Rule::CacheSize},
    {kConfigItemBufferSize, DK::Text, "65535", Rule::ItemBufferSize},
    {kConfigPostArgFilter, DK::Text, "", Rule::Accept},
    {kConfigCookieHeader, DK::None, nullptr, Rule::Accept},
    {kConfigDecimalChar, DK::Text, ".", Rule::OneChar},
    {kConfigThousandsChar, DK::Text, ",", Rule::OneChar},
    {kConfigDBdecimalChar, DK::Text, ".", Rule::OneChar},
    {kConfigCurrencyChar, DK::Text, "$", Rule::Currency},
    {kConfigAPrefix, DK::Text, "<TABLE BORDER=\"1\">", Rule::Accept},
    {kConfigASuffix, DK::Text, "</TABLE>", Rule::Accept},
    {kConfigRPrefix, DK::Text, "<TR>", Rule::Accept},
    {kConfigRSuffix, DK::Text, "</TR>", Rule::Accept},
    {kConfigCPrefix, DK::Text, "<TD>", Rule::Accept},
    {kConfigCSuffix, DK::Text, "</TD>", Rule::Accept},
    {kConfigDefaultScope, DK::Text, "user", Rule::Accept},
    {kConfigCDelim, DK::Text, ",", Rule::Accept},
    {kConfigRDelim, DK::Text, ";", Rule::Accept},
    {kConfigDomainScopeKey, DK::Text, kBuiltInDomainScopeKey, Rule::Accept},
    {kConfigStripChars, DK::Text, "true", Rule::TrueFalse},
    {kConfigResultSet, DK::None, nullptr, Rule::Accept},
    {kConfigDebugMode, DK::Text, "AppFileSetting", Rule::DebugMode},
    {kConfigAppFileSetting, DK::None, nullptr, Rule::Refuse},
    {kConfigForceOn, DK::None, nullptr, Rule::Refuse},
    {kConfigForceOff, DK::None, nullptr, Rule::Refuse},
    {kConfigVariableTimeoutTrigger, DK::None, nullptr, Rule::Refuse},
    {kConfigJavaScriptSwitch, DK::Text, "on", Rule::Accept},
    {kConfigJavaSwitch, DK::Text, "on", Rule::Accept},
    {kConfigExternalSwitch, DK::Text, "on", Rule::Accept},
    {kConfigMailSwitch, DK::Text, "on", Rule::Accept},
    {kConfigFileReadSwitch, DK::Text, "on", Rule::Accept},
    {kConfigFileWriteSwitch, DK::Text, "on", Rule::Accept},
    {kConfigFileDeleteSwitch, DK::Text, "on", Rule::Accept},
    {kConfigPassThroughSwitch, DK::Text, "on", Rule::Accept},
    {kConfigDocsSwitch, DK::Text, "on", Rule::Accept},
    {kConfigPerlSwitch, DK::None, nullptr, Rule::Accept},
    {kConfigMailServer, DK::Text, "127.0.0.1", Rule::Accept},
    {kConfigMailPort, DK::Text, "25", Rule::Accept},
    {kConfigMailDefaultFrom, DK::UserName, nullptr, Rule::Accept},
    {kConfigConfigPasswd, DK::Text, "", Rule::Accept},
    {kConfigPersistentRestart, DK::Text, "true", Rule::Accept},
    {kConfigStartupUrl, DK::Text, "", Rule::Accept},
    {kConfigShutdownUrl, DK::Text, "", Rule::Accept},
    {kConfigStartstopTimeout, DK::Text, "60", Rule::Accept},
    {kConfigMaxHeapSize, DK::None, nullptr, Rule::Accept},
    {kConfigCrontabFile, DK::Text, "", Rule::Accept},
    {kConfigReturnDepth, DK::Text, "20", Rule::ReturnDepth},
    {kConfigMaxActions, DK::Text, "0", Rule::Accept},
    {kConfigQueryTimeout, DK::Text, "300", Rule::QueryTimeout},
    {kConfigValidHosts, DK::Text, "127.0.0.1", Rule::ProcessSide},
    {kConfigListenerPort, DK::Text, "18100", Rule::ProcessSide},
    {kConfigEnableZarvoUserDocs, DK::None, nullptr, Rule::ProcessSide},
    {kConfigHeaderFile, DK::HeaderFile, nullptr, Rule::Accept},
    {kConfigDefaultErrorFile, DK::ConfigPath, "error.htx", Rule::Accept},
    {kConfigVarCachePath, DK::StanzaPath, "variables.", Rule::Accept},
    {kConfigLibraryPath, DK::None, nullptr, Rule::ProcessSide},
    {kConfigTimeoutHtml, DK::ConfigPath, "timeout.html", Rule::Accept},
    {kConfigLogDir, DK::LogDir, "log.", Rule::Accept},
    {kConfigPidFile, DK::None, nullptr, Rule::ProcessSide},
    {kConfigThreadPoolSize, DK::Text, "20", Rule::Accept},
    {kConfigNoSQLEncoding, DK::WordFalse, nullptr, Rule::TrueFalse},
    {kConfigTransactionBlocking, DK::WordTrue, nullptr, Rule::Accept},
    {kConfigStaticNumericChars, DK::WordTrue, nullptr, Rule::Accept},
    {kConfigUserAgent, DK::Text, "", Rule::Accept},
    {kConfigDsConfig, DK::None, nullptr, Rule::DsConfig},
    {kConfigLockConfig, DK::WordFalse, nullptr, Rule::Refuse},
    {kConfigCacheIncludeFiles, DK::WordTrue, nullptr, Rule::CacheIncludeFiles},
    {kConfigDsConfigFile, DK::Text, "", Rule::DsConfig},
    {kConfigZCFSearchPath, DK::Text, "<@APPFILEPATH>;<@CLASSFILEPATH>;/Zarvo2000/ZCF/",
     Rule::Refuse},
    {kConfigSecureObjectList, DK::None, nullptr, Rule::Refuse},
    {kConfigObjectConfigFile, DK::ConfigPath, "objects.ini", Rule::Refuse},
    {kConfigCustomTagsPath, DK::ConfigPath, "CustomTags", Rule::Refuse},
    {kConfigAbsolutePathPrefix, DK::Text, "", Rule::Refuse},
    {kConfigApplicationSwitch, DK::Text, "on", Rule::Accept},
    {kConfigAppConfigFile, DK::ConfigPath, "applications.ini", Rule::Refuse},
    {kConfigDomainConfigFile, DK::ConfigPath, "domains.ini", Rule::Refuse},
    {kConfigCustomScopeSwitch, DK::Text, "off", Rule::Accept},
    {kConfigRequestQueueLimit, DK::Text, "0", Rule::Accept},
    {kConfigMonitorListenerPort, DK::None, nullptr, Rule::Refuse},
    {kConfigMonitorValidHosts, DK::None, nullptr, Rule::Refuse},
    {kConfigMonitorPassword, DK::None, nullptr, Rule::Refuse},
    {kConfigDataSourceLoginKey, DK::Text, "", Rule::DataSourceLoginKey},
};
// This checks the number of records only. Their order must be kept by hand, because FindSetting
// goes by position: two swapped records would give each name the other's default and rule.
static_assert(std::size(kSettings) == kConfigNameKeywordCount);

// Null for a name outside the list. The result points into the constant table, so it stays valid
// and nobody frees it.
const Setting* FindSetting(const CText& name)
{
    const int32_t index = FindConfigName(name);
    // FindConfigName counts from 1 and keeps 0 for "not found", hence the shift by one.
    return index > 0 ? &kSettings[index - 1] : nullptr;
}

// The level of a loggingLevel word (ignoring case); -1 for any other text.
int32_t LoggingLevelOf(const CText& value)
{
    // Relies on the five level words standing one after another in ConfigNameIndex, beginning with
    // kConfigNoLogging. The word at kConfigNoLogging + 2 is therefore level 2.
    for (int32_t level = 0; level <= 4; ++level)
        if (IsConfigName(value, static_cast<ConfigNameIndex>(kConfigNoLogging + level)))
            return level;
    return -1;
}

bool IsDebugModeWord(const CText& value)
{
    return IsConfigName(value, kConfigAppFileSetting) || IsConfigName(value, kConfigForceOn) ||
           IsConfigName(value, kConfigForceOff);
}

bool IsTrueFalseWord(const CText& value)
{
    return IsConfigName(value, kConfigTrue) || IsConfigName(value, kConfigFalse);
}

// The time-out rule: a number below 2^31 that is no accident of a text
// without digits (0 only when the text says 0). The text becomes the
// number.
bool NormaliseTimeout(CText& value, uint32_t& minutes)
{
    // Whatever follows the digits is dropped when the text is rewritten: "45 min" gives 45 and the
    // text "45".
    ScanUnsigned(value, minutes);
    if (minutes >= kSignedLimit)
        return false;
    // ScanUnsigned also leaves 0 for a text without a number, so the first character decides: "0"
    // passes, while "abc" and the empty text are refused.
    if (minutes == 0 && (value.IsEmpty() || value.GetString()[0] != '0'))
        return false;
    value.AssignULong(minutes);
    return true;
}

// A positive whole number below 2^31 written as such ("2.5", "0" and
// letters are refused).
bool IsPositiveWholeNumber(const CText& value, uint32_t& number)
{
    // Written this way round, the test also refuses NaN, which strtod returns for the text "nan"
    // and which compares false with everything.
    const double real = std::strtod(value.GetString(), nullptr);
    if (!(real > 0))
        return false;
    ScanUnsigned(value, number);
    // The two readings must agree. "2.5" reads as 2.5 and 2, "1e3" as 1000 and 1, so both are
    // refused; "3000000000" agrees but is above the limit.
    return number >= 1 && number < kSignedLimit && static_cast<double>(number) == real;
}

// Rewrites the text and returns the same number, so the stored and the applied value cannot
// differ. It never refuses: a text without a number becomes 0.
uint32_t NormaliseDataSourceLife(CText& value)
{
    uint32_t life = 0;
    ScanUnsigned(value, life);
    // Too large a value is replaced, not cut to the maximum: 1193046 stays, 1193047 becomes 331.
    // "-1" wraps to 4294967295 and becomes 331 as well.
    if (life > kDataSourceLifeMax)
        life = kDataSourceLifeFallback;
    value.AssignULong(life);
    return life;
}

void CutToFirstChar(CText& value)
{
    if (!value.IsEmpty())
        value.KeepRange(0, 1);
}

void NormaliseCurrency(CText& value)
{
    if (value.IsEmpty())
        return;
    // Blanks go before the length is checked, so that they take up none of the three places: "
    // USDX" is kept as "USD".
    value.TrimBlanks(false);
    value.TrimBlanks(true);
    if (value.GetCharCount() > kCurrencyCharMax)
        value.KeepRange(0, kCurrencyCharMax);
}

void NormaliseReturnDepth(CText& value)
{
    uint32_t depth = 0;
    ScanUnsigned(value, depth);
    // Only a depth above the maximum changes the text: "250" becomes "100", and so does "-1",
    // which wraps to a large number. Any other text is kept as written, even one without digits.
    if (depth > kReturnDepthMax)
        value.AssignULong(kReturnDepthMax);
}

bool EqualsTrue(const CText& value)
{
    return value.IsEqualString("true");
}

}  // namespace

// ---- Vocabulary -------------------------------------------------------------

const CText& ConfigName(ConfigNameIndex index)
{
    return KeywordText(kKeywordConfigNames, index);
}

// Returns the position counted from 1, or 0 when the name is not in the list. The first match
// wins.
int32_t FindConfigName(const CText& name)
{
    for (int32_t index = 1; index <= kConfigNameKeywordCount; ++index) {
        const CText& word = KeywordText(kKeywordConfigNames, index);
        // An empty word in the list is passed over; otherwise an empty name would be taken for
        // that record.
        if (!word.IsEmpty() && name.IsEqualText(word))
            return index;
    }
    return 0;
}

bool IsConfigName(const CText& name, ConfigNameIndex index)
{
    const CText& word = ConfigName(index);
    // The same guard for a single word. Without it an empty value would pass a word check such as
    // IsTrueFalseWord whenever the list lacked the word.
    return !word.IsEmpty() && name.IsEqualText(word);
}

// Matches by prefix and ignores case, so dsConfigFile and a name such as DSCONFIG7 count as well
// as dsConfig itself. This is how names without a record in kSettings are still accepted as data
// source settings.
bool IsDsConfigName(const CText& name)
{
    const uint32_t length = std::min(name.GetCharCount(), kDsConfigPrefixLength);
    const char* text = name.GetString();
    for (uint32_t i = 0; i < length; ++i)
        if (UpperCaseChar(text[i]) != UpperCaseChar(kDsConfigPrefix[i]))
            return false;
    return true;
}

void GetBuiltInHttpHeader(CText& text)
{
    LoadTypedResourceText(kTypedTextHttp, kTypedTextHttpHeader, text);
}

uint32_t ConfigKeyCount()
{
    return kConfigKeyKeywordCount;
}

// n counts from 0, the keyword list from 1. These keys are a list of their own, not positions in
// kSettings, so a key has to go through FindSetting by its text to reach its record.
const CText& ConfigKeyAt(uint32_t n)
{
    return KeywordText(kKeywordConfigKeys, static_cast<int32_t>(n) + 1);
}

// SetDefaultConfiguration passes over these keys, so that no system variable is made for them.
// They have no default in kSettings either, and would otherwise be stored as empty texts.
bool IsKeyWithoutDefault(const CText& key)
{
    return IsConfigName(key, kConfigEnableZarvoUserDocs) || IsConfigName(key, kConfigMaxHeapSize) ||
           IsConfigName(key, kConfigMaxSessions) || IsConfigName(key, kConfigPidFile);
}

// Reads a decimal number at the start of the text and ignores what follows it. Returns false with
// value 0 when there are no digits; several callers look only at the value and so treat such a
// text as 0.
bool ScanUnsigned(const CText& text, uint32_t& value)
{
    value = 0;
    const char* p = text.GetString();
    const char* end = p + text.GetCharCount();
    // Skips the space and the control characters from tab to carriage return, the usual C white
    // space.
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // A sign alone, as in "+" or "-x", is not a number.
    if (p == end || *p < '0' || *p > '9')
        return false;
    uint64_t number = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + static_cast<uint64_t>(*p - '0');
        // Testing after each digit keeps the 64-bit sum from overflowing however long the text is.
        // "4294967296" gives UINT32_MAX; the return comes before the sign is applied, so a
        // negative number of that size gives UINT32_MAX too.
        if (number > UINT32_MAX) {
            value = UINT32_MAX;
            return true;
        }
    }
    value = static_cast<uint32_t>(number);
    // Unsigned wrap-around, as strtoul does it: "-1" becomes 4294967295. Callers with an upper
    // limit rely on this to catch negative numbers.
    if (negative)
        value = 0u - value;
    return true;
}

void GetProcessUserName(CText& name)
{
    // Emptied first, so that a failed lookup leaves an empty name and not the caller's old text.
    name.Empty();
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit; 16384 bytes is then the first try.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // ERANGE means the buffer was too small for the record. It is doubled until the record fits or
    // it has reached 1 MiB, which takes six rounds from 16384; any other result ends the loop at
    // once.
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // On success pw_name points into buffer, so the name must be taken before the buffer goes
    // away.
    if (found != nullptr && found->pw_name != nullptr)
        name.AssignString(found->pw_name);
}

// ---- Defaults ---------------------------------------------------------------

void TQueryApplication::SetSystemVariable(const CText& name, const CText& value)
{
    // Goes to the store directly, without IsValidConfigValue or CheckConfigVariable. The caller
    // must pass a value that already keeps the rules, and no effect on the running server is
    // triggered here.
    permanentStore.SetScalarData(nullptr, name.GetString(), kSystemScopeKey, value.GetString(),
                                 value.GetCharCount(), 0, nullptr);
}

CText TQueryApplication::GetDefaultConfigValue(uint32_t n)
{
    // Stays empty for an index past the end, a key without a record and a kind without a default;
    // the caller gets no other sign of these cases.
    CText value;
    if (n >= ConfigKeyCount())
        return value;
    const Setting* setting = FindSetting(ConfigKeyAt(n));
    if (setting == nullptr)
        return value;

    // The kinds that name a file fill this in and leave the switch by break; the path is then made
    // in one place below. The other kinds return from within the switch.
    CText file;
    switch (setting->kind) {
    case DK::None:
        return value;
    case DK::Text:
        value.AssignString(setting->text);
        return value;
    case DK::WordTrue:
        // Taken from the name list, so that the default is the very word that IsConfigName
        // compares with later.
        return ConfigName(kConfigTrue);
    case DK::WordFalse:
        return ConfigName(kConfigFalse);
    case DK::UserName:
        GetProcessUserName(value);
        return value;
    case DK::HeaderFile:
        LoadResourceText(kKeywordDefaultFiles, 4, file);
        break;
    case DK::ConfigPath:
        file.AssignString(setting->text);
        break;
    case DK::StanzaPath:
    case DK::LogDir:
        file.AssignString(setting->text);
        // With the stanza name "main", "log." becomes "log.main", so servers with different
        // stanzas in one configuration directory keep their files apart.
        file.AppendText(GetServerStanzaName());
        break;
    }
    // Without a configuration directory there is no path to give (start-up
    // stops before this in practice).
    if (!LocateConfigFile(file.GetString(), value))
        return CText();
    // Asking for this default therefore has a side effect on the disk. The process's umask still
    // narrows the mode.
    if (setting->kind == DK::LogDir)
        ::mkdir(value.GetString(), 0777);  // an existing directory is fine
    return value;
}

void TQueryApplication::SetDefaultConfiguration()
{
    for (uint32_t n = 0; n < ConfigKeyCount(); ++n) {
        const CText& key = ConfigKeyAt(n);
        // A key whose record has no default, but which is not excluded here, is stored as an empty
        // text.
        if (!IsKeyWithoutDefault(key))
            SetSystemVariable(key, GetDefaultConfigValue(n));
    }
    // The header's default is a resource, not a text in kSettings. Storing it after the loop makes
    // it replace the empty text the loop would leave if httpHeader is among the keys.
    CText header;
    GetBuiltInHttpHeader(header);
    SetSystemVariable(ConfigName(kConfigHttpHeader), header);
}

// ---- Value rules ------------------------------------------------------------

bool TQueryApplication::IsValidConfigValue(TQueryThread* /*thread*/, const CText& name,
                                           CText& value)
{
    // Judges the value and may also rewrite it in place, so the caller must go on with the changed
    // text. It touches neither the server nor the request; the effects belong to
    // CheckConfigVariable.
    const Setting* setting = FindSetting(name);
    // Without a record only the data source settings are valid, and their values are not examined.
    if (setting == nullptr)
        return IsDsConfigName(name);

    uint32_t number = 0;
    switch (setting->rule) {
    case Rule::LoggingLevel:
        return LoggingLevelOf(value) >= 0;
    case Rule::DebugMode:
        return IsDebugModeWord(value);
    case Rule::VariableTimeout:
    case Rule::QueryTimeout:
        // The number is not needed here; what counts is that the text has been reduced to it.
        return NormaliseTimeout(value, number);
    case Rule::DataSourceLife:
        // The rules that only normalise cannot fail: they bend the value into range and accept it.
        NormaliseDataSourceLife(value);
        return true;
    case Rule::UserKey:
    case Rule::AltUserKey:
        return !value.IsEmpty();
    case Rule::CacheSize:
    case Rule::ItemBufferSize:
        return IsPositiveWholeNumber(value, number);
    case Rule::OneChar:
        CutToFirstChar(value);
        return true;
    case Rule::Currency:
        NormaliseCurrency(value);
        return true;
    case Rule::TrueFalse:
        return IsTrueFalseWord(value);
    case Rule::ReturnDepth:
        NormaliseReturnDepth(value);
        return true;
    // Refuse and ProcessSide end here too and pass. They are held back only in
    // CheckConfigVariable, whose false keeps the setting from being applied and written back.
    default:
        return true;
    }
}

// ---- Apply ------------------------------------------------------------------

bool TQueryThread::CheckConfigVariable(const CText& name, CText& value)
{
    // Applies the new value to the running server or to this request. The result tells
    // SetConfigVariable whether to go on to the write-back, so false can also mean that the
    // setting is simply not handled here.
    TQueryApplication* app = Server();
    const Setting* setting = FindSetting(name);
    if (app == nullptr || setting == nullptr)
        return app != nullptr && IsDsConfigName(name);

    uint32_t number = 0;
    switch (setting->rule) {
    case Rule::Accept:
    case Rule::DsConfig:
    // Nothing has to be applied for these. The depth is not cut here; that is done by
    // IsValidConfigValue.
    case Rule::ReturnDepth:
        return true;
    case Rule::Refuse:
    case Rule::ProcessSide:
        return false;
    case Rule::LoggingLevel: {
        const int32_t level = LoggingLevelOf(value);
        if (level < 0) {
            ReportError(errnum::kInvalidValue, &name);
            return false;
        }
        // Set before the file is closed, so that WriteLogLine, which returns at once at level 0,
        // does not open it again. When the level rises later, the next line written reopens the
        // file.
        app->SetLoggingLevel(level);
        if (level == 0)
            app->CloseLogFile();
        return true;
    }
    case Rule::DebugMode:
        return IsDebugModeWord(value);
    case Rule::Results:
        // This one acts on the request, not on the server: the value replaces the output gathered
        // so far.
        output = value;
        return true;
    case Rule::DateFormat:
        app->OnDateFormatChanged(value);
        return true;
    case Rule::TimeFormat:
        app->OnTimeFormatChanged(value);
        return true;
    case Rule::TimestampFormat:
        app->OnTimestampFormatChanged(value);
        return true;
    case Rule::Cache: {
        // Any text that does not equal "true" counts as off; there is no refusal for a mistyped
        // word.
        const bool on = EqualsTrue(value);
        app->SetCaching(on);
        // The row goes to the request's debug rows and is added only when logging is on for this
        // request. Switching the cache on is not reported.
        if (!on && GetLoggingLevel() > 0)
            AddDebugRow(CText("[Warning] Caching is off, caches have been flushed."));
        return true;
    }
    case Rule::CacheIncludeFiles: {
        const bool on = EqualsTrue(value);
        app->SetIncludeCaching(on);
        if (GetLoggingLevel() > 0)
            AddDebugRow(CText(on ? "[INFO] Include Files will be cached"
                                 : "[INFO] Include Files will not be cached"));
        return true;
    }
    case Rule::VariableTimeout:
        // Run again because the number is needed. A text normalised before gives the same result,
        // since "45" reads as 45 and is written back as "45".
        if (!NormaliseTimeout(value, number))
            return false;
        app->SetVariableTimeout(number);
        return true;
    case Rule::QueryTimeout:
        if (!NormaliseTimeout(value, number))
            return false;
        // Called on the class and not through app, so the limit is not bound to one server object.
        TQueryApplication::SetQueryTimeout(number);
        return true;
    case Rule::DataSourceLife:
        app->SetDataSourceLife(NormaliseDataSourceLife(value));
        return true;
    case Rule::UserKey:
    case Rule::AltUserKey: {
        // Tested here as well as in IsValidConfigValue, and here the page is also told by an
        // error.
        if (value.IsEmpty()) {
            ReportError(errnum::kInvalidValue, &name);
            return false;
        }
        CText& copy = setting->rule == Rule::UserKey ? userKeySetting : altuserKeySetting;
        if (copy.IsEqualText(value)) {
            copy = value;
            userKeyCache.Empty();
        }
        return true;
    }
    case Rule::CacheSize:
        // Checked before the call, so the server object is only given sizes from 1 to 2147483647.
        if (!IsPositiveWholeNumber(value, number))
            return false;
        app->SetCacheSize(number);
        return true;
    case Rule::ItemBufferSize:
        if (!IsPositiveWholeNumber(value, number))
            return false;
        app->SetItemBufferSize(number);
        return true;
    case Rule::OneChar:
        // Only the text is shaped; no copy of it is kept on the server object here.
        CutToFirstChar(value);
        return true;
    case Rule::Currency:
        NormaliseCurrency(value);
        return true;
    case Rule::TrueFalse:
        return IsTrueFalseWord(value);
    case Rule::DataSourceLoginKey:
        SetDataSourceLoginKey(value);
        return true;
    }
    // Each rule has its case above, and the switch has no default, so a compiler that checks enum
    // switches can point out a newly added rule. Until it gets a case, such a rule ends here and
    // is not written back.
    return false;
}

// Runs the effects and then writes the configuration back. True means that the write-back was
// reached; false means another kind of variable, a value that was not applied or a locked
// configuration.
bool TQueryApplication::SetConfigVariable(TQueryThread* thread, const CText& name, CText& value)
{
    if (!IsConfigVariable(name, CText(kScopeSystem)))
        return false;
    // Without a request there is nobody to run the effects, so the value goes on to the write-back
    // unapplied.
    if (thread != nullptr && !thread->CheckConfigVariable(name, value))
        return false;
    // The lock stops only the write-back. The effects have already run, so a change can hold for
    // the running server without reaching the configuration files.
    if (configLocked)
        return false;
    if (IsDsConfigName(name)) {
        // dsConfigFile is written back with the server's configuration and with the data source
        // settings, in this order; the other dsConfig names concern the data source settings
        // alone.
        if (IsConfigName(name, kConfigDsConfigFile))
            SaveConfiguration(thread);
        SaveDataSourceConfig(thread);
        return true;
    }
    SaveConfiguration(thread);
    return true;
}

// Copies the setting into configLocked, which is what SetConfigVariable looks at. A later change
// of the variable has no effect until this runs again.
void TQueryApplication::ReadConfigLockSetting()
{
    // Stays empty when the variable is not set, which leaves the configuration unlocked; so do
    // "True" and "1".
    CText value;
    GetVariableText(nullptr, ConfigName(kConfigLockConfig), CText(kScopeSystem), value);
    // Exactly these two spellings: a lock is not switched on by accident.
    configLocked = value.IsEqualDataCase(CText("true"), true) ||
                   value.IsEqualDataCase(CText("TRUE"), true);
}
