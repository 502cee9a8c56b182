/*
 * Calls methods on objects that variables refer to by handle, and moves arguments and results
 * between request variables and the handler's items. Execute serves an action and finds the object
 * itself, while InvokeObjectMethod is given an object and first builds the argument items from the
 * method's description. Both end in CallObjectMethod, which begins the call, binds the arguments,
 * invokes, stores what came back and ends the call. Execute and GetText share one lazily made set
 * of argument copies, so the action's own items stay untouched.
 */
#include "objects/actions/MethodInvocation.h"

#include <exception>
#include <memory>
#include <vector>

#include "base/ErrorNumbers.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagIterator.h"
#include "objects/actions/CallMethodAction.h"
#include "objects/metaobj/ItemVariables.h"
#include "objects/metaobj/MetaObject.h"
#include "objects/metaobj/MetaObjectItem.h"
#include "server/ActionLoop.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"

using MetaObj::CItemList;
using MetaObj::CMetaObject;
using MetaObj::CMetaObjectItem;
using MetaObj::CTypeDesc;
using MetaObj::Status;

namespace {

// The length of an object handle text.
constexpr uint32_t kHandleLength = 8;
// A mask with every bit set, passed where the handler lets the caller select the fields of a
// description.
constexpr uint32_t kAllFields = 0xFFFFFFFFu;

// A wide text without a narrow form becomes an empty text, so callers can append the outcome
// without a null check.
CText Narrow(const CWideText& text) { return CText(text.GetNarrow() != nullptr ? text.GetNarrow() : ""); }
CWideText Wide(const CText& text) { return CWideText::ConstructFromNarrow(text.GetString()); }

// The debug row of an argument that could not be loaded or stored.
void TraceArgumentFailure(TQueryThread* thread, const CMetaObjectItem& item) REQUIRES(GetGlobalLock())
{
    CText row("[Error] Parameter ");
    // Only the parameter's name goes into the row, not its reference or value.
    row.AppendText(Narrow(item.GetName()));
    thread->AddDebugRow(row);
}

// Whether the handler behind object can call methods.
bool SupportsMethodInvocation(CMetaObject& object)
{
    MetaObj::CMetaObjectHandlerInfo* info = object.GetHandlerInfo(nullptr);
    if (info == nullptr)
        return false;
    // The answer is kept in a local because info is given back before the function returns.
    const bool supported = info->SupportsFeatures(MetaObj::kFeatureMethodInvocation) != 0;
    info->Destroy();
    return supported;
}

// Whether a by-reference argument of a tag's call names a variable under
// one of the request's own keys: a scope word, or a key text the request
// holds. Any other key text would reach another visitor's variables, which
// the page cannot name through a reference either.
bool NamesOwnVariable(TQueryThread* thread, const CMetaObjectItem& item) REQUIRES(GetGlobalLock())
{
    CText name;
    CText scope;
    GetItemVariableReference(item, name, scope);
    // The scope and name are first tried as a scope word; only when that gives SCOPE_OTHER is the
    // text taken apart as a key.
    if (GetScopeId(scope.GetString(), name.GetString()) != SCOPE_OTHER)
        return true;
    CText key;
    SplitScopeAndName(scope.GetString(), name.GetString(), key, nullptr);
    // The request itself decides whether the key is one of its own; SCOPE_OTHER means that it is
    // not.
    return thread->ScopeOfKey(key) != SCOPE_OTHER;
}

// The "DATATYPE" of a @VARPARAM tag that begins argument; empty when the
// text's first tag is another one or has none.
CText VarParamDataType(const CText& argument)
{
    // The iterator is given a copy to work on, so the caller's argument keeps its text.
    CText scanned(argument);
    CTagIterator tags(&scanned);
    CText type;
    // NextTag runs once only, so a @VARPARAM that follows another tag does not count.
    if (tags.NextTag() && tags.name.IsEqualString("@VARPARAM"))
        tags.GetAttribute("DATATYPE", 0, &type, true);
    return type;
}

// The n-th text of list (from 0), or null.
const CText* NthText(const Lists<CText>* list, uint32_t n)
{
    if (list == nullptr)
        return nullptr;
    ListIterators<CText> at(*list);
    // Walks from the start on each call. With two texts, n = 1 stops at the second; n = 2 steps
    // past the end and gives null, which callers treat as an argument not supplied.
    for (uint32_t i = 0; i < n && at.IsValid(); ++i)
        at.Next();
    return at.IsValid() ? &at.Current() : nullptr;
}

}  // namespace

