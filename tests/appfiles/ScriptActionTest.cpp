// The Script action's element, legacy record, comparison and editor
// property.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ActionDocument.h"
#include "appfiles/ActionRecord.h"
#include "appfiles/ActionSpecifications.h"
#include "appfiles/AppFileErrors.h"
#include "base/DiskFile.h"
#include "support/TempDir.h"

namespace {

using appfiletest::ActionDocument;
using appfiletest::Str;

// Checks how a script's language, text, scope and block flag pass through XML attributes, legacy
// sections, copies and the editor. An unknown language is an error, whereas an unexpected block
// value simply reads as false. The legacy tests share one open file and one header: writing fills
// the header and reading depends on it, so a read sees the record written last. Reading a legacy
// record also converts line ends, which is why script text does not always come back as it was
// written.
void Fill(TScriptSpecification& script)
{
    script.SetName(CText("Run"));
    script.ScriptType = TScriptSpecification::kVBScript;
    script.Script = "x = 1\r\ny = <@VAR n>";
    script.Scope = "cart";
    script.Block = true;
    script.Comments = "note";
}

TEST(ScriptAction, ElementAttributesAreReadExactly)
{
    struct Case {
        const char* type;   // null: no "Type" attribute
        const char* block;  // null: no "Block" attribute
        int16_t status;
        uint32_t language;
        bool blockFlag;
    };
    // A missing and an empty type both mean JavaScript. Names must match in letter case, so
    // "javascript" is as corrupt as "Perl", but "true" and "TRUE" just leave the block flag false.
    // The last two values of the corrupt rows are not compared.
    const Case cases[] = {
        {nullptr, nullptr, kAppFileOk, TScriptSpecification::kJavaScript, false},
        {"", "True", kAppFileOk, TScriptSpecification::kJavaScript, true},
        {"AppleScript", "true", kAppFileOk, TScriptSpecification::kAppleScript, false},
        {"VBScript", "TRUE", kAppFileOk, TScriptSpecification::kVBScript, false},
        {"javascript", "True", kErrorCorruptStructure, 0, false},
        {"Perl", nullptr, kErrorCorruptStructure, 0, false},
    };
    for (const Case& c : cases) {
        // A new document for each case keeps elements of earlier cases out of the one being read.
        ActionDocument doc;
        dom::Element element = doc.document.createElement("ScriptAction");
        doc.actions.appendChild(element);
        if (c.type != nullptr)
            element.setAttribute("Type", CText(c.type));
        if (c.block != nullptr)
            element.setAttribute("Block", CText(c.block));
        TScriptSpecification script;
        // Gives the field a known starting value, whatever the constructor chose.
        script.ScriptType = 0;
        EXPECT_EQ(script.ReadXML(*doc.context, element), c.status) << (c.type ? c.type : "none");
        if (c.status != kAppFileOk)
            continue;
        EXPECT_EQ(script.ScriptType, c.language) << c.type;
        EXPECT_EQ(script.Block, c.blockFlag) << c.block;
    }
}

TEST(ScriptAction, ElementReadsBackAndDefaultScopeIsWrittenEmpty)
{
    ActionDocument doc;
    TScriptSpecification script;
    Fill(script);
    // A single line keeps line ends out of this comparison, as XML parsers turn a literal CR LF
    // into LF.
    script.Script = "y = <@VAR n>";
    std::string xml;
    std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(script, xml);
    EXPECT_NE(xml.find("Type=\"VBScript\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("Block=\"True\""), std::string::npos) << xml;
    EXPECT_TRUE(back->IsEqual(script)) << xml;

    TScriptSpecification plain;
    plain.Scope = "DEFAULT";
    back = doc.RoundTrip(plain, xml);
    EXPECT_NE(xml.find("Type=\"JavaScript\""), std::string::npos) << xml;
    // A false flag is written as no attribute, which the reader takes as false again.
    EXPECT_EQ(xml.find("Block="), std::string::npos) << xml;
    EXPECT_EQ(xml.find("DEFAULT"), std::string::npos) << xml;
    // Writing cleared the scope in the source object itself, so the comparison below is between
    // two empty scopes.
    EXPECT_TRUE(plain.Scope.IsEmpty());
    EXPECT_TRUE(back->IsEqual(plain));
}

// Keeps an open file and the header of the latest record, so that a test can write a script and
// then read it back.
class ScriptRecord : public ::testing::Test {
protected:
    void SetUp() override
    {
        CText path(dir.File("record").c_str());
        ASSERT_EQ(file.Open(&path, kOpenReadWrite), kDiskFileOk);
    }
    // Writes script as a legacy record; the tags of its sections.
    std::vector<uint32_t> Write(TScriptSpecification& script)
    {
        uint32_t offset = 0;
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns one.
        EXPECT_EQ(script.WriteBinary(&file, offset, header), 0);
        std::vector<uint32_t> tags;
        CQuerySectionIterator sections(&file, header.mapOffset, header.sectionCount);
        while (const TSectionMapEntry* e = sections.Next())
            tags.push_back(e->tag);
        return tags;
    }
    static bool Has(const std::vector<uint32_t>& tags, const char* tag)
    {
        return std::find(tags.begin(), tags.end(), CText(tag).ToFourCharCode()) != tags.end();
    }

