// Run-only and protected envelopes around XML application files, and the
// probe that tells XML from the chunk form.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstring>
#include <fstream>
#include <string>

#include "TreeBuilder.h"
#include "appfiles/AppFileErrors.h"
#include "base/Crypto.h"
#include "support/LogCapture.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"
#include "support/WireClient.h"

using appfiletest::Load;
using appfiletest::Save;
using appfiletest::TreeBuilder;

namespace {

// Builds enveloped application files byte by byte and feeds them to the reader, so that the reader
// is checked against the layout and not merely against the writer. The fixture sets the passphrase
// for the process, Enclose makes the bytes, and LoadStatus writes them to a file and reduces the
// load to one status. Later tests check the writer's own output, the recognition of the XML
// declaration, and a running server that gets the passphrase from its configuration.
constexpr char kPassphrase[] = "ENVELOPE_TEST(\"zarvo.tests.appfiles.envelope.passphrase\")";

class Envelope : public ::testing::Test {
protected:
    // The passphrase is shared state outside the fixture, so it is set before each test body and
    // cleared afterwards, which keeps it from reaching other tests.
    Envelope() { SetEnvelopePassphrase(CText(kPassphrase)); }
    ~Envelope() override { SetEnvelopePassphrase(CText()); }

    // A small sound application file as printed XML.
    static std::string PlainXml()
    {
        TZarvoFile file(kFileKindApplication);
        file.Title = "Secret shop";
        TreeBuilder t;
        t.Add(t.Root(), kActionNull, "Page")->Action->ResultsOutput = "<p>hello</p>";
        t.GiveTo(file);
        std::unique_ptr<dom::Document> document = file.BuildXMLDocument();
        CText printed;
        document->Serialize(printed);
        return std::string(printed.GetString(), printed.GetCharCount());
    }

    // An envelope built here from its layout: marker, line end, vector,
    // digest of the padded text, then the text enciphered.
    static std::string Enclose(std::string text, const std::string& marker,
                               const std::string& lineEnd, bool shortKey,
                               const char* passphrase = kPassphrase)
    {
        // The cipher works on blocks of 8 bytes, so the text is filled up with line feeds, which
        // XML permits after the root element. A text of 21 bytes gets 3 of them and becomes 24.
        while (text.size() % 8 != 0)
            text.push_back('\n');
        // The digest has to be taken before the encryption below, which overwrites the text in
        // place. It covers the padding as well.
        MD5Context md5;
        MD5Init(&md5);
        MD5Update(&md5, text.data(), text.size());
        MD5Final(&md5);
        // A fixed vector keeps the bytes repeatable. It begins with neither CR nor LF, so a reader
        // that skips a line end after the marker does not swallow part of it.
        const unsigned char iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        EncryptBufferWithPassphrase(reinterpret_cast<unsigned char*>(text.data()), text.size(), iv,
                                    passphrase, shortKey);
        return marker + lineEnd + std::string(reinterpret_cast<const char*>(iv), 8) +
               std::string(reinterpret_cast<const char*>(md5.digest), 16) + text;
    }

    int32_t LoadStatus(const std::string& bytes, bool* hasTree = nullptr)
    {
        std::string path = m_dir.Write("e.zaf", bytes);
        TQueryThread request;
        std::unique_ptr<TZarvoFile> file = Load(path, request);
        if (hasTree != nullptr)
            *hasTree = file != nullptr && file->GetActionTree() != nullptr;
        // A file that loads without errors but brings no action tree counts as corrupt; otherwise
        // the first recorded error gives the status.
        if (file != nullptr && request.GetErrorCount() == 0)
            return file->GetActionTree() != nullptr ? 0 : kErrorCorruptStructure;
        return request.GetErrorCount() > 0 ? request.errors.RecordAt(0)->number1 : 0;
    }

