// The object actions: CreateObject, CallMethod and the objects loop
// (objects/actions/).
#pragma once

#include "objects/actions/CallMethodAction.h"
#include "objects/actions/CreateObjectAction.h"
#include "objects/actions/ObjectsLoopAction.h"

// Registers the kinds above with the action factory
// (appfiles/QuerySpecificationServer.h); called by RegisterAllSubsystems.
void RegisterObjectActionKinds();
// Registers the documentation page's boxes of the kinds above
// (appfiles/docs/QueryDocs.h); called by RegisterAllSubsystems.
void RegisterObjectActionDocs();
