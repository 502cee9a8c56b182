// The Java action: its element and legacy record read back unchanged, a
// Type other than exactly "Bean" or "Class" is refused, the editor
// properties walk the parameters, and the data sources it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ActionDocument.h"
#include "appfiles/ActionRecord.h"
#include "appfiles/JavaAction.h"
#include "base/DiskFile.h"
#include "datasources/JavaServerDataSource.h"
#include "datasources/OdbcDataSource.h"
#include "server/QueryThread.h"
#include "support/TempDir.h"

namespace {

using appfiletest::ActionDocument;
using appfiletest::Str;

// Gives the tests one shared starting point. The whole parameter list is assigned, so calling this
// again on a changed object restores every field it sets. The middle parameter is empty on
// purpose: a format that drops or merges empty texts would come back with two parameters instead
// of three.
void Fill(TJavaQuerySpecification& java)
{
    java.SetName(CText("Call"));
    java.Kind = TJavaQuerySpecification::kBean;
    java.ClassName = "com.example.<@VAR bean>";
    java.JavaServer = "java.example.com";
    java.JavaServerPort = "8700";
    java.Parameters = {CText("one"), CText(""), CText("<@VAR two>")};
}

// Collects the (id, index) pairs of a full walk. Both arguments are updated in place and carry the
// position into the next call, so they must not be reset inside the loop. The code that ended the
// walk is left in last, which lets a caller tell a regular end (-1) from a refused id (-2).
std::vector<std::pair<int32_t, int32_t>> PropertyWalk(TJavaQuerySpecification& java, int32_t& last)
{
    std::vector<std::pair<int32_t, int32_t>> visited;
    int32_t id = 0, index = 0;
    last = java.FirstProperty(id, index);
    while (last == 0) {
        visited.emplace_back(id, index);
        last = java.NextProperty(id, index);
    }
    return visited;
}

TEST(JavaAction, ElementReadsBack)
{
    ActionDocument doc;
    TJavaQuerySpecification java;
    Fill(java);
    std::string xml;
    std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(java, xml);
    auto* read = dynamic_cast<TJavaQuerySpecification*>(back.get());
    ASSERT_NE(read, nullptr) << xml;
    EXPECT_TRUE(read->IsEqual(java)) << xml;
    EXPECT_NE(xml.find("Type=\"Bean\""), std::string::npos) << xml;
    // A missing tag makes find return npos, the largest value, so each line also fails when its
    // left-hand tag is absent.
    EXPECT_LT(xml.find("<Class>"), xml.find("<JavaServer>"));
    EXPECT_LT(xml.find("<JavaServer>"), xml.find("<JavaServerPort>"));
    EXPECT_LT(xml.find("<JavaServerPort>"), xml.find("<ParameterList>"));

    // A class without parameters or texts: all three children and an empty
    // list are still written, and nothing comes back.
    TJavaQuerySpecification bare;
    bare.Kind = TJavaQuerySpecification::kClass;
    back = doc.RoundTrip(bare, xml);
    // Assigning to back destroyed the object read pointed into, so the pointer has to be fetched
    // again before it is used.
    read = dynamic_cast<TJavaQuerySpecification*>(back.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Kind, TJavaQuerySpecification::kClass);
    EXPECT_TRUE(read->Parameters.empty());
    for (const char* child : {"Type=\"Class\"", "<Class", "<JavaServer", "<JavaServerPort", "<ParameterList/>"})
        EXPECT_NE(xml.find(child), std::string::npos) << child << " in " << xml;
}

TEST(JavaAction, TypeMustBeBeanOrClassExactly)
{
    struct Case {
        const char* type;  // null: no attribute
        int16_t result;
    };
    // Letter case counts here, unlike in many other names: "bean" and "CLASS" are refused just
    // like an empty or absent attribute, all with -510.
    const Case cases[] = {{"Bean", 0}, {"Class", 0}, {"bean", -510}, {"CLASS", -510}, {"", -510}, {nullptr, -510}};
    for (const Case& c : cases) {
        ActionDocument doc;
        TJavaQuerySpecification java;
        Fill(java);
        // The element comes from a complete specification and only its Type is changed afterwards,
        // so the result of ReadXML depends on that attribute alone.
        dom::Element element = java.WriteXML(*doc.context, dom::Element());
        if (c.type != nullptr)
            element.setAttribute("Type", CText(c.type));
        else
            element.removeAttribute("Type");
        TJavaQuerySpecification read;
        EXPECT_EQ(read.ReadXML(*doc.context, element), c.result) << (c.type ? c.type : "(none)");
    }
}

TEST(JavaAction, LegacyRecordReadsBack)
{
    testsupport::TempDir dir;
    TDataFile file;
    CText path(dir.File("record").c_str());
    ASSERT_EQ(file.Open(&path, kOpenReadWrite), kDiskFileOk);
    TJavaQuerySpecification java;
    Fill(java);
    // With no server text, the four leading sections checked below are name, port, type and argu,
    // with none for the server, and the reader must still end up with an empty JavaServer.
    java.JavaServer = "";
    uint32_t offset = 0;
    TActionRecordHeader header;
    // Has to come before the section iterator and ReadBinary, since both find the record through
    // the header that is filled in here.
    ASSERT_EQ(java.WriteBinary(&file, offset, header), 0);

    std::vector<uint32_t> tags;
    CQuerySectionIterator sections(&file, header.mapOffset, header.sectionCount);
    while (const TSectionMapEntry* e = sections.Next())
        tags.push_back(e->tag);
    // Takes the first four tags only, so sections that follow them may change without failing this
    // check. The record must hold at least four.
    const std::vector<uint32_t> own(tags.begin(), tags.begin() + 4);
    EXPECT_EQ(own, (std::vector<uint32_t>{FourCharCode("name"), FourCharCode("port"), FourCharCode("type"),
                                          FourCharCode("argu")}));

    TJavaQuerySpecification read;
    // The name is supplied by hand, so the equality below does not show whether ReadBinary
    // restores it.
    read.SetName(java.GetNameText());
    ASSERT_EQ(read.ReadBinary(&file, header), 0);
    EXPECT_TRUE(read.IsEqual(java));
    EXPECT_TRUE(read.JavaServer.IsEmpty());
    // A null file must give an error code instead of being read from.
    EXPECT_EQ(read.ReadBinarySection(nullptr, FourCharCode("name"), 0, 1), -6);
}

TEST(JavaAction, DamagedArgumentListLeavesParametersAlone)
{
    testsupport::TempDir dir;
    TDataFile file;
    CText path(dir.File("argu").c_str());
    ASSERT_EQ(file.Open(&path, kOpenReadWrite), kDiskFileOk);
    // Counts that the bytes cannot hold, and a text without its NUL.
    const std::string items[] = {std::string("\xff\xff\xff\xff", 4) + "a", std::string("\0\0\0\x02" "a\0b", 7),
                                 std::string("\0\0", 2)};
    // The explicit lengths keep the NUL bytes inside the strings. The first item has one byte
    // after a huge count; the second announces two texts but holds "a" with its NUL and then a
    // bare "b"; the third stops after two bytes.
    for (const std::string& bytes : items) {
        uint32_t length = static_cast<uint32_t>(bytes.size());
        // Each item overwrites the start of the same file. The two-byte item leaves bytes of the
        // seven-byte one behind it, so the reader has to respect the length it is given.
        ASSERT_EQ(file.SeekAndWrite(FourCharCode("argu"), 0, length, bytes.data()), kDiskFileOk);
        TJavaQuerySpecification read;
        // An existing parameter makes a half-finished read visible: the list may be replaced only
        // once the whole section has been read successfully.
        read.Parameters = {CText("kept")};
        EXPECT_NE(read.ReadBinarySection(&file, FourCharCode("argu"), 0, length), 0);
        ASSERT_EQ(read.Parameters.size(), 1u);
        EXPECT_EQ(Str(read.Parameters[0]), "kept");
    }
}

TEST(JavaAction, EqualityCopyAndProperties)
{
    TJavaQuerySpecification java;
    Fill(java);
    std::unique_ptr<TQuerySpecification> clone(java.Clone(nullptr));
    EXPECT_TRUE(clone->IsEqual(java));
    TJavaQuerySpecification other;
    Fill(other);
    // Only letter case differs, which shows that class names are compared exactly.
    other.ClassName = "COM.example.<@VAR bean>";
    EXPECT_FALSE(other.IsEqual(java));
    // Refilling before each change leaves one difference from java at a time, so each failed
    // comparison has a single cause.
    Fill(other);
    other.Parameters.pop_back();
    EXPECT_FALSE(other.IsEqual(java));
    Fill(other);
    other.Kind = TJavaQuerySpecification::kClass;
    EXPECT_FALSE(other.IsEqual(java));

    int32_t last = 0;
    // Ids with a single value are visited once with index 0. Id 123 stands for the parameters and
    // is visited once for each, counting from 1, so three parameters give the pairs (123, 1) to
    // (123, 3).
    EXPECT_EQ(PropertyWalk(java, last),
              (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {120, 0}, {121, 0},
                                                        {122, 0}, {123, 1}, {123, 2}, {123, 3}}));
    EXPECT_EQ(last, -1);
    TJavaQuerySpecification bare;
    // Without parameters id 123 is skipped entirely and the walk ends after 122.
    EXPECT_EQ(PropertyWalk(bare, last).back(), std::make_pair(122, 0));
    EXPECT_EQ(last, -1);
    int32_t id = 77, index = 0;
    EXPECT_EQ(java.NextProperty(id, index), -2);

