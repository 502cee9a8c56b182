// The External DLL action: its parameter list kept in step with the base's
// array, its effective target and its property 119. The data source, the
// connection it accepts and the executor are in datasources/ExternalDll*.

#include "appfiles/ExternalDllAction.h"

#include <new>

#include "metatags/MetaTagHandler.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

// The list owns its elements, so a new element belongs to this method until InsertAt reports 0.
// The position GetCount() is one past the last element, which keeps the order of the calls. The
// nothrow new turns a failed allocation of the element into false.
bool TNTParameterList::AppendCopy(const CText& name, const CText& value)
{
    auto* parameter = new (std::nothrow) TNTExternalParameter{name, value};
    if (parameter == nullptr)
        return false;
    if (InsertAt(parameter, GetCount(), nullptr) != 0) {
        // After a refused insert the list does not hold the element, so it must be freed here.
        delete parameter;
        return false;
    }
    return true;
}

// No kind is set here, so a new action keeps the base's 'mac ' until reading or SetKind changes
// it.
TNTQuerySpecification::TNTQuerySpecification()
    : TExternalQuerySpecification(kActionExternalDll, sizeof(TNTQuerySpecification))
{
}

TQuerySpecification* TNTQuerySpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr)
        target = new TNTQuerySpecification();
    // The base copies the array; the copy's list is rebuilt from it, so a
    // value changed through property 119 reaches the copy's list too.
    TExternalQuerySpecification::Clone(target);
    // This cast is unchecked: a target passed in must already be a TNTQuerySpecification or a
    // class derived from it.
    auto* copy = static_cast<TNTQuerySpecification*>(target);
    copy->SyncListFromArray();
    copy->SetKind(GetKind());
    return target;
}

void TNTQuerySpecification::SyncListFromArray()
{
    // Clearing first makes the rebuild repeatable: with two pairs in the array, a second call
    // again leaves two elements, not four.
    ParameterList.Clear();
    for (uint32_t i = 0; i < Parameters.GetCount(); ++i) {
        const auto& parameter = Parameters.GetAt(i);
        ParameterList.AppendCopy(parameter.Name, parameter.Value);
    }
}

void TNTQuerySpecification::SyncArrayFromList()
{
    // The array is replaced, not merged, so pairs held only by the array are gone after this call.
    // ForEach follows the node links, which keeps the list's order and visits each node once.
    Parameters.RemoveAll();
    ParameterList.ForEach([this](const TNTExternalParameter& parameter) {
        Parameters.Append(parameter.Name, parameter.Value);
    });
}

CText TNTQuerySpecification::EffectiveTarget(TQueryThread* thread) const
{
    // Expansion rewrites its text in place, so it works on a copy and Command keeps its meta tags
    // for the next run.
    CText target(Command);
    if (thread != nullptr)
        thread->ExpandMetaTags(&target, kExpandToEnd, kExpandNormal, false, true, false);
    // The path is resolved after expansion, so a tag may supply any part of the target. Without a
    // thread there is neither expansion nor a server, and the result is Command unchanged.
    TQueryApplication* server = thread != nullptr ? thread->Server() : nullptr;
    return server != nullptr ? server->ResolveFilePath(thread, target) : target;
}

void TNTQuerySpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[DLL External Action] ");
    detail.Empty();
}

int32_t TNTQuerySpecification::NextProperty(int32_t& id, int32_t& index)
{
    const auto count = static_cast<int32_t>(Parameters.GetCount());
    // Id 119 is handled before the base is asked, as it lies outside the base's ids. With three
    // parameters the index goes 1, 2, 3, and the call made at index 3 ends the walk.
    if (id == kPropertyDllParameterValue) {
        if (index < count) {
            ++index;
            return kPropertyOk;
        }
        return kPropertyEnd;
    }
    const int32_t result = TExternalQuerySpecification::NextProperty(id, index);
    if (result != kPropertyEnd)
        return result;
    // An empty list ends here, so 119 is never offered without a value behind it.
    if (count == 0)
        return kPropertyEnd;
    id = kPropertyDllParameterValue;
    index = 1;
    return kPropertyOk;
}

bool TNTQuerySpecification::IsValidProperty(int32_t id, int32_t index) const
{
    if (id == kPropertyDllParameterValue)
        return index >= 1 && uint32_t(index) <= Parameters.GetCount();
    return TExternalQuerySpecification::IsValidProperty(id, index);
}

int32_t TNTQuerySpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    if (id != kPropertyDllParameterValue)
        return TExternalQuerySpecification::GetProperty(text, id, index);
    // Indexes count from 1 and the array from 0. Index 0 has to be refused by the first test,
    // because it would pass the second and then wrap to a huge position.
    if (index < 1 || uint32_t(index) > Parameters.GetCount())
        return kPropertyUnknown;
    text.AssignText(Parameters.GetAt(uint32_t(index - 1)).Value);
    return kPropertyOk;
}

int32_t TNTQuerySpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    if (id != kPropertyDllParameterValue)
        return TExternalQuerySpecification::SetProperty(text, id, index);
    if (index < 1 || uint32_t(index) > Parameters.GetCount())
        return kPropertyUnknown;
    CText& value = Parameters.GetAt(uint32_t(index - 1)).Value;
    // A null text empties the value but keeps the pair, so the count and the later indexes do not
    // move.
    if (text != nullptr)
        value.AssignText(*text);
    else
        value.Empty();
    return kPropertyOk;
}

int16_t TNTQuerySpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    const int16_t result = TExternalQuerySpecification::ReadXML(context, element);
    if (result == 0)
        SyncListFromArray();
    return result;
}

int16_t TNTQuerySpecification::ReadParameterSection(TDiskFile* stream, uint32_t tag,
                                                    uint32_t offset, uint32_t length)
{
    const int16_t result =
        TExternalQuerySpecification::ReadParameterSection(stream, tag, offset, length);
    // The rebuild runs whatever the status is, so the list matches the array even when the base
    // took no entries or stopped early.
    SyncListFromArray();
    return result;
}

int16_t TNTQuerySpecification::WriteParameterSection(TDiskFile* stream, uint32_t tag,
                                                     uint32_t offset, uint32_t& length)
{
    SyncArrayFromList();
    return TExternalQuerySpecification::WriteParameterSection(stream, tag, offset, length);
}
