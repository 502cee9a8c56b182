// The server stanza: this server's section of "zvserver.ini" in the
// configuration directory. Several servers share the file, each with a
// stanza named by its configuration name; the file's directory stanza
// "Zarvo Definitions" lists them.
//
// One process-wide object holds the loaded file and the in-memory copy of
// the server's stanza through which every read and write of the
// configuration goes. EnsureServerStanza makes it before the server object
// exists and again on a configuration reload; the server object reads and
// writes it afterwards under the process-wide lock. Pointers it hands out
// stay valid until the next EnsureServerStanza.
#pragma once

#include <memory>

#include "base/ConfigFile.h"
#include "base/Text.h"

inline constexpr const char kServerConfigFileName[] = "zvserver.ini";
inline constexpr const char kServerDirectoryStanza[] = "Zarvo Definitions";
// Longest value taken from a stanza entry.
constexpr uint32_t kStanzaValueMax = 255;

class TServerStanzaFile {
public:
    ConfigFile* File() const { return m_file.get(); }
    // The server's stanza in the loaded file; null before a successful
    // EnsureServerStanza.
    Stanza* GetStanza() const;
    const CText& StanzaName() const { return m_stanzaName; }
    // Set when EnsureServerStanza had to add the stanza; read once by the
    // server object's construction.
    bool IsNewStanza() const { return m_newStanza; }
    // Rewrites the file with the in-memory stanza; other stanzas stay as
    // they are on disk.
    bool Save() const;

private:
    friend bool EnsureServerStanza(const char* fileName, const char* stanzaName);

    std::unique_ptr<ConfigFile> m_file;
    CText m_stanzaName;
    bool m_newStanza = false;
};

// The process's server stanza file.
TServerStanzaFile& ServerStanzaFile();
// The server's stanza name (empty before EnsureServerStanza).
const CText& GetServerStanzaName();

// Loads zvserver.ini, creating it with an empty directory stanza when it
// does not exist, and makes sure it holds the stanza of this server. The
// file name argument is not used: the file is always zvserver.ini. False
// when the file cannot be located, read or written.
bool EnsureServerStanza(const char* fileName, const char* stanzaName);

// Whether the file exists and is not empty: a configuration file that has
// contents but does not read is kept, and so is what was loaded from it.
bool FileHasContents(const char* path);
