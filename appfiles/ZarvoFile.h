// TZarvoFile: one application file (kind 1, root "ZAF") or class file (kind
// 2, root "ZCF") held in memory: its descriptive texts, its default data
// source, its action tree and, for a class file, its class definitions.
//
// Ownership: the file owns its whole action tree (every node and every
// action) and its class definitions, which own their method bodies. Every
// action read into the file points back to it (OwnerFile).
//
// Life: made by the loader (TQuerySpecificationServer::LoadFile) and filled
// by ReadFile on one thread under the process-wide lock; then handed to the
// document cache, which owns it and counts its Size, and read (never
// changed) by the requests that run it. The cache's own bookkeeping
// (useCount, heldByCache) is touched only under the process-wide lock.
//
// Also here: the name tables of class-file data types and directions.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "appfiles/ActionNode.h"
#include "appfiles/ClassDef.h"
#include "base/Text.h"
#include "dom/Dom.h"
#include "threads/Threads.h"

class TDiskFile;
class TXmlActionContext;
struct TSectionMapEntry;
class TQuerySpecification;
class TQuerySpecificationServer;
class TQueryThread;

// File kinds.
enum : uint32_t {
    kFileKindUnknown = 0,
    kFileKindApplication = 1,
    kFileKindClass = 2,
};

// Format versions.
inline constexpr uint32_t kXmlVersion1 = 0x2000001;
inline constexpr uint32_t kXmlVersion2 = 0x2000002;
inline constexpr uint32_t kLegacyVersion1 = 0x1000001;
inline constexpr uint32_t kLegacyVersion2 = 0x1000002;
inline constexpr uint32_t kLegacyVersion3 = 0x1000003;

// Default data-source kind when the file names none.
inline constexpr uint32_t kDataSourceDefault = 0x64666c74;  // 'dflt'

class TZarvoFile {
public:
    explicit TZarvoFile(uint32_t kind);
    TZarvoFile(const TZarvoFile&) = delete;
    TZarvoFile& operator=(const TZarvoFile&) = delete;

    // Virtual operations, in slot order.

    // Deletes every action of the tree in pre-order, frees every node, then
    // the class definitions.
    virtual ~TZarvoFile();
    // Debug flags, then Author, Comments, Title, Revision and ASTSignature
    // (letter case respected), then the two trees walked side by side in
    // pre-order (same type codes, TQuerySpecification::IsEqual). Version,
    // Size, Kind, Enveloped, the data source, Form and the classes are not
    // compared.
    virtual bool IsEqual(const TZarvoFile& other) const;
    // Reads the file from stream, creating actions through factory. thread
    // (may be null) receives the reports; allowEnvelope permits run-only
    // and protected files; full asks for method bodies and the link pass.
    // 0 or a negative error number.
    virtual int16_t ReadFile(TDiskFile* stream, TQuerySpecificationServer* factory,
                             TQueryThread* thread, bool allowEnvelope, bool full) REQUIRES(GetGlobalLock());
    // Writes the file as XML (asXml) or in the legacy form; runOnly
    // envelopes it. 0 or a negative error number.
    virtual int16_t WriteFile(TDiskFile* stream, bool runOnly, bool asXml);

    // XML document (ZarvoFileXml.cpp). BuildXMLDocument gives the whole
    // file as a new document, null when an element cannot be made or the
    // kind is unknown. ReadXMLDocument fills the file from a parsed
    // document: 0, -5 for a missing root, an unknown version or root, a
    // missing "Program" or "Actions", or -510 for a broken action list.
    std::unique_ptr<dom::Document> BuildXMLDocument();
    bool WriteApplicationXML(dom::Element root, dom::Node before, dom::Element actions,
                             dom::Element outputs, dom::Element dataSources,
                             dom::Document& document);
    int16_t ReadXMLDocument(dom::Document& document, bool full);
    int16_t ReadApplicationXML(dom::Element root, dom::Document& document);
    // Builds the tree of an action list into treeRoot (null on entry); a
    // tree read partly before a failure is left in treeRoot for the caller
    // to own.
    int16_t ReadActionList(TActionNode*& treeRoot, const dom::Element& listElement,
                           TXmlActionContext& context);

    // Class files (ZarvoFileClasses.cpp). WriteClassesXML inserts the
    // "Classes" part into root ahead of before and writes every method body
    // into the shared actions, outputs and dataSources elements; the
    // document, or null when an element or a body cannot be written (what
    // was appended stays). ReadClassesXML appends the classes of root's
    // "Classes" part to the class list; readBodies false leaves every body
    // null. 0, -5 without root, -510 for a missing part, name or type name,
    // or the status of a body's action list; classes read before a failure
    // stay in the list.
    dom::Document* WriteClassesXML(dom::Element root, dom::Node before, dom::Element actions,
                                   dom::Element outputs, dom::Element dataSources,
                                   dom::Document& document);
    int16_t ReadClassesXML(dom::Element root, dom::Document& document, bool readBodies);

