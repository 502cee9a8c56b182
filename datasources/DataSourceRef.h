// DataSourceRef: the data-source reference every database action holds. It
// describes the data source twice, as the development and as the deployment
// data source, with the switch UseDevelopmentDataSource saying which of the
// two a connection uses; the kind 'dflt' makes the action use the default
// data source of its application file instead.
//
// A plain record held by value inside its action, which owns it and every
// text in it. Loaded actions are shared by all requests: the record is only
// written while a file is read, and at run time only under the process-wide
// lock (see TSourceSpecification::GetDataSourceInfo).
//
// Invariant: no login text holds a NUL before its end; the login setters
// cut a text at its first NUL.
#pragma once

#include <cstdint>

#include "base/Text.h"

// Kind codes of the data sources a database action can name.
inline constexpr uint32_t kSourceKindOdbc = 0x6F646263u;      // 'odbc'
inline constexpr uint32_t kSourceKindMvql = 0x6D76716Cu;      // 'mvql'
inline constexpr uint32_t kSourceKindOracle = 0x6F636920u;    // 'oci '
inline constexpr uint32_t kSourceKindFileMaker = 0x464D506Du; // 'FMPm'
inline constexpr uint32_t kSourceKindDam = 0x64616D20u;       // 'dam '
inline constexpr uint32_t kSourceKindDefault = 0x64666C74u;   // 'dflt'

// The type word of a kind: "Default", "DAM", "FileMaker", "Oracle",
// "Morvalent.SQL" or "ODBC"; null for any other code.
const char* SourceKindTypeName(uint32_t kind);
// The kind of a type word (letter case ignored); withDefault admits
// "Default". 0 for any other text.
uint32_t SourceKindFromTypeName(const CText& name, bool withDefault);

struct DataSourceRef {
    DataSourceRef() = default;
    DataSourceRef(const DataSourceRef&) = default;
    DataSourceRef& operator=(const DataSourceRef&) = default;

    // Equal texts (letter case counting) of name, DBMS, host, database and
    // development login, the same switch and, while it is 0, the same
    // deployment fields. Kinds make two records unequal only when other's
    // kind is 0 and this one's is not 'dflt': a reader always leaves a
    // kind, so a zero kind is one stored on purpose.
    bool IsEqual(const DataSourceRef& other) const;
    // Copies every field of other.
    void Assign(const DataSourceRef& other) { *this = other; }

    // Login setters; null or empty empties the field, and a text is cut at
    // its first NUL.
    void SetDeploymentUserName(const char* text);
    void SetDeploymentPassword(const char* text);
    void SetUserName(const char* text);
    void SetPassword(const char* text);
    void SetDeploymentUserName(const CText& text);
    void SetDeploymentPassword(const CText& text);
    void SetUserName(const CText& text);
    void SetPassword(const CText& text);

    // UseDevelopmentDataSource := 1 when both logins agree, letter case
    // ignored; else 0.
    void SetUseDevelopmentFromLogins();

    uint32_t Kind = kSourceKindDefault;
    // The name the application file knows the data source by; the key of
    // the action's data-source dependency.
    CText DataSourceName;
    // Development connection name (for ODBC the DSN) and database text.
    CText Host;
    CText Database;
    CText DeploymentUserName;
    CText DeploymentPassword;
    CText DBMS;
    CText DeploymentDatabase;
    // The deployment data source's type word, kept as text.
    CText DeploymentType;
    CText DeploymentHost;
    CText UserName;
    CText Password;
    uint32_t UseDevelopmentDataSource = 1;
};

// text cut at its first NUL, if it holds one.
void CutAtFirstNul(CText& text);
