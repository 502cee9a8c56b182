// The Presentation action: its include tag, element, legacy record,
// comparison and editor properties, and a page it inserts into a served
// response.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ActionDocument.h"
#include "appfiles/ActionRecord.h"
#include "appfiles/PresentationAction.h"
#include "base/DiskFile.h"
#include "server/RequestRoadFixture.h"
#include "support/TempDir.h"

namespace {

using appfiletest::ActionDocument;
using appfiletest::Str;

// Turns a page path, a server path and a flag into an include tag and checks how these values
// survive being stored, cloned and edited. The flag picks the prefix of the tag: 0 takes the
// application file's path, 1 takes the server path. The two stored forms differ, since the element
// keeps the page path as written while the legacy record changes some paths and reduces the flag
// to 0 or 1. The last test saves an application, starts a request on it and expects the included
// page in the response.
void Fill(TPresentationSpecification& page, const char* pagePath, const char* serverPath,
          uint32_t useOther)
{
    page.SetName(CText("Page"));
    page.PagePath = pagePath;
    page.ServerPath = serverPath;
    page.UseOther = useOther;
}

TEST(PresentationAction, ResultsTextIsAnIncludeTagAndDescribeNamesTheAction)
{
    struct Case {
        const char* pagePath;
        const char* serverPath;
        uint32_t useOther;
        const char* tag;
        const char* detail;
    };
    // The parts are joined without adding a separator: "/srv/" and "a.htx" give "/srv/a.htx". With
    // useOther 0 the server path stays out of the tag, as the second row shows, but it still
    // affects the detail text. The double spaces in the details are part of the expected text.
    const Case cases[] = {
        {"", "", 0, "<@INCLUDE <@APPFILEPATH>>", "to "},
        {"pages/a.htx", "/srv/", 0, "<@INCLUDE <@APPFILEPATH>pages/a.htx>", "to  at "},
        {"a.htx", "/srv/", 1, "<@INCLUDE /srv/a.htx>", "to  at "},
        {"a.htx", "", 1, "<@INCLUDE a.htx>", "to  the beginning of "},
    };
    for (const Case& c : cases) {
        TPresentationSpecification page;
        Fill(page, c.pagePath, c.serverPath, c.useOther);
        CText text;
        page.GetResultsOutput(text);
        EXPECT_EQ(Str(text), c.tag);
        // The editor shows the same text as the results output.
        EXPECT_EQ(page.GetProperty(text, 3, 0), 0);
        EXPECT_EQ(Str(text), c.tag);
        CText kind, detail;
        page.Describe(kind, detail);
        EXPECT_EQ(Str(kind), "[Presentation Action] ");
        EXPECT_EQ(Str(detail), c.detail) << c.pagePath << "|" << c.serverPath;
    }
}

TEST(PresentationAction, ElementReadsBackAndUseOtherIsExact)
{
    ActionDocument doc;
    TPresentationSpecification page;
    // The slash after the path tag is the one a legacy record would drop, so this value tells the
    // two forms apart.
    Fill(page, "<@APPFILEPATH>/a.htx", "/srv/", 1);
    std::string xml;
    std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(page, xml);
    EXPECT_NE(xml.find("UseOther=\"True\""), std::string::npos) << xml;
    // The element keeps the page path as written.
    EXPECT_TRUE(back->IsEqual(page)) << xml;

    TPresentationSpecification bare;
    back = doc.RoundTrip(bare, xml);
    // An empty page path is still written, whereas an empty server path and a zero flag leave no
    // trace in the element.
    EXPECT_NE(xml.find("<PagePath"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("ServerPath"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("UseOther"), std::string::npos) << xml;
    EXPECT_TRUE(back->IsEqual(bare));

    for (const char* spelling : {"TRUE", "true", "1"}) {
        dom::Element element = doc.document.createElement("PresentationAction");
        doc.actions.appendChild(element);
        element.setAttribute("UseOther", CText(spelling));
        TPresentationSpecification read;
        // The new element has no page path, so this text must be gone after reading; keeping it
        // would mix old and new values.
        read.PagePath = "stale";
        EXPECT_EQ(read.ReadXML(*doc.context, element), 0);
        // The writer produces "True". These other spellings are no error, they just leave the flag
        // at 0.
        EXPECT_EQ(read.UseOther, 0u) << spelling;
        EXPECT_TRUE(read.PagePath.IsEmpty());
    }
}

TEST(PresentationAction, LegacyRecordDropsTheSlashAfterTheAppFilePath)
{
    testsupport::TempDir dir;
    TDataFile file;
    CText path(dir.File("record").c_str());
    ASSERT_EQ(file.Open(&path, kOpenReadWrite), kDiskFileOk);
    struct Case {
        const char* written;
        const char* serverPath;
        uint32_t useOther;
        const char* read;
    };
    // One slash goes after each path tag: in the second row the first tag loses its single slash
    // and the second tag one of two, which leaves "/b". The tag is matched by exact letter case,
    // so the lower-case one keeps its slash.
    const Case cases[] = {
        {"<@APPFILEPATH>/a.htx", "", 0, "<@APPFILEPATH>a.htx"},
        {"x<@APPFILEPATH>/<@APPFILEPATH>//b", "/srv/", 7, "x<@APPFILEPATH><@APPFILEPATH>/b"},
        {"<@appfilepath>/c", "", 1, "<@appfilepath>/c"},
        {"", "", 0, ""},
    };
    for (const Case& c : cases) {
        TPresentationSpecification page;
        Fill(page, c.written, c.serverPath, c.useOther);
        // Declared inside the loop, so each round starts again at offset 0 with a new header
        // instead of carrying on from the record before.
        uint32_t offset = 0;
        TActionRecordHeader header;
        ASSERT_EQ(page.WriteBinary(&file, offset, header), 0);
        std::vector<uint32_t> tags;
        CQuerySectionIterator sections(&file, header.mapOffset, header.sectionCount);
        while (const TSectionMapEntry* e = sections.Next())
            tags.push_back(e->tag);
        // The section map holds tags as numbers, so the text is converted before the search.
        const auto has = [&](const char* tag) {
            return std::find(tags.begin(), tags.end(), CText(tag).ToFourCharCode()) != tags.end();
        };
        EXPECT_EQ(has("ppgt"), *c.written != '\0') << c.written;
        EXPECT_EQ(has("psvr"), *c.serverPath != '\0') << c.written;
        // Unlike the two paths, the flag has a section even when it is 0.
        EXPECT_TRUE(has("puse"));

        TPresentationSpecification read;
        read.SetName(page.GetNameText());
        ASSERT_EQ(read.ReadBinary(&file, header), 0);
        EXPECT_EQ(Str(read.PagePath), c.read);
        EXPECT_EQ(Str(read.ServerPath), c.serverPath);
        // Any nonzero flag comes back as 1; the second row writes 7.
        EXPECT_EQ(read.UseOther, c.useOther != 0 ? 1u : 0u);
    }
    TPresentationSpecification page;
    EXPECT_EQ(page.ReadBinarySection(nullptr, CText("ppgt").ToFourCharCode(), 0, 1), -6);
}

TEST(PresentationAction, CloneCopiesAndIsEqualComparesEveryField)
{
    TPresentationSpecification page;
    Fill(page, "a.htx", "/srv/", 1);
    // With a null target Clone allocates a new object that the caller owns; with a target, as in
    // the loop below, it copies into that object.
    std::unique_ptr<TQuerySpecification> copy(page.Clone(nullptr));
    ASSERT_NE(dynamic_cast<TPresentationSpecification*>(copy.get()), nullptr);
    EXPECT_TRUE(copy->IsEqual(page));
    using Change = void (*)(TPresentationSpecification&);
    // One change per field. The two paths differ from the original in letter case alone, so a
    // comparison that ignores case would fail here.
    const Change changes[] = {
        [](TPresentationSpecification& p) { p.PagePath = "A.htx"; },
        [](TPresentationSpecification& p) { p.ServerPath = "/SRV/"; },
        [](TPresentationSpecification& p) { p.UseOther = 0; },
        [](TPresentationSpecification& p) { p.Comments = "other"; },
    };
    for (const Change& change : changes) {
        TPresentationSpecification other;
        page.Clone(&other);
        // Equality is confirmed before the change, so the inequality after it can come from that
        // one field alone.
        ASSERT_TRUE(other.IsEqual(page));
        change(other);
        EXPECT_FALSE(other.IsEqual(page));
    }
}

TEST(PresentationAction, PathsAreEditorProperties600And601)
{
    TPresentationSpecification page;
    std::vector<int32_t> ids;
    int32_t id = 0, index = 0;
    ASSERT_EQ(page.FirstProperty(id, index), 0);
    int32_t result = 0;
    do {
        ids.push_back(id);
        // The status is kept beyond the loop because its final value is checked too: stepping on
        // from 601, the last property, gives -2.
        result = page.NextProperty(id, index);
    } while (result == 0);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5, 600, 601}));
    EXPECT_EQ(result, -2);
    EXPECT_TRUE(page.IsValidProperty(600, 0));
    EXPECT_TRUE(page.IsValidProperty(601, 0));
    EXPECT_FALSE(page.IsValidProperty(602, 0));

