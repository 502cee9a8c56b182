// The data-source part of database actions in the application file: shared
// "DataSource" elements, the switch attributes, protected logins (built-in
// and installation key) and the legacy binary items.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "appfiles/ActionDocument.h"
#include "appfiles/ActionRecord.h"
#include "appfiles/TreeBuilder.h"
#include "appfiles/ZarvoFile.h"
#include "appfiles/XmlHelpers.h"
#include "base/Crypto.h"
#include "base/DiskFile.h"
#include "base/EncodeDecode.h"
#include "dbactions/DataSourceElement.h"
#include "dbactions/SourceSpecifications.h"
#include "support/TempDir.h"

namespace {

using appfiletest::ActionDocument;

// The count is passed along with the pointer, so a text with a null byte inside is compared in
// full instead of being cut there.
std::string S(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

// Sets the development values only. The deployment fields and the switch keep what the action
// already had, so a test that needs them sets them after this call.
void Fill(TSourceSpecification& action, const char* name, const char* user)
{
    DataSourceRef& r = action.GetReference();
    r.Kind = kSourceKindOdbc;
    r.DataSourceName = name;
    // The host differs from the data source name on purpose: a development element's ID is
    // expected to come from the name ("Sample"), a deployment element's from the deployment host.
    r.Host = "SampleDSN";
    r.Database = "sample";
    // Database and DBMS hold different texts so that the legacy test can tell which of the two
    // ends up in DeploymentDatabase.
    r.DBMS = "SQLite";
    r.UserName = user;
    r.Password = "pw";
}

// Writes action into the document's action list under a "SearchAction".
dom::Element Write(ActionDocument& doc, TSourceSpecification& action, const char* id)
{
    dom::Element element = doc.document.createElement("SearchAction");
    element.setAttribute("ID", CText(id));
    // The element joins the action list before its attributes are written, so a later Read, which
    // builds its context over the same list, sees it. Every write of a test goes through the
    // document's one context.
    doc.actions.appendChild(element);
    return action.WriteXML(*doc.context, element);
}

// Reads element with a fresh context (its indexes see every element).
int16_t Read(ActionDocument& doc, const dom::Element& element, TSourceSpecification& into)
{
    TXmlActionContext context(doc.document, doc.actions, doc.outputs, doc.dataSources,
                              doc.mangler);
    return into.ReadXML(context, element);
}

size_t CountSources(const ActionDocument& doc)
{
    size_t n = 0;
    // Only elements count; text nodes between them, such as white space, add 0.
    for (const dom::Node& child : doc.dataSources.getChildNodes())
        n += child.IsElement() ? 1 : 0;
    return n;
}

// Three actions are written but two elements are expected: the second action equals the first and
// reuses its element, while the third shares only the name and must get an element of its own.
TEST(DataSourceElement, EqualActionsShareOneElementAndReadBackEqual)
{
    ActionDocument doc;
    TSearchSpecification first, second, third;
    Fill(first, "Sample", "reader");
    Fill(second, "Sample", "reader");
    Fill(third, "Sample", "writer");  // same name, other values
    dom::Element a = Write(doc, first, "A");
    dom::Element b = Write(doc, second, "B");
    dom::Element c = Write(doc, third, "C");
    ASSERT_FALSE(a.IsNull());
    EXPECT_EQ(CountSources(doc), 2u);
    EXPECT_EQ(S(a.getAttribute("DSID")), "Sample");
    EXPECT_EQ(S(b.getAttribute("DSID")), "Sample");
    // The name "Sample" is taken by an element with another user, so the ID gets a numeric suffix
    // to stay unique.
    EXPECT_EQ(S(c.getAttribute("DSID")), "Sample.1");
    // A set switch is written out as "TRUE"; the cleared switch of the next test leaves the
    // attribute out instead.
    EXPECT_EQ(S(a.getAttribute("UseDevelopmentDataSource")), "TRUE");
    EXPECT_EQ(S(a.getAttribute("DeploymentDSID")), "");

    TSearchSpecification back;
    // Reads the third action, not the first, because only its suffixed ID shows that the reader
    // follows DSID to the right element and does not pick one by name.
    ASSERT_EQ(Read(doc, c, back), kAppFileOk);
    EXPECT_TRUE(back.GetReference().IsEqual(third.GetReference()));
    EXPECT_EQ(back.GetReference().Kind, kSourceKindOdbc);
    EXPECT_EQ(S(back.GetReference().UserName), "writer");
    // The stored login is not the plain text.
    EXPECT_EQ(doc.Print(doc.dataSources).find("writer"), std::string::npos);
}

// Covers an action that runs against its deployment source: the development and deployment halves
// go to separate elements, and the reader has to join them again into one equal reference.
TEST(DataSourceElement, DeploymentElementRoundTrip)
{
    ActionDocument doc;
    TSearchSpecification action;
    Fill(action, "Sample", "dev");
    DataSourceRef& r = action.GetReference();
    r.UseDevelopmentDataSource = 0;
    r.DeploymentType = "ODBC";
    // The "<", "/", "@" and ">" are not carried into the ID: "<Live/DSN@>" gives "LiveDSN", then
    // the suffix, so "LiveDSN.1". The host itself must still come back unchanged, which the
    // IsEqual below checks.
    r.DeploymentHost = "<Live/DSN@>";
    r.DeploymentDatabase = "live";
    r.DeploymentUserName = "web";
    r.DeploymentPassword = "webpw";
    TSearchSpecification again;
    // A second action with the same values checks that deployment elements are shared just as
    // development ones are.
    again.GetReference().Assign(r);
    dom::Element element = Write(doc, action, "A");
    dom::Element other = Write(doc, again, "B");
    EXPECT_FALSE(element.hasAttribute("UseDevelopmentDataSource"));
    EXPECT_EQ(S(element.getAttribute("DeploymentDSID")), "LiveDSN.1");
    EXPECT_EQ(S(other.getAttribute("DeploymentDSID")), "LiveDSN.1");
    // One development element and one deployment element, each used by both actions.
    EXPECT_EQ(CountSources(doc), 2u);

    TSearchSpecification back;
    ASSERT_EQ(Read(doc, element, back), kAppFileOk);
    EXPECT_TRUE(back.GetReference().IsEqual(r));
    // No switch attribute was written, so the 0 comes from the reader finding a deployment
    // reference.
    EXPECT_EQ(back.GetReference().UseDevelopmentDataSource, 0u);
    EXPECT_EQ(S(back.GetReference().DeploymentPassword), "webpw");
}

// The switch as read from the attributes, over one development element
// and, where given, one deployment element.
TEST(DataSourceElement, SwitchFromTheAttributes)
{
    struct Case {
        const char* use;  // null: attribute absent
        bool deployment;  // a DeploymentDSID is given
        uint32_t flag;
    };
    // With the attribute absent, the deployment reference decides: none gives 1, one gives 0. With
    // it present, its text decides: "true" in either case gives 1, while "yes" and the empty text
    // give 0, whether or not a deployment is given.
    const Case cases[] = {
        {nullptr, false, 1}, {nullptr, true, 0}, {"true", true, 1},
        {"TRUE", false, 1},  {"yes", false, 0},  {"", true, 0},
    };
    ActionDocument doc;
    TSearchSpecification writer;
    Fill(writer, "Sample", "u");
    // Creates the element with ID "Sample" that the hand-made elements in the loop refer to;
    // without it their DSID would lead nowhere and the read would fail.
    Write(doc, writer, "W");
    TSearchSpecification deployment;
    Fill(deployment, "Other", "u");
    deployment.GetReference().DeploymentHost = "Dep";
    deployment.GetReference().UseDevelopmentDataSource = 0;
    // The ID is taken from the written attribute, so the cases do not depend on how the ID is
    // formed.
    const CText deploymentId = Write(doc, deployment, "D").getAttribute("DeploymentDSID");
    ASSERT_FALSE(deploymentId.IsEmpty());
    for (const Case& c : cases) {
        dom::Element element = doc.document.createElement("SearchAction");
        element.setAttribute("DSID", CText("Sample"));
        // Cases without a deployment still carry the attribute, but empty, which has to count the
        // same as no deployment reference.
        element.setAttribute("DeploymentDSID", c.deployment ? deploymentId : CText());
        // Setting the attribute to an empty text is a case of its own with another result, so null
        // must leave it out altogether.
        if (c.use != nullptr)
            element.setAttribute("UseDevelopmentDataSource", CText(c.use));
        TSearchSpecification back;
        ASSERT_EQ(Read(doc, element, back), kAppFileOk);
        EXPECT_EQ(back.GetReference().UseDevelopmentDataSource, c.flag)
            << (c.use ? c.use : "(absent)") << " / " << c.deployment;
    }

    // Written with its switch clear but no deployment host: no attribute,
    // an empty DeploymentDSID, and it reads back switched to development.
    TSearchSpecification clear;
    Fill(clear, "Sample", "u");
    clear.GetReference().UseDevelopmentDataSource = 0;
    dom::Element element = Write(doc, clear, "C");
    EXPECT_FALSE(element.hasAttribute("UseDevelopmentDataSource"));
    EXPECT_EQ(S(element.getAttribute("DeploymentDSID")), "");
    TSearchSpecification back;
    ASSERT_EQ(Read(doc, element, back), kAppFileOk);
    // This is the first case of the table reached through the writer: attribute absent and no
    // deployment give 1, so a cleared switch without a deployment host does not survive the round
    // trip.
    EXPECT_EQ(back.GetReference().UseDevelopmentDataSource, 1u);
}

TEST(DataSourceElement, CorruptReferencesAndEmptyName)
{
    ActionDocument doc;
    TSearchSpecification unknownKind;
    Fill(unknownKind, "Odd", "u");
    // The unknown kind is not stopped when writing; the error is expected from the read that
    // follows.
    unknownKind.GetReference().Kind = FourCharCode("xxxx");
    dom::Element odd = Write(doc, unknownKind, "O");
    TSearchSpecification back;
    EXPECT_EQ(Read(doc, odd, back), kErrorCorruptStructure);

    // A DSID that names no element is an error and does not fall back to the default data source.
    dom::Element dangling = doc.document.createElement("SearchAction");
    dangling.setAttribute("DSID", CText("Nowhere"));
    EXPECT_EQ(Read(doc, dangling, back), kErrorCorruptStructure);
    TSearchSpecification named;
    Fill(named, "Sample", "u");
    // DSID is valid here, so the error can only come from the deployment ID replaced on the next
    // line.
    dom::Element element = Write(doc, named, "N");
    element.setAttribute("DeploymentDSID", CText("Nowhere"));
    EXPECT_EQ(Read(doc, element, back), kErrorCorruptStructure);

    TSearchSpecification empty;
    dom::Element plain = Write(doc, empty, "E");
    EXPECT_EQ(S(plain.getAttribute("DSID")), "");
    TSearchSpecification plainBack;
    plainBack.GetReference().UseDevelopmentDataSource = 0;
    ASSERT_EQ(Read(doc, plain, plainBack), kAppFileOk);
    // An empty DSID means no data source of its own, unlike the unknown ID above: the read
    // succeeds and the kind is the default one.
    EXPECT_EQ(plainBack.GetReference().Kind, kSourceKindDefault);
}

// A document written by hand, its logins enciphered the way files made
// elsewhere are: MD5 of the built-in passphrase as the Blowfish key, CBC
// from the built-in vector, LF padding, "%" encoding.
std::string Enciphered(std::string plain)
{
    // The cipher works on blocks of 8 bytes. "scott" has 5 and gets three line feeds; "tiger8ch"
    // has exactly 8 and gets none, so a full block is never followed by a block of padding alone.
    while (plain.size() % 8 != 0)
        plain.push_back('\n');
    // Works in place, which is why the function takes its text by value: the bytes of plain are
    // the ciphertext afterwards.
    EncryptBufferWithPassphrase(reinterpret_cast<unsigned char*>(plain.data()), plain.size(),
                                kBuiltInLoginVector, kBuiltInLoginPassphrase, false);
    CText text;
    // The length is given because ciphertext may hold null bytes, which would end the text early
    // if it were taken as a C string.
    text.AssignBytes(plain.data(), static_cast<uint32_t>(plain.size()));
    TEncodeDecode(&text).Encode(TEncodeDecode::kUrl);
    return S(text);
}

TEST(DataSourceElement, ProtectedLoginsOfAFileMadeElsewhere)
{
    // "oDbC" and "True" check that the type and the encryption mark are read in any letter case.
    // The second source is marked as encrypted too, but its user name is plain text, ten bytes
    // once "%20" is decoded and so no whole number of blocks.
    const std::string xml =
        "<ZAF><Actions><SearchAction ID='A' DSID='S'/><SearchAction ID='B' DSID='T'/></Actions>"
        "<DataSources>"
        "<DataSource ID='S'><DSType>oDbC</DSType><DSN>S</DSN><Host>H</Host>"
        "<UserInfo Encrypted='True'><UserName>" + Enciphered("scott") +
        "</UserName><Password>" + Enciphered("tiger8ch") + "</Password></UserInfo></DataSource>"
        "<DataSource ID='T'><DSType>ODBC</DSType><DSN>T</DSN>"
        "<UserInfo Encrypted='TRUE'><UserName>as%20written</UserName></UserInfo></DataSource>"
        "</DataSources><Outputs/></ZAF>";
    std::unique_ptr<dom::Document> document =
        dom::Document::Parse(xml.data(), static_cast<uint32_t>(xml.size()), false);
    // The rest of the test goes through the document, so a failed parse has to end it here.
    ASSERT_NE(document, nullptr);
    dom::Element root = document->getDocumentElement();
    ApplicationMangler mangler;
    TXmlActionContext context(*document, FindChildElement(root, "Actions"),
                              FindChildElement(root, "Outputs"),
                              FindChildElement(root, "DataSources"), mangler);
    dom::Element a = FindChildElement(context.actions, "SearchAction");
    TSearchSpecification first, second;
    ASSERT_EQ(first.ReadXML(context, a), kAppFileOk);
    EXPECT_EQ(S(first.GetReference().UserName), "scott");
    EXPECT_EQ(S(first.GetReference().Password), "tiger8ch");
    // Neither a switch attribute nor a deployment ID is in this file, so the action reads as
    // switched to development.
    EXPECT_EQ(first.GetReference().UseDevelopmentDataSource, 1u);
    ASSERT_EQ(second.ReadXML(context, context.FindAction(CText("B"))), kAppFileOk);
    // A text that cannot be ciphertext comes back exactly as stored, with "%20" still undecoded.
    EXPECT_EQ(S(second.GetReference().UserName), "as%20written");
}

TEST(DataSourceElement, ProtectedTextLengthsAndTrailingLineFeeds)
{
    for (const char* user : {"a", "abcdefgh", "abcdefghi", "ends\n\n"}) {
        LoginProtection protection;
        // The second argument is an output: it reports which protection was used, and the same
        // value must be handed back to UnprotectLoginText. With no installation key set it is the
        // built-in one.
        CText stored = ProtectLoginText(CText(user), protection);
        EXPECT_EQ(protection, LoginProtection::BuiltIn);
        const size_t plain = std::string(user).size();
        // Rounds up to whole blocks: 1 byte gives 8, 8 gives 8, 9 gives 16, and the 6 bytes of
        // "ends" with its two line feeds give 8.
        const size_t blocks = (plain + 7) / 8 * 8;
        // Each cipher byte is stored either as itself or as a three-character "%" code, so the
        // stored length lies between one and three times the block bytes.
        EXPECT_GE(stored.GetCharCount(), blocks) << user;
        EXPECT_LE(stored.GetCharCount(), 3 * blocks) << user;
        std::string back = S(UnprotectLoginText(stored, protection));
        std::string expected(user);
        // Padding and trailing line feeds of the user's own look the same after decryption, so
        // both are removed: "ends" comes back without its two line feeds.
        while (!expected.empty() && expected.back() == '\n')
            expected.pop_back();
        EXPECT_EQ(back, expected);
    }
    LoginProtection protection;
    // An empty text stays empty and does not become a block of padding.
    EXPECT_TRUE(ProtectLoginText(CText(), protection).IsEmpty());
    // A damaged text that is no whole number of blocks is read without
    // touching anything past its end.
    CText damaged("%12%34%56");
    // The three "%" codes stand for three bytes, so no more than three characters may come back.
    EXPECT_LE(UnprotectLoginText(damaged, LoginProtection::BuiltIn).GetCharCount(), 3u);
}

// The login key is state shared by the whole process. It is cleared after each test, even a failed
// one, because other tests here expect logins under the built-in protection.
class InstallationKey : public ::testing::Test {
protected:
    void TearDown() override { SetDataSourceLoginKey(CText()); }
};

TEST_F(InstallationKey, LoginsAreWrittenUnderTheInstallationKeyAndMarked)
{
    SetDataSourceLoginKey(CText("this installation's own key"));
    ActionDocument doc;
    TSearchSpecification action;
    Fill(action, "Sample", "scott");
    dom::Element element = Write(doc, action, "A");
    dom::Element info = FindChildElement(FindChildElement(doc.dataSources, "DataSource"),
                                         "UserInfo");
    // The mark names the key in use, so a reader can tell these logins from built-in ones, which
    // are marked with a form of "true".
    EXPECT_EQ(S(info.getAttribute("Encrypted")), "Installation");
    CText stored;
    ReadChildElementText(info, "UserName", stored);
    // The same user name under the built-in passphrase gives another text, which shows that the
    // installation key was really used.
    EXPECT_NE(S(stored), Enciphered("scott"));

    TSearchSpecification back;
    ASSERT_EQ(Read(doc, element, back), kAppFileOk);
    EXPECT_EQ(S(back.GetReference().UserName), "scott");

    // Another installation (no key) cannot read them: the login is empty.
    SetDataSourceLoginKey(CText());
    TSearchSpecification elsewhere;
    // A login that cannot be read is not an error of the file: the read succeeds and the other
    // values remain usable.
    ASSERT_EQ(Read(doc, element, elsewhere), kAppFileOk);
    EXPECT_TRUE(elsewhere.GetReference().UserName.IsEmpty());
}

// A whole application file whose own default data source has the same name
// as an action's: the action's element gets an ID of its own and reads back,
// in the XML form and in the chunk form.
TEST(DataSourceElement, ApplicationFileRoundTripBesideTheFilesOwnDataSource)
{
    for (bool asXml : {true, false}) {
        testsupport::TempDir dir;
        TZarvoFile original(kFileKindApplication);
        original.DefaultDataSourceKind = kSourceKindOdbc;
        original.DataSourceName = "Sample";
        original.Host = "FileDSN";
        appfiletest::TreeBuilder tree;
        TActionNode* find = tree.Add(tree.Root(), kActionSearch, "Find");
        TActionNode* drop = tree.Add(tree.Root(), kActionDelete, "Drop");
        // The actions now belong to the file, but find and drop still point at them, so they can
        // be filled in below and compared after loading.
        tree.GiveTo(original);
        auto& search = static_cast<TSourceSpecification&>(*find->Action);
        Fill(search, "Sample", "reader");
        // The deployment user has to be set before SetUseDevelopmentFromLogins, which compares the
        // two logins as they stand at that moment: "reader" against "other" gives 0.
        search.GetReference().DeploymentUserName = "other";
        search.GetReference().SetUseDevelopmentFromLogins();  // 0: logins differ
        search.GetReference().DeploymentHost = "LiveDSN";
        search.GetReference().DeploymentType = "ODBC";
        // The same development values as the Search action, so two actions of one file refer to an
        // equal data source.
        Fill(static_cast<TSourceSpecification&>(*drop->Action), "Sample", "reader");
        const std::string path = dir.File("db.zaf");
        ASSERT_EQ(appfiletest::Save(original, path, asXml), kAppFileOk);

        TQueryThread request;
        std::unique_ptr<TZarvoFile> loaded = appfiletest::Load(path, request);
        ASSERT_NE(loaded, nullptr) << asXml;
        EXPECT_EQ(request.GetErrorCount(), 0u);
        auto* back = dynamic_cast<TSourceSpecification*>(loaded->FindAction(CText("Find"), nullptr));
        ASSERT_NE(back, nullptr);
        const DataSourceRef& r = back->GetReference();
        EXPECT_EQ(r.Kind, kSourceKindOdbc);
        EXPECT_EQ(S(r.Host), "SampleDSN");
        EXPECT_EQ(S(r.UserName), "reader");
        EXPECT_EQ(S(r.DeploymentUserName), "other");
        EXPECT_EQ(r.UseDevelopmentDataSource, 0u) << asXml;
        CText host;
        back->GetEffectiveHost(host);
        // The chunk form keeps one data source: its deployment host is the host.
        EXPECT_EQ(S(host), asXml ? "LiveDSN" : "SampleDSN");
        // Full equality can be asked of the XML form only, since the chunk form does not keep the
        // deployment host.
        if (asXml) {
            EXPECT_TRUE(back->IsEqual(search));
            const std::string text = dir.Read("db.zaf");
            // The file's own data source already uses "Sample", so the action's element becomes
            // "Sample.1".
            EXPECT_NE(text.find("DSID=\"Sample.1\""), std::string::npos);
        }
    }
}

// ---- Legacy binary items ----------------------------------------------------

class LegacyItems : public ::testing::Test {
protected:
    void SetUp() override
    {
        CText name(dir.File("record.bin").c_str());
        ASSERT_EQ(stream.Open(&name, kOpenReadWrite), kDiskFileOk);
    }
    void TearDown() override { stream.Close(); }
    // Writes action's sections and reads each back into a new action.
    std::unique_ptr<TSearchSpecification> RoundTrip(TSearchSpecification& action)
    {
        uint32_t offset = 0;
        // Lets a test call this more than once: each call starts again at offset 0 and with an
        // empty map, so Tags describes the last call only.
        map.clear();
        // EXPECT is used instead of ASSERT because ASSERT returns without a value, which this
        // function's return type does not allow.
        EXPECT_EQ(action.WriteBinarySections(&stream, offset, &map), kAppFileOk);
        auto back = std::make_unique<TSearchSpecification>();
        // Each section is read on its own by tag, offset and length, in the order the writer
        // listed them.
        for (const TSectionMapEntry& entry : map)
            EXPECT_EQ(back->ReadBinarySection(&stream, entry.tag, entry.offset, entry.length),
                      kAppFileOk);
        return back;
    }
    std::vector<uint32_t> Tags() const
    {
        std::vector<uint32_t> tags;
        for (const TSectionMapEntry& entry : map)
            tags.push_back(entry.tag);
        return tags;
    }
    testsupport::TempDir dir;
    TDataFile stream;
    TSectionMap map;
};

// The binary form has one data source but two logins. Reading it copies the source into both the
// development and the deployment fields, then sets the switch by comparing the logins.
TEST_F(LegacyItems, OneDataSourceFillsBothSetsAndTheSwitchFollowsTheLogins)
{
    TSearchSpecification action;
    Fill(action, "Sample", "dev");
    DataSourceRef& r = action.GetReference();
    r.DeploymentUserName = "DEV";
    r.DeploymentPassword = "PW";
    std::unique_ptr<TSearchSpecification> back = RoundTrip(action);
    const DataSourceRef& b = back->GetReference();
    EXPECT_EQ(b.Kind, kSourceKindOdbc);
    EXPECT_EQ(S(b.DeploymentType), "ODBC");
    EXPECT_EQ(S(b.DataSourceName), "Sample");
    EXPECT_EQ(S(b.DeploymentHost), "SampleDSN");
    // The deployment database receives the DBMS text, not the database name "sample".
    EXPECT_EQ(S(b.DeploymentDatabase), "SQLite");
    EXPECT_EQ(S(b.UserName), "dev");
    EXPECT_EQ(S(b.DeploymentPassword), "PW");
    EXPECT_EQ(b.UseDevelopmentDataSource, 1u);  // logins agree ignoring case
    const std::vector<uint32_t> order = {FourCharCode("htyp"), FourCharCode("dsrc"),
                                         FourCharCode("host"), FourCharCode("data"),
                                         FourCharCode("user"), FourCharCode("pass"),
                                         FourCharCode("dbms"), FourCharCode("dusr"),
                                         FourCharCode("dpas")};
    std::vector<uint32_t> tags = Tags();
    // The Search action's own items come first.
    tags.erase(tags.begin(), std::find(tags.begin(), tags.end(), FourCharCode("htyp")));
    tags.resize(order.size());
    EXPECT_EQ(tags, order);

    // Scrambled on disk.
    const std::string written = dir.Read("record.bin");
    // "DEV" in capitals was given only as the deployment user name, so finding it would mean that
    // login is stored readable.
    EXPECT_EQ(written.find("DEV"), std::string::npos);

    r.DeploymentPassword = "other";
    // Only the deployment password has changed, and that is enough for the logins to differ and
    // the switch to read as 0.
    EXPECT_EQ(RoundTrip(action)->GetReference().UseDevelopmentDataSource, 0u);
    EXPECT_EQ(back->ReadBinarySection(nullptr, FourCharCode("host"), 0, 4), kErrorNoStream);
}

}  // namespace
