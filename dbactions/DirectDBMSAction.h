// TCustomSpecification: the DirectDBMS action (type code 'cust', element
// "DirectDBMSAction"). It carries an SQL text written by the application's
// author, to be sent to its data source as written apart from meta-tag
// expansion, and the row window of the rows it yields. Its executor is
// TSQLCustomGenerator (dbactions/DirectGenerator.h), which expands the
// text with the results of tags SQL-encoded and binds @BIND parameters.
//
// Ownership and threads: the action owns its three texts. It is filled once
// when its application file is read and then shared by every request
// through the document cache; at run time it is only read, under the
// process-wide lock.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Text.h"
#include "dbactions/DatabaseAction.h"

// Legacy sections of the DirectDBMS record.
inline constexpr uint32_t kSectionCustomSql = FourCharCode("cust");
inline constexpr uint32_t kSectionCustomMaxRows = FourCharCode("maxm");
inline constexpr uint32_t kSectionCustomStartRow = FourCharCode("strr");

// Property ids of the three texts (index 0).
enum : int32_t {
    kPropertyCustomSql = 130,
    kPropertyCustomMaxRows = 131,
    kPropertyCustomStartRow = 132,
};

class TCustomSpecification : public TSourceSpecification {
public:
    TCustomSpecification();
    ~TCustomSpecification() override;

    // A new DirectDBMS action when target is null; the three texts, then
    // the data-source part and the base fields.
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The data-source comparison, then the three texts exactly.
    bool IsEqual(const TQuerySpecification& other) const override;
    // 'cust' (every lone CR becomes CR LF), 'maxm', 'strr'; other tags go to
    // the data-source part.
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    // The three texts, each only when not empty, then the data-source part.
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;
    // A new TSQLCustomGenerator, owned by the caller; null when none can be
    // made.
    TQueryGenerator* CreateGenerator(TQueryThread* thread, TDataSource* connection) override;
    // "[Direct DBMS Action] " and an empty detail.
    void Describe(CText& kind, CText& detail) const override;
    // Properties: the data-source action's, then 130, 131, 132.
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;
    // "DirectDBMSAction": "Custom" always, "StartRow" and "MaxRows" when not
    // empty, then the data-source and common parts.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    // A missing child leaves its text empty; the result is the data-source
    // part's.
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    void GetCustom(CText& out) const { out.AssignText(Custom); }
    void GetMaxRows(CText& out) const override { out.AssignText(MaxRows); }
    void GetStartRow(CText& out) const { out.AssignText(StartRow); }
    // Stores a copy of text as MaxRows; null changes nothing. Used when the
    // action is built or edited, never by a request.
    void SetMaxRows(const CText* text);

    // The SQL text; may hold meta tags.
    CText Custom;
    // The most rows to return and the first of them (from 1), as texts that
    // may hold meta tags.
    CText MaxRows;
    CText StartRow;
};
