// The legacy binary chunk file: written and read back, run-only files, and
// the refusals of its reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TreeBuilder.h"
#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "support/TempDir.h"

using appfiletest::Load;
using appfiletest::PreOrderNames;
using appfiletest::Save;
using appfiletest::Str;
using appfiletest::TreeBuilder;

namespace {

// Writes a sample application in the chunk format, reads it back and compares the two, then
// damages single header words to see which faults cost only the tree and which refuse the whole
// file. FillSample gives the writing tests the same content, while Save and Load carry it through
// a temporary directory and a request object gathers the reader's errors. PatchWord changes one
// word of a good copy, so a failure can be traced to that word. The last test reads a stored file
// instead and needs the source directory from the environment.
void FillSample(TZarvoFile& file)
{
    TreeBuilder t;
    TActionNode* intro = t.Add(t.Root(), kActionNull, "Intro");
    intro->Action->ResultsOutput = "<p>rows</p>";
    intro->Action->Comments = "a\rb";  // comments keep their line ends
    intro->Action->Assignments.Append(CText("local$x"), CText("1"));
    TActionNode* ifNode = t.Add(t.Root(), kActionIf, "If1");
    t.Add(t.Add(ifNode, kActionContainer, "Then"), kActionSearch, "Find");
    t.Add(t.Add(ifNode, kActionContainer, "Otherwise"), kActionElse, "Else1");
    TActionNode* loop = t.Add(t.Root(), kActionWhile, "Loop");
    t.Add(t.Add(loop, kActionContainer, "Body"), kActionBreak, "Brk");
    // The lookup of Else1 below goes through the file, so the tree has to be handed over first.
    t.GiveTo(file);
    // The Else needs its container too.
    TActionNode* elseNode = file.FindActionNode(CText("Else1"), nullptr);
    TQuerySpecificationServer factory;
    TQuerySpecification* box = factory.CreateSpecification(kActionContainer);
    box->SetName(CText("ElseBody"));
    auto* boxNode = new TActionNode(box);
    // Node and action refer to each other: the constructor sets one direction and SetNode the
    // other. Without this call the action would not know its place in the tree.
    box->SetNode(boxNode);
    // The child comes first and the parent second, so ElseBody goes under Else1.
    TActionNode::AppendChild(boxNode, elseNode);

    file.Title = "Legacy";
    file.Author = "Bo";
    file.DataSourceName = "shop";
    file.UserName = "web";
    file.Password = "pw-secret";
    file.Form = "form text";
}

TEST(ChunkFile, WrittenFileReadsBackWithItsContainers)
{
    testsupport::TempDir dir;
    TZarvoFile original(kFileKindApplication);
    FillSample(original);
    std::string path = dir.File("old.zaf");
    ASSERT_EQ(Save(original, path, false), kAppFileOk);
    std::string raw = testsupport::TempDir::ReadPath(path);
    // The version word fills bytes 0 to 3, and the tag of the file's form follows at byte 4.
    EXPECT_EQ(raw.substr(4, 4), "docu");
    // The user name is hidden by the cipher, the password is not written.
    EXPECT_EQ(raw.find("web"), std::string::npos);
    EXPECT_EQ(raw.find("pw-secret"), std::string::npos);

    TQueryThread request;
    std::unique_ptr<TZarvoFile> loaded = Load(path, request);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(request.GetErrorCount(), 0u);
    EXPECT_EQ(loaded->GetVersion(), kLegacyVersion2);
    // This holds although the loaded password is empty and the original's is not, so IsEqual does
    // not take the password into account.
    EXPECT_TRUE(loaded->IsEqual(original));
    EXPECT_EQ(PreOrderNames(loaded->GetActionTree()), PreOrderNames(original.GetActionTree()));
    EXPECT_EQ(Str(loaded->UserName), "web");
    EXPECT_TRUE(loaded->Password.IsEmpty());
    EXPECT_EQ(Str(loaded->Form), "form text");
    EXPECT_EQ(loaded->GetHostType(), FourCharCode("dflt"));
    TQuerySpecification* intro = loaded->FindAction(CText("Intro"), nullptr);
    EXPECT_EQ(intro->Assignments.GetCount(), 1u);
    // Intro hangs directly under the root container, and this is the root's name.
    EXPECT_EQ(Str(intro->ParentName), "ContainerSpecif__1");

    // With the explicit option the password is stored, and read back.
    TZarvoFile withPassword(kFileKindApplication);
    FillSample(withPassword);
    // The password option is an argument of WriteBinary, so this part opens its own stream and
    // closes it before Load opens the same path.
    TDataFile stream;
    CText name(dir.File("pw.zaf").c_str());
    ASSERT_EQ(stream.Open(&name, kOpenReadWrite), kDiskFileOk);
    ASSERT_EQ(withPassword.WriteBinary(&stream, false, true), kAppFileOk);
    stream.Close();
    std::unique_ptr<TZarvoFile> reread = Load(dir.File("pw.zaf"), request);
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(Str(reread->Password), "pw-secret");
}

// Reading happens under the process-wide lock, so the reader offers the
// loading request a yield point after every action record.
class CountingRequest : public TQueryThread {
public:
    // Replaces the base behaviour with a bare count. The count adds up over loads, so a request
    // serves one Load only.
    void CheckPoint() override { ++checkPoints; }
    int checkPoints = 0;
};

TEST(ChunkFile, ReaderOffersAYieldPointPerRecord)
{
    testsupport::TempDir dir;
    TZarvoFile original(kFileKindApplication);
    // The sample gives eleven records: the root, Intro, If1, Then, Find, Otherwise, Else1,
    // ElseBody, Loop, Body and Brk.
    FillSample(original);
    std::string path = dir.File("yield.zaf");
    ASSERT_EQ(Save(original, path, false), kAppFileOk);
    CountingRequest request;
    std::unique_ptr<TZarvoFile> loaded = Load(path, request);
    ASSERT_NE(loaded, nullptr);
    // Every action, the root container too, is a record of the file.
    EXPECT_EQ(request.checkPoints, static_cast<int>(PreOrderNames(original.GetActionTree()).size()));
}

TEST(ChunkFile, RunOnlyFilesAreScrambledAndNeverDebug)
{
    testsupport::TempDir dir;
    TZarvoFile original(kFileKindApplication);
    FillSample(original);
    original.Debug = true;
    std::string path = dir.File("run.zaf");
    ASSERT_EQ(Save(original, path, false, true), kAppFileOk);
    std::string raw = testsupport::TempDir::ReadPath(path);
    EXPECT_EQ(raw.substr(4, 4), "rdoc");
    // The title belongs to the file and Intro to an action, so the two searches cover both kinds
    // of stored text.
    EXPECT_EQ(raw.find("Legacy"), std::string::npos);
    EXPECT_EQ(raw.find("Intro"), std::string::npos);

    TDataFile stream;
    CText name(path.c_str());
    ASSERT_EQ(stream.Open(&name, kOpenInMemory), kDiskFileOk);
    TZarvoFile refused(kFileKindUnknown);
    // Load accepts the same bytes below, so the refusal comes from how ReadFile is called here and
    // not from damage.
    EXPECT_EQ(refused.ReadFile(&stream, nullptr, nullptr, false, false), kErrorEnvelopeNotAllowed);

    TQueryThread request;
    std::unique_ptr<TZarvoFile> loaded = Load(path, request);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->IsEqual(original));
    // The stored flag survives the round trip, but IsDebug also considers that the file is
    // run-only and answers false.
    EXPECT_TRUE(loaded->Debug);
    EXPECT_FALSE(loaded->IsDebug());
}

