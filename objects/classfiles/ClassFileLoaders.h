// The class loaders of the class-file handler: they try the candidate
// files an identity's file name gives, in order, and keep the first file
// that holds the class.
//
// Candidates:
//   LoadFromQueryThread  each piece of the system setting "ZCFSearchPath"
//                        (split at ";", empty pieces dropped; read from
//                        the system scope only, so a page's variable of
//                        that name changes nothing) followed
//                        directly by the file name, then the file name
//                        alone; each candidate has its meta tags expanded
//                        and comes through the request's document cache.
//   LoadManually         the identity's "DevPath", then each of the
//                        environment's class search paths, each with "/"
//                        added when missing and the file name; read from
//                        disk. There is no candidate without a directory.
// A candidate that cannot be opened is skipped without a trace; one that
// cannot be read is skipped too (on a request its reader's error stays in
// the request's errors). An empty class name becomes the first class of
// the first file found and stays so for the later candidates.
//
// Ownership: a loader holds its file while it lives (a document-cache use,
// or the file itself); the class and method definitions found live in that
// file. Load and Unload run on the thread that owns the handler object.
#pragma once

#include <memory>
#include <vector>

#include "base/Text.h"
#include "objects/classfiles/ZCFObject.h"
#include "threads/Threads.h"

class CObjectIdentity;
class TQueryApplication;
class TQueryThread;

// The pieces of a ";"-separated list, in order, empty pieces dropped.
std::vector<CText> SplitSearchPath(const CText& text);

class TZCFObject::ClassFileLoader {
public:
    virtual ~ClassFileLoader() = default;
    // The class the identity names, or null (no file kept).
    virtual TClassDef* Load(const CObjectIdentity& identity) = 0;
    // Gives the file back and empties the candidate path and directory.
    virtual void Unload() = 0;

    // Class name, file name and development path from the identity's
    // "Class", path and "DevPath"; missing parts give empty texts.
    void ReadIdentity(const CObjectIdentity& identity);

    const std::vector<CText>& GetSearchPath() const { return searchPath; }
    const CText& GetClassName() const { return className; }
    TZarvoFile* GetFile() const { return file; }
    // After a successful Load: the class file's full name and directory.
    const CText& GetCandidatePath() const { return candidatePath; }
    const CText& GetFileDirectory() const { return fileDirectory; }

protected:
    // The class in file, fixing an empty class name first; null when the
    // file has no such class.
    TClassDef* ClassInFile();

    std::vector<CText> searchPath;
    CText className;
    CText fileName;
    CText developmentPath;
    TZarvoFile* file = nullptr;
    CText candidatePath;
    CText fileDirectory;
};

class TZCFObject::LoadFromQueryThread : public TZCFObject::ClassFileLoader {
public:
    // Reads the search path of the request.
    explicit LoadFromQueryThread(TQueryThread* thread);
    ~LoadFromQueryThread() override;

    TClassDef* Load(const CObjectIdentity& identity) override;
    void Unload() override;

private:
    // Gets the candidate through the request; an open failure leaves no
    // error behind.
    TZarvoFile* LoadCandidate() REQUIRES(GetGlobalLock());

    // The request that loads the class; it may be gone by the time the
    // instance is released, so the release goes to the server object kept
    // beside it, which outlives every instance.
    TQueryThread* m_thread;
    TQueryApplication* m_server;
};

class TZCFObject::LoadManually : public TZCFObject::ClassFileLoader {
public:
    // Copies the class search paths of the handler's environment.
    LoadManually();
    ~LoadManually() override;

    TClassDef* Load(const CObjectIdentity& identity) override;
    void Unload() override;

    // The class file at path read from disk, or null when it cannot be
    // opened or read; directory receives the path up to its last "/".
    static std::unique_ptr<TZarvoFile> ReadClassFile(const CText& path, CText& directory) REQUIRES(GetGlobalLock());

private:
    // Tries directory + "/" (when missing) + file name.
    TClassDef* TryDirectory(const CText& directory) REQUIRES(GetGlobalLock());

    std::unique_ptr<TZarvoFile> m_owned;
};
