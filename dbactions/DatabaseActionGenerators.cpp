// The generator makers of the database actions: the select generators of
// the Search family (dbactions/SelectGenerator.h), the delete, insert and
// update generators (dbactions/DmlGenerators.h) and the direct-SQL
// generator (dbactions/DirectGenerator.h). A maker asked by an action of
// another family builds nothing, so such an action runs no statement.
#include <new>

#include "dbactions/DirectGenerator.h"
#include "dbactions/DmlGenerators.h"
#include "dbactions/SelectGenerator.h"
#include "dbactions/DirectDBMSAction.h"
#include "dbactions/DatabaseAction.h"
#include "dbactions/InsertUpdateActions.h"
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

// The Delete family runs the same SQL on every SQL back end; only actions
// of that family have the records to generate from.
TQueryGenerator* TSourceSpecification::MakeDeleteGenerator(TQueryThread* thread,
                                                           TDataSource* connection)
{
    auto* action = dynamic_cast<TDeleteSpecification*>(this);
    return action == nullptr ? nullptr
                             : new (std::nothrow) TSQLDeleteGenerator(thread, action, connection);
}

TQueryGenerator* TSourceSpecification::MakeInsertGenerator(TQueryThread* thread,
                                                           TDataSource* connection)
{
    auto* action = dynamic_cast<TInsertSpecification*>(this);
    return action == nullptr ? nullptr
                             : new (std::nothrow) TSQLInsertGenerator(thread, action, connection);
}

TQueryGenerator* TSourceSpecification::MakeUpdateGenerator(TQueryThread* thread,
                                                           TDataSource* connection)
{
    auto* action = dynamic_cast<TUpdateSpecification*>(this);
    return action == nullptr ? nullptr
                             : new (std::nothrow) TSQLUpdateGenerator(thread, action, connection);
}

TQueryGenerator* TSourceSpecification::MakeCustomGenerator(TQueryThread* thread,
                                                           TDataSource* connection)
{
    auto* custom = dynamic_cast<TCustomSpecification*>(this);
    if (custom == nullptr)
        return nullptr;
    return new (std::nothrow) TSQLCustomGenerator(thread, custom, connection);
}
