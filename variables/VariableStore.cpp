// The in-memory variable store: keys, their time-outs and expiry, the key
// and release callbacks and the counters. The single-variable reads and
// writes are in VariableAccess.cpp, the dump in VariableDump.cpp.

#include "variables/VariableStore.h"

#include <cstring>

#include "threads/Threads.h"
#include "base/Text.h"
#include "variables/Variable.h"

namespace {

// Copies text cut to max characters into out (max + 1 bytes).
void CutText(const char* text, char* out, uint32_t max)
{
    uint32_t n = 0;
    if (text != nullptr)
        while (n < max && text[n] != '\0') {
            out[n] = text[n];
            ++n;
        }
    out[n] = '\0';
}


void RunReleaseCallback(Variable* variable, VariableStore* store)
{
    if (variable != nullptr && variable->GetReleaseCallback() != nullptr)
        variable->GetReleaseCallback()(variable->GetReleaseContext(), variable, store);
}

}  // namespace

// ---- VariableStore ----------------------------------------------------------

VariableStore::VariableStore(int32_t timeout) : defaultTimeout(timeout) {}

VariableStore::~VariableStore() = default;

int64_t VariableStoreNow()
{
    // Every read and write of a variable stamps its key, and a stamp counted
    // in seconds needs no finer reading than the coarse one.
    return GetCoarseTicks() / 60;
}

// ---- KeyRecord --------------------------------------------------------------

VariableNode::VariableNode() = default;

VariableNode::~VariableNode() = default;

KeyRecord::KeyRecord(const char* keyText) : key(keyText) {}

KeyRecord::~KeyRecord() = default;

// ---- VariableHeapStore ------------------------------------------------------

VariableHeapStore::VariableHeapStore(int32_t timeout) : VariableStore(timeout) {}

VariableHeapStore::~VariableHeapStore()
{
    for (const auto& record : m_keys.Walk())
        for (const auto& node : record->variables.Walk()) {
            Variable* variable = node->variable.get();
            if (variable != nullptr && (variable->GetFlags() & VAR_TRANSIENT) != 0)
                RunReleaseCallback(variable, this);
            node->variable.reset();
        }
}

uint32_t VariableHeapStore::HashText(const char* text, uint32_t buckets)
{
    return WalkBucketOf(text, buckets);
}

KeyRecord* VariableHeapStore::FindKey(const char* keyText)
{
    // Keys are cut like StoreCopy cuts them, so every operation addresses
    // the key a value was stored under.
    if (keyText == nullptr)
        keyText = "";
    const size_t length = strnlen(keyText, kScopeKeyMax);
    // The same bytes are the same key, whatever letter case rules apply.
    if (lastKey_ != nullptr && lastKey_->key.GetLength() == length &&
        std::memcmp(lastKey_->key.GetString(), keyText, length) == 0)
        return lastKey_;
    KeyRecord* found = m_keys.Find(keyText, static_cast<uint32_t>(length));
    if (found != nullptr)
        lastKey_ = found;
    return found;
}

KeyRecord* VariableHeapStore::AddKey(const char* keyText)
{
    char key[kScopeKeyMax + 1];
    CutText(keyText, key, kScopeKeyMax);
    auto record = std::make_unique<KeyRecord>(key);
    record->namesCounted = uncountedKey_.IsEmpty() || !uncountedKey_.Equals(key);
    KeyRecord* added = m_keys.Insert(std::move(record));
    // A new key is mostly asked for next (its creation callback, the
    // value that made it).
    if (added != nullptr)
        lastKey_ = added;
    return added;
}

KeyRecord* VariableHeapStore::FindOrCreateKey(const char* key)
{
    if (KeyRecord* record = FindKey(key))
        return record;
    AddKey(key);
    if (keyCreatedCallback != nullptr)
        keyCreatedCallback(keyCreatedContext, key, this);
    // The callback may have stored into the new key; find it afresh.
    if (KeyRecord* record = FindKey(key))
        return record;
    return AddKey(key);
}

VariableNode* VariableHeapStore::FindVariableNode(KeyRecord* record, const char* nameText)
{
    if (record == nullptr)
        return nullptr;
    if (nameText == nullptr)
        nameText = "";
    // Cut as StoreOwned cuts names, without copying the text.
    return record->variables.Find(nameText,
                                  static_cast<uint32_t>(strnlen(nameText, kVariableNameMax)));
}

