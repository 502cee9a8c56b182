// TFileQuerySpecification: the File action. It reads a file on the server
// machine into variables, writes or appends a text to a file, or deletes a
// file. The action only holds what the application file says (mode, file
// name, read template or data, variable texts, file-name variable); its
// executor TFileQueryGenerator (datasources/FileExecutor.h) does the work,
// one executor per run. The action needs no data source.
//
//   CArgumentArray            owned variable texts of a read action
//   TFileQuerySpecification   the action ('flvt', element "FileAction")
//
// Ownership: the action owns its texts and its argument copies. Like every
// action it is only read once its file is loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "appfiles/QueryAction.h"

// An ordered list of owned texts. An entry may hold no text (GetAt answers
// null for it); Append always stores a copy.
class CArgumentArray {
public:
    uint32_t GetCount() const { return static_cast<uint32_t>(m_texts.size()); }
    // The text at index, or null for an entry that holds none; index must
    // be below GetCount().
    const CText* GetAt(uint32_t index) const { return m_texts[index].get(); }
    CText* GetAt(uint32_t index) { return m_texts[index].get(); }
    // Appends a copy of text; returns its index.
    uint32_t Append(const CText& text);
    void DeleteAll() { m_texts.clear(); }

private:
    std::vector<std::unique_ptr<CText>> m_texts;
};

// Modes of the action.
inline constexpr char kFileModeRead = 'r';
inline constexpr char kFileModeWrite = 'w';
inline constexpr char kFileModeAppend = 'a';
inline constexpr char kFileModeWriteNew = 'e';
inline constexpr char kFileModeDelete = 'd';

// The read template that reads the whole file as one value.
inline constexpr const char kWholeFileTemplate[] = "%0.$";

// Property ids of the File action (index 0).
enum : int32_t {
    kPropertyFileName = 210,
    kPropertyFileContent = 211,
    kPropertyMacFileType = 212,
    kPropertyMacFileCreator = 213,
    kPropertyFirstArgument = 214,
    kPropertyFileNameVariable = 215,
};

class TFileQuerySpecification : public TQuerySpecification {
public:
    TFileQuerySpecification() : TQuerySpecification(kActionFile, sizeof(TFileQuerySpecification)) {}

    // Copies every field (argument texts as new copies) into target, a new
    // TFileQuerySpecification when null, then the base fields.
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // Same base fields and mode; then, letter case respected: delete
    // actions their file names; read actions file name, template and every
    // argument in order; write actions file name, data, Mac fields and
    // file-name variable.
    bool IsEqual(const TQuerySpecification& other) const override;
    // Sections 'flnm', 'flmd', 'vbls' (one argument each), 'acsg', 'fnvr',
    // 'mctp', 'mccr'; -6 without a stream.
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;
    // Only "no data source": the action loop makes and keeps no connection
    // for the action.
    bool AcceptsDataSource(TDataSource* connection, TQueryThread* thread) override;
    // datasources/FileExecutor.cpp: a TFileQueryGenerator; null when memory
    // runs out.
    TQueryGenerator* CreateGenerator(TQueryThread* thread, TDataSource* connection) override;
    void Describe(CText& kind, CText& detail) const override;
    // After the base's ids: 210 file name, 211 content, 212 Mac type, 213
    // Mac creator, 214 first argument, 215 file-name variable, as far as the
    // mode uses them.
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;
    // "FileAction" with one of "ReadFile", "WriteFile" (FileExistsRule
    // "Overwrite", "Append", "Error") or "DeleteFile" before the common
    // part. Reading answers -510 without any of them or with another rule.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    const CText& GetFileName() const { return FileName; }
    uint32_t GetArgumentCount() const { return Arguments.GetCount(); }
    // The argument text at index (below GetArgumentCount()), or null.
    const CText* GetArgument(uint32_t index) const { return Arguments.GetAt(index); }
    // Appends an owned copy; returns its index.
    uint32_t AddArgument(const CText& text) { return Arguments.Append(text); }

    CText FileName;
    char Mode = 0;
    // Read: the template; write modes: the data.
    CText Content;
    CArgumentArray Arguments;
    // Write modes: local variable that receives the resolved file name.
    CText FileNameVariable;
    // Carried, compared and written back only.
    CText MacFileType;
    CText MacFileCreator;

private:
    bool IsWriteMode() const
    {
        return Mode == kFileModeWrite || Mode == kFileModeAppend || Mode == kFileModeWriteNew;
    }
};
