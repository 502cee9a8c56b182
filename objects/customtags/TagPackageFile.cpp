// Tag package files: the scan of a custom tag directory and the reader of
// one file into a TCustomTagRegistry.
//
// A file is one XML document in ISO-8859-1 that must start with the line
//   <?xml version="1.0" encoding="ISO-8859-1" ?>
// (its blanks optional, letters in any case) and has the tree
//   tagpackages / packagedef id= author version copyright packagedesc
//     objects / objectdef id= type= systemobject= : name initstring scope
//                                                   user password varname
//     tags / tagdef name= objectid= methodtype= : method encoding tagdesc,
//            then attrdef name= required= : defaultvalue attrdefdesc type
// Each file, package, object, tag and attribute is accepted or refused on
// its own; what was accepted before a refusal stays.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "appfiles/XmlHelpers.h"
#include "base/DiskFile.h"
#include "base/ErrorNumbers.h"
#include "base/Log.h"
#include "dom/Dom.h"
#include "objects/customtags/CustomTagRegistry.h"

namespace {

constexpr int16_t kCorrupt = static_cast<int16_t>(errnum::kFileStructureCorrupt);
constexpr char kCanonicalHeader[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>";
static_assert(sizeof kCanonicalHeader - 1 == kTagFileHeaderLength);
// The header line with its blanks removed.
constexpr char kHeaderWithoutBlanks[] = "<?xmlversion=\"1.0\"encoding=\"ISO-8859-1\"?>";

const char* Str(const CText& text) { return text.IsEmpty() ? "" : text.GetString(); }
const char* File() { return Str(CurrentTagFilePath); }
const char* PackageId() { return Str(CurrentTagPackageId); }

// The first kTagFileHeaderLength bytes, CR, LF and blanks removed, must be
// the header line without its blanks, letter case ignored.
bool IsTagFileHeader(const char* bytes)
{
    std::string kept;
    for (uint32_t i = 0; i < kTagFileHeaderLength; ++i)
        if (bytes[i] != '\r' && bytes[i] != '\n' && bytes[i] != ' ')
            kept.push_back(bytes[i]);
    const std::string_view wanted(kHeaderWithoutBlanks);
    if (kept.size() != wanted.size())
        return false;
    for (size_t i = 0; i < kept.size(); ++i)
        if (UpperCaseChar(kept[i]) != UpperCaseChar(wanted[i]))
            return false;
    return true;
}

// The text of the first child element name: its first child node when that
// is text or CDATA, each LF as CR LF, blanks, tabs, CR and LF trimmed at both
// ends. Empty when there is no such element or no such first child.
CText ChildText(const dom::Element& parent, std::string_view name)
{
    CText text;
    const dom::Element child = FindChildElement(parent, name);
    const dom::Node first = child.getFirstChild();
    const dom::NodeType type = first.getNodeType();
    if (first.IsNull() || (type != dom::kTextNode && type != dom::kCDataNode))
        return text;
    const CText data = first.getData();
    std::string out;
    out.reserve(data.GetCharCount());
    for (uint32_t i = 0; i < data.GetCharCount(); ++i) {
        const char c = data.GetString()[i];
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    text.AssignBytes(out.data(), static_cast<uint32_t>(out.size()));
    text.TrimWhitespace(false);
    text.TrimWhitespace(true);
    return text;
}

// The entries a scan reads, by name: everything but directories and the
// special files (pipes, sockets, devices) a read would block on or misread.
std::vector<std::string> ListEntries(const std::string& directory, bool& listed)
{
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    listed = !error;
    if (!listed)
        return names;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error)
            break;
        std::error_code statusError;
        const std::filesystem::file_status status = it->status(statusError);
        if (std::filesystem::is_directory(status))
            continue;
        if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
            continue;
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

int16_t TCustomTagRegistry::ScanDirectory(const char* directory)
{
    if (directory != nullptr && directory[0] != '\0')
        Directory = directory;
    if (Directory.IsEmpty())
        return 0;
    std::string base(Directory.GetString(), Directory.GetCharCount());
    if (base.back() != '/')
        base.push_back('/');

    bool listed = false;
    const std::vector<std::string> names = ListEntries(base, listed);
    if (!listed) {
        LogTagPackageWarning("Could not get file information from: %s", (base + "*").c_str());
        return kTagScanNotListed;
    }
    bool opened = false;
    for (const std::string& name : names) {
        const CText path((base + name).c_str());
        TDataFile file;
        if (file.Open(&path, kOpenInMemory) != kDiskFileOk) {
            LogTagPackageWarning("Could not open file at location '%s'", path.GetString());
            continue;
        }
        opened = true;
        CurrentTagFilePath = path;
        ReadTagFile(file);
        file.Close();
    }
    if (!opened) {
        if (IsLoggingOn()) {
            LogLinePrefix();
            LogMessage("INFO", "No Tag Definition files were found");
        }
        return kTagScanNoFiles;
    }
    return 0;
}

int16_t TCustomTagRegistry::ReadTagFile(TDataFile& file)
{
    file.SetScramble(false);
    char header[kTagFileHeaderLength];
    int16_t status = file.Seek(0, 0);
    if (status == kDiskFileOk)
        status = file.Read(kTagFileHeaderLength, header);
    if (status != kDiskFileOk)
        return status;
    if (!IsTagFileHeader(header)) {
        LogTagPackageWarning("Invalid xml header in document - '%s'", File());
        return kCorrupt;
    }
    const uint32_t size = file.GetSize();
    std::vector<char> bytes(size);
    status = file.Seek(0, 0);
    if (status == kDiskFileOk)
        status = file.Read(size, bytes.data());
    if (status != kDiskFileOk)
        return status;
    // The header passed, so the first bytes are the Latin-1 declaration in
    // some spelling (letters in any case, blanks left out) and line breaks.
    // The parser gets the declaration in its one well-formed spelling: an
    // upper-case "<?XML" would otherwise not parse.
    std::memcpy(bytes.data(), kCanonicalHeader, kTagFileHeaderLength);
    const std::unique_ptr<dom::Document> document = dom::Document::Parse(bytes.data(), size, false);
    if (document == nullptr) {
        LogTagPackageWarning("Invalid xml document - '%s'", File());
        return kCorrupt;
    }
    ReadTagDocument(document.get());
    return 0;
}

int16_t TCustomTagRegistry::ReadTagDocument(const dom::Document* document)
{
    const dom::Element root = document != nullptr ? document->getDocumentElement() : dom::Element();
    if (root.IsNull()) {
        LogTagPackageWarning("Xml document was empty, '%s'", File());
        return kCorrupt;
    }
    if (!root.getTagName().IsEqualBytesCase("tagpackages", 11, true)) {
        LogTagPackageWarning("Invalid element, expected -tagpackages-, in '%s'", File());
        return kCorrupt;
    }
    return ReadPackages(root);
}

int16_t TCustomTagRegistry::ReadPackages(const dom::Element& root)
{
    CChildElementIterator packages(root, "packagedef");
    dom::Element package = packages.First();
    if (package.IsNull()) {
        LogTagPackageWarning("Invalid element, expected -packagedef-, in '%s'", File());
        return kCorrupt;
    }
    int16_t status = 0;
    for (; !package.IsNull(); package = packages.Next())
        status = ReadPackage(package);
    return status;
}

int16_t TCustomTagRegistry::ReadPackage(const dom::Element& element)
{
    const CText id = element.getAttribute("id");
    if (id.IsEmpty()) {
        LogTagPackageWarning("Packageid was missing in '%s'.", File());
        return kCorrupt;
    }
    CurrentTagPackageId = id;
    auto owned = std::make_unique<TPackageDef>(id, ChildText(element, "author"),
                                               ChildText(element, "version"),
                                               ChildText(element, "copyright"),
                                               ChildText(element, "packagedesc"));
    TPackageDef* package = owned.get();
    AddPackage(owned.release());

    const dom::Element objects = FindChildElement(element, "objects");
    const dom::Element tags = FindChildElement(element, "tags");
    if (objects.IsNull() || tags.IsNull()) {
        LogTagPackageWarning(
            "Document did not contain an -objects- or -tags- element, in '%s' of '%s'.",
            PackageId(), File());
        return kCorrupt;
    }
    // Every object first, so that a tag may use an object declared after it.
    int16_t status = 0;
    CChildElementIterator objectDefs(objects, "objectdef");
    for (dom::Element object = objectDefs.First(); !object.IsNull(); object = objectDefs.Next())
        status = ReadObjectDef(object, package);
    CChildElementIterator tagDefs(tags, "tagdef");
    for (dom::Element tag = tagDefs.First(); !tag.IsNull(); tag = tagDefs.Next())
        status = ReadTagDef(tag, package);
    return status;
}

int16_t TCustomTagRegistry::ReadObjectDef(const dom::Element& element, TPackageDef* package)
{
    const CText id = element.getAttribute("id");
    if (id.IsEmpty()) {
        LogTagPackageWarning("Document did not contain an -objectdef id-, in '%s' of '%s'.",
                             PackageId(), File());
        return kCorrupt;
    }
    const CText type = element.getAttribute("type");
    if (type.IsEmpty()) {
        LogTagPackageWarning("Object id '%s' did not contain a -type-, in '%s' of '%s'.",
                             id.GetString(), PackageId(), File());
        return kCorrupt;
    }
    const CText systemObject = element.getAttribute("systemobject");
    if (FindChildElement(element, "name").IsNull()) {
        LogTagPackageWarning("Object id '%s' did not contain a -name-, in '%s' of '%s'.",
                             id.GetString(), PackageId(), File());
        return kCorrupt;
    }
    auto object = std::make_unique<TObjectDef>(
        id, type, systemObject, ChildText(element, "name"), ChildText(element, "initstring"),
        ChildText(element, "scope"), ChildText(element, "user"), ChildText(element, "password"),
        ChildText(element, "varname"));
    if (!object->Validate()) {
        LogTagPackageWarning("Could not add -objectid- '%s', in '%s'.", id.GetString(), File());
        return kCorrupt;
    }
    if (HasObjectInPackage(id.GetString(), Str(package->Id))) {
        LogTagPackageWarning("Package contains a duplicate -objectid-, '%s' found in '%s' of '%s'.",
                             id.GetString(), PackageId(), File());
        return kCorrupt;
    }
    object->Package = package;
    AddObject(object.release());
    return 0;
}

int16_t TCustomTagRegistry::ReadTagDef(const dom::Element& element, TPackageDef* package)
{
    const CText name = element.getAttribute("name");
    if (name.IsEmpty()) {
        LogTagPackageWarning("Document did not contain a -tag name-, in '%s' of '%s'.",
                             PackageId(), File());
        return kCorrupt;
    }
    const CText objectId = element.getAttribute("objectid");
    if (objectId.IsEmpty()) {
        LogTagPackageWarning("Document did not contain an -objectid- for tag '%s', in '%s' of '%s'.",
                             name.GetString(), PackageId(), File());
        return kCorrupt;
    }
    const CText methodType = element.getAttribute("methodtype");
    // The attributes follow the last of these three that the tag has.
    dom::Element last;
    for (const char* child : {"method", "encoding", "tagdesc"}) {
        const dom::Element found = FindChildElement(element, child);
        if (!found.IsNull())
            last = found;
    }
    auto tag = std::make_unique<TTagDef>(name, objectId, ChildText(element, "method"), methodType,
                                         ChildText(element, "encoding"),
                                         ChildText(element, "tagdesc"));
    for (dom::Node sibling = last.IsNull() ? dom::Node() : last.getNextSibling(); !sibling.IsNull();
         sibling = sibling.getNextSibling()) {
        if (sibling.IsElement() && sibling.getNodeName().IsEqualBytesCase("attrdef", 7, true))
            ReadAttrDef(tag.get(), sibling.AsElement());
    }
    if (!tag->Validate()) {
        LogTagPackageWarning("Could not add tag '%s', in '%s' of '%s'", name.GetString(),
                             PackageId(), File());
        return kCorrupt;
    }
    if (FindTag(name.GetString()) != nullptr) {
        LogTagPackageWarning("Document contains a duplicate -tag-, '%s' found in '%s' of '%s'.",
                             name.GetString(), PackageId(), File());
        return kCorrupt;
    }
    TTagDef* added = tag.release();
    added->Package = package;
    AddTag(added);
    added->Object = FindObjectById(objectId.GetString());
    if (added->Object == nullptr)
        LogTagPackageWarning(
            "Could not find corresponding -objectdef- for tag '%s', in package '%s' of '%s'",
            name.GetString(), PackageId(), File());
    return 0;
}

int16_t TCustomTagRegistry::ReadAttrDef(TTagDef* tag, const dom::Element& element)
{
    const CText name = element.getAttribute("name");
    if (name.IsEmpty()) {
        LogTagPackageWarning(
            "Document has attributes but no -attribute name-, for '%s' tag in '%s' of '%s'.",
            Str(tag->Name), PackageId(), File());
        return kCorrupt;
    }
    auto attribute = std::make_unique<TAttrDef>(
        name, element.getAttribute("required"), ChildText(element, "type"),
        ChildText(element, "defaultvalue"), ChildText(element, "attrdefdesc"));
    if (!attribute->Validate(tag->Name)) {
        LogTagPackageWarning("Could not add -attribure- '%s', in '%s'.", name.GetString(), File());
        return kCorrupt;
    }
    tag->AddAttribute(attribute.release());
    return 0;
}
