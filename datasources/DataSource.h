// What the server core asks of a data source, and the kind names of the
// data-source kinds. The data sources themselves (ODBC, Oracle, mail,
// external, command line, Java) derive from TDataSource.
#pragma once

#include <cstdint>

#include "base/Text.h"

// Four-character kind codes.
constexpr uint32_t kDataSourceOdbc = 0x6F646263u;     // 'odbc'
constexpr uint32_t kDataSourceOracle = 0x6F636920u;   // 'oci '
constexpr uint32_t kDataSourceMvql = 0x6D76716Cu;     // 'mvql'
constexpr uint32_t kDataSourceFileMaker = 0x464D506Du;  // 'FMPm'
constexpr uint32_t kDataSourceDam = 0x64616D20u;      // 'dam '

// The kind name of a kind code ("odbc", "oracle", "Morvalent.SQL", "FMPm",
// "dam"); any other code leaves name empty.
void DataSourceKindToName(uint32_t kind, CText& name);

class TDataSource {
public:
    virtual ~TDataSource() = default;

    // True when the database is a Morvalent.SQL database.
    virtual bool IsMorvalentSQL() const = 0;
    // True for an ODBC connection whose DBMS name contains "Oracle".
    virtual bool IsOracle() const = 0;
    virtual uint32_t GetKindCode() const = 0;
    // The data source's name with its meta tags expanded through the
    // request that owns it.
    virtual void GetExpandedName(CText& name) const = 0;
};
