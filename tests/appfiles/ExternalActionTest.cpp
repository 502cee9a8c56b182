// The external actions' base: the element of each kind read back, elements
// written by other tools read as they stand, the legacy parameter sections
// with their layouts and limits, the editor properties and the comparison.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ActionDocument.h"
#include "appfiles/ActionRecord.h"
#include "appfiles/ExternalAction.h"
#include "base/DiskFile.h"
#include "datasources/UnixQueryAction.h"
#include "dom/Dom.h"
#include "support/TempDir.h"

namespace {

using appfiletest::ActionDocument;
using appfiletest::Str;

// Sends external actions through their two stored forms, the XML element and the binary record
// with its parameter sections, and compares what comes back. Fill gives an action of a chosen kind
// known contents; ReadElement parses hand-written XML, and the record fixture writes to a
// temporary file and reads from it. The kind decides which element is written, which properties
// the editor walks through and which fields count in a comparison, so most tests repeat their
// checks over several kinds.
void Fill(TExternalQuerySpecification& action, uint32_t kind)
{
    action.SetName(CText("Run"));
    // Fill is also used on actions that are already filled. Without this the second call would
    // leave four parameters instead of two.
    action.Parameters.RemoveAll();
    action.Kind = kind;
    action.Command = "/usr/local/bin/report <@ARG x>";
    action.EventClass = FourCharCode("misc");
    action.EventCode = FourCharCode("dosc");
    action.Parameters.Append(CText("PATH"), CText("/bin:/usr/bin"));
    // The ampersand and angle brackets are markup characters in XML, so this value comes back
    // unchanged only if it is escaped on writing and restored on reading.
    action.Parameters.Append(CText("WHO"), CText("<@VAR who> & <me>"));
}

// Reads xml (one action element) into a new command-line action.
std::pair<int16_t, std::unique_ptr<TUnixQuerySpecification>> ReadElement(ActionDocument& doc,
                                                                         const std::string& xml)
{
    auto parsed = dom::Document::Parse(xml.data(), static_cast<uint32_t>(xml.size()), true);
    EXPECT_NE(parsed, nullptr) << xml;
    auto action = std::make_unique<TUnixQuerySpecification>();
    // The parsed document ends with this function, so later checks see what the action itself
    // keeps and not the elements it was read from.
    const int16_t status = action->ReadXML(*doc.context, parsed->getDocumentElement());
    return {status, std::move(action)};
}

TEST(ExternalAction, EveryKindReadsBackFromItsElement)
{
    // The present and absent texts tell the elements apart. An AppleEvent stores its command as
    // Target, which is why Command must be missing there although the command still reads back.
    // The class code misc appears as 1835627363, its four characters packed with the first in the
    // highest byte and printed in decimal.
    struct Case {
        uint32_t kind;
        uint32_t readKind;  // a new action's 'mac ' is written as an AppleEvent
        const char* element;
        const char* present;
        const char* absent;
    };
    const Case cases[] = {
        {kExternalKindCommandLine, kExternalKindCommandLine, "<CommandLineAction",
         "<VariableItem><Name>PATH</Name>", "<EventClass>"},
        {kExternalKindAppleEvent, kExternalKindAppleEvent, "<AppleEventAction",
         "<EventClass>1835627363</EventClass>", "<Command>"},
        {kExternalKindMac, kExternalKindAppleEvent, "<AppleEventAction", "<Target>", "<Command>"},
        {kExternalKindDll, kExternalKindDll, "<ExternalDLLAction",
         "<ParameterList><ParameterItem>/bin:/usr/bin</ParameterItem>", "<Name>"},
    };
    for (const Case& c : cases) {
        ActionDocument doc;
        TQuerySpecificationServer factory;
        std::unique_ptr<TQuerySpecification> made(
            factory.CreateSpecification(c.kind == kExternalKindDll ? kActionExternalDll : kActionCommandLine));
        // The cast to a reference throws if the factory returns some other class, which ends the
        // test before a wrong object is used.
        auto& action = dynamic_cast<TExternalQuerySpecification&>(*made);
        Fill(action, c.kind);
        std::string xml;
        std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(action, xml);
        auto* read = dynamic_cast<TExternalQuerySpecification*>(back.get());
        ASSERT_NE(read, nullptr) << xml;
        // Searching backwards from position 0 can match at the very start alone, so this tests
        // that the text begins with the element name.
        EXPECT_EQ(xml.rfind(c.element, 0), 0u) << xml;
        EXPECT_NE(xml.find(c.present), std::string::npos) << xml;
        EXPECT_EQ(xml.find(c.absent), std::string::npos) << xml;
        EXPECT_EQ(read->Kind, c.readKind);
        EXPECT_EQ(Str(read->Command), Str(action.Command));
        // An action of the 'mac ' kind comes back as an AppleEvent and must still equal the one
        // written, so the comparison treats those two kinds as one.
        EXPECT_TRUE(read->IsEqual(action)) << xml;
        ASSERT_EQ(read->Parameters.GetCount(), 2u);
        EXPECT_EQ(Str(read->Parameters.GetAt(1).Value), "<@VAR who> & <me>");
        // A DLL action keeps values only.
        EXPECT_EQ(Str(read->Parameters.GetAt(0).Name), c.kind == kExternalKindDll ? "" : "PATH");
    }

    // A kind outside the table cannot be written.
    ActionDocument doc;
    TExternalQuerySpecification odd;
    odd.Kind = FourCharCode("zzzz");
    EXPECT_TRUE(odd.WriteXML(*doc.context, dom::Element()).IsNull());
}

TEST(ExternalAction, ElementsAsOtherToolsWriteThem)
{
    ActionDocument doc;
    // No list: empty, and written back with an empty list element.
    auto [status, bare] = ReadElement(doc, "<CommandLineAction><Command>/bin/ls</Command></CommandLineAction>");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(bare->Kind, kExternalKindCommandLine);
    EXPECT_EQ(Str(bare->Command), "/bin/ls");
    EXPECT_EQ(bare->Parameters.GetCount(), 0u);
    EXPECT_NE(doc.Print(bare->WriteXML(*doc.context, dom::Element())).find("<VariableList/>"),
              std::string::npos);

    // Codes are decimal numbers; anything else reads 0.
    auto [s2, event] = ReadElement(doc,
                                   "<AppleEventAction><Target>app</Target><EventClass>abcd</EventClass>"
                                   "<EventCode>1634039412</EventCode><VariableList><VariableItem>"
                                   "<Name>a</Name></VariableItem><Other/><VariableItem><Value>v</Value>"
                                   "</VariableItem></VariableList></AppleEventAction>");
    EXPECT_EQ(s2, 0);
    EXPECT_EQ(event->EventClass, 0u);
    // 1634039412 is 0x61657674, the characters a, e, v, t from the highest byte down.
    EXPECT_EQ(event->EventCode, FourCharCode("aevt"));
    // The unknown element between the two items is passed over and does not end the list. An item
    // without a name or without a value still counts, with the missing part empty.
    ASSERT_EQ(event->Parameters.GetCount(), 2u);
    EXPECT_EQ(Str(event->Parameters.GetAt(0).Name), "a");
    EXPECT_EQ(Str(event->Parameters.GetAt(0).Value), "");
    EXPECT_EQ(Str(event->Parameters.GetAt(1).Value), "v");

    auto [s3, wrong] = ReadElement(doc, "<MailAction><Command>/bin/ls</Command></MailAction>");
    EXPECT_EQ(s3, kErrorCorruptStructure);
    // The element's name is checked before its content is taken, so the Command inside a foreign
    // element leaves no trace in the action.
    EXPECT_TRUE(wrong->Command.IsEmpty());
}

class ExternalRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.File("record").c_str();
        ASSERT_EQ(file.Open(&path, kOpenReadWrite), kDiskFileOk);
    }
    // Writes action's record and reads it into a new action of the same
    // class at record version version (0: as written).
    std::unique_ptr<TUnixQuerySpecification> WriteAndRead(TExternalQuerySpecification& action,
                                                         uint32_t version = 0)
    {
        // WriteBinary fills in the header that ReadBinary needs to find the record again, so the
        // two calls share it.
        uint32_t offset = 0;
        TActionRecordHeader header;
        EXPECT_EQ(action.WriteBinary(&file, offset, header), 0);
        // Only the header's version is changed; the bytes in the file stay as they were written.
        if (version != 0)
            header.version = version;
        auto read = std::make_unique<TUnixQuerySpecification>();
        read->SetName(action.GetNameText());
        EXPECT_EQ(read->ReadBinary(&file, header), 0);
        return read;
    }
    // One parameter section of tag written by itself at offset 0.
    void WriteSection(TExternalQuerySpecification& action, uint32_t tag, uint32_t& length)
    {
        ASSERT_EQ(action.WriteParameterSection(&file, tag, 0, length), 0);
    }

    // Members are destroyed in reverse order, so the file object goes before the directory that
    // holds its file.
    testsupport::TempDir dir;
    CText path;
    TDataFile file;
};

