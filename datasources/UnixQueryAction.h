// The command-line (and AppleEvent) action, whose data source and executor
// run a command line. It carries its type code and record size; the rest
// comes with the command-line data source.
#pragma once

#include "appfiles/ActionSpecifications.h"

class TUnixQuerySpecification : public TExternalQuerySpecification {
public:
    TUnixQuerySpecification() : TExternalQuerySpecification(kActionCommandLine, sizeof(TUnixQuerySpecification)) {}
};