TCallMethodGenerator::TCallMethodGenerator(TQueryThread* thread, TCallMethodSpecification* action,
                                           TDataSource* source)
    : TQueryGenerator(thread, action, source), Action(action)
{
    yieldsRows = 0;
}

// Defined here because destroying the unique_ptr needs the complete TArgumentList, which the
// header only declares.
TCallMethodGenerator::~TCallMethodGenerator() = default;

int16_t TCallMethodGenerator::ReportStatus(Status status, const CText* text)
{
    const uint32_t word = status;
    int16_t number = 0;
    // The handler's status is translated into an error number of the request; that same number is
    // reported and returned, so a caller can report and keep it in one step.
    MetaStatusToErrorNumber(&word, &number);
    thread->ReportError(number, text);
    return number;
}

CItemList* TCallMethodGenerator::RunArguments()
{
    // A generator made by a tag has no action and so no arguments here.
    if (Action == nullptr || Action->GetParameters() == nullptr)
        return nullptr;
    // The copies are made on first use, by GetText or Execute, whichever runs first, and are then
    // kept for the generator's lifetime.
    if (!m_arguments) {
        m_arguments = std::make_unique<TArgumentList>();
        for (const CMetaObjectItem* item : *Action->GetParameters())
            if (CMetaObjectItem* copy = item->Clone())
                m_arguments->push_back(copy);
    }
    return m_arguments.get();
}

CMetaObject* TCallMethodGenerator::FindTargetObject()
{
    // Tags are expanded in place, so this works on copies; the action's own texts must stay as
    // written for other requests and later runs.
    CText name(Action->InstanceName);
    CText scope(Action->InstanceScope);
    thread->ExpandMetaTags(&name, kExpandToEnd, kExpandNormal, false, false, false);
    thread->ExpandMetaTags(&scope, kExpandToEnd, kExpandNormal, false, false, false);
    const char* data = nullptr;
    uint32_t length = 0;
    uint32_t flags = 0;
    // A variable that is missing or no scalar names no object; the caller
    // says so (-2).
    if (thread->Server()->GetVariableData(thread, name, scope, data, length, &flags) != 0)
        return nullptr;
    // The length is tested before the mark, so a text of another length is reported as an invalid
    // value whether or not it is marked as an object.
    if (length != kHandleLength) {
        thread->ReportError(errnum::kInvalidValue, &Action->InstanceName);
        return nullptr;
    }
    // Length alone proves nothing: an ordinary text such as "12345678" also has 8 characters. Only
    // the mark on the variable tells a handle from such a text.
    if ((flags & VAR_OBJECT) == 0) {
        thread->ReportError(errnum::kNoMethodInvocation, &Action->InstanceName);
        return nullptr;
    }
    return LookupObjectHandle(data, length);
}

int16_t TCallMethodGenerator::BindArguments(CItemList& list)
{
    for (CMetaObjectItem* item : list) {
        // An argument that only comes back has nothing to send, so its reference is first used in
        // StoreOutArguments.
        if (item->GetDirection() == MetaObj::kDirectionOutBound)
            continue;
        // Without a reference there is nothing to read, and the item goes to the handler marked as
        // empty. This is not a failure.
        if (!item->HasReference()) {
            item->SetEmpty(true);
            continue;
        }
        item->SetEmpty(false);
        const int32_t status = FillItemFromReference(thread, *item);
        // The first failure ends the loop, so the references of later arguments are not evaluated.
        // The debug row names the argument; the error itself is reported by CallObjectMethod.
        if (status != 0) {
            TraceArgumentFailure(thread, *item);
            return static_cast<int16_t>(status);
        }
    }
    return 0;
}

