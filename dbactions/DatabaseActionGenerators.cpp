// The generator makers of the database actions. The select generators come
// with the Search action (datasources/SelectGenerator.h); the insert, update,
// delete and direct-SQL generators come with their own actions, and until
// then those makers build nothing, so such an action runs no statement.
#include <new>

#include "datasources/DirectGenerator.h"
#include "datasources/SelectGenerator.h"
#include "dbactions/DirectDBMSAction.h"
#include "dbactions/DatabaseAction.h"
#include "dbactions/SearchAction.h"

TQueryGenerator* TSourceSpecification::MakeSelectGenerator(TQueryThread* thread,
                                                           TDataSource* connection)
{
    // Only the Search family has a select list to generate from.
    auto* search = dynamic_cast<TSearchSpecification*>(this);
    if (search == nullptr)
        return nullptr;
    switch (GetDataSourceKind(true)) {
    case kSourceKindOracle:
        return new TOCISelectGenerator(thread, search, connection);
    case kSourceKindOdbc:
    case kSourceKindMvql:
        return new TODBCSelectGenerator(thread, search, connection);
    default:
        return new TSQLSelectGenerator(thread, search, connection);
    }
}

TQueryGenerator* TSourceSpecification::MakeDeleteGenerator(TQueryThread*, TDataSource*)
{
    return nullptr;
}

TQueryGenerator* TSourceSpecification::MakeInsertGenerator(TQueryThread*, TDataSource*)
{
    return nullptr;
}

TQueryGenerator* TSourceSpecification::MakeUpdateGenerator(TQueryThread*, TDataSource*)
{
    return nullptr;
}

TQueryGenerator* TSourceSpecification::MakeCustomGenerator(TQueryThread* thread,
                                                           TDataSource* connection)
{
    auto* custom = dynamic_cast<TCustomSpecification*>(this);
    if (custom == nullptr)
        return nullptr;
    return new (std::nothrow) TSQLCustomGenerator(thread, custom, connection);
}
