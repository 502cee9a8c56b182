// The database actions and page builders: Search, Insert, Update, Delete,
// direct SQL, the transaction actions and the search and new-record builders.
// Each class carries its type code and record size; the data-source
// reference and the SQL come with the database actions.
#pragma once

#include "appfiles/QueryAction.h"
#include "dbactions/SearchAction.h"

class TInsertSpecification : public TQuerySpecification {
public:
    TInsertSpecification() : TQuerySpecification(kActionInsert, sizeof(TInsertSpecification)) {}
};

class TUpdateSpecification : public TQuerySpecification {
public:
    TUpdateSpecification() : TQuerySpecification(kActionUpdate, sizeof(TUpdateSpecification)) {}
};

class TDeleteSpecification : public TQuerySpecification {
public:
    TDeleteSpecification() : TQuerySpecification(kActionDelete, sizeof(TDeleteSpecification)) {}
};

class TCustomSpecification : public TQuerySpecification {
public:
    TCustomSpecification() : TQuerySpecification(kActionCustom, sizeof(TCustomSpecification)) {}
};

class TTransOpenSpecification : public TQuerySpecification {
public:
    TTransOpenSpecification() : TQuerySpecification(kActionBeginTransaction, sizeof(TTransOpenSpecification)) {}
};

class TTransCloseSpecification : public TQuerySpecification {
public:
    TTransCloseSpecification() : TQuerySpecification(kActionEndTransaction, sizeof(TTransCloseSpecification)) {}
};

class TSearchGroupSpecification : public TQuerySpecification {
public:
    TSearchGroupSpecification() : TQuerySpecification(kActionSearchBuilder, sizeof(TSearchGroupSpecification)) {}
    bool Link(TZarvoFile*) override { return FirstChildIsContainer(Node); }
};

class TInsertGroupSpecification : public TQuerySpecification {
public:
    TInsertGroupSpecification() : TQuerySpecification(kActionNewRecordBuilder, sizeof(TInsertGroupSpecification)) {}
    bool Link(TZarvoFile*) override { return FirstChildIsContainer(Node); }
};
