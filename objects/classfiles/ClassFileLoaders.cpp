// The class loaders of the class-file handler and the handler's own
// loading operations (LoadClass, UnloadClass, FindMethod).
#include "objects/classfiles/ClassFileLoaders.h"

#include <string_view>

#include "appfiles/AppFileErrors.h"
#include "appfiles/ClassDef.h"
#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/ZarvoFile.h"
#include "base/DiskFile.h"
#include "objects/classfiles/ZCFEntryPoints.h"
#include "objects/metaobj/ObjectIdentity.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "threads/Threads.h"

namespace {

// The request thread the caller runs on, or null.
TQueryThread* CurrentRequest() { return dynamic_cast<TQueryThread*>(TThread::Current()); }

}  // namespace

// Each pass takes the text from start up to the next ";" or the end. "a/;;b/" gives "a/" from 0 to
// 2, nothing from 3 to 3, and "b/" from 4 to 6. Blanks around a piece stay part of it.
std::vector<CText> SplitSearchPath(const CText& text)
{
    std::vector<CText> pieces;
    const std::string_view all(text.GetString(), text.GetCharCount());
    size_t start = 0;
    // The bound includes all.size() because a trailing ";" leaves start exactly there; that pass
    // finds an empty piece, drops it and moves start past the end. An empty text takes the same
    // single pass.
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string_view::npos)
            end = all.size();
        if (end > start) {
            CText piece;
            piece.AssignBytes(all.data() + start, static_cast<uint32_t>(end - start));
            pieces.push_back(piece);
        }
        start = end + 1;
    }
    return pieces;
}

// ----- TZCFObject::ClassFileLoader -----

void TZCFObject::ClassFileLoader::ReadIdentity(const CObjectIdentity& identity)
{
    className = identity.GetAttributeValue("Class");
    fileName = identity.GetPath();
    developmentPath = identity.GetAttributeValue("DevPath");
}

// A null file is an ordinary case: the loading code calls this straight after a read attempt, so
// one null answer covers both a file that was not read and a file without the class.
TClassDef* TZCFObject::ClassFileLoader::ClassInFile()
{
    if (file == nullptr)
        return nullptr;
    if (className.IsEmpty())
        file->GetFirstClassName(className);
    return file->FindClass(className);
}

// ----- TZCFObject::LoadFromQueryThread -----

TZCFObject::LoadFromQueryThread::LoadFromQueryThread(TQueryThread* thread)
    : m_thread(thread), m_server(thread != nullptr ? thread->Server() : nullptr)
{
    CText text;
    if (TQueryApplication* app = thread->Server())
        // The server's setting alone: a page's variable of that name would
        // choose which files become classes.
        app->GetVariableText(thread, CText("ZCFSearchPath"), CText(kSystemScopeKey), text);
    // "x/;y/" and the file name "f" give the candidates "x/f", "y/f" and "f". Nothing puts a
    // separator between piece and name, so a piece that is a directory must end with its own "/".
    // An empty text leaves just the bare name.
    searchPath = SplitSearchPath(text);
    // The file name alone is the last candidate.
    searchPath.emplace_back();
}

TZCFObject::LoadFromQueryThread::~LoadFromQueryThread() { Unload(); }

TZarvoFile* TZCFObject::LoadFromQueryThread::LoadCandidate()
{
    const uint32_t errorsBefore = m_thread->GetErrorCount();
    TZarvoFile* found = m_thread->LoadApplicationFileRelative(candidatePath, fileDirectory);
    if (found == nullptr) {
        // Most candidates of a search path do not exist; only a file that
        // exists and does not read is worth an error.
        for (uint32_t i = m_thread->GetErrorCount(); i > errorsBefore; --i) {
            // Going from the newest record down keeps the indexes still to visit valid when
            // RemoveAt takes one out. With 2 errors before the attempt and 4 after it, indexes 3
            // and 2 are looked at, while 0 and 1 stay untouched.
            const ErrorRecord* record = m_thread->errors.RecordAt(i - 1);
            if (record != nullptr && record->number1 == kErrorFileOpen)
                m_thread->errors.RemoveAt(i - 1);
        }
    }
    return found;
}

TClassDef* TZCFObject::LoadFromQueryThread::Load(const CObjectIdentity& identity)
{
    // Application files are loaded under the global lock, which the request
    // normally holds already.
    GlobalLockHolder hold;
    ReadIdentity(identity);
    for (const CText& entry : searchPath) {
        candidatePath = entry;
        candidatePath.AppendText(fileName);
        if (m_thread->GetLoggingLevel() >= 2) {
            CText row("[Thread] Looking for class ");
            row.AppendText(className);
            row.AppendString(" in ");
            row.AppendText(candidatePath);
            m_thread->AddDebugRow(row);
        }
        file = LoadCandidate();
        if (TClassDef* found = ClassInFile())
            return found;
        // The loader holds one file at a time, so a file without the class goes back before the
        // next pass overwrites the pointer. With nothing loaded this just empties the texts.
        Unload();
    }
    return nullptr;
}

