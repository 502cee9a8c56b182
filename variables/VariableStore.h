// Variable stores: variables grouped by scope key.
//
// A key is a text (a user reference, a domain or application key, an
// instance or method key, or a per-request key beginning with "__"). Each
// key has a time-out and the time of its last use; ExpireKeys removes every
// key idle for at least its time-out, with its variables. Key and variable
// texts compare ignoring ASCII letter case.
//
// VariableStore is the interface, VariableHeapStore the in-memory store.
// Callers pass values in and get copies out; a copy belongs to the caller.
// Store results of the numbered operations are the kStore* constants.
//
// Time is counted in store seconds: GetTicks() / 60 (the 16 ms ticks, so a
// store second is 960 ms). The clock is monotonic and 64-bit; idle times are
// signed differences.
//
// No locking: every caller holds the process-wide lock. Callbacks run inside
// the operation on the caller's thread:
// - keyCreatedCallback runs once the new key exists and may read and write
//   the store: the server stores the key's settings into it and sets its
//   time-out. It must not remove the new key (an operation that created
//   the key for a value makes it again when it did).
// - keyExpiredCallback and the variables' release callbacks run while a
//   key or a variable is being removed, in the walk order of a pass; they
//   may read the store (which marks keys used) but must not add or remove
//   keys or variables of it.
//
// Lookups cost O(1) on average whatever the number of keys and variables
// (CaseFoldedTable); the walk order (keys by HashText(key, 7), variables of
// a key by HashText(name, 217), then by text) is what GetVariableByIndex,
// the dump, the expiry pass and DeleteByFlags follow.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/SmallStrings.h"
#include "variables/CaseFoldedTable.h"

class Variable;
class Scalar;
class Array;
class VariableAttributes;
class CText;
class BlockFile;
class VariableStore;

// Results of the store's reads and writes.
constexpr int32_t kStoreDone = 1;
constexpr int32_t kStoreNothingStored = 2;      // neither scalar nor array, or storing failed
constexpr int32_t kStoreBadSubscript = 3;       // subscript unusable or cell outside the grid
constexpr int32_t kStoreSubscriptOnScalar = 4;
constexpr int32_t kStoreShapeMismatch = 6;      // section shapes do not fit
constexpr int32_t kStoreNoSuchVariable = 7;
constexpr int32_t kStoreNotArray = 8;           // not an array, or the name carries a subscript

// Store types (GetStoreType).
constexpr uint32_t kStoreTypeAbstract = 0;
constexpr uint32_t kStoreTypeHeap = 1;

// Names and keys are cut to these lengths by every store operation.
constexpr uint32_t kVariableNameMax = 39;
constexpr uint32_t kScopeKeyMax = 99;

// (context, key text, store)
using VariableKeyCallback = void (*)(void* context, const char* key, VariableStore* store);

// Out copies: when the pointer is not null it receives the copy (or
// nothing); the caller owns it.
using VariableCopyOut = std::unique_ptr<Variable>*;

class VariableStore {
public:
    explicit VariableStore(int32_t defaultTimeout);
    VariableStore(const VariableStore&) = delete;
    VariableStore& operator=(const VariableStore&) = delete;

