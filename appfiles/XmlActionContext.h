// TXmlActionContext: what the readers and writers of action elements share
// while one action list is read or written: the document, its "Actions",
// "Outputs" and "DataSources" elements, the name mangler, and lookups of
// elements by their "ID" attribute (outputs, actions, data sources).
//
// The lookups answer what a depth-first search of the element's subtree
// answers (the first element in document order), from an index built on
// first use, so that reading a file stays linear in its size. The index is
// taken once: elements added to the subtree afterwards are not found.
//
// Borrowed: the document and the mangler outlive the context.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "appfiles/NameMangler.h"
#include "dom/Dom.h"

class TXmlActionContext {
public:
    TXmlActionContext(dom::Document& document, dom::Element actions, dom::Element outputs,
                      dom::Element dataSources, const TNameMangler& mangler)
        : document(document), actions(actions), outputs(outputs), dataSources(dataSources),
          mangler(mangler)
    {
    }

    // The first element of "Outputs" (or "Actions") whose ID is id; null
    // when none (or when the element is missing).
    dom::Element FindOutput(const CText& id) { return Find(outputs, m_outputIndex, m_outputsIndexed, id); }
    dom::Element FindAction(const CText& id) { return Find(actions, m_actionIndex, m_actionsIndexed, id); }
    // The first element of "DataSources" whose ID is id; null when none.
    dom::Element FindDataSource(const CText& id)
    {
        return Find(dataSources, m_dataSourceIndex, m_dataSourcesIndexed, id);
    }

    dom::Document& document;
    dom::Element actions;
    dom::Element outputs;
    dom::Element dataSources;
    const TNameMangler& mangler;

private:
    using Index = std::unordered_map<std::string, dom::Element>;
    static dom::Element Find(const dom::Element& top, Index& index, bool& indexed, const CText& id);

    Index m_outputIndex;
    Index m_actionIndex;
    bool m_outputsIndexed = false;
    bool m_actionsIndexed = false;
    Index m_dataSourceIndex;
    bool m_dataSourcesIndexed = false;
};

// element, or, when it is null, a new element named name appended to the
// context's action list: how an action's writer gets its own element.
dom::Element OwnActionElement(TXmlActionContext& context, dom::Element element,
                              std::string_view name);
