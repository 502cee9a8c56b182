// Stand-in: replaced when the data-source reference lands.
// The data-source reference of a database action: the development and the
// deployment connection values and the switch between them. Only the fields
// the connection cache reads are here.
#pragma once

#include <cstdint>

#include "base/Text.h"

struct DataSourceRef {
    uint32_t Kind = 0x64666C74u;  // 'dflt'
    CText DataSourceName;
    CText Host;
    CText Database;
    CText DeploymentUserName;
    CText DeploymentPassword;
    CText DBMS;
    CText DeploymentDatabase;
    CText DeploymentType;
    CText DeploymentHost;
    CText UserName;
    CText Password;
    uint32_t UseDevelopmentDataSource = 1;
};
