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

// First position in a sorted bucket whose text is not less than text.
template <typename Element, typename TextOf>
size_t LowerBound(const std::vector<std::unique_ptr<Element>>& bucket, const char* text, TextOf textOf)
{
    size_t low = 0;
    size_t high = bucket.size();
    while (low < high) {
        const size_t middle = (low + high) / 2;
        if (textOf(*bucket[middle]).Compare(text) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Position of element in bucket, or bucket.size().
template <typename Element>
size_t PositionOf(const std::vector<std::unique_ptr<Element>>& bucket, const Element* element)
{
    for (size_t i = 0; i < bucket.size(); ++i)
        if (bucket[i].get() == element)
            return i;
    return bucket.size();
}

const CIStrings& KeyTextOf(const KeyRecord& record) { return record.key; }
const CIStrings& NodeTextOf(const VariableNode& node) { return node.name; }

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
    return GetTicks() / 60;
}

// ---- LookupCache ------------------------------------------------------------

template <typename Target>
typename LookupCache<Target>::Entry& LookupCache<Target>::Lookup(const char* text)
{
    for (Entry& entry : m_entries)
        if (entry.text.Compare(text) == 0) {
            ++entry.hits;
            return entry;
        }
    Entry* fewest = &m_entries.front();
    for (Entry& entry : m_entries)
        if (entry.hits < fewest->hits)
            fewest = &entry;
    fewest->text = text;
    fewest->target = nullptr;
    fewest->hits = 1;
    return *fewest;
}

template <typename Target>
void LookupCache<Target>::Reset(const char* text)
{
    for (Entry& entry : m_entries)
        if (entry.text.Compare(text) == 0) {
            entry.target = nullptr;
            entry.hits = 0;
        }
}

template <typename Target>
void LookupCache<Target>::ResetAll()
{
    for (Entry& entry : m_entries) {
        entry.target = nullptr;
        entry.hits = 0;
    }
}

template class LookupCache<KeyRecord>;
template class LookupCache<VariableNode>;

// ---- KeyRecord --------------------------------------------------------------

KeyRecord::KeyRecord(const char* keyText) : key(keyText) {}

KeyRecord::~KeyRecord() = default;

// ---- VariableHeapStore ------------------------------------------------------

VariableHeapStore::VariableHeapStore(int32_t timeout) : VariableStore(timeout) {}

VariableHeapStore::~VariableHeapStore()
{
    for (auto& bucket : m_keys)
        for (auto& record : bucket)
            for (auto& variables : record->buckets)
                for (auto& node : variables) {
                    Variable* variable = node->variable.get();
                    if (variable != nullptr && (variable->GetFlags() & VAR_TRANSIENT) != 0)
                        RunReleaseCallback(variable, this);
                    node->variable.reset();
                }
}

uint32_t VariableHeapStore::HashText(const char* text, uint32_t buckets)
{
    uint32_t h = 0;
    if (text != nullptr)
        for (const char* p = text; *p != '\0'; ++p)
            h = (h * 128 + (g_UpperCaseTable[static_cast<unsigned char>(*p)] & 0xFF)) % buckets;
    return h;
}

KeyRecord* VariableHeapStore::FindKey(const char* keyText)
{
    // Keys are cut like StoreCopy cuts them, so every operation addresses
    // the key a value was stored under.
    char key[kScopeKeyMax + 1];
    CutText(keyText, key, kScopeKeyMax);
    auto& entry = m_keyCache.Lookup(key);
    if (entry.target != nullptr)
        return entry.target;
    if (entry.hits >= 2)
        return nullptr;  // a remembered miss
    const auto& bucket = m_keys[HashText(key, kKeyBuckets)];
    const size_t at = LowerBound(bucket, key, KeyTextOf);
    if (at < bucket.size() && bucket[at]->key.Compare(key) == 0)
        entry.target = bucket[at].get();
    return entry.target;
}

KeyRecord* VariableHeapStore::AddKey(const char* keyText)
{
    char key[kScopeKeyMax + 1];
    CutText(keyText, key, kScopeKeyMax);
    auto& bucket = m_keys[HashText(key, kKeyBuckets)];
    const size_t at = LowerBound(bucket, key, KeyTextOf);
    if (at < bucket.size() && bucket[at]->key.Compare(key) == 0)
        return nullptr;
    auto record = std::make_unique<KeyRecord>(key);
    KeyRecord* added = record.get();
    bucket.insert(bucket.begin() + static_cast<std::ptrdiff_t>(at), std::move(record));
    m_keyCache.Lookup(key).target = added;
    return added;
}

VariableNode* VariableHeapStore::FindVariableNode(KeyRecord* record, const char* nameText)
{
    if (record == nullptr)
        return nullptr;
    char name[kVariableNameMax + 1];
    CutText(nameText, name, kVariableNameMax);
    auto& entry = record->cache.Lookup(name);
    if (entry.target != nullptr)
        return entry.target;
    if (entry.hits >= 2)
        return nullptr;
    const auto& bucket = record->buckets[HashText(name, KeyRecord::kBuckets)];
    const size_t at = LowerBound(bucket, name, NodeTextOf);
    if (at < bucket.size() && bucket[at]->name.Compare(name) == 0)
        entry.target = bucket[at].get();
    return entry.target;
}

Variable* VariableHeapStore::Find(const char* name, const char* key)
{
    KeyRecord* record = FindKey(key);
    VariableNode* node = FindVariableNode(record, name);
    if (node == nullptr)
        return nullptr;
    record->lastUse = VariableStoreNow();
    return node->variable.get();
}

bool VariableHeapStore::StoreCopy(Variable* variable)
{
    if (variable == nullptr)
        return false;
    char name[kVariableNameMax + 1];
    char key[kScopeKeyMax + 1];
    variable->GetName(name, sizeof name);
    variable->GetUserRef(key, sizeof key);
    if (std::strchr(name, '[') != nullptr)
        return false;

    std::unique_ptr<Variable> copy;
    if (variable->GetType() == VARIABLE_TYPE_SCALAR)
        copy = std::make_unique<Scalar>(static_cast<const Scalar&>(*variable));
    else if (variable->GetType() == VARIABLE_TYPE_ARRAY)
        copy = std::make_unique<Array>(static_cast<const Array&>(*variable), -1, -1);
    else
        return false;
    copy->SetName(name);
    copy->SetUserRef(key);
    copy->SetStore(this);

    KeyRecord* record = FindKey(key);
    if (record == nullptr) {
        AddKey(key);
        if (keyCreatedCallback != nullptr)
            keyCreatedCallback(keyCreatedContext, key, this);
        // The callback may have stored into the new key; find it afresh.
        record = FindKey(key);
        if (record == nullptr)
            record = AddKey(key);
    }
    record->lastUse = VariableStoreNow();

    copy->SetStamp(NextSequenceNumber());
    if (VariableNode* node = FindVariableNode(record, name)) {
        node->variable = std::move(copy);
        return true;
    }
    auto& bucket = record->buckets[HashText(name, KeyRecord::kBuckets)];
    const size_t at = LowerBound(bucket, name, NodeTextOf);
    auto node = std::make_unique<VariableNode>();
    node->name = name;
    node->variable = std::move(copy);
    VariableNode* added = node.get();
    bucket.insert(bucket.begin() + static_cast<std::ptrdiff_t>(at), std::move(node));
    record->cache.Lookup(name).target = added;
    return true;
}

void VariableHeapStore::RemoveVariableAt(KeyRecord* record, uint32_t bucketIndex, size_t index)
{
    auto& bucket = record->buckets[bucketIndex];
    VariableNode* node = bucket[index].get();
    RunReleaseCallback(node->variable.get(), this);
    // The callback only reads the store, but find the node again rather
    // than trust the position.
    const size_t at = PositionOf(bucket, node);
    if (at == bucket.size())
        return;
    record->cache.Reset(node->name.GetString());
    bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(at));
}

void VariableHeapStore::RemoveKey(uint32_t bucketIndex, size_t index, const char* callerKey)
{
    KeyRecord* record = m_keys[bucketIndex][index].get();
    if (keyExpiredCallback != nullptr)
        keyExpiredCallback(keyExpiredContext, callerKey, this);
    for (uint32_t b = 0; b < KeyRecord::kBuckets; ++b)
        while (!record->buckets[b].empty())
            RemoveVariableAt(record, b, 0);
    m_keyCache.Reset(record->key.GetString());
    auto& bucket = m_keys[bucketIndex];
    const size_t at = PositionOf(bucket, record);
    if (at < bucket.size())
        bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(at));
}

