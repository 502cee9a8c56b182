// Stand-in: replaced when request execution lands.
// Until then a request's response is the HTTP header alone.
#include "server/QueryThread.h"

void TQueryThread::Execute() {}
