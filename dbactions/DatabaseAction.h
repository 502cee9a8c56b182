// Stand-in: replaced when the database action base lands.
//
// TSourceSpecification: the base of the database actions. This stand-in
// carries only what the Search action calls; the data-source reference and
// the connection operations come with the real base.
#pragma once

#include <cstdint>

#include "appfiles/QueryAction.h"

class TQueryGenerator;

class TSourceSpecification : public TQuerySpecification {
public:
    TSourceSpecification(uint32_t typeCode, uint32_t recordSize)
        : TQuerySpecification(typeCode, recordSize)
    {
    }
    TQuerySpecification* Clone(TQuerySpecification* target) const override
    {
        return TQuerySpecification::Clone(target);
    }
    bool IsEqual(const TQuerySpecification& other) const override
    {
        return TQuerySpecification::IsEqual(other);
    }
    // The select generator for the action's data-source kind; none until
    // the generators are wired in.
    TQueryGenerator* MakeSelectGenerator(TQueryThread* /*thread*/, TDataSource* /*connection*/)
    {
        return nullptr;
    }
};
