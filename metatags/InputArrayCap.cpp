// Stand-in: replaced when the input array cap setting lands.
#include "server/QueryThread.h"

uint32_t TQueryThread::GetMaxInputArrayCells()
{
    return 1000000;
}
