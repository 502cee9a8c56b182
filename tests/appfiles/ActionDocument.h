// An application document with the three elements an action list writes
// into (actions, data sources, outputs), for tests of the action elements.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TreeBuilder.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/NameMangler.h"
#include "appfiles/QueryAction.h"
#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/XmlActionContext.h"

namespace appfiletest {

struct ActionDocument {
    ActionDocument()
    {
        root = document.createElement("ZAF");
        document.setDocumentElement(root);
        root.setAttribute("Version", CText("0x02000002"));
        for (dom::Element* e : {&actions, &dataSources, &outputs}) {
            *e = document.createElement(e == &actions ? "Actions" : e == &outputs ? "Outputs"
                                                                                : "DataSources");
            root.appendChild(*e);
        }
        context = std::make_unique<TXmlActionContext>(document, actions, outputs, dataSources,
                                                      mangler);
    }
    std::string Print(const dom::Node& node) const
    {
        CText out;
        document.SerializeNode(node, out);
        return Str(out);
    }
    // Writes action, reads the element back into a new action of its kind.
    std::unique_ptr<TQuerySpecification> RoundTrip(TQuerySpecification& action, std::string& xml)
    {
        dom::Element element = action.WriteXML(*context, dom::Element());
        xml = Print(element);
        TQuerySpecificationServer factory;
        std::unique_ptr<TQuerySpecification> back(factory.CreateSpecificationFromElement(element));
        back->SetName(action.GetNameText());
        EXPECT_EQ(back->ReadXML(*context, element), kAppFileOk);
        return back;
    }

    dom::Document document;
    dom::Element root, actions, dataSources, outputs;
    ApplicationMangler mangler;
    std::unique_ptr<TXmlActionContext> context;
};

}  // namespace appfiletest
