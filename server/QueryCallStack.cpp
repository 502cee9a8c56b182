// Stand-in: replaced when the call stack lands.

#include "server/QueryCallStack.h"

#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/ZarvoFile.h"
#include "server/QueryThread.h"

TQueryCallStack::TQueryCallStack(TQueryThread* thread, const CText& fileName,
                                 uint32_t /*returnDepth*/, int32_t /*maxActions*/)
{
    TQuerySpecificationServer loader(thread != nullptr ? thread->Server() : nullptr);
    file_ = loader.LoadFile(fileName, thread);
}

TQueryCallStack::~TQueryCallStack() = default;
