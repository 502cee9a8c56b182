// The database actions and page builders: Search, Insert, Update, Delete,
// direct SQL, the transaction actions (each in its own header, included
// here) and the search and new-record builders. Each class carries its type
// code and record size and takes its data-source reference from
// TSourceSpecification. The two builders live in dbactions/builders/.
#pragma once

#include "dbactions/DatabaseAction.h"
#include "dbactions/DeleteAction.h"
#include "dbactions/InsertUpdateActions.h"
#include "dbactions/SearchAction.h"
#include "dbactions/DirectDBMSAction.h"
#include "dbactions/TransactionActions.h"
#include "dbactions/builders/NewRecordBuilderAction.h"
#include "dbactions/builders/SearchBuilderAction.h"

// Registers the kinds above with the action factory
// (appfiles/QuerySpecificationServer.h); called by RegisterAllSubsystems.
void RegisterDatabaseActionKinds();
// Registers the documentation page's tables of the kinds above
// (appfiles/docs/QueryDocs.h); called by RegisterAllSubsystems.
void RegisterDatabaseActionDocs();
