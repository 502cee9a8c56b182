// The database actions and page builders: Search, Insert, Update, Delete,
// direct SQL, the transaction actions and the search and new-record builders.
// Each class carries its type code and record size and takes its data-source
// reference from TSourceSpecification; the SQL comes with each action.
#pragma once

#include "dbactions/DatabaseAction.h"

class TSearchSpecification : public TSourceSpecification {
public:
    TSearchSpecification() : TSourceSpecification(kActionSearch, sizeof(TSearchSpecification)) {}
};

class TInsertSpecification : public TSourceSpecification {
public:
    TInsertSpecification() : TSourceSpecification(kActionInsert, sizeof(TInsertSpecification)) {}
};

class TUpdateSpecification : public TSourceSpecification {
public:
    TUpdateSpecification() : TSourceSpecification(kActionUpdate, sizeof(TUpdateSpecification)) {}
};

class TDeleteSpecification : public TSourceSpecification {
public:
    TDeleteSpecification() : TSourceSpecification(kActionDelete, sizeof(TDeleteSpecification)) {}
};

class TCustomSpecification : public TSourceSpecification {
public:
    TCustomSpecification() : TSourceSpecification(kActionCustom, sizeof(TCustomSpecification)) {}
};

class TTransOpenSpecification : public TSourceSpecification {
public:
    TTransOpenSpecification() : TSourceSpecification(kActionBeginTransaction, sizeof(TTransOpenSpecification)) {}
};

class TTransCloseSpecification : public TSourceSpecification {
public:
    TTransCloseSpecification() : TSourceSpecification(kActionEndTransaction, sizeof(TTransCloseSpecification)) {}
};

class TSearchGroupSpecification : public TSourceSpecification {
public:
    TSearchGroupSpecification() : TSourceSpecification(kActionSearchBuilder, sizeof(TSearchGroupSpecification)) {}
    bool Link(TZarvoFile*) override { return FirstChildIsContainer(Node); }
};

class TInsertGroupSpecification : public TSourceSpecification {
public:
    TInsertGroupSpecification() : TSourceSpecification(kActionNewRecordBuilder, sizeof(TInsertGroupSpecification)) {}
    bool Link(TZarvoFile*) override { return FirstChildIsContainer(Node); }
};
