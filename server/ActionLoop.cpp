// Stand-in: replaced when the action loop lands.

#include "server/QueryThread.h"

void TQueryThread::RunActions() {}
