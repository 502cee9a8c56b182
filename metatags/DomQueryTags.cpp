// @ELEMENTNAME, @ELEMENTATTRIBUTE, @ELEMENTATTRIBUTES, @ELEMENTVALUE.

#include "metatags/DomQueryTags.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "appfiles/XmlHelpers.h"
#include "base/ErrorNumbers.h"
#include "base/Text.h"
#include "dom/Dom.h"
#include "metatags/ArrayResult.h"
#include "metatags/DomTags.h"
#include "metatags/KeywordTexts.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"

namespace {

// Selects the tag's path: Attributes goes through CollectAttributes, the other three share
// CollectValues and differ only in ValueOf.
enum class Query { Name, Attribute, Value, Attributes };

// Filled by Select and then only read by the collecting functions. The ELEMENT text is kept beyond
// the selection because a node that turns out not to be an element is reported with it.
struct Selection {
    CText element;    // the ELEMENT expression, the detail of -903
    CText attribute;  // ATTRIBUTE of @ELEMENTATTRIBUTE
    bool arrayWanted = false;
    // The selected nodes; a null entry stands for a missing root element.
    std::vector<dom::Node> nodes;
};

// The common first steps: attributes, the document and the selection.
// Returns false when the tag is to stay (restricted mode, no document, a
// rejected expression); done is set when an empty selection ends the tag.
bool Select(uint8_t mode, CTagIterator* tag, bool* referencesAsText, TQueryThread* thread,
            Query query, Selection& selection, bool& done) REQUIRES(GetGlobalLock())
{
    done = false;
    if (mode != kExpandNormal)
        return false;
    CText object, scope, type;
    ReadExpandedAttribute(tag, thread, kAttrOBJECT, 0, &object);
    ReadExpandedAttribute(tag, thread, kAttrSCOPE, 0, &scope);
    ReadExpandedAttribute(tag, thread, kAttrELEMENT, 0, &selection.element);
    if (query == Query::Attribute)
        ReadExpandedAttribute(tag, thread, kAttrATTRIBUTE, 0, &selection.attribute);
    if (!tag->GetAttribute(&AttributeKeyword(kAttrTYPE), 0, &type, true))
        type.Empty();
    // Set before the document is looked up, so TYPE=TEXT stays in force even when the tag fails
    // afterwards. Any other TYPE value changes neither flag.
    if (type.IsEqualString("TEXT"))
        *referencesAsText = true;
    else if (type.IsEqualString("ARRAY"))
        selection.arrayWanted = true;

    const dom::Document* document = FindDocumentVariable(thread, object, scope);
    if (document == nullptr) {
        thread->ReportError(errnum::kObjectNotFound, &object);
        return false;
    }
    // Without ELEMENT the selection is the root element. The list then has one entry even if that
    // entry is null, so done stays false and the collecting step runs.
    if (selection.element.IsEmpty()) {
        selection.nodes.push_back(document->getDocumentElement());
        return true;
    }
    if (!SelectTargets(*document, selection.element, selection.nodes, false)) {
        thread->ReportError(errnum::kElementNotFound, &selection.element);
        return false;
    }
    // A valid expression that matches nothing is no error: the tag gives empty text, and no array
    // is made even for TYPE=ARRAY.
    done = selection.nodes.empty();
    return true;
}

std::string Key(const CText& name)
{
    // std::string brings the hash and equality that the column map needs. Names that differ in a
    // single byte, letter case included, are different keys.
    return std::string(name.GetString(), name.GetCharCount());
}

// A false result makes the collecting functions give up at once, which in turn makes QueryTag
// return false.
bool SetCell(TQueryThread* thread, Variable* array, int32_t row, int32_t column,
             const CText& text) REQUIRES(GetGlobalLock())
{
    return SetResultCell(thread, array, row, column, text.GetString(), text.GetCharCount());
}

CText ValueOf(const dom::Element& element, Query query, const CText& attribute)
{
    CText value;
    switch (query) {
    case Query::Name: value = element.getTagName(); break;
    case Query::Attribute:
        value = element.getAttribute(std::string_view(attribute.GetString(),
                                                      attribute.GetCharCount()));
        break;
    // This is the Value case. Query::Attributes does not get here, because QueryTag sends it to
    // CollectAttributes.
    default: GetElementText(element, value); break;
    }
    return value;
}

// @ELEMENTNAME, @ELEMENTATTRIBUTE, @ELEMENTVALUE: one value per element.
bool CollectValues(TQueryThread* thread, Query query, const Selection& selection, CText* out,
                   std::unique_ptr<Variable>& array) REQUIRES(GetGlobalLock())
{
    const auto n = static_cast<int32_t>(selection.nodes.size());
    // With one node and no TYPE=ARRAY the array stays null, and the value left in out is the tag's
    // result.
    if ((n > 1 || selection.arrayWanted) && !CreateResultArray(thread, n, 1, &array))
        return false;
    for (int32_t i = 1; i <= n; ++i) {
        const dom::Node& node = selection.nodes[static_cast<size_t>(i - 1)];
        // A missing root is passed over without an error: out stays empty, or with TYPE=ARRAY the
        // single cell is left as it was created.
        if (!node)
            continue;
        if (!node.IsElement()) {
            thread->ReportError(errnum::kElementNotFound, &selection.element);
            return false;
        }
        *out = ValueOf(node.AsElement(), query, selection.attribute);
        // Array rows count from 1 while nodes count from 0, so node 0 fills row 1. When there is
        // an array, out serves as a buffer that is overwritten for each element.
        if (array != nullptr && !SetCell(thread, array.get(), i, 1, *out))
            return false;
    }
    return true;
}

// @ELEMENTATTRIBUTES: a column per distinct attribute name, in first-seen
// order.
bool CollectAttributes(TQueryThread* thread, const Selection& selection,
                       std::unique_ptr<Variable>& array) REQUIRES(GetGlobalLock())
{
    // The grid's width must be known before it can be created, so a first pass gathers the names
    // and a second fills the cells. The vector keeps the column order, the map finds a name's
    // column.
    std::vector<CText> names;
    std::unordered_map<std::string, int32_t> columns;  // exact name -> column
    for (const dom::Node& node : selection.nodes) {
        for (const dom::Attr& attr : node.AsElement().getAttributes()) {
            const CText name = attr.getName();
            const auto column = static_cast<int32_t>(names.size()) + 1;
            // emplace does nothing for a name already known, so the proposed column number is used
            // up only by a new one. Elements with the attributes a, b and then b, c give a 1, b 2
            // and c 3.
            if (columns.emplace(Key(name), column).second)
                names.push_back(name);
        }
    }
    const auto n = static_cast<int32_t>(selection.nodes.size());
    const auto m = static_cast<int32_t>(names.size());
    // A single element with attributes already gives a grid here, unlike in CollectValues. If no
    // element has attributes, an array is made only for TYPE=ARRAY, with no attribute columns, and
    // otherwise the tag's text stays empty.
    if (selection.arrayWanted || (n > 0 && m > 0)) {
        if (!CreateResultArray(thread, n, m, &array))
            return false;
        for (int32_t j = 1; j <= m; ++j)
            if (!SetCell(thread, array.get(), 0, j, names[static_cast<size_t>(j - 1)]))
                return false;
    }
    for (int32_t i = 1; i <= n; ++i) {
        const dom::Node& node = selection.nodes[static_cast<size_t>(i - 1)];
        if (!node)
            continue;
        if (!node.IsElement()) {
            thread->ReportError(errnum::kElementNotFound, &selection.element);
            return false;
        }
        const dom::Element element = node.AsElement();
        const std::vector<dom::Attr> attributes = element.getAttributes();
        // An element without attributes keeps its row number, but nothing is written to that row,
        // not even the tag name in column 0.
        if (array == nullptr || attributes.empty())
            continue;
        for (const dom::Attr& attr : attributes) {
            // The subscript would insert column 0, the place of the tag names, for an unknown
            // name. The first pass has entered the names of all selected elements, so the lookup
            // finds each of them as long as the document does not change in between.
            if (!SetCell(thread, array.get(), i, columns[Key(attr.getName())], attr.getValue()))
                return false;
        }
        if (!SetCell(thread, array.get(), i, 0, element.getTagName()))
            return false;
    }
    return true;
}

// Runs the steps shared by the four tags: select, collect, then hand over an array if one was
// made. False means the tag stays in the text. In restricted mode that is decided before out is
// touched, while later failures leave out emptied or holding a partial result.
bool QueryTag(Query query, uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    out->Empty();
    Selection selection;
    bool done = false;
    if (!Select(mode, tag, referencesAsText, thread, query, selection, done))
        return false;
    if (done)
        return true;
    // Owned here, so a grid that was only partly filled is released when collecting fails.
    std::unique_ptr<Variable> array;
    const bool collected = query == Query::Attributes
                               ? CollectAttributes(thread, selection, array)
                               : CollectValues(thread, query, selection, out, array);
    if (!collected)
        return false;
    // A null array means that out already holds the final text, so htmlEncode is left alone.
    // referencesAsText is passed on with the value Select may have set from TYPE.
    if (array != nullptr)
        FinishArrayResult(thread, tag, *array, out, htmlEncode, *referencesAsText);
    return true;
}

}  // namespace

// The unnamed bool pointer is the sqlEncode argument of the common tag signature, which these four
// tags do not use.
bool ElementNameTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                    bool* referencesAsText, bool*, TQueryThread* thread)
{
    return QueryTag(Query::Name, mode, out, tag, htmlEncode, referencesAsText, thread);
}

// The only one of the four for which Select reads ATTRIBUTE.
bool ElementAttributeTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                         bool* referencesAsText, bool*, TQueryThread* thread)
{
    return QueryTag(Query::Attribute, mode, out, tag, htmlEncode, referencesAsText, thread);
}

// Its collecting step writes no text to out, so whatever the tag yields comes from
// FinishArrayResult.
bool ElementAttributesTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                          bool* referencesAsText, bool*, TQueryThread* thread)
{
    return QueryTag(Query::Attributes, mode, out, tag, htmlEncode, referencesAsText, thread);
}

bool ElementValueTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                     bool* referencesAsText, bool*, TQueryThread* thread)
{
    return QueryTag(Query::Value, mode, out, tag, htmlEncode, referencesAsText, thread);
}
