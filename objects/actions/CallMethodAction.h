// TCallMethodSpecification: the CallMethod action ('calm', element
// "CallMethodAction"). It names the variable that holds an object, the
// method to call, the ordered arguments (one value item each) and the
// variable that receives the return value; its executor
// TCallMethodGenerator (MethodInvocation.h) makes the call. The class-file
// method runner (TQueryThread::InvokeClassMethod) also reads the result
// name and scope when the action it serves is one of these.
//
// An argument item takes its value from one of three sources: a variable
// binding (a reference text <@VARPARAM NAME="n" SCOPE="s">, read before the
// call unless OutBound, written after it unless InBound), an expression
// (any other reference text, expanded before the call), or a literal (no
// reference text; the item holds the value).
//
// Ownership: the action owns its argument list and the items in it. Once
// loaded the action is shared by the requests running its file and only
// read: every run binds copies of the items of its own (MethodInvocation.h).
#pragma once

#include <memory>

#include "objects/actions/ObjectAction.h"
#include "objects/metaobj/MetaObjectHandler.h"
#include "objects/metaobj/TypeDesc.h"
#include "objects/metaobj/WideText.h"

// Property ids of the CallMethod action, after the common ones. 904 and
// 905 take the argument's number as index.
enum : int32_t {
    kPropertyCallInstanceScope = 900,
    kPropertyCallInstanceName = 901,
    kPropertyCallResultScope = 902,
    kPropertyCallResultName = 903,
    kPropertyCallArgumentScope = 904,
    kPropertyCallArgumentName = 905,
};

// Owns the items it lists: deleting the list deletes them.
class TArgumentList : public MetaObj::CItemList {
public:
    TArgumentList() = default;
    TArgumentList(const TArgumentList&) = delete;
    TArgumentList& operator=(const TArgumentList&) = delete;
    ~TArgumentList();
};

class TCallMethodSpecification : public TObjectSpecification {
public:
    TCallMethodSpecification() : TObjectSpecification(kActionCallMethod, sizeof(TCallMethodSpecification)) {}
    ~TCallMethodSpecification() override = default;

    // Copies every item (an item that cannot be copied is left out) and
    // every field.
    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // A new TCallMethodGenerator; null when it cannot be made.
    TQueryGenerator* CreateGenerator(TQueryThread* thread, TDataSource* connection) override;
    // "[Call Method Action] ", no detail.
    void Describe(CText& kind, CText& detail) const override;

    // The common ids, then 900 to 903 and (904, 905) per argument (once
    // with index 0 when there is none).
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    // 904/905 on an argument that does not exist leave text unchanged.
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    // 904 replaces the scope of argument index's variable binding (making
    // one with an empty name of another argument); 905 its variable name,
    // or the reference text of an argument that is no variable binding.
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;

    // null when the element, "ObjectInstance" or "CallParameterList"
    // cannot be made.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    // 0 or the common part's status; -510 when "ObjectInstance",
    // "CallParameterList", an item's value source or a value's text is
    // missing; -7 when an argument item cannot be made. After a failure
    // the action is partly filled and the common part is not read.
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    // Appends item (owned from now on), making the list on the first one.
    void AppendParameter(MetaObj::CMetaObjectItem* item);
    uint32_t GetParameterCount() const { return Parameters ? static_cast<uint32_t>(Parameters->size()) : 0; }
    // Item index, or null.
    MetaObj::CMetaObjectItem* GetParameter(uint32_t index) const;
    // Null until the first argument is added.
    const TArgumentList* GetParameters() const { return Parameters.get(); }

    CWideText MethodName;
    CText InstanceName;
    CText InstanceScope;
    // Empty: the return value is not stored.
    CText ResultName;
    CText ResultScope;
    MetaObj::CTypeDesc ResultType;

private:
    std::unique_ptr<TArgumentList> Parameters;
};

// The type attributes of "MethodResult" and "CallParameterItem": writing
// them from a descriptor, and reading a fresh descriptor from them (an
// unknown or missing "Type" gives Int).
void WriteTypeAttributes(dom::Element& element, const MetaObj::CTypeDesc& type);
// The "Type" attribute's word for a type code ("Int", "Struct", ...);
// "Unknown" for a code without one.
const char* TypeCodeWord(uint32_t code);
void ReadTypeAttributes(const dom::Element& element, MetaObj::CTypeDesc& type);
