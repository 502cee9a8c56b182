/*
 * Both chains add through FindOrInsert, which runs the lambda only for a new name and links in the
 * node it returns.
 */
#include "base/NameChains.h"

TNamedValueList::TNamedValueList(const CText& n, const Lists<CText>& v, TNamedValueList* nx)
    : name(n), values(v), next(nx)
{
}

Lists<CText>* TNamedValueList::Find(TNamedValueList* first, const CText& name)
{
    TNamedValueList* node = first;
    while (node != nullptr && ChainNameSortsBefore(node->name, name))
        node = node->next;
    // The walk may stop at the end or at a later name: seeking b among a and c stops at c and
    // gives null.
    return node != nullptr && ChainNameMatches(node->name, name) ? &node->values : nullptr;
}

Lists<CText>& TNamedValueChain::Add(const CText& name, const CText& value)
{
    // A new node starts with no values, so the append below serves new and known names alike.
    TNamedValueList* node = FindOrInsert(name, [&](TNamedValueList* next) {
        return new TNamedValueList(name, Lists<CText>(), next);
    });
    node->values.Append(value);
    return node->values;
}

Lists<CText>* TNamedValueChain::FindValues(const CText& name) const
{
    return TNamedValueList::Find(First(), name);
}

TNamedTimer* TNamedTimerChain::Add(const CText& name, uint32_t start)
{
    return FindOrInsert(name, [&](TNamedTimer* next) { return new TNamedTimer(name, start, next); });
}
