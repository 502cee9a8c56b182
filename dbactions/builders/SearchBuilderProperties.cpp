// The property protocol of the Search Builder: the page texts and the
// texts of its columns that a designer edits, after the data-source part's.
#include "dbactions/builders/SearchBuilderAction.h"

#include <iterator>
#include <type_traits>

namespace {

enum class Page { kNone, kSearch, kList, kDetails };

// The builder's ids in enumeration order, in runs: a run of a page is
// enumerated once per column of that page (index 1 up), the others once
// (index 0).
struct PropertyRun {
    Page page;
    int32_t ids[5];
    int32_t count;
};

constexpr PropertyRun kRuns[] = {
    {Page::kNone, {kPropertySearchHeader, kPropertySearchFooter, kPropertyListNoResults}, 3},
    {Page::kSearch, {kPropertySearchFieldTitle}, 1},
    {Page::kNone, {kPropertyListHeader, kPropertyListFooter, kPropertyListUnused}, 3},
    {Page::kList, {kPropertyListFieldTitle, kPropertyListImagePath, kPropertyListDecimals}, 3},
    {Page::kNone,
     {kPropertyListMaxRows, kPropertyDetailsHeader, kPropertyDetailsFooter,
      kPropertyDeleteResponse, kPropertyUpdateResponse},
     5},
    {Page::kDetails,
     {kPropertyDetailsFieldTitle, kPropertyDetailsImagePath, kPropertyDetailsDecimals},
     3},
};
constexpr int32_t kRunCount = int32_t(std::size(kRuns));

// The run and position of a builder id; false for other ids.
bool FindId(int32_t id, int32_t& run, int32_t& position)
{
    for (run = 0; run < kRunCount; ++run)
        for (position = 0; position < kRuns[run].count; ++position)
            if (kRuns[run].ids[position] == id)
                return true;
    return false;
}

int32_t ColumnCount(const TSearchGroupSpecification& builder, Page page)
{
    switch (page) {
    case Page::kSearch: return int32_t(builder.SearchColumns.GetCount());
    case Page::kList: return int32_t(builder.ListColumns.GetCount());
    case Page::kDetails: return int32_t(builder.DetailColumns.GetCount());
    default: return 0;
    }
}

// The column text an indexed id addresses: a 128-byte field or the 32-byte
// decimals, one of the two set; both null when the index addresses no
// column or the id is not indexed. Const or not as the builder is.
template <typename Builder>
struct ColumnField {
    using Text = std::conditional_t<std::is_const_v<Builder>, const TRecordText, TRecordText>;
    using Decimals = std::conditional_t<std::is_const_v<Builder>, const TDecimalsText, TDecimalsText>;
    Text* text = nullptr;
    Decimals* decimals = nullptr;
};

template <typename Builder>
ColumnField<Builder> FindColumnField(Builder& builder, int32_t id, int32_t index)
{
    ColumnField<Builder> field;
    if (index < 1)
        return field;
    const uint32_t i = uint32_t(index - 1);
    switch (id) {
    case kPropertySearchFieldTitle:
        if (auto* column = builder.SearchColumns.ElementAt(i))
            field.text = &column->Column.FieldTitle;
        break;
    case kPropertyListFieldTitle:
    case kPropertyListImagePath:
    case kPropertyListDecimals:
        if (auto* column = builder.ListColumns.ElementAt(i)) {
            if (id == kPropertyListDecimals)
                field.decimals = &column->Decimals;
            else
                field.text = id == kPropertyListImagePath ? &column->ImagePath
                                                          : &column->Column.FieldTitle;
        }
        break;
    case kPropertyDetailsFieldTitle:
    case kPropertyDetailsImagePath:
    case kPropertyDetailsDecimals:
        if (auto* column = builder.DetailColumns.ElementAt(i)) {
            if (id == kPropertyDetailsDecimals)
                field.decimals = &column->Decimals;
            else
                field.text = id == kPropertyDetailsImagePath ? &column->ImagePath
                                                             : &column->Column.FieldTitle;
        }
        break;
    default: break;
    }
    return field;
}

// The page text a builder id names; null for the column ids and the
// others.
template <typename Builder>
auto FindPageText(Builder& builder, int32_t id) -> decltype(&builder.SearchHeader)
{
    switch (id) {
    case kPropertySearchHeader: return &builder.SearchHeader;
    case kPropertySearchFooter: return &builder.SearchFooter;
    case kPropertyListNoResults: return &builder.ListNoResults;
    case kPropertyListHeader: return &builder.ListHeader;
    case kPropertyListFooter: return &builder.ListFooter;
    case kPropertyListMaxRows: return &builder.MaxRows;
    case kPropertyDetailsHeader: return &builder.DetailsHeader;
    case kPropertyDetailsFooter: return &builder.DetailsFooter;
    case kPropertyDeleteResponse: return &builder.DeleteResponse;
    case kPropertyUpdateResponse: return &builder.UpdateResponse;
    default: return nullptr;
    }
}

}  // namespace

