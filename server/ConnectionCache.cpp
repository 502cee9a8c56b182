// Stand-in: replaced when the connection cache lands.
// Until the server keeps a connection cache, whoever made a connection owns
// it: giving one back only marks it idle and unowned, and discarding one
// that no cache holds leaves it alone.
#include "datasources/DataSource.h"
#include "server/QueryApplication.h"

void TQueryApplication::ReleaseDataSource(TDataSource* source)
{
    if (source == nullptr)
        return;
    if (source->IsInUse() && statistics)
        statistics->Add(kStatActiveDataSrc, -1);
    source->SetInUse(false, nullptr);
    source->ClearOwner();
}

void TQueryApplication::DiscardDataSource(TDataSource* source)
{
    if (source == nullptr)
        return;
    source->SetInUse(false, nullptr);
    source->ClearOwner();
}
