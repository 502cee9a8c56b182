// The data-source part of a database action in the application file: the
// shared "DataSource" elements of the XML form with their protected logins,
// and the items of the legacy binary record.
#include "dbactions/DataSourceElement.h"

#include <cstring>
#include <string>

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "base/CipherText.h"
#include "base/Crypto.h"
#include "base/DiskFile.h"
#include "base/EncodeDecode.h"
#include "dbactions/DatabaseAction.h"
#include "platform/Mutex.h"

// Every copy of the program knows these values, so they only keep logins
// from being read at a glance.
const char kBuiltInLoginPassphrase[46] = "Zarvo stored logins: obfuscation, not a lock.";
// Reading a login needs the same vector that wrote it, also under the installation's key, so a
// change here could garble logins already stored.
const unsigned char kBuiltInLoginVector[8] = {0x5A, 0x76, 0x44, 0x53, 0x7E, 0x19, 0xC3, 0x42};
const LoginCipher kDataSourceLoginCipher = {kBuiltInLoginPassphrase, kBuiltInLoginVector};

namespace {

constexpr char kEncryptedBuiltIn[] = "True";
constexpr char kEncryptedInstallation[] = "Installation";

// Modes of FindDataSourceElement.
constexpr int kModeDeployment = 1;
constexpr int kModeDevelopment = 2;

// Legacy items.
constexpr uint32_t kItemKind = FourCharCode("htyp");
constexpr uint32_t kItemName = FourCharCode("dsrc");
constexpr uint32_t kItemHost = FourCharCode("host");
constexpr uint32_t kItemDatabase = FourCharCode("data");
constexpr uint32_t kItemDBMS = FourCharCode("dbms");
constexpr uint32_t kItemDeploymentUser = FourCharCode("user");
constexpr uint32_t kItemDeploymentPassword = FourCharCode("pass");
constexpr uint32_t kItemUser = FourCharCode("dusr");
constexpr uint32_t kItemPassword = FourCharCode("dpas");

Mutex g_loginKeyMutex;
// Empty while no installation key is set.
std::string g_loginKey GUARDED_BY(g_loginKeyMutex);

// Returns a copy, so that the mutex is released before any cipher work and a later
// SetDataSourceLoginKey cannot change a key in use.
std::string LoginKey()
{
    MutexLock hold(g_loginKeyMutex);
    return g_loginKey;
}

// The login of a "DataSource" element's "UserInfo", when it has one.
bool ReadLogin(const dom::Element& source, CText& user, CText& password)
{
    dom::Element info = FindChildElement(source, "UserInfo");
    // Without a login both outputs stay as they were; the result tells ReadXML not to set them.
    if (info.IsNull())
        return false;
    const LoginProtection protection = LoginProtectionOf(info.getAttribute("Encrypted"));
    CText text;
    ReadChildElementText(info, "UserName", text);
    user = UnprotectLoginText(text, protection);
    ReadChildElementText(info, "Password", text);
    password = UnprotectLoginText(text, protection);
    return true;
}

// One "DataSource" element's texts as the comparisons read them.
struct StoredSource {
    CText type, dsn, dbms, host, database, user, password;
};

// false without a "UserInfo" child.
bool ReadStoredSource(const dom::Element& element, StoredSource& out)
{
    ReadChildElementText(element, "DSType", out.type);
    ReadChildElementText(element, "DSN", out.dsn);
    ReadChildElementText(element, "DBMS", out.dbms);
    ReadChildElementText(element, "Host", out.host);
    ReadChildElementText(element, "Database", out.database);
    return ReadLogin(element, out.user, out.password);
}

// The "UserInfo" element of a login, appended to parent.
void WriteUserInfo(dom::Document& document, dom::Element parent, const CText& user,
                   const CText& password)
{
    // One "Encrypted" attribute covers both texts, and it can be written only after
    // ProtectLoginText has told which protection it used. The value given to protection beforehand
    // is replaced.
    dom::Element info = document.createElement("UserInfo");
    if (info.IsNull())
        return;
    parent.appendChild(info);
    LoginProtection protection = LoginProtection::BuiltIn;
    CText storedUser = ProtectLoginText(user, protection);
    CText storedPassword = ProtectLoginText(password, protection);
    info.setAttribute("Encrypted", CText(LoginProtectionAttribute(protection)));
    WriteTextElement(document, info, "UserName", storedUser);
    WriteTextElement(document, info, "Password", storedPassword);
}

// The identifier of a new element of list: base, and "." with the number
// of list's child nodes when it has any.
CText NewIdentifier(const dom::Element& list, const CText& base)
{
    // For base "sales" an empty list gives "sales", a list with 3 child nodes "sales.3".
    // BeforeFirstDot takes the number off again when an element is looked up.
    CText id(base);
    const size_t children = list.getChildNodes().size();
    if (children > 0) {
        id.AppendChar('.');
        id.AppendULong(static_cast<uint32_t>(children));
    }
    return id;
}

// The first "." and what follows it cut off.
CText BeforeFirstDot(const CText& text)
{
    // "sales.3" gives "sales"; a text without a dot comes back whole.
    const char* s = text.GetString();
    const void* dot = std::memchr(s, '.', text.GetCharCount());
    if (dot == nullptr)
        return text;
    CText head;
    head.AssignBytes(s, static_cast<uint32_t>(static_cast<const char*>(dot) - s));
    return head;
}

}  // namespace

