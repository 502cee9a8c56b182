/*
 * Answers ID lookups from hash maps, each filled by one walk of its subtree, and gives action
 * writers the element they fill.
 */
#include "appfiles/XmlActionContext.h"

dom::Element TXmlActionContext::Find(const dom::Element& top, Index& index, bool& indexed,
                                     const CText& id)
{
    if (!indexed) {
        // Set before the walk, so a null top is recorded as an empty index.
        indexed = true;
        for (dom::Node current = top; current; current = dom::NextInSubtree(current, top)) {
            dom::Element element = current.AsElement();
            if (element.hasAttribute("ID")) {
                CText value = element.getAttribute("ID");
                // emplace keeps an entry already there, so the first of two equal IDs wins.
                index.emplace(std::string(value.GetString(), value.GetCharCount()), element);
            }
        }
    }
    auto found = index.find(std::string(id.GetString(), id.GetCharCount()));
    return found != index.end() ? found->second : dom::Element();
}

dom::Element OwnActionElement(TXmlActionContext& context, dom::Element element,
                              std::string_view name)
{
    if (element.IsNull()) {
        element = context.document.createElement(name);
        if (!element.IsNull())
            context.actions.appendChild(element);
    }
    return element;
}
