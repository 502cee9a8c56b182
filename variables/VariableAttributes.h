// Attributes of a variable: data that belongs to the variable but not to
// its value. A variable owns its attributes object and clones it whenever
// it is copied or assigned; attributes are never written to the dump file.
//   VariableAttributes          kind 0, no data
//   CookieVariableAttributes    kind 1, expires, path, domain and secure,
//                               each a part shared by count (copy on write)
//   TCreateObjectVariableInfo   kind 2, what an object variable was created
//                               with (its expiry URL)
#pragma once

#include "base/SmallStrings.h"
#include "base/Text.h"
#include "variables/CopyOnWrite.h"

#include <cstdint>

class BlockFile;

constexpr uint32_t ATTRIBUTES_KIND_PLAIN = 0;
constexpr uint32_t ATTRIBUTES_KIND_COOKIE = 1;
constexpr uint32_t ATTRIBUTES_KIND_OBJECT = 2;

class VariableAttributes {
public:
    VariableAttributes() = default;
    VariableAttributes(const VariableAttributes&) = default;
    VariableAttributes& operator=(const VariableAttributes&) = delete;

    virtual uint32_t GetKind() const { return ATTRIBUTES_KIND_PLAIN; }
    virtual ~VariableAttributes() = default;
    virtual VariableAttributes& Assign(const VariableAttributes&) { return *this; }
    virtual VariableAttributes* CreateNew() const;
    virtual VariableAttributes* Clone() const;
    // No attributes kind of this system carries anything in the dump.
    virtual void WriteToDump(BlockFile&) const {}
    virtual bool ReadFromDump(BlockFile&) { return true; }
};

class CookieVariableAttributes : public VariableAttributes {
public:
    CookieVariableAttributes() = default;
    // Shares each of the source's four parts.
    CookieVariableAttributes(const CookieVariableAttributes& other) = default;
    ~CookieVariableAttributes() override = default;

    uint32_t GetKind() const override { return ATTRIBUTES_KIND_COOKIE; }
    // Nothing unless other is cookie attributes; then shares its parts.
    VariableAttributes& Assign(const VariableAttributes& other) override;
    VariableAttributes* CreateNew() const override;
    VariableAttributes* Clone() const override;

    // Readers create a missing part empty and return a copy of its text.
    Strings GetExpires();
    Strings GetPath();
    Strings GetDomain();
    bool GetSecure();

    // Writers make the part private first.
    void SetExpires(const char* text);
    void SetPath(const char* text);
    void SetDomain(const char* text);
    void SetSecure(bool secure);

private:
    CopyOnWrite<Strings> m_expires;
    CopyOnWrite<Strings> m_path;
    CopyOnWrite<Strings> m_domain;
    CopyOnWrite<uint8_t> m_secure;
};

class TCreateObjectVariableInfo : public VariableAttributes {
public:
    TCreateObjectVariableInfo() = default;
    TCreateObjectVariableInfo(const TCreateObjectVariableInfo& other) = default;
    ~TCreateObjectVariableInfo() override = default;

    uint32_t GetKind() const override { return ATTRIBUTES_KIND_OBJECT; }
    // Takes the other's URL when it is object information too.
    VariableAttributes& Assign(const VariableAttributes& other) override;
    VariableAttributes* CreateNew() const override;
    VariableAttributes* Clone() const override;
    void WriteToDump(BlockFile&) const override {}
    bool ReadFromDump(BlockFile&) override { return true; }

    // Fetched when the object's variable is released; empty for none.
    CText ExpiryUrl;
};