int16_t TCallMethodGenerator::StoreOutArguments(CItemList& list)
{
    for (CMetaObjectItem* item : list) {
        int32_t status = 0;
        // Both outbound and in-outbound arguments are stored, and an argument without a reference
        // has no variable to receive it.
        if (item->GetDirection() != MetaObj::kDirectionInBound && item->HasReference())
            status = StoreItemInReferencedVariable(thread, *item);
        // The value is released only after it has been stored, but before the status is tested, so
        // the item whose store failed gives up its value too.
        item->ReleaseValue();
        if (status != 0) {
            TraceArgumentFailure(thread, *item);
            return static_cast<int16_t>(status);
        }
    }
    return 0;
}

int16_t TCallMethodGenerator::CallObjectMethod(CMetaObject& object, const CWideText& methodName, CItemList* list,
                                               const CTypeDesc& resultType, CMetaObjectItem** result,
                                               const CText& errorText, const CText& identity,
                                               const CText& resultName, const CText& resultScope)
{
    // This check and the next one come before BeginCall, so no EndCall is owed when they return.
    if (!object.HasHandler())
        return static_cast<int16_t>(errnum::kObjectNotFound);
    CMetaObject facade;
    facade.ShareHandler(object);
    if (!SupportsMethodInvocation(facade))
        return static_cast<int16_t>(errnum::kNoMethodInvocation);

    // Holds the number of a failure that has already been reported. It is declared outside the try
    // so that the handler at the end can tell whether an exception still needs a report of its
    // own.
    int16_t recorded = 0;
    try {
        Status status = facade.BeginCall(methodName);
        if (status != MetaObj::kStatusOk)
            return ReportStatus(status, &errorText);
        if (list != nullptr) {
            const int16_t bound = BindArguments(*list);
            if (bound != 0) {
                // Set before the report so that an exception from here on does not add a second
                // error. The request sees the general parameter error, while the caller gets the
                // number of the argument that failed.
                recorded = static_cast<int16_t>(errnum::kMethodParameters);
                thread->ReportError(errnum::kMethodParameters, &errorText);
                // From BeginCall on, each return inside the try that follows a successful begin
                // has to end the call first.
                facade.EndCall();
                return bound;
            }
            status = facade.SetArguments(*list);
            if (status != MetaObj::kStatusOk) {
                recorded = ReportStatus(status, &errorText);
                facade.EndCall();
                return recorded;
            }
        }
        status = facade.SetReturnItem(resultType);
        // A refused return type does not stop the call. The method still runs, but a nonzero
        // recorded keeps the result and the outbound arguments from being stored, and the number
        // is returned at the end.
        if (status != MetaObj::kStatusOk)
            recorded = ReportStatus(status, &errorText);

        bool unlocked = false;
        MetaObj::CObjectInfo* info = nullptr;
        // A tag's call passes an empty identity, which becomes null here. If no info can be had,
        // that is not reported; unlocked stays false and the plain branch below is taken.
        if (facade.GetObjectInfo(info, identity.IsEmpty() ? nullptr : identity.GetString(), false) ==
                MetaObj::kStatusOk &&
            info != nullptr) {
            // The field is read before info is given back, and only the flag is used afterwards.
            unlocked = info->ThreadingModel == MetaObj::kThreadingFree;
            facade.FreeObjectInfo(info);
        }

        MetaObj::CMethodInvokeStatus record;
        if (unlocked) {
            thread->RequestStop();
            status = facade.Invoke(&record, result);
            thread->TestAndClearStop();
        } else {
            status = facade.Invoke(&record, result);
        }
        // answer belongs to the invocation and the storing after it, recorded to the steps before.
        // If the return type was refused but the invocation succeeds, answer stays 0 and recorded
        // is what the caller gets.
        int16_t answer = 0;
        if (status != MetaObj::kStatusOk) {
            recorded = answer = ReportStatus(status, &errorText);
            // A second error follows the translated status and tells a method that the handler
            // does not implement (record status 1) from one that failed while running.
            thread->ReportError(record.status == 1 ? errnum::kMethodNotImplemented : errnum::kMethodInvoke,
                                &errorText);
            // The handler's own words are added only when it set a status and gave some text. With
            // status 1 and a message, the request gets the not-implemented error and then this
            // record; with status 0 it gets no record.
            if (record.status != 0 && (!record.sourceText.IsEmpty() || !record.messageText.IsEmpty()))
                thread->AddErrorRecord(0, errnum::kMethodInvoke, 0, Narrow(record.messageText).GetString(),
                                       Narrow(record.sourceText).GetString());
        } else if (recorded == 0) {
            // Both the item and a result name are needed for storing: a method may return nothing,
            // and an action may name no variable for the result.
            CMetaObjectItem* returned = result != nullptr ? *result : nullptr;
            if (returned != nullptr && !resultName.IsEmpty()) {
                // Pointing the returned item at the result variable lets it be stored by the same
                // function as the outbound arguments. The reference stays on the item, so whoever
                // receives it can tell where the value went.
                returned->SetVariableReference(Wide(resultName), Wide(resultScope));
                answer = static_cast<int16_t>(StoreItemInReferencedVariable(thread, *returned));
            }
            if (list != nullptr)
                answer = StoreOutArguments(*list);
        }
        facade.EndCall();
        return answer != 0 ? answer : recorded;
    } catch (...) {
        // An exception that follows a failure already reported adds no further error.
        if (recorded == 0)
            thread->ReportError(errnum::kMethodInvoke, &errorText);
        return recorded;
    }
}

