// TZCFObjectInfo: the description of the class-file handler (its names and
// features), and TZCFClassFilePicker, which lists class files for the
// development tools that load the handler: files whose names end in "zcf",
// letter case ignored, each described by a MetaObj::CAddObjectInfo.
//
// A server has no desktop: the picking operations, which would show a
// file-open dialog, answer that the choice was cancelled. Listing
// (ScanForObjects) searches directories and works. Paths use "/".
//
// Ownership: records and lists made here go back to the description's Free
// operations. The three names are read once from the keyword table and
// shared by every description of the process.
#pragma once

#include <cstdint>

#include "base/Text.h"
#include "objects/metaobj/AddObjectInfo.h"
#include "objects/metaobj/MetaObjectHandler.h"

class TZCFClassFilePicker {
public:
    // list (may be null) receives the records; it stays the caller's.
    TZCFClassFilePicker(uint32_t ownerWindow, MetaObj::CObjectRecordList* list, bool singleChoice)
        : m_ownerWindow(ownerWindow), m_list(list), m_singleChoice(singleChoice)
    {
    }

    // Appends a record for a class file; other paths are ignored.
    void AddClassFile(const char* path);
    // The dialog of the choice: false without a list and, with no desktop
    // to show it on, always false (cancelled); the list is left unchanged.
    bool Run();

    MetaObj::CObjectRecordList* GetList() const { return m_list; }

private:
    uint32_t m_ownerWindow;
    MetaObj::CObjectRecordList* m_list;
    bool m_singleChoice;
};

class TZCFObjectInfo : public MetaObj::CMetaObjectHandlerInfo {
public:
    // The features of the handler, method invocation among them.
    static constexpr uint32_t kSupportedFeatures = 0x3005;

    TZCFObjectInfo();

    const char* GetName() override;
    const char* GetShortName() override;
    const char* GetDescription() override;
    const char* GetAuxText1() override { return "."; }
    const char* GetAuxText2() override { return "."; }
    uint32_t GetAuxWord1() override { return 0; }
    uint32_t GetAuxWord2() override { return 0; }
    // The picker in multiple-choice mode on found (made when null): 1 when
    // files were chosen, 0 otherwise.
    MetaObj::Status BrowseForObject(uint32_t ownerWindow, MetaObj::CObjectRecordList*& found) override;
    // Splits places at ";": a directory is searched with its
    // subdirectories, a file is taken as it is, a place that does not exist
    // is skipped. found is made when null. 1 (true), or 0 (false, nothing
    // listed) for a null or empty text.
    MetaObj::Status ScanForObjects(const char* places, MetaObj::CObjectRecordList*& found) override;
    uint32_t GetAuxWord3() override { return 0; }
    // The picker in single-choice mode: 1 with the first chosen file's
    // identity text, else 0.
    MetaObj::Status SelectObject(uint32_t ownerWindow, CWideText& identity) override;
    uint32_t GetAuxWord4() override { return 1; }
    // The list container only.
    void FreeList(MetaObj::CPointerList* list) override { delete list; }
    // The elements as plain buffers, then the list.
    void FreeTextBufferList(MetaObj::CTextBufferList* list) override;
    // The records through their destructors, then the list.
    void FreeObjectList(MetaObj::CObjectRecordList* list) override;
    uint32_t SupportsFeatures(uint32_t mask) override { return mask & kSupportedFeatures; }

    // Adds the class files of directory and of its subdirectories, each
    // directory's entries in name order.
    static void ScanDirectory(const CText& directory, TZCFClassFilePicker& picker);
};
