// TSourceSpecification: the base of every action that works on a database
// connection (Search, Insert, Update, Delete, direct SQL, the transaction
// actions and the two builders). It adds the action's data-source reference
// to the action base and answers, from it, the questions of the action loop
// and the connection cache: which connection to create, whether a cached or
// held connection serves the action, and what to hand a connection before
// the action runs. It also makes the SQL generators, registers the action's
// data-source dependency, offers the data-source texts as properties 20 to
// 24, and reads and writes the data-source part of the action in both file
// forms (DataSourceElement.cpp).
//
// Ownership: the action owns its reference record. Connections made by
// CreateDataSource belong to the caller (the connection cache); generators
// made by the makers belong to the caller (the action loop). Loaded actions
// are shared by all requests; every operation runs on a request thread under
// the process-wide lock, and only GetDataSourceInfo writes the record at run
// time (once, turning a 'dflt' reference into an own one).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "appfiles/QueryAction.h"
#include "datasources/DataSourceRef.h"
#include "threads/Threads.h"

class CDynamicArray;

// Property ids of the data-source part (index 0).
enum : int32_t {
    kPropertyDeploymentType = 20,
    kPropertyDeploymentHost = 21,
    kPropertyDeploymentDatabase = 22,
    kPropertyUserName = 23,
    kPropertyPassword = 24,
};

class TSourceSpecification : public TQuerySpecification {
public:
    explicit TSourceSpecification(uint32_t typeCode = kActionNull,
                                  uint32_t recordSize = sizeof(TSourceSpecification));
    ~TSourceSpecification() override;

    // Copies the reference record into target (a new TSourceSpecification
    // when null; a target of another family gets only the base fields),
    // then the base fields.
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The base comparison, then the reference records'.
    bool IsEqual(const TQuerySpecification& other) const override;

    // Legacy items 'htyp', 'dsrc', 'host', 'data', 'dbms' and the scrambled
    // logins 'user', 'pass', 'dusr', 'dpas' (DataSourceElement.cpp); other
    // tags go to the base. The legacy form knows one data source: its items
    // fill the deployment fields too, and the switch follows the logins.
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;

    // A new, unconnected connection of the effective kind with the
    // effective host, database and login, or null after reporting why:
    // -117 without a kind, -100 for Oracle (no client library), -110 for a
    // kind the server does not connect to. With passThroughSwitch "on" the
    // login and host (and the deployment type word) are meta-tag expanded.
    TDataSource* CreateDataSource(TQueryThread* thread) override REQUIRES(GetGlobalLock());
    // The connection has the action's resolved kind (an 'mvql' action also
    // takes 'odbc') and its expanded name equals the expanded effective
    // host, letter case ignored. Null: false.
    bool MatchesDataSource(TDataSource* connection, TQueryThread* thread) override REQUIRES(GetGlobalLock());
    // MatchesDataSource's kind test and the same expanded host, and the
    // connection's login is the action's expanded login: the user name
    // exactly, the password byte for byte in constant time. A login that
    // holds meta tags is never accepted while passThroughSwitch is not "on".
    bool AcceptsDataSource(TDataSource* connection, TQueryThread* thread) override REQUIRES(GetGlobalLock());
    // Hands GetDatabase to the connection's UseHost; a failure is reported
    // on thread with the database text.
    void AttachDataSource(TDataSource* connection, TQueryThread* thread) override REQUIRES(GetGlobalLock());

    // "[Data Source] " and an empty detail.
    void Describe(CText& kind, CText& detail) const override;
    // The reference record; a 'dflt' one first takes the non-empty values
    // of the file's default data source and its kind.
    DataSourceRef* GetDataSourceInfo() override;

    // Properties: 1, 2, 20, 21, 22, 23, 24, 3, 4, 5.
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;

    // The data-source dependency (resolved kind, key); none for a 'dflt'
    // kind or an empty key.
    uint32_t AddDependencies(TDependencySet& set) override;
    uint32_t AddDependenciesCounted(TDependencyList& list) override;

    // XML form (DataSourceElement.cpp): the attributes "DSID",
    // "DeploymentDSID" and "UseDevelopmentDataSource" of the action element
    // and the "DataSource" elements they name in the context's data-source
    // list, shared by actions with identical values. WriteXML writes nothing
    // and answers null without an element: every database action makes its
    // own element first. ReadXML: the base's result, or -510 when an ID
    // names no element or the development element has no "DSType".
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;
    // From node in pre-order: the first element whose attribute, cut at its
    // first ".", equals identifier exactly and whose content is this
    // action's development (mode 2) or deployment (mode 1) data source.
    dom::Element FindDataSourceElement(const dom::Node& node, std::string_view attribute,
                                       const CText& identifier, int mode);
    bool MatchesDataSourceElement(const dom::Element& element, int mode) const;

