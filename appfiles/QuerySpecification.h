// TQuerySpecification: the base of every action of an application file.
// Only what the data sources ask of an action exists so far: its kind, its
// executor factory and the select list of a search action. Loaded actions
// belong to the document cache and are only read at run time.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Text.h"

class TDataSource;
class TQueryGenerator;
class TQueryThread;

constexpr uint32_t kActionSearch = 0x73726368u;  // 'srch'

// One entry of a search action's select list: the column text and the
// table it is read from (either may hold meta tags).
struct TSearchColumn {
    CText column;
    CText table;
};

class TQuerySpecification {
public:
    virtual ~TQuerySpecification() = default;

    // The four-character action kind ('srch', 'if  ', ...).
    virtual uint32_t GetKind() const { return 0; }
    // A new executor for one run of the action, owned by the caller; null
    // when the action has none.
    virtual TQueryGenerator* CreateGenerator(TQueryThread* /*thread*/, TDataSource* /*source*/)
    {
        return nullptr;
    }
    // The select list of a search action; null for other actions.
    virtual const std::vector<TSearchColumn>* GetSearchColumns() const { return nullptr; }
};
