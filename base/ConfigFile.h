// Stanza files: the configuration files of the server.
//
// A stanza file is a sequence of named sections ("[name]" on a line of its
// own) each followed by "key=value" lines and ended by an empty line, a
// comment line (";" to the end of the line) or the end of the file. In keys,
// names and values a backslash escapes r, n and backslash; every other byte
// is taken as it is. Keys compare ignoring case; duplicate keys are kept in
// order.
//
// A ConfigFile holds the stanzas of one file. One of them, the own stanza,
// is the directory of the file: its keys name other stanzas of the file and
// its values are empty.
//
// Writing never edits the file in place: the new contents go to a temporary
// file in the same directory which is flushed and renamed over the old file
// (an existing file keeps its mode, a new one is created 0600), so a failed
// write leaves the old file as it was. Several servers may share a file, so
// every rewrite (its fresh read, merge and write) holds an advisory lock on
// "<file>.lock" beside it.
//
// A ConfigFile has no lock of its own: it is server state, so its callers
// hold the process-wide lock (or own the object alone, as at start-up).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "base/Lists.h"
#include "base/Text.h"

// The key whose value "Path" names the configuration directory.
extern const char* const kConfigurationKeyPath;

// One key and value line. Either may be null (no text at all); a pair built
// from a null value holds the empty text instead.
class Attribute {
public:
    Attribute() = default;
    Attribute(const char* key, const char* value);
    Attribute(const CText& key, const CText& value);

    const CText* GetKey() const { return m_key ? &*m_key : nullptr; }
    const CText* GetValue() const { return m_value ? &*m_value : nullptr; }
    void SetValue(const char* value);
    void SetValue(const CText& value);
    // Key equality ignoring case; a null key matches nothing.
    bool HasKey(const char* key) const;

    // Writing order: bytes compared as unsigned characters, case significant;
    // a null key sorts first.
    static bool KeyLess(const Attribute& a, const Attribute& b);

private:
    std::optional<CText> m_key;
    std::optional<CText> m_value;
};

// The key and value lines of a stanza in insertion order.
class AttributeList : public Lists<Attribute> {
public:
    // Thrown by the positional accessors for an index at or past the count.
    using EndOfListError = ListIterators<Attribute>::EndOfListError;

    void Add(const char* key, const char* value);
    void Add(const Attribute& attribute);
    // Appends unless an entry has the key; false when one has.
    bool AddIfAbsent(const Attribute& attribute);
    // Appends a copy and returns it; it stays where it is until the entry
    // is removed or the list cleared.
    const Attribute& AppendCopy(const Attribute& attribute) { return AppendNode(attribute)->value; }
    // The same for Attribute(key, value), made in place.
    const Attribute& AppendNew(const char* key, const char* value)
    {
        return EmplaceNode(key, value)->value;
    }
    // Replaces the value of the first entry with the key (whose spelling
    // stays), else appends.
    void Set(const char* key, const char* value);
    void Set(const Attribute& attribute);
    const CText* GetValue(const char* key) const;
    const CText* GetValueAt(uint32_t index) const;
    const Attribute& AttributeAt(uint32_t index) const;
    Attribute& AttributeAt(uint32_t index);
    // The value of the n-th entry (from 1) with the key; null when fewer.
    const CText* GetNthValue(const char* key, uint32_t n) const;
    uint32_t CountKey(const char* key) const;
    bool HasKey(const char* key) const;
    // Replaces every entry by copies of the other's.
    void Assign(const AttributeList& other) { Lists<Attribute>::Assign(other); }
    // Each of the other's entries in order: Set when the key is present,
    // else appended.
    void MergeEntries(const AttributeList& other);

private:
    Attribute* Find(const char* key) const;
};

class Stanza {
public:
    Stanza(const char* name, const AttributeList& attributes);
    Stanza(const CText& name, const AttributeList& attributes);
    virtual ~Stanza() = default;

    virtual bool HasKey(const char* key) const;
    // Copies at most size characters of the first value with the key and a
    // NUL into buffer (which holds size + 1 bytes) and returns buffer; when
    // the key is absent buffer holds the empty text and the result is null.
    virtual char* GetValueInto(const char* key, char* buffer, uint32_t size) const;
    virtual const CText* GetNthValue(const char* key, uint32_t n) const;
    virtual const CText* GetValue(const char* key) const;
    virtual uint32_t CountKey(const char* key) const;
    virtual std::unique_ptr<Stanza> NewStanza(const CText& name,
                                              const AttributeList& attributes) const;

    const CText& GetName() const { return m_name; }
    AttributeList& GetAttributes() { return m_attributes; }
    const AttributeList& GetAttributes() const { return m_attributes; }

    // Writes "[name]", the entries sorted by key and an empty line.
    bool WriteTo(std::FILE* stream) const;

private:
    CText m_name;
    AttributeList m_attributes;
};

class ConfigFile {
public:
    ConfigFile(const char* path, const char* ownStanzaName);
    virtual ~ConfigFile() = default;
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    // Makes each stanza that Read finds; a derived file may make its own kind.
    virtual std::unique_ptr<Stanza> NewStanza(const CText& name, const AttributeList& attributes) const;

    // Parses the file and appends its stanzas. False for a missing or empty
    // file, a missing configuration directory and a syntax error (logged
    // under CONFIG); stanzas read before an error stay.
    bool Read();
    // Writes every stanza. With merge the file is read afresh first and this
    // object's directory and its stanzas are merged into what it holds.
    bool Write(bool merge);
    // Rewrites the file so that the named stanza holds this object's entries
    // and nothing else in the file changes.
    bool SaveStanza(const char* name);

    // Takes the stanza; with listIt also lists its name in the own stanza.
    void AddStanza(std::unique_ptr<Stanza> stanza, bool listIt);
    Stanza* FindStanza(const char* name) const;
    void EnsureOwnStanza();
    void DeleteStanzas();
    // The file's modification time now; 0 when it cannot be read.
    uint32_t GetModificationTime() const;
    // As of the last successful Read; 0 before.
    uint32_t GetReadModificationTime() const { return m_modificationTime; }

    // Directory (the own stanza's keys).
    uint32_t CountEntries() const;
    bool EntryNameAt(uint32_t index, CText& name) const;
    bool FirstEntryName(CText& name);
    bool NextEntryName(CText& name);
    Stanza* FindEntryStanza(uint32_t index) const;

    const CText& GetPath() const { return m_path; }
    const CText& GetOwnStanzaName() const { return m_ownStanzaName; }
    uint32_t StanzaCount() const { return static_cast<uint32_t>(m_stanzas.size()); }
    Stanza* StanzaAt(uint32_t index) const;

private:
    Stanza* OwnStanza() const { return FindStanza(m_ownStanzaName.GetString()); }
    bool WriteFile();
    void MergeInto(ConfigFile& target) const;

    std::vector<std::unique_ptr<Stanza>> m_stanzas;
    uint32_t m_enumIndex = 0;
    CText m_path;
    uint32_t m_modificationTime = 0;
    CText m_ownStanzaName;
};

// The configuration directory from the key store, with a "/" appended and
// every "\" turned into "/". buffer holds size bytes; the value takes at most
// size - 2 of them. On failure buffer holds the logged ERROR text.
bool GetInstallDirectory(char* buffer, uint32_t size);

// The configuration directory followed by fileName.
bool LocateConfigFile(const char* fileName, CText& path);
