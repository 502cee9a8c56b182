/*
 * Adds the class and method prefix to action names and strips it again, using the Prefix that
 * SetMethod builds for one method at a time.
 */
#include "appfiles/NameMangler.h"

CText ClassMangler::Unmangle(const CText& stored) const
{
    const uint32_t length = stored.GetCharCount();
    const uint32_t prefixLength = Prefix.GetCharCount();
    CText name(stored);
    // With Prefix "Cart.Add.", "cart.add.tax.rate" gives "tax.rate", while "Old.Sum.total" falls
    // through to the last dot and gives "total".
    if (prefixLength > 0 && length > prefixLength &&
        stored.StartsWith(Prefix.GetString(), prefixLength, false)) {
        name.KeepRange(prefixLength, length - prefixLength);
        return name;
    }
    int32_t dot = stored.Find(".", static_cast<int32_t>(length), 0);
    if (dot >= 0)
        name.KeepRange(static_cast<uint32_t>(dot) + 1, length - static_cast<uint32_t>(dot) - 1);
    return name;
}

CText ClassMangler::Mangle(const CText& name) const
{
    CText stored(Prefix);
    stored.AppendText(name);
    return stored;
}

void ClassMangler::SetMethod(const CText& className, const CText& methodName)
{
    Prefix.AssignText(className);
    Prefix.AppendChar('.');
    Prefix.AppendText(methodName);
    Prefix.AppendChar('.');
}