    testsupport::TempDir m_dir;
};

TEST_F(Envelope, EnclosedFilesOpen)
{
    // The marker decides the key length: run-only goes with the short key, protected with the
    // other. A protected marker over text enciphered with the short key therefore fails just as a
    // wrong passphrase does. The marker itself is matched with exact letter case.
    const std::string xml = PlainXml();
    struct Case {
        const char* title;
        std::string bytes;
        int32_t status;
    } cases[] = {
        {"run-only", Enclose(xml, "<?zarvo run-only ?>", "", true), 0},
        {"run-only, CR LF after the marker", Enclose(xml, "<?zarvo run-only ?>", "\r\n", true), 0},
        {"protected, LF after the marker", Enclose(xml, "<?zarvo protected ?>", "\n", false), 0},
        {"marker in other letter case", Enclose(xml, "<?ZARVO run-only ?>", "", true), -5},
        {"wrong passphrase", Enclose(xml, "<?zarvo run-only ?>", "", true, "another"), -5},
        {"wrong key length", Enclose(xml, "<?zarvo protected ?>", "", true), -5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoadStatus(c.bytes), c.status) << c.title;

    // A zero status says little about the content, so the first case is loaded once more to see
    // that the title came through and that the file remembers its envelope.
    std::string path = m_dir.Write("ok.zaf", cases[0].bytes);
    TQueryThread request;
    std::unique_ptr<TZarvoFile> file = Load(path, request);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsEnveloped());
    EXPECT_EQ(std::string(file->Title.GetString()), "Secret shop");
}

TEST_F(Envelope, ChangedBytesAreRefused)
{
    const std::string sound = Enclose(PlainXml(), "<?zarvo run-only ?>", "", true);
    // The marker has 19 characters, and the vector and digest take 8 + 16 = 24 bytes, so the
    // enciphered text starts at byte 43.
    const size_t cipherStart = 19 + 24;
    std::string late = sound;
    // Byte 60 lies behind the XML declaration, which takes about 44 characters. The start still
    // deciphers to a proper declaration, and the change is noticed by the digest alone.
    late[cipherStart + 60] ^= 0x01;
    EXPECT_EQ(LoadStatus(late), kErrorCorruptStructure);  // the digest no longer matches
    std::string early = sound;
    // Byte 10 lies inside the declaration. The digest would not match either, but the probe is
    // made first and its error is the one reported.
    early[cipherStart + 10] ^= 0x01;
    EXPECT_EQ(LoadStatus(early), kErrorBadFileVersion);  // the probe no longer shows XML
}

TEST_F(Envelope, RefusedWhereNotAllowedOrWithoutPassphrase)
{
    const std::string bytes = Enclose(PlainXml(), "<?zarvo run-only ?>", "", true);
    std::string path = m_dir.Write("e.zaf", bytes);
    TDataFile stream;
    CText name(path.c_str());
    ASSERT_EQ(stream.Open(&name, kOpenInMemory), kDiskFileOk);
    TZarvoFile file(kFileKindUnknown);
    // The passphrase is set here, yet with both closing flags false ReadFile refuses the envelope:
    // having the passphrase is not enough, the caller must also permit it.
    EXPECT_EQ(file.ReadFile(&stream, nullptr, nullptr, false, false), kErrorEnvelopeNotAllowed);

    // The capture has to exist before the load that logs. The message must name the missing
    // setting without showing a passphrase.
    testsupport::LogCapture log;
    SetEnvelopePassphrase(CText());
    EXPECT_EQ(LoadStatus(bytes), kErrorEnvelopeNotAllowed);
    EXPECT_NE(log.Text().find("envelopePassphrase"), std::string::npos);
    EXPECT_EQ(log.Text().find(kPassphrase), std::string::npos);
}

TEST_F(Envelope, WrittenRunOnlyFilesReadBack)
{
    TZarvoFile file(kFileKindApplication);
    // Debug is switched on to show that it does not survive a run-only save: the loaded file
    // reports no debug mode, yet still compares equal to this one.
    file.Debug = true;
    TreeBuilder t;
    t.Add(t.Root(), kActionNull, "Page")->Action->ResultsOutput = "<p>hidden</p>";
    t.GiveTo(file);
    std::string first = m_dir.File("one.zaf"), second = m_dir.File("two.zaf");
    ASSERT_EQ(Save(file, first, true, true), kAppFileOk);
    ASSERT_EQ(Save(file, second, true, true), kAppFileOk);
    std::string a = testsupport::TempDir::ReadPath(first);
    std::string b = testsupport::TempDir::ReadPath(second);
    // The marker, then the vector at once: no line end between them.
    EXPECT_EQ(a.substr(0, 19), "<?zarvo run-only ?>");
    // What follows the 19 marker characters and the 24 bytes of vector and digest must be whole
    // 8-byte blocks.
    EXPECT_EQ((a.size() - 19 - 24) % 8, 0u);
    EXPECT_EQ(a.find("hidden"), std::string::npos);
    EXPECT_NE(a.substr(19, 8), b.substr(19, 8));  // every file has its own vector

    for (const std::string& path : {first, second}) {
        TQueryThread request;
        std::unique_ptr<TZarvoFile> loaded = Load(path, request);
        ASSERT_NE(loaded, nullptr);
        EXPECT_TRUE(loaded->IsEqual(file));
        EXPECT_FALSE(loaded->IsDebug());
    }
}

// The vector is random, and a reader takes a CR or LF right after the marker
// for a line end: the writer never makes a vector that starts with one.
TEST_F(Envelope, EveryVectorReadsBack)
{
    TZarvoFile file(kFileKindApplication);
    TreeBuilder t;
    t.Add(t.Root(), kActionNull, "Page")->Action->ResultsOutput = "<p>x</p>";
    t.GiveTo(file);
    std::string path = m_dir.File("many.zaf");
    // A random first byte is CR or LF in 2 of 256 cases, about 4 times in 512 saves. A writer
    // without the rule would thus pass this loop by luck in roughly 2 of 100 runs.
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(Save(file, path, true, true), kAppFileOk);
        const std::string bytes = testsupport::TempDir::ReadPath(path);
        // Byte 19 is the first of the vector. Taken for a line end, it would shift the vector, the
        // digest and the text by one byte.
        ASSERT_TRUE(bytes[19] != '\r' && bytes[19] != '\n') << i;
        ASSERT_EQ(LoadStatus(bytes), kAppFileOk) << i;
    }
}

