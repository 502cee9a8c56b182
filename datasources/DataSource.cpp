#include "datasources/DataSource.h"

void DataSourceKindToName(uint32_t kind, CText& name)
{
    switch (kind) {
    case kDataSourceOdbc:
        name.AssignString("odbc");
        break;
    case kDataSourceOracle:
        name.AssignString("oracle");
        break;
    case kDataSourceMvql:
        name.AssignString("Morvalent.SQL");
        break;
    case kDataSourceFileMaker:
        name.AssignString("FMPm");
        break;
    case kDataSourceDam:
        name.AssignString("dam");
        break;
    default:
        name.Empty();
        break;
    }
}
