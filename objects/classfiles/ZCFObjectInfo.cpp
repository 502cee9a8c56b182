// The class-file handler's description and the class-file picker.
#include "objects/classfiles/ZCFObjectInfo.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/Keywords.h"
#include "objects/classfiles/ClassFileLoaders.h"
#include "objects/classfiles/ZCFEntryPoints.h"

namespace {

// The process-wide names of the handler, read on the first construction
// (during start-up, on one thread).
struct HandlerTexts {
    // The empty strings keep the three fields non-null before the lookups have filled them.
    const char* name = "";
    const char* shortName = "";
    const char* description = "";
};

// The static local is built on the first call, so it is ready whichever code asks first. The
// constructor of TZCFObjectInfo writes through the reference and the getters read the same struct.
HandlerTexts& Texts()
{
    static HandlerTexts texts;
    return texts;
}

}  // namespace

// ----- TZCFClassFilePicker -----

void TZCFClassFilePicker::AddClassFile(const char* path)
{
    if (path == nullptr || m_list == nullptr)
        return;
    const std::string text(path);
    // Shorter names cannot hold the extension, and size() - 3 would wrap around to a huge offset.
    if (text.size() < 3)
        return;
    const std::string extension = text.substr(text.size() - 3);
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (upper(extension[0]) != 'Z' || upper(extension[1]) != 'C' || upper(extension[2]) != 'F')
        return;

    // The record belongs to the list from push_back on and is deleted with it by FreeObjectList.
    auto* record = new MetaObj::CAddObjectInfo;
    // For "shop/Cart.zcf" the directory becomes "shop", the identity's path "Cart.zcf" and the
    // name "Cart". The identity holds the bare file name, so a caller that needs the full path has
    // to combine it with the record's directory.
    const size_t slash = text.rfind('/');
    const std::string fileName = slash == std::string::npos ? text : text.substr(slash + 1);
    if (slash != std::string::npos)
        record->directory = text.substr(0, slash).c_str();
    record->identity.SetHandlerName(kClassFileHandlerShortName);
    record->identity.SetPath(fileName.c_str());
    // Cutting at the last dot keeps earlier ones: "Cart.v2.zcf" is named "Cart.v2".
    const size_t dot = fileName.rfind('.');
    record->name = (dot == std::string::npos ? fileName : fileName.substr(0, dot)).c_str();
    // The icons would come from the environment's module; the server's
    // environment names none and this platform has no icon resources.
    m_list->push_back(record);
}

bool TZCFClassFilePicker::Run()
{
    (void)m_ownerWindow;
    (void)m_singleChoice;
    if (m_list == nullptr)
        return false;
    // No file-open dialog can be shown here: the choice counts as cancelled.
    return false;
}

// ----- TZCFObjectInfo -----

TZCFObjectInfo::TZCFObjectInfo()
{
    // Initialising a static runs the lambda once, even if several threads construct descriptions
    // together; later constructions skip the lookups.
    static const bool loaded = [] {
        HandlerTexts& texts = Texts();
        LookupKeywordText(kKeywordClassFileHandler, 1, &texts.name);
        LookupKeywordText(kKeywordClassFileHandler, 2, &texts.shortName);
        LookupKeywordText(kKeywordClassFileHandler, 3, &texts.description);
        return true;
    }();
    (void)loaded;
}

const char* TZCFObjectInfo::GetName() { return Texts().name; }
const char* TZCFObjectInfo::GetShortName() { return Texts().shortName; }
const char* TZCFObjectInfo::GetDescription() { return Texts().description; }

MetaObj::Status TZCFObjectInfo::BrowseForObject(uint32_t ownerWindow,
                                                MetaObj::CObjectRecordList*& found)
{
    // The list is made before the picker runs, so the caller has one to free even when the answer
    // is 0.
    if (found == nullptr)
        found = new MetaObj::CObjectRecordList;
    TZCFClassFilePicker picker(ownerWindow, found, false);
    return picker.Run() ? 1 : 0;
}

MetaObj::Status TZCFObjectInfo::ScanForObjects(const char* places,
                                               MetaObj::CObjectRecordList*& found)
{
    // Returning before the list is made leaves found as it was, null included. Further on, a list
    // passed in is appended to, not replaced.
    if (places == nullptr || places[0] == '\0')
        return 0;
    if (found == nullptr)
        found = new MetaObj::CObjectRecordList;
    TZCFClassFilePicker picker(0, found, false);
    for (const CText& piece : SplitSearchPath(CText(places))) {
        const std::string path(piece.GetString(), piece.GetCharCount());
        // The error_code overloads report failures without throwing; a place that cannot be
        // examined counts as missing and the scan goes on with the next one.
        std::error_code error;
        if (!std::filesystem::exists(path, error))
            continue;
        // is_directory follows links, so a linked directory named directly in places is searched,
        // unlike one met inside ScanDirectory. A file still has to pass the extension test of
        // AddClassFile.
        if (std::filesystem::is_directory(path, error))
            ScanDirectory(piece, picker);
        else
            picker.AddClassFile(path.c_str());
    }
    // The answer says that the scan ran, not that it found something; the list may be empty.
    return 1;
}

MetaObj::Status TZCFObjectInfo::SelectObject(uint32_t ownerWindow, CWideText& identity)
{
    // A temporary list for this call: the identity text must be assigned before FreeObjectList
    // deletes the record it comes from. Without a choice, identity is left untouched.
    auto* chosen = new MetaObj::CObjectRecordList;
    TZCFClassFilePicker picker(ownerWindow, chosen, true);
    const bool picked = picker.Run() && !chosen->empty();
    if (picked)
        identity.AssignNarrow(chosen->front()->identity.GetText().GetString());
    FreeObjectList(chosen);
    return picked ? 1 : 0;
}

void TZCFObjectInfo::FreeTextBufferList(MetaObj::CTextBufferList* list)
{
    if (list == nullptr)
        return;
    // The buffers must come from new[], as they are released with delete[].
    for (char* buffer : *list)
        delete[] buffer;
    delete list;
}

void TZCFObjectInfo::FreeObjectList(MetaObj::CObjectRecordList* list)
{
    if (list == nullptr)
        return;
    for (MetaObj::CAddObjectInfo* record : *list)
        delete record;
    delete list;
}

// Reads the whole directory into entries first and only then recurses, so the iterator is already
// closed during the descent and deep trees do not hold a handle per level.
void TZCFObjectInfo::ScanDirectory(const CText& directory, TZCFClassFilePicker& picker)
{
    std::string base(directory.GetString(), directory.GetCharCount());
    if (base.empty() || base.back() != '/')
        base.push_back('/');
    std::error_code error;
    // (name, a directory to descend into)
    std::vector<std::pair<std::string, bool>> entries;
    // A directory that cannot be opened yields no entries. An error while advancing ends the loop,
    // and the entries read up to then are still processed.
    for (std::filesystem::directory_iterator it(base, error), end; !error && it != end;
         it.increment(error)) {
        // A link to a directory is not followed: links may form a cycle.
        std::error_code kind;
        const bool descend = it->is_directory(kind) && !it->is_symlink(kind);
        entries.emplace_back(it->path().filename().string(), descend);
    }
    // The directory's own order is arbitrary; listings come out the same
    // every time.
    std::sort(entries.begin(), entries.end());
    // Files and subdirectories share one order: with "a.zcf", "b" and "c.zcf", the files below "b"
    // are listed between the other two.
    for (const auto& [name, descend] : entries) {
        const std::string path = base + name;
        if (descend)
            ScanDirectory(CText(path.c_str()), picker);
        else
            picker.AddClassFile(path.c_str());
    }
}
