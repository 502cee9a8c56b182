// The fixed-size records of the page builders and the arrays that hold
// them:
//
//   BuilderColumnInfo        (524 bytes)  the description every builder column starts with
//   SearchColumnInfoRecord   (956 bytes)  a column of the search page          'scit'
//   ListColumnInfoRecord     (696 bytes)  a column of the list page            'lcit'
//   DetailColumnInfoRecord   (992 bytes)  a column of the details page         'dcit'
//   SortColumnInfoRecord     (388 bytes)  a sort column of the list page       'lsrt'
//   FieldValueInfoRecord     (644 bytes)  an item of a list, pick list, radios 'sfvt' 'dfvt'
//   JoinInfoRecord           (648 bytes)  a join of the list or details page   'join' 'dltj'
//   PageFormatRecord         (640 bytes)  the table format of one page         'spgf' 'lpgf' 'dpgf' 'frmt'
//   InsertColumnInfoRecord   (944 bytes)  a column of a new-record page        'icol'
//   InsertFieldValueRecord   (388 bytes)  a list item of a new-record page     'fval'
//
// The legacy binary form stores the records as these very images, so each
// struct is laid out exactly as its image (checked below at compile time):
// text fields are NUL-terminated fixed arrays holding at most their size
// less one characters, numbers are 32-bit words. In memory the numbers are
// in host order; the builder's byte-order hook turns them into and out of
// the file's order while an array item is read or written.
//
// Ownership: an array owns its records by value (TRecordArray); ElementAt
// pointers stay valid until the array next changes. The arrays belong to
// their builder action, which requests only read once it is loaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Text.h"
#include "dbactions/SearchRecords.h"

// The 32-byte text of a column's number of decimals.
struct TDecimalsText {
    static constexpr uint32_t kSize = 32;
    char bytes[kSize] = {};

    // Stores text up to its first NUL, cut to 31 characters.
    void Set(const CText& text);
    CText Get() const;
    bool SameAs(const TDecimalsText& other) const;
};

// Column descriptions: the first seven fields of every builder column.
struct BuilderColumnInfo {
    TRecordText ColumnName;
    uint32_t DataType = 0;  // four-character column type code
    TRecordText TableName;
    TRecordText TableOwner;
    TRecordText FieldTitle;  // the column's label on the page
    uint32_t Length = 0;
    uint32_t PrimaryKey = 0;  // 1: part of the primary key
};

// Input controls of a column (InputKind).
enum : uint32_t {
    kInputText = 0,
    kInputDropDown = 1,
    kInputPickList = 2,
    kInputCheckbox = 3,
    kInputRadioCluster = 4,
};

struct SearchColumnInfoRecord {
    BuilderColumnInfo Column;
    uint32_t InputVisible = 0;  // 1: an input control; 0: a fixed value
    uint32_t FixedKind = 0;     // source of the fixed value, 0 to 13
    TRecordText FixedValue;     // the value of fixed kinds 0, 1 and 2
    uint32_t InputKind = 0;
    uint32_t Scrolling = 0;
    uint32_t Width = 0;
    uint32_t MaxLength = 0;  // the one number files hold least significant byte first
    uint32_t Height = 0;
    TRecordText DefaultValue;
    TRecordText CheckedValue;
    uint32_t Checked = 0;
    uint32_t AllowMultiple = 0;
    uint32_t Operator = 0;  // comparison code; 1 stands for 'iseq'
    uint32_t Required = 0;
    uint32_t Password = 0;
};

// Display kinds of a shown column (DisplayKind).
inline constexpr uint32_t kDisplayNormal = 0x6E747874u;      // 'ntxt'
inline constexpr uint32_t kDisplayDetailLink = 0x6C64746Cu;  // 'ldtl'
inline constexpr uint32_t kDisplayUrl = 0x6C75726Cu;         // 'lurl'
inline constexpr uint32_t kDisplayEmail = 0x6C656D6Cu;       // 'leml'
inline constexpr uint32_t kDisplayImageFile = 0x696D6766u;   // 'imgf'
inline constexpr uint32_t kDisplayImageUrl = 0x696D6775u;    // 'imgu'
inline constexpr uint32_t kDisplayHtml = 0x68746D6Cu;        // 'html'

