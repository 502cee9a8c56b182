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

template <typename Part>
void CookieVariableAttributes::SharePart(Part*& mine, Part* other)
{
    if (other == nullptr || other->count == 0) {
        // Nothing to share: the holder gets a part of its own.
        mine = new Part();
        return;
    }
    ++other->count;
    mine = other;
}

template <typename Part>
void CookieVariableAttributes::ReleasePart(Part*& mine)
{
    if (mine == nullptr)
        return;
    if (--mine->count == 0)
        delete mine;
    mine = nullptr;
}

template <typename Part>
Part& CookieVariableAttributes::ReadPart(Part*& mine)
{
    if (mine == nullptr)
        mine = new Part();
    return *mine;
}

template <typename Part>
Part& CookieVariableAttributes::WritePart(Part*& mine)
{
    if (mine == nullptr) {
        mine = new Part();
    } else if (mine->count >= 2) {
        Part* own = new Part(*mine);
        own->count = 1;
        --mine->count;
        mine = own;
    }
    return *mine;
}

CookieVariableAttributes::CookieVariableAttributes(const CookieVariableAttributes& other)
    : VariableAttributes(other)
{
    // Parts the source never made stay missing here too; a reader makes
    // them empty, which is what sharing a missing part would have given.
    if (other.m_expires != nullptr)
        SharePart(m_expires, other.m_expires);
    if (other.m_path != nullptr)
        SharePart(m_path, other.m_path);
    if (other.m_domain != nullptr)
        SharePart(m_domain, other.m_domain);
    if (other.m_secure != nullptr)
        SharePart(m_secure, other.m_secure);
}

CookieVariableAttributes::~CookieVariableAttributes()
{
    ReleasePart(m_secure);
    ReleasePart(m_domain);
    ReleasePart(m_path);
    ReleasePart(m_expires);
}

VariableAttributes& CookieVariableAttributes::Assign(const VariableAttributes& other)
{
    const auto* source = dynamic_cast<const CookieVariableAttributes*>(&other);
    if (source == this || source == nullptr || other.GetKind() != ATTRIBUTES_KIND_COOKIE)
        return *this;
    const auto& cookie = *source;
    // Share before release: a part both already hold must not die between.
    auto take = [](auto*& mine, auto* theirs) {
        auto* old = mine;
        mine = nullptr;
        SharePart(mine, theirs);
        ReleasePart(old);
    };
    take(m_expires, cookie.m_expires);
    take(m_path, cookie.m_path);
    take(m_domain, cookie.m_domain);
    take(m_secure, cookie.m_secure);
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
    return ReadPart(m_expires).text;
}

Strings CookieVariableAttributes::GetPath()
{
    return ReadPart(m_path).text;
}

Strings CookieVariableAttributes::GetDomain()
{
    return ReadPart(m_domain).text;
}

bool CookieVariableAttributes::GetSecure()
{
    return ReadPart(m_secure).secure != 0;
}

void CookieVariableAttributes::SetExpires(const char* text)
{
    WritePart(m_expires).text = text;
}

void CookieVariableAttributes::SetPath(const char* text)
{
    WritePart(m_path).text = text;
}

void CookieVariableAttributes::SetDomain(const char* text)
{
    WritePart(m_domain).text = text;
}

void CookieVariableAttributes::SetSecure(bool secure)
{
    WritePart(m_secure).secure = secure ? 1 : 0;
}

// ----------------------------------------------- TCreateObjectVariableInfo

VariableAttributes& TCreateObjectVariableInfo::Assign(const VariableAttributes& other)
{
    const auto* source = dynamic_cast<const TCreateObjectVariableInfo*>(&other);
    if (source != nullptr && source != this && other.GetKind() == ATTRIBUTES_KIND_OBJECT)
        ExpiryUrl = source->ExpiryUrl;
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
