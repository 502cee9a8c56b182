// CObjectIdentity: the name of an object, "handler://path?name=value?...".
//
// The handler part (before the first "://") chooses the handler that
// serves the object; the path (up to the first "?") names the object within
// it; "?"-separated name=value attributes follow (the first "=" splits, so a
// value may hold "="; segments without "=" or with an empty name are
// ignored; names and values lose surrounding white space).
//
// The identity owns its attributes. Pointers from FindAttribute stay valid
// until the identity is changed (Clear, SetText) or destroyed.
//
// No locking: an identity is used by one thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "base/Text.h"

// The object path as the file it names would be found: a backslash read as
// "/", empty and "." segments dropped, a ".." taking away the segment
// before it (one with nothing before it is dropped), and no leading "/",
// since a relative name counts from the root as well. Lexical only:
// nothing on disk is asked, and meta tags stay as written. Paths that
// name the same object through such spellings resolve alike, so that a
// rule written for one holds for the others.
CText ResolveObjectPath(const CText& path);

class CIdentityAttribute {
public:
    CIdentityAttribute(const CText& name, const CText& value) : m_name(name), m_value(value) {}
    virtual ~CIdentityAttribute() = default;

    const CText& GetName() const { return m_name; }
    const CText& GetValue() const { return m_value; }

private:
    CText m_name;
    CText m_value;
};

class CObjectIdentity {
public:
    CObjectIdentity() = default;
    explicit CObjectIdentity(const char* text);
    virtual ~CObjectIdentity() { Clear(); }
    CObjectIdentity(const CObjectIdentity&) = delete;
    CObjectIdentity& operator=(const CObjectIdentity&) = delete;

    void Clear();
    // Clear, then parse text; false (everything empty) for an empty text,
    // and false with only Text kept when it has no "://".
    bool SetText(const char* text);
    bool Parse();
    // 1, changing nothing, when text holds "://", "?" or "="; else the part
    // is replaced, Text rebuilt and the result is 0.
    int SetHandlerName(const char* text);
    int SetPath(const char* text);
    // Text = handler "://" path, then "?" name "=" value per attribute.
    void Rebuild();

    // The first attribute of the name, ignoring letter case; null if none.
    CIdentityAttribute* FindAttribute(const char* name) const;
    // Its value, or an empty text.
    const CText& GetAttributeValue(const char* name) const;
    bool IsComplete() const;

    const CText& GetText() const { return m_text; }
    const CText& GetHandlerName() const { return m_handlerName; }
    const CText& GetPath() const { return m_path; }
    const CText& GetBaseText() const { return m_baseText; }
    uint32_t AttributeCount() const { return static_cast<uint32_t>(m_attributes.size()); }
    const CIdentityAttribute& AttributeAt(uint32_t index) const { return *m_attributes[index]; }

    static bool HasReservedSeparator(const char* text);

private:
    void ComputeBaseText();
    int SetPart(CText& part, const char* text);

    CText m_text;
    CText m_handlerName;
    CText m_path;
    CText m_baseText;
    std::vector<std::unique_ptr<CIdentityAttribute>> m_attributes;
};
