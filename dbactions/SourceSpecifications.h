// The database actions and page builders: Search, Insert, Update, Delete,
// direct SQL, the transaction actions (each in its own header, included
// here) and the search and new-record builders. Each class carries its type
// code and record size and takes its data-source reference from
// TSourceSpecification. The Search Builder lives in dbactions/builders/;
// the New Record Builder does not write its own contents yet: its element
// holds the data-source part and the part common to all actions.
#pragma once

#include "dbactions/DatabaseAction.h"
#include "dbactions/DeleteAction.h"
#include "dbactions/InsertUpdateActions.h"
#include "dbactions/SearchAction.h"
#include "dbactions/DirectDBMSAction.h"
#include "dbactions/TransactionActions.h"
#include "dbactions/builders/SearchBuilderAction.h"

class TInsertGroupSpecification : public TSourceSpecification {
public:
    TInsertGroupSpecification() : TSourceSpecification(kActionNewRecordBuilder, sizeof(TInsertGroupSpecification)) {}
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override
    {
        return WriteNamedElement(context, element, "NewRecordBuilderAction");
    }
    bool Link(TZarvoFile*) override { return FirstChildIsContainer(Node); }
};