TEST_F(ExternalRecord, ReadsBackWithKindAndCutTexts)
{
    TUnixQuerySpecification action;
    Fill(action, kExternalKindCommandLine);
    action.Parameters.Append(CText("LONG"), CText(std::string(2000, 'v').c_str()));
    action.Command = std::string(70, 'c').c_str();
    std::unique_ptr<TUnixQuerySpecification> read = WriteAndRead(action);
    EXPECT_EQ(read->Kind, kExternalKindCommandLine);
    EXPECT_EQ(read->EventClass, FourCharCode("misc"));
    // The command's field has 64 bytes including the closing zero, so 70 characters are cut to 63.
    EXPECT_EQ(Str(read->Command), std::string(63, 'c'));
    ASSERT_EQ(read->Parameters.GetCount(), 3u);
    EXPECT_EQ(Str(read->Parameters.GetAt(1).Value), "<@VAR who> & <me>");
    EXPECT_EQ(Str(read->Parameters.GetAt(2).Name), "LONG");
    // The full record stores values in the wide layout of 1024 bytes with a closing zero, which
    // leaves 1023 of the 2000 characters.
    EXPECT_EQ(Str(read->Parameters.GetAt(2).Value), std::string(1023, 'v'));

    // Without a 'plat' section the kind stays that of a new action, which
    // is written as an AppleEvent.
    TUnixQuerySpecification fresh;
    fresh.Parameters.Append(CText("A"), CText("1"));
    read = WriteAndRead(fresh);
    EXPECT_EQ(read->Kind, kExternalKindMac);
    // Without a stream the section reader returns an error instead of reading.
    EXPECT_EQ(read->ReadBinarySection(nullptr, kSectionExternalKind, 0, 4), kErrorNoStream);
}

