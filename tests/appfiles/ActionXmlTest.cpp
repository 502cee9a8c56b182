// The common action element: the bytes written for one action, and reading
// it back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ActionDocument.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/QueryAction.h"

namespace {

using appfiletest::ActionDocument;
using appfiletest::Str;

// Compares the exact markup written for an action and then reads such markup back. WriteXML splits
// an action in two: the element holds attributes, comments and references, while the output texts
// go into a shared block and are found again through their Ref. Reading therefore needs a context
// that reaches the same output block, and a reference that leads nowhere fails the read.
TEST(ActionXml, WritesTheCommonElement)
{
    ActionDocument doc;
    TNullSpecification report;
    report.SetName(CText("Report"));
    // The markup in this text makes it come out as a CDATA section, while the plain "failed" is
    // written as ordinary text.
    report.ResultsOutput = "<b>rows</b>";
    report.ErrorOutput = "failed";
    report.SetPushResults(true);
    dom::Element element = report.WriteXML(*doc.context, dom::Element());
    ASSERT_FALSE(element.IsNull());
    EXPECT_EQ(doc.Print(element),
              "<ResultAction ID=\"Report\" Sig=\"null\" PushResults=\"True\">"
              "<ResultsOutput Ref=\"Report.Results\"/>"
              "<ErrorOutput Ref=\"Report.Error\"/>"
              "</ResultAction>");
    EXPECT_EQ(doc.Print(doc.outputs),
              "<Outputs>"
              "<Output ID=\"Report.Results\" Type=\"HTML\"><![CDATA[<b>rows</b>]]></Output>"
              "<Output ID=\"Report.Error\" Type=\"HTML\">failed</Output>"
              "</Outputs>");

    // An empty action carries only ID and Sig.
    TQuerySpecification plain(kActionSearch);
    // Comments stand inside the element itself, not in the output block, and the unset PushResults
    // gives no attribute.
    plain.SetName(CText("Find"));
    plain.SetExpanded(true);
    plain.Comments = "a comment";
    EXPECT_EQ(doc.Print(plain.WriteXML(*doc.context, dom::Element())),
              "<ResultAction ID=\"Find\" Sig=\"srch\" Expanded=\"True\">"
              "<Comments>a comment</Comments></ResultAction>");
}

TEST(ActionXml, ReadsTheCommonElementBack)
{
    ActionDocument doc;
    TNullSpecification source;
    source.SetName(CText("Report"));
    source.ResultsOutput = "rows\nmore";
    source.NoResultsOutput = "none";
    source.Comments = "why";
    source.SetPushResults(true);
    dom::Element element = source.WriteXML(*doc.context, dom::Element());

    // A second context over the same document nodes finds the output blocks that were written
    // through the first one.
    TXmlActionContext reading(doc.document, doc.actions, doc.outputs, doc.dataSources, doc.mangler);
    TNullSpecification read;
    ASSERT_EQ(read.ReadXML(reading, element), kAppFileOk);
    // The line feed set above comes back as a carriage return and line feed.
    EXPECT_EQ(Str(read.ResultsOutput), "rows\r\nmore");
    EXPECT_EQ(Str(read.NoResultsOutput), "none");
    EXPECT_EQ(Str(read.Comments), "why");
    EXPECT_TRUE(read.GetPushResults());
    EXPECT_FALSE(read.GetExpanded());

    // Only "True" sets a flag.
    element.setAttribute("PushResults", CText("true"));
    // The same object is read again while its flag is still true, so the result shows that reading
    // clears a flag as well as setting it.
    ASSERT_EQ(read.ReadXML(reading, element), kAppFileOk);
    EXPECT_FALSE(read.GetPushResults());
}

TEST(ActionXml, MissingOutputBlockIsACorruptStructure)
{
    ActionDocument doc;
    dom::Element element = doc.document.createElement("ResultAction");
    doc.actions.appendChild(element);
    dom::Element results = doc.document.createElement("ResultsOutput");
    element.appendChild(results);
    // The new document has no output block with this ID, so the reference cannot be resolved.
    results.setAttribute("Ref", CText("Nowhere.Results"));
    TNullSpecification read;
    read.Comments = "kept";
    EXPECT_EQ(read.ReadXML(*doc.context, element), kErrorCorruptStructure);

    // Without the reference element the text simply stays empty.
    element.removeChild(results);
    TNullSpecification empty;
    EXPECT_EQ(empty.ReadXML(*doc.context, element), kAppFileOk);
    EXPECT_TRUE(empty.ResultsOutput.IsEmpty());
}

}  // namespace
