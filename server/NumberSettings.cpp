// The request's number-format settings.

#include "server/QueryThread.h"

namespace {

// An empty setting counts as unset, so no getter below can answer "no character": an empty
// thousandsChar reads as ",".
void SettingOrDefault(const CText& setting, const char* fallback, CText& out)
{
    if (setting.IsEmpty())
        out.AssignString(fallback);
    else
        out.AssignText(setting);
}

}  // namespace

void TQueryThread::GetDecimalChar(CText& out) const
{
    SettingOrDefault(decimalChar, ".", out);
}

void TQueryThread::GetCurrencyChar(CText& out) const
{
    SettingOrDefault(currencyChar, "$", out);
}

void TQueryThread::GetThousandsChar(CText& out) const
{
    SettingOrDefault(thousandsChar, ",", out);
}

// Independent of decimalChar: with decimalChar set to "," and dbDecimalChar empty, this still
// gives ".".
void TQueryThread::GetDBDecimalChar(CText& out) const
{
    SettingOrDefault(dbDecimalChar, ".", out);
}