TEST_F(ExternalRecord, SectionLayoutsAndLimits)
{
    TUnixQuerySpecification action;
    action.Command = "cmd";
    action.EventClass = 0x01020304;
    action.Parameters.Append(CText("LONGNAME"), CText(std::string(300, 'x').c_str()));
    action.Parameters.Append(CText("AB"), CText("short"));
    uint32_t length = 0;
    WriteSection(action, kSectionExternalEvent, length);
    // The fixed part is 76 bytes: two codes of 4, the command field of 64 and the count of 4. Each
    // narrow entry adds 260, a name of 4 and a value of 256, which makes 596 for two entries.
    EXPECT_EQ(length, 76u + 2 * 260u);

    // Codes little-endian, count big-endian, names raw and zero-padded.
    std::string bytes(length, '\0');
    ASSERT_EQ(file.SeekAndRead(0, 0, length, bytes.data()), kDiskFileOk);
    // The class 0x01020304 is stored lowest byte first, as 04 03 02 01.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(bytes.substr(72, 4), std::string("\0\0\0\x02", 4));
    // A name has exactly 4 bytes and no closing zero when it fills them, so LONGNAME is cut to
    // LONG, while AB is followed by two zeros.
    EXPECT_EQ(bytes.substr(76, 4), "LONG");
    EXPECT_EQ(bytes.substr(76 + 260, 4), std::string("AB\0\0", 4));

    struct Case {
        uint32_t version;
        size_t valueLength;
    };
    // The same section reads narrow values, except at the version that
    // stored them in the wide layout.
    for (const Case c : {Case{kLegacyRecordVersion2, 255}, Case{kLegacyRecordVersion3, 0}}) {
        TUnixQuerySpecification read;
        read.RecordVersion = c.version;
        ASSERT_EQ(read.ReadParameterSection(&file, kSectionExternalEvent, 0, length), 0);
        EXPECT_EQ(Str(read.Command), "cmd");
        if (c.valueLength != 0) {
            ASSERT_EQ(read.Parameters.GetCount(), 2u);
            EXPECT_EQ(Str(read.Parameters.GetAt(0).Name), "LONG");
            EXPECT_EQ(read.Parameters.GetAt(0).Value.GetCharCount(), c.valueLength);
            EXPECT_EQ(Str(read.Parameters.GetAt(1).Name), "AB");
        } else {
            // 520 bytes of entries hold no whole 1028-byte entry.
            EXPECT_EQ(read.Parameters.GetCount(), 0u);
        }
    }

    // A count beyond the section yields the entries that fit; a filled
    // list is not read again.
    TUnixQuerySpecification cut;
    // One byte less leaves 595 - 76 = 519 bytes for entries. That holds one whole entry of 260, so
    // the second is dropped although the stored count says 2, and the read still succeeds.
    ASSERT_EQ(cut.ReadParameterSection(&file, kSectionExternalEvent, 0, length - 1), 0);
    EXPECT_EQ(cut.Parameters.GetCount(), 1u);
    cut.Command = "kept";
    // Since the list already has an entry, the whole section is ignored, including its command.
    // Where several sections carry parameters, the first that fills the list therefore wins.
    ASSERT_EQ(cut.ReadParameterSection(&file, kSectionExternalEvent, 0, length), 0);
    EXPECT_EQ(Str(cut.Command), "kept");
    EXPECT_EQ(cut.Parameters.GetCount(), 1u);

    // A section outside the file fails and changes nothing.
    TUnixQuerySpecification failed;
    // The offset, 1048576, lies far beyond the end of this small file. The kind must keep its
    // initial value and not take on a partly read one.
    EXPECT_NE(failed.ReadBinarySection(&file, kSectionExternalKind, 1u << 20, 4), 0);
    EXPECT_EQ(failed.Kind, kExternalKindMac);
}

