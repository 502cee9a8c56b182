/*
 * Stores and finds tag handlers along paths of two nodes per character. Insert creates missing
 * nodes through Step, while Walk only follows existing ones, and Lookup adds its checks to what
 * Walk finds. Insert and Walk must split a character in the same order, or stored names would not
 * be found.
 */
#include "metatags/TagTrie.h"

CTagTrieNode g_TagTrie;

CTagTrieNode* CTagTrieNode::Step(unsigned nibble)
{
    std::unique_ptr<CTagTrieNode>& child = m_children[nibble & 15];
    if (!child) {
        child = std::make_unique<CTagTrieNode>();
        ++m_childCount;
    }
    return child.get();
}

void CTagTrieNode::Insert(const CText& name, MetaTagHandler handler)
{
    CTagTrieNode* node = this;
    const char* s = name.GetString();
    const uint32_t length = name.GetCharCount();
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t u = g_UpperCaseTable[static_cast<unsigned char>(s[i])];
        // With the table giving 0x56 for 'V', the path goes through child 6 and then child 5.
        node = node->Step(u & 15)->Step((u >> 4) & 15);
    }
    auto entry = std::make_unique<CTagTrieEntry>();
    entry->name.AssignText(name);
    entry->handler = handler;
    // Frees an entry already held here, so a pointer Walk returned for it dangles afterwards.
    node->m_entry = std::move(entry);
}

const CTagTrieEntry* CTagTrieNode::Walk(const char* name, uint32_t length) const
{
    const CTagTrieNode* node = this;
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t u = g_UpperCaseTable[static_cast<unsigned char>(name[i])];
        node = node->m_children[u & 15].get();
        if (node == nullptr)
            return nullptr;
        node = node->m_children[(u >> 4) & 15].get();
        if (node == nullptr)
            return nullptr;
    }
    return node->m_entry.get();
}

MetaTagHandler CTagTrieNode::Lookup(const CText& name) const
{
    const CTagTrieEntry* entry = Walk(name.GetString(), name.GetCharCount());
    if (entry == nullptr || entry->handler == nullptr || !entry->name.IsEqualText(name))
        return nullptr;
    return entry->handler;
}
