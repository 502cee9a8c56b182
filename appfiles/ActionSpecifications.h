// The actions of this subsystem that produce output or reach outside the
// server without a database: Assign, Presentation, Mail, Java, File, the
// external actions and Script. Each class carries its type code and record
// size; its own fields and executor come with its kind.
#pragma once

#include "appfiles/AssignAction.h"
#include "appfiles/QueryAction.h"

class TPresentationSpecification : public TQuerySpecification {
public:
    TPresentationSpecification() : TQuerySpecification(kActionPresentation, sizeof(TPresentationSpecification)) {}
};

class TEmailSpecification : public TQuerySpecification {
public:
    TEmailSpecification() : TQuerySpecification(kActionMail, sizeof(TEmailSpecification)) {}
};

class TJavaQuerySpecification : public TQuerySpecification {
public:
    TJavaQuerySpecification() : TQuerySpecification(kActionJava, sizeof(TJavaQuerySpecification)) {}
};

class TFileQuerySpecification : public TQuerySpecification {
public:
    TFileQuerySpecification() : TQuerySpecification(kActionFile, sizeof(TFileQuerySpecification)) {}
};

class TScriptSpecification : public TQuerySpecification {
public:
    TScriptSpecification() : TQuerySpecification(kActionScript, sizeof(TScriptSpecification)) {}
};

// The base of the external actions (command line and external DLL).
class TExternalQuerySpecification : public TQuerySpecification {
public:
    TExternalQuerySpecification(uint32_t typeCode, uint32_t recordSize)
        : TQuerySpecification(typeCode, recordSize)
    {
    }
};

class TNTQuerySpecification : public TExternalQuerySpecification {
public:
    TNTQuerySpecification() : TExternalQuerySpecification(kActionExternalDll, sizeof(TNTQuerySpecification)) {}
};
