// The cap on arrays built from outside input. A page that turns a request
// argument into dimensions or an initialisation text must not be able to
// make the server allocate without bound, so such arrays are refused past
// this many cells.

#include "server/CountSetting.h"
#include "server/QueryThread.h"

namespace {

constexpr uint32_t kDefaultMaxInputArrayCells = 1000000;

}  // namespace

uint32_t TQueryThread::GetMaxInputArrayCells()
{
    return ReadCountSetting(Server(), "maxInputArrayCells", kDefaultMaxInputArrayCells);
}
