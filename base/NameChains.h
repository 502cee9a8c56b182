// Sorted name chains: singly linked nodes kept in ascending order of their
// name, one node per name, with a count. Names compare ignoring case
// (CText::CompareNoCase) except in the debug dump's TNameValueEntry chain,
// which uses the order of Strings. A lookup never walks past the place
// where the name would stand, and a name keeps the spelling with which it
// first arrived.
//   TNamedValueList  the request's argument maps (name -> values)
//   TNamedTimer      the request's timers (name -> start tick)
//   TTextPair        the request's changed-variable list
//   TNameValueEntry  the variable dumps of the debug output
#pragma once

#include "base/Lists.h"
#include "base/SmallStrings.h"
#include "base/Text.h"

#include <cstdint>

class TNamedValueList {
public:
    // Deep copies of name and of every value text.
    TNamedValueList(const CText& name, const Lists<CText>& values, TNamedValueList* next);
    TNamedValueList(const TNamedValueList&) = delete;
    TNamedValueList& operator=(const TNamedValueList&) = delete;

    // The values of the node named name (ignoring case), or null.
    static Lists<CText>* Find(TNamedValueList* first, const CText& name);

    CText name;
    Lists<CText> values;  // in arrival order
    TNamedValueList* next;
};

class TNamedTimer {
public:
    TNamedTimer(const CText& n, uint32_t s, TNamedTimer* nx) : name(n), start(s), next(nx) {}
    TNamedTimer(const TNamedTimer&) = delete;
    TNamedTimer& operator=(const TNamedTimer&) = delete;

    CText name;
    uint32_t start;  // tick count
    TNamedTimer* next;
};

class TTextPair {
public:
    TTextPair(const CText& n, const CText& v, TTextPair* nx) : name(n), value(v), next(nx) {}
    TTextPair(const TTextPair&) = delete;
    TTextPair& operator=(const TTextPair&) = delete;

    CText name;
    CText value;
    TTextPair* next;
};

class TNameValueEntry {
public:
    TNameValueEntry(const char* n, const char* v, TNameValueEntry* nx) : name(n), value(v), next(nx) {}
    TNameValueEntry(const TNameValueEntry&) = delete;
    TNameValueEntry& operator=(const TNameValueEntry&) = delete;

    Strings name;
    Strings value;
    TNameValueEntry* next;
};

// The ordering of chain names.
inline bool ChainNameSortsBefore(const CText& nodeName, const CText& name)
{
    return nodeName.CompareNoCase(name) < 0;
}
inline bool ChainNameMatches(const CText& nodeName, const CText& name)
{
    return nodeName.IsEqualText(name);
}
inline bool ChainNameSortsBefore(const Strings& nodeName, const char* name)
{
    return nodeName.Compare(name) < 0;
}
inline bool ChainNameMatches(const Strings& nodeName, const char* name)
{
    return nodeName.Compare(name) == 0;
}

// A chain head and its node count; the chain owns and frees its nodes.
template <class Node>
class TNameChain {
public:
    TNameChain() = default;
    TNameChain(const TNameChain&) = delete;
    TNameChain& operator=(const TNameChain&) = delete;
    ~TNameChain() { Clear(); }

    Node* First() const { return m_first; }
    uint32_t Count() const { return m_count; }
    bool IsEmpty() const { return m_first == nullptr; }

    // The node of that name, or null.
    template <class Name>
    Node* Find(const Name& name) const
    {
        Node* node = *StopLink(const_cast<Node**>(&m_first), name);
        return node != nullptr && ChainNameMatches(node->name, name) ? node : nullptr;
    }

    // The node of that name when there is one (inserted false); otherwise a
    // new node made by make(next), linked in where the name belongs
    // (inserted true).
    template <class Name, class Make>
    Node* FindOrInsert(const Name& name, Make make, bool* inserted = nullptr)
    {
        Node** link = StopLink(&m_first, name);
        if (*link != nullptr && ChainNameMatches((*link)->name, name)) {
            if (inserted != nullptr)
                *inserted = false;
            return *link;
        }
        Node* node = make(*link);
        *link = node;
        ++m_count;
        if (inserted != nullptr)
            *inserted = true;
        return node;
    }

    // Frees every node, in chain order.
    void Clear()
    {
        while (m_first != nullptr) {
            Node* node = m_first;
            m_first = node->next;
            delete node;
        }
        m_count = 0;
    }

private:
    // The link that points at the first node whose name does not sort
    // before name.
    template <class Name>
    static Node** StopLink(Node** link, const Name& name)
    {
        while (*link != nullptr && ChainNameSortsBefore((*link)->name, name))
            link = &(*link)->next;
        return link;
    }

    Node* m_first = nullptr;
    uint32_t m_count = 0;
};

// An argument map: a further value of a known name joins that name's list.
class TNamedValueChain : public TNameChain<TNamedValueList> {
public:
    // Returns the values of name, with value at their end.
    Lists<CText>& Add(const CText& name, const CText& value);
    // The values of name, or null.
    Lists<CText>* FindValues(const CText& name) const;
};

// The request's timers: adding a name that is already there keeps the
// running timer as it is.
class TNamedTimerChain : public TNameChain<TNamedTimer> {
public:
    TNamedTimer* Add(const CText& name, uint32_t start);
};

using TTextPairChain = TNameChain<TTextPair>;
using TNameValueEntryChain = TNameChain<TNameValueEntry>;
