// Stand-in: replaced when the call stack lands.
// TQueryCallStack: the call stack of one request; the request owns it from
// Execute to Cleanup.
#pragma once

class TQueryCallStack {
public:
    virtual ~TQueryCallStack() = default;
};