int16_t TCallMethodGenerator::Execute()
{
    // Errors name the variable as the action has it written, before its tags are expanded.
    const CText errorText(Action->InstanceName);
    CMetaObject* object = FindTargetObject();
    if (object == nullptr) {
        // FindTargetObject may already have reported why the variable holds no usable handle; this
        // error follows in every case, including a missing variable, which it leaves unreported.
        thread->ReportError(errnum::kObjectNotFound, &errorText);
        return static_cast<int16_t>(errnum::kObjectNotFound);
    }
    CMetaObject facade;
    facade.ShareHandler(*object);
    CMetaObjectItem* result = nullptr;
    // InvokeObjectMethod does not set this flag, which is how code reached through the handler
    // tells an action's call from a tag's.
    m_callingForAction = true;
    const int16_t status =
        CallObjectMethod(facade, Action->MethodName, RunArguments(), Action->ResultType, &result, errorText,
                         Action->GetObjectIdentity().GetText(), Action->ResultName, Action->ResultScope);
    m_callingForAction = false;
    // The item can be there even when the call returned an error, so the test is on the pointer
    // and not on status. Any storing is over by now, and the item goes back through a facade that
    // shares the handler it came from.
    if (result != nullptr) {
        result->ReleaseValue();
        facade.FreeRecord(result);
    }
    return status;
}

