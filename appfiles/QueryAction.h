// TQuerySpecification: the base class of every action of an application or
// class file, with what all actions share (name, type code, output texts,
// comments, assignments, flags, place in the tree) and the virtual interface
// through which the readers, writers, the link pass and the request's action
// loop treat every action alike. A plain TQuerySpecification is itself a
// usable action: it runs no executor and only produces its output texts.
//
//   CGlobalAssignment(Array)  the name/value pairs applied after an action ran
//   TQuerySpecification       the action base
//   TNullSpecification        the class of ResultAction and unknown elements
//
// Ownership: an action is owned by the tree that holds it (the file or the
// method definition, see ActionNode.h); it never deletes its node or other
// actions. OwnerFile and Node are borrowed. After loading, actions are
// shared by all requests and only read: no field changes at run time, so
// they need no lock of their own (loading runs under the process-wide lock).
// NextNode runs in the request's action loop and may assign variables, so
// it and its overrides REQUIRES(GetGlobalLock()).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "appfiles/ActionNode.h"
#include "base/Text.h"
#include "dom/Dom.h"
#include "threads/Threads.h"

class TDataSource;
struct DataSourceRef;
class TDiskFile;
class TXmlActionContext;
struct TActionRecordHeader;
struct TSectionMapEntry;
class TDependencyList;
class TDependencySet;
class TQueryGenerator;
class TQueryThread;
class TZarvoFile;

// A four-character kind code as a big-endian 32-bit word ("srch" gives
// 0x73726368).
constexpr uint32_t FourCharCode(const char (&s)[5])
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[3]));
}

// Type codes of the action kinds.
inline constexpr uint32_t kActionNull = FourCharCode("null");
inline constexpr uint32_t kActionGlobal = FourCharCode("glob");
inline constexpr uint32_t kActionStop = FourCharCode("stop");
inline constexpr uint32_t kActionWhile = FourCharCode("whil");
inline constexpr uint32_t kActionIf = FourCharCode("if  ");
inline constexpr uint32_t kActionElseIf = FourCharCode("elif");
inline constexpr uint32_t kActionElse = FourCharCode("else");
inline constexpr uint32_t kActionFor = FourCharCode("forl");
inline constexpr uint32_t kActionBreak = FourCharCode("brek");
inline constexpr uint32_t kActionGroup = FourCharCode("grop");
inline constexpr uint32_t kActionContainer = FourCharCode("cntr");
inline constexpr uint32_t kActionBranch = FourCharCode("bran");
inline constexpr uint32_t kActionGoto = FourCharCode("goto");
inline constexpr uint32_t kActionBranchTrue = FourCharCode("brtr");
inline constexpr uint32_t kActionBranchFalse = FourCharCode("brfa");
inline constexpr uint32_t kActionAssign = FourCharCode("asgn");
inline constexpr uint32_t kActionPresentation = FourCharCode("pres");
inline constexpr uint32_t kActionObjectsLoop = FourCharCode("oblp");
inline constexpr uint32_t kActionMail = FourCharCode("mail");
inline constexpr uint32_t kActionJava = FourCharCode("jvvt");
inline constexpr uint32_t kActionFile = FourCharCode("flvt");
inline constexpr uint32_t kActionExternalDll = FourCharCode("adll");
inline constexpr uint32_t kActionCommandLine = FourCharCode("aevt");
inline constexpr uint32_t kActionScript = FourCharCode("scrp");
inline constexpr uint32_t kActionSearch = FourCharCode("srch");
inline constexpr uint32_t kActionInsert = FourCharCode("insr");
inline constexpr uint32_t kActionUpdate = FourCharCode("updt");
inline constexpr uint32_t kActionDelete = FourCharCode("dele");
inline constexpr uint32_t kActionCustom = FourCharCode("cust");
inline constexpr uint32_t kActionBeginTransaction = FourCharCode("bgnt");
inline constexpr uint32_t kActionEndTransaction = FourCharCode("endt");
inline constexpr uint32_t kActionSearchBuilder = FourCharCode("sgrp");
inline constexpr uint32_t kActionNewRecordBuilder = FourCharCode("igrp");
inline constexpr uint32_t kActionCreateObject = FourCharCode("cobj");
inline constexpr uint32_t kActionCallMethod = FourCharCode("calm");

// One assignment: the variable Name (a "scope$name" reference) and the
// Value assigned to it, which may hold meta tags.
struct CGlobalAssignment {
    CText Name;
    CText Value;
};

// The assignments of an action, in the order they were added.
class CGlobalAssignmentArray {
public:
    uint32_t GetCount() const { return static_cast<uint32_t>(m_items.size()); }
    // Pair i; i must be below GetCount().
    const CGlobalAssignment& GetAt(uint32_t i) const { return m_items[i]; }
    void Append(const CText& name, const CText& value) { m_items.push_back({name, value}); }
    void Append(const CGlobalAssignment& item) { m_items.push_back(item); }
    // Appends a copy of every pair of other, in order.
    void AppendAll(const CGlobalAssignmentArray& other)
    {
        m_items.insert(m_items.end(), other.m_items.begin(), other.m_items.end());
    }
    // Frees every pair.
    void FreeElementTexts() { m_items.clear(); }

private:
    std::vector<CGlobalAssignment> m_items;
};

