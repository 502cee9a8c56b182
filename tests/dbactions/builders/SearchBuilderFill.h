// A Search Builder filled as a designer would fill one, every array with
// a record whose fields are all set, for the tests of its binary and XML
// forms.
#pragma once

#include "dbactions/builders/SearchBuilderAction.h"

namespace buildertest {

// Only the name varies between columns; DescriptionImage in the binary test spells out the same
// values byte for byte.
inline void Describe(BuilderColumnInfo& column, const char* name)
{
    column.ColumnName.Set(name);
    column.DataType = FourCharCode("vcha");
    column.TableName.Set("people");
    column.TableOwner.Set("dbo");
    column.FieldTitle.Set("Name:");
    column.Length = 40;
    column.PrimaryKey = 1;
}

// Fills the builder it is given and returns its address for convenience; ownership stays with the
// caller. The records are appended, so the builder should be empty: the tests look for these
// records at index 0.
inline TSearchGroupSpecification* FillBuilder(TSearchGroupSpecification& b)
{
    JoinInfoRecord join;
    join.FirstColumn.Set("id");
    join.FirstTable.Set("people");
    join.SecondColumn.Set("person");
    join.SecondTable.Set("pets");
    join.JoinType = kJoinLeftOuter;
    join.LegacyText.Set("kept");
    join.SelfJoin = 1;
    b.ListJoins.Append(join);
    // The record is used again after it was appended, so the two joins differ in their type alone.
    join.JoinType = kJoinEqual;
    b.DetailJoins.Append(join);

    SearchColumnInfoRecord search;
    Describe(search.Column, "name");
    search.InputVisible = 1;
    search.FixedKind = 2;
    search.FixedValue.Set("fixed");
    search.InputKind = kInputText;
    search.Scrolling = 1;
    search.Width = 20;
    search.MaxLength = 20;
    search.Height = 3;
    search.DefaultValue.Set("Ada");
    search.CheckedValue.Set("Y");
    search.Checked = 1;
    search.AllowMultiple = 1;
    search.Operator = FourCharCode("swth");
    search.Required = 1;
    search.Password = 1;
    b.SearchColumns.Append(search);

    // No column of this fill is called "city". The binary form keeps such an item, while the XML
    // form needs the columns FillWithLists adds.
    FieldValueInfoRecord value;
    value.ColumnName.Set("city");
    value.TableName.Set("people");
    value.TableOwner.Set("dbo");
    value.Name.Set("Boston");
    value.Value.Set("BOS");
    value.Selected = 1;
    b.SearchFieldValues.Append(value);
    // Value stays "BOS". The new name is as long as the old one, which lets the expected image be
    // patched in place.
    value.Name.Set("Austin");
    b.DetailFieldValues.Append(value);

    ListColumnInfoRecord list;
    Describe(list.Column, "photo");
    list.DisplayKind = FourCharCode("imgf");
    list.ImagePath.Set("/img/");
    list.DisplayFormat = FourCharCode("ncom");
    list.Decimals.Set(CText("2"));
    list.LineBreaks = 1;
    b.ListColumns.Append(list);

    SortColumnInfoRecord sort;
    sort.ColumnName.Set("name");
    sort.TableName.Set("people");
    sort.TableOwner.Set("dbo");
    sort.Direction = kSortDescending;
    b.SortColumns.Append(sort);

    DetailColumnInfoRecord detail;
    Describe(detail.Column, "notes");
    detail.Editable = 1;
    detail.InputKind = kInputText;
    detail.Scrolling = 1;
    detail.Width = 60;
    // Four different bytes, so a wrong byte order cannot go unnoticed: the legacy item holds 04 03
    // 02 01.
    detail.MaxLength = 0x01020304;
    detail.Height = 5;
    detail.DefaultValue.Set("none");
    detail.CheckedValue.Set("on");
    detail.Checked = 1;
    detail.AllowMultiple = 1;
    detail.DisplayKind = FourCharCode("ntxt");
    detail.ImagePath.Set("/i/");
    detail.DisplayFormat = FourCharCode("cnco");
    detail.Decimals.Set(CText("3"));
    detail.LineBreaks = 1;
    detail.Password = 1;
    detail.Required = 1;
    b.DetailColumns.Append(detail);

    // Every text is different, so two items exchanged on writing or reading show up.
    b.SearchHeader = "<H1>Find</H1>";
    b.SearchFooter = "sf";
    b.ListNoResults = "none found";
    b.ListHeader = "lh";
    b.ListFooter = "lf";
    b.DetailsHeader = "dh";
    b.DetailsFooter = "df";
    b.DeleteResponse = "gone";
    b.UpdateResponse = "saved";
    // Each page format has another field set, which tells the three formats apart as well as the
    // fields within them.
    b.SearchPageFormat.Border.Set("1");
    b.ListPageFormat.CellSpacing.Set("2");
    b.DetailsPageFormat.BorderColor.Set("#FF0000");
    // A text and not a number, so it can hold an argument reference.
    b.MaxRows = "[arg:max]";
    b.MultiPage = 1;
    // Set together with DeleteFromTable, because the XML form keeps neither without the other.
    b.AllowDelete = 1;
    b.DeleteFromTable = "people";
    b.FindButtonTitle = "Find";
    b.SearchResetButtonTitle = "Clear";
    b.SaveButtonTitle = "Save";
    b.DetailsResetButtonTitle = "Undo";
    b.DeleteButtonTitle = "Delete";
    return &b;
}

}  // namespace buildertest
