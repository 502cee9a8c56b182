#include "datasources/DataSource.h"

namespace {

struct KindName {
    uint32_t kind;
    const char* name;
};

constexpr KindName kKindNames[] = {
    {kDataSourceOdbc, "odbc"},           {kDataSourceOracle, "oracle"},
    {kDataSourceMvql, "Morvalent.SQL"},  {kDataSourceFileMaker, "FMPm"},
    {kDataSourceDam, "dam"},
};

}  // namespace

void DataSourceKindToName(uint32_t kind, CText& name)
{
    for (const KindName& entry : kKindNames) {
        if (entry.kind == kind) {
            name.AssignString(entry.name);
            return;
        }
    }
    name.Empty();
}