    virtual uint32_t GetStoreType() const { return kStoreTypeAbstract; }                  // 0
    virtual ~VariableStore();                                                            // 1
    virtual bool GetVariableByIndex(uint32_t index, const char* key, VariableCopyOut copy) = 0;  // 2
    virtual bool GetVariable(const char* name, const char* key, VariableCopyOut copy) = 0;       // 3
    virtual int32_t PutVariable(VariableCopyOut copy, Variable* variable) = 0;                   // 4
    virtual int32_t SetVariable(VariableCopyOut copy, const char* name, const char* key,
                                Variable* value) = 0;                                            // 5
    virtual int32_t SetScalarData(VariableCopyOut copy, const char* name, const char* key,
                                  const char* bytes, uint32_t length, uint32_t flags,
                                  const VariableAttributes* attributes) = 0;                     // 6
    virtual bool CreateArray(VariableCopyOut copy, const char* name, const char* key,
                             int32_t lastRow, int32_t lastCol) = 0;                              // 7
    virtual bool SetValue(Variable* copy, const char* bytes, uint32_t length) = 0;               // 8
    virtual int32_t SetArrayCell(Variable* copy, int32_t row, int32_t column, const char* bytes,
                                 uint32_t length) = 0;                                           // 9
    virtual int32_t GetArrayCellText(const char* name, const char* key, int32_t row,
                                     int32_t column, CText* text) = 0;                           // 10
    virtual bool AddArrayRow(Variable* copy) = 0;                                                // 11
    virtual bool AddArrayColumn(Variable* copy) = 0;                                             // 12
    virtual bool DeleteKey(const char* key) = 0;                                                 // 13
    virtual bool DeleteByFlags(uint32_t mask) = 0;                                               // 14
    virtual bool ExpireKeys() = 0;                                                               // 15
    virtual bool DeleteVariable(const char* name, const char* key) = 0;                          // 16
    virtual bool WriteDump(BlockFile* file) = 0;                                                 // 17
    virtual bool ReadDump(BlockFile* file) = 0;                                                  // 18
    virtual bool TouchKey(const char* key) = 0;                                                  // 19
    virtual bool KeyExists(const char* key) = 0;                                                 // 20
    virtual bool VariableExists(const char* name, const char* key) = 0;                          // 21
    virtual int32_t GetKeyTimeout(const char* key) = 0;                                          // 22
    virtual bool SetKeyTimeout(const char* key, int32_t timeout) = 0;                            // 23
    virtual uint32_t CountKeyVariables(const char* key) = 0;                                     // 24
    virtual uint32_t CountVariables() = 0;                                                       // 25
    virtual uint32_t CountKeys() = 0;                                                            // 26
    virtual uint32_t GetTotalDataSize() = 0;                                                     // 27
    virtual uint32_t NextSequenceNumber() = 0;                                                   // 28
    virtual int32_t GetVariableInfo(const char* name, const char* key, uint32_t* flags,
                                    uint32_t* type) = 0;                                         // 29

    // Time-out of keys whose own time-out is -1; -1 or 0: they never expire.
    int32_t defaultTimeout;
    VariableKeyCallback keyCreatedCallback = nullptr;  // after a key was created
    VariableKeyCallback keyExpiredCallback = nullptr;  // before a key is removed
    void* keyCreatedContext = nullptr;
    void* keyExpiredContext = nullptr;
};

// Store seconds now: GetCoarseTicks() / 60, GetTicks' unit read at the
// clock's tick.
int64_t VariableStoreNow();

struct VariableNode : CaseFoldedEntry {
    VariableNode();
    ~VariableNode();  // out of line: Variable is incomplete here
    const CIStrings& Text() const { return name; }

    // The variable first, beside the name's bytes: a lookup reads both,
    // mostly from one cache line.
    std::unique_ptr<Variable> variable;
    CIStrings name;
};

// One key with its variables.
struct KeyRecord : CaseFoldedEntry {
    // Walk buckets of the names: the variables of a key are walked by
    // HashText(name, kBuckets), then by name.
    static constexpr uint32_t kBuckets = 217;

    explicit KeyRecord(const char* keyText);
    ~KeyRecord();
    const CIStrings& Text() const { return key; }

    CIStrings key;
    CaseFoldedTable<VariableNode> variables{kBuckets};
    int64_t lastUse = 0;   // store seconds
    int32_t timeout = -1;  // -1: the store's default
    bool namesCounted = true;  // false for the store's uncounted key
};

// Variables removed from a store on a thread while one of its
// RetiredVariables scopes is open are freed when that scope ends rather than
// at once: a worker opens one for the purge of its request's scopes and ends
// it after giving the process-wide lock up, so that freeing a page's
// variables (every cell of their arrays) is no work under the lock. This is
// sound because what a removed variable may still share with stored ones
// (cells, grids, attribute parts) is counted atomically. Nested scopes
// leave the retiring to the outermost; without a scope nothing changes.
class RetiredVariables {
public:
    RetiredVariables();
    ~RetiredVariables();
    RetiredVariables(const RetiredVariables&) = delete;
    RetiredVariables& operator=(const RetiredVariables&) = delete;

    // Takes node into the thread's open scope; false (node untouched) when
    // none is open.
    static bool Keep(std::unique_ptr<VariableNode>& node);

private:
    std::vector<std::unique_ptr<VariableNode>> kept_;
    bool outermost_ = false;
};

class VariableHeapStore : public VariableStore {
public:
    static constexpr uint32_t kKeyBuckets = 7;

    explicit VariableHeapStore(int32_t defaultTimeout);
    // Runs the release callback of transient variables only; no key
    // callback.
    ~VariableHeapStore() override;

