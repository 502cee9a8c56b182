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

    virtual uint32_t GetKind() const { return ATTRIBUTES_KIND_PLAIN; }       // slot 0
    virtual ~VariableAttributes() = default;                                 // slot 1
    virtual VariableAttributes& Assign(const VariableAttributes&) { return *this; }  // slot 2
    virtual VariableAttributes* CreateNew() const;                           // slot 3
    virtual VariableAttributes* Clone() const;                               // slot 4
    // No attributes kind of this system carries anything in the dump.
    virtual void WriteToDump(BlockFile&) const {}                           // slot 5
    virtual bool ReadFromDump(BlockFile&) { return true; }                  // slot 6
};

class CookieVariableAttributes : public VariableAttributes {
public:
    CookieVariableAttributes() = default;
    // Shares each of the source's four parts.
    CookieVariableAttributes(const CookieVariableAttributes& other);
    ~CookieVariableAttributes() override;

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
    struct SharedText {
        Strings text;
        uint32_t count = 1;
    };
    struct SharedFlag {
        uint8_t secure = 0;
        uint32_t count = 1;
    };

    template <typename Part>
    static void SharePart(Part*& mine, Part* other);
    template <typename Part>
    static void ReleasePart(Part*& mine);
    template <typename Part>
    static Part& ReadPart(Part*& mine);
    template <typename Part>
    static Part& WritePart(Part*& mine);

    SharedText* m_expires = nullptr;
    SharedText* m_path = nullptr;
    SharedText* m_domain = nullptr;
    SharedFlag* m_secure = nullptr;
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
