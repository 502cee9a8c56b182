// Feeds arbitrary bytes, as a page would hand them to the DOM editing
// tags, to the XML fragment parser, then places what it accepts into a
// document, copies and removes it, and prints the result. Any accepted
// fragment must leave a document that can be edited, printed and freed.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/Text.h"
#include "dom/Dom.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    dom::Document document;
    const dom::Node fragment =
        document.ParseFragment(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    if (!fragment)
        return 0;
    if (fragment.getNodeType() != dom::kDocumentFragmentNode)
        std::abort();
    dom::Element root = document.createElement("r");
    document.AsNode().appendChild(root);
    const dom::Node copy = fragment.cloneNode(true);
    root.appendChild(fragment);
    root.insertBefore(copy, root.getFirstChild());
    document.DeleteNode(copy);
    document.DeleteNode(fragment);

    std::vector<dom::Node> nodes;
    if (!document.SelectNodes("//node()", nodes))
        std::abort();
    for (const dom::Node& node : nodes) {
        if (node.getNodeType() == dom::kElementNode && !(node == root)) {
            node.getParentNode().removeChild(node);
            document.DeleteNode(node);
            break;
        }
    }
    CText printed;
    document.Serialize(printed);
    return 0;
}
