/*
 * Compares builder records by what they mean rather than by their raw images. The public
 * functions, one per record type, check the identifying names first and then let the kind fields
 * decide which of the remaining fields count. Templates shared by the search, list, details and
 * new-record columns make that choice by field name, so the records' differing layouts don't
 * matter. Values left over in fields that the current kind doesn't use therefore never make two
 * records differ. Nothing here changes a record: codes with two spellings are mapped only for the
 * comparison.
 */
#include "dbactions/builders/BuilderRecords.h"

#include "appfiles/QueryAction.h"
#include "appfiles/SectionHelpers.h"

void TDecimalsText::Set(const CText& text)
{
    SetFixedField(bytes, kSize, text);
}

CText TDecimalsText::Get() const
{
    return FixedFieldText(bytes, kSize);
}

bool TDecimalsText::SameAs(const TDecimalsText& other) const
{
    // Compares the texts that Get returns, not the 32 stored bytes.
    return SameBytes(Get(), other.Get());
}

bool PageFormatRecord::SameAs(const PageFormatRecord& other) const
{
    return Border.SameAs(other.Border) && CellSpacing.SameAs(other.CellSpacing) &&
           CellPadding.SameAs(other.CellPadding) && BackgroundColor.SameAs(other.BackgroundColor) &&
           BorderColor.SameAs(other.BorderColor);
}

namespace {

// 1 is how older files wrote the equality operator.
uint32_t OperatorCode(uint32_t op)
{
    return op == 1 ? kJoinEqual : op;
}

// The number formats that show a number of decimals.
bool FormatHasDecimals(uint32_t format)
{
    return format == FourCharCode("ncom") || format == FourCharCode("nnco") ||
           format == FourCharCode("ccom") || format == FourCharCode("cnco");
}

// The input fields of an input control of the given kind; the fixed-value
// fields of a search column are not among them.
template <typename Record>
bool SameInputFields(const Record& a, const Record& b)
{
    // Once the kinds are known to be equal, switching on a's kind alone is enough.
    if (a.InputKind != b.InputKind)
        return false;
    switch (a.InputKind) {
    case kInputText:
        return a.Required == b.Required && a.Width == b.Width && a.Height == b.Height &&
               a.MaxLength == b.MaxLength && a.Scrolling == b.Scrolling &&
               a.Password == b.Password && a.DefaultValue.SameAs(b.DefaultValue);
    case kInputCheckbox:
        return a.Checked == b.Checked && a.CheckedValue.SameAs(b.CheckedValue);
    case kInputPickList:
        // A new-record column keeps no such switch.
        if constexpr (requires { a.AllowMultiple; })
            return a.AllowMultiple == b.AllowMultiple;
        else
            return true;
    // Drop-downs and radio clusters end here: their items stand in separate arrays and are
    // compared there, not through the column. An unknown kind also counts as equal once the
    // numbers match.
    default:
        return true;
    }
}

// InputVisible, then the control's input fields, or the fixed source and
// the value of the sources that hold one (0 to 2).
template <typename Record>
bool SameInputOrFixed(const Record& a, const Record& b)
{
    if (a.InputVisible != b.InputVisible)
        return false;
    if (a.InputVisible != 0)
        return SameInputFields(a, b);
    if (a.FixedKind != b.FixedKind)
        return false;
    // Two columns of FixedKind 5 are equal whatever FixedValue holds, while with FixedKind 2 their
    // texts must match.
    return a.FixedKind > 2 || a.FixedValue.SameAs(b.FixedValue);
}

// The display fields that the display kind uses.
template <typename Record>
bool SameDisplayFields(const Record& a, const Record& b)
{
    const uint32_t kind = a.DisplayKind;
    if (kind != b.DisplayKind)
        return false;
    // For kDisplayHtml this is the only field compared besides the kind; kDisplayNormal goes on to
    // the format below.
    if ((kind == kDisplayNormal || kind == kDisplayHtml) && a.LineBreaks != b.LineBreaks)
        return false;
    if (kind == kDisplayNormal || kind == kDisplayDetailLink) {
        if (a.DisplayFormat != b.DisplayFormat)
            return false;
        // Both formats are equal by now, so testing a's is enough. With any other format,
        // differing Decimals are ignored.
        if (FormatHasDecimals(a.DisplayFormat) && !a.Decimals.SameAs(b.Decimals))
            return false;
    }
    // Kinds that use no further field, such as kDisplayUrl, come out equal here even if their
    // ImagePath texts differ.
    return kind != kDisplayImageFile || a.ImagePath.SameAs(b.ImagePath);
}

}  // namespace

