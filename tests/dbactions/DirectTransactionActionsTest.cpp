// The DirectDBMS and transaction actions' stored forms (XML element and
// legacy record), their comparison and their descriptions.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "appfiles/ActionDocument.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/TreeBuilder.h"
#include "appfiles/XmlHelpers.h"
#include "base/DiskFile.h"
#include "dbactions/DirectDBMSAction.h"
#include "dbactions/TransactionActions.h"
#include "server/QueryThread.h"
#include "support/TempDir.h"

namespace {

using appfiletest::ActionDocument;
using appfiletest::Str;
using appfiletest::TreeBuilder;

// A node of the wrong kind throws std::bad_cast instead of yielding null.
template <class T>
T& As(TActionNode* node)
{
    return dynamic_cast<T&>(*node->Action);
}

TEST(DirectDBMSAction, ElementWritesRowTextsOnlyWhenSetAndReadsBack)
{
    // The first expected text runs from the end of Custom straight into the closing tag, which
    // proves that neither row element was written. The second fixes the order Custom, StartRow,
    // MaxRows, with the tag text in CDATA and the number plain.
    const struct {
        const char* startRow;
        const char* maxRows;
        const char* children;
    } kCases[] = {
        {"", "", "<Custom><![CDATA[SELECT 'a']]></Custom></DirectDBMSAction>"},
        {"<@ARG s>", "10", "<Custom><![CDATA[SELECT 'a']]></Custom>"
                           "<StartRow><![CDATA[<@ARG s>]]></StartRow><MaxRows>10</MaxRows>"},
    };
    for (const auto& c : kCases) {
        ActionDocument doc;
        TCustomSpecification action;
        action.SetName(CText("Raw"));
        action.Custom = "SELECT 'a'";
        action.StartRow = c.startRow;
        action.MaxRows = c.maxRows;
        std::string xml;
        // RoundTrip leaves the written element in xml and returns a second action read from it, so
        // one call checks both directions.
        std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(action, xml);
        EXPECT_NE(xml.find("ID=\"Raw\" Sig=\"cust\""), std::string::npos)
            << xml;
        EXPECT_NE(xml.find(c.children), std::string::npos) << xml;
        // Both sides are booleans: StartRow has to appear exactly when the case sets one.
        EXPECT_EQ(xml.find("<StartRow>") != std::string::npos, *c.startRow != '\0') << xml;
        EXPECT_TRUE(back->IsEqual(action)) << xml;
    }
}

TEST(DirectDBMSAction, ComparisonDescriptionAndProperties)
{
    TCustomSpecification upper, lower;
    upper.Custom = "SELECT X FROM T";
    lower.Custom = "select x from t";
    // The SQL text is compared with case, although the two statements mean the same to a database.
    EXPECT_FALSE(upper.IsEqual(lower));
    // Clone hands back a raw pointer that the caller owns.
    std::unique_ptr<TQuerySpecification> copy(upper.Clone(nullptr));
    EXPECT_TRUE(copy->IsEqual(upper));

    CText kind, detail;
    upper.Describe(kind, detail);
    EXPECT_EQ(Str(kind), "[Direct DBMS Action] ");
    EXPECT_TRUE(detail.IsEmpty());

    // The three texts follow the data-source action's ids, then the end.
    int32_t id = kPropertyErrorOutput, index = 0;
    std::string ids;
    // NextProperty moves id and index on in place, and the loop ends at the first status other
    // than kPropertyOk. Starting from kPropertyErrorOutput leaves just the ids this action adds.
    while (upper.NextProperty(id, index) == kPropertyOk)
        ids += std::to_string(id) + " ";
    EXPECT_EQ(ids, "130 131 132 ");
    CText text("5");
    EXPECT_EQ(upper.SetProperty(&text, kPropertyCustomMaxRows, 0), kPropertyOk);
    // kind is reused as the receiver, so the description it held gives way to the property's text.
    EXPECT_EQ(upper.GetProperty(kind, kPropertyCustomMaxRows, 0), kPropertyOk);
    EXPECT_EQ(Str(kind), "5");
}

// An element of the given name with one child text (none when null).
dom::Element ElementWith(ActionDocument& doc, const char* name, const char* child,
                         const char* text)
{
    dom::Element element = doc.document.createElement(name);
    element.setAttribute("ID", CText("Tx"));
    doc.actions.appendChild(element);
    // Only null leaves the child out. An empty string is still passed on to be written, which lets
    // the table below tell a missing child from an empty one.
    if (text != nullptr)
        WriteTextElement(doc.document, element, child, CText(text));
    return element;
}

// A missing child gives the default, Exclusive for a begin and Commit for an end, and for a begin
// an empty child does too. Known words match in any case, as "uncommitted" and "ROLLBACK" show,
// while an unknown word is refused as a corrupt structure.
TEST(TransactionActions, ElementChoicesAsATable)
{
    const struct {
        bool begin;
        const char* text;  // null: no child
        int16_t status;
        // Compared for successful reads only, so the 0 in the two refused rows is a filler.
        uint32_t value;
    } kCases[] = {
        {true, nullptr, kAppFileOk, kIsolationExclusive},
        {true, "", kAppFileOk, kIsolationExclusive},
        {true, "EXCLUSIVE", kAppFileOk, kIsolationExclusive},
        {true, "uncommitted", kAppFileOk, kIsolationUncommitted},
        {true, "Serializable", kErrorCorruptStructure, 0},
        {false, nullptr, kAppFileOk, kEndCommit},
        {false, "commit", kAppFileOk, kEndCommit},
        {false, "ROLLBACK", kAppFileOk, kEndRollback},
        {false, "Abort", kErrorCorruptStructure, 0},
    };
    for (const auto& c : kCases) {
        ActionDocument doc;
        const char* name = c.begin ? "BeginTransactionAction" : "EndTransactionAction";
        dom::Element element = ElementWith(doc, name, c.begin ? "Isolation" : "EndType", c.text);
        TTransOpenSpecification begin;
        TTransCloseSpecification end;
        // The cast gives both branches a common type. The two classes do not convert to each
        // other, so the conditional would not compile without it.
        TQuerySpecification& action = c.begin ? static_cast<TQuerySpecification&>(begin) : end;
        // A dash stands for the missing child, to keep it apart from an empty text in failure
        // messages.
        const std::string shown = std::string(name) + " " + (c.text != nullptr ? c.text : "-");
        EXPECT_EQ(action.ReadXML(*doc.context, element), c.status) << shown;
        if (c.status == kAppFileOk) {
            EXPECT_EQ(c.begin ? begin.GetIsolation() : end.EndType, c.value) << shown;
        }
    }
}

TEST(TransactionActions, ElementsAsWritten)
{
    ActionDocument doc;
    TTransOpenSpecification begin;
    begin.SetName(CText("Open"));
    std::string xml;
    std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(begin, xml);
    // No isolation was set, so this also shows that the default is written out and not left
    // implicit.
    EXPECT_NE(xml.find("<Isolation>Exclusive</Isolation>"), std::string::npos) << xml;
    EXPECT_TRUE(back->IsEqual(begin));
    // The same object is changed and written again, so the second comparison fails if the reader
    // falls back to Exclusive.
    begin.SetIsolation(kIsolationUncommitted);
    back = doc.RoundTrip(begin, xml);
    EXPECT_NE(xml.find("<Isolation>Uncommitted</Isolation>"), std::string::npos) << xml;
    EXPECT_TRUE(back->IsEqual(begin));

    TTransCloseSpecification end;
    end.SetName(CText("Close"));
    end.SetEndType(kEndRollback);
    back = doc.RoundTrip(end, xml);
    // No data-source block: the end works on the transaction's connection.
    EXPECT_EQ(xml.find("DSID"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<EndType>Rollback</EndType>"), std::string::npos) << xml;
    EXPECT_TRUE(back->IsEqual(end));

    CText kind, detail;
    end.Describe(kind, detail);
    // Kind and detail are joined before the comparison, so the double space belongs to the
    // expected text.
    EXPECT_EQ(Str(kind) + Str(detail), "[Close Transaction]  with rollback ");
    begin.Describe(kind, detail);
    // The isolation is still Uncommitted here, yet the description does not mention it.
    EXPECT_EQ(Str(kind) + Str(detail), "[Open Transaction] ");
}

TEST(DirectTransactionRecords, LegacyRecordsReadBack)
{
    testsupport::TempDir dir;
    TreeBuilder tree;
    // The references taken from the tree are compared again after the load, so the tree and the
    // file it is given to must live until the end of the test.
    auto& raw = As<TCustomSpecification>(tree.Add(tree.Root(), kActionCustom, "Raw"));
    // One lone CR and one CRLF: the first has to gain an LF on reading and the second must not
    // gain another.
    raw.Custom = "SELECT 1\rFROM T\r\nWHERE 1 = 1";
    auto& windowed = As<TCustomSpecification>(tree.Add(tree.Root(), kActionCustom, "Window"));
    windowed.Custom = "SELECT 2";
    windowed.StartRow = "3";
    windowed.MaxRows = "<@ARG most>";
    auto& begin = As<TTransOpenSpecification>(tree.Add(tree.Root(), kActionBeginTransaction, "Open"));
    // Differs from the default Exclusive, so the comparison below fails if the record loses it.
    begin.SetIsolation(kIsolationUncommitted);
    begin.SetBeginFlag(0);
    As<TTransCloseSpecification>(tree.Add(tree.Root(), kActionEndTransaction, "Close"))
        .SetEndType(kEndRollback);
    TZarvoFile file(kFileKindApplication);
    tree.GiveTo(file);
    // The false selects the legacy record form instead of XML.
    ASSERT_EQ(appfiletest::Save(file, dir.File("old.zaf"), false), kAppFileOk);

    TQueryThread request;
    std::unique_ptr<TZarvoFile> loaded = appfiletest::Load(dir.File("old.zaf"), request);
    ASSERT_NE(loaded, nullptr);
    // FindAction returns the general action type. A record read back as another kind makes the
    // cast null, which the assertion catches.
    auto* readRaw = dynamic_cast<TCustomSpecification*>(loaded->FindAction(CText("Raw"), nullptr));
    ASSERT_NE(readRaw, nullptr);
    // Old files end lines with a lone CR; those gain an LF.
    EXPECT_EQ(Str(readRaw->Custom), "SELECT 1\r\nFROM T\r\nWHERE 1 = 1");
    // The row texts were never set, and the record must not bring them back as something else,
    // such as "0".
    EXPECT_TRUE(readRaw->StartRow.IsEmpty() && readRaw->MaxRows.IsEmpty());
    EXPECT_TRUE(loaded->FindAction(CText("Window"), nullptr)->IsEqual(windowed));
    EXPECT_TRUE(loaded->FindAction(CText("Open"), nullptr)->IsEqual(begin));
    auto* close = dynamic_cast<TTransCloseSpecification*>(loaded->FindAction(CText("Close"), nullptr));
    ASSERT_NE(close, nullptr);
    EXPECT_FALSE(close->IsCommit());
}

std::unique_ptr<TDataFile> Stream(const std::string& bytes)
{
    // The data file takes ownership of its buffer, so the bytes are copied into one of their own.
    // The length comes from size(), which keeps zero bytes that a C string would end at.
    std::unique_ptr<char[]> buffer(new char[bytes.size()]);
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    return TDataFile::TDataFileOnBuffer(std::move(buffer), static_cast<uint32_t>(bytes.size()));
}

TEST(DirectTransactionRecords, PlatformItemDecidesTheEndType)
{
    // 'eact' 2, then 'plat': 'mac ' commits, any other code rolls back.
    const std::string rollback("\0\0\0\2", 4);
    for (const auto& [platform, commit] :
         {std::pair<const char*, bool>{"mac ", true}, {"win ", false}}) {
        TTransCloseSpecification end;
        // Eight bytes in all: the end type at offset 0 and the platform code at offset 4. The
        // leading zeros survive because the string was built with an explicit length.
        auto stream = Stream(rollback + platform);
        ASSERT_EQ(end.ReadBinarySection(stream.get(), kSectionEndType, 0, 4), kAppFileOk);
        // The platform is read second because it acts on the end type already read: after the same
        // 2, 'mac ' turns the result into a commit and 'win ' leaves a rollback.
        ASSERT_EQ(end.ReadBinarySection(stream.get(), kSectionPlatform, 4, 4), kAppFileOk);
        EXPECT_EQ(end.IsCommit(), commit) << platform;
    }
    TTransCloseSpecification end;
    // A null stream has to be reported as an error before anything is read from it.
    EXPECT_EQ(end.ReadBinarySection(nullptr, kSectionEndType, 0, 4), kErrorNoStream);
}

}  // namespace