struct ListColumnInfoRecord {
    BuilderColumnInfo Column;
    uint32_t DisplayKind = 0;  // four-character display kind
    TRecordText ImagePath;
    uint32_t DisplayFormat = 0;  // four-character format code or 0
    TDecimalsText Decimals;
    uint32_t LineBreaks = 0;
};

// A details column is an input field (Editable 1, the input fields count)
// or a display field (Editable 0, the display fields count).
struct DetailColumnInfoRecord {
    BuilderColumnInfo Column;
    uint32_t Editable = 0;
    uint32_t InputKind = 0;
    uint32_t Scrolling = 0;
    uint32_t Width = 0;
    uint32_t MaxLength = 0;  // least significant byte first in files
    uint32_t Height = 0;
    TRecordText DefaultValue;
    TRecordText CheckedValue;
    uint32_t Checked = 0;
    uint32_t AllowMultiple = 0;
    uint32_t DisplayKind = 0;
    TRecordText ImagePath;
    uint32_t DisplayFormat = 0;
    TDecimalsText Decimals;
    uint32_t LineBreaks = 0;
    uint32_t Password = 0;
    uint32_t Required = 0;
};

// Sort directions; 0 counts as ascending.
enum : uint32_t {
    kSortAscending = 1,
    kSortDescending = 2,
};

struct SortColumnInfoRecord {
    TRecordText ColumnName;
    TRecordText TableName;
    TRecordText TableOwner;
    uint32_t Direction = 0;
};

// One item of a column's drop-down list, pick list or radio cluster; the
// three keys name the column it belongs to.
struct FieldValueInfoRecord {
    TRecordText ColumnName;
    TRecordText TableName;
    TRecordText TableOwner;
    TRecordText Name;   // shown
    TRecordText Value;  // sent
    uint32_t Selected = 0;
};

// The join record of the Search action's layout, whose last word says
// whether the join relates a table to itself.
struct JoinInfoRecord {
    TRecordText FirstColumn;
    TRecordText FirstTable;
    TRecordText SecondColumn;
    TRecordText SecondTable;
    uint32_t JoinType = 0;   // kJoinEqual, kJoinLeftOuter or kJoinRightOuter
    TRecordText LegacyText;  // carried and copied, never compared
    uint32_t SelfJoin = 0;
};

struct PageFormatRecord {
    TRecordText Border;
    TRecordText CellSpacing;
    TRecordText CellPadding;
    TRecordText BackgroundColor;
    TRecordText BorderColor;

    // The five texts, byte for byte up to their NULs.
    bool SameAs(const PageFormatRecord& other) const;
};

// A column of the New Record Builder's page. Its own layout, not the
// BuilderColumnInfo prefix: the description's fields are interleaved with
// the input options, and it keeps no PrimaryKey and no AllowMultiple.
struct InsertColumnInfoRecord {
    TRecordText ColumnName;
    uint32_t DataType = 0;
    TRecordText TableName;
    TRecordText TableOwner;
    TRecordText FixedValue;  // the value of fixed kinds 0, 1 and 2
    TRecordText FieldTitle;
    uint32_t Length = 0;
    uint32_t InputVisible = 0;  // 1: an input control; 0: a fixed value
    uint32_t Required = 0;
    uint32_t FixedKind = 0;  // 0 to 13; least significant byte first in files
    uint32_t InputKind = 0;
    uint32_t Scrolling = 0;
    uint32_t Width = 0;
    uint32_t MaxLength = 0;  // least significant byte first in files
    uint32_t Height = 0;
    TRecordText DefaultValue;
    TRecordText CheckedValue;
    uint32_t Checked = 0;
    uint32_t Password = 0;
};

