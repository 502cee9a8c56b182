// The Search part of the "SearchAction" element: reading hand-written
// elements, writing them back in the documented child order, the switches,
// and the items that make a file corrupt.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "appfiles/ActionDocument.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "dbactions/SearchAction.h"

namespace {

using appfiletest::ActionDocument;

// Uses the stored length, so the result also holds characters after a NUL.
std::string S(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

// An application document holding one action element given as text.
struct ParsedAction {
    // ReadXML needs a context with the document and its sections, so the action is wrapped in a
    // small but complete application document. The empty DataSources and Outputs elements are
    // there to be found and handed to the context.
    explicit ParsedAction(const std::string& action)
    {
        const std::string xml = "<ZAF Version=\"0x02000002\"><Actions>" + action +
                                "</Actions><DataSources/><Outputs/></ZAF>";
        document = dom::Document::Parse(xml.data(), uint32_t(xml.size()), true);
        EXPECT_TRUE(document != nullptr) << xml;
        dom::Element root = document->getDocumentElement();
        actions = FindChildElement(root, "Actions");
        context = std::make_unique<TXmlActionContext>(
            *document, actions, FindChildElement(root, "Outputs"),
            FindChildElement(root, "DataSources"), mangler);
        // Takes the first child that is an element, so text before the action is passed over.
        for (const dom::Node& child : actions.getChildNodes())
            if (child.IsElement()) {
                element = child.AsElement();
                break;
            }
    }
    // Returns the code of ReadXML unchanged. After an error, the action still holds what was read
    // up to that point.
    int16_t Read(TSearchSpecification& into) { return into.ReadXML(*context, element); }

    // Members are destroyed in reverse order, so the context goes first, before the mangler, the
    // elements and the document it was built from. Keep it last.
    std::unique_ptr<dom::Document> document;
    dom::Element actions, element;
    ApplicationMangler mangler;
    std::unique_ptr<TXmlActionContext> context;
};

// The names of element's child elements, in order, joined by spaces.
std::string ChildNames(const dom::Element& element)
{
    // Text between the elements is left out, so the result does not depend on the layout of the
    // XML. An element without child elements gives an empty string.
    std::string names;
    for (const dom::Node& child : element.getChildNodes()) {
        if (!child.IsElement())
            continue;
        if (!names.empty())
            names += ' ';
        names += S(child.getNodeName());
    }
    return names;
}

// The null element makes WriteXML create the action's own element. It is handed back through the
// parameter so that a test can inspect it or read it again, while the returned text serves for
// searching and messages.
std::string Written(TSearchSpecification& action, ActionDocument& doc, dom::Element& element)
{
    element = action.WriteXML(*doc.context, dom::Element());
    return doc.Print(element);
}

// Every list with items in the forms a writer of the file format produces.
const char kFullSearch[] = R"(<SearchAction ID="Find" TotalRows="True" DistinctRows="True" PushResults="True">
  <Tables><TableName>Customers</TableName><TableName>Orders</TableName></Tables>
  <DataDictionary>
    <Column DataType="vcha" ColumnType="12"><TableName>Customers</TableName><ColumnName>Name</ColumnName></Column>
    <Column DataType="!CST" ColumnType="x"><TableName>Orders</TableName><ColumnName>CustId</ColumnName>
      <RefTable>Customers</RefTable><RefColumn>Id</RefColumn></Column>
    <Column DataType="ab"><TableName></TableName><ColumnName>Short</ColumnName></Column>
  </DataDictionary>
  <SearchColumns>
    <ColumnReference><TableName>Customers</TableName><ColumnName>Name</ColumnName></ColumnReference>
    <ColumnReference><TableName/><ColumnName>COUNT(*)</ColumnName><ColumnAlias>n</ColumnAlias></ColumnReference>
    <Comment>not an item</Comment>
  </SearchColumns>
  <OrderColumns>
    <OrderColumn><TableOwner>dbo</TableOwner><TableName>orders</TableName><ColumnName>Total</ColumnName></OrderColumn>
    <OrderColumn><Ascending>TRUE</Ascending><TableOwner/><TableName>Customers</TableName><ColumnName>Name</ColumnName></OrderColumn>
  </OrderColumns>
  <GroupColumns><GroupColumn><TableName>Customers</TableName><ColumnName>City</ColumnName></GroupColumn></GroupColumns>
  <Criteria>
    <CriteriaItem><TableName>Customers</TableName><ColumnName>City</ColumnName><Operator>iseq</Operator>
      <Value>Paris</Value><QuoteValue>true</QuoteValue><IncludeIfEmpty>false</IncludeIfEmpty></CriteriaItem>
    <CriteriaItem><Conjunction>or  </Conjunction><Value>ignored</Value></CriteriaItem>
    <CriteriaItem><Conjunction>and </Conjunction><TableName>Customers</TableName><ColumnName>Age</ColumnName>
      <Operator>gthn</Operator><Value>@ARG NAME=age</Value><NullValue>0</NullValue><QuoteValue>false</QuoteValue>
      <IncludeIfEmpty>true</IncludeIfEmpty></CriteriaItem>
  </Criteria>
  <HavingCriteria>
    <CriteriaItem><TableName/><ColumnName>COUNT(*)</ColumnName><Operator>gteq</Operator><Value>2</Value>
      <QuoteValue>false</QuoteValue><IncludeIfEmpty>true</IncludeIfEmpty></CriteriaItem>
  </HavingCriteria>
  <JoinCriteria>
    <JoinItem><FirstTable>Customers</FirstTable><FirstColumn>Id</FirstColumn>
      <SecondTable>Orders</SecondTable><SecondColumn>CustId</SecondColumn></JoinItem>
    <JoinItem JoinType="LeftOuter"><FirstTable>Customers</FirstTable><FirstColumn>Id</FirstColumn>
      <SecondTable>Notes</SecondTable><SecondColumn>CustId</SecondColumn></JoinItem>
  </JoinCriteria>
  <StartRow>@ARG NAME=start</StartRow>
  <MaxRows>10</MaxRows>
  <Comments>Customers by city</Comments>
</SearchAction>)";

// The literal mixes complete items with ones that lack optional parts, so this test also fixes the
// defaults used for whatever an item leaves out.
TEST(SearchActionXml, ReadsEveryListOfAHandWrittenElement)
{
    ParsedAction parsed(kFullSearch);
    TSearchSpecification action;
    ASSERT_EQ(parsed.Read(action), kAppFileOk);

    EXPECT_TRUE(action.GetTotalRows());
    EXPECT_TRUE(action.GetDistinctRows());
    ASSERT_EQ(action.Tables.size(), 2u);
    EXPECT_EQ(S(action.Tables[1]), "Orders");

    ASSERT_EQ(action.DataDictionary.GetCount(), 3u);
    const ColumnInfoRecord& name = *action.DataDictionary.ElementAt(0);
    // The first character lands in the highest byte: v is 76, c is 63, h is 68 and a is 61.
    EXPECT_EQ(name.DataType, 0x76636861u);  // 'vcha'
    EXPECT_EQ(name.ColumnType, 12u);
    const ColumnInfoRecord& computed = *action.DataDictionary.ElementAt(1);
    EXPECT_EQ(computed.DataType, 0x21435354u);  // '!CST'
    EXPECT_EQ(computed.ColumnType, 0u);         // not a number
    EXPECT_STREQ(computed.RefTable.c_str(), "Customers");
    EXPECT_STREQ(computed.RefColumn.c_str(), "Id");
    // "ab" fills the two high bytes with 61 and 62, and the two low bytes stay zero.
    EXPECT_EQ(action.DataDictionary.ElementAt(2)->DataType, 0x61620000u);  // short code: NULs

    ASSERT_EQ(action.SearchColumns.GetCount(), 2u);  // the foreign child is skipped
    EXPECT_STREQ(action.SearchColumns.ElementAt(1)->ColumnAlias.c_str(), "n");

    ASSERT_EQ(action.OrderColumns.GetCount(), 2u);
    // The owner and table elements are joined with a dot into one name. The second order entry has
    // an empty owner.
    EXPECT_STREQ(action.OrderColumns.ElementAt(0)->TableName.c_str(), "dbo.orders");
    // This item has no Ascending element, which reads as "false". The other one says "TRUE" and is
    // stored in lower case, so letter case does not matter here, unlike for the switches on the
    // action element.
    EXPECT_STREQ(action.OrderColumns.ElementAt(0)->Ascending.c_str(), "false");
    EXPECT_STREQ(action.OrderColumns.ElementAt(1)->Ascending.c_str(), "true");

    ASSERT_EQ(action.GroupColumns.GetCount(), 1u);
    ASSERT_EQ(action.Criteria.GetCount(), 3u);
    // The item names no column, so it is taken as a separator. Only its conjunction is kept, with
    // the trailing spaces, and its Value is dropped.
    const CriteriaRecord& separator = *action.Criteria.ElementAt(1);
    EXPECT_TRUE(separator.IsConjunctionItem());
    EXPECT_STREQ(separator.Conjunction.c_str(), "or  ");
    EXPECT_TRUE(separator.Value.IsEmpty());
    EXPECT_STREQ(action.Criteria.ElementAt(2)->NullValue.c_str(), "0");
    ASSERT_EQ(action.HavingCriteria.GetCount(), 1u);

    ASSERT_EQ(action.JoinCriteria.GetCount(), 2u);
    // A join item without a JoinType attribute is an equal join. Writing then states the type
    // explicitly.
    EXPECT_EQ(action.JoinCriteria.ElementAt(0)->JoinType, kJoinEqual);
    EXPECT_EQ(action.JoinCriteria.ElementAt(1)->JoinType, kJoinLeftOuter);

    CText text;
    // The tag text is stored exactly as it stands in the file; reading does not resolve it.
    action.GetStartRow(text);
    EXPECT_EQ(S(text), "@ARG NAME=start");
    action.GetMaxRows(text);
    EXPECT_EQ(S(text), "10");
    // The common part is read after the Search part.
    EXPECT_TRUE(action.GetPushResults());
    action.GetComments(text);
    EXPECT_EQ(S(text), "Customers by city");
}

// The written text is not the same as the input: the unreadable column type "x" comes out as "0",
// the owner stays inside the table name, and "TRUE" becomes "True". What must survive is the
// content, which the second half checks by reading the element back.
TEST(SearchActionXml, WritesInTheDocumentedOrderAndReadsBackEqual)
{
    ParsedAction parsed(kFullSearch);
    TSearchSpecification action;
    ASSERT_EQ(parsed.Read(action), kAppFileOk);

    ActionDocument doc;
    dom::Element element;
    const std::string xml = Written(action, doc, element);
    ASSERT_FALSE(element.IsNull());
    EXPECT_EQ(S(element.getTagName()), "SearchAction");
    EXPECT_EQ(S(element.getAttribute("TotalRows")), "True");
    EXPECT_EQ(S(element.getAttribute("DistinctRows")), "True");
    // Searching backwards from position 0 can only match at the very start, so this checks the
    // leading children and leaves room for those of the common part after them.
    EXPECT_EQ(ChildNames(element).rfind("Tables DataDictionary SearchColumns OrderColumns "
                                        "GroupColumns Criteria HavingCriteria JoinCriteria "
                                        "StartRow MaxRows",
                                        0),
              0u)
        << xml;

    // Items in their documented forms.
    for (const char* expected : {
             "<Column DataType=\"!CST\" ColumnType=\"0\"><TableName>Orders</TableName>"
             "<ColumnName>CustId</ColumnName><RefTable>Customers</RefTable>"
             "<RefColumn>Id</RefColumn></Column>",
             "<ColumnReference><TableName>Customers</TableName><ColumnName>Name</ColumnName>"
             "</ColumnReference>",
             "<OrderColumn><TableOwner/><TableName>dbo.orders</TableName>"
             "<ColumnName>Total</ColumnName></OrderColumn>",
             "<OrderColumn><Ascending>True</Ascending><TableOwner/>",
             "<GroupColumn><TableName>Customers</TableName><ColumnName>City</ColumnName>",
             "<CriteriaItem><TableName>Customers</TableName><ColumnName>City</ColumnName>"
             "<Operator>iseq</Operator><Value>Paris</Value><QuoteValue>true</QuoteValue>"
             "<IncludeIfEmpty>false</IncludeIfEmpty></CriteriaItem>",
             "<CriteriaItem><Conjunction>or  </Conjunction></CriteriaItem>",
             "<NullValue>0</NullValue><QuoteValue>false</QuoteValue>",
             "<JoinItem JoinType=\"Equal\"><FirstTable>Customers</FirstTable>"
             "<FirstColumn>Id</FirstColumn><SecondTable>Orders</SecondTable>"
             "<SecondColumn>CustId</SecondColumn></JoinItem>",
             "<JoinItem JoinType=\"LeftOuter\">",
         })
        EXPECT_NE(xml.find(expected), std::string::npos) << expected << "\n" << xml;

    TSearchSpecification back;
    // The element still belongs to the document it was written to, so the context for reading is
    // built from that same document and its sections.
    TXmlActionContext context(doc.document, doc.actions, doc.outputs, doc.dataSources,
                              doc.mangler);
    ASSERT_EQ(back.ReadXML(context, element), kAppFileOk);
    // Setting the name by hand keeps it out of the question, so a difference can only come from
    // what was written and read.
    back.SetName(action.GetNameText());
    EXPECT_TRUE(back.IsEqual(action));
    // The owner was written empty and the table as "dbo.orders". Reading must not put another dot
    // in front when the owner is empty, or the name would change with each save.
    EXPECT_STREQ(back.OrderColumns.ElementAt(0)->TableName.c_str(), "dbo.orders");
}

// A list, limit or switch that is empty or off leaves no trace in the element, instead of an empty
// child or a "False".
TEST(SearchActionXml, EmptyActionWritesNoSearchPart)
{
    TSearchSpecification action;
    ActionDocument doc;
    dom::Element element;
    const std::string xml = Written(action, doc, element);
    EXPECT_FALSE(element.hasAttribute("TotalRows"));
    EXPECT_FALSE(element.hasAttribute("DistinctRows"));
    for (const char* child : {"Tables", "DataDictionary", "SearchColumns", "OrderColumns",
                              "GroupColumns", "Criteria", "HavingCriteria", "JoinCriteria",
                              "StartRow", "MaxRows"})
        EXPECT_TRUE(FindChildElement(element, child).IsNull()) << child << "\n" << xml;

    // Column records without names (only the binary form makes them) are
    // left out, but their list is still written.
    action.DataDictionary.Append(ColumnInfoRecord());
    // The call is made for the element only, which now replaces the first one; the printed text is
    // not needed.
    Written(action, doc, element);
    dom::Element dictionary = FindChildElement(element, "DataDictionary");
    // The list element depends on the number of records, which is one, and each item on its column
    // name, which is empty. The result is a dictionary element with no children.
    ASSERT_FALSE(dictionary.IsNull());
    EXPECT_EQ(ChildNames(dictionary), "");
}

TEST(SearchActionXml, OnlyTheExactTrueSetsASwitch)
{
    // The comparison is exact. Other spellings, "1" and the empty value are not errors: they read
    // as off and the action still loads.
    for (const char* value : {"True", "true", "TRUE", "1", ""}) {
        ParsedAction parsed(std::string("<SearchAction TotalRows=\"") + value +
                            "\" DistinctRows=\"" + value + "\"/>");
        TSearchSpecification action;
        ASSERT_EQ(parsed.Read(action), kAppFileOk);
        const bool set = std::string(value) == "True";
        EXPECT_EQ(action.GetTotalRows(), set) << value;
        EXPECT_EQ(action.GetDistinctRows(), set) << value;
    }
}

TEST(SearchActionXml, CorruptItemsStopTheReading)
{
    // Each bad item follows one good item of its list; StartRow and the
    // common part come after every list and must stay unread.
    struct Case {
        // The tag of the list, followed by an item that must be accepted and one that must be
        // refused. For most lists the bad item lacks its column name. A join needs all four names,
        // and its type must match in letter case, so "leftouter" is refused.
        const char* list;
        const char* good;
        const char* bad;
    };
    const Case cases[] = {
        {"DataDictionary", "<Column><ColumnName>A</ColumnName></Column>",
         "<Column><TableName>T</TableName></Column>"},
        {"SearchColumns", "<ColumnReference><ColumnName>A</ColumnName></ColumnReference>",
         "<ColumnReference><TableName>T</TableName><ColumnName/></ColumnReference>"},
        {"OrderColumns", "<OrderColumn><ColumnName>A</ColumnName></OrderColumn>",
         "<OrderColumn><TableName>T</TableName></OrderColumn>"},
        {"GroupColumns", "<GroupColumn><ColumnName>A</ColumnName></GroupColumn>",
         "<GroupColumn><TableName>T</TableName></GroupColumn>"},
        {"JoinCriteria",
         "<JoinItem><FirstTable>a</FirstTable><FirstColumn>b</FirstColumn>"
         "<SecondTable>c</SecondTable><SecondColumn>d</SecondColumn></JoinItem>",
         "<JoinItem JoinType=\"leftouter\"><FirstTable>a</FirstTable><FirstColumn>b</FirstColumn>"
         "<SecondTable>c</SecondTable><SecondColumn>d</SecondColumn></JoinItem>"},
        {"JoinCriteria",
         "<JoinItem><FirstTable>a</FirstTable><FirstColumn>b</FirstColumn>"
         "<SecondTable>c</SecondTable><SecondColumn>d</SecondColumn></JoinItem>",
         "<JoinItem><FirstTable>a</FirstTable><FirstColumn>b</FirstColumn>"
         "<SecondTable>c</SecondTable></JoinItem>"},
        {"JoinCriteria",
         "<JoinItem><FirstTable>a</FirstTable><FirstColumn>b</FirstColumn>"
         "<SecondTable>c</SecondTable><SecondColumn>d</SecondColumn></JoinItem>",
         "<JoinItem JoinType=\"RightOuter\"><FirstColumn>b</FirstColumn>"
         "<SecondTable>c</SecondTable><SecondColumn>d</SecondColumn></JoinItem>"},
    };
    for (const Case& c : cases) {
        // The bad item stands between two good ones. This tells stopping at it (one record kept)
        // from skipping it (two kept) and from undoing the whole list (none kept).
        const std::string list = std::string("<") + c.list + ">" + c.good + c.bad + c.good +
                                 "</" + c.list + ">";
        // PushResults is set and StartRow follows the list, so both would show up in the action if
        // reading went on after the error.
        ParsedAction parsed("<SearchAction PushResults=\"True\">" + list +
                            "<StartRow>5</StartRow></SearchAction>");
        TSearchSpecification action;
        EXPECT_EQ(parsed.Read(action), kErrorCorruptStructure) << list;
        // Each case fills just one list, so the sum is the count of that list without the test
        // having to pick it by name.
        const uint32_t kept = action.DataDictionary.GetCount() + action.SearchColumns.GetCount() +
                              action.OrderColumns.GetCount() + action.GroupColumns.GetCount() +
                              action.JoinCriteria.GetCount();
        // The record read before the error stays in the action. A caller that gets
        // kErrorCorruptStructure therefore holds a partly filled action.
        EXPECT_EQ(kept, 1u) << list;
        CText start;
        action.GetStartRow(start);
        EXPECT_TRUE(start.IsEmpty()) << list;
        EXPECT_FALSE(action.GetPushResults()) << list;
    }

    // A criteria item is never refused.
    ParsedAction anything("<SearchAction><Criteria><CriteriaItem/><CriteriaItem><Value>v</Value>"
                          "</CriteriaItem></Criteria></SearchAction>");
    // An item with nothing in it and one with only a value are both stored, so code that walks the
    // criteria must expect records without a column.
    TSearchSpecification action;
    EXPECT_EQ(anything.Read(action), kAppFileOk);
    EXPECT_EQ(action.Criteria.GetCount(), 2u);
}

// When the caller passes an element, WriteXML fills that one and returns it instead of creating a
// SearchAction element.
TEST(SearchActionXml, DerivedActionsCarryTheSearchPartInTheirOwnElement)
{
    TSearchSpecification action;
    action.Tables.emplace_back("Orders");
    action.MaxRows = "3";
    ActionDocument doc;
    dom::Element own = doc.document.createElement("DeleteAction");
    // The element is attached before writing, so the last check can show that no second action
    // element was added beside it.
    doc.actions.appendChild(own);
    dom::Element element = action.WriteXML(*doc.context, own);
    EXPECT_EQ(S(element.getTagName()), "DeleteAction");
    // Only the table list and the limit are set, so MaxRows directly follows Tables, with nothing
    // written for the lists between them.
    EXPECT_EQ(ChildNames(element).rfind("Tables MaxRows", 0), 0u);
    EXPECT_EQ(ChildNames(doc.actions), "DeleteAction");
}

}  // namespace
