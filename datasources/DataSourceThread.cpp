// The request context's side of a lent connection: waits that give up the
// process-wide lock, the check point, and the settings a data source reads.

#include <memory>

#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "threads/Threads.h"
#include "variables/Variable.h"

namespace {

constexpr int64_t kTicksPerMinute = 3600;

}  // namespace

void TQueryThread::SleepTicks(uint32_t ticks)
{
    if (TThread* thread = TThread::Current())
        thread->Sleep(ticks);
    else
        SleepMilliseconds(static_cast<uint32_t>(uint64_t(ticks) * 1000 / 60));
}

void TQueryThread::PollPause()
{
    SleepMilliseconds(1);
}

void TQueryThread::CheckPoint()
{
    if (TThread* thread = TThread::Current())
        thread->YieldIfDueWith(nullptr);
}

void TQueryThread::ClearErrors()
{
    errors.RemoveAll();
}

bool TQueryThread::GetStripCharsSetting()
{
    TQueryApplication* app = Server();
    if (app == nullptr)
        return true;
    std::unique_ptr<Variable> copy;
    if (!app->permanentStore.GetVariable("stripChars", kSystemScopeKey, &copy) || !IsScalar(copy.get()))
        return true;
    const auto& scalar = static_cast<const Scalar&>(*copy);
    CText value;
    if (scalar.GetData() != nullptr && scalar.GetDataSize() > 0)
        value.AssignBytes(scalar.GetData(), scalar.GetDataSize());
    return !value.IsEqualString("false");
}

int64_t TQueryThread::GetDataSourceLifetime()
{
    TQueryApplication* app = Server();
    if (app == nullptr)
        return -1;
    return int64_t(app->dataSourceLife) * kTicksPerMinute;
}
