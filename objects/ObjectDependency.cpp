/*
 * Compares object dependencies by identity text and asks a temporary metaobject whether that
 * identity can be created.
 */
#include "objects/ObjectDependency.h"

#include "objects/metaobj/MetaObject.h"

bool TObjectDependency::IsEqual(const TDependency& other) const
{
    return other.IsObjectDependency() && other.GetName().IsEqualText(GetName());
}

bool TObjectDependency::Check() const
{
    MetaObj::CMetaObject probe;
    return probe.IsCreatable(GetName().GetString());
}