// A list item of a new-record page, keyed by its column's name alone.
struct InsertFieldValueRecord {
    TRecordText ColumnName;
    TRecordText Name;   // shown
    TRecordText Value;  // sent
    uint32_t Selected = 0;
};

class CSearchColumnInfoArray : public TRecordArray<SearchColumnInfoRecord> {};
class CListColumnInfoArray : public TRecordArray<ListColumnInfoRecord> {};
class CDetailColumnInfoArray : public TRecordArray<DetailColumnInfoRecord> {};
class CSortColumnInfoArray : public TRecordArray<SortColumnInfoRecord> {};
class CFieldValueInfoArray : public TRecordArray<FieldValueInfoRecord> {};
class CJoinInfoArray : public TRecordArray<JoinInfoRecord> {};
class TInsertColumnInfoArray : public TRecordArray<InsertColumnInfoRecord> {};
class TFieldValueInfoArray : public TRecordArray<InsertFieldValueRecord> {};

// ---- Comparisons of the builder's IsEqual ----
// Texts byte for byte, numbers by value, except where a comment says.

// The four names, Length, DataType and PrimaryKey (both zero or both not).
bool SameColumnInfo(const BuilderColumnInfo& a, const BuilderColumnInfo& b);
// The description, Operator (1 and 'iseq' are one code), InputVisible, and
// then the input fields of the control or the fixed value.
bool SameSearchColumn(const SearchColumnInfoRecord& a, const SearchColumnInfoRecord& b);
// The description, DisplayKind and the display fields the kind uses.
bool SameListColumn(const ListColumnInfoRecord& a, const ListColumnInfoRecord& b);
// The description, Editable, and then the input or the display fields.
bool SameDetailColumn(const DetailColumnInfoRecord& a, const DetailColumnInfoRecord& b);
// The three names and the direction (0 and 1 both ascending).
bool SameSortColumn(const SortColumnInfoRecord& a, const SortColumnInfoRecord& b);
// The five texts; Selected is not compared.
bool SameFieldValue(const FieldValueInfoRecord& a, const FieldValueInfoRecord& b);
// The four names, JoinType and SelfJoin; LegacyText is not compared.
bool SameJoin(const JoinInfoRecord& a, const JoinInfoRecord& b);

// The four names, Length, DataType, InputVisible; then FixedKind (and
// FixedValue for kinds 0 to 2) of a fixed value, or InputKind and the
// fields a text box or a checkbox uses.
bool SameInsertColumn(const InsertColumnInfoRecord& a, const InsertColumnInfoRecord& b);
// ColumnName, Name and Value; Selected is not compared.
bool SameInsertFieldValue(const InsertFieldValueRecord& a, const InsertFieldValueRecord& b);

// Equal counts and every pair of records equal under same.
template <typename Record, typename Same>
bool SameRecords(const TRecordArray<Record>& a, const TRecordArray<Record>& b, Same same)
{
    if (a.GetCount() != b.GetCount())
        return false;
    for (uint32_t i = 0; i < a.GetCount(); ++i)
        if (!same(*a.ElementAt(i), *b.ElementAt(i)))
            return false;
    return true;
}

// ---- The images, checked ----
// Every record is trivially copyable and laid out byte for byte as the
// image the files hold; a compiler that laid them out otherwise could not
// build the server.

static_assert(sizeof(TDecimalsText) == 32);
static_assert(sizeof(BuilderColumnInfo) == 524);
static_assert(offsetof(BuilderColumnInfo, DataType) == 128);
static_assert(offsetof(BuilderColumnInfo, TableName) == 132);
static_assert(offsetof(BuilderColumnInfo, TableOwner) == 260);
static_assert(offsetof(BuilderColumnInfo, FieldTitle) == 388);
static_assert(offsetof(BuilderColumnInfo, Length) == 516);
static_assert(offsetof(BuilderColumnInfo, PrimaryKey) == 520);

