// The keyword table and the typed text table: the built-in vocabulary of the
// server (tag names, attribute names, configuration names and stanza keys,
// CGI field names, error class names, default file names) and the built-in
// pages, looked up by (category, index) and by (four-character type, id).
//
// Both tables are constant and compiled in; the lookups are linear scans that
// take the first matching row and may be called from any thread. A miss
// leaves the caller's text pointer untouched and, while logging is on, writes
// a RESOURCE line to the server log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class CText;

// One keyword: its category, its index (from 1 within the category) and its
// NUL-terminated text.
struct KeywordRow {
    int32_t category;
    int32_t index;
    const char* text;
};

// One built-in text named by a four-character type code and an id.
struct TypedTextRow {
    uint32_t type;
    int32_t id;
    const char* text;
};

// Keyword categories.
enum KeywordCategory : int32_t {
    kKeywordDebugWarnings = 10001,     // index 2: the low-memory debug warning
    kKeywordDefaultFiles = 10002,      // default file and preference names
    kKeywordProductName = 10003,
    kKeywordDatabaseLink = 10004,      // link name and its command scripts
    kKeywordFileMakerCodes = 10010,
    kKeywordCgiFields = 12800,         // the 24 CGI request field names
    kKeywordTags = 12900,              // meta tag names and tag words (index 165 unused)
    kKeywordConfigNames = 12901,       // configuration names and their value words
    kKeywordTagAttributes = 12902,
    kKeywordConfigKeys = 12903,        // stanza keys of the server stanza
    kKeywordReference = 12904,         // 1 "@__REF", 2 "NONE"
    kKeywordDataSourceKeys = 12905,
    kKeywordClassFileHandler = 12906,
    kKeywordDataSourceStatus = 12907,  // @DATASOURCESTATUS columns
    kKeywordConnectionStatus = 12908,  // @CONNECTIONS columns
    kKeywordDomainKeys = 12909,
    kKeywordObjectRuleKeys = 12910,
    kKeywordObjectRules = 12911,
    kKeywordErrorClasses = 13000,      // 1 "Internal" .. 6 "Perl"
    kKeywordCalcMessages = 14000,
};

// Type codes of the typed text table ('html' and 'http' read big-endian).
constexpr uint32_t kTypedTextHtml = 0x68746D6Cu;
constexpr uint32_t kTypedTextHttp = 0x68747470u;

// Ids of the typed texts.
enum TypedTextId : int16_t {
    kTypedTextErrorPage = 0,       // 'html': the built-in error page
    kTypedTextNotViewable = 1,     // 'html': an application file asked for as a document
    kTypedTextTimeoutPage = 2,     // 'html': "Request Timed Out"
    kTypedTextHttpHeader = 128,    // 'http': the default HTTP header template
};

// The rows themselves, in table order (KeywordTable.cpp).
std::span<const KeywordRow> KeywordTableRows();
std::span<const TypedTextRow> TypedTextTableRows();

// Stores the text of the first row of (category, index) in *text. Category
// and index are compared as 32-bit numbers after sign extension. A miss
// leaves *text as it was and logs
// "Failed to get string resource (resID = %d, index = %d)" under RESOURCE.
void LookupKeywordText(int16_t category, int16_t index, const char** text);

// The same over the typed text table; the miss line is
// "Failed to get string resource resType = %d, resID = %d" with the type code
// printed as a signed number.
void LookupTypedText(uint32_t type, int16_t id, const char** text);

// Assign the text of a keyword or typed text; a miss leaves the text empty.
void LoadResourceText(int16_t category, int16_t index, CText& text);
void LoadTypedResourceText(uint32_t type, int16_t id, CText& text);
