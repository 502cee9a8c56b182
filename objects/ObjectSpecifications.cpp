/*
 * Ties each object action's kind to the factory function that makes its specification and to the
 * action name it is registered under, so the three kinds can be created through the common
 * factory.
 */
#include "objects/ObjectSpecifications.h"

#include "appfiles/QuerySpecificationServer.h"

void RegisterObjectActionKinds()
{
    using Factory = TQuerySpecificationServer;
    Factory::RegisterActionKind(kActionCreateObject, Factory::MakeAction<TCreateObjectSpecification>,
                                {"CreateObjectAction"});
    Factory::RegisterActionKind(kActionCallMethod, Factory::MakeAction<TCallMethodSpecification>,
                                {"CallMethodAction"});
    Factory::RegisterActionKind(kActionObjectsLoop, Factory::MakeAction<TObjectsLoopSpecification>,
                                {"ObjectsLoopAction"});
}