void TCallMethodGenerator::GetText(CText& text)
{
    // Each argument as the author wrote it: expanding it here would run its
    // tags a second time (the call binds it), so the trace shows the
    // reference, never a value.
    CItemList* arguments = RunArguments();
    text.AssignString("(method invocation of method ");
    text.AppendText(Narrow(Action->MethodName)).AppendString(" of object ");
    text.AppendText(Action->GetObjectIdentity().GetText()).AppendString(":");
    text.AppendText(Action->InstanceScope).AppendString("$").AppendText(Action->InstanceName);
    text.AppendString(" with parameters [");
    // Counts from 1 and includes named arguments, so an unnamed one after a named one is shown as
    // "param2".
    uint32_t position = 0;
    if (arguments != nullptr) {
        for (const CMetaObjectItem* item : *arguments) {
            ++position;
            if (position > 1)
                text.AppendString(", ");
            if (item->GetName().IsEmpty())
                text.AppendString("param").AppendText(CText().AssignLong(static_cast<int32_t>(position)));
            else
                text.AppendText(Narrow(item->GetName()));
            text.AppendString("=");
            // Tested before the general case so that a reference to a variable is shown as
            // scope$name, or as the name alone when no scope is given.
            if (item->IsVariableReference()) {
                CText name;
                CText scope;
                GetItemVariableReference(*item, name, scope);
                if (!scope.IsEmpty())
                    text.AppendText(scope).AppendString("$");
                text.AppendText(name);
            } else if (item->HasReference()) {
                CText written;
                GetItemReferenceText(*item, written);
                text.AppendText(written);
            } else {
                CWideText value;
                item->GetValueAsText(value);
                text.AppendText(Narrow(value));
            }
        }
    }
    text.AppendString("]");
}

