// The New Record Builder's element: written, read back and written again
// unchanged; saved in an application file and loaded; what it drops
// (PrimaryKey, AllowMultiple) and how it keys list items; hand-written
// elements it refuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "appfiles/ActionDocument.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/TreeBuilder.h"
#include "appfiles/XmlHelpers.h"
#include "support/TempDir.h"
#include "tests/dbactions/builders/NewRecordBuilderFill.h"

namespace {

using appfiletest::ActionDocument;
using appfiletest::Str;
using buildertest::FillInsertBuilder;
using buildertest::InsertColumn;
using buildertest::InsertItem;

// Tests the builder's XML by playing its writer and reader against each other and by feeding the
// reader elements written by hand. RoundTrip sends a builder through a fresh document and gives
// back the copy together with the printed element and output list. Parsed wraps an element's text
// in a small application document and reads it directly, so a test sees both the result code and
// what the action kept. AsBuilder passes ownership on under the builder's type; for a null pointer
// or another class it returns null, and its argument still frees the action.
std::unique_ptr<TInsertGroupSpecification> AsBuilder(std::unique_ptr<TQuerySpecification> action)
{
    auto* builder = dynamic_cast<TInsertGroupSpecification*>(action.get());
    if (builder == nullptr)
        return nullptr;
    // Ownership is given up only after the cast has succeeded; released any earlier, an action of
    // another class would leak.
    action.release();
    return std::unique_ptr<TInsertGroupSpecification>(builder);
}

// The builder written into a document of its own, then read back from it.
std::unique_ptr<TInsertGroupSpecification> RoundTrip(TInsertGroupSpecification& builder,
                                                     std::string& xml, std::string& outputs)
{
    ActionDocument doc;
    auto back = AsBuilder(doc.RoundTrip(builder, xml));
    // The list belongs to the local document, so it is printed to text before the document goes
    // away.
    outputs = doc.Print(doc.outputs);
    return back;
}

// An application document holding one builder element given as text, and
// what reading it gives.
struct Parsed {
    explicit Parsed(const std::string& builder, const std::string& outputs = "")
    {
        const std::string xml = "<ZAF Version=\"0x02000002\"><Actions>" + builder +
                                "</Actions><DataSources/><Outputs>" + outputs + "</Outputs></ZAF>";
        document = dom::Document::Parse(xml.data(), uint32_t(xml.size()), true);
        EXPECT_TRUE(document != nullptr) << xml;
        dom::Element root = document->getDocumentElement();
        // The context gets the three sections by name, which is why the wrapper above always
        // writes all of them, even when empty.
        context = std::make_unique<TXmlActionContext>(
            *document, FindChildElement(root, "Actions"), FindChildElement(root, "Outputs"),
            FindChildElement(root, "DataSources"), mangler);
        result = action.ReadXML(*context, FindChildElement(context->actions, "NewRecordBuilderAction"));
    }
    // The order of the members matters: the context is built from the document and the mangler,
    // and being declared after both it is destroyed before them.
    std::unique_ptr<dom::Document> document;
    ApplicationMangler mangler;
    std::unique_ptr<TXmlActionContext> context;
    // Starts empty and is kept after a failed read, so a test can count the columns taken in
    // before the reader gave up.
    TInsertGroupSpecification action;
    int16_t result = 0;
};

// A column the reader accepts. The refusal cases put it beside a faulty part, so that only that
// part can be the cause.
const char kTextColumn[] =
    "<InsertColumn DataType=\"vcha\" Length=\"40\" PrimaryKey=\"False\"><ColumnName>name</ColumnName>"
    "<InputOptions><InputText Required=\"True\"/></InputOptions></InsertColumn>";

TEST(NewRecordBuilderXml, WrittenReadAndWrittenAgainUnchanged)
{
    TInsertGroupSpecification builder;
    FillInsertBuilder(builder);
    // The name is the first half of every output ID checked below, as in NewCustomer.Header.
    builder.SetName(CText("NewCustomer"));
    std::string xml, outputs;
    auto back = RoundTrip(builder, xml, outputs);
    ASSERT_NE(back, nullptr) << xml;
    // Equality is asked from both sides, since a comparison that looks only at its own records
    // could answer differently each way.
    EXPECT_TRUE(back->IsEqual(builder)) << xml;
    EXPECT_TRUE(builder.IsEqual(*back)) << xml;
    // Boston is the item marked as selected; reading the flag directly keeps the check from
    // depending on whether IsEqual counts it.
    EXPECT_EQ(back->FieldValues.ElementAt(0)->Selected, 1u);

    // The page texts go to the output list under the action's ID.
    EXPECT_NE(xml.find("<HeaderOutput Ref=\"NewCustomer.Header\"/><FooterOutput "
                       "Ref=\"NewCustomer.Footer\"/><InsertResponse Ref=\"NewCustomer.Response\"/>"
                       "<SaveButtonTitle>Save</SaveButtonTitle><ResetButtonTitle>Clear</ResetButtonTitle>"
                       "<PageFormat "),
              std::string::npos)
        << xml;
    EXPECT_NE(outputs.find("<Output ID=\"NewCustomer.Header\" Type=\"HTML\">"), std::string::npos)
        << outputs;
    // The CDATA section keeps the tag in the text exactly as typed, with its angle brackets
    // unescaped.
    EXPECT_NE(outputs.find("<Output ID=\"NewCustomer.Response\" Type=\"HTML\"><![CDATA[Saved <@ARG name>]]>"),
              std::string::npos)
        << outputs;
    // A fixed value and a checkbox in their elements.
    EXPECT_NE(xml.find("<InputFixed><SQLExpression><![CDATA[UPPER('web')]]></SQLExpression></InputFixed>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<InputCheckbox Checked=\"True\"><Value>Y</Value></InputCheckbox>"),
              std::string::npos)
        << xml;

    // The copy is written once more and compared as text, which would reveal a changed order or an
    // added default that IsEqual passes over.
    std::string again, againOutputs;
    auto third = RoundTrip(*back, again, againOutputs);
    EXPECT_EQ(again, xml);
    EXPECT_EQ(againOutputs, outputs);
}

TEST(NewRecordBuilderXml, AFileSavedAsXmlLoadsTheSameBuilder)
{
    testsupport::TempDir dir;
    TZarvoFile original(kFileKindApplication);
    appfiletest::TreeBuilder tree;
    TActionNode* node = tree.Add(tree.Root(), kActionNewRecordBuilder, "NewPerson");
    tree.Add(node, kActionContainer, "NewPersonBox");
    FillInsertBuilder(dynamic_cast<TInsertGroupSpecification&>(*node->Action));
    tree.GiveTo(original);
    const std::string path = dir.File("new.zaf");
    // Loading reads this file from disk, so a failed save has to end the test here.
    ASSERT_EQ(appfiletest::Save(original, path), kAppFileOk);

    TQueryThread request;
    std::unique_ptr<TZarvoFile> loaded = appfiletest::Load(path, request);
    ASSERT_NE(loaded, nullptr);
    // A file can come back while errors are noted on the request, so the pointer alone is not
    // enough.
    EXPECT_EQ(request.GetErrorCount(), 0u);
    TQuerySpecification* back = loaded->FindAction(CText("NewPerson"), nullptr);
    ASSERT_NE(back, nullptr);
    // The tree now belongs to the original file, so the builder to compare with is looked up there
    // by the same name.
    EXPECT_TRUE(back->IsEqual(*original.FindAction(CText("NewPerson"), nullptr)));
}

TEST(NewRecordBuilderXml, PrimaryKeyAndAllowMultipleAreDroppedAndWrittenFalse)
{
    Parsed parsed(
        "<NewRecordBuilderAction ID=\"N\"><InsertColumns>"
        "<InsertColumn DataType=\"vcha\" Length=\"9\" PrimaryKey=\"True\"><ColumnName>city</ColumnName>"
        "<InputOptions><InputPickList AllowMultiple=\"True\"><InputListItem Selected=\"True\">"
        "<Name>Paris</Name><Value>PAR</Value></InputListItem></InputPickList></InputOptions>"
        "</InsertColumn></InsertColumns></NewRecordBuilderAction>");
    // Both attributes say True in the source, yet the element is accepted: they are ignored, not
    // refused.
    ASSERT_EQ(parsed.result, kAppFileOk);
    ASSERT_EQ(parsed.action.FieldValues.GetCount(), 1u);
    const InsertFieldValueRecord& item = *parsed.action.FieldValues.ElementAt(0);
    // The list item carries no column name of its own; it takes "city" from the column element
    // around it.
    EXPECT_STREQ(item.ColumnName.c_str(), "city");
    EXPECT_STREQ(item.Value.c_str(), "PAR");
    EXPECT_EQ(item.Selected, 1u);

    // Writing goes through a new document, so the text checked below comes from the fields of the
    // action and not from the parsed source.
    ActionDocument doc;
    const std::string xml = doc.Print(parsed.action.WriteXML(*doc.context, dom::Element()));
    EXPECT_NE(xml.find("PrimaryKey=\"False\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<InputPickList AllowMultiple=\"False\"><InputListItem Selected=\"True\">"),
              std::string::npos)
        << xml;
}

TEST(NewRecordBuilderXml, ItemsAreWrittenOnceUnderTheFirstColumnOfTheirExactName)
{
    TInsertGroupSpecification builder;
    // Two columns share one name on purpose. Rome and Bern belong to the drop-down, the first of
    // them, while "City" matches neither because the letter case counts, so Oslo is lost.
    builder.InsertColumns.Append(InsertColumn("city", kInputDropDown));
    builder.InsertColumns.Append(InsertColumn("city", kInputRadioCluster));
    builder.FieldValues.Append(InsertItem("city", "Rome", "ROM"));
    builder.FieldValues.Append(InsertItem("City", "Oslo", "OSL"));
    builder.FieldValues.Append(InsertItem("city", "Bern", "BRN"));
    std::string xml, outputs;
    auto back = RoundTrip(builder, xml, outputs);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(xml.find("Oslo"), std::string::npos) << xml;
    // The second column survives although it is written without items.
    ASSERT_EQ(back->InsertColumns.GetCount(), 2u);
    // Read back and written again, the items neither double nor move.
    for (int pass = 0; pass < 2; ++pass) {
        // Written under both columns, the two items would come back as four, and as eight after
        // the next pass.
        ASSERT_EQ(back->FieldValues.GetCount(), 2u) << xml;
        EXPECT_STREQ(back->FieldValues.ElementAt(0)->Name.c_str(), "Rome");
        EXPECT_STREQ(back->FieldValues.ElementAt(1)->Name.c_str(), "Bern");
        // The old builder lives until the assignment, which happens after the call has finished
        // reading from it.
        back = RoundTrip(*back, xml, outputs);
        ASSERT_NE(back, nullptr);
    }
}

TEST(NewRecordBuilderXml, EmptyTextsWriteNoReferencesAndEmptyButtonTitles)
{
    TInsertGroupSpecification builder;
    builder.HeaderOutput = "only the header";
    builder.SetName(CText("Empty"));
    std::string xml, outputs;
    auto back = RoundTrip(builder, xml, outputs);
    ASSERT_NE(back, nullptr);
    // The string is unbroken, so it also proves that no footer or response element stands between
    // the header and the titles. Titles are written even when empty, references only for texts
    // that hold something.
    EXPECT_NE(xml.find("<InsertColumns/><HeaderOutput Ref=\"Empty.Header\"/><SaveButtonTitle/>"
                       "<ResetButtonTitle/><PageFormat Border=\"\""),
              std::string::npos)
        << xml;
    EXPECT_EQ(outputs.find("Empty.Response"), std::string::npos) << outputs;
    EXPECT_TRUE(back->IsEqual(builder));
    // A reference left out on writing comes back as an empty text.
    EXPECT_TRUE(back->InsertResponse.IsEmpty());
}

TEST(NewRecordBuilderXml, MalformedElementsAreRefused)
{
    struct Case {
        const char* what;
        std::string children;
        // Columns left in the action after the refusal. The reader does not take back what it has
        // already added, so this can be above 0.
        uint32_t columnsKept;
    };
    // Has a type and a name, so the missing InputOptions is the only thing wrong with it.
    const std::string noOptions =
        "<InsertColumn DataType=\"vcha\"><ColumnName>age</ColumnName></InsertColumn>";
    // The second case keeps 1 because the good column is read before the bad one. The last keeps 0
    // although its column is good: the reference fails first, as the document's output list is
    // empty.
    const Case cases[] = {
        {"no InsertColumns", "<PageFormat Border=\"1\"/>", 0},
        {"a column without InputOptions after a good one",
         "<InsertColumns>" + std::string(kTextColumn) + noOptions + "</InsertColumns>", 1},
        {"a column without a name",
         "<InsertColumns><InsertColumn DataType=\"vcha\"><InputOptions><InputText/></InputOptions>"
         "</InsertColumn></InsertColumns>",
         0},
        {"a reference naming no output",
         "<HeaderOutput Ref=\"N.Missing\"/><InsertColumns>" + std::string(kTextColumn) +
             "</InsertColumns>",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parsed parsed("<NewRecordBuilderAction ID=\"N\">" + c.children + "</NewRecordBuilderAction>");
        EXPECT_EQ(parsed.result, kErrorCorruptStructure);
        EXPECT_EQ(parsed.action.InsertColumns.GetCount(), c.columnsKept);
    }

    // What the reader does without: no columns, titles, format or texts.
    Parsed bare("<NewRecordBuilderAction ID=\"N\"><InsertColumns/></NewRecordBuilderAction>");
    // An empty InsertColumns element is enough, whereas leaving the element out altogether was
    // refused in the first case above.
    EXPECT_EQ(bare.result, kAppFileOk);
    EXPECT_EQ(bare.action.InsertColumns.GetCount(), 0u);
    EXPECT_TRUE(bare.action.SaveButtonTitle.IsEmpty());
    // A missing PageFormat leaves the same values as a newly made record.
    EXPECT_TRUE(bare.action.PageFormat.SameAs(PageFormatRecord()));
}

}  // namespace
