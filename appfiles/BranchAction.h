// TBranchSpecification: the Branch action ('bran', element "BranchAction").
// It continues the walk somewhere else: at a named action of the same file,
// or at a named action or the beginning of another application file. With
// IsReturn set it behaves like a call: when the walk of the target ends (at
// the end of its file or at a Return action) the walk resumes after the
// Branch.
//
// The Branch only names its target. A target in the same file is found by
// Link and kept; a target in another file, loading it and the frames of a
// return are the business of the request's call stack (server/
// QueryCallStack.h), to which NextNode hands the names and the return flag.
//
// Ownership: the target node is borrowed from the tree that holds the
// Branch. After Link the action is only read, by any number of requests.
#pragma once

#include <cstdint>

#include "appfiles/QueryAction.h"

// Legacy sections of the Branch record.
inline constexpr uint32_t kSectionBranchReturn = FourCharCode("iret");
inline constexpr uint32_t kSectionBranchAction = FourCharCode("snam");
inline constexpr uint32_t kSectionBranchDocument = FourCharCode("dnam");
inline constexpr uint32_t kSectionBranchFullName = FourCharCode("fnam");

// Property id of DocumentName (index 0).
enum : int32_t { kPropertyDocumentName = 100 };

class TBranchSpecification : public TQuerySpecification {
public:
    TBranchSpecification() : TQuerySpecification(kActionBranch, sizeof(TBranchSpecification)) {}

    // Virtual operations, in slot order.
    // A new Branch when target is null; the base fields, the three names,
    // the flag and the linked target node.
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The base comparison, the three names exactly, the same flag.
    bool IsEqual(const TQuerySpecification& other) const override;
    // 'iret' (a word, not 0: return), 'snam', 'dnam', 'fnam', then the base
    // sections. A read 'dnam' has every "<@APPFILEPATH>/" turned into
    // "<@APPFILEPATH>", since that tag already ends with a separator.
    int16_t ReadBinarySection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                              uint32_t length) override;
    // 'iret' always, the names when not empty.
    int16_t WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                std::vector<TSectionMapEntry>* map) override;
    // Hands IsReturn, DocumentName and ActionName to the call stack and
    // answers the linked target: null when the target lies in another file.
    TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                          CText& targetFile, CText& targetAction) override REQUIRES(GetGlobalLock());
    // True for a target in another file (found at run time). Otherwise the
    // action named ActionName (letter case ignored) must exist and be a
    // sibling of the Branch or of one of its ancestors: a jump into a loop,
    // group or If branch that does not enclose the Branch is refused. A
    // Branch has no children.
    bool Link(TZarvoFile* file) override;
    // "[Branch Action] " and "to <action>", "to <action> at <file>" or
    // "to  the beginning of <file>", then " with return " or
    // " without return ".
    void Describe(CText& kind, CText& detail) const override;
    // Properties: 1 name, 2 Comments, 100 DocumentName; the output texts
    // (3 to 5) stay valid but are not offered.
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;
    // "BranchAction": IsReturn="True" when set, "ActionName" always,
    // "DocumentName" and "FullName" when not empty; then the common part.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    TActionNode* GetTarget() const { return m_target; }

    // The action to continue at; empty with a DocumentName: the beginning
    // of that file.
    CText ActionName;
    // The application file to continue in; empty: the same file.
    CText DocumentName;
    // A further name of the target file, kept with the action and written
    // back; never used to find the target.
    CText FullName;
    bool IsReturn = false;

private:
    // Borrowed from the tree: the same-file target, set by Link.
    TActionNode* m_target = nullptr;
};