Variable* VariableHeapStore::UseFoundNode(KeyRecord& record, const VariableNode& node)
{
    record.lastUse = VariableStoreNow();
    return node.variable.get();
}

Variable* VariableHeapStore::FindForChange(const char* name, const char* key)
{
    return FindAndMark(name, key, true);
}

Variable* VariableHeapStore::Find(const char* name, const char* key)
{
    return FindAndMark(name, key, false);
}

Variable* VariableHeapStore::FindAndMark(const char* name, const char* key, bool change)
{
    KeyRecord* record = FindKey(key);
    VariableNode* node = FindVariableNode(record, name);
    if (node == nullptr)
        return nullptr;
    Variable* found = UseFoundNode(*record, *node);
    if (change)
        NoteChange(*record);
    return found;
}

bool VariableHeapStore::StoreCopy(Variable* variable)
{
    if (variable == nullptr)
        return false;
    std::unique_ptr<Variable> copy;
    if (variable->GetType() == VARIABLE_TYPE_SCALAR)
        copy = std::make_unique<Scalar>(static_cast<const Scalar&>(*variable));
    else if (variable->GetType() == VARIABLE_TYPE_ARRAY)
        copy = std::make_unique<Array>(static_cast<const Array&>(*variable), -1, -1);
    else
        return false;
    return StoreOwned(std::move(copy));
}

bool VariableHeapStore::StoreOwned(std::unique_ptr<Variable> copy)
{
    return Store(std::move(copy)) != nullptr;
}

Variable* VariableHeapStore::Store(std::unique_ptr<Variable> copy)
{
    // Texts longer than the store keeps are cut; one that fits stays, and
    // name and key are read where the variable holds them (it keeps them
    // as it goes into the node).
    if (copy->Name().GetLength() > kVariableNameMax) {
        char name[kVariableNameMax + 1];
        copy->GetName(name, sizeof name);
        copy->SetName(name);
    }
    if (copy->UserRef().GetLength() > kScopeKeyMax) {
        char key[kScopeKeyMax + 1];
        copy->GetUserRef(key, sizeof key);
        copy->SetUserRef(key);
    }
    const char* name = copy->Name().GetString();
    const char* key = copy->UserRef().GetString();
    if (std::strchr(name, '[') != nullptr)
        return nullptr;
    copy->SetStore(this);

    Variable* stored = copy.get();
    KeyRecord* record = FindOrCreateKey(key);
    if (VariableNode* node = FindVariableNode(record, name)) {
        record->lastUse = VariableStoreNow();
        copy->SetStamp(NextSequenceNumber());
        NoteChange(*record);
        node->variable = std::move(copy);
        return stored;
    }
    AddVariable(*record, name, key, std::move(copy));
    return stored;
}

void VariableHeapStore::AddVariable(KeyRecord& record, const char* name, const char* key,
                                    std::unique_ptr<Variable> variable)
{
    record.lastUse = VariableStoreNow();
    variable->SetStamp(NextSequenceNumber());
    NoteChange(record);
    auto node = std::make_unique<VariableNode>();
    node->name = name;
    node->variable = std::move(variable);
    if (const VariableNode* added = record.variables.Insert(std::move(node)))
        CountName(record, *added, +1);
    CountWatched(name, key, +1);
}

int32_t VariableHeapStore::WatchName(const char* name, const char* exceptKey)
{
    if (name == nullptr || watchedCount_ >= kMaxWatchedNames)
        return -1;
    const int32_t index = watchedCount_++;
    watchedNames_[static_cast<size_t>(index)] = name;
    watchedExcept_[static_cast<size_t>(index)] = exceptKey != nullptr ? exceptKey : "";
    int32_t live = 0;
    for (const auto& record : m_keys.Walk())
        for (const auto& node : record->variables.Walk())
            live += IsWatchedAs(static_cast<size_t>(index), node->name.GetString(), record->key.GetString()) ? 1 : 0;
    watchedLive_[static_cast<size_t>(index)].store(live, std::memory_order_relaxed);
    return index;
}