bool VariableHeapStore::DeleteKey(const char* key)
{
    KeyRecord* record = FindKey(key);
    if (record == nullptr)
        return false;
    const uint32_t bucket = HashText(record->key.GetString(), kKeyBuckets);
    RemoveKey(bucket, PositionOf(m_keys[bucket], record), key);
    return true;
}

bool VariableHeapStore::DeleteByFlags(uint32_t mask)
{
    for (auto& keyBucket : m_keys)
        for (size_t k = 0; k < keyBucket.size(); ++k) {
            KeyRecord* record = keyBucket[k].get();
            for (uint32_t b = 0; b < KeyRecord::kBuckets; ++b) {
                auto& bucket = record->buckets[b];
                for (size_t i = 0; i < bucket.size();) {
                    const VariableNode* node = bucket[i].get();
                    if ((node->variable->GetFlags() & mask) == 0) {
                        ++i;
                        continue;
                    }
                    // The node that followed the removed one moves to i.
                    RemoveVariableAt(record, b, i);
                }
            }
        }
    return true;
}

bool VariableHeapStore::ExpireKeys()
{
    const int64_t now = VariableStoreNow();
    for (uint32_t b = 0; b < kKeyBuckets; ++b) {
        auto& bucket = m_keys[b];
        for (size_t i = 0; i < bucket.size();) {
            KeyRecord* record = bucket[i].get();
            const int32_t timeout = record->timeout == -1 ? defaultTimeout : record->timeout;
            if (timeout > 0 && now - record->lastUse >= timeout) {
                // The callback gets the key's own text, copied because the
                // record goes away.
                // The key that followed the removed one moves to i.
                const CIStrings key(record->key);
                RemoveKey(b, i, key.GetString());
            } else {
                ++i;
            }
        }
    }
    return true;
}