std::vector<std::pair<int32_t, int32_t>> PropertyWalk(TExternalQuerySpecification& action)
{
    std::vector<std::pair<int32_t, int32_t>> visited;
    // The start position itself is not recorded. NextProperty moves id and index on in place, and
    // the walk ends at the first result other than kPropertyOk.
    int32_t id = kPropertyErrorOutput, index = 0;
    while (action.NextProperty(id, index) == kPropertyOk)
        visited.emplace_back(id, index);
    return visited;
}

TEST(ExternalAction, EditorProperties)
{
    using Walk = std::vector<std::pair<int32_t, int32_t>>;
    TExternalQuerySpecification dll;
    dll.Kind = kExternalKindDll;
    for (const char* value : {"a", "b", "c"})
        dll.Parameters.Append(CText(), CText(value));
    // Parameters are numbered from 1, while the single properties use index 0. A DLL action has no
    // named parameters, so the walk skips 117 and goes through the values under 118.
    EXPECT_EQ(PropertyWalk(dll), (Walk{{114, 0}, {118, 1}, {118, 2}, {118, 3}}));

    TExternalQuerySpecification command;
    command.Kind = kExternalKindCommandLine;
    command.Parameters.Append(CText("A"), CText("1"));
    command.Parameters.Append(CText("B"), CText("2"));
    // With names in use, the walk gives the name and then the value of one parameter before it
    // moves to the next.
    EXPECT_EQ(PropertyWalk(command), (Walk{{114, 0}, {117, 1}, {118, 1}, {117, 2}, {118, 2}}));

    TExternalQuerySpecification event;
    event.Kind = kExternalKindAppleEvent;
    // With an empty list the walk still ends on the name at index 1, although IsValidProperty
    // denies it. A position reached by walking is therefore not proof that a property can be read.
    EXPECT_EQ(PropertyWalk(event), (Walk{{114, 0}, {115, 0}, {116, 0}, {117, 1}}));
    EXPECT_FALSE(event.IsValidProperty(117, 1));
    EXPECT_TRUE(event.IsValidProperty(116, 0));
    int32_t id = 77, index = 0;
    // A walk cannot start from an id the action does not know; it reports that instead of
    // beginning at the first property.
    EXPECT_EQ(event.NextProperty(id, index), kPropertyUnknown);

    // Codes show and take their bytes least significant first.
    const CText ab("ab");
    ASSERT_EQ(event.SetProperty(&ab, 115, 0), 0);
    // The text ab is filled up with spaces to four characters and its first character goes into
    // the lowest byte. FourCharCode puts its first character into the highest, so the same number
    // is written as two spaces, b, a. Reading gives the text back with its two spaces.
    EXPECT_EQ(event.EventClass, FourCharCode("  ba"));
    CText text;
    ASSERT_EQ(event.GetProperty(text, 115, 0), 0);
    EXPECT_EQ(Str(text), "ab  ");

    const CText value("new");
    EXPECT_EQ(command.SetProperty(&value, 118, 2), 0);
    // The action has two parameters, so index 3 is refused for writing and reading alike, and
    // setting it does not lengthen the list.
    EXPECT_EQ(command.SetProperty(&value, 117, 3), kPropertyUnknown);
    EXPECT_EQ(command.GetProperty(text, 118, 3), kPropertyUnknown);
    ASSERT_EQ(command.GetProperty(text, 118, 2), 0);
    EXPECT_EQ(Str(text), "new");
    ASSERT_EQ(command.GetProperty(text, 117, 1), 0);
    EXPECT_EQ(Str(text), "A");
}

