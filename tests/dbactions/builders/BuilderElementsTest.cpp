// The element helpers of the page builders: page texts as output blocks
// referenced from a holder element, and the column description of a
// builder column, written and read back, and read from hand-written
// elements.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appfiles/ActionDocument.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/XmlHelpers.h"
#include "dbactions/builders/BuilderElements.h"

namespace {

using appfiletest::ActionDocument;
using appfiletest::Str;

TEST(BuilderOutputBlocks, TextsGoToTheOutputListAndComeBackThroughTheirReference)
{
    struct Case {
        const char* text;
        const char* output;  // the Output element written, "" for none
        const char* back;    // the text read back
    };
    const Case cases[] = {
        {"", "", "kept"},
        {"<B>Find people</B>", "<Output ID=\"AddCustomer.Header\" Type=\"HTML\"><![CDATA[<B>Find people</B>]]></Output>",
         "<B>Find people</B>"},
        {"two\nlines", "<Output ID=\"AddCustomer.Header\" Type=\"HTML\">two\nlines</Output>",
         "two\r\nlines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ActionDocument doc;
        dom::Element holder = doc.document.createElement("SearchPageInfo");
        doc.actions.appendChild(holder);
        WriteOutputBlock(*doc.context, holder, CText("AddCustomer.Header"), "HeaderOutput",
                         CText(c.text));
        const std::string reference =
            *c.output == '\0' ? "" : "<HeaderOutput Ref=\"AddCustomer.Header\"/>";
        EXPECT_EQ(doc.Print(holder), reference.empty() ? "<SearchPageInfo/>"
                                                       : "<SearchPageInfo>" + reference +
                                                             "</SearchPageInfo>");
        EXPECT_EQ(doc.Print(doc.outputs),
                  *c.output == '\0' ? "<Outputs/>" : std::string("<Outputs>") + c.output + "</Outputs>");

        ActionDocument reader;  // a fresh context indexes what was written
        TXmlActionContext context(doc.document, doc.actions, doc.outputs, doc.dataSources,
                                  reader.mangler);
        CText text("kept");
        EXPECT_EQ(ReadOutputBlock(context, holder, "HeaderOutput", text), kAppFileOk);
        EXPECT_EQ(Str(text), c.back);
    }
}

TEST(BuilderOutputBlocks, ReferencesMustNameAnOutput)
{
    struct Case {
        const char* holder;
        int16_t result;
        const char* text;
    };
    const Case cases[] = {
        {"<Page><HeaderOutput Ref=\"P.Header\"/></Page>", kAppFileOk, "first"},
        {"<Page><HeaderOutput Ref=\"P.Missing\"/></Page>", kErrorCorruptStructure, "kept"},
        {"<Page><HeaderOutput/></Page>", kErrorCorruptStructure, "kept"},
        {"<Page><FooterOutput Ref=\"P.Missing\"/></Page>", kAppFileOk, "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holder);
        const std::string source = std::string("<ZAF><Actions>") + c.holder +
                                   "</Actions><Outputs><Output ID=\"P.Header\">first</Output>"
                                   "<Output ID=\"P.Header\">second</Output></Outputs></ZAF>";
        auto document = dom::Document::Parse(source.data(), uint32_t(source.size()), true);
        ASSERT_NE(document, nullptr);
        dom::Element root = document->getDocumentElement();
        dom::Element actions = FindChildElement(root, "Actions");
        ApplicationMangler mangler;
        TXmlActionContext context(*document, actions, FindChildElement(root, "Outputs"),
                                  dom::Element(), mangler);
        CText text("kept");
        EXPECT_EQ(ReadOutputBlock(context, FindChildElement(actions, "Page"), "HeaderOutput", text),
                  c.result);
        EXPECT_EQ(Str(text), c.text);
    }
}

BuilderColumnInfo Column(const char* name, uint32_t type, uint32_t length, uint32_t key)
{
    BuilderColumnInfo column;
    column.ColumnName.Set(name);
    column.TableName.Set("people");
    column.FieldTitle.Set("Title");
    column.DataType = type;
    column.Length = length;
    column.PrimaryKey = key;
    return column;
}

TEST(BuilderColumnInfoElements, DescriptionsAreWrittenAndReadBack)
{
    struct Case {
        BuilderColumnInfo column;
        const char* xml;
    };
    const Case cases[] = {
        {Column("price", FourCharCode("deci"), 12, 1),
         "<Col DataType=\"deci\" Length=\"12\" PrimaryKey=\"True\"><ColumnName>price</ColumnName>"
         "<TableName>people</TableName><TableOwner/><FieldTitle>Title</FieldTitle></Col>"},
        {Column("id", FourCharCode("long"), 4294967295u, 0),
         "<Col DataType=\"long\" Length=\"-1\" PrimaryKey=\"False\"><ColumnName>id</ColumnName>"
         "<TableName>people</TableName><TableOwner/><FieldTitle>Title</FieldTitle></Col>"},
        {Column("x", 0x61620000u, 2147483648u, 9),
         "<Col DataType=\"ab\" Length=\"-2147483648\" PrimaryKey=\"True\"><ColumnName>x</ColumnName>"
         "<TableName>people</TableName><TableOwner/><FieldTitle>Title</FieldTitle></Col>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        ActionDocument doc;
        dom::Element element = doc.document.createElement("Col");
        doc.actions.appendChild(element);
        WriteColumnInfo(doc.document, element, c.column);
        EXPECT_EQ(doc.Print(element), c.xml);
        BuilderColumnInfo back;
        ASSERT_EQ(ReadColumnInfo(element, back), kAppFileOk);
        BuilderColumnInfo expected = c.column;
        expected.PrimaryKey = expected.PrimaryKey != 0 ? 1 : 0;
        EXPECT_TRUE(SameColumnInfo(back, expected));
        EXPECT_EQ(back.Length, c.column.Length);
        EXPECT_EQ(back.DataType, c.column.DataType);
    }
}

TEST(BuilderColumnInfoElements, HandWrittenElementsAndTheirFaults)
{
    const std::string title200(200, 't');
    struct Case {
        std::string xml;
        int16_t result;
        // What the description holds afterwards: name, title, type, length, key.
        const char* name;
        std::string title;
        uint32_t type;
        uint32_t length;
        uint32_t key;
    };
    const Case cases[] = {
        {"<C DataType=\"vcha\" Length=\"12abc\" PrimaryKey=\"true\"><ColumnName>a</ColumnName>"
         "<FieldTitle>" + title200 + "</FieldTitle></C>",
         kAppFileOk, "a", std::string(127, 't'), FourCharCode("vcha"), 12, 0},
        {"<C DataType=\"date\" Length=\" 7\" PrimaryKey=\"True\"><ColumnName>a</ColumnName></C>",
         kAppFileOk, "a", "", FourCharCode("date"), 7, 1},
        {"<C DataType=\"ab\" Length=\"\"><ColumnName>a</ColumnName></C>", kAppFileOk, "a", "",
         0x61620000u, 0, 0},
        {"<C DataType=\"vcha\"><FieldTitle>t</FieldTitle></C>", kErrorCorruptStructure, "old",
         "old", 1, 2, 3},
        {"<C DataType=\"vcha\"><ColumnName></ColumnName><FieldTitle>t</FieldTitle></C>",
         kErrorCorruptStructure, "old", "old", 1, 2, 3},
        // The texts are stored before the missing type is found.
        {"<C Length=\"5\"><ColumnName>a</ColumnName><FieldTitle>t</FieldTitle></C>",
         kErrorCorruptStructure, "a", "t", 1, 2, 3},
        {"<C DataType=\"\"><ColumnName>a</ColumnName></C>", kErrorCorruptStructure, "a", "", 1, 2,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        auto document = dom::Document::Parse(c.xml.data(), uint32_t(c.xml.size()), true);
        ASSERT_NE(document, nullptr);
        BuilderColumnInfo column = Column("old", 1, 2, 3);
        column.FieldTitle.Set("old");
        EXPECT_EQ(ReadColumnInfo(document->getDocumentElement(), column), c.result);
        EXPECT_STREQ(column.ColumnName.c_str(), c.name);
        EXPECT_EQ(std::string(column.FieldTitle.c_str()), c.title);
        EXPECT_EQ(column.DataType, c.type);
        EXPECT_EQ(column.Length, c.length);
        EXPECT_EQ(column.PrimaryKey, c.key);
    }
}

}  // namespace
