// TPresentationSpecification: the Presentation action ('pres', element
// "PresentationAction"). It inserts a page file into the response without
// a data source or executor: its results text is an include tag for the
// page, which the action loop expands like any results text, so the page's
// own meta tags are expanded too. The page path is relative to the
// application file's directory, or, with UseOther, to ServerPath.
//
// Both paths come from the application file's author and are put into the
// tag as they are; nothing of the request is added to them here (the
// include cache confines what the tag may open).
//
// Ownership: the action owns its texts. Like every action it is only read
// once loaded (see QueryAction.h).
#pragma once

#include <cstdint>
#include <vector>

#include "appfiles/QueryAction.h"
#include "base/Text.h"

// Property ids of the Presentation action.
enum : int32_t {
    kPropertyPagePath = 600,
    kPropertyServerPath = 601,
};

class TPresentationSpecification : public TQuerySpecification {
public:
    TPresentationSpecification();
    ~TPresentationSpecification() override;

    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The base comparison, both paths with letter case counting, UseOther.
    bool IsEqual(const TQuerySpecification& other) const override;

    // Sections 'ppgt' (PagePath) and 'psvr' (ServerPath), each only when
    // not empty, and 'puse' (UseOther as a 32-bit word). A page path read
    // back loses the "/" after each "<@APPFILEPATH>", which already ends
    // in one. A failed read leaves the field.
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;

    void Describe(CText& kind, CText& detail) const override;
    // "<@INCLUDE " + (UseOther ? ServerPath : "<@APPFILEPATH>") + PagePath + ">".
    void GetResultsOutput(CText& text) const override;

    // After the base's ids 1 to 5: 600 PagePath, 601 ServerPath; after 601
    // the unknown-id answer.
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;

    // "PresentationAction": the "UseOther" attribute ("True" when set, read
    // with letter case counting), the "PagePath" child always and the
    // "ServerPath" child when not empty. Missing children read as empty.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    CText PagePath;
    CText ServerPath;
    // Non-zero: the page path is relative to ServerPath.
    uint32_t UseOther = 0;
};
