// The DirectDBMS action: its stored forms, properties and executor.
#include "dbactions/DirectDBMSAction.h"

#include <new>

#include "appfiles/AppFileErrors.h"
#include "appfiles/SectionHelpers.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "dbactions/DirectGenerator.h"

// The base receives the type code and the size of the complete class from here, since it can know
// neither by itself.
TCustomSpecification::TCustomSpecification()
    : TSourceSpecification(kActionCustom, sizeof(TCustomSpecification))
{
}

TCustomSpecification::~TCustomSpecification() = default;

// Each level copies its own fields and passes the same target down. A null target is replaced here
// first, so the base part is copied into an object that is already of this class. The caller gets
// null only when that allocation fails.
TQuerySpecification* TCustomSpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr) {
        target = new (std::nothrow) TCustomSpecification();
        if (target == nullptr)
            return nullptr;
    }
    // A target of another class skips these three texts and still receives the base part.
    if (auto* copy = dynamic_cast<TCustomSpecification*>(target)) {
        copy->Custom = Custom;
        copy->MaxRows = MaxRows;
        copy->StartRow = StartRow;
    }
    return TSourceSpecification::Clone(target);
}

bool TCustomSpecification::IsEqual(const TQuerySpecification& other) const
{
    const auto* o = dynamic_cast<const TCustomSpecification*>(&other);
    // The null test stands before the field comparisons because o is null when other is of another
    // class, and && stops there.
    return TSourceSpecification::IsEqual(other) && o != nullptr && SameBytes(Custom, o->Custom) &&
           SameBytes(StartRow, o->StartRow) && SameBytes(MaxRows, o->MaxRows);
}

namespace {

// Old files end their lines with a lone CR; the text keeps CR LF.
void WidenLineEnds(CText& text)
{
    // Text without a CR is left as it is and costs no copy.
    if (text.Find("\r", 0, 1) < 0)
        return;
    CText wide;
    const char* s = text.GetString();
    const uint32_t n = text.GetCharCount();
    for (uint32_t i = 0; i < n; ++i) {
        wide.AppendChar(s[i]);
        // The end test comes first and keeps s[i + 1] inside the text. "a\rb" becomes "a\r\nb", a
        // final "\r" becomes "\r\n", and "a\r\nb" stays the same, so a second pass changes
        // nothing.
        if (s[i] == '\r' && (i + 1 >= n || s[i + 1] != '\n'))
            wide.AppendChar('\n');
    }
    // Assigned only after the loop, because s points into the buffer of text until then.
    text = wide;
}

}  // namespace

int16_t TCustomSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                                uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    switch (tag) {
    case kSectionCustomSql: {
        // The status is kept aside because the line ends are widened whatever the read returned.
        const int16_t status = ReadTextSection(stream, tag, offset, length, Custom);
        WidenLineEnds(Custom);
        return status;
    }
    case kSectionCustomMaxRows: return ReadTextSection(stream, tag, offset, length, MaxRows);
    case kSectionCustomStartRow: return ReadTextSection(stream, tag, offset, length, StartRow);
    default: return TSourceSpecification::ReadBinarySection(stream, tag, offset, length);
    }
}

int16_t TCustomSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                  std::vector<TSectionMapEntry>* map)
{
    if (stream == nullptr || map == nullptr)
        return kErrorNoStream;
    // One offset and one map go through the three calls and on to the base, so this class's
    // sections come ahead of the base's.
    WriteTextSection(stream, offset, *map, kSectionCustomSql, Custom);
    WriteTextSection(stream, offset, *map, kSectionCustomMaxRows, MaxRows);
    WriteTextSection(stream, offset, *map, kSectionCustomStartRow, StartRow);
    return TSourceSpecification::WriteBinarySections(stream, offset, map);
}

TQueryGenerator* TCustomSpecification::CreateGenerator(TQueryThread* thread,
                                                       TDataSource* connection)
{
    return MakeCustomGenerator(thread, connection);
}

void TCustomSpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Direct DBMS Action] ");
    detail.Empty();
}

void TCustomSpecification::SetMaxRows(const CText* text)
{
    if (text != nullptr)
        MaxRows = *text;
}

// The ids form a chain: kPropertyErrorOutput leads to 130, then 131, 132 and the end.
// kPropertyErrorOutput must be caught here before the base is asked, since no other case leads to
// 130.
int32_t TCustomSpecification::NextProperty(int32_t& id, int32_t& index)
{
    switch (id) {
    case kPropertyErrorOutput: id = kPropertyCustomSql; break;
    case kPropertyCustomSql: id = kPropertyCustomMaxRows; break;
    case kPropertyCustomMaxRows: id = kPropertyCustomStartRow; break;
    case kPropertyCustomStartRow: return kPropertyEnd;
    default: return TSourceSpecification::NextProperty(id, index);
    }
    // Reached only after a step to one of the three texts, each of which has a single value at
    // index 0.
    index = 0;
    return kPropertyOk;
}

bool TCustomSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    // The range test relies on the three ids being consecutive. For them the index is not looked
    // at.
    return (id >= kPropertyCustomSql && id <= kPropertyCustomStartRow) ||
           TSourceSpecification::IsValidProperty(id, index);
}

int32_t TCustomSpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    switch (id) {
    case kPropertyCustomSql: text.AssignText(Custom); return kPropertyOk;
    case kPropertyCustomMaxRows: text.AssignText(MaxRows); return kPropertyOk;
    case kPropertyCustomStartRow: text.AssignText(StartRow); return kPropertyOk;
    default: return TSourceSpecification::GetProperty(text, id, index);
    }
}

int32_t TCustomSpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    CText* field = nullptr;
    switch (id) {
    case kPropertyCustomSql: field = &Custom; break;
    case kPropertyCustomMaxRows: field = &MaxRows; break;
    case kPropertyCustomStartRow: field = &StartRow; break;
    default: return TSourceSpecification::SetProperty(text, id, index);
    }
    // field is set whenever this line is reached, because the default case has returned. A null
    // text changes nothing and still counts as success.
    if (text != nullptr)
        field->AssignText(*text);
    return kPropertyOk;
}

dom::Element TCustomSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    // The result replaces the parameter, so the children below and the base's parts go into the
    // same element.
    element = OwnActionElement(context, element, "DirectDBMSAction");
    if (element.IsNull())
        return element;
    WriteTextElement(context.document, element, "Custom", Custom);
    // An empty window text can be left out because ReadXML turns a missing child back into an
    // empty text.
    if (!StartRow.IsEmpty())
        WriteTextElement(context.document, element, "StartRow", StartRow);
    if (!MaxRows.IsEmpty())
        WriteTextElement(context.document, element, "MaxRows", MaxRows);
    return TSourceSpecification::WriteXML(context, element);
}

int16_t TCustomSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    // Cleared first, so that an action read a second time keeps no text from the earlier read when
    // a child is missing.
    Custom.Empty();
    StartRow.Empty();
    MaxRows.Empty();
    ReadChildElementText(element, "Custom", Custom);
    ReadChildElementText(element, "StartRow", StartRow);
    ReadChildElementText(element, "MaxRows", MaxRows);
    return TSourceSpecification::ReadXML(context, element);
}
