// Value items of Insert and Update actions, filled the way an application
// file would fill them, for the action and generator tests.
#pragma once

#include "dbactions/InsertUpdateActions.h"

namespace dmltest {

struct Item {
    const char* name = "";
    const char* value = "";
    const char* quote = "true";
    const char* null = "false";
    const char* include = "false";
};

inline ValueRecord MakeValue(const Item& item)
{
    ValueRecord r;
    r.Name.Set(item.name);
    r.Value.Set(item.value);
    r.QuoteValue.Set(item.quote);
    r.NullValue.Set(item.null);
    r.IncludeIfEmpty.Set(item.include);
    return r;
}

inline void AddValue(TInsertSpecification& action, const Item& item)
{
    action.ValueList.AppendRecord(MakeValue(item));
}

}  // namespace dmltest
