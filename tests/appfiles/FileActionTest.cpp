// The File action's element, legacy record, comparison, copy and
// properties.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ActionDocument.h"
#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/FileAction.h"
#include "appfiles/XmlHelpers.h"
#include "base/DiskFile.h"
#include "support/TempDir.h"

namespace {

using appfiletest::ActionDocument;
using appfiletest::Str;

// Gives every action the name "File", which is why each expected element below has that ID. The
// mode letters are 'r' for read, 'w' for overwrite, 'a' for append, 'e' for write with the Error
// rule and 'd' for delete. Arguments are added in the order given.
std::unique_ptr<TFileQuerySpecification> MakeAction(char mode, const char* name, const char* content,
                                                    std::vector<const char*> arguments = {})
{
    auto action = std::make_unique<TFileQuerySpecification>();
    action->SetName(CText("File"));
    action->Mode = mode;
    action->FileName = name;
    action->Content = content;
    for (const char* argument : arguments)
        action->AddArgument(CText(argument));
    return action;
}

TEST(FileActionXml, EachModeWritesItsOperationElement)
{
    struct Case {
        const char* title;
        std::unique_ptr<TFileQuerySpecification> action;
        std::string xml;
    };
    // Filled with push_back because each case owns its action through a unique_ptr. Such a case
    // can be moved but not copied, and a braced initializer list would have to copy it.
    std::vector<Case> cases;
    // The content "%0.$" stands for the whole file and is not written out, so no Range appears.
    // Reading an element without Range puts the same text back, which keeps the round trip equal.
    cases.push_back({"read, whole file", MakeAction('r', "in.txt", "%0.$", {"v"}),
                     "<FileAction ID=\"File\" Sig=\"flvt\"><ReadFile><Name>in.txt</Name>"
                     "<Variable>v</Variable></ReadFile></FileAction>"});
    // Any other content is written as Range. With no arguments there is no Variable element
    // either.
    cases.push_back({"read, template, no variable", MakeAction('r', "in.txt", "%V,%V"),
                     "<FileAction ID=\"File\" Sig=\"flvt\"><ReadFile><Name>in.txt</Name>"
                     "<Range>%V,%V</Range></ReadFile></FileAction>"});
    // Optional fields that are empty leave no element at all, so only Name and Data are written.
    cases.push_back({"overwrite, no extras", MakeAction('w', "out.txt", "data"),
                     "<FileAction ID=\"File\" Sig=\"flvt\"><WriteFile FileExistsRule=\"Overwrite\">"
                     "<Name>out.txt</Name><Data>data</Data></WriteFile></FileAction>"});
    // Built on its own because the extras are set after creation. Its content is empty, yet Data
    // is still written, as an empty element, unlike the optional fields.
    auto append = MakeAction('a', "out.txt", "");
    append->MacFileType = "TEXT";
    append->MacFileCreator = "ttxt";
    append->FileNameVariable = "where";
    cases.push_back({"append with extras", std::move(append),
                     "<FileAction ID=\"File\" Sig=\"flvt\"><WriteFile FileExistsRule=\"Append\">"
                     "<Name>out.txt</Name><Data/><MacFileType>TEXT</MacFileType>"
                     "<MacFileCreator>ttxt</MacFileCreator><FilenameVariable>where</FilenameVariable>"
                     "</WriteFile></FileAction>"});
    cases.push_back({"write new", MakeAction('e', "n.txt", "d"),
                     "<FileAction ID=\"File\" Sig=\"flvt\"><WriteFile FileExistsRule=\"Error\">"
                     "<Name>n.txt</Name><Data>d</Data></WriteFile></FileAction>"});
    // The content given here must not show up in the XML, since a delete action writes nothing but
    // its name.
    cases.push_back({"delete", MakeAction('d', "old.txt", "left from an edit"),
                     "<FileAction ID=\"File\" Sig=\"flvt\"><DeleteFile><Name>old.txt</Name>"
                     "</DeleteFile></FileAction>"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.title);
        ActionDocument doc;
        std::string xml;
        // RoundTrip writes the action into a new document, puts that text into xml and returns an
        // action read back from it. One call thus supplies both the exact-text check and the
        // comparison with the original.
        std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(*c.action, xml);
        EXPECT_EQ(xml, c.xml);
        ASSERT_NE(dynamic_cast<TFileQuerySpecification*>(back.get()), nullptr);
        // A delete action keeps only its name, so it still equals the original.
        EXPECT_TRUE(back->IsEqual(*c.action));
    }
}

// Reads a FileAction element made of the given operation children.
int16_t ReadElement(ActionDocument& doc, TFileQuerySpecification& action,
                    const std::vector<std::pair<const char*, const char*>>& operations)
{
    dom::Element element = doc.document.createElement("FileAction");
    element.setAttribute("ID", CText("File"));
    doc.actions.appendChild(element);
    for (const auto& [name, rule] : operations) {
        dom::Element operation = doc.document.createElement(name);
        // A null rule leaves the attribute out, while "" writes an empty one. The table below uses
        // both, and both are refused for a write.
        if (rule != nullptr)
            operation.setAttribute("FileExistsRule", CText(rule));
        element.appendChild(operation);
        // Every operation gets a Name and a Data child, even ReadFile, which has no use for Data.
        // The reading test relies on this to show that a read action does not take Data as its
        // content.
        WriteTextElement(doc.document, operation, "Name", CText(name));
        WriteTextElement(doc.document, operation, "Data", CText("data"));
    }
    return action.ReadXML(*doc.context, element);
}

TEST(FileActionXml, ReadingChoosesTheModeOrRefusesTheElement)
{
    struct Case {
        const char* title;
        std::vector<std::pair<const char*, const char*>> operations;
        int16_t status;
        // Refused elements have 0 here as a filler; their mode is never compared.
        char mode;
    };
    // In the "read wins over write" case WriteFile stands first in the element, yet the mode is
    // 'r', so the choice does not follow document order. The rule words must match exactly:
    // "Overwrite" is accepted and "overwrite" is refused.
    const Case cases[] = {
        {"read without Range", {{"ReadFile", nullptr}}, kAppFileOk, 'r'},
        {"read wins over write", {{"WriteFile", "Append"}, {"ReadFile", nullptr}}, kAppFileOk, 'r'},
        {"overwrite", {{"WriteFile", "Overwrite"}}, kAppFileOk, 'w'},
        {"append", {{"WriteFile", "Append"}}, kAppFileOk, 'a'},
        {"error rule", {{"WriteFile", "Error"}}, kAppFileOk, 'e'},
        {"delete", {{"DeleteFile", nullptr}}, kAppFileOk, 'd'},
        {"no rule", {{"WriteFile", nullptr}}, kErrorCorruptStructure, 0},
        {"empty rule", {{"WriteFile", ""}}, kErrorCorruptStructure, 0},
        {"rule in lower case", {{"WriteFile", "overwrite"}}, kErrorCorruptStructure, 0},
        {"no operation", {{"CopyFile", nullptr}}, kErrorCorruptStructure, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ActionDocument doc;
        TFileQuerySpecification action;
        // A marker value: if a refused element had got as far as the common part, this text would
        // have been replaced.
        action.Comments = "untouched";
        EXPECT_EQ(ReadElement(doc, action, c.operations), c.status);
        if (c.status != kAppFileOk) {
            EXPECT_EQ(Str(action.Comments), "untouched");  // the common part is not read
            continue;
        }
        EXPECT_EQ(action.Mode, c.mode);
        // The element has no Range and no Variable, so the content falls back to the whole-file
        // text and there are no arguments, in spite of the Data child.
        if (c.mode == 'r') {
            EXPECT_EQ(Str(action.Content), "%0.$");
            EXPECT_EQ(action.GetArgumentCount(), 0u);
        }
        // All three write modes take Data as their content. Delete is left out, as its content has
        // no meaning.
        if (c.mode != 'r' && c.mode != 'd') {
            EXPECT_EQ(Str(action.Content), "data");
        }
    }
}

TEST(FileActionRecord, LegacySectionsRoundTrip)
{
    // The empty argument in the middle is deliberate: it shows what storing does with a gap in the
    // list.
    auto source = MakeAction('r', "in.txt", "%V,%V", {"a", "", "b"});
    source->MacFileType = "TEXT";
    testsupport::TempDir dir;
    TDataFile file;
    CText path(dir.File("record").c_str());
    ASSERT_EQ(file.Open(&path, kOpenReadWrite), kDiskFileOk);
    uint32_t offset = 0;
    TActionRecordHeader header;
    // Fills the header as well as the file. The reading half needs both, since the type code and
    // the name are taken from the header.
    ASSERT_EQ(source->WriteBinary(&file, offset, header), kAppFileOk);
    EXPECT_EQ(header.typeCode, kActionFile);

    TFileQuerySpecification read;
    // The name is copied from the header by hand before ReadBinary is called with that same
    // header.
    read.SetName(CText(header.name));
    ASSERT_EQ(read.ReadBinary(&file, header), kAppFileOk);
    EXPECT_EQ(read.Mode, 'r');
    EXPECT_EQ(Str(read.FileName), "in.txt");
    EXPECT_EQ(Str(read.Content), "%V,%V");
    EXPECT_EQ(Str(read.MacFileType), "TEXT");
    // Three arguments went in and two come back, and the gap closes: "b" was at index 2 and is now
    // at index 1. Code that depends on argument positions cannot count on them across a stored
    // record.
    ASSERT_EQ(read.GetArgumentCount(), 2u);  // the empty argument is not stored
    EXPECT_EQ(Str(*read.GetArgument(1)), "b");
    // A null stream is answered with an error status before any section is read.
    EXPECT_EQ(read.ReadBinarySection(nullptr, FourCharCode("flnm"), 0, 1), kErrorNoStream);

    // The element has room for the first variable only.
    ActionDocument doc;
    std::string xml;
    std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(read, xml);
    // The cast is to a reference, so a wrong class throws and fails the test. Of the arguments "a"
    // and "b" only "a" survives the element, so the XML form holds less than the record does.
    auto& again = dynamic_cast<TFileQuerySpecification&>(*back);
    ASSERT_EQ(again.GetArgumentCount(), 1u);
    EXPECT_EQ(Str(*again.GetArgument(0)), "a");
}

TEST(FileActionModel, ComparisonCopyAndDataSource)
{
    // The two actions differ only in the letter case of their one argument.
    auto a = MakeAction('r', "in.txt", "%0.$", {"list"});
    auto b = MakeAction('r', "in.txt", "%0.$", {"LIST"});
    EXPECT_FALSE(a->IsEqual(*b));  // letter case counts
    std::unique_ptr<TQuerySpecification> copy(a->Clone(nullptr));
    EXPECT_TRUE(copy->IsEqual(*a));
    EXPECT_EQ(dynamic_cast<TFileQuerySpecification&>(*copy).GetArgumentCount(), 1u);

    // For delete actions the content is left out of the comparison, so "one" and "two" count as
    // equal. The file name still counts, and so does its letter case.
    auto d1 = MakeAction('d', "x", "one");
    auto d2 = MakeAction('d', "x", "two");
    EXPECT_TRUE(d1->IsEqual(*d2));
    d2->FileName = "X";
    EXPECT_FALSE(d1->IsEqual(*d2));
    auto w1 = MakeAction('w', "x", "one");
    auto w2 = MakeAction('w', "x", "one");
    // A write action also compares its file name variable, and the check after this shows that a
    // different mode alone is enough to make two actions unequal.
    w2->FileNameVariable = "v";
    EXPECT_FALSE(w1->IsEqual(*w2));
    EXPECT_FALSE(w1->IsEqual(*MakeAction('a', "x", "one")));

    EXPECT_TRUE(a->AcceptsDataSource(nullptr, nullptr));
    // The cast only produces a pointer that is not null; the object behind it is no data source.
    // The answer must therefore come from the pointer alone, without reading through it.
    EXPECT_FALSE(a->AcceptsDataSource(reinterpret_cast<TDataSource*>(a.get()), nullptr));
    // The detail starts as "x", so finding it empty afterwards proves that Describe cleared it and
    // did not just leave it alone.
    CText kind, detail("x");
    a->Describe(kind, detail);
    EXPECT_EQ(Str(kind), "[File Action] ");
    EXPECT_TRUE(detail.IsEmpty());
}

TEST(FileActionModel, PropertiesFollowTheMode)
{
    // FirstProperty sets id and index to the starting point and NextProperty moves them on. The
    // ids are collected until a status other than kPropertyOk, so each result is the full order
    // for that action.
    auto enumerate = [](TFileQuerySpecification& action) {
        std::vector<int32_t> ids;
        int32_t id = 0, index = 0;
        for (int32_t r = action.FirstProperty(id, index); r == kPropertyOk; r = action.NextProperty(id, index))
            ids.push_back(id);
        return ids;
    };
    auto read = MakeAction('r', "in", "%0.$");
    auto write = MakeAction('e', "out", "d");
    auto remove = MakeAction('d', "old", "");
    // Ids 1 to 5 and 210 come for every mode. Read adds 211 and 214, write adds 211, 212, 213 and
    // 215, and delete adds nothing.
    EXPECT_EQ(enumerate(*read), (std::vector<int32_t>{1, 2, 3, 4, 5, 210, 211, 214}));
    EXPECT_EQ(enumerate(*write), (std::vector<int32_t>{1, 2, 3, 4, 5, 210, 211, 212, 213, 215}));
    EXPECT_EQ(enumerate(*remove), (std::vector<int32_t>{1, 2, 3, 4, 5, 210}));
    int32_t id = 99, index = 0;
    EXPECT_EQ(read->NextProperty(id, index), kPropertyUnknown);
    // Validity is wider than enumeration: 215 is valid on this read action although its
    // enumeration above leaves it out. 216 is refused.
    EXPECT_TRUE(read->IsValidProperty(215, 0));
    EXPECT_FALSE(read->IsValidProperty(216, 0));

    // The first argument is a property of read actions only.
    const CText variable("v");
    // SetProperty answers kPropertyUnknown here although it stores the value, as the reads below
    // show. The status alone does not tell a caller that nothing changed.
    EXPECT_EQ(read->SetProperty(&variable, kPropertyFirstArgument, 0), kPropertyUnknown);
    EXPECT_EQ(read->SetProperty(&variable, kPropertyFileName, 0), kPropertyUnknown);
    // On a write action the same call adds no argument, so the count stays at 0.
    write->SetProperty(&variable, kPropertyFirstArgument, 0);
    EXPECT_EQ(write->GetArgumentCount(), 0u);
    CText text;
    EXPECT_EQ(read->GetProperty(text, kPropertyFirstArgument, 0), kPropertyOk);
    EXPECT_EQ(Str(text), "v");
    read->GetProperty(text, kPropertyFileName, 0);
    EXPECT_EQ(Str(text), "v");
    read->GetProperty(text, kPropertyName, 0);
    EXPECT_EQ(Str(text), "File");
}

}  // namespace
