// The one place that speaks to libffi: a variadic call whose argument count
// is known only at run time (an application file may pass any number of
// parameters to its target library).

#include "app/ExternalDllCall.h"

#include <ffi.h>

int32_t CallExtSrcVariadic(ExtSrcQueryFunction function, ExtSrcContext* context,
                           const std::vector<const char*>& values)
{
    const size_t count = values.size() + 1;
    std::vector<ffi_type*> types(count, &ffi_type_pointer);
    std::vector<void*> arguments(count);
    void* contextArgument = context;
    std::vector<const char*> pointers(values);
    arguments[0] = &contextArgument;
    for (size_t i = 0; i < values.size(); ++i)
        arguments[i + 1] = &pointers[i];

    ffi_cif cif;
    if (ffi_prep_cif_var(&cif, FFI_DEFAULT_ABI, 1, static_cast<unsigned>(count), &ffi_type_sint32,
                         types.data()) != FFI_OK)
        return -1;
    // libffi widens integer results to a full register.
    ffi_arg result = 0;
    ffi_call(&cif, reinterpret_cast<void (*)()>(function), &result, arguments.data());
    return static_cast<int32_t>(result);
}
