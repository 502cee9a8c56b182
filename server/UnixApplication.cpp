// The process side of the configuration variables.

#include "server/UnixApplication.h"

#include <cstdlib>

#include "datasources/DataSource.h"
#include "server/ConfigVariables.h"

bool TUnixApplication::SetConfigVariable(TQueryThread* thread, const CText& name, CText& value)
{
    if (IsConfigName(name, kConfigValidHosts) || IsConfigName(name, kConfigListenerPort) ||
        IsConfigName(name, kConfigPidFile) || IsConfigName(name, kConfigEnableZarvoUserDocs))
        return true;
    if (IsConfigName(name, kConfigLibraryPath)) {
        // The final 1 makes setenv replace a value inherited from the environment; setenv copies
        // the string, so value may change afterwards.
        libraryPath = value;
        ::setenv("LD_LIBRARY_PATH", value.GetString(), 1);
        return true;
    }
    return TQueryApplication::SetConfigVariable(thread, name, value);
}

bool TUnixApplication::IsDataSourceMultiThreaded(const TDataSource& source)
{
    // The Oracle test comes first, so the base is not asked about such a source and cannot permit
    // sharing.
    return !source.IsOracle() && TQueryApplication::IsDataSourceMultiThreaded(source);
}