// ---- Ciphers and stored logins ------------------------------------------------

void EncipherWithPassphrase(unsigned char* buffer, std::size_t length, const unsigned char iv[8],
                            const char* passphrase)
{
    EncryptBufferWithPassphrase(buffer, length, iv, passphrase, false);
}

// Works in place and undoes EncipherWithPassphrase when given the same vector and passphrase; the
// caller here pads the buffer to whole blocks of 8 bytes.
void DecipherWithPassphrase(unsigned char* buffer, std::size_t length, const unsigned char iv[8],
                            const char* passphrase)
{
    DecryptBufferWithPassphrase(buffer, length, iv, passphrase, false);
}

void StripIdentifierCharacters(CText& text)
{
    text.FilterChars("<>@/", true);
}

// Holds for logins read or written from now on. With an empty key new logins use the built-in
// passphrase, and those marked Installation read as empty.
void SetDataSourceLoginKey(const CText& key)
{
    MutexLock hold(g_loginKeyMutex);
    g_loginKey.assign(key.GetString(), key.GetCharCount());
}

LoginProtection LoginProtectionOf(const CText& encryptedAttribute)
{
    // Exact spelling: "TRUE" has always meant a login written as it is.
    if (SameBytes(encryptedAttribute, CText(kEncryptedBuiltIn)))
        return LoginProtection::BuiltIn;
    if (SameBytes(encryptedAttribute, CText(kEncryptedInstallation)))
        return LoginProtection::Installation;
    // Any other text, unknown words included, means the login is taken as it stands.
    return LoginProtection::Plain;
}

const char* LoginProtectionAttribute(LoginProtection protection)
{
    switch (protection) {
    case LoginProtection::BuiltIn: return kEncryptedBuiltIn;
    case LoginProtection::Installation: return kEncryptedInstallation;
    case LoginProtection::Plain: break;
    }
    return "";
}

// Pads to whole blocks of 8, enciphers and then URL-encodes, as raw cipher bytes cannot stand in
// XML text. protection is output only and tells which key was used: the installation's when set,
// else the built-in passphrase.
CText ProtectLoginText(const CText& text, LoginProtection& protection, const LoginCipher& builtIn)
{
    const std::string key = LoginKey();
    protection = key.empty() ? LoginProtection::BuiltIn : LoginProtection::Installation;
    std::string bytes(text.GetString(), text.GetCharCount());
    // Line feeds fill the last block: "admin" has 5 bytes and gets 3; a text of 8 gets none, and
    // an empty one stays empty.
    while (bytes.size() % 8 != 0)
        bytes.push_back('\n');
    EncipherWithPassphrase(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(),
                           builtIn.vector, key.empty() ? builtIn.passphrase : key.c_str());
    CText stored;
    stored.AssignBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    TEncodeDecode(&stored).Encode(TEncodeDecode::kUrl);
    return stored;
}

