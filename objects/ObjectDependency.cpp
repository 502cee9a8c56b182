#include "objects/ObjectDependency.h"

bool TObjectDependency::IsEqual(const TDependency& other) const
{
    return other.IsObjectDependency() && other.GetName().IsEqualText(GetName());
}
