// TQuerySpecificationServer: turns stored action kinds into action objects
// (from a legacy record's type code or from an XML action element), loads
// the application file a request names, and links loaded trees.
//
// The kinds it knows are registered: each folder that holds action classes
// registers its own (RegisterActionKind) from its registration function,
// and RegisterAllSubsystems (server/Subsystems.h) calls them all once at
// start-up, in the server program and in every test or fuzz program, before
// a second thread runs. The table is only read after that, so the factories
// take no lock; a program that registered nothing makes plain actions only.
//
// The server object makes one at start-up with itself as owner and loads
// every application file through it; the XML readers make a temporary one
// without owner. The owner is only kept. The factories keep no state; the
// loader runs on the loading request's thread under the process-wide lock
// and touches nothing shared but the objects it returns.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>

#include "base/DiskFile.h"
#include "base/Text.h"
#include "dom/Dom.h"
#include "threads/Threads.h"

class TQueryApplication;
class TQuerySpecification;
class TQueryThread;
class TZarvoFile;

class TQuerySpecificationServer {
public:
    // Makes a new action of one kind, owned by the caller; null when memory
    // runs out.
    using ActionMaker = TQuerySpecification* (*)();
    template <class T>
    static TQuerySpecification* MakeAction()
    {
        return new (std::nothrow) T();
    }
    // Registers the maker of typeCode and the XML element names that stand
    // for the kind (compared exactly). A code or name registered again
    // takes the new maker or code. Start-up only (see above).
    static void RegisterActionKind(uint32_t typeCode, ActionMaker maker,
                                   std::initializer_list<const char*> elementNames);

    explicit TQuerySpecificationServer(TQueryApplication* owner = nullptr) : m_owner(owner) {}
    virtual ~TQuerySpecificationServer() = default;
    TQuerySpecificationServer(const TQuerySpecificationServer&) = delete;
    TQuerySpecificationServer& operator=(const TQuerySpecificationServer&) = delete;

    TQueryApplication* GetOwner() const { return m_owner; }

    // A new action of the class of typeCode (a plain TQuerySpecification,
    // type code 'null', for a code no class has); null when memory runs out.
    // The caller owns it.
    TQuerySpecification* CreateSpecification(uint32_t typeCode) const;
    // The kind of an action element: a non-empty sig (the element's "Sig"
    // attribute) decides by its first four characters; otherwise the
    // element name (letter case respected), an unknown name giving a
    // TNullSpecification. Null when memory runs out.
    TQuerySpecification* CreateSpecificationFromKind(const CText& elementName,
                                                     const CText& sig) const;
    // The action of an XML action element, by its "Sig" and tag name as
    // above; the caller reads the element into it (ReadXML).
    TQuerySpecification* CreateSpecificationFromElement(const dom::Element& element) const;
    // The type code of an element name; 'null' for a name not in the table.
    static uint32_t TypeCodeOfElementName(const CText& elementName);

    // Reads the file name into a new TZarvoFile the caller owns, or null
    // after reporting a read failure on thread (a file that cannot be had
    // is left for the caller to report). A file whose structure proved
    // corrupt comes back without its tree (running it gives -503).
    std::unique_ptr<TZarvoFile> LoadFile(const CText& name, TQueryThread* thread) REQUIRES(GetGlobalLock());
    // The whole file name in memory: fetched through the request's client
    // connection when it has one, else read from disk. Null, with nothing
    // reported, when it cannot be had.
    std::unique_ptr<TDataFile> OpenFileStream(const CText& name, TQueryThread* thread) REQUIRES(GetGlobalLock());

    // Checks every tree of file (the program, then each class's bodies):
    // 0, or -510 after reporting each fault on thread (logged when thread
    // is null). Faults at a root stop the pass; faults inside a tree are
    // all reported, then the pass stops before the next tree.
    int16_t LinkActions(TZarvoFile* file, TQueryThread* thread) REQUIRES(GetGlobalLock());

private:
    TQueryApplication* m_owner;
};

// The kinds of appfiles/: control flow, Assign, Presentation, Mail, Java,
// File, External DLL and Script.
void RegisterAppFileActionKinds();
