#pragma once
// Small helpers of the server tests: a scalar put straight into a store,
// a scalar's text read back, and a substring test for log texts.

#include <cstdint>
#include <memory>
#include <string>

#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace servertest {

inline bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

inline void Put(VariableStore& store, const char* name, const char* key, const std::string& value,
                uint32_t flags = 0)
{
    std::unique_ptr<Variable> copy;
    store.SetScalarData(&copy, name, key, value.data(), static_cast<uint32_t>(value.size()), flags,
                        nullptr);
}

// The scalar's bytes; "<none>" when there is no such scalar.
inline std::string Text(VariableStore& store, const char* name, const char* key)
{
    std::unique_ptr<Variable> copy;
    if (!store.GetVariable(name, key, &copy) || !IsScalar(copy.get()))
        return "<none>";
    return std::string(static_cast<Scalar*>(copy.get())->GetData(), copy->GetDataSize());
}

}  // namespace servertest
