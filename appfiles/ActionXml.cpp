// The common action element: ID, Sig, the flags, the comments and the
// output references with their Output blocks.
#include "appfiles/AppFileErrors.h"
#include "appfiles/QueryAction.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"

namespace {

// Ties an output's holder element and reference suffix to the member that stores its text.
// WriteXML and ReadXML both loop over the table of these, so one new row extends writing and
// reading alike.
struct OutputKind {
    const char* element;
    const char* suffix;
    CText TQuerySpecification::*field;
};

constexpr OutputKind kOutputKinds[] = {
    {"ResultsOutput", ".Results", &TQuerySpecification::ResultsOutput},
    {"NoResultsOutput", ".NoResults", &TQuerySpecification::NoResultsOutput},
    {"ErrorOutput", ".Error", &TQuerySpecification::ErrorOutput},
};

const CText kTrue("True");

}  // namespace

dom::Element TQuerySpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    dom::Document& document = context.document;
    element = OwnActionElement(context, element, "ResultAction");
    // Without an element there is nothing to fill, and the null goes back to the caller before
    // anything is added to the outputs.
    if (element.IsNull())
        return element;
    CText id = context.mangler.Mangle(Name);
    element.setAttribute("ID", id);
    element.setAttribute("Sig", TypeCodeText(TypeCode));
    if (PushResults)
        element.setAttribute("PushResults", kTrue);
    if (Expanded)
        element.setAttribute("Expanded", kTrue);
    if (!Comments.IsEmpty())
        WriteTextElement(document, element, "Comments", Comments);
    for (const OutputKind& kind : kOutputKinds) {
        const CText& text = this->*kind.field;
        if (text.IsEmpty())
            continue;
        // The text itself goes under context.outputs and the action holds only a reference. With
        // id A1, the results text gets the Output ID A1.Results, and the action's ResultsOutput
        // child carries the same string as its Ref.
        CText reference(id);
        reference.AppendString(kind.suffix);
        dom::Element output = WriteTextElement(document, context.outputs, "Output", text);
        output.setAttribute("ID", reference);
        output.setAttribute("Type", CText("HTML"));
        dom::Element holder = document.createElement(kind.element);
        element.appendChild(holder);
        holder.setAttribute("Ref", reference);
    }
    return element;
}

int16_t TQuerySpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    PushResults = IsTrueAttribute(element, "PushResults");
    Expanded = IsTrueAttribute(element, "Expanded");
    ReadChildElementText(element, "Comments", Comments);
    for (const OutputKind& kind : kOutputKinds) {
        dom::Element holder = FindChildElement(element, kind.element);
        // A missing holder is normal, as WriteXML leaves out empty texts; the field keeps its
        // value.
        if (holder.IsNull())
            continue;
        dom::Element output = context.FindOutput(holder.getAttribute("Ref"));
        // A holder whose Ref matches no Output is an error, unlike a missing holder. The flags,
        // comments and outputs read so far stay set.
        if (output.IsNull())
            return kErrorCorruptStructure;
        GetElementText(output, this->*kind.field);
    }
    return kAppFileOk;
}
