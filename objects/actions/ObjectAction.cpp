/*
 * Carries the object identity and name through copying, XML and dependency reporting. Identity
 * text is stored through SetText each time, so it is parsed again. The two dependency methods
 * share one test but differ in who keeps the new entry's reference.
 */
#include "objects/actions/ObjectAction.h"

#include "appfiles/Dependency.h"
#include "appfiles/XmlHelpers.h"
#include "objects/ObjectDependency.h"

TQuerySpecification* TObjectSpecification::Clone(TQuerySpecification* target) const
{
    // A null target or one of another type fails the cast, so only the base call handles it.
    if (auto* object = dynamic_cast<TObjectSpecification*>(target)) {
        object->ObjectIdentity.SetText(ObjectIdentity.GetText().GetString());
        object->ObjectName.AssignText(ObjectName);
    }
    return TQuerySpecification::Clone(target);
}

uint32_t TObjectSpecification::AddDependencies(TDependencySet& set)
{
    if (ObjectIdentity.GetText().IsEmpty() || ObjectName.IsEmpty())
        return 0;
    auto* dependency = new TObjectDependency(ObjectIdentity.GetText(), ObjectName);
    set.Insert(dependency);
    // The set holds its own reference when it took the entry.
    dependency->ReleaseReference();
    return 1;
}

uint32_t TObjectSpecification::AddDependenciesCounted(TDependencyList& list)
{
    if (ObjectIdentity.GetText().IsEmpty() || ObjectName.IsEmpty())
        return 0;
    auto* dependency = new TObjectDependency(ObjectIdentity.GetText(), ObjectName);
    const uint32_t added = AddDependencyToList(list, dependency);
    // A non-zero answer leaves the creation reference with the list, so only a 0 is followed by a
    // release.
    if (added == 0)
        dependency->ReleaseReference();
    return added;
}

int TObjectSpecification::ReadObjectPart(const dom::Element& element)
{
    CText text;
    // Read into a local first, because the identity takes its text through SetText.
    ReadChildElementText(element, "ObjectIdentity", text);
    ObjectIdentity.SetText(text.GetString());
    ReadChildElementText(element, "ObjectName", ObjectName);
    return 1;
}

int TObjectSpecification::WriteObjectPart(dom::Document& document, dom::Element& element) const
{
    WriteTextElement(document, element, "ObjectIdentity", ObjectIdentity.GetText());
    WriteTextElement(document, element, "ObjectName", ObjectName);
    return 1;
}