    uint32_t GetStoreType() const override { return kStoreTypeHeap; }
    bool GetVariableByIndex(uint32_t index, const char* key, VariableCopyOut copy) override;
    bool GetVariable(const char* name, const char* key, VariableCopyOut copy) override;
    int32_t PutVariable(VariableCopyOut copy, Variable* variable) override;
    int32_t SetVariable(VariableCopyOut copy, const char* name, const char* key,
                        Variable* value) override;
    int32_t SetScalarData(VariableCopyOut copy, const char* name, const char* key,
                          const char* bytes, uint32_t length, uint32_t flags,
                          const VariableAttributes* attributes) override;
    bool CreateArray(VariableCopyOut copy, const char* name, const char* key, int32_t lastRow,
                     int32_t lastCol) override;
    bool SetValue(Variable* copy, const char* bytes, uint32_t length) override;
    int32_t SetArrayCell(Variable* copy, int32_t row, int32_t column, const char* bytes,
                         uint32_t length) override;
    int32_t GetArrayCellText(const char* name, const char* key, int32_t row, int32_t column,
                             CText* text) override;
    bool AddArrayRow(Variable* copy) override;
    bool AddArrayColumn(Variable* copy) override;
    bool DeleteKey(const char* key) override;
    bool DeleteByFlags(uint32_t mask) override;
    bool ExpireKeys() override;
    bool DeleteVariable(const char* name, const char* key) override;
    bool WriteDump(BlockFile* file) override;
    bool ReadDump(BlockFile* file) override;
    bool TouchKey(const char* key) override;
    bool KeyExists(const char* key) override;
    bool VariableExists(const char* name, const char* key) override;
    int32_t GetKeyTimeout(const char* key) override;
    bool SetKeyTimeout(const char* key, int32_t timeout) override;
    uint32_t CountKeyVariables(const char* key) override;
    uint32_t CountVariables() override;
    uint32_t CountKeys() override;
    uint32_t GetTotalDataSize() override;
    uint32_t NextSequenceNumber() override;
    int32_t GetVariableInfo(const char* name, const char* key, uint32_t* flags,
                            uint32_t* type) override;

    // ---- Internals the reads, writes and the dump build on ----
    // lastUse unchanged.
    KeyRecord* FindKey(const char* key);
    // Inserts a new record (lastUse 0, time-out -1); no callback. Null when
    // the key exists already.
    KeyRecord* AddKey(const char* key);
    VariableNode* FindVariableNode(KeyRecord* record, const char* name);
    // FindKey then FindVariableNode; a found variable marks its key used.
    Variable* Find(const char* name, const char* key);
    // Find's last step, for a caller that kept what FindKey and
    // FindVariableNode gave and has changed nothing in the store since:
    // marks the key used and gives the node's variable.
    Variable* UseFoundNode(KeyRecord& record, const VariableNode& node);
    // Find for a caller that changes the variable in place: the change is
    // counted when it is the uncounted key's.
    Variable* FindForChange(const char* name, const char* key);
    // What GetVariable would copy out, read in place where it can be: the
    // stored variable itself for a name without a subscript (valid until
    // the store changes), else the copy of the subscripted part, held in
    // cell. Null when GetVariable would give nothing.
    const Variable* ReadVariable(const char* name, const char* key,
                                 std::unique_ptr<Variable>& cell);
    // The only way a variable enters a key: stores the store's own copy
    // (scalar copy or whole-array copy) under the name cut to 39 and the key
    // cut to 99 characters, creating the key (with its callback) when
    // needed; stamps it. False for a name with '[' or a value that is
    // neither a scalar nor an array.
    bool StoreCopy(Variable* variable);
    // StoreCopy of a variable the store takes as it is (a scalar or an
    // array the caller made for it).
    bool StoreOwned(std::unique_ptr<Variable> variable);
    // SetScalarData's quick road for a new name (no copy out), under a
    // record that has no node of that name: the caller looked, with
    // FindKey and FindVariableNode, and has changed nothing in the store
    // since. False, storing nothing, for a name or key that road does not
    // take as they stand (one a step would cut or split): SetScalarData
    // stores it then.
    bool AddNewScalar(KeyRecord& record, const char* name, const char* key, const char* bytes,
                      uint32_t length, uint32_t flags, const VariableAttributes* attributes);
    // Every key in walk order (valid until keys are added or removed).
    const std::vector<std::unique_ptr<KeyRecord>>& WalkKeys() { return m_keys.Walk(); }

    // Bucket of a text among n buckets (the walk order).
    static uint32_t HashText(const char* text, uint32_t buckets);