    // Per-record hook of the legacy arrays: puts a record's multi-byte
    // fields into or out of the file's big-endian order. Nothing here.
    virtual void SwapLegacyRecord(uint32_t tag, void* record);

    // ---- Effective values ----
    // For a 'dflt' reference each asks the owning file for its default
    // data source's value and leaves out unchanged without a file.
    uint32_t GetDataSourceKind(bool resolve) const;
    void GetEffectiveHost(CText& out) const;
    void GetDSID(CText& out) const { GetEffectiveHost(out); }
    void GetUserName(CText& out) const;
    void GetPassword(CText& out) const;
    void GetDatabase(CText& out) const;
    void GetDBMS(CText& out) const;
    void GetDataSourceKey(CText& out) const;
    // Empty for a 'dflt' reference.
    void GetDeploymentTypeName(CText& out) const;
    void GetDeploymentHost(CText& out) const;
    void GetDeploymentDatabase(CText& out) const;
    void GetDevelopmentUserName(CText& out) const { out.AssignText(Reference.UserName); }

    // Setters: host, user name and password go to the field the switch
    // currently selects; login texts are cut at their first NUL.
    void SetEffectiveHost(const CText& text);
    void SetUserName(const CText& text);
    void SetPassword(const CText& text);
    void SetDatabase(const CText& text) { Reference.Database.AssignText(text); }
    void SetDBMS(const CText& text) { Reference.DBMS.AssignText(text); }
    void SetDeploymentTypeName(const CText& text) { Reference.DeploymentType.AssignText(text); }
    void SetDeploymentHost(const CText& text) { Reference.DeploymentHost.AssignText(text); }
    void SetDeploymentDatabase(const CText& text) { Reference.DeploymentDatabase.AssignText(text); }
    void SetDataSourceKind(uint32_t kind) { Reference.Kind = kind; }

    const DataSourceRef& GetReference() const { return Reference; }
    DataSourceRef& GetReference() { return Reference; }

    // ---- Generator makers (each new, owned by the caller, or null) ----
    // Select: by the resolved kind, Oracle, ODBC ('odbc', 'mvql') or plain SQL.
    TQueryGenerator* MakeSelectGenerator(TQueryThread* thread, TDataSource* connection);
    TQueryGenerator* MakeDeleteGenerator(TQueryThread* thread, TDataSource* connection);
    TQueryGenerator* MakeInsertGenerator(TQueryThread* thread, TDataSource* connection);
    TQueryGenerator* MakeUpdateGenerator(TQueryThread* thread, TDataSource* connection);
    TQueryGenerator* MakeCustomGenerator(TQueryThread* thread, TDataSource* connection);

    // ---- Legacy record arrays ----
    // An item of a big-endian count and count records: records stored in
    // another size than recordSize go through ConvertLegacyRecord, every
    // record through SwapLegacyRecord, and are appended in order. 0 or the
    // stream's status; an item whose count does not fit its length fails
    // and appends nothing.
    int16_t ReadLegacyArray(TDiskFile* stream, uint32_t offset, uint32_t length, uint32_t tag,
                            uint32_t recordSize, CDynamicArray* array);
    // Writes the count and the records at offset ('cols' as the fixed
    // 524-byte file image, 'join' 2 bytes short of recordSize); length gets
    // the bytes written. The array is left as it was.
    int16_t WriteLegacyArray(TDiskFile* stream, uint32_t offset, uint32_t& length, uint32_t tag,
                             uint32_t recordSize, const CDynamicArray* array);

protected:
    // WriteXML into element, or first into a new elementName element
    // appended to the context's action list: the first step of each
    // database action's own writer.
    dom::Element WriteNamedElement(TXmlActionContext& context, dom::Element element,
                                   std::string_view elementName);
    // The ID of the list's element for this action's development (mode 2)
    // or deployment (mode 1) data source, made and appended when no
    // element matches; empty when none can be made.
    CText WriteDataSourceElement(TXmlActionContext& context, const CText& identifierBase,
                                 int mode);
    // True when the effective host, user name and password come from the
    // development values.
    bool UsesDevelopment() const { return Reference.UseDevelopmentDataSource != 0; }

    DataSourceRef Reference;
};

// True when the server's passThroughSwitch is "on" (letter case ignored):
// only then may logins and hosts take values from meta tags.
bool IsPassThroughOn(TQueryThread* thread) REQUIRES(GetGlobalLock());