    const CText pagePath("p.htx"), serverPath("/srv/");
    EXPECT_EQ(page.SetProperty(&pagePath, 600, 0), 0);
    EXPECT_EQ(page.SetProperty(&serverPath, 601, 0), 0);
    // A null value is accepted with status 0 and changes nothing: property 601 still reads "/srv/"
    // below.
    EXPECT_EQ(page.SetProperty(nullptr, 601, 0), 0);
    CText text;
    EXPECT_EQ(page.GetProperty(text, 600, 0), 0);
    EXPECT_EQ(Str(text), "p.htx");
    EXPECT_EQ(page.GetProperty(text, 601, 0), 0);
    EXPECT_EQ(Str(text), "/srv/");
    EXPECT_EQ(page.GetProperty(text, 602, 0), -2);
}

// Serves an application made of a single presentation action through the whole path from saved
// file to response.
class PresentationServed : public roadtest::RoadFixture {
protected:
    // The order matters: the action must be in the builder before the file is saved, and the file
    // must exist before the request starts on it. The page is passed as a raw pointer and the test
    // does not delete it.
    std::string Serve(TPresentationSpecification* page)
    {
        roadtest::FileBuilder file;
        file.AddAction(page, "Page");
        SaveApp(file, "app.zaf");
        Start("/app.zaf");
        request.RunActions();
        const char* data = nullptr;
        uint32_t length = 0;
        request.GetResponseText(data, length);
        return std::string(data, length);
    }
};

TEST_F(PresentationServed, PageNextToTheApplicationFileIsInsertedWithItsTagsExpanded)
{
    dir.Write("hello.htx", "Hi <@VAR NAME=who>!");
    // The variable is set before the actions run, because the tag inside the inserted page is
    // expanded during the run.
    app.SetVariableText(&request, CText("who"), CText("local"), CText("Ada"));
    auto* page = new TPresentationSpecification;
    // The flag stays at its initial 0, so the page is looked up relative to the application file
    // and not under a server path.
    page->PagePath = "hello.htx";
    // A blank line parts the header from the page, and "Hi <@VAR NAME=who>!" has become "Hi Ada!".
    EXPECT_EQ(Serve(page), "Content-Type: text/html\r\n\r\nHi Ada!");
    EXPECT_EQ(ErrorNumbers(), std::vector<int32_t>{});
}

}  // namespace