    // Names a caller asks about on every request though they are rarely
    // set (the server's debugging switches): each is watched from its
    // registration, before the store is shared, and HasNamed then says in
    // constant time whether a variable of that name (letter case ignored)
    // exists under any key but exceptKey (null: under any key at all).
    // WatchName gives -1 when no room is left.
    static constexpr int32_t kMaxWatchedNames = 4;
    int32_t WatchName(const char* name, const char* exceptKey = nullptr);
    bool HasNamed(int32_t index) const
    {
        if (index < 0 || index >= watchedCount_)
            return true;  // not watched: the caller must look
        return watchedLive_[static_cast<size_t>(index)].load(std::memory_order_relaxed) > 0;
    }

    // Whether a variable of the name (its base name, cut as every operation
    // cuts it) may exist under a key other than the uncounted one. False is
    // certain; true may be a different name of the same count slot. Every
    // variable's name is counted into one of kNameCountSlots slots by its
    // hash as it enters and leaves a key, so a search of a name that only a
    // setting of the system scope has (or nobody has) learns that in
    // constant time, whatever the number of keys.
    static constexpr uint32_t kNameCountSlots = 1024;
    // The hash MayHaveNameOutside takes: of the name's base name, cut.
    static uint64_t NameHash(const char* name);
    bool MayHaveNameOutside(uint64_t nameHash) const;
    bool MayHaveNameOutside(const char* name) const { return MayHaveNameOutside(NameHash(name)); }
    // The key whose variables are not counted (the system scope's); walks
    // the store to count afresh.
    void SetUncountedKey(const char* key);
    // Counts every change of a variable under the uncounted key: stored,
    // replaced, changed in place or removed. What a reader read there holds
    // while the count stays the same.
    uint64_t UncountedKeyChanges() const { return uncountedChanges_; }

private:
    // StoreOwned, giving the variable as stored (null when it was not).
    Variable* Store(std::unique_ptr<Variable> variable);
    // Whether SetScalarData's quick road for a new name takes the name and
    // the key as they stand: none that a step would cut or split.
    static bool TakesNewScalarAsItStands(const char* name, const char* key);
    // That road's last step: the scalar made from the bytes and added under
    // record, which has no node of name (AddVariable).
    void AddScalar(KeyRecord& record, const char* name, const char* key, const char* bytes,
                   uint32_t length, uint32_t flags, const VariableAttributes* attributes);
    // Finds the key or makes it, running the key-created callback.
    KeyRecord* FindOrCreateKey(const char* key);
    // Adds the variable under a name the record (found by key) has no node
    // of (the caller looked), name and key as the store keeps them (cut
    // already): marks the key used and stamps the variable.
    void AddVariable(KeyRecord& record, const char* name, const char* key,
                     std::unique_ptr<Variable> variable);
    // Runs the key callback and removes the record with its variables.
    void RemoveKey(KeyRecord* record, const char* callerKey);
    // Unlinks the node, then runs its release callback and deletes it. The
    // record may be gone when it returns: a callback may give up the lock.
    void RemoveVariable(KeyRecord* record, VariableNode* node);
    int32_t SectionAssign(Array* stored, Array* value, char* subscript);
    // One reading of a dump's record stream; keep: store what is read,
    // otherwise only check that every record reads.
    bool ReadDumpRecords(BlockFile* file, bool keep);

    // Counts a variable of a watched name entering (+1) or leaving (-1)
    // key.
    void CountWatched(const char* name, const char* key, int32_t change);
    // Whether a variable name under key counts for watched name index.
    bool IsWatchedAs(size_t index, const char* name, const char* key) const;
    // Find, and FindForChange when change is set.
    Variable* FindAndMark(const char* name, const char* key, bool change);
    // Counts node (just entered or just left record) into its name slot.
    void CountName(const KeyRecord& record, const VariableNode& node, int32_t change);
    void NoteChange(const KeyRecord& record)
    {
        if (!record.namesCounted)
            ++uncountedChanges_;
    }

    CaseFoldedTable<KeyRecord> m_keys{kKeyBuckets};
    // The record FindKey found last (a request asks for its own keys again
    // and again); cleared before any record is removed.
    KeyRecord* lastKey_ = nullptr;
    uint32_t m_sequence = 0;
    // Set up before the store is shared; the counts change with the store,
    // under whatever guards it, and are read without it.
    std::array<CIStrings, kMaxWatchedNames> watchedNames_;
    std::array<CIStrings, kMaxWatchedNames> watchedExcept_;  // empty: no key excepted
    int32_t watchedCount_ = 0;
    std::array<std::atomic<int32_t>, kMaxWatchedNames> watchedLive_{};
    // Live variables per name slot, outside the uncounted key; changed and
    // read under whatever guards the store.
    std::array<uint32_t, kNameCountSlots> nameCounts_{};
    CIStrings uncountedKey_;
    uint64_t uncountedChanges_ = 0;
};
