/*
 * Ties the type code of each database action and page builder to the function that makes its class
 * and to a name, all held by the action factory.
 */
#include "dbactions/SourceSpecifications.h"

#include "appfiles/QuerySpecificationServer.h"

// MakeAction is passed as a function and not called, so no action is made here. The class in the
// angle brackets has to belong to the code beside it, or the factory would build the wrong class
// for that kind.
void RegisterDatabaseActionKinds()
{
    using Factory = TQuerySpecificationServer;
    Factory::RegisterActionKind(kActionSearch, Factory::MakeAction<TSearchSpecification>, {"SearchAction"});
    Factory::RegisterActionKind(kActionInsert, Factory::MakeAction<TInsertSpecification>, {"InsertAction"});
    Factory::RegisterActionKind(kActionUpdate, Factory::MakeAction<TUpdateSpecification>, {"UpdateAction"});
    Factory::RegisterActionKind(kActionDelete, Factory::MakeAction<TDeleteSpecification>, {"DeleteAction"});
    // Here the name differs from the code and the class, so a search for one will not find the
    // others.
    Factory::RegisterActionKind(kActionCustom, Factory::MakeAction<TCustomSpecification>,
                                {"DirectDBMSAction"});
    Factory::RegisterActionKind(kActionBeginTransaction, Factory::MakeAction<TTransOpenSpecification>,
                                {"BeginTransactionAction"});
    Factory::RegisterActionKind(kActionEndTransaction, Factory::MakeAction<TTransCloseSpecification>,
                                {"EndTransactionAction"});
    Factory::RegisterActionKind(kActionSearchBuilder, Factory::MakeAction<TSearchGroupSpecification>,
                                {"SearchBuilderAction"});
    Factory::RegisterActionKind(kActionNewRecordBuilder, Factory::MakeAction<TInsertGroupSpecification>,
                                {"NewRecordBuilderAction"});
}
