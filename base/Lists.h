// The system's linked containers:
//   Lists<T>, Queues<T>, Stacks<T>   singly linked, values stored by value
//                                    (pointer instances never delete what
//                                    they point to);
//   ListIterators<T>                 a forward walk over a Lists<T>;
//   TDListImp<T*>, TIListImp<T>      doubly linked, indexed lists of named
//                                    items; TIListImp may own its items.
// Reading or removing from an empty list and walking past the end throw the
// small exception classes below, by value; nothing else here throws except
// a failed allocation of a node.
#pragma once

#include "base/SmallStrings.h"

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

template <class T>
class ListIterators;

template <class T>
class Lists {
public:
    class EmptyError {
    public:
        virtual ~EmptyError() = default;
    };

    Lists() = default;
    Lists(const Lists& other) { Assign(other); }
    Lists& operator=(const Lists& other)
    {
        Assign(other);
        return *this;
    }
    virtual ~Lists() { FreeNodes(); }

    virtual bool IsEmpty() const { return m_head == nullptr; }
    virtual uint32_t Count() const
    {
        uint32_t n = 0;
        for (const Node* node = m_head; node != nullptr; node = node->next)
            ++n;
        return n;
    }
    // The head value; throws Lists<T>::EmptyError on an empty list.
    virtual T* Front()
    {
        if (m_head == nullptr)
            throw EmptyError();
        return &m_head->value;
    }
    virtual void RemoveAll() { FreeNodes(); }

    const T* Front() const { return const_cast<Lists*>(this)->Front(); }

    // A copy of value in a new node at the tail.
    void Append(const T& value) { AppendNode(value); }
    // Removes the first node whose value equals value; false when none does.
    bool Remove(const T& value)
    {
        for (Node** link = &m_head; *link != nullptr; link = &(*link)->next) {
            if ((*link)->value == value) {
                Node* node = *link;
                *link = node->next;
                delete node;
                return true;
            }
        }
        return false;
    }
    void Clear() { FreeNodes(); }
    // Copies of every value of other, in order; a list assigned to itself
    // stays as it is.
    void Assign(const Lists& other)
    {
        if (&other == this)
            return;
        FreeNodes();
        Node** link = &m_head;
        for (const Node* node = other.m_head; node != nullptr; node = node->next) {
            *link = new Node(node->value);
            link = &(*link)->next;
        }
    }

protected:
    struct Node {
        explicit Node(const T& v) : value(v) {}
        template <class... Args>
        explicit Node(std::in_place_t, Args&&... args) : value(std::forward<Args>(args)...)
        {
        }
        Node* next = nullptr;
        T value;
    };

    void PushHead(const T& value)
    {
        Node* node = new Node(value);
        node->next = m_head;
        m_head = node;
    }
    Node* AppendNode(const T& value) { return EmplaceNode(value); }
    // A value made in place from args, in a new node at the tail.
    template <class... Args>
    Node* EmplaceNode(Args&&... args)
    {
        Node** link = &m_head;
        while (*link != nullptr)
            link = &(*link)->next;
        *link = new Node(std::in_place, std::forward<Args>(args)...);
        return *link;
    }
    // Callers check for an empty list and throw their own error first.
    void UnlinkHead()
    {
        Node* node = m_head;
        m_head = node->next;
        delete node;
    }
    void FreeNodes()
    {
        while (m_head != nullptr)
            UnlinkHead();
    }

    Node* m_head = nullptr;

    friend class ListIterators<T>;
};

// First in, first out: Enqueue at the tail, Dequeue from the head.
template <class T>
class Queues : public Lists<T> {
public:
    class EmptyError {
    public:
        virtual ~EmptyError() = default;
    };

    // Copies the head value out and frees its node.
    virtual void Dequeue(T& out)
    {
        if (this->IsEmpty())
            throw EmptyError();
        out = this->m_head->value;
        this->UnlinkHead();
    }
    virtual void RemoveFront()
    {
        if (this->IsEmpty())
            throw EmptyError();
        this->UnlinkHead();
    }
    // Returns the new node's value.
    virtual T* Enqueue(const T& value)
    {
        return &this->AppendNode(value)->value;
    }
};

// Last in, first out: Push and Pop at the head.
template <class T>
class Stacks : public Lists<T> {
public:
    class EmptyError {
    public:
        virtual ~EmptyError() = default;
    };

    // The top value; an empty stack throws Lists<T>::EmptyError.
    T* Top() { return this->Front(); }
    const T* Top() const { return this->Front(); }

    virtual void Pop(T& out)
    {
        if (this->IsEmpty())
            throw EmptyError();
        out = this->m_head->value;
        this->UnlinkHead();
    }
    virtual void RemoveTop()
    {
        if (this->IsEmpty())
            throw EmptyError();
        this->UnlinkHead();
    }
    virtual void Push(const T& value) { this->PushHead(value); }
};

// A forward walk over a list; it starts at the head. Reading or advancing
// from past the last node throws EndOfListError.
template <class T>
class ListIterators {
public:
    class EndOfListError {
    public:
        virtual ~EndOfListError() = default;
    };

