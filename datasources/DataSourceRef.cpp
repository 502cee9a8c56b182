// The data-source reference record: kind names, comparison, login setters.
#include "datasources/DataSourceRef.h"

#include <cstring>

#include "appfiles/QueryAction.h"

namespace {

struct KindName {
    uint32_t kind;
    const char* name;
};

// Searched in both directions: SourceKindTypeName looks up by code, SourceKindFromTypeName by
// word. A kind without a row here has no word and cannot be named in a text, so a new kind code
// needs its row.
constexpr KindName kKindNames[] = {
    {kSourceKindDefault, "Default"},     {kSourceKindDam, "DAM"},
    {kSourceKindFileMaker, "FileMaker"}, {kSourceKindOracle, "Oracle"},
    {kSourceKindMvql, "Morvalent.SQL"},  {kSourceKindOdbc, "ODBC"},
};

void StoreLogin(CText& field, const char* text)
{
    if (text == nullptr)
        field.Empty();
    else
        field.AssignString(text);
}

void StoreLogin(CText& field, const CText& text)
{
    field.AssignText(text);
    // A CText carries its own length and can hold a NUL in the middle, which a C string cannot;
    // only this overload needs the cut.
    CutAtFirstNul(field);
}

}  // namespace

const char* SourceKindTypeName(uint32_t kind)
{
    for (const KindName& entry : kKindNames)
        if (entry.kind == kind)
            return entry.name;
    return nullptr;
}

uint32_t SourceKindFromTypeName(const CText& name, bool withDefault)
{
    for (const KindName& entry : kKindNames) {
        // Without withDefault the word "Default" ends as 0, like an unknown word.
        if (entry.kind == kSourceKindDefault && !withDefault)
            continue;
        if (name.IsEqualString(entry.name))
            return entry.kind;
    }
    return 0;
}

void CutAtFirstNul(CText& text)
{
    const uint32_t n = text.GetCharCount();
    if (n == 0)
        return;
    // For the five characters "ab", NUL, "cd" the NUL is found at offset 2 and "ab" is kept; a
    // text without a NUL is left alone.
    const void* nul = std::memchr(text.GetString(), '\0', n);
    if (nul != nullptr)
        text.KeepRange(0, static_cast<uint32_t>(static_cast<const char*>(nul) - text.GetString()));
}

bool DataSourceRef::IsEqual(const DataSourceRef& other) const
{
    // The test is one-sided, so the order of the operands matters: an 'odbc' record is unequal to
    // one of kind 0, while the kind-0 record goes on to compare its texts with the 'odbc' one. Two
    // different nonzero kinds pass as well.
    if (Kind != other.Kind && other.Kind == 0 && Kind != kSourceKindDefault)
        return false;
    if (!SameBytes(DataSourceName, other.DataSourceName) || !SameBytes(DBMS, other.DBMS) ||
        !SameBytes(Host, other.Host) || !SameBytes(Database, other.Database) ||
        !SameBytes(UserName, other.UserName) || !SameBytes(Password, other.Password))
        return false;
    if (UseDevelopmentDataSource != other.UseDevelopmentDataSource)
        return false;
    // Both records use the development fields, which agree by now, so differing deployment fields
    // do not count.
    if (UseDevelopmentDataSource != 0)
        return true;
    return SameBytes(DeploymentType, other.DeploymentType) &&
           SameBytes(DeploymentHost, other.DeploymentHost) &&
           SameBytes(DeploymentDatabase, other.DeploymentDatabase) &&
           SameBytes(DeploymentUserName, other.DeploymentUserName) &&
           SameBytes(DeploymentPassword, other.DeploymentPassword);
}

void DataSourceRef::SetDeploymentUserName(const char* text) { StoreLogin(DeploymentUserName, text); }
void DataSourceRef::SetDeploymentPassword(const char* text) { StoreLogin(DeploymentPassword, text); }
void DataSourceRef::SetUserName(const char* text) { StoreLogin(UserName, text); }
void DataSourceRef::SetPassword(const char* text) { StoreLogin(Password, text); }
void DataSourceRef::SetDeploymentUserName(const CText& text) { StoreLogin(DeploymentUserName, text); }
void DataSourceRef::SetDeploymentPassword(const CText& text) { StoreLogin(DeploymentPassword, text); }
void DataSourceRef::SetUserName(const CText& text) { StoreLogin(UserName, text); }
void DataSourceRef::SetPassword(const CText& text) { StoreLogin(Password, text); }

// Compares the logins as they stand at the call. The setters leave the switch alone, so this must
// run after both logins are in place.
void DataSourceRef::SetUseDevelopmentFromLogins()
{
    // CText equality ignores letter case.
    UseDevelopmentDataSource =
        UserName.IsEqualText(DeploymentUserName) && Password.IsEqualText(DeploymentPassword) ? 1
                                                                                             : 0;
}