// Undoes ProtectLoginText in reverse order: URL decoding, deciphering, padding off. The protection
// must be the one stored with the text, since it selects the key.
CText UnprotectLoginText(const CText& stored, LoginProtection protection, const LoginCipher& builtIn)
{
    if (protection == LoginProtection::Plain)
        return stored;
    std::string key = protection == LoginProtection::Installation ? LoginKey() : builtIn.passphrase;
    // A login under an installation key that is not set here cannot be read; an empty text is
    // given instead of a garbled one.
    if (key.empty())
        return CText();
    CText decoded(stored);
    TEncodeDecode(&decoded).Decode(TEncodeDecode::kUrl);
    const size_t length = decoded.GetCharCount();
    // The cipher works on whole blocks: a damaged text whose length is not
    // one is deciphered in a buffer padded to the next block, never past
    // the end of the text.
    std::string bytes(decoded.GetString(), length);
    // 13 bytes give (13 + 7) / 8 * 8 = 16, 16 stay 16 and 0 stays 0.
    bytes.resize((length + 7) / 8 * 8, '\0');
    DecipherWithPassphrase(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(),
                           builtIn.vector, key.c_str());
    // The bytes added here go first, then the line feeds that ProtectLoginText put on; the other
    // way round, the added bytes would hide them.
    bytes.resize(length);
    while (!bytes.empty() && bytes.back() == '\n')
        bytes.pop_back();
    CText plain;
    plain.AssignBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return plain;
}

// ---- XML form -------------------------------------------------------------------

dom::Element TSourceSpecification::FindDataSourceElement(const dom::Node& node,
                                                         std::string_view attribute,
                                                         const CText& identifier, int mode)
{
    // Walks node and what is below it; a null node ends the walk at once with a null element.
    for (dom::Node current = node; current; current = dom::NextInSubtree(current, node)) {
        dom::Element element = current.AsElement();
        if (element.IsNull() || !element.hasAttribute(attribute))
            continue;
        // "sales" and "sales.3" both fit the identifier "sales", so the contents have to decide
        // between them.
        if (!SameBytes(BeforeFirstDot(element.getAttribute(attribute)), identifier))
            continue;
        // Comes last because it deciphers the element's login.
        if (MatchesDataSourceElement(element, mode))
            return element;
    }
    return dom::Element();
}

// Compares the element's texts with Reference, logins in plain form. The comparisons must mirror
// what WriteDataSourceElement writes in the same mode; otherwise equal sources would get new
// elements. An element without a login never fits.
bool TSourceSpecification::MatchesDataSourceElement(const dom::Element& element, int mode) const
{
    StoredSource stored;
    if (!ReadStoredSource(element, stored))
        return false;
    const DataSourceRef& r = Reference;
    if (mode == kModeDevelopment) {
        const uint32_t kind = SourceKindFromTypeName(stored.type, false);
        // Kind 0 is an unknown type name and must not match a Reference whose Kind is 0 too.
        return kind != 0 && kind == r.Kind && stored.dsn.IsEqualText(r.DataSourceName) &&
               stored.dbms.IsEqualText(r.DBMS) && stored.host.IsEqualText(r.Host) &&
               stored.database.IsEqualText(r.Database) && stored.user.IsEqualText(r.UserName) &&
               stored.password.IsEqualText(r.Password);
    }
    if (mode == kModeDeployment) {
        // The deployment side has no DSN or DBMS of its own: its host stands for the DSN and its
        // database for the DBMS.
        return stored.type.IsEqualText(r.DeploymentType) &&
               stored.dsn.IsEqualText(r.DeploymentHost) &&
               stored.dbms.IsEqualText(r.DeploymentDatabase) &&
               stored.host.IsEqualText(r.DeploymentHost) &&
               stored.database.IsEqualText(r.DeploymentDatabase) &&
               stored.user.IsEqualText(r.DeploymentUserName) &&
               stored.password.IsEqualText(r.DeploymentPassword);
    }
    return false;
}

// Returns the ID of a matching element or of a new one, so actions with the same source share one
// entry. An empty text means that no element could be created.
CText TSourceSpecification::WriteDataSourceElement(TXmlActionContext& context,
                                                   const CText& identifierBase, int mode)
{
    dom::Element list = context.dataSources;
    dom::Element found = FindDataSourceElement(list, "ID", identifierBase, mode);
    if (!found.IsNull())
        return found.getAttribute("ID");

    dom::Document& document = context.document;
    dom::Element source = document.createElement("DataSource");
    if (source.IsNull())
        return CText();
    const DataSourceRef& r = Reference;
    if (mode == kModeDevelopment) {
        if (const char* type = SourceKindTypeName(r.Kind))
            WriteTextElement(document, source, "DSType", CText(type));
        WriteTextElement(document, source, "DSN", r.DataSourceName);
        WriteTextElement(document, source, "DBMS", r.DBMS);
        WriteTextElement(document, source, "Host", r.Host);
        WriteTextElement(document, source, "Database", r.Database);
        WriteUserInfo(document, source, r.UserName, r.Password);
    } else {
        WriteTextElement(document, source, "DSType", r.DeploymentType);
        WriteTextElement(document, source, "DSN", r.DeploymentHost);
        WriteTextElement(document, source, "DBMS", r.DeploymentDatabase);
        WriteTextElement(document, source, "Host", r.DeploymentHost);
        WriteTextElement(document, source, "Database", r.DeploymentDatabase);
        WriteUserInfo(document, source, r.DeploymentUserName, r.DeploymentPassword);
    }
    // Numbered before the append: the first element of a list gets plain "sales", and one added to
    // a list with a single child gets "sales.1". Counted afterwards, both numbers would be one
    // higher.
    CText id = NewIdentifier(list, identifierBase);
    source.setAttribute("ID", id);
    list.appendChild(source);
    return id;
}