// The error-handling record an action may carry for its error output. The
// server core gives it its fields when it uses it; nothing that reads files
// creates one.
struct TErrorHandling {};

// Property ids of the base class (index 0 for all of them).
enum : int32_t {
    kPropertyName = 1,
    kPropertyComments = 2,
    kPropertyResultsOutput = 3,
    kPropertyNoResultsOutput = 4,
    kPropertyErrorOutput = 5,
};
// One entry of a search action's select list: the column text and the
// table it is read from (either may hold meta tags).
struct TSearchColumn {
    CText column;
    CText table;
};

// Results of the property protocol.
inline constexpr int32_t kPropertyOk = 0;
inline constexpr int32_t kPropertyEnd = -1;
inline constexpr int32_t kPropertyUnknown = -2;

class TQuerySpecification {
public:
    // typeCode and recordSize come from each class's constructor: its code
    // and the size of its objects.
    explicit TQuerySpecification(uint32_t typeCode = kActionNull,
                                 uint32_t recordSize = sizeof(TQuerySpecification));
    TQuerySpecification(const TQuerySpecification&) = delete;
    TQuerySpecification& operator=(const TQuerySpecification&) = delete;

    // Virtual operations, in slot order.

    // Converts one item of an older fixed layout of a legacy section; the
    // base does nothing.
    virtual void ConvertLegacyRecord(uint32_t sectionTag, uint32_t oldItemSize, const void* oldItem,
                                     uint32_t newItemSize, void* newItem);
    virtual ~TQuerySpecification();
    // Copies the base fields into target (a new TQuerySpecification when
    // null) and returns it; target's own assignments stay in front. The
    // clone shares this action's node; RecordSize and ErrorHandling are not
    // copied. Overrides create their own class for null and call the base.
    virtual TQuerySpecification* Clone(TQuerySpecification* target) const;
    virtual uint32_t GetRecordSize() const { return RecordSize; }
    // Same type code and, unless this is a container (whose identity is its
    // place in the tree), the same output texts and comments (letter case
    // respected) and the same flags. Name, ParentName, assignments and node
    // are not compared.
    virtual bool IsEqual(const TQuerySpecification& other) const;

