// The two lists behind the server object's connection cache: the open
// connections (TConnectionList) and the per-data-source statistics records
// (TDataSourceStatisticsList). The cache's logic (which connection an action
// gets, limits, waits, expiry, the status tables) is the server object's, in
// datasources/ConnectionCache.cpp and datasources/ConnectionTables.cpp.
//
// No lock of their own: the server object touches them only under the
// process-wide lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/Text.h"
#include "threads/Threads.h"

class TDataSource;
class TDataSourceStatistics;

// The open connections in creation order. The list owns them: a connection
// leaves it only by Close (disconnected, then deleted), and whatever is left
// when the list goes is closed the same way. Pointers handed out stay valid
// until their connection is closed.
class TConnectionList {
public:
    TConnectionList();
    ~TConnectionList();
    TConnectionList(const TConnectionList&) = delete;
    TConnectionList& operator=(const TConnectionList&) = delete;

    uint32_t Count() const { return static_cast<uint32_t>(connections_.size()); }
    bool IsEmpty() const { return connections_.empty(); }
    TDataSource* At(uint32_t index) const { return connections_[index].get(); }
    // The index of source, or -1.
    int32_t IndexOf(const TDataSource* source) const;
    void Add(std::unique_ptr<TDataSource> source);
    // Removes the connection at index, disconnects and deletes it; the
    // connections after it move up by one.
    void CloseAt(uint32_t index) REQUIRES(GetGlobalLock());

private:
    std::vector<std::unique_ptr<TDataSource>> connections_;
};

// One statistics record per data source and login, in creation order, for
// the life of the list; pointers handed out stay valid as long. A record is
// keyed by the data source name, the user name and the DBMS name (letter
// case ignored) and by a digest of the password salted with a secret made
// when the list is made, so a record neither holds nor shows the password.
class TDataSourceStatisticsList {
public:
    TDataSourceStatisticsList();
    ~TDataSourceStatisticsList();
    TDataSourceStatisticsList(const TDataSourceStatisticsList&) = delete;
    TDataSourceStatisticsList& operator=(const TDataSourceStatisticsList&) = delete;

    // The record of the four texts, appended when there is none; null only
    // when memory runs out (nothing is appended then).
    TDataSourceStatistics* FindOrCreate(const CText& name, const CText& user,
                                        const CText& password, const CText& dbmsName);
    uint32_t Count() const { return static_cast<uint32_t>(records_.size()); }
    bool IsEmpty() const { return records_.empty(); }
    const TDataSourceStatistics& At(uint32_t index) const { return *records_[index]; }

private:
    // Hexadecimal digest of password (DigestOfSecret).
    static CText PasswordKey(const CText& password);

    std::vector<std::unique_ptr<TDataSourceStatistics>> records_;
};
