// TInsertGroupSpecification: the New Record Builder action (type code
// 'igrp', element "NewRecordBuilderAction"), the design of a page on which
// a user enters a new record: the columns the page fills and how each gets
// its value (an input control, or a fixed value the user does not enter),
// the items of its lists, its texts and its table format.
//
// At run time the builder does no work of its own: it is a group, which the
// call stack passes through to its first child, a container, whose actions
// do the page's work; when the container hands control back, control goes
// to the builder's parent. Its data source, outputs and assignments play no
// part.
//
// Ownership and threads: the action owns its texts and record arrays (by
// value). It is filled once when its file is read, then only read by the
// requests that walk its tree under the process-wide lock; no lock of its
// own.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Text.h"
#include "dbactions/DatabaseAction.h"
#include "dbactions/builders/BuilderRecords.h"

// Property ids of the builder, after those of the data-source part.
enum : int32_t {
    kPropertyInsertFieldTitle = 5100,  // indexed: the column, counted from 1
    kPropertyInsertHeader = 5101,
    kPropertyInsertFooter = 5102,
    kPropertyInsertResponse = 5103,
};

class TInsertGroupSpecification : public TSourceSpecification {
public:
    // Empty arrays and texts, a page format of zero bytes.
    TInsertGroupSpecification();
    ~TInsertGroupSpecification() override;

    // Every field of the builder into target (a new builder when null; a
    // target of another class gets only the inherited part), arrays as
    // independent copies, then the inherited part.
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The inherited part, the five texts and the page format byte for byte,
    // then the columns (SameInsertColumn) and the list items
    // (SameInsertFieldValue).
    bool IsEqual(const TQuerySpecification& other) const override;

    // ---- Legacy binary form (NewRecordBuilderBinary.cpp) ----
    // Items 'icol', 'fval' (appended to their arrays), 'frmt' (its first
    // min(length, 640) bytes over the page format) and the texts 'head',
    // 'foot', 'resp', 'sbtn', 'rbtn'; other tags go to the data-source part.
    // 0, -6 without a stream, the stream's status (field unchanged), or
    // -510 for an array item whose records are of no size any version
    // wrote (nothing appended).
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    // 'icol', 'fval' and 'frmt' always, the texts that are not empty, then
    // the data-source part; -1 without a stream (nothing written).
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;
    // Widens a column stored by an older version, 940 bytes without
    // Password (which becomes 0).
    void ConvertLegacyRecord(uint32_t tag, uint32_t oldItemSize, const void* oldItem,
                             uint32_t newItemSize, void* newItem) override;
    // The numbers of one record between the file's order (big-endian, but
    // a column's FixedKind and MaxLength least significant byte first) and
    // host order; the same call converts either way.
    void SwapLegacyRecord(uint32_t tag, void* record) override;

    // ---- XML form (NewRecordBuilderXml.cpp) ----
    // The builder's children first ("InsertColumns" required, the output
    // references, the button titles, "PageFormat"), then the data-source
    // and common part, whose result is the result. -510 at the first
    // refused part; what was read before it stays (the arrays are not
    // emptied first).
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;
    // Into element, or a new "NewRecordBuilderAction" appended to the
    // context's action list (null when none can be made): the common and
    // data-source part, then the builder's children; the page texts go to
    // the context's output list.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;

    // ---- Run time ----
    // The container when control arrives, the parent when the container
    // hands it back.
    TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                          CText& targetFile, CText& targetAction) override;
    // The first child must be a container.
    bool Link(TZarvoFile*) override { return FirstChildIsContainer(Node); }
    bool IsGroup() const override { return true; }

    // ---- Property protocol ----
    // After the data-source part's ids: 5100 once per column (index 1 up),
    // then 5101, 5102, 5103. GetProperty answers -2 for an index that
    // addresses no column (text untouched). SetProperty stores the text (a
    // title cut to 127 characters) and answers 0, or -2 when the index
    // addresses no column (nothing changes).
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;

    TInsertColumnInfoArray InsertColumns;
    TFieldValueInfoArray FieldValues;
    PageFormatRecord PageFormat;
    CText HeaderOutput;
    CText FooterOutput;
    CText InsertResponse;
    CText SaveButtonTitle;
    CText ResetButtonTitle;
};
