// TSearchSpecification: the Search action (type code 'srch'), the database
// action that reads rows. It holds one SELECT statement as data (tables,
// data dictionary, result columns, criteria, having and join criteria,
// order and group columns, the row window and two switches) and writes no
// SQL itself: its select generator (dbactions/SelectGenerator.h) reads
// the description through the accessors below when the action runs.
//
// It is also the base of the Delete action, from which Insert and Update
// derive.
//
// Ownership and threads: the action owns its texts and record arrays. It is
// filled once when its application file is read and then shared by every
// request through the document cache; at run time it is only read (under
// the process-wide lock). In particular a request never changes MaxRows:
// a negative MaxRows clears the row limit of that run only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Text.h"
#include "dbactions/DatabaseAction.h"
#include "dbactions/SearchRecords.h"

class TSearchSpecification : public TSourceSpecification {
public:
    TSearchSpecification();
    ~TSearchSpecification() override;

    // A copy of the Search settings appended to target (a new Search action
    // when null): the arrays, texts and flags replace the target's, the
    // table names follow those the target already holds.
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The base comparison, then the flags, texts (letter case counts),
    // tables and arrays; see SearchAction.cpp for what each array compares.
    bool IsEqual(const TQuerySpecification& other) const override;
    // The select generator of the action's data-source kind; owned by the
    // caller, null when none can be made.
    TQueryGenerator* CreateGenerator(TQueryThread* thread, TDataSource* connection) override;
    // "[Search Action] " and an empty detail.
    void Describe(CText& kind, CText& detail) const override;
    // ---- XML form (SearchActionXml.cpp) ----
    // WriteXML fills element, or first a new "SearchAction" element appended
    // to the context's action list (null, nothing written, when it cannot be
    // made): the "TotalRows" and "DistinctRows" attributes and the child
    // lists of the statement, then the data-source and common parts.
    // Delete, Insert and Update pass their own element. ReadXML fills the
    // members from element and then answers what the data-source part's
    // reader answers; -510 for an item without its column name, or a join
    // item with a bad type or an empty table or column. A failed read keeps
    // the records read before the bad one and reads nothing after it.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;
    // The select list as the statement cycle matches it against the result
    // columns. The view is rebuilt on each call and stays valid until the
    // next call; callers use it at once, under the process-wide lock.
    const std::vector<TSearchColumn>* GetSearchColumns() const override;

    // ---- Accessors of the generators ----
    // Replaces tables with copies of the action's table names, in order.
    void GetTables(std::vector<CText>& tables) const { tables = Tables; }
    const CColumnInfoArray& GetDataDictionary() const { return DataDictionary; }
    const CSearchColumnArray& GetSearchColumns() { return SearchColumns; }
    const CCriteriaArray& GetCriteriaArray() const { return Criteria; }
    const CJoinCriteriaArray& GetJoinCriteriaArray() const { return JoinCriteria; }
    void GetJoinCriteria(CJoinCriteriaArray& out) const { out = JoinCriteria; }
    void GetGroupColumns(CColumnReferenceArray& out) const { out = GroupColumns; }
    void GetOrderColumns(COrderInfoArray& out) const { out = OrderColumns; }
    void GetHavingCriteria(CCriteriaArray& out) const { out = HavingCriteria; }
    void GetMaxRows(CText& text) const override { text.AssignText(MaxRows); }
    // Stores a copy of text as MaxRows; null changes nothing. Used when the
    // action is built or edited, never by a request.
    void SetMaxRows(const CText* text);
    void GetStartRow(CText& text) const { text.AssignText(StartRow); }
    bool GetTotalRows() const { return TotalRows != 0; }
    bool GetDistinctRows() const { return DistinctRows != 0; }

    // The 1-based position of the result column that a name denotes, or 0.
    // owner, table and column come lower-cased from a name split at its
    // dots; wholeName is the name as given. A first pass compares the
    // stored texts (a name matching several entries answers 0 unless an
    // odd number match, the last of them winning); a second pass compares
    // owner.table.column with the entries' texts after meta-tag expansion
    // through thread (which may be null: no expansion).
    int32_t FindResultColumn(const CText* owner, const CText* table, const CText* column,
                             const CText& wholeName, TQueryThread* thread) const override
        REQUIRES(GetGlobalLock());

    // ---- Legacy binary form (SearchActionBinary.cpp) ----
    // Items 'tabl', 'cols', 'slct', 'crit', 'join', 'ordr', 'grup', 'have',
    // 'maxm', 'totr', 'rdro', 'strr'; other tags go to the data-source part.
    // 0, -6 without a stream, the stream's status, or -510 for a criteria
    // item whose records are of no known size. A failed read leaves the
    // member as it was.
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    // The Search items in the order above ('maxm' and 'strr' only when not
    // empty), then the data-source part; -1 without a stream.
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;
    // Widens one record stored by an older version into the current layout
    // (numbers stay in the stored byte order; SwapLegacyRecord follows).
    // Reads never go past oldItemSize nor write past newItemSize.
    void ConvertLegacyRecord(uint32_t tag, uint32_t oldItemSize, const void* oldItem,
                             uint32_t newItemSize, void* newItem) override;
    // 'cols': the two numbers from file order into host order; 'join': an
    // operator stored as the text "iseq" becomes the code.
    void SwapLegacyRecord(uint32_t tag, void* record) override;

    // ---- Property protocol (SearchActionProperties.cpp) ----
    // Ids 140-142 (select, order and group columns), 150-155 (having
    // criteria), 50-55 (criteria), 160 MaxRows and 161 StartRow after the
    // data-source ids; array indexes are 1-based. SetProperty answers
    // kPropertyUnknown for every Search id, stored or not.
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;
    // True when the column a property names is free text: not found in
    // the data dictionary (looked up with the first table), or a computed
    // constant ('!CST') or variable ('!VAR'); false for a bad index.
    virtual bool IsEditableColumnProperty(int32_t id, int32_t index) const;

    // Members, filled by the readers of the application file.
    std::vector<CText> Tables;
    CColumnInfoArray DataDictionary;
    CSearchColumnArray SearchColumns;
    CCriteriaArray Criteria;
    CCriteriaArray HavingCriteria;
    CJoinCriteriaArray JoinCriteria;
    COrderInfoArray OrderColumns;
    CColumnReferenceArray GroupColumns;
    CText MaxRows{""};
    CText StartRow;
    uint32_t TotalRows = 0;
    uint32_t DistinctRows = 0;

private:
    mutable std::vector<TSearchColumn> m_columnView;
};

// Property ids of the Search family.
enum : int32_t {
    kPropertySearchColumn = 140,
    kPropertyOrderColumn = 141,
    kPropertyGroupColumn = 142,
    kPropertyHavingConjunction = 150,  // 150-155: the fields below, in order
    kPropertyHavingQuoteValue = 155,
    kPropertyCriteriaConjunction = 50,  // 50-55: conjunction, column, operator,
    kPropertyCriteriaQuoteValue = 55,   // value, include-if-empty, quote value
    kPropertyMaxRows = 160,
    kPropertyStartRow = 161,
};

// Splits an aggregate "NAME(argument)": true with name := NAME and text :=
// argument (from the first "(" to the last ")", both dropped with whatever
// follows); otherwise name is emptied, text kept, false.
bool SplitFunctionCall(CText& text, CText& name);
