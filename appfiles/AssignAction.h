// TAssignSpecification: the Assign action. Its items each name a variable,
// a value (a text with meta tags) and a scope; a cookie item also carries
// the cookie's expiry, path, domain and secure flag.
//
// The action runs no executor: when the element is read its items become a
// text of <@ASSIGN> tags, one per item, which is the action's results text,
// so the assignments are made, in item order, when the action loop expands
// its results. The items themselves are what the development tool edits:
// they are compared, copied, written back and offered as properties.
//
// Ownership: the action owns its items (plain values). Like every action it
// is only read once its file is loaded.
#pragma once

#include <cstdint>
#include <vector>

#include "appfiles/QueryAction.h"

// Field limits of an item (the sizes of the legacy record's fields less the
// NUL).
inline constexpr uint32_t kAssignNameSize = 256;
inline constexpr uint32_t kAssignScopeSize = 128;
inline constexpr uint32_t kAssignExpirySize = 128;
inline constexpr uint32_t kAssignPathSize = 256;
inline constexpr uint32_t kAssignDomainSize = 256;

struct TAssignItem {
    CText Name;
    CText Value;
    // As written in the file: "Default", "Cookie", a scope name, or empty.
    CText Scope;
    // Cookie items only: lifetime in minutes (empty: none), path, domain.
    CText Expiry;
    CText Path;
    CText Domain;
    int32_t Secure = 0;

    // Scope "cookie" in any letter case.
    bool IsCookie() const;
};

class TAssignItemArray {
public:
    uint32_t GetCount() const { return static_cast<uint32_t>(m_items.size()); }
    // Item i; i must be below GetCount().
    const TAssignItem& GetAt(uint32_t i) const { return m_items[i]; }
    TAssignItem& GetAt(uint32_t i) { return m_items[i]; }
    // Appends item with its fields cut to their limits.
    void Append(TAssignItem item);
    void DeleteAll() { m_items.clear(); }

private:
    std::vector<TAssignItem> m_items;
};

// Property ids of the items (index: the 1-based item number).
enum : int32_t {
    kPropertyAssignName = 200,
    kPropertyAssignValue = 201,
};

class TAssignSpecification : public TQuerySpecification {
public:
    TAssignSpecification() : TQuerySpecification(kActionAssign, sizeof(TAssignSpecification)) {}

    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    bool IsEqual(const TQuerySpecification& other) const override;
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;
    void Describe(CText& kind, CText& detail) const override;
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    // Reads the items, makes the results text from them, then reads the
    // common part (an output reference of the element would replace it).
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    const TAssignItemArray& GetAssignItems() const { return AssignItems; }

    // The <@ASSIGN> tags of the items, in order.
    void BuildAssignText(CText& text) const;

    TAssignItemArray AssignItems;
};
