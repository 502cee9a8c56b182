// TOdbcHandlePool: the process-wide pool of ODBC connection handles, which
// several TODBCDataSource objects of the same data source and login share
// while they are idle, so that a cached connection object that is reused
// does not log in again.
//
// A record is keyed on the data source name (letter case ignored, as the
// driver manager treats it), the user name (exact) and a salted digest of the
// password (compared in constant time); the password text itself is never
// kept. The salt is random per process, so the digests mean nothing outside
// it.
//
// Ownership: the pool owns the records and their connection handles; a data
// source refers to a record by its id, which is never reused, so a record
// that has left the pool is simply not found. Records are reached only under
// the process-wide lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/Crypto.h"
#include "base/Text.h"

class TOdbcConnection;

class TOdbcHandlePool {
public:
    static constexpr size_t kDigestBytes = kSecretDigestBytes;

    struct TLoginKey {
        CText name;
        CText user;
        std::array<unsigned char, kDigestBytes> passwordDigest{};
        bool Matches(const TLoginKey& other) const;
    };

    struct TRecord {
        uint64_t id = 0;
        TLoginKey key;
        std::unique_ptr<TOdbcConnection> connection;
        uint16_t allowedUsers = 0;  // 0: any number
        uint16_t users = 0;
        uint32_t opens = 0;
        uint8_t usable = 1;
        uint8_t exclusive = 0;
        // Whether the handle serves as many users as it allows.
        bool IsFull() const { return allowedUsers != 0 && users >= allowedUsers; }
    };

    // The pool of the process; its environment outlives it.
    static TOdbcHandlePool& Instance();

    static TLoginKey MakeKey(const CText& name, const CText& user, const CText& password);

    // The first usable record of key with room for one more user; with
    // needsIdle only one that has no users and is not exclusive. Null: none.
    TRecord* FindFree(const TLoginKey& key, bool needsIdle);
    // Takes the handle over; the new record has no users and no opens.
    TRecord* Add(const TLoginKey& key, std::unique_ptr<TOdbcConnection> connection,
                 uint16_t allowedUsers);
    // Null when the record has left the pool.
    TRecord* Find(uint64_t id);
    // Disconnects and frees the record's handle.
    void Remove(uint64_t id);
    int32_t Count(const TLoginKey& key) const;
    size_t Size() const { return records_.size(); }

private:
    TOdbcHandlePool();
    std::vector<std::unique_ptr<TRecord>> records_;
    uint64_t nextId_ = 1;
};
