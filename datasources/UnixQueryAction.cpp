/*
 * Ties the command-line action kind to the maker of TUnixQuerySpecification objects, under two
 * element names.
 */
#include "datasources/UnixQueryAction.h"

#include "appfiles/QuerySpecificationServer.h"

void RegisterCommandLineActionKind()
{
    using Factory = TQuerySpecificationServer;
    Factory::RegisterActionKind(kActionCommandLine, Factory::MakeAction<TUnixQuerySpecification>,
                                {"AppleEventAction", "CommandLineAction"});
}