dom::Element TSourceSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    if (element.IsNull())
        return element;
    if (UsesDevelopment())
        element.setAttribute("UseDevelopmentDataSource", CText("TRUE"));
    // Without a list to hold them the action names no data-source elements.
    const bool haveList = !context.dataSources.IsNull();

    CText developmentId;
    if (haveList && !Reference.DataSourceName.IsEmpty())
        developmentId = WriteDataSourceElement(context, Reference.DataSourceName, kModeDevelopment);
    // Written even when empty: ReadXML takes an empty DSID as an action without a data source.
    element.setAttribute("DSID", developmentId);

    CText deploymentBase(Reference.DeploymentHost);
    // The filter works on a copy, so it shapes only the ID; DeploymentHost itself goes into the
    // element in full.
    StripIdentifierCharacters(deploymentBase);
    CText deploymentId;
    if (haveList && !deploymentBase.IsEmpty())
        deploymentId = WriteDataSourceElement(context, deploymentBase, kModeDeployment);
    element.setAttribute("DeploymentDSID", deploymentId);

    return TQuerySpecification::WriteXML(context, element);
}

dom::Element TSourceSpecification::WriteNamedElement(TXmlActionContext& context,
                                                     dom::Element element,
                                                     std::string_view elementName)
{
    element = OwnActionElement(context, element, elementName);
    if (element.IsNull())
        return element;
    // The qualified call runs this class's WriteXML even when a derived class overrides it; a
    // virtual call from such an override would come back here without end.
    return TSourceSpecification::WriteXML(context, element);
}

// Reads the references back through the data sources of context. A DSID that names no element, or
// one without a DSType, is refused as a corrupt structure, and so is a DeploymentDSID that names
// none. Reference may have been filled in part by then.
int16_t TSourceSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    const CText dsid = element.getAttribute("DSID");
    const CText use = element.getAttribute("UseDevelopmentDataSource");
    const bool useAbsent = use.IsEmpty();
    // Letter case does not count here, unlike in "Encrypted": WriteXML writes "TRUE". An absent
    // attribute gives 0 for now and is looked at again below.
    Reference.UseDevelopmentDataSource = !useAbsent && use.IsEqualString("True") ? 1 : 0;
    // Without a development source, DeploymentDSID is not looked at.
    if (dsid.IsEmpty())
        return TQuerySpecification::ReadXML(context, element);

    dom::Element development = context.FindDataSource(dsid);
    if (development.IsNull())
        return kErrorCorruptStructure;
    CText text;
    ReadChildElementText(development, "DSType", text);
    if (text.IsEmpty())
        return kErrorCorruptStructure;
    // An unknown type name keeps the Kind already there.
    if (const uint32_t kind = SourceKindFromTypeName(text, true))
        Reference.Kind = kind;
    ReadChildElementText(development, "DSN", Reference.DataSourceName);
    ReadChildElementText(development, "DBMS", Reference.DBMS);
    ReadChildElementText(development, "Host", Reference.Host);
    ReadChildElementText(development, "Database", Reference.Database);
    CText user, password;
    if (ReadLogin(development, user, password)) {
        Reference.SetUserName(user);
        Reference.SetPassword(password);
    }

    const CText deploymentId = element.getAttribute("DeploymentDSID");
    if (deploymentId.IsEmpty()) {
        // Files without the switch knew only the development data source.
        if (useAbsent)
            Reference.UseDevelopmentDataSource = 1;
        return TQuerySpecification::ReadXML(context, element);
    }
    dom::Element deployment = context.FindDataSource(deploymentId);
    if (deployment.IsNull())
        return kErrorCorruptStructure;
    // "DSN" and "DBMS" are not read, as WriteDataSourceElement fills them from the same host and
    // database.
    ReadChildElementText(deployment, "DSType", Reference.DeploymentType);
    ReadChildElementText(deployment, "Host", Reference.DeploymentHost);
    ReadChildElementText(deployment, "Database", Reference.DeploymentDatabase);
    if (ReadLogin(deployment, user, password)) {
        Reference.SetDeploymentUserName(user);
        Reference.SetDeploymentPassword(password);
    }
    return TQuerySpecification::ReadXML(context, element);
}

