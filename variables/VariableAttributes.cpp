/*
 * Copies, creates and gives access to the attributes that travel with a variable. Clone goes
 * through the copy constructor and CreateNew makes an object without data, both of the caller's
 * dynamic kind and both allocated with new, so the receiver must delete them. Assign takes data
 * only from an object of a matching kind and otherwise leaves the target as it was. The cookie
 * getters and setters all go through the copy-on-write parts.
 */
#include "variables/VariableAttributes.h"

// ------------------------------------------------------ VariableAttributes

VariableAttributes* VariableAttributes::CreateNew() const
{
    return new VariableAttributes();
}

VariableAttributes* VariableAttributes::Clone() const
{
    return new VariableAttributes(*this);
}

// ------------------------------------------------ CookieVariableAttributes

VariableAttributes& CookieVariableAttributes::Assign(const VariableAttributes& other)
{
    const auto* source = dynamic_cast<const CookieVariableAttributes*>(&other);
    // The cast gives null for plain or object attributes, so assigning those to a cookie keeps the
    // cookie's present path, domain and other parts.
    if (source == this || source == nullptr || other.GetKind() != ATTRIBUTES_KIND_COOKIE)
        return *this;
    m_expires = source->m_expires;
    m_path = source->m_path;
    m_domain = source->m_domain;
    m_secure = source->m_secure;
    return *this;
}

VariableAttributes* CookieVariableAttributes::CreateNew() const
{
    return new CookieVariableAttributes();
}

VariableAttributes* CookieVariableAttributes::Clone() const
{
    return new CookieVariableAttributes(*this);
}

Strings CookieVariableAttributes::GetExpires()
{
    return m_expires.Read();
}

Strings CookieVariableAttributes::GetPath()
{
    return m_path.Read();
}

Strings CookieVariableAttributes::GetDomain()
{
    return m_domain.Read();
}

bool CookieVariableAttributes::GetSecure()
{
    return m_secure.Read() != 0;
}

void CookieVariableAttributes::SetExpires(const char* text)
{
    // Write() detaches this part first, so clones that shared the old expiry text keep it.
    m_expires.Write() = text;
}

void CookieVariableAttributes::SetPath(const char* text)
{
    m_path.Write() = text;
}

void CookieVariableAttributes::SetDomain(const char* text)
{
    m_domain.Write() = text;
}

void CookieVariableAttributes::SetSecure(bool secure)
{
    m_secure.Write() = secure ? 1 : 0;
}

// ----------------------------------------------- TCreateObjectVariableInfo

VariableAttributes& TCreateObjectVariableInfo::Assign(const VariableAttributes& other)
{
    const auto* source = dynamic_cast<const TCreateObjectVariableInfo*>(&other);
    if (source != nullptr && source != this && other.GetKind() == ATTRIBUTES_KIND_OBJECT)
        ExpiryUrl = source->ExpiryUrl;
    // The base Assign copies nothing and returns this object, so the URL taken above stays in
    // place.
    return VariableAttributes::Assign(other);
}

VariableAttributes* TCreateObjectVariableInfo::CreateNew() const
{
    return new TCreateObjectVariableInfo();
}

VariableAttributes* TCreateObjectVariableInfo::Clone() const
{
    return new TCreateObjectVariableInfo(*this);
}
