// Stand-in: replaced when the call stack lands.
// TQueryCallStack: the call stack of one request. This stand-in loads the
// request's application file and holds it; it walks no actions.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Text.h"

class TQuerySpecification;
class TQueryThread;
class TZarvoFile;

class TQueryCallStack {
public:
    // Loads fileName for the request; a file that cannot be loaded leaves
    // error records on the request.
    TQueryCallStack(TQueryThread* thread, const CText& fileName, uint32_t returnDepth,
                    int32_t maxActions);
    ~TQueryCallStack();
    TQueryCallStack(const TQueryCallStack&) = delete;
    TQueryCallStack& operator=(const TQueryCallStack&) = delete;

    // The file of the innermost frame; null when none was loaded.
    TZarvoFile* GetCurrentFile() const { return file_.get(); }
    // The next action to run; null when nothing more runs.
    TQuerySpecification* NextAction() { return nullptr; }

private:
    std::unique_ptr<TZarvoFile> file_;
};
