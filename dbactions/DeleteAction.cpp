/*
 * Adds the AutoCommit switch to the Search action and carries it through copying, comparing and
 * both stored forms. Each operation handles the switch itself and leaves the rest to the same
 * operation of TSearchSpecification, so a new field here must be added to all of them. Running the
 * action goes through CreateGenerator, which relies on the maker in the data-source base.
 */
#include "dbactions/DeleteAction.h"

#include <new>

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/SectionHelpers.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "base/DiskFile.h"
#include "dbactions/DmlGenerators.h"

// Both values replace those set by the base constructors, so a derived class has to set its own
// again.
TDeleteSpecification::TDeleteSpecification()
{
    TypeCode = kActionDelete;
    RecordSize = sizeof(TDeleteSpecification);
}

TDeleteSpecification::~TDeleteSpecification() = default;

TQuerySpecification* TDeleteSpecification::Clone(TQuerySpecification* target) const
{
    // The new object is made here so that the base receives a target of the Delete class.
    if (target == nullptr) {
        target = new (std::nothrow) TDeleteSpecification();
        if (target == nullptr)
            return nullptr;
    }
    // Insert and Update targets pass this cast too; another target still gets the Search part.
    if (auto* deletion = dynamic_cast<TDeleteSpecification*>(target))
        deletion->AutoCommit = AutoCommit;
    return TSearchSpecification::Clone(target);
}

bool TDeleteSpecification::IsEqual(const TQuerySpecification& other) const
{
    if (!TSearchSpecification::IsEqual(other))
        return false;
    const auto* deletion = dynamic_cast<const TDeleteSpecification*>(&other);
    return deletion != nullptr && deletion->AutoCommit == AutoCommit;
}

int16_t TDeleteSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    if (tag != kItemAutoCommit)
        return TSearchSpecification::ReadBinarySection(stream, tag, offset, length);
    uint32_t value = 0;
    const int16_t status = stream->ReadLong(tag, offset, length, &value);
    if (status != kDiskFileOk) {
        AutoCommit = true;
        return status;
    }
    // Only the low-order byte counts: 0x00000001 gives true, 0x00000100 gives false.
    AutoCommit = (value & 0xFFu) != 0;
    return kAppFileOk;
}

int16_t TDeleteSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                  std::vector<TSectionMapEntry>* map)
{
    if (stream == nullptr || map == nullptr)
        return kDiskFileFailure;
    // The offset is passed by reference through both calls, so they share one running position.
    WriteWordSection(stream, offset, *map, kItemAutoCommit, AutoCommit ? 1u : 0u);
    return TSearchSpecification::WriteBinarySections(stream, offset, map);
}

TQueryGenerator* TDeleteSpecification::CreateGenerator(TQueryThread* thread, TDataSource* connection)
{
    // This object passes the maker's class test, so null here means that memory ran out.
    return MakeDeleteGenerator(thread, connection);
}

void TDeleteSpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Delete Action] ");
    detail.Empty();
}

dom::Element TDeleteSpecification::WriteDeleteElement(TXmlActionContext& context, dom::Element element,
                                                      std::string_view elementName)
{
    element = OwnActionElement(context, element, elementName);
    if (element.IsNull())
        return element;
    // The element must exist by now, as the base writers create none.
    TSearchSpecification::WriteXML(context, element);
    element.setAttribute("AutoCommit", CText(AutoCommit ? "True" : "False"));
    return element;
}

dom::Element TDeleteSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    return WriteDeleteElement(context, element, "DeleteAction");
}

int16_t TDeleteSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    // A missing attribute gives false, although a new action starts with true. The switch is set
    // even when the Search part then fails.
    AutoCommit = IsTrueAttribute(element, "AutoCommit");
    return TSearchSpecification::ReadXML(context, element);
}
