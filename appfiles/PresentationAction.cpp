// The Presentation action's record, element, comparison, editor properties
// and results text.

#include "appfiles/PresentationAction.h"

#include <string>
#include <string_view>

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/SectionHelpers.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"

namespace {

// These tags are stored in the binary form: WriteBinarySections emits them and ReadBinarySection
// matches on them. With a changed value, sections already written would fall through to the base
// reader.
constexpr uint32_t kSectionPagePath = FourCharCode("ppgt");
constexpr uint32_t kSectionServerPath = FourCharCode("psvr");
constexpr uint32_t kSectionUseOther = FourCharCode("puse");

constexpr std::string_view kAppFilePathTag = "<@APPFILEPATH>";

// Legacy page paths wrote a "/" after the application file's directory,
// which the tag's value already ends in: every "<@APPFILEPATH>/" loses its
// "/". Built into a new text, so the work stays linear.
CText WithoutSlashAfterAppFilePath(const CText& path)
{
    // The view borrows path's buffer with an explicit length, so the search does not rely on a
    // terminating zero. The result is built apart from it.
    const std::string_view text(path.GetString(), path.GetCharCount());
    std::string result;
    result.reserve(text.size());
    size_t from = 0;
    for (size_t at = text.find(kAppFilePathTag); at != std::string_view::npos;
         at = text.find(kAppFilePathTag, from)) {
        // For "<@APPFILEPATH>/a/b.html" the tag is 14 characters long, so at is 0, end is 14 and
        // text[14] is the slash. The tag is copied, from becomes 15, and the final append adds
        // "a/b.html". Of two slashes in a row only the first is dropped.
        const size_t end = at + kAppFilePathTag.size();
        result.append(text.substr(from, end - from));
        // Testing end against the size first keeps a path that ends in the tag from being read
        // past its end. from then equals the size, and the final substr is empty.
        from = end < text.size() && text[end] == '/' ? end + 1 : end;
    }
    result.append(text.substr(from));
    CText converted;
    converted.AssignBytes(result.data(), static_cast<uint32_t>(result.size()));
    return converted;
}

}  // namespace

TPresentationSpecification::TPresentationSpecification()
    : TQuerySpecification(kActionPresentation, sizeof(TPresentationSpecification))
{
}

TPresentationSpecification::~TPresentationSpecification() = default;

TQuerySpecification* TPresentationSpecification::Clone(TQuerySpecification* target) const
{
    // Passing null on to the base would give a plain TQuerySpecification, which has no room for
    // the paths and UseOther.
    if (target == nullptr)
        target = new TPresentationSpecification();
    // A target of another class gets only the base fields, this action's type code among them.
    if (auto* copy = dynamic_cast<TPresentationSpecification*>(target)) {
        copy->PagePath.AssignText(PagePath);
        copy->ServerPath.AssignText(ServerPath);
        copy->UseOther = UseOther;
    }
    return TQuerySpecification::Clone(target);
}

bool TPresentationSpecification::IsEqual(const TQuerySpecification& other) const
{
    const auto* o = dynamic_cast<const TPresentationSpecification*>(&other);
    // Equal type codes do not prove the class, because Clone can put this code on a plain target.
    // So o is tested before its fields are read.
    return TQuerySpecification::IsEqual(other) && o != nullptr && SameBytes(PagePath, o->PagePath) &&
           SameBytes(ServerPath, o->ServerPath) && UseOther == o->UseOther;
}

int16_t TPresentationSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag,
                                                      uint32_t offset, uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    if (tag == kSectionPagePath || tag == kSectionServerPath) {
        // The section goes into a local text first, so that a failed read returns before either
        // path is touched.
        CText text;
        const int16_t status = ReadTextSection(stream, tag, offset, length, text);
        if (status != 0)
            return status;
        if (tag == kSectionPagePath)
            PagePath = WithoutSlashAfterAppFilePath(text);
        else
            ServerPath.AssignText(text);
        return 0;
    }
    if (tag == kSectionUseOther) {
        uint32_t word = 0;
        const int16_t status = ReadWordSection(stream, tag, offset, length, word);
        // A non-zero word is stored as 1, so 7 becomes 1. IsEqual compares the numbers themselves,
        // and ReadXML also yields just 0 or 1.
        if (status == 0)
            UseOther = word != 0 ? 1 : 0;
        return status;
    }
    return TQuerySpecification::ReadBinarySection(stream, tag, offset, length);
}

