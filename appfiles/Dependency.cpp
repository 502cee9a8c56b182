#include "appfiles/Dependency.h"

#include <utility>

bool TDependency::IsEqual(const TDependency&) const
{
    return false;
}

void TDependency::ReleaseReference()
{
    if (--m_references == 0)
        delete this;
}

bool TDataSourceDependency::IsEqual(const TDependency& other) const
{
    return other.IsDataSourceDependency() &&
           static_cast<const TDataSourceDependency&>(other).m_kind == m_kind &&
           other.GetName().IsEqualText(GetName());
}

TDependencyHandle::TDependencyHandle(TDependency* dependency) : m_dependency(dependency)
{
    if (m_dependency != nullptr)
        m_dependency->AddReference();
}

TDependencyHandle::TDependencyHandle(const TDependencyHandle& other)
    : TDependencyHandle(other.m_dependency)
{
}

TDependencyHandle::TDependencyHandle(TDependencyHandle&& other) noexcept
    : m_dependency(std::exchange(other.m_dependency, nullptr))
{
}

TDependencyHandle& TDependencyHandle::operator=(TDependencyHandle other) noexcept
{
    std::swap(m_dependency, other.m_dependency);
    return *this;
}

TDependencyHandle::~TDependencyHandle()
{
    if (m_dependency != nullptr)
        m_dependency->ReleaseReference();
}

namespace {

// Data sources, then objects, then anything else.
int KindRank(const TDependency& dependency)
{
    if (dependency.IsDataSourceDependency())
        return 0;
    return dependency.IsObjectDependency() ? 1 : 2;
}

}  // namespace

bool TDependencyHandle::IsLess(const TDependencyHandle& a, const TDependencyHandle& b)
{
    if (a.m_dependency == nullptr || b.m_dependency == nullptr)
        return false;
    // Without the kind first, a data source and an object of any names
    // would be equivalent, and a set mixing them would drop entries.
    int rankA = KindRank(*a.m_dependency);
    int rankB = KindRank(*b.m_dependency);
    if (rankA != rankB)
        return rankA < rankB;
    return a.m_dependency->GetName().IsLessNoCase(b.m_dependency->GetName());
}

bool TDependencySet::Insert(TDependency* dependency)
{
    // A null handle is equivalent to every other and would block them all.
    if (dependency == nullptr)
        return false;
    return m_handles.insert(TDependencyHandle(dependency)).second;
}

TDependencyList::~TDependencyList()
{
    // The count an element reached counts the list's own references, so
    // releasing only one would leave every repeated dependency behind.
    for (const Element& element : m_elements)
        for (uint32_t i = 0; i < element.additions; ++i)
            element.dependency->ReleaseReference();
}

uint32_t AddDependencyToList(TDependencyList& list, TDependency* dependency)
{
    for (TDependencyList::Element& element : list.m_elements) {
        if (dependency->IsEqual(*element.dependency)) {
            element.dependency->AddReference();
            ++element.additions;
            return 0;
        }
    }
    list.m_elements.push_back({dependency, 1});
    return 1;
}
