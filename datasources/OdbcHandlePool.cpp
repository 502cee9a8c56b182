/*
 * Finds a shared connection again by login or by id. A caller builds a key with MakeKey, asks
 * FindFree for a record and, when that gives null, hands a new connection to Add; later it reaches
 * the record through its id with Find. Nothing here raises or lowers a record's user count, so
 * whoever takes or gives back a record must do that itself.
 */
#include "datasources/OdbcHandlePool.h"

#include <algorithm>

#include "base/Crypto.h"
#include "datasources/OdbcApi.h"

bool TOdbcHandlePool::TLoginKey::Matches(const TLoginKey& other) const
{
    // Worked out before the && chain, so the digests are compared even when the name or the user
    // already differs.
    const bool digestsEqual = EqualInConstantTime(passwordDigest.data(), kDigestBytes,
                                                  other.passwordDigest.data(), kDigestBytes);
    return name.IsEqualText(other.name) && user.IsEqualDataCase(other.user, true) && digestsEqual;
}

TOdbcHandlePool::TOdbcHandlePool() = default;

TOdbcHandlePool& TOdbcHandlePool::Instance()
{
    // The environment is made first so that it is freed after the handles.
    static TOdbcHandlePool* pool = []() {
        TOdbcEnvironment::Get();
        static TOdbcHandlePool instance;
        return &instance;
    }();
    return *pool;
}

TOdbcHandlePool::TLoginKey TOdbcHandlePool::MakeKey(const CText& name, const CText& user,
                                                    const CText& password)
{
    TLoginKey key;
    key.name = name;
    key.user = user;
    DigestOfSecret(password.GetString(), password.GetCharCount(), key.passwordDigest.data());
    return key;
}

TOdbcHandlePool::TRecord* TOdbcHandlePool::FindFree(const TLoginKey& key, bool needsIdle)
{
    for (const auto& record : records_) {
        if (!record->key.Matches(key) || record->usable == 0)
            continue;
        if (record->IsFull())
            continue;
        // A record that is not full may still have users: with a limit of 2 and 1 user it is found
        // only when needsIdle is false.
        if (needsIdle && (record->users != 0 || record->exclusive != 0))
            continue;
        return record.get();
    }
    return nullptr;
}

TOdbcHandlePool::TRecord* TOdbcHandlePool::Add(const TLoginKey& key,
                                               std::unique_ptr<TOdbcConnection> connection,
                                               uint16_t allowedUsers)
{
    auto record = std::make_unique<TRecord>();
    record->id = nextId_++;
    record->key = key;
    record->connection = std::move(connection);
    record->allowedUsers = allowedUsers;
    records_.push_back(std::move(record));
    // The vector holds pointers to the records, so this address stays valid while the vector
    // grows, until Remove erases the record.
    return records_.back().get();
}

TOdbcHandlePool::TRecord* TOdbcHandlePool::Find(uint64_t id)
{
    for (const auto& record : records_) {
        if (record->id == id)
            return record.get();
    }
    return nullptr;
}

void TOdbcHandlePool::Remove(uint64_t id)
{
    records_.erase(std::remove_if(records_.begin(), records_.end(),
                                  [id](const std::unique_ptr<TRecord>& r) { return r->id == id; }),
                   records_.end());
}

int32_t TOdbcHandlePool::Count(const TLoginKey& key) const
{
    int32_t count = 0;
    for (const auto& record : records_)
        count += record->key.Matches(key) ? 1 : 0;
    return count;
}
