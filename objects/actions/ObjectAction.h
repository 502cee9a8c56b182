// TObjectSpecification: the common base of the two actions that work with
// objects (CreateObject, CallMethod). It adds to the action base the
// identity of the object the action is about and the name the application
// author gave it, writes and reads both as part of the derived actions'
// elements, copies them, and reports the object as a dependency of the
// application file. An object action needs no data source.
//
// Ownership and threads: as every action (appfiles/QueryAction.h): owned by
// its tree, only read once loaded.
#pragma once

#include "appfiles/QueryAction.h"
#include "objects/metaobj/ObjectIdentity.h"

class TObjectSpecification : public TQuerySpecification {
public:
    TObjectSpecification(uint32_t typeCode, uint32_t recordSize) : TQuerySpecification(typeCode, recordSize) {}
    ~TObjectSpecification() override = default;

    // target's identity is parsed again from this one's full text, its name
    // copied, then the base copies the rest. The derived classes make the
    // target.
    TQuerySpecification* Clone(TQuerySpecification* target) const override;

    TDataSource* CreateDataSource(TQueryThread*) override { return nullptr; }
    bool MatchesDataSource(TDataSource*, TQueryThread*) override { return true; }
    // True exactly when no connection is offered: the action uses none.
    bool AcceptsDataSource(TDataSource* connection, TQueryThread*) override { return connection == nullptr; }
    void AttachDataSource(TDataSource*, TQueryThread*) override {}
    DataSourceRef* GetDataSourceInfo() override { return nullptr; }

    // An object dependency (identity, name) when both texts are non-empty:
    // 1 when one was added, else 0.
    uint32_t AddDependencies(TDependencySet& set) override;
    uint32_t AddDependenciesCounted(TDependencyList& list) override;

    // The children "ObjectIdentity" and "ObjectName" of the action's
    // element. Reading: a missing or empty identity clears it, a missing
    // name leaves it empty. Writing: both children always, in that order.
    // Both answer 1.
    int ReadObjectPart(const dom::Element& element);
    int WriteObjectPart(dom::Document& document, dom::Element& element) const;

    const CObjectIdentity& GetObjectIdentity() const { return ObjectIdentity; }
    void SetObjectIdentity(const CText& text) { ObjectIdentity.SetText(text.GetString()); }
    const CText& GetObjectName() const { return ObjectName; }
    void SetObjectName(const CText& name) { ObjectName.AssignText(name); }

protected:
    CObjectIdentity ObjectIdentity;
    CText ObjectName;
};
