// Stand-in: replaced when the connection cache lands. Every action that
// needs a connection gets a new one from its own CreateDataSource; giving it
// back closes it.
#include "appfiles/QuerySpecification.h"
#include "datasources/DataSource.h"
#include "server/QueryApplication.h"

TDataSource* TQueryApplication::ConnectDataSource(TQueryThread* thread,
                                                  TQuerySpecification* action)
{
    return action != nullptr ? action->CreateDataSource(thread) : nullptr;
}

void TQueryApplication::ReleaseDataSource(TDataSource* source)
{
    delete source;
}

void TQueryApplication::DiscardDataSource(TDataSource* source)
{
    delete source;
}

void TQueryApplication::MarkDataSourceInUse(TDataSource* source, TQueryThread* thread)
{
    if (source != nullptr)
        source->SetInUse(true, thread);
}