    // Legacy chunk file (ZarvoFileBinary.cpp). ReadBinary fills the file
    // from a chunk file (factory null: the records are skipped); a
    // run-only file needs allowRunOnly (else -50). ReadFileChunk reads one
    // file-level chunk; a chunk that cannot be read changes nothing.
    // WriteBinary writes the file; the password chunk only when
    // writePassword is set, since its cipher hides nothing.
    int16_t ReadBinary(TDiskFile* stream, TQuerySpecificationServer* factory,
                       TQueryThread* thread, bool allowRunOnly);
    int16_t ReadFileChunk(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length);
    int16_t WriteBinary(TDiskFile* stream, bool runOnly, bool writePassword = false);
    void WriteFileChunks(TDiskFile* stream, uint32_t& position,
                         std::vector<TSectionMapEntry>& map, bool writePassword);

    // Accessors.
    uint32_t GetVersion() const { return Version; }
    uint32_t GetHostType() const { return DefaultDataSourceKind; }
    uint32_t GetSize() const { return Size; }
    uint32_t GetKind() const { return Kind; }
    void GetDataSourceName(CText& text) const { text.AssignText(DataSourceName); }
    void GetHost(CText& text) const { text.AssignText(Host); }
    void GetDatabase(CText& text) const { text.AssignText(Database); }
    void GetUserName(CText& text) const { text.AssignText(UserName); }
    void GetPassword(CText& text) const { text.AssignText(Password); }
    void GetDBMS(CText& text) const { text.AssignText(DBMS); }
    void GetForm(CText& text) const { text.AssignText(Form); }
    void GetASTSignature(CText& text) const { text.AssignText(ASTSignature); }
    void GetComments(CText& text) const { text.AssignText(Comments); }
    void GetAuthor(CText& text) const { text.AssignText(Author); }
    void GetRevision(CText& text) const { text.AssignText(Revision); }
    // Never true for an enveloped file, so that no debug output shows what
    // the envelope hides.
    bool IsDebug() const { return Debug && !Enveloped; }
    bool IsEnveloped() const { return Enveloped; }

    TActionNode* GetActionTree() const { return ActionTree; }
    // Deletes the old tree (actions and nodes) and makes root (may be null)
    // the tree.
    void SetActionTree(TActionNode* root);
    std::vector<TClassDef>& GetClassList() { return Classes; }
    const std::vector<TClassDef>& GetClassList() const { return Classes; }
    // The first class's name; an empty list leaves text unchanged.
    void GetFirstClassName(CText& text) const;
    // The first class whose name equals name ignoring letter case, or null.
    TClassDef* FindClass(const CText& name);

    // The first node, in pre-order within subtreeRoot (null: the whole
    // tree), whose action's name equals name ignoring letter case; the end
    // sentinel when there is none.
    TActionNode* FindActionNode(const CText& name, TActionNode* subtreeRoot) const;
    // The action of that node; null on a miss.
    TQuerySpecification* FindAction(const CText& name, TActionNode* subtreeRoot) const;

    // Adds an action's record size (or a chunk's length) to Size.
    void AddToSize(uint32_t amount) { Size += amount; }

    uint32_t Version = 0;
    // What the document cache counts: the object, every action's record size
    // and, for the legacy form, every chunk read.
    uint32_t Size;
    uint32_t DefaultDataSourceKind = kDataSourceDefault;
    CText DataSourceName;
    CText Host;
    CText Database;
    CText UserName;
    // Used to connect; never stored in the clear.
    CText Password;
    CText DBMS;
    CText Form;
    CText ASTSignature;
    CText Comments;
    CText Author;
    CText Title;
    CText Revision;
    bool Debug = false;
    bool Enveloped = false;
    uint32_t Kind;

    // Document cache bookkeeping, owned by the cache and touched only under
    // the process-wide lock: the requests that hold the file now, and
    // whether the cache still holds it (a file the cache dropped is deleted
    // when its last request releases it).
    uint32_t useCount GUARDED_BY(GetGlobalLock()) = 0;
    bool heldByCache GUARDED_BY(GetGlobalLock()) = false;

private:
    TActionNode* ActionTree = nullptr;
    std::vector<TClassDef> Classes;
};

// The passphrase of run-only and protected files, a setting of the server
// ("envelopePassphrase") given at start-up; no passphrase is built in. While
// it is empty, enveloped files are refused (with a log line) and run-only
// XML is not written.
void SetEnvelopePassphrase(const CText& passphrase);

// True when probe (the first 44 bytes of a file) is the XML declaration
// '<?xml version="1.0" encoding="ISO-8859-1" ?>', CR, LF and blanks left out
// of both and letter case ignored.
bool IsXmlDeclarationProbe(const CText& probe);

// Writes an "ActionRef" into listElement (nested by owner; an ElseIf or Else
// following its If or ElseIf) and an element into "Actions" for every
// action of the tree but the containers, in pre-order. False when an
// "ActionRef" cannot be made.
bool WriteActionList(TActionNode* treeRoot, dom::Element listElement, TXmlActionContext& context);

// Name tables of class files. Names are compared ignoring letter case.
// Data types: 0 "Any", 1 "Text", 2 "Array", 3 "Object", 4 "Document" (also
// read as "DOM"). Directions: 0 "In", 1 "Out", 2 "In/Out" (also "InOut").
// The parsers set code and return 0, or return -1 with code unchanged; the
// namers assign the name and return 0, or return -1 with text unchanged.
int16_t ParseDataTypeName(const CText& name, uint32_t& code);
int16_t ParseDirectionName(const CText& name, uint32_t& code);
int16_t GetDataTypeName(uint32_t code, CText& text);
int16_t GetDirectionName(uint32_t code, CText& text);
