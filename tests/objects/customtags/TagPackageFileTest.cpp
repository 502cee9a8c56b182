// Tag package files read from real directories: the file format, every
// refusal with its message, the order rules, and the directory scan.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "objects/customtags/CustomTagRegistry.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// Put in front of the bodies under test so that a refusal comes from the body and not from the
// header check, which has a test of its own below.
constexpr char kHeader[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n";

// Copies by the text's own count rather than up to a terminator, so a wrong count or a stray zero
// byte inside the text fails the comparison.
std::string Str(const CText& text) { return std::string(text.GetString(), text.GetCharCount()); }

// A file of one package: objects and tags are the inner texts of its
// "objects" and "tags" elements.
std::string OnePackage(const std::string& objects, const std::string& tags,
                       const std::string& id = "shop")
{
    // The leading std::string makes each + a string concatenation. The arguments go in raw,
    // without escaping, so a caller can pass broken or unexpected elements as well as good ones.
    return std::string(kHeader) + "<tagpackages><packagedef id=\"" + id + "\"><objects>" +
           objects + "</objects><tags>" + tags + "</tags></packagedef></tagpackages>";
}

// A valid object that most tests bind their tags to. Tests spell its id "Cart", "CART" or "cart"
// to show that ids match whatever the letter case.
constexpr char kCartObject[] =
    "<objectdef id=\"Cart\" type=\"ZCF\"><name>cart.zcf</name></objectdef>";

// GoogleTest builds a new fixture for each test, so directory, log and registry start out empty.
// Members are destroyed in reverse order: the registry goes while the log still captures, and the
// directory goes last.
class TagPackageFileTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes)
    {
        // The result is the full path of the written file, which the refusal table puts into its
        // expected messages. A name may lead into a subdirectory, as "tags/a.xml" does, once that
        // directory exists.
        return dir.Write(name, bytes);
    }
    // The result tells only how the listing of the directory went: 0 when there were files to
    // read, even if their content was refused. Refusals show up in the log and in the registry's
    // counts.
    int16_t Scan() { return registry.ScanDirectory(dir.Path().c_str()); }
    bool Logged(const std::string& piece) const
    {
        // Searches everything logged since the test began, so a message of an earlier scan matches
        // too. A test that needs one scan's output has to remember the log size first and search
        // from there.
        return log.Text().find(piece) != std::string::npos;
    }
    // Only composes a path and creates nothing, so it also serves for names that must not exist,
    // such as "missing" and "nowhere.xml".
    std::string File(const std::string& name) const { return dir.File(name); }

    testsupport::TempDir dir;
    testsupport::LogCapture log;
    TCustomTagRegistry registry;
};