bool SameColumnInfo(const BuilderColumnInfo& a, const BuilderColumnInfo& b)
{
    // PrimaryKey is compared as a yes or no: 1 and 7 match, 0 and 1 don't.
    return a.ColumnName.SameAs(b.ColumnName) && a.TableName.SameAs(b.TableName) &&
           a.TableOwner.SameAs(b.TableOwner) && a.FieldTitle.SameAs(b.FieldTitle) &&
           a.Length == b.Length && a.DataType == b.DataType &&
           (a.PrimaryKey != 0) == (b.PrimaryKey != 0);
}

bool SameSearchColumn(const SearchColumnInfoRecord& a, const SearchColumnInfoRecord& b)
{
    return SameColumnInfo(a.Column, b.Column) &&
           OperatorCode(a.Operator) == OperatorCode(b.Operator) && SameInputOrFixed(a, b);
}

bool SameListColumn(const ListColumnInfoRecord& a, const ListColumnInfoRecord& b)
{
    return SameColumnInfo(a.Column, b.Column) && SameDisplayFields(a, b);
}

bool SameDetailColumn(const DetailColumnInfoRecord& a, const DetailColumnInfoRecord& b)
{
    if (!SameColumnInfo(a.Column, b.Column) || a.Editable != b.Editable)
        return false;
    // The half not in use is skipped, so an editable column still equals its counterpart when only
    // DisplayKind differs.
    return a.Editable != 0 ? SameInputFields(a, b) : SameDisplayFields(a, b);
}

bool SameSortColumn(const SortColumnInfoRecord& a, const SortColumnInfoRecord& b)
{
    // Directions 0 and 1 both become 1 and match; 2 stays 2 and differs from either.
    auto direction = [](uint32_t d) { return d == 0 ? kSortAscending : d; };
    return a.ColumnName.SameAs(b.ColumnName) && a.TableName.SameAs(b.TableName) &&
           a.TableOwner.SameAs(b.TableOwner) && direction(a.Direction) == direction(b.Direction);
}

bool SameFieldValue(const FieldValueInfoRecord& a, const FieldValueInfoRecord& b)
{
    return a.ColumnName.SameAs(b.ColumnName) && a.TableName.SameAs(b.TableName) &&
           a.TableOwner.SameAs(b.TableOwner) && a.Name.SameAs(b.Name) && a.Value.SameAs(b.Value);
}

bool SameJoin(const JoinInfoRecord& a, const JoinInfoRecord& b)
{
    // The sides are compared in order: the same join with its first and second tables swapped
    // counts as different.
    return a.FirstColumn.SameAs(b.FirstColumn) && a.FirstTable.SameAs(b.FirstTable) &&
           a.SecondColumn.SameAs(b.SecondColumn) && a.SecondTable.SameAs(b.SecondTable) &&
           a.JoinType == b.JoinType && a.SelfJoin == b.SelfJoin;
}

bool SameInsertColumn(const InsertColumnInfoRecord& a, const InsertColumnInfoRecord& b)
{
    // The description is compared field by field because this record doesn't start with a
    // BuilderColumnInfo, so SameColumnInfo can't take it.
    return a.ColumnName.SameAs(b.ColumnName) && a.TableName.SameAs(b.TableName) &&
           a.TableOwner.SameAs(b.TableOwner) && a.FieldTitle.SameAs(b.FieldTitle) &&
           a.Length == b.Length && a.DataType == b.DataType && SameInputOrFixed(a, b);
}

bool SameInsertFieldValue(const InsertFieldValueRecord& a, const InsertFieldValueRecord& b)
{
    return a.ColumnName.SameAs(b.ColumnName) && a.Name.SameAs(b.Name) && a.Value.SameAs(b.Value);
}
