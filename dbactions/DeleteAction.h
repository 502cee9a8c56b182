// TDeleteSpecification: the Delete action (type code 'dele', element
// "DeleteAction"). It is a Search action whose run deletes the rows of its
// tables that satisfy its criteria, plus one switch, AutoCommit: commit the
// connection right after a successful statement. The Insert and Update
// actions (dbactions/InsertUpdateActions.h) derive from it and inherit the
// switch and its effect.
//
// The statement uses the data-source reference, the table list and the
// criteria (typed through the data dictionary); the other Search settings
// are kept, compared, copied and written with the action but take no part.
//
// Ownership and threads: as for every action, filled once when its file is
// read and afterwards only read by requests under the process-wide lock.
#pragma once

#include <cstdint>
#include <vector>

#include "dbactions/SearchAction.h"

// Legacy item of the AutoCommit switch: a 4-byte big-endian number whose
// low-order byte is 0 or 1.
inline constexpr uint32_t kItemAutoCommit = 0x636D6974u;  // 'cmit'

class TDeleteSpecification : public TSearchSpecification {
public:
    TDeleteSpecification();
    ~TDeleteSpecification() override;

    // target null: a new Delete action. AutoCommit goes to a target of the
    // Delete family; the Search part follows as TSearchSpecification::Clone.
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The Search comparison and the same AutoCommit.
    bool IsEqual(const TQuerySpecification& other) const override;

    // 'cmit' is read here (a failed read leaves AutoCommit true and answers
    // the read status); other tags go to the Search part. -6 without stream.
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length) override;
    // 'cmit' first, then the Search items.
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset, std::vector<TSectionMapEntry>* map) override;

    // The DELETE executor (dbactions/DmlGenerators.h); owned by the
    // caller, null when it cannot be made.
    TQueryGenerator* CreateGenerator(TQueryThread* thread, TDataSource* connection) override;
    // "[Delete Action] " and an empty detail.
    void Describe(CText& kind, CText& detail) const override;

    // Into element, or into a new "DeleteAction" appended to the context's
    // action list (null when it cannot be made): the Search part, then the
    // attribute "AutoCommit" as "True" or "False".
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    // AutoCommit is true only for the attribute written exactly "True";
    // then the Search part of the same element, whose status is the result.
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    bool IsAutoCommit() const { return AutoCommit; }
    void SetAutoCommit(bool flag) { AutoCommit = flag; }

protected:
    // The Delete part of the element writer: element (made as elementName
    // when null) gets the Search part and "AutoCommit".
    dom::Element WriteDeleteElement(TXmlActionContext& context, dom::Element element, std::string_view elementName);

    bool AutoCommit = true;
};
