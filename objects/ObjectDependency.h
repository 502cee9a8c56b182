// TObjectDependency: an object class an object action needs, named by the
// object's name, with a second text taken from the action that is kept but
// takes no part in comparisons.
#pragma once

#include "appfiles/Dependency.h"

class TObjectDependency : public TDependency {
public:
    TObjectDependency(const CText& name, const CText& second) : TDependency(name), m_second(second) {}
    bool IsObjectDependency() const override { return true; }
    // Another object dependency whose name is equal ignoring letter case.
    bool IsEqual(const TDependency& other) const override;
    // Whether the object framework can create an object of this name. No
    // handler is loaded into the server yet, so no name is creatable.
    bool Check() const override { return false; }
    const CText& GetSecondText() const { return m_second; }

private:
    CText m_second;
};