// ---- Legacy binary items --------------------------------------------------------

int16_t TSourceSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                                uint32_t length)
{
    // Takes one item per call, chosen by its tag, and leaves tags it does not know to the base
    // class.
    if (stream == nullptr)
        return kErrorNoStream;
    DataSourceRef& r = Reference;
    if (tag == kItemKind) {
        uint32_t kind = 0;
        const int16_t status = stream->ReadLong(tag, offset, length, &kind);
        if (status != kDiskFileOk)
            return status;
        r.Kind = kind;
        if (const char* type = SourceKindTypeName(kind))
            r.DeploymentType = type;
        return kAppFileOk;
    }
    const bool login = tag == kItemDeploymentUser || tag == kItemDeploymentPassword ||
                       tag == kItemUser || tag == kItemPassword;
    if (!login && tag != kItemName && tag != kItemHost && tag != kItemDatabase &&
        tag != kItemDBMS)
        return TQuerySpecification::ReadBinarySection(stream, tag, offset, length);
    // Checked before the read, so that a damaged record cannot ask for bytes past the stream's
    // end.
    if (!FitsInStream(stream, offset, length))
        return kDiskFileFailure;
    CCipherText text;
    const int16_t status = stream->ReadText(tag, offset, length, &text);
    if (status != kDiskFileOk)
        return status;
    if (login) {
        // Login items are stored scrambled; the cut at the first NUL makes sense only on the
        // readable text, so it comes second.
        text.Decrypt(CCipherText::kBitRoll, nullptr);
        CutAtFirstNul(text);
    }
    // The legacy form has one data source: its items fill the deployment
    // fields too, so that a record whose logins differ still connects.
    switch (tag) {
    // Name and host both fill DeploymentHost, database and DBMS both DeploymentDatabase; the item
    // read last wins.
    case kItemName: r.DataSourceName = text; r.DeploymentHost = text; break;
    case kItemHost: r.Host = text; r.DeploymentHost = text; break;
    case kItemDatabase: r.Database = text; r.DeploymentDatabase = text; break;
    case kItemDBMS: r.DBMS = text; r.DeploymentDatabase = text; break;
    case kItemDeploymentUser: r.DeploymentUserName = text; break;
    case kItemDeploymentPassword: r.DeploymentPassword = text; break;
    case kItemUser: r.UserName = text; break;
    default: r.Password = text; break;
    }
    // Runs after each login item, since items come one at a time and any of them may be the last.
    if (login)
        r.SetUseDevelopmentFromLogins();
    return kAppFileOk;
}

// Writes the items one after another from offset and enters each in map. offset moves past every
// item, so the base class continues where these end: an item of 4 bytes at 100 puts the next at
// 104.
int16_t TSourceSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                  std::vector<TSectionMapEntry>* map)
{
    if (stream == nullptr || map == nullptr)
        return kDiskFileFailure;
    const DataSourceRef& r = Reference;
    uint32_t length = 0;
    stream->WriteLong(kItemKind, offset, &length, &r.Kind);
    AddSectionMapEntry(*map, kItemKind, offset, length);
    offset += length;
    auto writeText = [&](uint32_t tag, const CText& source, bool scrambled) {
        // An empty text gets no item and no map entry.
        if (source.IsEmpty())
            return;
        // A copy, because the scrambling works in place and Reference must keep the plain text.
        CCipherText text(source);
        if (scrambled)
            text.Encrypt(CCipherText::kBitRoll, nullptr);
        stream->WriteText(tag, offset, &length, &text, true);
        AddSectionMapEntry(*map, tag, offset, length);
        offset += length;
    };
    writeText(kItemName, r.DataSourceName, false);
    writeText(kItemHost, r.Host, false);
    writeText(kItemDatabase, r.Database, false);
    writeText(kItemDeploymentUser, r.DeploymentUserName, true);
    writeText(kItemDeploymentPassword, r.DeploymentPassword, true);
    writeText(kItemDBMS, r.DBMS, false);
    writeText(kItemUser, r.UserName, true);
    writeText(kItemPassword, r.Password, true);
    return TQuerySpecification::WriteBinarySections(stream, offset, map);
}
