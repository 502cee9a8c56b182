// TObjectDependency: an object an object action needs, named by its
// identity text, with the name the application author gave it, which is
// kept but takes no part in comparisons.
#pragma once

#include "appfiles/Dependency.h"

class TObjectDependency : public TDependency {
public:
    TObjectDependency(const CText& identity, const CText& name) : TDependency(identity), m_second(name) {}
    bool IsObjectDependency() const override { return true; }
    // Another object dependency whose identity is equal ignoring letter case.
    bool IsEqual(const TDependency& other) const override;
    // Whether the object framework can create an object of this identity
    // (asked of the identity's handler, loaded for the question only).
    bool Check() const override;
    const CText& GetSecondText() const { return m_second; }

private:
    CText m_second;
};
