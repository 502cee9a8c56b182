#include "objects/StandInRequest.h"

#include "server/QueryThread.h"
#include "threads/Threads.h"

namespace {

// A request without a client: no output goes anywhere.
class TStandInRequest final : public TQueryThread {
public:
    TStandInRequest(TQueryApplication* server, const std::function<void(TQueryThread&)>& work)
        : TQueryThread(server), work_(work)
    {
    }
    bool FlushOutput(const char*, uint32_t) override { return true; }
    std::uint16_t Run() override
    {
        GlobalLockHolder hold;
        work_(*this);
        // What the work left in the context goes while the lock is held.
        Cleanup();
        return 0;
    }

private:
    const std::function<void(TQueryThread&)>& work_;
};

}  // namespace

bool RunOnStandInRequest(TQueryApplication* server, const std::function<void(TQueryThread&)>& work)
{
    if (server == nullptr || TThread::IsNoYield())
        return false;
    TStandInRequest request(server, work);
    if (request.Start() != 0)
        return false;
    GlobalLockGap gap;
    request.WaitForEnd(TThread::kInfinite);
    return true;
}
