// The database actions and page builders: Search, Insert, Update, Delete,
// direct SQL, the transaction actions and the search and new-record builders.
// Each class carries its type code and record size and takes its data-source
// reference from TSourceSpecification; the SQL comes with each action. Until
// an action writes its own contents, its element holds the data-source part
// and the part common to all actions.
#pragma once

#include "dbactions/DatabaseAction.h"
#include "dbactions/SearchAction.h"
#include "dbactions/DirectDBMSAction.h"
#include "dbactions/TransactionActions.h"

class TInsertSpecification : public TSourceSpecification {
public:
    TInsertSpecification() : TSourceSpecification(kActionInsert, sizeof(TInsertSpecification)) {}
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override
    {
        return WriteNamedElement(context, element, "InsertAction");
    }
};

class TUpdateSpecification : public TSourceSpecification {
public:
    TUpdateSpecification() : TSourceSpecification(kActionUpdate, sizeof(TUpdateSpecification)) {}
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override
    {
        return WriteNamedElement(context, element, "UpdateAction");
    }
};

class TDeleteSpecification : public TSourceSpecification {
public:
    TDeleteSpecification() : TSourceSpecification(kActionDelete, sizeof(TDeleteSpecification)) {}
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override
    {
        return WriteNamedElement(context, element, "DeleteAction");
    }
};

class TSearchGroupSpecification : public TSourceSpecification {
public:
    TSearchGroupSpecification() : TSourceSpecification(kActionSearchBuilder, sizeof(TSearchGroupSpecification)) {}
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override
    {
        return WriteNamedElement(context, element, "SearchBuilderAction");
    }
    bool Link(TZarvoFile*) override { return FirstChildIsContainer(Node); }
};

class TInsertGroupSpecification : public TSourceSpecification {
public:
    TInsertGroupSpecification() : TSourceSpecification(kActionNewRecordBuilder, sizeof(TInsertGroupSpecification)) {}
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override
    {
        return WriteNamedElement(context, element, "NewRecordBuilderAction");
    }
    bool Link(TZarvoFile*) override { return FirstChildIsContainer(Node); }
};