// Patches the big-endian word at offset of the file at path.
void PatchWord(const testsupport::TempDir& dir, const std::string& name, size_t offset,
               uint32_t value)
{
    std::string raw = dir.Read(name);
    // The shifts are 24, 16, 8 and 0, so 0x01000004 is stored as 01 00 00 04. The offset must
    // leave four bytes inside the file, since the index is not checked.
    for (int i = 0; i < 4; ++i)
        raw[offset + i] = static_cast<char>(value >> (24 - 8 * i));
    dir.Write(name, raw);
}

TEST(ChunkFile, Refusals)
{
    testsupport::TempDir dir;
    TZarvoFile original(kFileKindApplication);
    FillSample(original);
    ASSERT_EQ(Save(original, dir.File("good.zaf"), false), kAppFileOk);
    const std::string good = dir.Read("good.zaf");
    uint32_t mapCount = 0;
    // The cast to unsigned char matters where char is signed: a byte of 0x80 or more would
    // otherwise be sign-extended and overwrite the higher bits.
    for (int i = 0; i < 4; ++i)
        mapCount = (mapCount << 8) | static_cast<unsigned char>(good[12 + i]);

    struct Case {
        const char* title;
        size_t offset;
        uint32_t value;
        int32_t reported;  // 0: kept without tree
    } cases[] = {
        {"oldest version", 0, kLegacyVersion1, -5},
        {"unknown version", 0, 0x01000004, -5},
        {"map count one too many", 12, mapCount + 1, -510},
        {"map beyond the file", 8, 0xFFFFFF00, -510},
    };
    for (const Case& c : cases) {
        // Each row starts again from the good bytes, so the patches do not add up.
        dir.Write("f.zaf", good);
        PatchWord(dir, "f.zaf", c.offset, c.value);
        TQueryThread request;
        std::unique_ptr<TZarvoFile> file = Load(dir.File("f.zaf"), request);
        // Damage to the section map, at words 8 and 12, still yields a file object, but without a
        // tree and without an error in the request. The number only selects this branch and is not
        // compared. A bad version yields no file and one error.
        if (c.reported == -510) {
            ASSERT_NE(file, nullptr) << c.title;
            EXPECT_EQ(file->GetActionTree(), nullptr) << c.title;
            EXPECT_EQ(request.GetErrorCount(), 0u) << c.title;
        } else {
            EXPECT_EQ(file, nullptr) << c.title;
            ASSERT_EQ(request.GetErrorCount(), 1u) << c.title;
            EXPECT_EQ(request.errors.RecordAt(0)->number1, c.reported) << c.title;
        }
    }

    // A record of an unknown version refuses the file instead of loading a
    // partial tree: the first record header follows its sections.
    TDataFile stream;
    CText name(dir.File("good.zaf").c_str());
    ASSERT_EQ(stream.Open(&name, kOpenInMemory), kDiskFileOk);
    TActionRecordHeader header;
    ASSERT_EQ(ReadRecordHeader(&stream, 0, header), 0);
    CQuerySectionIterator map(&stream, header.mapOffset, header.sectionCount);
    const TSectionMapEntry* first = map.Next();
    ASSERT_NE(first, nullptr);
    dir.Write("g.zaf", good);
    // The entry's offset is where the record's own version word lies. The version in the file
    // header stays valid, so the refusal must come from the record.
    PatchWord(dir, "g.zaf", first->offset, 0x01000004);
    TQueryThread request;
    EXPECT_EQ(Load(dir.File("g.zaf"), request), nullptr);
    ASSERT_EQ(request.GetErrorCount(), 1u);
    EXPECT_EQ(request.errors.RecordAt(0)->number1, -5);
}

}  // namespace

namespace {

// A chunk file built by hand from the layout (it also seeds the reader's
// fuzzer): a root container record, an action placed by its parent name,
// the data-source kind and the debug mark.
TEST(ChunkFile, HandBuiltFileLoads)
{
    const char* sourceDir = std::getenv("ZARVO_TEST_SOURCE_DIR");
    // Building a std::string from a null pointer is undefined, so an unset variable has to stop
    // the test here.
    ASSERT_NE(sourceDir, nullptr);
    TQueryThread request;
    std::unique_ptr<TZarvoFile> file =
        Load(std::string(sourceDir) + "/fuzz/corpus/app_file_reader/chunk_file.zaf", request);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(request.GetErrorCount(), 0u);
    EXPECT_EQ(PreOrderNames(file->GetActionTree()),
              (std::vector<std::string>{"ContainerSpecif__1", "Hello"}));
    // The action is stored as Hello and sought as hello, so the lookup ignores case.
    EXPECT_EQ(Str(file->FindAction(CText("hello"), nullptr)->ResultsOutput), "<p>hi</p>\r\n");
    EXPECT_TRUE(file->IsDebug());
    EXPECT_EQ(file->GetHostType(), FourCharCode("dflt"));
}

}  // namespace
