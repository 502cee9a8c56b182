// The input options of a builder column: every control and fixed source
// written and read back with the page's list items, and hand-written
// elements with their faults.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "appfiles/ActionDocument.h"
#include "appfiles/AppFileErrors.h"
#include "dbactions/builders/BuilderInputOptions.h"

namespace {

using appfiletest::ActionDocument;

FieldValueInfoRecord ListItem(const char* column, const char* owner, const char* name)
{
    FieldValueInfoRecord item;
    item.ColumnName.Set(column);
    item.TableName.Set("people");
    item.TableOwner.Set(owner);
    item.Name.Set(name);
    item.Value.Set(name);
    item.Selected = name[0] == 'B';
    return item;
}

struct Column {
    TRecordText name, table, owner;
    Column()
    {
        name.Set("city");
        table.Set("people");
        owner.Set("dbo");
    }
    TListItemKey Key() const { return {name, table, owner}; }
};

TEST(BuilderInputOptions, ControlsAndFixedSourcesAreWrittenAndReadBack)
{
    CFieldValueInfoArray page;
    page.Append(ListItem("city", "dbo", "Boston"));
    page.Append(ListItem("City", "dbo", "Austin"));   // another column: case counts
    page.Append(ListItem("city", "sales", "Paris"));  // another owner
    page.Append(ListItem("city", "dbo", "London"));
    const std::string items = "<InputListItem Selected=\"True\"><Name>Boston</Name><Value>Boston"
                              "</Value></InputListItem><InputListItem Selected=\"False\"><Name>"
                              "London</Name><Value>London</Value></InputListItem>";
    struct Case {
        uint32_t visible, kind, fixed;
        std::string xml;
        uint32_t itemsRead;
    };
    const Case cases[] = {
        {1, kInputText, 0,
         "<InputText Required=\"True\" Width=\"20\" Height=\"-1\" MaxLength=\"40\" "
         "Scrolling=\"False\" Password=\"True\"><DefaultValue>Ada</DefaultValue></InputText>",
         0},
        {1, kInputDropDown, 0, "<InputDropDownList>" + items + "</InputDropDownList>", 2},
        {1, kInputPickList, 0,
         "<InputPickList AllowMultiple=\"True\">" + items + "</InputPickList>", 2},
        {1, kInputCheckbox, 0, "<InputCheckbox Checked=\"True\"><Value>Y</Value></InputCheckbox>",
         0},
        {1, kInputRadioCluster, 0, "<InputRadioCluster>" + items + "</InputRadioCluster>", 2},
        {0, kInputText, 1, "<InputFixed><SQLExpression>NOW()</SQLExpression></InputFixed>", 0},
        {0, kInputText, 8, "<InputFixed><ClientIP/></InputFixed>", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        TInputOptions options;
        options.InputVisible = c.visible;
        options.InputKind = c.kind;
        options.FixedKind = c.fixed;
        options.FixedValue.Set("NOW()");
        options.Width = 20;
        options.Height = 0xFFFFFFFFu;
        options.MaxLength = 40;
        options.Required = 1;
        options.Password = 1;
        options.Checked = 1;
        options.AllowMultiple = 1;
        options.DefaultValue.Set("Ada");
        options.CheckedValue.Set("Y");
        Column column;
        ActionDocument doc;
        dom::Element element = doc.document.createElement("Column");
        doc.actions.appendChild(element);
        dom::Element inputOptions = doc.document.createElement("InputOptions");
        element.appendChild(inputOptions);
        WriteInputOptions(doc.document, inputOptions, options, column.Key(), page);
        EXPECT_EQ(doc.Print(inputOptions), "<InputOptions>" + c.xml + "</InputOptions>");

        TInputOptions back;
        CFieldValueInfoArray read;
        ASSERT_EQ(ReadInputOptions(element, back, column.Key(), read), kAppFileOk);
        EXPECT_EQ(back.InputVisible, c.visible);
        EXPECT_EQ(back.FixedKind, c.fixed);
        ASSERT_EQ(read.GetCount(), c.itemsRead);
        if (c.visible != 0) {
            EXPECT_EQ(back.InputKind, c.kind);
            EXPECT_EQ(back.Height, c.kind == kInputText ? 0xFFFFFFFFu : 0u);
            EXPECT_EQ(back.Checked, c.kind == kInputCheckbox ? 1u : 0u);
        } else {
            EXPECT_STREQ(back.FixedValue.c_str(), c.fixed == 1 ? "NOW()" : "");
        }
        if (c.itemsRead > 0) {
            EXPECT_TRUE(SameFieldValue(*read.ElementAt(0), *page.ElementAt(0)));
            EXPECT_EQ(read.ElementAt(0)->Selected, 1u);
            EXPECT_TRUE(SameFieldValue(*read.ElementAt(1), *page.ElementAt(3)));
        }
    }
}

TEST(BuilderInputOptions, HandWrittenElementsAndTheirFaults)
{
    struct Case {
        std::string options;
        int16_t result;
        uint32_t visible, kind, fixed, width, required;
        std::string text;  // DefaultValue
    };
    const std::string long300(300, 'd');
    const Case cases[] = {
        {"", kErrorCorruptStructure, 7, 7, 7, 7, 7, "old"},
        {"<InputOptions><Other/></InputOptions>", kErrorCorruptStructure, 7, 7, 7, 7, 7, "old"},
        {"<InputOptions><InputPickList/><InputText Width=\"12px\" Required=\"true\"/>"
         "</InputOptions>",
         kAppFileOk, 1, kInputText, 0, 12, 0, ""},
        {"<InputOptions><InputText Width=\"wide\" Required=\"True\"><DefaultValue>" + long300 +
             "</DefaultValue></InputText></InputOptions>",
         kAppFileOk, 1, kInputText, 0, 0, 1, std::string(127, 'd')},
        {"<InputOptions><InputFixed><Unknown/></InputFixed></InputOptions>",
         kErrorCorruptStructure, 0, 7, 7, 7, 7, "old"},
        {"<InputOptions><InputFixed><Method/><Value>v</Value></InputFixed></InputOptions>",
         kAppFileOk, 0, 7, 0, 7, 7, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string xml = "<Column>" + c.options + "</Column>";
        auto document = dom::Document::Parse(xml.data(), uint32_t(xml.size()), true);
        ASSERT_NE(document, nullptr);
        TInputOptions o;
        o.InputVisible = o.InputKind = o.FixedKind = o.Width = o.Required = 7;
        o.DefaultValue.Set("old");
        Column column;
        CFieldValueInfoArray items;
        EXPECT_EQ(ReadInputOptions(document->getDocumentElement(), o, column.Key(), items),
                  c.result);
        EXPECT_EQ(o.InputVisible, c.visible);
        EXPECT_EQ(o.InputKind, c.kind);
        EXPECT_EQ(o.FixedKind, c.fixed);
        EXPECT_EQ(o.Width, c.width);
        EXPECT_EQ(o.Required, c.required);
        EXPECT_EQ(std::string(o.DefaultValue.c_str()), c.text);
    }
}

TEST(BuilderInputOptions, DetailsColumnsKeepTheirRecordThroughTheOptions)
{
    DetailColumnInfoRecord detail;
    detail.InputKind = kInputCheckbox;
    detail.Checked = 1;
    detail.CheckedValue.Set("on");
    detail.DisplayKind = kDisplayHtml;
    TInputOptions options = TakeInputOptions(detail);
    EXPECT_EQ(options.InputVisible, 1u);
    options.CheckedValue.Set("yes");
    StoreInputOptions(options, detail);
    EXPECT_STREQ(detail.CheckedValue.c_str(), "yes");
    EXPECT_EQ(detail.Checked, 1u);
    EXPECT_EQ(detail.DisplayKind, kDisplayHtml);

    SearchColumnInfoRecord search;
    search.FixedKind = 5;
    search.Operator = 1;
    options = TakeInputOptions(search);
    options.FixedValue.Set("x");
    StoreInputOptions(options, search);
    EXPECT_EQ(search.FixedKind, 5u);
    EXPECT_STREQ(search.FixedValue.c_str(), "x");
    EXPECT_EQ(search.Operator, 1u);
}

}  // namespace
