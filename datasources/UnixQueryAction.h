// TUnixQuerySpecification: the command-line action (type code 'aevt', made
// for "CommandLineAction" and "AppleEventAction" elements and legacy
// records of type 'aevt'). Everything stored is its external-action base's
// (appfiles/ExternalAction.h); it adds the stream data source that runs the
// program and the executor that builds the run
// (datasources/CommandLineDataSource.h, datasources/CommandLineExecutor.h).
#pragma once

#include "appfiles/ExternalAction.h"

class TUnixQuerySpecification : public TExternalQuerySpecification {
public:
    TUnixQuerySpecification() : TExternalQuerySpecification(kActionCommandLine, sizeof(TUnixQuerySpecification)) {}
    ~TUnixQuerySpecification() override = default;

    // Null target: a new TUnixQuerySpecification; then the base's copy.
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // datasources/CommandLineExecutor.cpp: a new TStreamDataSource (empty
    // name and host) and a new TUnixQueryGenerator, owned by the caller.
    TDataSource* CreateDataSource(TQueryThread* thread) override;
    TQueryGenerator* CreateGenerator(TQueryThread* thread, TDataSource* connection) override;
    // Any stream data source (kind 'aevt'), so consecutive command-line
    // actions share one; never none.
    bool AcceptsDataSource(TDataSource* connection, TQueryThread* thread) override;
};

// Registers the command-line kind with the action factory
// (appfiles/QuerySpecificationServer.h); called by RegisterAllSubsystems.
void RegisterCommandLineActionKind();
