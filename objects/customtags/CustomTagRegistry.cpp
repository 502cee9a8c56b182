// The registry's lookups over its definition records.

#include "objects/customtags/CustomTagRegistry.h"

void TCustomTagRegistry::ClearAll()
{
    // Tags point at objects and packages: they go first.
    Tags.DeleteAll();
    // An object's Package pointer refers to a record in the last array, so objects go before
    // packages.
    Objects.DeleteAll();
    Packages.DeleteAll();
}

TTagDef* TCustomTagRegistry::FindTag(const char* name) const
{
    const CText wanted(name);
    for (uint32_t i = 0; i < Tags.Count(); ++i) {
        TTagDef* tag = Tags.At(i);
        // Skipping unresolved tags also shapes the duplicate test in ReadTagDef: a tag whose
        // object was not found does not block a later one of the same name.
        if (tag->Object != nullptr && tag->Name.IsEqualText(wanted))
            return tag;
    }
    return nullptr;
}

TObjectDef* TCustomTagRegistry::FindObjectById(const char* id) const
{
    const CText wanted(id);
    for (uint32_t i = 0; i < Objects.Count(); ++i)
        if (Objects.At(i)->Id.IsEqualText(wanted))
            return Objects.At(i);
    return nullptr;
}

bool TCustomTagRegistry::HasObjectInPackage(const char* id, const char* packageId) const
{
    const CText wantedId(id);
    const CText wantedPackage(packageId);
    for (uint32_t i = 0; i < Objects.Count(); ++i) {
        const TObjectDef* object = Objects.At(i);
        // The same id in another package is no match, and an object without a package matches
        // none.
        if (object->Id.IsEqualText(wantedId) && object->Package != nullptr &&
            object->Package->Id.IsEqualText(wantedPackage))
            return true;
    }
    return false;
}