bool VariableHeapStore::DeleteVariable(const char* name, const char* key)
{
    KeyRecord* record = FindKey(key);
    VariableNode* node = FindVariableNode(record, name);
    if (node == nullptr)
        return false;
    const uint32_t b = HashText(node->name.GetString(), KeyRecord::kBuckets);
    RemoveVariableAt(record, b, PositionOf(record->buckets[b], node));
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
    KeyRecord* record = FindKey(key);
    if (record == nullptr) {
        AddKey(key);
        if (keyCreatedCallback != nullptr)
            keyCreatedCallback(keyCreatedContext, key, this);
        record = FindKey(key);
        if (record == nullptr)
            record = AddKey(key);
    }
    record->timeout = timeout;
    return true;
}

uint32_t VariableHeapStore::CountKeyVariables(const char* key)
{
    KeyRecord* record = FindKey(key);
    if (record == nullptr)
        return 0;
    uint32_t count = 0;
    for (const auto& bucket : record->buckets)
        count += static_cast<uint32_t>(bucket.size());
    return count;
}

uint32_t VariableHeapStore::CountVariables()
{
    uint32_t count = 0;
    for (const auto& bucket : m_keys)
        for (const auto& record : bucket)
            for (const auto& variables : record->buckets)
                count += static_cast<uint32_t>(variables.size());
    return count;
}

uint32_t VariableHeapStore::CountKeys()
{
    uint32_t count = 0;
    for (const auto& bucket : m_keys)
        count += static_cast<uint32_t>(bucket.size());
    return count;
}

uint32_t VariableHeapStore::GetTotalDataSize()
{
    uint32_t total = 0;
    for (const auto& bucket : m_keys)
        for (const auto& record : bucket)
            for (const auto& variables : record->buckets)
                for (const auto& node : variables)
                    total += node->variable->GetDataSize();
    return total;
}

uint32_t VariableHeapStore::NextSequenceNumber()
{
    return m_sequence++;
}