// Follows one complete file through the scan and checks each stored field against its raw text:
// blanks are trimmed, keywords are upper-cased, free text keeps its case, and tags end up pointing
// at their object and package.
TEST_F(TagPackageFileTest, AWholeFileIsReadWithEveryFieldNormalised)
{
    Write("shop.xml", std::string(kHeader) + R"(<tagpackages>
  <packagedef id="shop">
    <author> Ada </author><version>1.2</version><copyright>(c) Us</copyright>
    <packagedesc><![CDATA[Line one
line two]]></packagedesc>
    <objects>
      <objectdef id="Basket" type="javabean" systemobject="true">
        <name>com.shop.Basket</name><initstring>size=3</initstring>
        <scope>user</scope><user>web</user><password>pw</password><varname>basket</varname>
      </objectdef>
    </objects>
    <tags>
      <tagdef name="AddItem" objectid="basket" methodtype="set">
        <method>add</method><encoding>html</encoding><tagdesc>Adds one</tagdesc>
        <attrdef name="sku" required="true"><defaultvalue>0</defaultvalue>
          <attrdefdesc>the item</attrdefdesc><type>string</type></attrdef>
        <attrdef name="count"><defaultvalue>1</defaultvalue></attrdef>
      </tagdef>
      <tagdef name="Total" objectid="Basket"><method>total</method></tagdef>
    </tags>
  </packagedef>
</tagpackages>
)");
    // A refused tag does not change the result of the scan.
    EXPECT_EQ(0, Scan());
    // "html" is no tag encoding: that tag is refused, the other kept.
    EXPECT_TRUE(Logged("Document did not contain a valid -encoding- attribute for 'AddItem' tag "
                       "in 'shop' of '" + File("shop.xml") + "'."));
    // One refusal gives two messages: first the reason, then the tag that was dropped because of
    // it.
    EXPECT_TRUE(Logged("Could not add tag 'AddItem', in 'shop' of '" + File("shop.xml") + "'"));
    // Asserted rather than expected, because the next line dereferences the first entry.
    ASSERT_EQ(1u, registry.Packages.Count());
    const TPackageDef& package = *registry.Packages.At(0);
    EXPECT_EQ("shop", Str(package.Id));
    // The file has " Ada " with a blank on either side.
    EXPECT_EQ("Ada", Str(package.Author));
    EXPECT_EQ("1.2", Str(package.Version));
    EXPECT_EQ("(c) Us", Str(package.Copyright));
    // The CDATA text holds a bare line feed, which is stored as carriage return plus line feed.
    EXPECT_EQ("Line one\r\nline two", Str(package.Description));

    ASSERT_EQ(1u, registry.Objects.Count());
    const TObjectDef& object = *registry.Objects.At(0);
    EXPECT_EQ("JAVABEAN", Str(object.Type));
    // The file gives systemobject="true", yet FALSE is expected: the flag is not taken over from a
    // package file.
    EXPECT_EQ("FALSE", Str(object.SystemObject));
    EXPECT_EQ("com.shop.Basket", Str(object.Name));
    EXPECT_EQ("size=3", Str(object.InitString));
    // Scope is a keyword and is upper-cased like the type, while user, password and variable name
    // keep the case they were written in.
    EXPECT_EQ("USER", Str(object.Scope));
    EXPECT_EQ("web", Str(object.User));
    EXPECT_EQ("pw", Str(object.Password));
    EXPECT_EQ("basket", Str(object.VarName));
    // Compares addresses: the object must point at the registry's own package entry, not at an
    // equal copy.
    EXPECT_EQ(&package, object.Package);

    // The tag is declared as "Total", so finding it by "TOTAL" shows that lookup ignores case.
    const TTagDef* total = registry.FindTag("TOTAL");
    ASSERT_NE(nullptr, total);
    EXPECT_EQ(&object, total->Object);
    EXPECT_EQ(&package, total->Package);
    // This tag has no methodtype, and INVOKE is the default. It has no encoding either and is
    // still accepted, so only a wrong encoding is refused, not an absent one.
    EXPECT_EQ("INVOKE", Str(total->MethodType));
    EXPECT_EQ(nullptr, registry.FindTag("AddItem"));
}

