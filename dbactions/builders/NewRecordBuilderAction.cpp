// The New Record Builder: construction, copying, comparison, the property
// protocol and its road through the action tree at run time.
#include "dbactions/builders/NewRecordBuilderAction.h"

#include <new>

#include "appfiles/ControlFlowSpecifications.h"

// Builds, copies and compares a new-record builder, steps through it at run time, and offers its
// column titles and three page texts as numbered properties. Copying and comparing each join the
// fields of this class to the inherited part, so a new field has to be added to both. The property
// methods share one id range: NextProperty moves a pair of id and index through the base ids and
// then through this range, and the other three take the ids it yields and hand foreign ones to the
// base. Column indexes count from 1 and become array positions only at the point of access.
TInsertGroupSpecification::TInsertGroupSpecification()
    : TSourceSpecification(kActionNewRecordBuilder, sizeof(TInsertGroupSpecification))
{
}

TInsertGroupSpecification::~TInsertGroupSpecification() = default;

TQuerySpecification* TInsertGroupSpecification::Clone(TQuerySpecification* target) const
{
    TInsertGroupSpecification* builder = nullptr;
    if (target == nullptr) {
        // The nothrow form turns a failed allocation into a null result, which the caller has to
        // check.
        builder = new (std::nothrow) TInsertGroupSpecification();
        if (builder == nullptr)
            return nullptr;
        target = builder;
    } else {
        builder = dynamic_cast<TInsertGroupSpecification*>(target);
    }
    if (builder != nullptr) {
        builder->InsertColumns = InsertColumns;
        builder->FieldValues = FieldValues;
        builder->PageFormat = PageFormat;
        builder->HeaderOutput = HeaderOutput;
        builder->FooterOutput = FooterOutput;
        builder->InsertResponse = InsertResponse;
        builder->SaveButtonTitle = SaveButtonTitle;
        builder->ResetButtonTitle = ResetButtonTitle;
    }
    // For a null argument target now points to the new builder, so the inherited part lands in the
    // same object as the fields above.
    return TSourceSpecification::Clone(target);
}

bool TInsertGroupSpecification::IsEqual(const TQuerySpecification& other) const
{
    if (!TSourceSpecification::IsEqual(other))
        return false;
    const auto* that = dynamic_cast<const TInsertGroupSpecification*>(&other);
    if (that == nullptr)
        return false;
    // The chain stops at the first difference, so the record arrays are walked only when the texts
    // and the page format already match.
    return SameBytes(HeaderOutput, that->HeaderOutput) &&
           SameBytes(FooterOutput, that->FooterOutput) &&
           SameBytes(InsertResponse, that->InsertResponse) &&
           SameBytes(SaveButtonTitle, that->SaveButtonTitle) &&
           SameBytes(ResetButtonTitle, that->ResetButtonTitle) &&
           PageFormat.SameAs(that->PageFormat) &&
           SameRecords(InsertColumns, that->InsertColumns, SameInsertColumn) &&
           SameRecords(FieldValues, that->FieldValues, SameInsertFieldValue);
}

TActionNode* TInsertGroupSpecification::NextNode(TActionNode* previous, TQueryThread*, bool&,
                                                 CText&, CText&)
{
    return GroupFormNextNode(Node, previous);
}

// ---- Property protocol ----

namespace {

// The page text of a builder id; null for the others.
template <typename Builder>
auto FindPageText(Builder& builder, int32_t id) -> decltype(&builder.HeaderOutput)
{
    // Being a template, this serves const and non-const builders alike: GetProperty receives a
    // pointer it can only read through, SetProperty one it can store through.
    switch (id) {
    case kPropertyInsertHeader: return &builder.HeaderOutput;
    case kPropertyInsertFooter: return &builder.FooterOutput;
    case kPropertyInsertResponse: return &builder.InsertResponse;
    default: return nullptr;
    }
}

bool IsBuilderId(int32_t id)
{
    // This holds only while the four ids are consecutive, 5100 to 5103; NextProperty steps through
    // them with ++id and relies on the same thing.
    return id >= kPropertyInsertFieldTitle && id <= kPropertyInsertResponse;
}

}  // namespace

int32_t TInsertGroupSpecification::NextProperty(int32_t& id, int32_t& index)
{
    const int32_t columns = int32_t(InsertColumns.GetCount());
    if (!IsBuilderId(id)) {
        const int32_t result = TSourceSpecification::NextProperty(id, index);
        // The end of the base ids is not passed on but becomes the first builder id. With two
        // columns the walk goes on as 5100/1, 5100/2, 5101/0, 5102/0, 5103/0 and then ends;
        // without columns it enters at 5101/0.
        if (result != kPropertyEnd)
            return result;
        // The base ids are done: the builder's follow.
        id = columns > 0 ? kPropertyInsertFieldTitle : kPropertyInsertHeader;
        index = columns > 0 ? 1 : 0;
        return kPropertyOk;
    }
    // This test must come before the increment: 5104 would fall outside the builder's range, and
    // the next call would hand it to the base.
    if (id == kPropertyInsertResponse)
        return kPropertyEnd;
    if (id == kPropertyInsertFieldTitle && index < columns) {
        ++index;
        return kPropertyOk;
    }
    ++id;
    index = 0;
    return kPropertyOk;
}

bool TInsertGroupSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    // The title id is tested first because IsBuilderId would accept it with any index; for the
    // page texts the index is ignored.
    if (id == kPropertyInsertFieldTitle)
        return index >= 1 && index <= int32_t(InsertColumns.GetCount());
    return IsBuilderId(id) || TSourceSpecification::IsValidProperty(id, index);
}

int32_t TInsertGroupSpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    if (const CText* pageText = FindPageText(*this, id)) {
        text.AssignText(*pageText);
        return kPropertyOk;
    }
    if (id != kPropertyInsertFieldTitle)
        return TSourceSpecification::GetProperty(text, id, index);
    // The index is checked before the cast because 0 - 1 would wrap to a huge unsigned position.
    // An index past the last column shows up as a null element instead.
    const InsertColumnInfoRecord* column =
        index >= 1 ? InsertColumns.ElementAt(uint32_t(index - 1)) : nullptr;
    if (column == nullptr)
        return kPropertyUnknown;
    text.AssignText(column->FieldTitle.Get());
    return kPropertyOk;
}

int32_t TInsertGroupSpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    if (!IsBuilderId(id))
        return TSourceSpecification::SetProperty(text, id, index);
    // A null text is refused only for the builder's own ids; for the others the base has already
    // decided.
    if (text == nullptr)
        return kPropertyUnknown;
    // A stored text answers 0; -2 only when nothing could hold it.
    if (CText* pageText = FindPageText(*this, id)) {
        pageText->AssignText(*text);
        return kPropertyOk;
    }
    // The records are held by value in their array, so the title is
    // changed in place.
    InsertColumnInfoRecord* column = index >= 1 ? InsertColumns.ElementAt(uint32_t(index - 1)) : nullptr;
    if (column == nullptr)
        return kPropertyUnknown;
    column->FieldTitle.Set(*text);
    return kPropertyOk;
}
