// The Search Builder: construction, copying, comparison and its road
// through the action tree at run time.
#include "dbactions/builders/SearchBuilderAction.h"

#include <new>

#include "appfiles/ControlFlowSpecifications.h"

// Builds, copies and compares a search builder and steps through it at run time. Its state is a
// large set of record arrays, texts, three page formats and a few options, all held as members of
// the action. Clone and IsEqual each list these fields by hand and cover the same set, so a field
// added to one must be added to the other, or copies and comparisons drift apart. Both also call
// the inherited version, Clone after its own fields and IsEqual before them. At run time the
// builder only passes control on, using its child node and the node that control came from.
TSearchGroupSpecification::TSearchGroupSpecification()
    : TSourceSpecification(kActionSearchBuilder, sizeof(TSearchGroupSpecification))
{
}

TSearchGroupSpecification::~TSearchGroupSpecification() = default;

TQuerySpecification* TSearchGroupSpecification::Clone(TQuerySpecification* target) const
{
    TSearchGroupSpecification* builder = nullptr;
    if (target == nullptr) {
        // When memory runs out this gives null rather than an exception, and the method returns
        // before any field is touched.
        builder = new (std::nothrow) TSearchGroupSpecification();
        if (builder == nullptr)
            return nullptr;
        target = builder;
    } else {
        // The cast checks the real class of the target. For an object of another class it gives
        // null, the block of assignments is skipped, and the call at the end still copies the
        // inherited part into it.
        builder = dynamic_cast<TSearchGroupSpecification*>(target);
    }
    if (builder != nullptr) {
        // Plain assignment overwrites whatever an existing target held, so nothing of its earlier
        // arrays or texts is merged with the new ones.
        builder->ListJoins = ListJoins;
        builder->DetailJoins = DetailJoins;
        builder->SearchColumns = SearchColumns;
        builder->SearchFieldValues = SearchFieldValues;
        builder->ListColumns = ListColumns;
        builder->SortColumns = SortColumns;
        builder->DetailColumns = DetailColumns;
        builder->DetailFieldValues = DetailFieldValues;
        builder->SearchHeader = SearchHeader;
        builder->SearchFooter = SearchFooter;
        builder->ListNoResults = ListNoResults;
        builder->SearchPageFormat = SearchPageFormat;
        builder->FindButtonTitle = FindButtonTitle;
        builder->SearchResetButtonTitle = SearchResetButtonTitle;
        builder->ListHeader = ListHeader;
        builder->ListFooter = ListFooter;
        builder->ListPageFormat = ListPageFormat;
        builder->MaxRows = MaxRows;
        builder->MultiPage = MultiPage;
        builder->DetailsHeader = DetailsHeader;
        builder->DetailsFooter = DetailsFooter;
        builder->DeleteResponse = DeleteResponse;
        builder->UpdateResponse = UpdateResponse;
        builder->DetailsPageFormat = DetailsPageFormat;
        builder->AllowDelete = AllowDelete;
        builder->DeleteFromTable = DeleteFromTable;
        builder->SaveButtonTitle = SaveButtonTitle;
        builder->DetailsResetButtonTitle = DetailsResetButtonTitle;
        builder->DeleteButtonTitle = DeleteButtonTitle;
    }
    // The result is that of the inherited copy, which works on the caller's target or on the
    // builder made above.
    return TSourceSpecification::Clone(target);
}

bool TSearchGroupSpecification::IsEqual(const TQuerySpecification& other) const
{
    if (!TSourceSpecification::IsEqual(other))
        return false;
    // Casting the address rather than the reference makes a mismatch come back as null instead of
    // throwing, so an action of another class simply counts as unequal.
    const auto* that = dynamic_cast<const TSearchGroupSpecification*>(&other);
    if (that == nullptr)
        return false;
    // The table names members, not values, so one loop can read the same text from both builders.
    // MaxRows and DeleteFromTable are compared as texts too, but in the final expression.
    const CText TSearchGroupSpecification::*texts[] = {
        &TSearchGroupSpecification::SearchHeader,
        &TSearchGroupSpecification::SearchFooter,
        &TSearchGroupSpecification::ListHeader,
        &TSearchGroupSpecification::ListFooter,
        &TSearchGroupSpecification::DetailsHeader,
        &TSearchGroupSpecification::DetailsFooter,
        &TSearchGroupSpecification::ListNoResults,
        &TSearchGroupSpecification::DeleteResponse,
        &TSearchGroupSpecification::UpdateResponse,
        &TSearchGroupSpecification::FindButtonTitle,
        &TSearchGroupSpecification::SearchResetButtonTitle,
        &TSearchGroupSpecification::SaveButtonTitle,
        &TSearchGroupSpecification::DetailsResetButtonTitle,
        &TSearchGroupSpecification::DeleteButtonTitle,
    };
    for (auto text : texts)
        if (!SameBytes(this->*text, that->*text))
            return false;
    // The order runs from single values to arrays, and the first difference ends the evaluation
    // before the later arrays are walked. Each array comes with the comparison for its own record
    // type; the two join arrays share one, as do the two arrays of field values.
    return SearchPageFormat.SameAs(that->SearchPageFormat) &&
           ListPageFormat.SameAs(that->ListPageFormat) &&
           DetailsPageFormat.SameAs(that->DetailsPageFormat) && SameBytes(MaxRows, that->MaxRows) &&
           MultiPage == that->MultiPage && AllowDelete == that->AllowDelete &&
           SameBytes(DeleteFromTable, that->DeleteFromTable) &&
           SameRecords(SearchColumns, that->SearchColumns, SameSearchColumn) &&
           SameRecords(SearchFieldValues, that->SearchFieldValues, SameFieldValue) &&
           SameRecords(ListColumns, that->ListColumns, SameListColumn) &&
           SameRecords(SortColumns, that->SortColumns, SameSortColumn) &&
           SameRecords(ListJoins, that->ListJoins, SameJoin) &&
           SameRecords(DetailJoins, that->DetailJoins, SameJoin) &&
           SameRecords(DetailColumns, that->DetailColumns, SameDetailColumn) &&
           SameRecords(DetailFieldValues, that->DetailFieldValues, SameFieldValue);
}

TActionNode* TSearchGroupSpecification::NextNode(TActionNode* previous, TQueryThread*, bool&,
                                                 CText&, CText&)
{
    // The choice rests on the child node and the previous node alone. The thread is not used, and
    // the call flag and both target texts stay as the caller passed them.
    return GroupFormNextNode(Node, previous);
}
