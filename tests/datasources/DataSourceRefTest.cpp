// The data-source reference record: comparison, copy, login setters, the
// switch derived from the logins and the kind words.
#include <gtest/gtest.h>

#include <string>

#include "datasources/DataSourceRef.h"

namespace {

// The length comes from GetCharCount, not from the first NUL, so a NUL left inside a text makes
// the comparison fail instead of hiding what follows it.
std::string Str(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

// Each development value differs from its deployment twin, so code that reads or copies the wrong
// half is noticed. The switch is not set here and keeps the constructor's 1.
DataSourceRef Filled()
{
    DataSourceRef ref;
    ref.Kind = kSourceKindOdbc;
    ref.DataSourceName = "Orders";
    ref.Host = "OrdersDev";
    ref.Database = "orders";
    ref.DBMS = "PostgreSQL";
    ref.UserName = "dev";
    ref.Password = "devpw";
    ref.DeploymentType = "ODBC";
    ref.DeploymentHost = "OrdersLive";
    ref.DeploymentDatabase = "live";
    ref.DeploymentUserName = "web";
    ref.DeploymentPassword = "webpw";
    return ref;
}

TEST(DataSourceRef, NewRecordsAreEqualAndCopiesCompareEqual)
{
    DataSourceRef a, b;
    EXPECT_EQ(a.Kind, kSourceKindDefault);
    EXPECT_EQ(a.UseDevelopmentDataSource, 1u);
    EXPECT_TRUE(a.IsEqual(b));
    DataSourceRef filled = Filled();
    // With the switch at 1 IsEqual would skip the deployment fields, and the check below could not
    // tell whether Assign had copied them.
    filled.UseDevelopmentDataSource = 0;
    a.Assign(filled);
    EXPECT_TRUE(a.IsEqual(filled));
    EXPECT_EQ(Str(a.DeploymentPassword), "webpw");
}

// One field changed at a time: which changes make the records unequal,
// with the switch set (deployment fields not compared) and clear.
TEST(DataSourceRef, ComparisonCountsLetterCaseAndDeploymentOnlyWhenSwitchIsClear)
{
    struct Case {
        const char* what;
        void (*change)(DataSourceRef&);
        bool equalWhenDevelopment;
        bool equalWhenDeployment;
    };
    const Case cases[] = {
        {"user name case", [](DataSourceRef& r) { r.UserName = "DEV"; }, false, false},
        {"password", [](DataSourceRef& r) { r.Password = "other"; }, false, false},
        {"host", [](DataSourceRef& r) { r.Host = "ordersdev"; }, false, false},
        {"name", [](DataSourceRef& r) { r.DataSourceName = "X"; }, false, false},
        {"deployment host", [](DataSourceRef& r) { r.DeploymentHost = "Other"; }, true, false},
        {"deployment login", [](DataSourceRef& r) { r.DeploymentPassword = "x"; }, true, false},
        {"deployment type", [](DataSourceRef& r) { r.DeploymentType = "Oracle"; }, true, false},
        {"other non-zero kind", [](DataSourceRef& r) { r.Kind = kSourceKindOracle; }, true, true},
    };
    for (const Case& c : cases) {
        for (uint32_t flag : {1u, 0u}) {
            DataSourceRef a = Filled(), b = Filled();
            a.UseDevelopmentDataSource = b.UseDevelopmentDataSource = flag;
            c.change(b);
            EXPECT_EQ(a.IsEqual(b), flag ? c.equalWhenDevelopment : c.equalWhenDeployment)
                << c.what << " flag " << flag;
        }
    }
}

// IsEqual is not symmetric: the kind of the left record decides. ODBC on the left against 0 is
// unequal, 0 on the left against ODBC is equal, and kSourceKindDefault on the left accepts 0.
TEST(DataSourceRef, ZeroKindDiffersOnlyFromAnOwnKind)
{
    DataSourceRef own = Filled(), zero = Filled();
    zero.Kind = 0;
    EXPECT_FALSE(own.IsEqual(zero));
    EXPECT_TRUE(zero.IsEqual(own));
    own.Kind = kSourceKindDefault;
    EXPECT_TRUE(own.IsEqual(zero));
}

TEST(DataSourceRef, LoginSettersCutAtTheFirstNul)
{
    DataSourceRef ref;
    CText withNul;
    // The explicit length of 5 carries the NUL into the text; taken as a C string the literal
    // would end after ab.
    withNul.AssignBytes("ab\0cd", 5);
    ref.SetUserName(withNul);
    ref.SetPassword("pw");
    // A null C string is accepted and leaves the login empty.
    ref.SetDeploymentUserName(static_cast<const char*>(nullptr));
    ref.SetDeploymentPassword(withNul);
    EXPECT_EQ(Str(ref.UserName), "ab");
    EXPECT_EQ(Str(ref.Password), "pw");
    EXPECT_TRUE(ref.DeploymentUserName.IsEmpty());
    EXPECT_EQ(Str(ref.DeploymentPassword), "ab");
}

TEST(DataSourceRef, SwitchFromLoginsIgnoresLetterCase)
{
    DataSourceRef ref = Filled();
    ref.UseDevelopmentDataSource = 1;
    ref.SetUseDevelopmentFromLogins();
    EXPECT_EQ(ref.UseDevelopmentDataSource, 0u);
    // These differ from dev and devpw in letter case alone. IsEqual would count that as a
    // difference; the switch does not.
    ref.DeploymentUserName = "DEV";
    ref.DeploymentPassword = "DEVPW";
    ref.SetUseDevelopmentFromLogins();
    EXPECT_EQ(ref.UseDevelopmentDataSource, 1u);
    DataSourceRef empty;
    empty.UseDevelopmentDataSource = 0;
    empty.SetUseDevelopmentFromLogins();
    EXPECT_EQ(empty.UseDevelopmentDataSource, 1u);
}

TEST(DataSourceRef, KindWords)
{
    EXPECT_EQ(SourceKindFromTypeName(CText("odbc"), false), kSourceKindOdbc);
    EXPECT_EQ(SourceKindFromTypeName(CText("MORVALENT.SQL"), false), kSourceKindMvql);
    EXPECT_EQ(SourceKindFromTypeName(CText("oracle"), false), kSourceKindOracle);
    // The word default is recognised only when the second argument is true; otherwise it yields 0,
    // the same answer as an unknown word.
    EXPECT_EQ(SourceKindFromTypeName(CText("Default"), false), 0u);
    EXPECT_EQ(SourceKindFromTypeName(CText("default"), true), kSourceKindDefault);
    EXPECT_EQ(SourceKindFromTypeName(CText("Sybase"), true), 0u);
    EXPECT_STREQ(SourceKindTypeName(kSourceKindFileMaker), "FileMaker");
    // An unknown kind has no name at all: the result is a null pointer, which a caller must test
    // before using it as a string.
    EXPECT_EQ(SourceKindTypeName(0x7A7A7A7Au), nullptr);
}

}  // namespace