int16_t TPresentationSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                        std::vector<TSectionMapEntry>* map)
{
    if (stream == nullptr || map == nullptr)
        return kErrorNoStream;
    // The same offset and map pass through each call and then to the base, so one map lists this
    // class's sections ahead of the common ones.
    WriteTextSection(stream, offset, *map, kSectionPagePath, PagePath);
    WriteTextSection(stream, offset, *map, kSectionServerPath, ServerPath);
    WriteWordSection(stream, offset, *map, kSectionUseOther, UseOther);
    return TQuerySpecification::WriteBinarySections(stream, offset, map);
}

void TPresentationSpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Presentation Action] ");
    detail.AssignString("to ");
    if (!PagePath.IsEmpty())
        detail.AppendString(ServerPath.IsEmpty() ? " the beginning of " : " at ");
}

// The base's ResultsOutput field plays no part here. With PagePath "news.html" the text is
// "<@INCLUDE <@APPFILEPATH>news.html>"; with UseOther set and ServerPath "/pages/" it is
// "<@INCLUDE /pages/news.html>". No separator is added, so ServerPath has to bring its own final
// slash.
void TPresentationSpecification::GetResultsOutput(CText& text) const
{
    text.AssignString("<@INCLUDE ");
    if (UseOther != 0)
        text.AppendText(ServerPath);
    else
        text.AppendString("<@APPFILEPATH>");
    text.AppendText(PagePath);
    text.AppendChar('>');
}

int32_t TPresentationSpecification::NextProperty(int32_t& id, int32_t& index)
{
    // The base's last id is caught before the base can answer kPropertyEnd, which links the two
    // ranges: 5 leads to 600 and 600 to 601. Lower ids go on to the base.
    if (id == kPropertyErrorOutput || id == kPropertyPagePath) {
        id = id == kPropertyPagePath ? kPropertyServerPath : kPropertyPagePath;
        index = 0;
        return kPropertyOk;
    }
    if (id == kPropertyServerPath)
        return kPropertyUnknown;
    return TQuerySpecification::NextProperty(id, index);
}

bool TPresentationSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    return id == kPropertyPagePath || id == kPropertyServerPath ||
           TQuerySpecification::IsValidProperty(id, index);
}

int32_t TPresentationSpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    if (id == kPropertyPagePath)
        text.AssignText(PagePath);
    else if (id == kPropertyServerPath)
        text.AssignText(ServerPath);
    else
        return TQuerySpecification::GetProperty(text, id, index);
    return kPropertyOk;
}

int32_t TPresentationSpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    // Own ids must be handled before the base is called: its validity check is virtual and would
    // accept 600 and 601, and its switch would then store the text in ErrorOutput.
    if (id != kPropertyPagePath && id != kPropertyServerPath)
        return TQuerySpecification::SetProperty(text, id, index);
    // As the base: a null text changes nothing, and a stored value is Ok.
    if (text != nullptr)
        (id == kPropertyPagePath ? PagePath : ServerPath).AssignText(*text);
    return kPropertyOk;
}

dom::Element TPresentationSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    element = OwnActionElement(context, element, "PresentationAction");
    // A null element must not reach the base call below, which would take it as a request for a
    // new "ResultAction".
    if (element.IsNull())
        return element;
    if (UseOther != 0)
        element.setAttribute("UseOther", CText("True"));
    WriteTextElement(context.document, element, "PagePath", PagePath);
    if (!ServerPath.IsEmpty())
        WriteTextElement(context.document, element, "ServerPath", ServerPath);
    return TQuerySpecification::WriteXML(context, element);
}

int16_t TPresentationSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    // Assigned in both cases, so a missing attribute also resets an earlier value. The slash after
    // the tag is dropped only by the binary reader, not here.
    UseOther = IsTrueAttribute(element, "UseOther") ? 1 : 0;
    ReadChildElementText(element, "PagePath", PagePath);
    ReadChildElementText(element, "ServerPath", ServerPath);
    return TQuerySpecification::ReadXML(context, element);
}
