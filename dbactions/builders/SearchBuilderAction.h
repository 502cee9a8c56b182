// TSearchGroupSpecification: the Search Builder action (type code 'sgrp',
// element "SearchBuilderAction"), the design of a three-page database
// application: a search page whose columns ask for search values, a list
// page of the rows found and a details page that shows one row and may
// update or delete it. For each page it holds the columns, the texts
// (headers, footers, responses, button titles), the table format and, for
// the list and details pages, the joins.
//
// At run time the builder does no work of its own: it is a group, which the
// call stack passes through to its first child, a container, whose actions
// do the work; when the container hands control back, control goes to the
// builder's parent. Its data source, outputs and assignments play no part.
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

// Property ids of the builder, after those of the data-source part. The
// indexed ones address the column with that index, counted from 1.
enum : int32_t {
    kPropertySearchHeader = 5000,
    kPropertySearchFooter = 5001,
    kPropertyListNoResults = 5002,
    kPropertySearchFieldTitle = 5003,  // indexed: search columns
    kPropertyListHeader = 5010,
    kPropertyListFooter = 5011,
    kPropertyListUnused = 5012,        // always empty; setting it does nothing
    kPropertyListFieldTitle = 5013,    // indexed: list columns
    kPropertyListImagePath = 5014,     // indexed
    kPropertyListDecimals = 5015,      // indexed
    kPropertyListMaxRows = 5016,
    kPropertyDetailsHeader = 5020,
    kPropertyDetailsFooter = 5021,
    kPropertyDeleteResponse = 5022,
    kPropertyUpdateResponse = 5023,
    kPropertyDetailsFieldTitle = 5024,  // indexed: details columns
    kPropertyDetailsImagePath = 5025,   // indexed
    kPropertyDetailsDecimals = 5026,    // indexed
};

class TSearchGroupSpecification : public TSourceSpecification {
public:
    // Empty arrays and texts, MultiPage and AllowDelete 0, page formats of
    // zero bytes.
    TSearchGroupSpecification();
    ~TSearchGroupSpecification() override;

    // Every field of the builder into target (a new builder when null; a
    // target of another class gets only the inherited part), arrays as
    // independent copies, then the inherited part.
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The inherited part, then the texts byte for byte, the page formats,
    // the switches and the arrays as BuilderRecords.h compares records.
    bool IsEqual(const TQuerySpecification& other) const override;

    // ---- Legacy binary form (SearchBuilderBinary.cpp) ----
    // One item into the field of its tag; other tags go to the data-source
    // part. A text or number replaces its field only when read; a page
    // format item copies its first min(length, 640) bytes over the record.
    // 0, -6 without a stream, the stream's status, or -510 for an array
    // item whose records are of no size any version wrote (nothing
    // appended).
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    // The eight arrays, the texts that are not empty, the three page
    // formats, 'mpgs' and 'adel', then the data-source part; -1 without a
    // stream (nothing written).
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;
    // Widens a record stored by an older version: search columns without
    // Password (952 bytes), details columns without Password and Required
    // (984), and the 646-byte join image whose byte 644 is SelfJoin.
    void ConvertLegacyRecord(uint32_t tag, uint32_t oldItemSize, const void* oldItem,
                             uint32_t newItemSize, void* newItem) override;
    // The numbers of one record between the file's order (big-endian, but
    // MaxLength and the list joins' SelfJoin byte least significant first)
    // and host order; the same call converts either way.
    void SwapLegacyRecord(uint32_t tag, void* record) override;

    // ---- Run time ----
    // The container when control arrives, the parent when the container
    // hands it back.
    TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                          CText& targetFile, CText& targetAction) override;
    // The first child must be a container.
    bool Link(TZarvoFile*) override { return FirstChildIsContainer(Node); }
    bool IsGroup() const override { return true; }

    // ---- Property protocol (SearchBuilderProperties.cpp) ----
    // The builder's ids follow the data-source part's: 5000-5002, 5003 per
    // search column, 5010-5012, 5013-5015 per list column, 5016, 5020-5023,
    // 5024-5026 per details column. GetProperty answers -2 for an index
    // that addresses no column (text untouched). SetProperty stores the
    // text (a column's field cut to its size less one) and answers 0, or
    // -2 when nothing holds it (an index that addresses no column, 5012).
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;

    // ---- XML form (SearchBuilderXml.cpp) ----
    // The three pages ("SearchPageInfo", "ListPageInfo", "DetailsPageInfo",
    // each required with its column list), then the data-source and common
    // part, whose result is the result. -510 at the first refused part;
    // what was read before it stays. AllowDelete is read as whether
    // "DeleteFromTable" holds a text.
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;
    // Into element, or a new "SearchBuilderAction" appended to the
    // context's action list (null when none can be made): the common and
    // data-source part, then the three pages; the page texts go to the
    // context's output list. Operator 1 is written as "iseq".
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;

    CJoinInfoArray ListJoins;
    CJoinInfoArray DetailJoins;
    CSearchColumnInfoArray SearchColumns;
    CFieldValueInfoArray SearchFieldValues;
    CListColumnInfoArray ListColumns;
    CSortColumnInfoArray SortColumns;
    CDetailColumnInfoArray DetailColumns;
    CFieldValueInfoArray DetailFieldValues;
    CText SearchHeader;
    CText SearchFooter;
    CText ListNoResults;
    PageFormatRecord SearchPageFormat;
    CText FindButtonTitle;
    CText SearchResetButtonTitle;
    CText ListHeader;
    CText ListFooter;
    PageFormatRecord ListPageFormat;
    CText MaxRows;
    uint32_t MultiPage = 0;
    CText DetailsHeader;
    CText DetailsFooter;
    CText DeleteResponse;
    CText UpdateResponse;
    PageFormatRecord DetailsPageFormat;
    uint32_t AllowDelete = 0;
    CText DeleteFromTable;
    CText SaveButtonTitle;
    CText DetailsResetButtonTitle;
    CText DeleteButtonTitle;
};