// An attrdef counts only if it stands after the last method, encoding or tagdesc element of its
// tag. Of the five in "Add", "a" precedes tagdesc and is passed over, "c" and the nameless one are
// refused, and "b" and "d" remain.
TEST_F(TagPackageFileTest, AttributesFollowTheLastOfMethodEncodingAndDescription)
{
    Write("a.xml", OnePackage(kCartObject, R"(
      <tagdef name="Add" objectid="Cart" methodtype="Set">
        <method>add</method><attrdef name="a"/><tagdesc>d</tagdesc>
        <attrdef name="b" required="TRUE"><defaultvalue>x</defaultvalue><type>int</type>
          <attrdefdesc>bee</attrdefdesc></attrdef>
        <attrdef name="c" required="maybe"/>
        <attrdef required="true"/>
        <other/>
        <attrdef name="d"><defaultvalue> 4 </defaultvalue></attrdef>
      </tagdef>
      <tagdef name="Enc" objectid="Cart"><encoding>Url</encoding><method>m</method>
        <attrdef name="e"/></tagdef>)"));
    Scan();
    const TTagDef* add = registry.FindTag("add");
    ASSERT_NE(nullptr, add);
    EXPECT_EQ("SET", Str(add->MethodType));
    // The refused entries leave no gap, so "b" is at index 0 and "d" at index 1.
    ASSERT_EQ(2u, add->Attributes.Count());
    const TAttrDef& b = *add->Attributes.At(0);
    EXPECT_EQ("b", Str(b.Name));
    EXPECT_EQ("TRUE", Str(b.Required));
    // The file gives "b" the default "x", but a required attribute keeps no default value. "d" is
    // not required and keeps its own.
    EXPECT_EQ("", Str(b.DefaultValue));
    EXPECT_EQ("int", Str(b.Type));
    EXPECT_EQ("bee", Str(b.Description));
    const TAttrDef& d = *add->Attributes.At(1);
    EXPECT_EQ("d", Str(d.Name));
    // With no required attribute in the file the value is FALSE, whereas a value that is neither
    // true nor false, like "maybe", refuses the entry.
    EXPECT_EQ("FALSE", Str(d.Required));
    // Written as " 4 " and trimmed. "d" also follows the unknown element "other", which does not
    // stop the reading.
    EXPECT_EQ("4", Str(d.DefaultValue));
    EXPECT_TRUE(Logged("Document has attributes but the -required- attribute is invalid, for "
                       "'Add' tag in 'shop' of '" + File("a.xml") + "'."));
    EXPECT_TRUE(Logged("Could not add -attribure- 'c', in '" + File("a.xml") + "'."));
    EXPECT_TRUE(Logged("Document has attributes but no -attribute name-, for 'Add' tag in 'shop'"));

    // The method element comes last here, so the attribute after it counts.
    const TTagDef* enc = registry.FindTag("Enc");
    ASSERT_NE(nullptr, enc);
    // Encoding is stored in upper case, here from "Url".
    EXPECT_EQ("URL", Str(enc->Encoding));
    ASSERT_EQ(1u, enc->Attributes.Count());
    EXPECT_EQ("e", Str(enc->Attributes.At(0)->Name));
}

// Checks which spellings of the XML declaration are let through. Letter case, the blank before the
// closing mark and the kind of line end may vary; another encoding, a byte order mark, single
// quotes, an extra attribute or missing blanks between the parts may not.
TEST_F(TagPackageFileTest, TheHeaderMustBeTheLatin1DeclarationUpToBlanksAndCase)
{
    // The smallest body that yields a package. Since it is the same for every case, the package
    // count depends on the header alone.
    const std::string body = "<tagpackages><packagedef id=\"p\"><objects/><tags/></packagedef>"
                             "</tagpackages>";
    struct Case {
        const char* header;
        bool accepted;
    };
    const Case cases[] = {
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n", true},
        {"<?XML VERSION=\"1.0\" ENCODING=\"iso-8859-1\"?>\n", true},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n", true},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n", false},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n", false},
        {"<?xml version='1.0' encoding='ISO-8859-1' ?>\n", false},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n", false},
        {"<?xmlversion=\"1.0\"encoding=\"ISO-8859-1\"?>\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        // Each case has its own registry, log and directory, so neither counts nor messages carry
        // over from the case before.
        TCustomTagRegistry fresh;
        testsupport::LogCapture capture;
        testsupport::TempDir one;
        one.Write("p.xml", c.header + body);
        // A refused header still gives 0, because the directory was listed and had a file in it.
        EXPECT_EQ(0, fresh.ScanDirectory(one.Path().c_str()));
        EXPECT_EQ(c.accepted ? 1u : 0u, fresh.Packages.Count());
        // Checks both directions at once: the message must be there for a refused header and must
        // be absent for an accepted one.
        EXPECT_EQ(!c.accepted, capture.Text().find("Invalid xml header in document - '" +
                                                   one.File("p.xml") + "'") != std::string::npos);
    }
}

// Runs one faulty file per row. Each row checks the exact warning and then the registry's counts,
// which show how much was lost: the whole file, one package, or just the faulty object or tag.
TEST_F(TagPackageFileTest, EachMalformedPieceIsRefusedWithItsMessageAndTheRestIsRead)
{
    // The three counts are what the registry holds after the scan. The file is a std::string
    // because most rows join it from pieces at run time.
    struct Case {
        const char* name;
        std::string file;
        const char* message;   // with "%f" for the file's path
        uint32_t packages;
        uint32_t objects;
        uint32_t tags;
    };
    // Goes next to the faulty piece in the rows about objects and tags. Finding "Ok" afterwards
    // proves that reading went on past the refusal.
    const std::string good = "<tagdef name=\"Ok\" objectid=\"Cart\"><method>m</method></tagdef>";
    // Two rows have counts that are easy to misread. In "package without tags" the package is kept
    // but its Cart object is not read, giving 1, 0, 0. In "tag of an unknown object" the tag is
    // warned about and still stored, so there are 2 tags. The duplicate rows differ from the first
    // definition in letter case, so ids and names are compared without regard to it.
    const Case cases[] = {
        {"not xml", std::string(kHeader) + "<tagpackages><packagedef>", "Invalid xml document - '%f'",
         0, 0, 0},
        {"wrong root", std::string(kHeader) + "<packages/>",
         "Invalid element, expected -tagpackages-, in '%f'", 0, 0, 0},
        {"no packagedef", std::string(kHeader) + "<tagpackages><package id=\"x\"/></tagpackages>",
         "Invalid element, expected -packagedef-, in '%f'", 0, 0, 0},
        {"package without id",
         std::string(kHeader) + "<tagpackages><packagedef><objects/><tags/></packagedef>"
                                "<packagedef id=\"b\"><objects/><tags/></packagedef></tagpackages>",
         "Packageid was missing in '%f'.", 1, 0, 0},
        {"package without tags",
         std::string(kHeader) + "<tagpackages><packagedef id=\"p\"><objects>" + kCartObject +
             "</objects></packagedef></tagpackages>",
         "Document did not contain an -objects- or -tags- element, in 'p' of '%f'.", 1, 0, 0},
        {"object without id",
         OnePackage("<objectdef type=\"ZCF\"><name>n</name></objectdef>" + std::string(kCartObject),
                    good),
         "Document did not contain an -objectdef id-, in 'shop' of '%f'.", 1, 1, 1},
        {"object without type",
         OnePackage("<objectdef id=\"X\"><name>n</name></objectdef>" + std::string(kCartObject),
                    good),
         "Object id 'X' did not contain a -type-, in 'shop' of '%f'.", 1, 1, 1},
        {"object without name element",
         OnePackage("<objectdef id=\"X\" type=\"ZCF\"/>" + std::string(kCartObject), good),
         "Object id 'X' did not contain a -name-, in 'shop' of '%f'.", 1, 1, 1},
        {"object refused by validation",
         OnePackage("<objectdef id=\"X\" type=\"ZCF\"><name></name></objectdef>" +
                        std::string(kCartObject),
                    good),
         "Could not add -objectid- 'X', in '%f'.", 1, 1, 1},
        {"object id twice in a package",
         OnePackage(std::string(kCartObject) +
                        "<objectdef id=\"CART\" type=\"COM\"><name>n</name></objectdef>",
                    good),
         "Package contains a duplicate -objectid-, 'CART' found in 'shop' of '%f'.", 1, 1, 1},
        {"tag without name",
         OnePackage(kCartObject, "<tagdef objectid=\"Cart\"><method>m</method></tagdef>" + good),
         "Document did not contain a -tag name-, in 'shop' of '%f'.", 1, 1, 1},
        {"tag without objectid",
         OnePackage(kCartObject, "<tagdef name=\"T\"><method>m</method></tagdef>" + good),
         "Document did not contain an -objectid- for tag 'T', in 'shop' of '%f'.", 1, 1, 1},
        {"tag refused by validation",
         OnePackage(kCartObject, "<tagdef name=\"T\" objectid=\"Cart\"/>" + good),
         "Could not add tag 'T', in 'shop' of '%f'", 1, 1, 1},
        {"tag name twice", OnePackage(kCartObject, good + "<tagdef name=\"OK\" objectid=\"Cart\">"
                                                          "<method>n</method></tagdef>"),
         "Document contains a duplicate -tag-, 'OK' found in 'shop' of '%f'.", 1, 1, 1},
        {"tag of an unknown object",
         OnePackage(kCartObject,
                    "<tagdef name=\"T\" objectid=\"Bag\"><method>m</method></tagdef>" + good),
         "Could not find corresponding -objectdef- for tag 'T', in package 'shop' of '%f'", 1, 1,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TCustomTagRegistry fresh;
        testsupport::LogCapture capture;
        testsupport::TempDir one;
        const std::string path = one.Write("p.xml", c.file);
        EXPECT_EQ(0, fresh.ScanDirectory(one.Path().c_str()));
        std::string message = c.message;
        // Each row's message must contain "%f" once. Without it find returns npos and replace
        // throws std::out_of_range.
        message.replace(message.find("%f"), 2, path);
        // Including the level and its padding shows that the text is logged as a warning and that
        // nothing comes before it in the message.
        EXPECT_NE(std::string::npos, capture.Text().find("WARNING    " + message))
            << capture.Text();
        EXPECT_EQ(c.packages, fresh.Packages.Count());
        EXPECT_EQ(c.objects, fresh.Objects.Count());
        EXPECT_EQ(c.tags, fresh.Tags.Count());
        // Rows that expect no tags have no "Ok" tag in their file, so there is nothing to look up.
        if (c.tags > 0) {
            EXPECT_NE(nullptr, fresh.FindTag("Ok"));
        }
    }
}

// An objectid is resolved when its tag is read, against the objects read so far, and the first
// match wins. File names and the order of packages therefore decide which object a tag gets.
TEST_F(TagPackageFileTest, ObjectsResolveByOrderOfReadingAcrossPackagesAndFiles)
{
    // Files are read in name order. Two packages of a.xml declare Cart; the
    // second one's tag binds to the first one's object. Early's tag names
    // an object only b.xml declares: it stays unresolved, and b.xml's tag of
    // the same name is accepted and found.
    Write("a.xml", std::string(kHeader) + R"(<tagpackages>
      <packagedef id="one"><objects>
        <objectdef id="Cart" type="ZCF"><name>one.zcf</name></objectdef></objects><tags/>
      </packagedef>
      <packagedef id="two"><objects>
        <objectdef id="cart" type="ZCF"><name>two.zcf</name></objectdef></objects>
        <tags><tagdef name="Pay" objectid="CART"><method>pay</method></tagdef>
              <tagdef name="Early" objectid="Later"><method>m</method></tagdef></tags>
      </packagedef></tagpackages>)");
    Write("b.xml", OnePackage("<objectdef id=\"Later\" type=\"COM\"><name>L.1</name></objectdef>",
                              "<tagdef name=\"early\" objectid=\"Later\"><method>m</method>"
                              "</tagdef>",
                              "three"));
    EXPECT_EQ(0, Scan());
    // Cart of "one", cart of "two" and Later of "three". The same id in two packages is no
    // duplicate; only a repeat within one package is refused.
    ASSERT_EQ(3u, registry.Objects.Count());
    const TTagDef* pay = registry.FindTag("pay");
    ASSERT_NE(nullptr, pay);
    // "two" declares a cart of its own, but the one from package "one" was read first and is the
    // one found.
    EXPECT_EQ("one.zcf", Str(pay->Object->Name));
    EXPECT_EQ("two", Str(pay->Package->Id));
    // Pay, the unresolved Early of package "two" and the early of package "three". The unresolved
    // one does not make the later one a duplicate.
    EXPECT_EQ(3u, registry.Tags.Count());
    const TTagDef* early = registry.FindTag("EARLY");
    ASSERT_NE(nullptr, early);
    // Lookup passes over the unresolved tag, although it was stored first and has the same name.
    EXPECT_EQ("three", Str(early->Package->Id));
    EXPECT_EQ("L.1", Str(early->Object->Name));
}

TEST_F(TagPackageFileTest, ReadingADirectoryTwiceRefusesEveryDefinitionAsADuplicate)
{
    Write("a.xml", OnePackage(kCartObject, "<tagdef name=\"T\" objectid=\"Cart\">"
                                           "<method>m</method></tagdef>"));
    EXPECT_EQ(0, Scan());
    // A null directory means the one stored by the previous scan, so the same file is read again.
    EXPECT_EQ(0, registry.ScanDirectory(nullptr));
    // Packages are not checked for repeated ids, so the second reading adds another "shop", while
    // its object and tag are refused.
    EXPECT_EQ(2u, registry.Packages.Count());
    EXPECT_EQ(1u, registry.Objects.Count());
    EXPECT_EQ(1u, registry.Tags.Count());
    EXPECT_TRUE(Logged("Package contains a duplicate -objectid-, 'Cart'"));
    EXPECT_TRUE(Logged("Document contains a duplicate -tag-, 'T'"));
}

TEST_F(TagPackageFileTest, TheScanReadsEveryFileAndReportsWhatItCouldNot)
{
    // Directory given by the registry's stored text.
    EXPECT_EQ(0, registry.ScanDirectory(""));
    // No scan has stored a directory yet, so there is nothing to read: the result is 0 and nothing
    // is logged. This has to come before the scans below, which fill both the stored directory and
    // the log.
    EXPECT_EQ(0, registry.ScanDirectory(nullptr));
    EXPECT_TRUE(log.Text().empty());

    // Missing, empty, and holding only a subdirectory.
    const std::string missing = File("missing");
    EXPECT_EQ(kTagScanNotListed, registry.ScanDirectory(missing.c_str()));
    EXPECT_TRUE(Logged("WARNING    Could not get file information from: " + missing + "/*"));
    // The directory is stored even though it could not be listed, so a later call with null would
    // try it again.
    EXPECT_EQ(missing, Str(registry.Directory));
    std::filesystem::create_directories(File("tags/sub"));
    // The subdirectory does not count as a file. The path is passed with a trailing slash here and
    // without one further down, and both forms work.
    EXPECT_EQ(kTagScanNoFiles, registry.ScanDirectory((File("tags") + "/").c_str()));
    EXPECT_TRUE(Logged("INFO       No Tag Definition files were found"));

    // Two extensions are both read; a file shorter than the header counts
    // as opened and is skipped without a word; an unreadable one is named.
    Write("tags/a.xml", OnePackage(kCartObject, "", "xml"));
    Write("tags/b.txt", OnePackage("", "", "txt"));
    // These 14 characters are fewer than the header has, so the file is left before the header is
    // compared and gives no "Invalid xml header" warning.
    Write("tags/c.tag", "<tagpackages/>");
    // A link to nothing appears in the listing but fails to open. Unlike a file with its
    // permissions removed, it also fails for a user who may read everything.
    std::filesystem::create_symlink(File("nowhere.xml"), File("tags/d.xml"));
    // Marks where the next scan's messages begin, so that the search for "c.tag" covers that scan
    // alone.
    const size_t before = log.Text().size();
    // One file that cannot be opened does not change the result.
    EXPECT_EQ(0, registry.ScanDirectory(File("tags").c_str()));
    ASSERT_EQ(2u, registry.Packages.Count());
    // Files are read in name order, so a.xml comes before b.txt.
    EXPECT_EQ("xml", Str(registry.Packages.At(0)->Id));
    EXPECT_EQ("txt", Str(registry.Packages.At(1)->Id));
    const std::string scanLog = log.Text().substr(before);
    EXPECT_EQ(std::string::npos, scanLog.find("c.tag")) << scanLog;
    EXPECT_NE(std::string::npos,
              scanLog.find("WARNING    Could not open file at location '" + File("tags") +
                           "/d.xml'"));
}

}  // namespace
