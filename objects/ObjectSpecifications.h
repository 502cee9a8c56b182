// The object actions: CreateObject and CallMethod. Each class carries its
// type code and record size; the object framework gives them their work.
#pragma once

#include "appfiles/QueryAction.h"

class TCreateObjectSpecification : public TQuerySpecification {
public:
    TCreateObjectSpecification() : TQuerySpecification(kActionCreateObject, sizeof(TCreateObjectSpecification)) {}
};

class TCallMethodSpecification : public TQuerySpecification {
public:
    TCallMethodSpecification() : TQuerySpecification(kActionCallMethod, sizeof(TCallMethodSpecification)) {}
};
