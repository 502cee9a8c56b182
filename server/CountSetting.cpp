/*
 * Looks the variable up anew on each call and keeps no copy.
 */
#include "server/CountSetting.h"

#include "base/Text.h"
#include "server/QueryApplication.h"

uint32_t ReadCountSetting(TQueryApplication* app, const char* name, uint32_t byDefault)
{
    CText value;
    if (app == nullptr ||
        app->GetVariableText(nullptr, CText(name), CText(kSystemScopeKey), value) != 0)
        return byDefault;
    const uint32_t count = value.ToULong();
    // With byDefault 50, a stored 0 gives 50, never zero.
    return count == 0 ? byDefault : count;
}