    // Parameter indexes start at 1, so with three parameters 1 to 3 are valid and both 0 and 4 are
    // refused. Index 3 reads Parameters[2].
    EXPECT_TRUE(java.IsValidProperty(123, 3));
    EXPECT_FALSE(java.IsValidProperty(123, 0));
    EXPECT_FALSE(java.IsValidProperty(123, 4));
    CText text;
    ASSERT_EQ(java.GetProperty(text, 122, 0), 0);
    EXPECT_EQ(Str(text), "com.example.<@VAR bean>");
    ASSERT_EQ(java.GetProperty(text, 123, 3), 0);
    EXPECT_EQ(Str(text), "<@VAR two>");
    EXPECT_EQ(java.GetProperty(text, 123, 4), -2);
    const CText value("new");
    // Index 2 writes Parameters[1]. Index 0 is refused with -2 and must not change the list.
    EXPECT_EQ(java.SetProperty(&value, 123, 2), 0);
    EXPECT_EQ(java.SetProperty(&value, 123, 0), -2);
    EXPECT_EQ(java.SetProperty(&value, 121, 0), 0);
    EXPECT_EQ(Str(java.Parameters[1]), "new");
    EXPECT_EQ(Str(java.JavaServerPort), "new");
}

TEST(JavaAction, TakesOnlyJavaDataSources)
{
    TJavaQuerySpecification java;
    TQueryThread request;
    // The caller owns the data source that CreateDataSource returns, hence the unique_ptr.
    std::unique_ptr<TDataSource> source(java.CreateDataSource(&request));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetKindCode(), FourCharCode("java"));
    CText name;
    source->GetDBMSName(name);
    EXPECT_EQ(Str(name), "JAS");
    EXPECT_TRUE(java.AcceptsDataSource(source.get(), &request));
    EXPECT_FALSE(java.AcceptsDataSource(nullptr, &request));
    TODBCDataSource odbc(&request, "db", "");
    EXPECT_FALSE(java.AcceptsDataSource(&odbc, &request));
    CText kind, detail;
    // Nothing has been filled in on this specification, so only the kind text appears, with its
    // trailing blank, and the detail stays empty.
    java.Describe(kind, detail);
    EXPECT_EQ(Str(kind), "[Java External Action] ");
    EXPECT_TRUE(detail.IsEmpty());
}

}  // namespace
