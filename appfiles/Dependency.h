// Dependencies: the outside resources an action needs in order to run (a
// data source, a creatable object class), and the two collections the
// actions add them to (TQuerySpecification::AddDependencies and
// AddDependenciesCounted).
//
//   TDependency            reference-counted base; kinds derive from it
//   TDataSourceDependency  a data source: its kind code and key
//   TDependencyHandle      a counted reference to a dependency
//   TDependencySet         ordered set of handles without repeats
//   TDependencyList        list of dependencies, each counting how many
//                          additions it absorbed
//
// Ownership: a dependency lives while a handle or a list element refers to
// it. A new dependency starts with one reference, held by its creator, who
// gives it up (ReleaseReference) or hands it to a list. The counts are plain
// integers: dependencies are built and read by one thread.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "base/Text.h"

class TDependency {
public:
    TDependency() = default;
    TDependency(const TDependency&) = delete;
    TDependency& operator=(const TDependency&) = delete;

    // Virtual operations, in slot order.
    virtual ~TDependency() = default;
    virtual bool IsDataSourceDependency() const { return false; }
    virtual bool IsObjectDependency() const { return false; }
    virtual bool IsEqual(const TDependency& other) const;
    // Whether the resource is there to be used.
    virtual bool Check() const = 0;

    void AddReference() { ++m_references; }
    // Lowers the count and deletes the dependency when it reaches 0.
    void ReleaseReference();
    uint32_t GetReferenceCount() const { return m_references; }
    // The resource's name (data-source key, object name); orders the set.
    const CText& GetName() const { return m_name; }

protected:
    explicit TDependency(const CText& name) : m_name(name) {}

private:
    uint32_t m_references = 1;
    CText m_name;
};

class TDataSourceDependency : public TDependency {
public:
    // kind: the data source's four-character kind ('odbc', 'oci ', ...);
    // name: its key.
    TDataSourceDependency(uint32_t kind, const CText& name) : TDependency(name), m_kind(kind) {}
    bool IsDataSourceDependency() const override { return true; }
    // Another data-source dependency of the same kind whose key is equal
    // ignoring letter case.
    bool IsEqual(const TDependency& other) const override;
    // Any data source may be asked for.
    bool Check() const override { return true; }
    uint32_t GetKind() const { return m_kind; }

private:
    uint32_t m_kind;
};

class TDependencyHandle {
public:
    TDependencyHandle() = default;
    // Takes a reference of its own to dependency (may be null).
    explicit TDependencyHandle(TDependency* dependency);
    TDependencyHandle(const TDependencyHandle& other);
    TDependencyHandle(TDependencyHandle&& other) noexcept;
    TDependencyHandle& operator=(TDependencyHandle other) noexcept;
    ~TDependencyHandle();

    TDependency* Get() const { return m_dependency; }

    // The order of the dependency set: false when either is null; otherwise
    // by kind (data sources before objects), then by name ignoring letter
    // case, an empty name first. A data source's kind code takes no part:
    // 'odbc' and 'oci ' sources of one key take one place.
    static bool IsLess(const TDependencyHandle& a, const TDependencyHandle& b);

private:
    TDependency* m_dependency = nullptr;
};

class TDependencySet {
public:
    // Adds a handle to dependency unless an equivalent one is there (or
    // dependency is null); true when added. The caller keeps its own
    // reference.
    bool Insert(TDependency* dependency);
    uint32_t GetCount() const { return static_cast<uint32_t>(m_handles.size()); }

    struct Less {
        bool operator()(const TDependencyHandle& a, const TDependencyHandle& b) const
        {
            return TDependencyHandle::IsLess(a, b);
        }
    };
    using Handles = std::set<TDependencyHandle, Less>;
    Handles::const_iterator begin() const { return m_handles.begin(); }
    Handles::const_iterator end() const { return m_handles.end(); }

private:
    Handles m_handles;
};

class TDependencyList {
public:
    TDependencyList() = default;
    TDependencyList(const TDependencyList&) = delete;
    TDependencyList& operator=(const TDependencyList&) = delete;
    // Gives up every reference the list holds: one per addition an element
    // took or absorbed.
    ~TDependencyList();

    uint32_t GetCount() const { return static_cast<uint32_t>(m_elements.size()); }
    // Element i (below GetCount()), in the order added; the list keeps it.
    TDependency* GetAt(uint32_t i) const { return m_elements[i].dependency; }

private:
    friend uint32_t AddDependencyToList(TDependencyList& list, TDependency* dependency);
    struct Element {
        TDependency* dependency;
        // The references the list holds to it.
        uint32_t additions;
    };
    std::vector<Element> m_elements;
};

// 1 when dependency was appended (the list takes over the caller's
// reference), 0 when an equal one was listed already: that element's count
// rises and the caller still owns dependency.
uint32_t AddDependencyToList(TDependencyList& list, TDependency* dependency);
