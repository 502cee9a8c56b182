/*
 * Implements an action that carries no data of its own: copying and writing add only its class and
 * element name to the base's work, and running it ends the tree.
 */
#include "appfiles/StopAction.h"

#include "appfiles/XmlActionContext.h"

TQuerySpecification* TStopSpecification::Clone(TQuerySpecification* target) const
{
    return TQuerySpecification::Clone(target != nullptr ? target : new TStopSpecification());
}

TActionNode* TStopSpecification::NextNode(TActionNode*, TQueryThread*, bool&, CText&, CText&)
{
    return &TActionNode::EndSentinel;
}

void TStopSpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Return Action] ");
    detail.Empty();
}

dom::Element TStopSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    if (element.IsNull()) {
        // A null element means that no derived class has made one yet.
        element = context.document.createElement("ReturnAction");
        if (element.IsNull())
            return element;
        context.actions.appendChild(element);
    }
    return TQuerySpecification::WriteXML(context, element);
}
