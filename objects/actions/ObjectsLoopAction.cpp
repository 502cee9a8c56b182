// The objects-loop action: its walk over a collection, element, comparison,
// editor properties and trace label.

#include "objects/actions/ObjectsLoopAction.h"

#include <vector>

#include "appfiles/ControlFlowSpecifications.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "metatags/MetaTagHandler.h"
#include "objects/actions/ObjectCreation.h"
#include "objects/metaobj/ItemVariables.h"
#include "objects/metaobj/MetaObject.h"
#include "objects/metaobj/MetaObjectItem.h"
#include "server/ActionLoop.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {

// The six texts with their element names and property ids, in the order
// the element is read.
struct LoopField {
    CText TObjectsLoopSpecification::*member;
    const char* element;
    int32_t property;
};

constexpr LoopField kLoopFields[] = {
    {&TObjectsLoopSpecification::ObjectScope, "ObjectScope", kPropertyObjectsLoopObjectScope},
    {&TObjectsLoopSpecification::ObjectName, "ObjectName", kPropertyObjectsLoopObjectName},
    {&TObjectsLoopSpecification::ItemScope, "ItemScope", kPropertyObjectsLoopItemScope},
    {&TObjectsLoopSpecification::ItemName, "ItemName", kPropertyObjectsLoopItemName},
    {&TObjectsLoopSpecification::Start, "Start", kPropertyObjectsLoopStart},
    {&TObjectsLoopSpecification::Stop, "Stop", kPropertyObjectsLoopStop},
};

CText TObjectsLoopSpecification::*PropertyField(int32_t id)
{
    for (const LoopField& field : kLoopFields)
        if (field.property == id)
            return field.member;
    return nullptr;
}

const CText kLocalScope("local");

CText ExpandedCopy(const CText& text, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    CText copy(text);
    thread->ExpandMetaTags(&copy, kExpandToEnd, kExpandNormal, false, false, false);
    return copy;
}

// The newest entry of the collections the request holds open for loop, or
// its end.
std::vector<TQueryThread::OpenCollection>::iterator HeldFor(TQueryThread& thread,
                                                            const TActionNode* loop)
{
    std::vector<TQueryThread::OpenCollection>& held = thread.openCollections;
    for (auto entry = held.end(); entry != held.begin();) {
        --entry;
        if (entry->loop == loop)
            return entry;
    }
    return held.end();
}

// Closes a held collection through its handler and gives back the use the
// open added: the object that opened it may be gone from its variable.
void GiveBack(const TQueryThread::OpenCollection& held)
{
    held.handler->CloseCollection();
    held.handler->Release();
}

// Leaves the loop whose collection held names without another step: the
// collection is closed, its use given back, and the in-loop mark cleared.
void LeaveHeld(TQueryThread& thread, std::vector<TQueryThread::OpenCollection>::iterator held)
    REQUIRES(GetGlobalLock())
{
    const TQueryThread::OpenCollection gone = *held;
    thread.openCollections.erase(held);
    GiveBack(gone);
    thread.SetInTagLoop(false);
}

// One walk step's view of the collection: reports a failed operation with
// the object's name and closes the collection when the loop ends.
class CollectionStep {
public:
    CollectionStep(MetaObj::CMetaObject& object, TQueryThread* thread, const CText& objectName,
                   const TActionNode* loop)
        : m_object(object), m_thread(thread), m_objectName(objectName), m_loop(loop)
    {
    }
    // True for a status of 0; otherwise reports it.
    bool Succeeded(MetaObj::Status status) REQUIRES(GetGlobalLock())
    {
        if (status == MetaObj::kStatusOk)
            return true;
        const uint32_t wide = status;
        int16_t errorNumber = 0;
        MetaStatusToErrorNumber(&wide, &errorNumber);
        m_thread->ReportError(errorNumber, &m_objectName);
        return false;
    }
    // Ends the loop: closes the collection and leaves the in-loop mark.
    void Close() REQUIRES(GetGlobalLock())
    {
        const auto held = HeldFor(*m_thread, m_loop);
        if (held != m_thread->openCollections.end())
            m_thread->openCollections.erase(held);
        Succeeded(m_object.CloseCollection());
        m_thread->SetInTagLoop(false);
    }

private:
    MetaObj::CMetaObject& m_object;
    TQueryThread* m_thread;
    const CText& m_objectName;
    const TActionNode* m_loop;
};

}  // namespace