TEST(ExternalAction, Comparison)
{
    TUnixQuerySpecification a;
    TUnixQuerySpecification b;
    Fill(a, kExternalKindDll);
    Fill(b, kExternalKindDll);
    // A DLL action's names carry no meaning.
    b.Parameters.GetAt(0).Name = "";
    EXPECT_TRUE(a.IsEqual(b));
    b.Parameters.GetAt(0).Value = "other";
    EXPECT_FALSE(a.IsEqual(b));

    Fill(a, kExternalKindCommandLine);
    TUnixQuerySpecification c;
    Fill(c, kExternalKindCommandLine);
    c.EventClass = 0;  // codes matter only for AppleEvents
    EXPECT_TRUE(a.IsEqual(c));
    c.Parameters.GetAt(0).Name = "path";
    // Parameter names are compared with their letter case, so path differs from PATH.
    EXPECT_FALSE(a.IsEqual(c));

    TUnixQuerySpecification event;
    TUnixQuerySpecification fresh;
    Fill(event, kExternalKindAppleEvent);
    Fill(fresh, kExternalKindMac);
    // The kinds 'mac ' and AppleEvent compare as equal, and for them the event codes do count:
    // changing one code is enough to make the actions differ.
    EXPECT_TRUE(event.IsEqual(fresh));
    fresh.EventCode = 0;
    EXPECT_FALSE(event.IsEqual(fresh));
    Fill(fresh, kExternalKindCommandLine);
    EXPECT_FALSE(event.IsEqual(fresh));

    // The caller owns the clone, so it goes straight into a unique_ptr. The cast shows that the
    // clone keeps the derived class although Clone returns the base type.
    std::unique_ptr<TQuerySpecification> clone(event.Clone(nullptr));
    EXPECT_NE(dynamic_cast<TUnixQuerySpecification*>(clone.get()), nullptr);
    // Equality is asked from both sides, since each object runs its own comparison and the two
    // must agree.
    EXPECT_TRUE(clone->IsEqual(event));
    EXPECT_TRUE(event.IsEqual(*clone));
}

}  // namespace
