// The database actions and page builders: Search, Insert, Update, Delete,
// direct SQL, the transaction actions and the search and new-record builders.
// Each class carries its type code and record size and takes its data-source
// reference from TSourceSpecification; the SQL comes with each action. Until
// an action writes its own contents, its element holds the data-source part
// and the part common to all actions.
#pragma once

#include "dbactions/DatabaseAction.h"
#include "dbactions/DeleteAction.h"
#include "dbactions/InsertUpdateActions.h"
#include "dbactions/SearchAction.h"

class TCustomSpecification : public TSourceSpecification {
public:
    TCustomSpecification() : TSourceSpecification(kActionCustom, sizeof(TCustomSpecification)) {}
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override
    {
        return WriteNamedElement(context, element, "DirectDBMSAction");
    }
};

class TTransOpenSpecification : public TSourceSpecification {
public:
    TTransOpenSpecification() : TSourceSpecification(kActionBeginTransaction, sizeof(TTransOpenSpecification)) {}
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override
    {
        return WriteNamedElement(context, element, "BeginTransactionAction");
    }
};

class TTransCloseSpecification : public TSourceSpecification {
public:
    TTransCloseSpecification() : TSourceSpecification(kActionEndTransaction, sizeof(TTransCloseSpecification)) {}
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override
    {
        return WriteNamedElement(context, element, "EndTransactionAction");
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
