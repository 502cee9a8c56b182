// The vocabulary of configuration variables: the names (keyword category
// 12901, value words included), their stanza keys (category 12903) and
// defaults, and the rules a value must follow. The operations themselves
// are members of TQueryApplication (server/QueryApplication.h) and, for the
// apply step of one request, of TQueryThread.
//
// A configuration word is named in code by its index here, never by a
// second copy of its text.
#pragma once

#include <cstdint>

class CText;

// Indices of keyword category 12901, in list order.
enum ConfigNameIndex : int32_t {
    kConfigLoggingLevel = 1,
    kConfigNoLogging = 2,
    kConfigLogLevel1 = 3,
    kConfigLogLevel2 = 4,
    kConfigLogLevel3 = 5,
    kConfigLogLevel4 = 6,
    kConfigLogToResults = 7,
    kConfigTrue = 8,
    kConfigFalse = 9,
    kConfigDateFormat = 10,
    kConfigTimeFormat = 11,
    kConfigTimestampFormat = 12,
    kConfigMaxSessions = 13,
    kConfigCache = 14,
    kConfigVariableTimeout = 15,
    kConfigDataSourceLife = 16,
    kConfigHttpHeader = 17,
    kConfigEncodeResults = 18,
    kConfigUserKey = 19,
    kConfigAltuserKey = 20,
    kConfigResults = 21,
    kConfigCacheSize = 22,
    kConfigItemBufferSize = 23,
    kConfigPostArgFilter = 24,
    kConfigCookieHeader = 25,
    kConfigDecimalChar = 26,
    kConfigThousandsChar = 27,
    kConfigDBdecimalChar = 28,
    kConfigCurrencyChar = 29,
    kConfigAPrefix = 30,
    kConfigASuffix = 31,
    kConfigRPrefix = 32,
    kConfigRSuffix = 33,
    kConfigCPrefix = 34,
    kConfigCSuffix = 35,
    kConfigDefaultScope = 36,
    kConfigCDelim = 37,
    kConfigRDelim = 38,
    kConfigDomainScopeKey = 39,
    kConfigStripChars = 40,
    kConfigResultSet = 41,
    kConfigDebugMode = 42,
    kConfigAppFileSetting = 43,
    kConfigForceOn = 44,
    kConfigForceOff = 45,
    kConfigVariableTimeoutTrigger = 46,
    kConfigJavaScriptSwitch = 47,
    kConfigJavaSwitch = 48,
    kConfigExternalSwitch = 49,
    kConfigMailSwitch = 50,
    kConfigFileReadSwitch = 51,
    kConfigFileWriteSwitch = 52,
    kConfigFileDeleteSwitch = 53,
    kConfigPassThroughSwitch = 54,
    kConfigDocsSwitch = 55,
    kConfigPerlSwitch = 56,
    kConfigMailServer = 57,
    kConfigMailPort = 58,
    kConfigMailDefaultFrom = 59,
    kConfigConfigPasswd = 60,
    kConfigPersistentRestart = 61,
    kConfigStartupUrl = 62,
    kConfigShutdownUrl = 63,
    kConfigStartstopTimeout = 64,
    kConfigMaxHeapSize = 65,
    kConfigCrontabFile = 66,
    kConfigReturnDepth = 67,
    kConfigMaxActions = 68,
    kConfigQueryTimeout = 69,
    kConfigValidHosts = 70,
    kConfigListenerPort = 71,
    kConfigEnableZarvoUserDocs = 72,
    kConfigHeaderFile = 73,
    kConfigDefaultErrorFile = 74,
    kConfigVarCachePath = 75,
    kConfigLibraryPath = 76,
    kConfigTimeoutHtml = 77,
    kConfigLogDir = 78,
    kConfigPidFile = 79,
    kConfigThreadPoolSize = 80,
    kConfigNoSQLEncoding = 81,
    kConfigTransactionBlocking = 82,
    kConfigStaticNumericChars = 83,
    kConfigUserAgent = 84,
    kConfigDsConfig = 85,
    kConfigLockConfig = 86,
    kConfigCacheIncludeFiles = 87,
    kConfigDsConfigFile = 88,
    kConfigZCFSearchPath = 89,
    kConfigSecureObjectList = 90,
    kConfigObjectConfigFile = 91,
    kConfigCustomTagsPath = 92,
    kConfigAbsolutePathPrefix = 93,
    kConfigApplicationSwitch = 94,
    kConfigAppConfigFile = 95,
    kConfigDomainConfigFile = 96,
    kConfigCustomScopeSwitch = 97,
    kConfigRequestQueueLimit = 98,
    kConfigMonitorListenerPort = 99,
    kConfigMonitorValidHosts = 100,
    kConfigMonitorPassword = 101,
    // The installation's key for logins stored in application files; a
    // secret, masked wherever settings are listed.
    kConfigDataSourceLoginKey = 102,
};

// The built-in domainScopeKey: the MD5 hash of the lower-cased domain.
inline constexpr const char* kBuiltInDomainScopeKey = "<@CIPHER action=hash str=<@LOWER <@DOMAIN>>>";

// The text of a configuration name (empty before the keyword texts load).
const CText& ConfigName(ConfigNameIndex index);
// The index of the name (letter case ignored); 0 when it is no record of
// the name list.
int32_t FindConfigName(const CText& name);
// Whether name equals the configuration name, ignoring case.
bool IsConfigName(const CText& name, ConfigNameIndex index);
// Names that count as dsConfig names: the name and "dsConfig" agree,
// ignoring case, over the name's first eight characters (all of it when
// shorter).
bool IsDsConfigName(const CText& name);

// The built-in HTTP header template.
void GetBuiltInHttpHeader(CText& text);

// Number of stanza keys (category 12903).
uint32_t ConfigKeyCount();
// The n-th (from 0) stanza key; empty past the end.
const CText& ConfigKeyAt(uint32_t n);
// Keys that never get a default and are never added to a stanza.
bool IsKeyWithoutDefault(const CText& key);

// A text read as sscanf's "%u" reads it: blanks, an optional sign, digits.
// false when there are no digits (value is then 0). A minus sign wraps the
// number as an unsigned 32-bit value; numbers past 32 bits give 4294967295.
bool ScanUnsigned(const CText& text, uint32_t& value);

// The user name of the process (empty when it cannot be read).
void GetProcessUserName(CText& name);
