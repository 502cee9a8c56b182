// The tag-name trie: maps a tag name to its handler in two node steps per
// character, independent of the number of tags. Each character is split by
// its upper-case table entry into the low four bits (first step) and the
// next four bits (second step), so lookups ignore letter case; only the
// entry reached at the end is compared in full.
//
// The process-wide trie g_TagTrie is filled by LoadKeywordTexts before any
// request thread runs and is only read afterwards. It lives until process
// exit.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Text.h"
#include "metatags/MetaTagHandler.h"

// A name and its handler (null for the words of the tag table that have none).
struct CTagTrieEntry {
    CText name;
    MetaTagHandler handler = nullptr;
};

class CTagTrieNode {
public:
    CTagTrieNode() = default;
    CTagTrieNode(const CTagTrieNode&) = delete;
    CTagTrieNode& operator=(const CTagTrieNode&) = delete;

    // Adds name (creating the nodes on its path); an entry already at the
    // end of the path is replaced.
    void Insert(const CText& name, MetaTagHandler handler);
    // The entry at the end of the path of name, or null when the path stops
    // early or its last node holds no entry. The entry's own name is not
    // compared here.
    const CTagTrieEntry* Walk(const char* name, uint32_t length) const;
    // The handler of name: the entry must exist, have a handler and carry
    // the same name ignoring case; null otherwise.
    MetaTagHandler Lookup(const CText& name) const;

    const CTagTrieNode* GetChild(unsigned nibble) const { return m_children[nibble & 15].get(); }
    uint32_t GetChildCount() const { return m_childCount; }
    const CTagTrieEntry* GetEntry() const { return m_entry.get(); }

private:
    CTagTrieNode* Step(unsigned nibble);

    std::unique_ptr<CTagTrieNode> m_children[16];
    uint32_t m_childCount = 0;
    std::unique_ptr<CTagTrieEntry> m_entry;
};

extern CTagTrieNode g_TagTrie;

// Handler of a tag name in the process-wide trie; null when none.
inline MetaTagHandler LookupTagHandler(const CText& name)
{
    return g_TagTrie.Lookup(name);
}
