// TJavaDataSource: the connection object of the Java action, kind 'java',
// DBMS name "JAS". Its "statement" is the request a TJavaQueryGenerator
// (datasources/JavaServerGenerator.h) prepared: ExecuteStatement opens a TCP
// connection to the Java server, sends the request and reads the reply up
// to the table's size; FetchRow and GetColumnData then read the cells from
// the connection one by one, and the ordinary statement cycle turns them
// into the action's rows. Each request uses a connection of its own, closed
// after the last row or at the first failure, whose step is kept (status
// and text) and handed to the request by NextDriverMessage.
//
// Nothing is opened when the connection cache connects it. Every exchange
// with the server runs with the process-wide lock given up, and is bounded
// by the request's time-out (queryTimeout, from the start of the request
// sent) besides the socket layer's own waits.
//
// Threads: used by the one request that holds it. The connected flag is
// atomic because the connection tables of another request may count it
// while this one exchanges without the lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/Socket.h"
#include "base/Text.h"
#include "datasources/DataSource.h"
#include "datasources/JavaServerProtocol.h"
#include "threads/Threads.h"

class TJavaQueryGenerator;

class TJavaDataSource : public TDataSource, public SocClient {
public:
    static constexpr uint32_t kKindCode = 0x6A617661u;  // 'java'

    // The Java action passes empty texts for name and host.
    explicit TJavaDataSource(TQueryThread* owner, const char* name = nullptr,
                             const char* host = nullptr);
    ~TJavaDataSource() override;

    // statement: the TJavaQueryGenerator whose request is sent (null: -101).
    // 0 once the reply's header was read (the connection stays open for the
    // cells), else -101 with the failure kept for NextDriverMessage.
    int16_t ExecuteStatement(const void* statement) override REQUIRES(GetGlobalLock());
    int16_t IsStillExecuting() override { return executing; }
    // The next cell of the current row (at most size - 1 bytes, NUL added;
    // a longer cell's rest is dropped); length counts the NUL.
    int16_t GetColumnData(char* buffer, uint32_t size, int32_t& length) override;
    bool IsEndOfRow() override { return columnIndex >= columnCount; }
    // The next row, or -104 (the connection closed) after the last one.
    int16_t FetchRow() override REQUIRES(GetGlobalLock());
    void GetDBMSName(CText& text) const override { text.AssignString("JAS"); }
    uint32_t GetKindCode() const override { return kKindCode; }
    // One record for a kept failure (then forgotten): 0; -101 when none.
    int16_t NextDriverMessage(ErrorRecord& record) override REQUIRES(GetGlobalLock());
    int32_t CountPooledHandles() override { return connected.load() != 0 ? 1 : 0; }

    // Wire operations. SendInt refuses values above 65535 (-1, nothing
    // sent); ReceiveInt answers -1 when the receive fails (a received value
    // with the top bit set reads as negative too); SendString sends the
    // length and the bytes (-1 for null).
    int32_t SendInt(int32_t value);
    int32_t ReceiveInt();
    int32_t SendString(const CText* text);
    // Resolves host (first address) and connects: 0, or -1 with status -1.
    int32_t OpenSocket(const CText& host, const CText& port);
    // 0 (the flag cleared), or -1 when closing failed.
    int32_t CloseSocket();
    // Keeps the failure (null text: empty) and closes the connection.
    void SetError(int32_t newStatus, const char* text);

    int32_t GetStatus() const { return status; }
    const CText& GetErrorText() const { return errorText; }
    bool IsConnected() const { return connected.load() != 0; }

private:
    // The exchange of ExecuteStatement, run without the lock.
    int16_t Exchange(const TJavaQueryGenerator& request);
    bool SendByteValue(uint8_t value);

    int16_t executing = 0;
    int32_t status = javawire::kStatusNone;
    CText errorText;
    int32_t currentRowIndex = 0;
    int32_t rowCount = 0;
    int32_t columnIndex = 0;
    int32_t columnCount = 0;
    std::atomic<uint32_t> connected{0};
};
