// TUnixApplication: the server object of the running server process, a
// TQueryApplication with the process side added. For now it holds only the
// configuration variables that belong to the process rather than to the
// server object: the listener's settings, which take effect at the next
// start, and the library search path.
#pragma once

#include "base/Text.h"
#include "server/QueryApplication.h"

class TUnixApplication : public TQueryApplication {
public:
    // validHosts, listenerPort, pidFile and enableZarvoUserDocs are
    // accepted and change nothing now; LibraryPath is kept and put into
    // the environment as LD_LIBRARY_PATH; every other name goes to the
    // base. Nothing of the first five is written back at once.
    bool SetConfigVariable(TQueryThread* thread, const CText& name, CText& value) override;
    // Oracle databases are never shared between threads; the others as the
    // base says.
    bool IsDataSourceMultiThreaded(const TDataSource& source) override;

    // The library search path a page set. The dynamic loader reads
    // LD_LIBRARY_PATH only when the process starts, so whatever loads
    // libraries later searches these directories itself; the environment
    // entry reaches the programs the server starts.
    const CText& GetLibraryPath() const { return libraryPath; }

private:
    CText libraryPath;
};
