// Stand-in: replaced when the SQL generators land.
// The generator makers of the database actions. The select generators
// (datasources/SelectGenerator.h) come with the Search action; the insert,
// update, delete and direct-SQL generators with their own actions. Until
// then no maker can build anything, and an action without a generator runs
// no statement.
#include "dbactions/DatabaseAction.h"

TQueryGenerator* TSourceSpecification::MakeSelectGenerator(TQueryThread*, TDataSource*)
{
    return nullptr;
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

TQueryGenerator* TSourceSpecification::MakeCustomGenerator(TQueryThread*, TDataSource*)
{
    return nullptr;
}
