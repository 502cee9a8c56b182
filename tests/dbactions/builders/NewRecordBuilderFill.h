// A New Record Builder filled as a designer would fill one, for the tests
// of its binary and XML forms: a text box, a pick list with its items, a
// checkbox and a fixed value, every page text and a page format.
#pragma once

#include "dbactions/builders/NewRecordBuilderAction.h"

namespace buildertest {

inline InsertColumnInfoRecord InsertColumn(const char* name, uint32_t inputKind)
{
    InsertColumnInfoRecord column;
    column.ColumnName.Set(name);
    column.DataType = FourCharCode("vcha");
    column.TableName.Set("people");
    column.TableOwner.Set("dbo");
    column.FieldTitle.Set("Title:");
    column.Length = 40;
    column.InputVisible = 1;
    column.InputKind = inputKind;
    return column;
}

inline InsertFieldValueRecord InsertItem(const char* column, const char* name, const char* value,
                                         uint32_t selected = 0)
{
    InsertFieldValueRecord item;
    item.ColumnName.Set(column);
    item.Name.Set(name);
    item.Value.Set(value);
    item.Selected = selected;
    return item;
}

inline TInsertGroupSpecification& FillInsertBuilder(TInsertGroupSpecification& b)
{
    InsertColumnInfoRecord text = InsertColumn("name", kInputText);
    text.Required = 1;
    text.Scrolling = 1;
    text.Width = 20;
    text.MaxLength = 20;
    text.Height = 3;
    text.Password = 1;
    text.DefaultValue.Set("Ada");
    b.InsertColumns.Append(text);

    b.InsertColumns.Append(InsertColumn("city", kInputPickList));
    b.FieldValues.Append(InsertItem("city", "Boston", "BOS", 1));
    b.FieldValues.Append(InsertItem("city", "Austin", "AUS"));

    InsertColumnInfoRecord box = InsertColumn("member", kInputCheckbox);
    box.Checked = 1;
    box.CheckedValue.Set("Y");
    b.InsertColumns.Append(box);

    InsertColumnInfoRecord fixed = InsertColumn("source", kInputText);
    fixed.InputVisible = 0;
    fixed.FixedKind = 1;
    fixed.FixedValue.Set("UPPER('web')");
    b.InsertColumns.Append(fixed);

    b.PageFormat.Border.Set("1");
    b.PageFormat.BorderColor.Set("#FF0000");
    b.HeaderOutput = "<H1>New person</H1>";
    b.FooterOutput = "footer";
    b.InsertResponse = "Saved <@ARG name>";
    b.SaveButtonTitle = "Save";
    b.ResetButtonTitle = "Clear";
    return b;
}

}  // namespace buildertest