TObjectsLoopSpecification::TObjectsLoopSpecification()
    : TQuerySpecification(kActionObjectsLoop, sizeof(TObjectsLoopSpecification))
{
}

TObjectsLoopSpecification::~TObjectsLoopSpecification() = default;

TQuerySpecification* TObjectsLoopSpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr)
        target = new TObjectsLoopSpecification();
    if (auto* copy = dynamic_cast<TObjectsLoopSpecification*>(target))
        for (const LoopField& field : kLoopFields)
            (copy->*field.member).AssignText(this->*field.member);
    return TQuerySpecification::Clone(target);
}

bool TObjectsLoopSpecification::IsEqual(const TQuerySpecification& other) const
{
    const auto* o = dynamic_cast<const TObjectsLoopSpecification*>(&other);
    if (!TQuerySpecification::IsEqual(other) || o == nullptr)
        return false;
    for (const LoopField& field : kLoopFields)
        if (!SameBytes(this->*field.member, o->*field.member))
            return false;
    return true;
}

TActionNode* TObjectsLoopSpecification::NextNode(TActionNode* previous, TQueryThread* thread, bool&,
                                                 CText&, CText&)
{
    TActionNode* node = Node;
    if (node == nullptr)
        return &TActionNode::EndSentinel;
    if (thread == nullptr || thread->Server() == nullptr || node->FirstChild == nullptr)
        return node->Parent;
    // A Break in the body leaves the loop at once; what the loop opened is
    // closed now, not when the request ends.
    if (previous != nullptr && previous->Action != nullptr &&
        previous->Action->GetTypeCode() == kActionBreak) {
        const auto held = HeldFor(*thread, node);
        if (held != thread->openCollections.end())
            LeaveHeld(*thread, held);
        return node->Parent;
    }
    TQueryApplication* server = thread->Server();

    const CText objectName = ExpandedCopy(ObjectName, thread);
    const CText objectScope = ExpandedCopy(ObjectScope, thread);
    const CText itemName = ExpandedCopy(ItemName, thread);
    const CText itemScope = ExpandedCopy(ItemScope, thread);
    const CText startText = ExpandedCopy(Start, thread);
    const CText stopText = ExpandedCopy(Stop, thread);
    const int32_t start = startText.IsEmpty() ? 0 : ReadLeadingNumber(startText);
    int32_t stop = stopText.IsEmpty() ? 0 : ReadLeadingNumber(stopText);

    MetaObj::CMetaObject* object = FindObjectVariable(objectName, objectScope, thread);
    if (object != nullptr && !object->IsCollection())
        object = nullptr;
    // Each successful open holds a use of the object until its close, and
    // the loop closes once, when it ends: the collection is opened when the
    // walk enters the loop and stays open while the body runs. The request
    // keeps what is open, so that a walk that never comes back (a Return,
    // an error, a time-out) still gives it back when the request ends.
    const bool entering = previous == nullptr || previous->Parent != node;
    if (!entering) {
        const auto held = HeldFor(*thread, node);
        if (held == thread->openCollections.end())
            return node->Parent;
        // The body took the object away or put another in its variable:
        // the loop ends, and the collection it opened is closed.
        if (object == nullptr || object->GetHandler() != held->handler) {
            LeaveHeld(*thread, held);
            return node->Parent;
        }
    }
    if (object == nullptr)
        return node->Parent;
    // The step works through a facade of its own: assigning the item can
    // replace the variable that holds the object (an item variable naming
    // the object's own variable), which would free the object mid-step.
    MetaObj::CMetaObject facade;
    if (facade.ShareHandler(*object) != MetaObj::kStatusOk) {
        const auto held = entering ? thread->openCollections.end() : HeldFor(*thread, node);
        if (held != thread->openCollections.end())
            LeaveHeld(*thread, held);
        return node->Parent;
    }
    object = &facade;
    CollectionStep step(*object, thread, objectName, node);
    // The counter's name is the item name as written: its meta tags name
    // the element variable, not the counter.
    CText counterName(ItemName);
    counterName.AppendString("__cnt");

    if (entering) {
        if (!step.Succeeded(object->OpenCollection()))
            return node->Parent;
        thread->openCollections.push_back({node, object->GetHandler()});
    }
    uint32_t count = 0;
    if (!step.Succeeded(object->GetCollectionCount(count))) {
        step.Close();
        return node->Parent;
    }
    thread->SetInTagLoop(true);

    int64_t position = 0;
    if (entering) {
        if (start > 0) {
            if (!step.Succeeded(object->SelectCollectionItem(static_cast<uint32_t>(start - 1)))) {
                step.Close();
                return node->Parent;
            }
            position = start - 1;
        }
    } else {
        CText current;
        server->GetVariableText(thread, counterName, kLocalScope, current);
        position = (current.IsEmpty() ? 0 : ReadLeadingNumber(current)) + int64_t{1};
    }
    CText positionText;
    positionText.AssignLong(static_cast<int32_t>(position));
    server->SetVariableText(thread, counterName, kLocalScope, positionText);

    MetaObj::CMetaObjectItem* item = nullptr;
    if (!step.Succeeded(object->GetCollectionItem(1, item, 0))) {
        step.Close();
        return node->Parent;
    }
    if (item != nullptr) {
        AssignMetaItemToVariable(*item, thread, itemName, itemScope);
        item->ReleaseValue();
        object->FreeRecord(item);
    }

    if (stop > static_cast<int64_t>(count) || stop == 0)
        stop = static_cast<int32_t>(count);
    if (start > stop)
        stop = start;
    if (position < stop)
        return node->FirstChild;
    step.Close();
    return node->Parent;
}

