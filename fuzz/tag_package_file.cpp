// Feeds arbitrary bytes to the tag package file reader. Whatever it
// accepts must keep the registry's invariants: every tag passed
// validation, no two resolved tags share a name, no two objects of a
// package share an id, and every pointer refers to a record of the registry.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/DiskFile.h"
#include "objects/customtags/CustomTagRegistry.h"

namespace {

bool HasPackage(const TCustomTagRegistry& registry, const TPackageDef* package)
{
    for (uint32_t i = 0; i < registry.Packages.Count(); ++i)
        if (registry.Packages.At(i) == package)
            return true;
    return false;
}

bool HasObject(const TCustomTagRegistry& registry, const TObjectDef* object)
{
    for (uint32_t i = 0; i < registry.Objects.Count(); ++i)
        if (registry.Objects.At(i) == object)
            return true;
    return false;
}

void CheckInvariants(const TCustomTagRegistry& registry)
{
    for (uint32_t i = 0; i < registry.Packages.Count(); ++i)
        if (registry.Packages.At(i)->Id.IsEmpty())
            std::abort();
    for (uint32_t i = 0; i < registry.Objects.Count(); ++i) {
        const TObjectDef* object = registry.Objects.At(i);
        if (!object->Valid || !HasPackage(registry, object->Package))
            std::abort();
        for (uint32_t j = 0; j < i; ++j)
            if (registry.Objects.At(j)->Package == object->Package &&
                registry.Objects.At(j)->Id.IsEqualText(object->Id))
                std::abort();
    }
    for (uint32_t i = 0; i < registry.Tags.Count(); ++i) {
        const TTagDef* tag = registry.Tags.At(i);
        if (!tag->Valid || !HasPackage(registry, tag->Package))
            std::abort();
        if (tag->Object == nullptr)
            continue;
        if (!HasObject(registry, tag->Object) || registry.FindTag(tag->Name.GetString()) != tag)
            std::abort();
        for (uint32_t a = 0; a < tag->Attributes.Count(); ++a)
            if (!tag->Attributes.At(a)->Valid)
                std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    TCustomTagRegistry registry;
    // Read twice, as a second scan of the same directory would.
    for (int pass = 0; pass < 2; ++pass) {
        auto buffer = std::make_unique<char[]>(size > 0 ? size : 1);
        std::memcpy(buffer.get(), data, size);
        auto file = TDataFile::TDataFileOnBuffer(std::move(buffer), static_cast<uint32_t>(size));
        registry.ReadTagFile(*file);
        CheckInvariants(registry);
    }
    return 0;
}
