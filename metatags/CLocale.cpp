/*
 * Puts a thread under one shared "C" locale and back; a zero previous locale means there is
 * nothing to restore.
 */
#include "metatags/CLocale.h"

locale_t GetCLocale()
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return cLocale;
}

CLocaleScope::CLocaleScope()
{
    const locale_t cLocale = GetCLocale();
    if (cLocale != locale_t(0))
        previous = uselocale(cLocale);
}

CLocaleScope::~CLocaleScope()
{
    if (previous != locale_t(0))
        uselocale(previous);
}