    // Legacy record (ActionRecord.cpp). ReadBinary reads the record whose
    // header (host order) the file reader took, the action already made
    // from its type code and named; ReadBinarySection reads one section
    // (-6 without stream). WriteBinary fills header (host order) and writes
    // the sections and then the map from offset on; WriteBinarySections
    // writes the sections and adds their entries to map. Overrides write
    // their own sections first and then call the base.
    virtual int16_t ReadBinary(TDiskFile* stream, const TActionRecordHeader& header);
    virtual int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                      uint32_t length);
    virtual int16_t WriteBinary(TDiskFile* stream, uint32_t& offset, TActionRecordHeader& header);
    virtual int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                        std::vector<TSectionMapEntry>* map);

    // Execution interface of the action loop: the base needs no data source
    // and runs no executor (only its output texts are produced).
    virtual TDataSource* CreateDataSource(TQueryThread* thread);
    virtual bool MatchesDataSource(TDataSource* connection, TQueryThread* thread) REQUIRES(GetGlobalLock());
    virtual bool AcceptsDataSource(TDataSource* connection, TQueryThread* thread);
    virtual void AttachDataSource(TDataSource* connection, TQueryThread* thread);
    virtual TQueryGenerator* CreateGenerator(TQueryThread* thread, TDataSource* connection);

    // Navigation: the node to run after this action, given the frame's
    // previous node; never null. The base answers its parent: after a plain
    // action control goes back to its container. Only Branch actions set
    // callFlag, targetFile and targetAction; the caller clears them first.
    virtual TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                                  CText& targetFile, CText& targetAction) REQUIRES(GetGlobalLock());
    // Load-time structure check; the base is valid only without children.
    virtual bool Link(TZarvoFile* file);
    virtual bool IsContainer() const { return false; }
    virtual bool IsGroup() const { return false; }
    virtual bool IsLoop() const { return false; }
    // Trace label of the action loop ("[Results Action] ") and a detail
    // text (empty for the base).
    virtual void Describe(CText& kind, CText& detail) const;
    virtual void GetResultsOutput(CText& text) const;
    // The action's effective data-source reference; null for actions that
    // name no data source.
    virtual DataSourceRef* GetDataSourceInfo() { return nullptr; }
    // The select list of a search action, which the statement cycle matches
    // against the result columns; null for other actions.
    virtual const std::vector<TSearchColumn>* GetSearchColumns() const { return nullptr; }
    // The most rows a page of the action's result holds, as the action keeps
    // it (the text may hold tags); empty for actions whose results are not
    // paged (search and direct SQL actions page theirs).
    virtual void GetMaxRows(CText& text) const { text.Empty(); }
    // The 1-based position of the result column a name denotes, or 0, for
    // an action that names its result columns itself (a search); -1 for the
    // others, whose result columns are those of their connection.
    virtual int32_t FindResultColumn(const CText* /*owner*/, const CText* /*table*/,
                                     const CText* /*column*/, const CText& /*wholeName*/,
                                     TQueryThread* /*thread*/) const REQUIRES(GetGlobalLock())
    {
        return -1;
    }

    // Property protocol: numbered access to an action's texts. Ids 1 Name,
    // 2 Comments, 3 ResultsOutput, 4 NoResultsOutput, 5 ErrorOutput, index
    // 0. Results: kPropertyOk, kPropertyEnd after the last id,
    // kPropertyUnknown for an id outside the class's set.
    virtual int32_t FirstProperty(int32_t& id, int32_t& index);
    virtual int32_t NextProperty(int32_t& id, int32_t& index);
    virtual bool IsValidProperty(int32_t id, int32_t index) const;
    virtual int32_t GetProperty(CText& text, int32_t id, int32_t index) const;
    // A null text leaves the field unchanged.
    virtual int32_t SetProperty(const CText* text, int32_t id, int32_t index);

    // Dependencies: 1 when the action added one, else 0; the base adds none.
    virtual uint32_t AddDependencies(TDependencySet& set);
    virtual uint32_t AddDependenciesCounted(TDependencyList& list);

    // XML element (ActionXml.cpp). WriteXML fills element (a new
    // "ResultAction" appended to the context's "Actions" when null) with
    // the common attributes and children and adds the output blocks to
    // "Outputs"; null when the element cannot be made. ReadXML reads them
    // back: 0, or -510 when an output reference names no Output element.
    virtual dom::Element WriteXML(TXmlActionContext& context, dom::Element element);
    virtual int16_t ReadXML(TXmlActionContext& context, const dom::Element& element);

    // The 'assn' and 'assx' sections.
    int16_t ReadAssignments(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length);
    int16_t WriteAssignments(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t& length);

    // Accessors.
    void GetName(CText& text) const { text.AssignText(Name); }
    const CText& GetNameText() const { return Name; }
    void SetName(const CText& text) { Name.AssignText(text); }
    uint32_t GetTypeCode() const { return TypeCode; }
    void GetErrorOutput(CText& text) const { text.AssignText(ErrorOutput); }
    void GetNoResultsOutput(CText& text) const { text.AssignText(NoResultsOutput); }
    void GetComments(CText& text) const { text.AssignText(Comments); }
    void GetParentName(CText& text) const { text.AssignText(ParentName); }
    // A null text leaves the field unchanged.
    void SetResultsOutput(const CText* text);
    void SetNoResultsOutput(const CText* text);
    void SetErrorOutput(const CText* text);
    void SetComments(const CText& text) { Comments.AssignText(text); }
    void SetParentName(const CText& text) { ParentName.AssignText(text); }
    TZarvoFile* GetOwnerFile() const { return OwnerFile; }
    void SetOwnerFile(TZarvoFile* file) { OwnerFile = file; }
    TActionNode* GetNode() const { return Node; }
    void SetNode(TActionNode* node) { Node = node; }
    // Appends a copy of every assignment pair to assignments.
    void GetAssignments(CGlobalAssignmentArray& assignments) const
    {
        assignments.AppendAll(Assignments);
    }
    bool GetPushResults() const { return PushResults; }
    void SetPushResults(bool on) { PushResults = on; }
    bool GetExpanded() const { return Expanded; }
    void SetExpanded(bool on) { Expanded = on; }
    uint32_t GetRecordVersion() const { return RecordVersion; }

    CText ResultsOutput;
    CText NoResultsOutput;
    CText ErrorOutput;
    CText Comments;
    CGlobalAssignmentArray Assignments;
    // Version word of the legacy record the action was read from; 0 else.
    uint32_t RecordVersion = 0;
    // What the document cache counts for this action: the object's size,
    // plus what a legacy reader read into it.
    uint32_t RecordSize;
    CText Name;
    bool PushResults = false;
    // Name of the container the action belongs to (legacy form only).
    CText ParentName;
    // Only read, written, compared and copied.
    bool Expanded = false;
    TZarvoFile* OwnerFile = nullptr;
    TActionNode* Node = nullptr;
    std::unique_ptr<TErrorHandling> ErrorHandling;

protected:
    // Fixed by the class, except that a plain action keeps the code of the
    // action it was cloned from.
    uint32_t TypeCode;
};

// The class of ResultAction elements and of elements whose name the factory
// does not know.
class TNullSpecification : public TQuerySpecification {
public:
    TNullSpecification() : TQuerySpecification(kActionNull, sizeof(TNullSpecification)) {}
    ~TNullSpecification() override = default;
};

// True when node's first child exists and holds a container: the shape of
// loops, groups and builders.
bool FirstChildIsContainer(const TActionNode* node);

// From start up through its ancestors, start first: the first node whose
// action is named name (letter case ignored); null when none.
TActionNode* FindNamedAncestor(TActionNode* start, const CText& name);

// Same characters, letter case respected (every empty text equals every
// other).
bool SameBytes(const CText& a, const CText& b);

// The four characters of a type code ("srch" for 'srch').
CText TypeCodeText(uint32_t code);
