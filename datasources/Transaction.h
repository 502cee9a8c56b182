// TTransaction: the state of the transaction open on one connection. Every
// TDataSource embeds one; the SQL back ends start it and EndTransaction ends
// it. Plain state, no locking: the connection's owner thread alone touches it.
#pragma once

#include <cstdint>

class TTransaction {
public:
    virtual ~TTransaction() = default;

    // false when a transaction is already open; otherwise keeps both values
    // and opens it.
    bool Begin(uint8_t exclusiveMode, uint32_t isolation);
    bool IsActive() const { return active != 0; }
    uint8_t GetMode() const { return exclusive; }
    uint32_t GetArgument() const { return isolation; }
    // false when none is open; otherwise closes it and restores exclusive 1,
    // isolation 0.
    bool End();

private:
    uint8_t active = 0;
    uint8_t exclusive = 1;
    uint32_t isolation = 1;
};