bool TCallMethodGenerator::InvokeObjectMethod(CMetaObject* object, const CWideText* methodName,
                                              const uint32_t* methodKind, const Lists<CText>* argumentTexts,
                                              const Lists<CText>* argumentTypes, CMetaObjectItem** result,
                                              const CText* callerText)
{
    if (object == nullptr || methodName == nullptr)
        return false;
    CMetaObject facade;
    facade.ShareHandler(*object);
    // Resolving the method and reading its description below work on the bound class; the binding
    // is undone before the call itself.
    Status status = facade.BindClass(nullptr);
    if (status != MetaObj::kStatusOk) {
        ReportStatus(status, nullptr);
        return false;
    }

    CWideText resolved;
    {
        // types owns the descriptors and typeList only points to them. Since each is allocated
        // separately, the pointers stay good when the vector grows. Both are needed only until
        // ResolveMethod returns, hence the block.
        std::vector<std::unique_ptr<CTypeDesc>> types;
        MetaObj::CPointerList typeList;
        if (argumentTypes != nullptr)
            for (ListIterators<CText> at(*argumentTypes); at.IsValid(); at.Next()) {
                types.push_back(std::make_unique<CTypeDesc>(at.Current(), 0, false));
                typeList.push_back(types.back().get());
            }
        // The caller's types help to choose the method; without any, the list passed is empty. A
        // missing kind counts as 0, a call.
        status = facade.ResolveMethod(nullptr, *methodName, methodKind != nullptr ? *methodKind : 0, &typeList,
                                      resolved, 0);
        if (status != MetaObj::kStatusOk)
            ReportStatus(status, nullptr);
    }

    MetaObj::CMethodInfo* method = nullptr;
    status = facade.GetMethodInfo(resolved, kAllFields, method, 0);
    if (status != MetaObj::kStatusOk || method == nullptr) {
        CText text("Couldn't find info for method ");
        text.AppendText(Narrow(*methodName));
        // A handler may answer with success and still give no description. That is reported as an
        // introspection failure, because a success status would not describe an error.
        ReportStatus(status != MetaObj::kStatusOk ? status : MetaObj::kStatusIntrospection, &text);
        if (method != nullptr)
            facade.FreeMethodInfo(method);
        return false;
    }

    const CTypeDesc resultType(method->returnType);
    CItemList arguments;
    // A flag rather than an early exit: each foreign reference gets its own report, and the items
    // built so far still reach the common release at the end.
    bool foreignReference = false;
    for (uint32_t i = 0; i < method->paramCount; ++i) {
        MetaObj::CParamInfo* parameter = nullptr;
        status = facade.GetParamInfo(resolved, i, kAllFields, parameter, 0);
        if (status != MetaObj::kStatusOk || parameter == nullptr) {
            if (status != MetaObj::kStatusOk)
                ReportStatus(status, nullptr);
            // The continue skips the release at the end of the loop, so a description that came
            // with a failure is given back here.
            if (parameter != nullptr)
                facade.FreeParamInfo(parameter);
            continue;
        }
        // Texts are matched to parameters by position. With three parameters and two texts, i = 2
        // finds null and that item is marked as omitted; a fourth text would never be looked at.
        const CText* argument = NthText(argumentTexts, i);
        CText dataType;
        // Only a variant parameter may take its type from the caller: first the DATATYPE of the
        // tag, then the entry at the same position in argumentTypes. If both are empty, the
        // declared type is used, as for other parameters.
        if (parameter->variant != 0 && argument != nullptr) {
            dataType = VarParamDataType(*argument);
            if (dataType.IsEmpty())
                if (const CText* listed = NthText(argumentTypes, i))
                    dataType = *listed;
        }
        CTypeDesc type;
        if (!dataType.IsEmpty()) {
            type = CTypeDesc(dataType, 0, false);
            const CWideText& declared = parameter->type.Description;
            // By reference means a "|" anywhere after the first character of the declared type's
            // text. "ab|" leaves "b|" and matches; "|ab" leaves "ab" and does not; a text of one
            // character is never by reference.
            const bool byReference = declared.Length() > 1 && declared.Mid(1, CWideText::kToEnd).Find(u"|") >= 0;
            CTypeDesc mapped;
            status = facade.ResolveDataType(nullptr, Wide(dataType), mapped, byReference ? 1 : 0);
            if (status != MetaObj::kStatusOk)
                ReportStatus(status, nullptr);
            // The type keeps the caller's name for it and takes over just the handler's native
            // type for that name.
            type.NativeType = mapped.NativeType;
            if (byReference)
                type.ByRef = 1;
        } else {
            type = parameter->type;
        }
        CMetaObjectItem* item = facade.CreateItem(type);
        if (item != nullptr) {
            item->GetTypeDesc() = type;
            item->SetDirection(parameter->direction);
            item->SetName(parameter->name);
            item->SetOptional(parameter->optional != 0);
            item->SetVariant(parameter->variant != 0);
            // An empty text is still an argument and becomes a reference; only a text that is not
            // there makes the parameter omitted.
            if (argument != nullptr)
                item->SetReference(Wide(*argument));
            else
                item->SetOmitted(true);
            // Added to the list before the key is checked, so that an item with a foreign
            // reference is released with the others.
            arguments.push_back(item);
            if (item->IsVariableReference() && !NamesOwnVariable(thread, *item)) {
                thread->ReportError(errnum::kBadVariableKey, argument);
                foreignReference = true;
            }
        }
        facade.FreeParamInfo(parameter);
    }

    // The class binding served only the description. It is undone before the outcome is chosen, so
    // this also happens when a foreign reference keeps the method from being called.
    status = facade.UnbindClass();
    if (foreignReference) {
        // Nothing is bound or called with a reference to another key.
    } else if (status != MetaObj::kStatusOk) {
        ReportStatus(status, nullptr);
    } else {
        const CText caller(callerText != nullptr ? *callerText : CText());
        // Passes the resolved name, not the one the caller wrote. The fresh variable name is never
        // empty-handed to the caller: once the result is stored, the item in *result refers to
        // that variable.
        CallObjectMethod(facade, resolved, &arguments, resultType, result, caller, CText(),
                         thread->MakeTempVariableName(), CText("local"));
    }
    // The list holds bare pointers, so the items are released here whether or not the call was
    // made. The item in *result is not among them and stays with the caller.
    for (CMetaObjectItem* item : arguments)
        facade.FreeRecord(item);
    facade.FreeMethodInfo(method);
    return true;
}
