// TJavaQueryGenerator: the executor of one run of a Java action. Generate
// checks the feature switches and takes the action's texts with their meta
// tags expanded (the class name also resolved against absolutePathPrefix);
// Execute hands the executor itself to the Java data source
// (datasources/JavaServerDataSource.h), which sends it to the server and
// reads the answer as the action's rows.
//
// Ownership: it owns its texts and arguments; the thread, the action and the
// data source outlive it (see TQueryGenerator). The data source reads the
// public fields during Execute.
#pragma once

#include <cstdint>
#include <vector>

#include "base/Text.h"
#include "datasources/QueryGenerator.h"
#include "threads/Threads.h"

class TJavaQuerySpecification;

class TJavaQueryGenerator : public TQueryGenerator {
public:
    TJavaQueryGenerator(TQueryThread* thread, TJavaQuerySpecification* action, TDataSource* source);
    ~TJavaQueryGenerator() override;

    // A refused feature, or a host:port pair that is not allowed (the
    // javaHosts setting's list; without one the pair written in the
    // application file, before expansion), is reported on the request
    // (-401), so the action loop then skips Execute.
    void Generate() override REQUIRES(GetGlobalLock());
    // -101 without a data source; else the data source's ExecuteSQL with
    // this executor.
    int16_t Execute() override REQUIRES(GetGlobalLock());

    void AddArgument(const CText& text) { Arguments.push_back(text); }

    CText ClassName;
    CText Server;
    CText Port;
    std::vector<CText> Arguments;
    // 1 for a bean, 0 for a class.
    uint32_t Kind = 0;

private:
    CText Expanded(const CText& text) const REQUIRES(GetGlobalLock());
    bool IsAllowedPeer() const REQUIRES(GetGlobalLock());

    TJavaQuerySpecification* java;
};
