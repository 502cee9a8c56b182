// TObjectsLoopSpecification: the objects-loop action ('oblp', element
// "ObjectsLoopAction"). It runs its body once per element of the
// collection an object offers: the object is found through the variable
// ObjectName of ObjectScope, each element is stored into the variable
// ItemName of ItemScope, and the local variable named ItemName as written
// followed by "__cnt" holds the element's zero-based position. Start and
// Stop (1-based, empty: the whole collection) bound the walk. All six texts
// may hold meta tags. The legacy form has no items of its own.
//
// The loop is driven by the tree walk alone: no data source, no executor.
// NextNode opens the collection when the walk enters the loop and keeps it
// open while the body runs; it closes it, and clears the request's in-loop
// mark, on every way the loop is left (its end, a failure, a Break out of
// it or out of a loop or group around it, the object gone from its
// variable). What a walk
// must remember lives in the request (the counter variable, and the open
// collection in TQueryThread::openCollections, which the request closes
// when it ends inside the body) and in the object (its cursor), so the
// action is only read, as every action (see appfiles/QueryAction.h).
#pragma once

#include <cstdint>

#include "appfiles/QueryAction.h"
#include "base/Text.h"

class TQueryThread;
struct TActionNode;

// Property ids of the objects-loop action.
enum : int32_t {
    kPropertyObjectsLoopObjectScope = 800,
    kPropertyObjectsLoopObjectName = 801,
    kPropertyObjectsLoopItemScope = 802,
    kPropertyObjectsLoopItemName = 803,
    kPropertyObjectsLoopStart = 804,
    kPropertyObjectsLoopStop = 805,
};

class TObjectsLoopSpecification : public TQuerySpecification {
public:
    TObjectsLoopSpecification();
    ~TObjectsLoopSpecification() override;

    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // The base comparison and the six texts with letter case counting.
    bool IsEqual(const TQuerySpecification& other) const override;

    // The body (the first child) for the next element, or the parent when
    // the walk is done, the object is missing or is no collection, or a
    // collection operation failed (reported with the object's name).
    TActionNode* NextNode(TActionNode* previous, TQueryThread* thread, bool& callFlag,
                          CText& targetFile, CText& targetAction) override REQUIRES(GetGlobalLock());
    // Valid when the first child is the body container.
    bool Link(TZarvoFile* file) override;
    bool IsLoop() const override { return true; }
    void Describe(CText& kind, CText& detail) const override;

    // After the base's ids 1 to 5: 800 to 805; after 805 the unknown-id
    // answer.
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;

    // "ObjectsLoopAction": children "ObjectScope" and "ItemScope" always,
    // "ObjectName", "ItemName", "Start" and "Stop" when not empty. Missing
    // children read as empty.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    CText ObjectName;
    CText ObjectScope;
    CText ItemName;
    CText ItemScope;
    CText Start;
    CText Stop;
};