    // Declared before the file, so the file is destroyed first and the directory after it.
    testsupport::TempDir dir;
    TDataFile file;
    TActionRecordHeader header;
};

TEST_F(ScriptRecord, ReadsBackWithItsLanguageScopeAndBlock)
{
    TScriptSpecification script;
    Fill(script);
    const std::vector<uint32_t> tags = Write(script);
    for (const auto& tag : {"flav", "scrp", "scop", "blok"})
        EXPECT_TRUE(Has(tags, tag)) << tag;
    TScriptSpecification read;
    read.SetName(script.GetNameText());
    ASSERT_EQ(read.ReadBinary(&file, header), 0);
    // The written script already holds CR LF; reading makes CR LF LF of it,
    // as legacy records hold lone CRs.
    EXPECT_EQ(Str(read.Script), "x = 1\r\n\ny = <@VAR n>");
    // Putting the original text back removes the one known difference, so IsEqual can check the
    // remaining fields.
    read.Script = script.Script;
    EXPECT_TRUE(read.IsEqual(script));
    EXPECT_EQ(read.ReadBinarySection(nullptr, FourCharCode("scrp"), 0, 1), -6);
}

TEST_F(ScriptRecord, EmptyTextsHaveNoSectionAndLoneCrBecomesCrLf)
{
    TScriptSpecification empty;
    empty.Block = true;
    std::vector<uint32_t> tags = Write(empty);
    EXPECT_FALSE(Has(tags, "scrp"));
    EXPECT_FALSE(Has(tags, "scop"));
    TScriptSpecification read;
    read.Script = "left over";
    // Set to the opposite of the written value, so a true flag afterwards must come from the
    // record.
    read.Block = false;
    ASSERT_EQ(read.ReadBinary(&file, header), 0);
    EXPECT_EQ(Str(read.Script), "left over");  // no section: the field stays
    EXPECT_TRUE(read.Block);

    TScriptSpecification legacy;
    legacy.Script = "a\rb\r";
    // This replaces the shared header, so the next read gets the new script and not the empty one
    // above.
    Write(legacy);
    TScriptSpecification back;
    ASSERT_EQ(back.ReadBinary(&file, header), 0);
    // Each CR gains an LF, the one at the very end included: four characters become six.
    EXPECT_EQ(Str(back.Script), "a\r\nb\r\n");
}

TEST(ScriptAction, CloneCopiesAndIsEqualComparesEveryField)
{
    TScriptSpecification script;
    Fill(script);
    std::unique_ptr<TQuerySpecification> copy(script.Clone(nullptr));
    ASSERT_NE(dynamic_cast<TScriptSpecification*>(copy.get()), nullptr);
    EXPECT_TRUE(copy->IsEqual(script));

    using Change = void (*)(TScriptSpecification&);
    // Script and scope change in letter case alone, which must already count as a difference.
    const Change changes[] = {
        [](TScriptSpecification& s) { s.ScriptType = TScriptSpecification::kJavaScript; },
        [](TScriptSpecification& s) { s.Script = "X = 1\r\ny = <@VAR n>"; },
        [](TScriptSpecification& s) { s.Scope = "Cart"; },
        [](TScriptSpecification& s) { s.Block = false; },
        [](TScriptSpecification& s) { s.Comments = "other"; },
    };
    for (const Change& change : changes) {
        TScriptSpecification other;
        script.Clone(&other);
        ASSERT_TRUE(other.IsEqual(script));
        change(other);
        EXPECT_FALSE(other.IsEqual(script));
        EXPECT_FALSE(script.IsEqual(other));
    }
    TEmailSpecification mail;
    // Another kind of action compares as unequal instead of being taken for a script.
    EXPECT_FALSE(TScriptSpecification().IsEqual(mail));
}

TEST(ScriptAction, ScriptIsEditorProperty130)
{
    TScriptSpecification script;
    std::vector<int32_t> ids;
    int32_t id = 0, index = 0;
    ASSERT_EQ(script.FirstProperty(id, index), 0);
    do
        ids.push_back(id);
    while (script.NextProperty(id, index) == 0);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5, 130}));
    id = 130;
    // The two end states differ: -1 after the last property, 130, and -2 for an id the action does
    // not have.
    EXPECT_EQ(script.NextProperty(id, index), -1);
    id = 131;
    EXPECT_EQ(script.NextProperty(id, index), -2);
    EXPECT_TRUE(script.IsValidProperty(130, 0));
    EXPECT_FALSE(script.IsValidProperty(131, 0));

    const CText value("return 1;");
    EXPECT_EQ(script.SetProperty(&value, 130, 0), 0);
    // A null value reports success and leaves the script as it was, which the next read confirms.
    EXPECT_EQ(script.SetProperty(nullptr, 130, 0), 0);
    CText text;
    EXPECT_EQ(script.GetProperty(text, 130, 0), 0);
    EXPECT_EQ(Str(text), "return 1;");
    EXPECT_EQ(script.GetProperty(text, 131, 0), -2);
    const CText name("Renamed");
    // Property 1 is the action's name, so the ids shared by the actions work here beside the
    // script's own.
    script.SetProperty(&name, 1, 0);
    EXPECT_EQ(Str(script.GetNameText()), "Renamed");
}

}  // namespace