bool TObjectsLoopSpecification::Link(TZarvoFile*)
{
    return FirstChildIsContainer(Node);
}

void TObjectsLoopSpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Objects Loop Action] ");
    detail.Empty();
}

int32_t TObjectsLoopSpecification::NextProperty(int32_t& id, int32_t& index)
{
    if (id == kPropertyErrorOutput || (id >= kPropertyObjectsLoopObjectScope && id < kPropertyObjectsLoopStop)) {
        id = id == kPropertyErrorOutput ? kPropertyObjectsLoopObjectScope : id + 1;
        index = 0;
        return kPropertyOk;
    }
    if (id == kPropertyObjectsLoopStop)
        return kPropertyUnknown;
    return TQuerySpecification::NextProperty(id, index);
}

bool TObjectsLoopSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    return PropertyField(id) != nullptr || TQuerySpecification::IsValidProperty(id, index);
}

int32_t TObjectsLoopSpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    CText TObjectsLoopSpecification::*field = PropertyField(id);
    if (field == nullptr)
        return TQuerySpecification::GetProperty(text, id, index);
    text.AssignText(this->*field);
    return kPropertyOk;
}

int32_t TObjectsLoopSpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    CText TObjectsLoopSpecification::*field = PropertyField(id);
    if (field == nullptr)
        return TQuerySpecification::SetProperty(text, id, index);
    // As the base: a null text changes nothing, and a stored value is Ok.
    if (text != nullptr)
        (this->*field).AssignText(*text);
    return kPropertyOk;
}

dom::Element TObjectsLoopSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    element = OwnActionElement(context, element, "ObjectsLoopAction");
    if (element.IsNull())
        return element;
    for (const LoopField& field : kLoopFields) {
        const bool always = field.member == &TObjectsLoopSpecification::ObjectScope ||
                            field.member == &TObjectsLoopSpecification::ItemScope;
        if (always || !(this->*field.member).IsEmpty())
            WriteTextElement(context.document, element, field.element, this->*field.member);
    }
    return TQuerySpecification::WriteXML(context, element);
}

int16_t TObjectsLoopSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    for (const LoopField& field : kLoopFields)
        ReadChildElementText(element, field.element, this->*field.member);
    return TQuerySpecification::ReadXML(context, element);
}

void TQueryThread::LeaveObjectsLoopsInside(const TActionNode* target)
{
    std::vector<OpenCollection>& held = openCollections;
    for (size_t i = held.size(); i-- > 0;) {
        const TActionNode* node = held[i].loop;
        while (node != nullptr && node != target && node->Parent != node)
            node = node->Parent;
        if (node == target)
            LeaveHeld(*this, held.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void TQueryThread::CloseOpenCollections()
{
    while (!openCollections.empty()) {
        const OpenCollection held = openCollections.back();
        openCollections.pop_back();
        GiveBack(held);
    }
}
