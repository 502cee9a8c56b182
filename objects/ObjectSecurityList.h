// Object security: which objects pages may create. One list belongs to the
// server (loaded from objects.ini) and one to each application.
//
// The file: the directory stanza "Objects" lists one entry per object kind;
// the stanza of each kind holds Rule (All, None, Only or Except) and any
// number of Object keys whose values are object names separated by ';'.
// A kind without an entry may create nothing.
//
// No locking: loads and decisions run under the process-wide lock.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Text.h"

class ConfigFile;

class TObjectSecurityList {
public:
    struct Entry {
        CText kind;    // the stanza name
        CText rule;    // All, None, Only or Except as written in the file
        std::vector<CText> objects;
    };

    TObjectSecurityList() = default;

    // Replaces the list by the entries of a loaded file. A missing "Objects"
    // stanza and a listed kind without its stanza are logged as WARNINGs;
    // the entries read before a missing stanza stay.
    void Load(const ConfigFile& file);
    void Clear() { m_entries.clear(); }
    uint32_t Count() const { return static_cast<uint32_t>(m_entries.size()); }
    const Entry& At(uint32_t index) const { return m_entries[index]; }

    // Whether an object of the kind (compared ignoring case) may be created:
    // All yes, None or no entry no, Only when listed, Except when not.
    // Paths are compared resolved (ResolveObjectPath), ignoring case.
    bool IsAllowed(const CText& kind, const CText& object) const;

private:
    std::vector<Entry> m_entries;
};
