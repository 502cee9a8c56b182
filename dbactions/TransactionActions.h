// The two actions that bracket a database transaction within one request:
//
//   TTransOpenSpecification   BeginTransaction ('bgnt', element
//                             "BeginTransactionAction"): opens a transaction
//                             with a chosen isolation on the connection of
//                             its data source
//   TTransCloseSpecification  EndTransaction ('endt', element
//                             "EndTransactionAction"): commits or rolls back
//                             the transaction open in the request
//
// Both run through TSQLTransactionGenerator (datasources/
// TransactionGenerator.h). The transaction begins when the action loop
// hands the BeginTransaction action its connection (AcceptsDataSource or
// CreateDataSource below); the loop keeps that connection for the actions
// in between, refuses a second begin (-16) or an end without a begin (-17),
// and rolls back a transaction still open when the request ends.
//
// Ownership and threads: loaded actions are shared by every request through
// the document cache and only read at run time, under the process-wide
// lock. Connections handed in belong to the connection cache.
#pragma once

#include <cstdint>
#include <vector>

#include "dbactions/DatabaseAction.h"
#include "threads/Threads.h"

// Legacy sections.
inline constexpr uint32_t kSectionIsolation = FourCharCode("ilvl");
inline constexpr uint32_t kSectionBeginFlag = FourCharCode("rber");
inline constexpr uint32_t kSectionEndType = FourCharCode("eact");
inline constexpr uint32_t kSectionPlatform = FourCharCode("plat");

// Isolation: 2 Exclusive, 1 Uncommitted. End type: 1 Commit, 2 Rollback.
inline constexpr uint32_t kIsolationExclusive = 2;
inline constexpr uint32_t kIsolationUncommitted = 1;
inline constexpr uint32_t kEndCommit = 1;
inline constexpr uint32_t kEndRollback = 2;

class TTransOpenSpecification : public TSourceSpecification {
public:
    TTransOpenSpecification();
    ~TTransOpenSpecification() override;

    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The data-source comparison, then Isolation and BeginFlag.
    bool IsEqual(const TQuerySpecification& other) const override;
    // 'ilvl' and 'rber' (big-endian words); other tags go to the
    // data-source part.
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;
    // A new connection as every database action makes it, with the
    // transaction begun on it (the connection applies the isolation when it
    // connects); null when none could be made.
    TDataSource* CreateDataSource(TQueryThread* thread) override REQUIRES(GetGlobalLock());
    // The data-source test, and the connection must be idle; an accepted
    // connection begins the transaction and applies its isolation.
    bool AcceptsDataSource(TDataSource* connection, TQueryThread* thread) override REQUIRES(GetGlobalLock());
    // A TSQLTransactionGenerator that does nothing when run.
    TQueryGenerator* CreateGenerator(TQueryThread* thread, TDataSource* connection) override;
    // "[Open Transaction] " and an empty detail.
    void Describe(CText& kind, CText& detail) const override;
    // "BeginTransactionAction": the data-source and common parts, then
    // "Isolation" ("Uncommitted" for 1, "Exclusive" for 2, none otherwise).
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    // "Isolation": "Exclusive" (any letter case), empty or missing gives 2,
    // "Uncommitted" 1; any other text fails with -510 before the rest is
    // read. Then the data-source part's result.
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    void SetIsolation(uint32_t value) { Isolation = value; }
    void SetBeginFlag(uint32_t value) { BeginFlag = value; }
    uint32_t GetIsolation() const { return Isolation; }
    uint32_t GetBeginFlag() const { return BeginFlag; }

    uint32_t Isolation = kIsolationExclusive;
    // Handed to the connection with the isolation; kept there, read by
    // nobody. Used as one byte.
    uint32_t BeginFlag = 1;

private:
    void BeginOn(TDataSource* connection) const;
};

class TTransCloseSpecification : public TSourceSpecification {
public:
    TTransCloseSpecification();
    ~TTransCloseSpecification() override;

    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The data-source comparison, then EndType.
    bool IsEqual(const TQuerySpecification& other) const override;
    // 'eact' stores EndType; 'plat' sets it to 1 for the code 'mac ' and to
    // 2 for any other; other tags go to the data-source part.
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;
    // A TSQLTransactionGenerator on the request's transaction connection,
    // committing when IsCommit.
    TQueryGenerator* CreateGenerator(TQueryThread* thread, TDataSource* connection) override;
    // "[Close Transaction] " and " with commit " or " with rollback ".
    void Describe(CText& kind, CText& detail) const override;
    // "EndTransactionAction": "EndType" ("Rollback" for 2, else "Commit"),
    // then the common part only: the element has no data-source block.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    // "EndType": "Commit" (any letter case), empty or missing gives 1,
    // "Rollback" 2; any other text fails with -510 before the rest is read.
    // Then the common part's result.
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    bool IsCommit() const { return EndType == kEndCommit; }
    void SetEndType(uint32_t value) { EndType = value; }

    uint32_t EndType = kEndCommit;
};