TEST(XmlProbe, DeclarationForms)
{
    // Letter case, a space before the closing mark and a line end after it may vary. Single
    // quotes, another encoding or a byte order mark in front make the probe fail, as does an empty
    // text.
    struct Case {
        std::string probe;
        bool xml;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>", true},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", true},
        {"<?XML VERSION=\"1.0\" ENCODING=\"iso-8859-1\"?>\r\n", true},
        {"<?xml version='1.0' encoding='ISO-8859-1'?>\n", false},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZAF ", false},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", false},
        {"", false},
    };
    for (const Case& c : cases) {
        CText probe;
        probe.AssignBytes(c.probe.data(), static_cast<uint32_t>(c.probe.size()));
        EXPECT_EQ(IsXmlDeclarationProbe(probe), c.xml) << c.probe;
    }
}

}  // namespace

namespace {

// The server program reads enveloped files with the passphrase of its
// ENVELOPEPASSPHRASE setting, and nothing a page can reach shows it.
TEST_F(Envelope, TheServerReadsEnvelopedFilesWithItsSettingAndNeverShowsIt)
{
    // The output holds two escaped tags that ask for the setting by name, one in system scope and
    // one without a scope. Once the XML is read they are live tags, so the page would show the
    // passphrase if either could reach it.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<ZAF Version=\"0x02000002\">\n"
        "<Comments/>\n<Program><ActionRef Ref=\"Hello\"/></Program>\n<Actions>"
        "<ResultAction ID=\"Hello\" Sig=\"null\"><ResultsOutput Ref=\"Hello.Results\"/></ResultAction>"
        "</Actions>\n<DataSources/>\n<Outputs><Output ID=\"Hello.Results\" Type=\"HTML\">hello "
        "[&lt;@VAR NAME=ENVELOPEPASSPHRASE SCOPE=system&gt;|&lt;@VAR NAME=envelopePassphrase&gt;]"
        "</Output></Outputs>\n</ZAF>\n";
    const std::string bytes = Enclose(xml, "<?zarvo run-only ?>", "", true);
    // The second round leaves the setting out, which shows that the first page depends on it.
    for (const bool configured : {true, false}) {
        testsupport::ServerProcess server;
        server.SetKey("HEADERFILE", server.ConfigPath() + "/Header.htx");
        std::ofstream(server.ConfigPath() + "/Header.htx") << "Content-Type: text/html\n\n";
        if (configured)
            server.SetKey("ENVELOPEPASSPHRASE", kPassphrase);
        ASSERT_TRUE(server.StartServing()) << server.Output();
        testsupport::WireClient client;
        client.AddPair("PATH_INFO", "/app/e.zaf");
        client.AddFile("/app/e.zaf", bytes);
        const std::string page = client.Run(server.Port()).Output();
        if (configured) {
            // The whole page is compared: hello proves that the file was opened, and nothing on
            // either side of the bar proves that both tags came out empty.
            EXPECT_EQ("Content-Type: text/html\n\nhello [|]", page);
        } else {
            EXPECT_EQ(std::string::npos, page.find("hello")) << page;
        }
        // The server is stopped and waited for before its output is searched, so that messages
        // written during shutdown are covered too.
        server.Signal(SIGTERM);
        EXPECT_EQ(0, server.Wait());
        EXPECT_EQ(std::string::npos, server.Output().find(kPassphrase)) << server.Output();
        if (!configured) {
            EXPECT_NE(std::string::npos, server.Output().find("envelopePassphrase")) << server.Output();
        }
    }
}

}  // namespace