void VariableHeapStore::CountWatched(const char* name, const char* key, int32_t change)
{
    for (int32_t i = 0; i < watchedCount_; ++i)
        if (IsWatchedAs(static_cast<size_t>(i), name, key))
            watchedLive_[static_cast<size_t>(i)].fetch_add(change, std::memory_order_relaxed);
}

void VariableHeapStore::CountName(const KeyRecord& record, const VariableNode& node,
                                  int32_t change)
{
    if (record.namesCounted)
        nameCounts_[node.hash % kNameCountSlots] += static_cast<uint32_t>(change);
}

void VariableHeapStore::SetUncountedKey(const char* key)
{
    uncountedKey_ = key != nullptr ? key : "";
    ++uncountedChanges_;
    nameCounts_.fill(0);
    for (const auto& record : m_keys.Walk()) {
        record->namesCounted = uncountedKey_.IsEmpty() || !uncountedKey_.Equals(record->key.GetString());
        for (const auto& node : record->variables.Walk())
            CountName(*record, *node, +1);
    }
}

bool VariableHeapStore::IsWatchedAs(size_t index, const char* name, const char* key) const
{
    // Asked for every variable added: most names differ from a watched one
    // in the first letter already, with its case ignored.
    const auto first = [](const char* text) { return static_cast<unsigned char>(text[0]) | 0x20u; };
    if (first(watchedNames_[index].GetString()) != first(name))
        return false;
    return watchedNames_[index].Equals(name) &&
           (watchedExcept_[index].IsEmpty() || !watchedExcept_[index].Equals(key));
}

namespace {

thread_local std::vector<std::unique_ptr<VariableNode>>* t_retired = nullptr;

}  // namespace

RetiredVariables::RetiredVariables() : outermost_(t_retired == nullptr)
{
    if (outermost_)
        t_retired = &kept_;
}

RetiredVariables::~RetiredVariables()
{
    if (outermost_)
        t_retired = nullptr;
}

bool RetiredVariables::Keep(std::unique_ptr<VariableNode>& node)
{
    if (t_retired == nullptr || node == nullptr)
        return false;
    t_retired->push_back(std::move(node));
    return true;
}

void VariableHeapStore::RemoveVariable(KeyRecord* record, VariableNode* node)
{
    // Unlinked before its release callback runs: the callback may give up
    // the global lock (an object's expiry URL, a class-file destructor), and
    // whoever takes the lock then must find the store whole. The record may
    // be gone when this returns.
    std::unique_ptr<VariableNode> owned = record->variables.Remove(node);
    if (!owned)
        return;
    CountName(*record, *owned, -1);
    NoteChange(*record);
    CountWatched(owned->name.GetString(), record->key.GetString(), -1);
    RunReleaseCallback(owned->variable.get(), this);
    RetiredVariables::Keep(owned);
}

namespace {

// The names of a key's variables, copied: the walk's vector does not
// outlive a change to the key.
std::vector<CIStrings> VariableNames(KeyRecord& record)
{
    std::vector<CIStrings> names;
    names.reserve(record.variables.Size());
    for (const auto& node : record.variables.Walk())
        names.push_back(node->name);
    return names;
}

}  // namespace

void VariableHeapStore::RemoveKey(KeyRecord* record, const char* callerKey)
{
    if (keyExpiredCallback != nullptr)
        keyExpiredCallback(keyExpiredContext, callerKey, this);
    // That callback only reads the store: the record is still there.
    while (record->variables.Size() != 0) {
        // Without release callbacks nothing runs that could give the lock
        // up (a request's scope, mostly): the variables go at once.
        if (record->variables.AllOf([](const VariableNode& node) {
                return node.variable == nullptr || node.variable->GetReleaseCallback() == nullptr;
            })) {
            record->variables.TakeAll([&](std::unique_ptr<VariableNode>& owned) {
                CountName(*record, *owned, -1);
                NoteChange(*record);
                CountWatched(owned->name.GetString(), record->key.GetString(), -1);
                RetiredVariables::Keep(owned);
            });
            break;
        }
        // While a release callback has given the lock up, another thread
        // may change this key or remove it: the key and each variable are
        // looked up afresh by name, never held across a callback. Variables
        // added meanwhile go in a further round.
        const CIStrings key = record->key;
        for (const CIStrings& name : VariableNames(*record)) {
            record = m_keys.Find(key.GetString());
            if (record == nullptr)
                return;
            if (VariableNode* node = record->variables.Find(name.GetString()))
                RemoveVariable(record, node);
        }
        record = m_keys.Find(key.GetString());
        if (record == nullptr)
            return;
    }
    if (lastKey_ == record)
        lastKey_ = nullptr;
    m_keys.Remove(record);
}

