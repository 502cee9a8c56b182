// TNTQuerySpecification: the External DLL action ('adll', element
// "ExternalDLLAction"). It calls a target library that the application's
// author names in Target (meta tags allowed) through its ExtSrc functions,
// and the rows the library returns become the action's results. Its data
// source and executor live in datasources/ExternalDllDataSource.h and
// datasources/ExternalDllGenerator.h.
//
// Besides the base's parameter array it keeps a list of the same parameters,
// which the executor reads; the list is rebuilt from the array after
// reading and cloning, and the array from the list before a legacy write.
//
// Ownership: the action owns its list and the list its elements. Like every
// action it is only read once loaded.
#pragma once

#include <cstdint>

#include "appfiles/ExternalAction.h"
#include "base/Lists.h"
#include "base/Text.h"
#include "threads/Threads.h"

class TNTDataSource;

// One parameter of a DLL call (the names stay empty in application files).
struct TNTExternalParameter {
    CText Name;
    CText Value;
};

// An owning list of parameters with a linear walk and a linear clear (the
// list template's indexed access walks from the head on each call).
class TNTParameterList : public TIListImp<TNTExternalParameter> {
public:
    // Deletes every element.
    void Clear()
    {
        while (GetCount() > 0)
            RemoveAt(0);
    }
    // Appends a new element with copies of name and value; false when it
    // could not be made.
    bool AppendCopy(const CText& name, const CText& value);
    template <class F>
    void ForEach(F visit) const
    {
        for (const Node* node = m_head; node != nullptr; node = node->next)
            visit(*node->value);
    }
};

// Property id of the parameter values (index from 1).
constexpr int32_t kPropertyDllParameterValue = 119;

class TNTQuerySpecification : public TExternalQuerySpecification {
public:
    // The kind code of the data sources this action accepts.
    static constexpr uint32_t kDataSourceKind = FourCharCode("devt");

    TNTQuerySpecification();

    TQuerySpecification* Clone(TQuerySpecification* target) const override;

    // A new TNTDataSource for the effective target, owned by the caller.
    TDataSource* CreateDataSource(TQueryThread* thread) override REQUIRES(GetGlobalLock());
    // A DLL data source ('devt') whose target name equals the effective
    // target exactly; a null data source gives false.
    bool AcceptsDataSource(TDataSource* connection, TQueryThread* thread) override REQUIRES(GetGlobalLock());
    void AttachDataSource(TDataSource*, TQueryThread*) override {}
    // A new TNTQueryGenerator, owned by the caller.
    TQueryGenerator* CreateGenerator(TQueryThread* thread, TDataSource* connection) override;
    void Describe(CText& kind, CText& detail) const override;

    // After the base's ids, 119 once per parameter (index 1 .. count).
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    // 119 changes the array only; the list follows at the next rebuild.
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;

    // The base's reading; on success the list is rebuilt from the array.
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    // The base's section reading, then the list is rebuilt from the array.
    int16_t ReadParameterSection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                 uint32_t length) override;
    // The array is rebuilt from the list, then the base writes it.
    int16_t WriteParameterSection(TDiskFile* stream, uint32_t tag, uint32_t offset,
                                  uint32_t& length) override;

    // The target with its meta tags expanded through thread (when given),
    // behind the server's absolutePathPrefix.
    CText EffectiveTarget(TQueryThread* thread) const REQUIRES(GetGlobalLock());

    void SyncListFromArray();
    void SyncArrayFromList();
    const TNTParameterList& GetParameterList() const { return ParameterList; }

private:
    TNTParameterList ParameterList;
};