int32_t TSearchGroupSpecification::NextProperty(int32_t& id, int32_t& index)
{
    int32_t run = 0;
    int32_t position = 0;
    if (!FindId(id, run, position)) {
        const int32_t result = TSourceSpecification::NextProperty(id, index);
        if (result != kPropertyEnd)
            return result;
        run = -1;  // the builder's ids follow from the first run
    } else if (position + 1 < kRuns[run].count) {
        id = kRuns[run].ids[position + 1];
        return kPropertyOk;
    } else if (kRuns[run].page != Page::kNone && index < ColumnCount(*this, kRuns[run].page)) {
        id = kRuns[run].ids[0];
        ++index;
        return kPropertyOk;
    }
    // The first id of the next run that has something to enumerate.
    for (++run; run < kRunCount; ++run) {
        const Page page = kRuns[run].page;
        if (page != Page::kNone && ColumnCount(*this, page) == 0)
            continue;
        id = kRuns[run].ids[0];
        index = page == Page::kNone ? 0 : 1;
        return kPropertyOk;
    }
    return kPropertyEnd;
}

bool TSearchGroupSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    int32_t run = 0;
    int32_t position = 0;
    if (!FindId(id, run, position))
        return TSourceSpecification::IsValidProperty(id, index);
    const Page page = kRuns[run].page;
    return page == Page::kNone || (index >= 1 && index <= ColumnCount(*this, page));
}

int32_t TSearchGroupSpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    if (const CText* pageText = FindPageText(*this, id)) {
        text.AssignText(*pageText);
        return kPropertyOk;
    }
    if (id == kPropertyListUnused) {
        text.AssignString("");
        return kPropertyOk;
    }
    int32_t run = 0;
    int32_t position = 0;
    if (!FindId(id, run, position))
        return TSourceSpecification::GetProperty(text, id, index);
    const auto field = FindColumnField(*this, id, index);
    if (field.text != nullptr)
        text.AssignText(field.text->Get());
    else if (field.decimals != nullptr)
        text.AssignText(field.decimals->Get());
    else
        return kPropertyUnknown;
    return kPropertyOk;
}

int32_t TSearchGroupSpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    int32_t run = 0;
    int32_t position = 0;
    if (!FindId(id, run, position))
        return TSourceSpecification::SetProperty(text, id, index);
    if (text == nullptr)
        return kPropertyUnknown;
    // A stored text answers 0; -2 only when the id or index addresses
    // nothing that could hold it.
    if (CText* pageText = FindPageText(*this, id)) {
        pageText->AssignText(*text);
        return kPropertyOk;
    }
    // The records are held by value in their arrays, so the field is
    // changed in place.
    const auto field = FindColumnField(*this, id, index);
    if (field.text != nullptr)
        field.text->Set(*text);
    else if (field.decimals != nullptr)
        field.decimals->Set(*text);
    else
        return kPropertyUnknown;
    return kPropertyOk;
}