bool VariableHeapStore::DeleteKey(const char* key)
{
    KeyRecord* record = FindKey(key);
    if (record == nullptr)
        return false;
    RemoveKey(record, key);
    return true;
}

bool VariableHeapStore::DeleteByFlags(uint32_t mask)
{
    // Keys and names are looked up afresh for each removal, as in RemoveKey.
    std::vector<CIStrings> keys;
    for (const auto& record : m_keys.Walk())
        keys.push_back(record->key);
    std::vector<CIStrings> flagged;
    for (const CIStrings& key : keys) {
        KeyRecord* record = m_keys.Find(key.GetString());
        if (record == nullptr)
            continue;
        flagged.clear();
        for (const auto& node : record->variables.Walk())
            if ((node->variable->GetFlags() & mask) != 0)
                flagged.push_back(node->name);
        for (const CIStrings& name : flagged) {
            record = m_keys.Find(key.GetString());
            if (record == nullptr)
                break;
            if (VariableNode* node = record->variables.Find(name.GetString()))
                RemoveVariable(record, node);
        }
    }
    return true;
}

bool VariableHeapStore::ExpireKeys()
{
    const int64_t now = VariableStoreNow();
    auto expired = [&](const KeyRecord& record) {
        const int32_t timeout = record.timeout == -1 ? defaultTimeout : record.timeout;
        return timeout > 0 && now - record.lastUse >= timeout;
    };
    // The keys idle now, in walk order. A callback may read a later one
    // (marking it used), so each is looked at again when its turn comes.
    std::vector<CIStrings> candidates;
    for (const auto& record : m_keys.Walk())
        if (expired(*record))
            candidates.push_back(record->key);
    for (const CIStrings& key : candidates) {
        KeyRecord* record = m_keys.Find(key.GetString());
        if (record != nullptr && expired(*record))
            RemoveKey(record, key.GetString());
    }
    return true;
}

bool VariableHeapStore::DeleteVariable(const char* name, const char* key)
{
    KeyRecord* record = FindKey(key);
    VariableNode* node = FindVariableNode(record, name);
    if (node == nullptr)
        return false;
    RemoveVariable(record, node);
    return true;
}

bool VariableHeapStore::TouchKey(const char* key)
{
    KeyRecord* record = FindKey(key);
    if (record == nullptr)
        return false;
    record->lastUse = VariableStoreNow();
    return true;
}

bool VariableHeapStore::KeyExists(const char* key)
{
    return FindKey(key) != nullptr;
}

int32_t VariableHeapStore::GetKeyTimeout(const char* key)
{
    KeyRecord* record = FindKey(key);
    return record == nullptr ? -1 : record->timeout;
}

bool VariableHeapStore::SetKeyTimeout(const char* key, int32_t timeout)
{
    FindOrCreateKey(key)->timeout = timeout;
    return true;
}

uint32_t VariableHeapStore::CountKeyVariables(const char* key)
{
    KeyRecord* record = FindKey(key);
    return record == nullptr ? 0 : record->variables.Size();
}

uint32_t VariableHeapStore::CountVariables()
{
    uint32_t count = 0;
    for (const auto& record : m_keys.Walk())
        count += record->variables.Size();
    return count;
}

uint32_t VariableHeapStore::CountKeys()
{
    return m_keys.Size();
}

uint32_t VariableHeapStore::GetTotalDataSize()
{
    uint32_t total = 0;
    for (const auto& record : m_keys.Walk())
        for (const auto& node : record->variables.Walk())
            total += node->variable->GetDataSize();
    return total;
}

uint32_t VariableHeapStore::NextSequenceNumber()
{
    return m_sequence++;
}
