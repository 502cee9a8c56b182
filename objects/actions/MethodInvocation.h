// TCallMethodGenerator: the executor of the CallMethod action, and the
// method-call core of the tags that call methods (@CALLMETHOD, custom
// tags), which make one without an action only to call InvokeObjectMethod.
//
// A call: find the object in its variable (an 8-digit handle text marked
// VAR_OBJECT), begin the call on a facade sharing the object's handler,
// bind the arguments (variables read, expressions expanded), set them and
// the return type, invoke (with the process-wide lock given up for an
// object whose ThreadingModel is 1), store the result and the OutBound and
// InOutBound arguments into their variables, end the call. Every failure is
// reported on the request.
//
// Arguments: an action is shared by every request running its file, so a
// run never binds the action's own items; it binds copies made for the run
// (owned by the generator), which keeps concurrent runs of one action apart
// while a handler holds its items with the lock given up.
//
// Ownership: the generator owns its argument copies; the thread, the action
// and the objects it calls are borrowed. One thread uses it, for one run.
#pragma once

#include <memory>

#include "base/Lists.h"
#include "base/Text.h"
#include "datasources/QueryGenerator.h"
#include "objects/metaobj/MetaObjectHandler.h"
#include "threads/Threads.h"

class TArgumentList;
class TCallMethodSpecification;

namespace MetaObj {
class CMetaObject;
class CMetaObjectItem;
}  // namespace MetaObj

class TCallMethodGenerator : public TQueryGenerator {
public:
    // action is null for a generator made by a tag.
    TCallMethodGenerator(TQueryThread* thread, TCallMethodSpecification* action, TDataSource* source);
    ~TCallMethodGenerator() override;

    // 0, or the error number of the first failure that stopped the call.
    int16_t Execute() override REQUIRES(GetGlobalLock());
    // "(method invocation of method M of object I:S$N with parameters
    // [a=r, param2=s$w]": each argument's reference as written (a variable
    // reference as scope$name), unexpanded; it binds and runs nothing.
    void GetText(CText& text) override REQUIRES(GetGlobalLock());

    // The tags' call: builds one item per declared parameter from the
    // handler's description of the method and the argument texts (fewer
    // texts: the rest omitted; more: ignored), calls the resolved method
    // and lets the result land in a new temporary local variable, whose
    // item comes back in *result (the caller frees it with FreeRecord).
    // methodKind: 0 a call, 1 a property read, 2 a property write. False
    // when nothing was called (the object cannot be bound or the method is
    // unknown), true otherwise, also when the call itself failed. An
    // argument written as a @VARPARAM whose scope is neither a scope word
    // nor one of the request's own keys is reported (-9, the argument) and
    // nothing is called: a page reaches no other visitor's variables.
    bool InvokeObjectMethod(MetaObj::CMetaObject* object, const CWideText* methodName, const uint32_t* methodKind,
                            const Lists<CText>* argumentTexts, const Lists<CText>* argumentTypes,
                            MetaObj::CMetaObjectItem** result, const CText* callerText) REQUIRES(GetGlobalLock());

    // True while Execute runs the action's call: the class-file method
    // runner then stores the return value in the action's result variable.
    bool IsCallingForAction() const { return m_callingForAction; }

private:
    MetaObj::CMetaObject* FindTargetObject() REQUIRES(GetGlobalLock());
    int16_t BindArguments(MetaObj::CItemList& list) REQUIRES(GetGlobalLock());
    int16_t StoreOutArguments(MetaObj::CItemList& list) REQUIRES(GetGlobalLock());
    int16_t CallObjectMethod(MetaObj::CMetaObject& object, const CWideText& methodName, MetaObj::CItemList* list,
                             const MetaObj::CTypeDesc& resultType, MetaObj::CMetaObjectItem** result,
                             const CText& errorText, const CText& identity, const CText& resultName,
                             const CText& resultScope) REQUIRES(GetGlobalLock());
    // Reports status's error number with text (null: none); answers it.
    int16_t ReportStatus(MetaObj::Status status, const CText* text) REQUIRES(GetGlobalLock());
    // This run's copies of the action's arguments; null when it has none.
    MetaObj::CItemList* RunArguments();

    TCallMethodSpecification* Action;
    std::unique_ptr<TArgumentList> m_arguments;
    bool m_callingForAction = false;
};