// A second call finds file null and releases nothing. That matters because UnloadClass calls this
// and then destroys the loader, whose destructor calls it again.
void TZCFObject::LoadFromQueryThread::Unload()
{
    // An instance may be released off any request (the stores let go of
    // their variables when the server object goes), so the lock is taken
    // here.
    GlobalLockHolder hold;
    if (file != nullptr) {
        if (m_server != nullptr)
            m_server->ReleaseApplicationFile(file);
    }
    file = nullptr;
    candidatePath.Empty();
    fileDirectory.Empty();
}

// ----- TZCFObject::LoadManually -----

TZCFObject::LoadManually::LoadManually() { searchPath = ZCFClassSearchPaths(); }

TZCFObject::LoadManually::~LoadManually() { Unload(); }

std::unique_ptr<TZarvoFile> TZCFObject::LoadManually::ReadClassFile(const CText& path,
                                                                   CText& directory)
{
    const int32_t slash = path.Find("/", static_cast<int32_t>(path.GetCharCount()), -1);
    // "/srv/cls/f" has its last "/" at index 8, so directory becomes the first 9 characters,
    // "/srv/cls/". Without a "/" it becomes empty.
    directory = slash >= 0 ? path.Left(static_cast<uint32_t>(slash) + 1) : CText();
    TDataFile stream;
    if (stream.Open(&path, kOpenInMemory) != kDiskFileOk)
        return nullptr;
    auto read = std::make_unique<TZarvoFile>(kFileKindClass);
    TQuerySpecificationServer factory;
    const int16_t status = read->ReadFile(&stream, &factory, nullptr, true, true);
    stream.Close();
    if (status != kAppFileOk)
        return nullptr;
    return read;
}

TClassDef* TZCFObject::LoadManually::TryDirectory(const CText& directory)
{
    candidatePath = directory;
    if (candidatePath.IsEmpty() || candidatePath.GetString()[candidatePath.GetCharCount() - 1] != '/')
        candidatePath.AppendChar('/');
    candidatePath.AppendText(fileName);
    // m_owned keeps the file alive, while file is the plain pointer that ClassInFile and GetFile
    // work with. The two must change together, here and in Unload.
    m_owned = ReadClassFile(candidatePath, fileDirectory);
    file = m_owned.get();
    if (TClassDef* found = ClassInFile())
        return found;
    Unload();
    return nullptr;
}

TClassDef* TZCFObject::LoadManually::Load(const CObjectIdentity& identity)
{
    // Reached off any request through the handler interface; reading an
    // application file needs the lock.
    GlobalLockHolder hold;
    ReadIdentity(identity);
    if (!developmentPath.IsEmpty()) {
        if (TClassDef* found = TryDirectory(developmentPath))
            return found;
    }
    for (const CText& entry : searchPath) {
        if (TClassDef* found = TryDirectory(entry))
            return found;
    }
    return nullptr;
}

// Destroying the file also ends the class definition that Load returned, so a holder of that
// pointer must drop it; UnloadClass does so by clearing m_class.
void TZCFObject::LoadManually::Unload()
{
    m_owned.reset();
    file = nullptr;
    candidatePath.Empty();
    fileDirectory.Empty();
}

// ----- TZCFObject: loading -----

MetaObj::Status TZCFObject::LoadClass()
{
    // The state is not changed here: CreateObject and BindClass move it on after success, and both
    // fill m_identity before they call.
    if (m_state != kUnbound)
        return MetaObj::kStatusBadState;
    if (TQueryThread* request = CurrentRequest())
        m_loader = std::make_unique<LoadFromQueryThread>(request);
    else
        m_loader = std::make_unique<LoadManually>();
    m_class = m_loader->Load(m_identity);
    if (m_class == nullptr) {
        UnloadClass();
        return MetaObj::kStatusNotFound;
    }
    return MetaObj::kStatusOk;
}

void TZCFObject::UnloadClass()
{
    if (m_loader != nullptr) {
        m_loader->Unload();
        m_loader.reset();
    }
    m_class = nullptr;
}

// The two fixed names are answered before the method list is searched, so an ordinary method of
// the same name is not reached through here. Case counts for them. The pointer leads into the
// loaded file and lasts until UnloadClass.
TMethodDef* TZCFObject::FindMethod(const CWideText& name)
{
    if (m_class == nullptr)
        return nullptr;
    const char* narrow = name.GetNarrow();
    const CText text(narrow != nullptr ? narrow : "");
    const std::string_view exact(text.GetString(), text.GetCharCount());
    if (exact == "On_Create")
        return &m_class->On_Create;
    if (exact == "On_Destroy")
        return &m_class->On_Destroy;
    return m_class->FindMethod(text);
}
