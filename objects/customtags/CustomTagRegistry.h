// TCustomTagRegistry: the custom tags one directory of tag package files
// declares, with the objects and packages behind them.
//
// The server object owns one registry (IsSystem set) for the directory of
// customTagsPath; each application of applications.ini owns one for the
// directory of its CUSTOMTAGSPATH. A registry owns every record in its three
// arrays; a record's Package and Object pointers refer to records of the
// same registry. Pointers handed out (FindTag, FindObjectById, the arrays)
// stay valid until ClearAll or the registry's destruction.
//
// Invariants: every tag in Tags passed TTagDef::Validate; no two tags whose
// Object is set share a name (ignoring case); no two objects of one package
// share an id (ignoring case).
//
// Reading (ScanDirectory and the Read* steps, objects/customtags/
// TagPackageFile.cpp) only adds; problems in a file are logged as WARNING
// lines and never stop the scan. The reading steps answer 0 or a negative
// status; no caller acts on it.
//
// No lock of its own: registries are read and changed under the
// process-wide lock, or by the start-up code before the worker threads run.
#pragma once

#include <cstdint>

#include "base/Text.h"
#include "objects/customtags/CustomTagDefinitions.h"

class TDataFile;

namespace dom {
class Document;
class Element;
}  // namespace dom

// Results of ScanDirectory besides 0.
constexpr int16_t kTagScanNotListed = 1;  // the directory could not be listed
constexpr int16_t kTagScanNoFiles = -6;   // no file of it could be opened

// Length of the header every tag package file starts with, in bytes.
constexpr uint32_t kTagFileHeaderLength = 44;

class TCustomTagRegistry {
public:
    TCustomTagRegistry() = default;
    TCustomTagRegistry(const TCustomTagRegistry&) = delete;
    TCustomTagRegistry& operator=(const TCustomTagRegistry&) = delete;

    // Append, taking ownership; false, with nothing added, for null.
    bool AddObject(TObjectDef* object) { return Objects.Append(object); }
    bool AddTag(TTagDef* tag) { return Tags.Append(tag); }
    bool AddPackage(TPackageDef* package) { return Packages.Append(package); }
    // Deletes every record; Directory and IsSystem stay.
    void ClearAll();

    // The first tag of that name (ignoring case) whose object is resolved;
    // null when none.
    TTagDef* FindTag(const char* name) const;
    // The first object of that id (ignoring case), whatever its package.
    TObjectDef* FindObjectById(const char* id) const;
    bool HasObjectInPackage(const char* id, const char* packageId) const;

    // Reads every regular file of the directory, in name order, into the
    // registry. A non-empty directory is stored as Directory; null or empty
    // means the stored one (nothing to do when that is empty too: 0).
    // 0 when at least one file could be opened, kTagScanNotListed when the
    // directory cannot be listed, kTagScanNoFiles when no file opened.
    int16_t ScanDirectory(const char* directory);
    // The header check, the parse and the document of one opened file.
    int16_t ReadTagFile(TDataFile& file);
    int16_t ReadTagDocument(const dom::Document* document);
    int16_t ReadPackages(const dom::Element& root);
    int16_t ReadPackage(const dom::Element& element);
    int16_t ReadObjectDef(const dom::Element& element, TPackageDef* package);
    int16_t ReadTagDef(const dom::Element& element, TPackageDef* package);
    int16_t ReadAttrDef(TTagDef* tag, const dom::Element& element);

    TObjectDescArray Objects;
    TTagDescArray Tags;
    TPackageDescArray Packages;
    // The directory last scanned into this registry; empty until a scan
    // is given one.
    CText Directory;
    // Set on the server-wide registry, which listings label "System".
    bool IsSystem = false;
};