static_assert(sizeof(SearchColumnInfoRecord) == 956);
static_assert(offsetof(SearchColumnInfoRecord, InputVisible) == 524);
static_assert(offsetof(SearchColumnInfoRecord, FixedValue) == 532);
static_assert(offsetof(SearchColumnInfoRecord, InputKind) == 660);
static_assert(offsetof(SearchColumnInfoRecord, MaxLength) == 672);
static_assert(offsetof(SearchColumnInfoRecord, DefaultValue) == 680);
static_assert(offsetof(SearchColumnInfoRecord, CheckedValue) == 808);
static_assert(offsetof(SearchColumnInfoRecord, Checked) == 936);
static_assert(offsetof(SearchColumnInfoRecord, Operator) == 944);
static_assert(offsetof(SearchColumnInfoRecord, Password) == 952);

static_assert(sizeof(ListColumnInfoRecord) == 696);
static_assert(offsetof(ListColumnInfoRecord, DisplayKind) == 524);
static_assert(offsetof(ListColumnInfoRecord, ImagePath) == 528);
static_assert(offsetof(ListColumnInfoRecord, DisplayFormat) == 656);
static_assert(offsetof(ListColumnInfoRecord, Decimals) == 660);
static_assert(offsetof(ListColumnInfoRecord, LineBreaks) == 692);

static_assert(sizeof(DetailColumnInfoRecord) == 992);
static_assert(offsetof(DetailColumnInfoRecord, Editable) == 524);
static_assert(offsetof(DetailColumnInfoRecord, MaxLength) == 540);
static_assert(offsetof(DetailColumnInfoRecord, DefaultValue) == 548);
static_assert(offsetof(DetailColumnInfoRecord, CheckedValue) == 676);
static_assert(offsetof(DetailColumnInfoRecord, Checked) == 804);
static_assert(offsetof(DetailColumnInfoRecord, DisplayKind) == 812);
static_assert(offsetof(DetailColumnInfoRecord, ImagePath) == 816);
static_assert(offsetof(DetailColumnInfoRecord, DisplayFormat) == 944);
static_assert(offsetof(DetailColumnInfoRecord, Decimals) == 948);
static_assert(offsetof(DetailColumnInfoRecord, LineBreaks) == 980);
static_assert(offsetof(DetailColumnInfoRecord, Password) == 984);
static_assert(offsetof(DetailColumnInfoRecord, Required) == 988);

static_assert(sizeof(SortColumnInfoRecord) == 388);
static_assert(offsetof(SortColumnInfoRecord, Direction) == 384);
static_assert(sizeof(FieldValueInfoRecord) == 644);
static_assert(offsetof(FieldValueInfoRecord, Selected) == 640);
static_assert(sizeof(JoinInfoRecord) == 648);
static_assert(offsetof(JoinInfoRecord, JoinType) == 512);
static_assert(offsetof(JoinInfoRecord, LegacyText) == 516);
static_assert(offsetof(JoinInfoRecord, SelfJoin) == 644);
static_assert(sizeof(PageFormatRecord) == 640);

static_assert(sizeof(InsertColumnInfoRecord) == 944);
static_assert(offsetof(InsertColumnInfoRecord, DataType) == 128);
static_assert(offsetof(InsertColumnInfoRecord, TableName) == 132);
static_assert(offsetof(InsertColumnInfoRecord, FixedValue) == 388);
static_assert(offsetof(InsertColumnInfoRecord, FieldTitle) == 516);
static_assert(offsetof(InsertColumnInfoRecord, Length) == 644);
static_assert(offsetof(InsertColumnInfoRecord, FixedKind) == 656);
static_assert(offsetof(InsertColumnInfoRecord, MaxLength) == 672);
static_assert(offsetof(InsertColumnInfoRecord, DefaultValue) == 680);
static_assert(offsetof(InsertColumnInfoRecord, CheckedValue) == 808);
static_assert(offsetof(InsertColumnInfoRecord, Checked) == 936);
static_assert(offsetof(InsertColumnInfoRecord, Password) == 940);
static_assert(sizeof(InsertFieldValueRecord) == 388);
static_assert(offsetof(InsertFieldValueRecord, Selected) == 384);