    explicit ListIterators(const Lists<T>& list) : m_list(&list), m_current(list.m_head) {}

    bool IsValid() const { return m_current != nullptr; }
    explicit operator bool() const { return IsValid(); }

    T& Current() const
    {
        if (m_current == nullptr)
            throw EndOfListError();
        return m_current->value;
    }
    void Next()
    {
        if (m_current == nullptr)
            throw EndOfListError();
        m_current = m_current->next;
    }
    // Returns the current value and moves past it.
    T& operator++(int)
    {
        T& value = Current();
        m_current = m_current->next;
        return value;
    }
    void Restart() { m_current = m_list->m_head; }

private:
    using Node = typename Lists<T>::Node;

    const Lists<T>* m_list;
    Node* m_current;
};

// ------------------------------------------------- doubly linked, indexed

template <class P>
class TDNode {
public:
    static_assert(std::is_pointer_v<P>, "TDNode holds pointers");

    TDNode(P v, const char* n) : name(n != nullptr ? n : ""), value(v) {}
    TDNode(const TDNode&) = delete;
    TDNode& operator=(const TDNode&) = delete;
    virtual ~TDNode() = default;

    TDNode* next = nullptr;
    TDNode* previous = nullptr;
    TIString name;
    P value;
};

// A doubly linked list of named pointers. It never deletes the values.
template <class P>
class TDListImp {
public:
    static_assert(std::is_pointer_v<P>, "TDListImp holds pointers");
    using Node = TDNode<P>;

    TDListImp() = default;
    TDListImp(const TDListImp&) = delete;
    TDListImp& operator=(const TDListImp&) = delete;

    virtual ~TDListImp()
    {
        while (m_count > 0)
            TDListImp::RemoveAt(m_count - 1);
    }

    // 0, or -1 when the node could not be made. An index at or beyond the
    // count appends; otherwise the node goes before the node at index.
    virtual int InsertAt(P value, uint32_t index, const char* name)
    {
        Node* node = nullptr;
        try {
            node = new Node(value, name);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        Link(node, index);
        return 0;
    }
    // An index at or beyond the count does nothing.
    virtual void RemoveAt(uint32_t index)
    {
        Node* node = NodeAt(index);
        if (node == nullptr)
            return;
        if (node->previous != nullptr)
            node->previous->next = node->next;
        else
            m_head = node->next;
        if (node->next != nullptr)
            node->next->previous = node->previous;
        else
            m_tail = node->previous;
        --m_count;
        m_cursor = m_head;
        delete node;  // an owning node deletes its value with it
    }

    uint32_t GetCount() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }
    // The value at index, or null when the index is out of range.
    P GetAt(uint32_t index)
    {
        Node* node = NodeAt(index);
        if (node == nullptr)
            return nullptr;
        m_cursor = node;
        return node->value;
    }
    // The name at index ("" for an empty name), or null when the index is
    // out of range.
    const char* GetNameAt(uint32_t index) const
    {
        const Node* node = NodeAt(index);
        if (node == nullptr)
            return nullptr;
        return node->name.GetString() != nullptr ? node->name.GetString() : "";
    }

protected:
    Node* NodeAt(uint32_t index) const
    {
        if (index >= m_count)
            return nullptr;
        Node* node = m_head;
        for (uint32_t i = 0; i < index; ++i)
            node = node->next;
        return node;
    }

    void Link(Node* node, uint32_t index)
    {
        if (m_head == nullptr) {
            m_head = m_tail = node;
        } else if (index >= m_count) {
            node->previous = m_tail;
            m_tail->next = node;
            m_tail = node;
        } else {
            Node* at = NodeAt(index);
            node->next = at;
            node->previous = at->previous;
            if (at->previous != nullptr)
                at->previous->next = node;
            else
                m_head = node;
            at->previous = node;
        }
        m_cursor = node;
        ++m_count;
    }

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    uint32_t m_count = 0;
    Node* m_cursor = nullptr;
};

// A node of a TIListImp; it deletes its value when the list owned its
// values at the time the node was made.
template <class T>
class TINode : public TDNode<T*> {
public:
    TINode(T* v, const char* n, bool ownsValue) : TDNode<T*>(v, n), owns(ownsValue) {}
    ~TINode() override
    {
        if (owns)
            delete this->value;
    }

    bool owns;
};

// A TDListImp of T pointers that, when it owns its values (the default),
// deletes each value together with its node: on RemoveAt and when the list
// is destroyed. The decision is taken per node, at insertion, so a value is
// deleted once at most.
template <class T>
class TIListImp : public TDListImp<T*> {
public:
    explicit TIListImp(bool ownsValues = true) : m_owns(ownsValues) {}

    int InsertAt(T* value, uint32_t index, const char* name) override
    {
        TINode<T>* node = nullptr;
        try {
            node = new TINode<T>(value, name, m_owns);
        } catch (const std::bad_alloc&) {
            return -1;
        }
        this->Link(node, index);
        return 0;
    }
    void RemoveAt(uint32_t index) override { TDListImp<T*>::RemoveAt(index); }

    bool OwnsElements() const { return m_owns; }

private:
    bool m_owns;
};
