// The cap on arrays built from outside input. A page that turns a request
// argument into dimensions or an initialisation text must not be able to
// make the server allocate without bound, so such arrays are refused past
// this many cells.

#include "base/Text.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {

constexpr uint32_t kDefaultMaxInputArrayCells = 1000000;

}  // namespace

uint32_t TQueryThread::GetMaxInputArrayCells()
{
    TQueryApplication* app = Server();
    CText value;
    if (app == nullptr ||
        app->GetVariableText(nullptr, CText("maxInputArrayCells"), CText(kSystemScopeKey),
                             value) != 0)
        return kDefaultMaxInputArrayCells;
    const uint32_t cap = value.ToULong();
    return cap == 0 ? kDefaultMaxInputArrayCells : cap;
}
