// Dependencies of actions: the counted handles, the ordered set and the
// counting list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appfiles/Dependency.h"
#include "appfiles/QueryAction.h"
#include "objects/ObjectDependency.h"

namespace {

// Checks who owns a dependency and when it is deleted, through a subclass whose destructor raises
// the counter below. Handles take a reference when built or copied and release it when they go,
// while the set adds its own reference and the list takes over the caller's. The tests therefore
// compare reference counts and deletions after each handover. Equality and set order are pinned
// separately, because the set treats some dependencies as duplicates that IsEqual tells apart.
int g_deleted = 0;

// A data-source dependency that counts its deletions.
class CountedSource : public TDataSourceDependency {
public:
    CountedSource(const char* kind, const char* name)
        : TDataSourceDependency(CText(kind).ToFourCharCode(), CText(name))
    {
    }
    ~CountedSource() override { ++g_deleted; }
};

class DependencyTest : public ::testing::Test {
protected:
    // The counter outlives a single test, so it starts again from zero here; otherwise deletions
    // of an earlier test would be counted too.
    void SetUp() override { g_deleted = 0; }
};

TEST_F(DependencyTest, HandlesCountReferencesAndDeleteAtTheLastRelease)
{
    auto* dependency = new CountedSource("odbc", "Sales");
    {
        TDependencyHandle first(dependency);
        // A new dependency starts with one reference. The handle has already added its own, so
        // this release brings the count from 2 to 1; released before the handle existed, it would
        // delete the object.
        dependency->ReleaseReference();  // the creator's reference
        TDependencyHandle second(first);
        TDependencyHandle third = second;
        EXPECT_EQ(3u, dependency->GetReferenceCount());
        // Moving hands the reference over: the count stays at 3 and the source is left null, so
        // its destructor has nothing to release.
        TDependencyHandle moved(std::move(third));
        EXPECT_EQ(3u, dependency->GetReferenceCount());
        EXPECT_EQ(nullptr, third.Get());
        EXPECT_EQ(0, g_deleted);
    }
    EXPECT_EQ(1, g_deleted);

    TDependencyHandle none;
    TDependencyHandle copy(none);
    EXPECT_EQ(nullptr, copy.Get());
}

TEST_F(DependencyTest, EqualityOfKinds)
{
    TDataSourceDependency sales(FourCharCode("odbc"), CText("Sales"));
    TDataSourceDependency salesLower(FourCharCode("odbc"), CText("sALES"));
    TDataSourceDependency salesOracle(FourCharCode("oci "), CText("Sales"));
    TObjectDependency object(CText("Sales"), CText("first"));
    TObjectDependency objectOther(CText("SALES"), CText("second"));

    // Names compare without regard to letter case, but the kind code must match, and a data source
    // never equals an object of the same name in either direction.
    EXPECT_TRUE(sales.IsEqual(salesLower));
    EXPECT_FALSE(sales.IsEqual(salesOracle));
    EXPECT_FALSE(sales.IsEqual(object));
    EXPECT_FALSE(object.IsEqual(sales));
    EXPECT_TRUE(object.IsEqual(objectOther));  // the second text is not compared
    EXPECT_TRUE(sales.Check());
    EXPECT_FALSE(object.Check());
}

TEST_F(DependencyTest, SetKeepsOneEntryPerKindAndNameAcrossKinds)
{
    TDependencySet set;
    EXPECT_FALSE(set.Insert(nullptr));
    struct Add {
        TDependency* dependency;
        bool added;
    };
    const std::vector<Add> adds = {
        {new CountedSource("odbc", "Sales"), true},
        {new TObjectDependency(CText("Sales"), CText("x")), true},
        {new CountedSource("oci ", "SALES"), false},  // same place: kind code not ordered
        {new TObjectDependency(CText("Mailer"), CText("y")), true},
        {new CountedSource("odbc", ""), true},
        {new TObjectDependency(CText("mailer"), CText("z")), false},
        {new CountedSource("odbc", "Accounts"), true},
    };
    for (const Add& add : adds) {
        EXPECT_EQ(add.added, set.Insert(add.dependency)) << add.dependency->GetName().GetString();
        // The set holds its own reference to what it accepted, so accepted entries survive this
        // release, while a refused one is deleted by it. The name is read before the release for
        // that reason.
        add.dependency->ReleaseReference();
    }
    ASSERT_EQ(5u, set.GetCount());
    // Two of the CountedSources were refused and deleted with their last release.
    EXPECT_EQ(1, g_deleted);

    // Data sources come before objects, and within a kind the names ascend with the empty name
    // first. Sales appears twice because the two kinds are separate places.
    std::vector<std::string> order;
    for (const TDependencyHandle& handle : set)
        order.push_back(std::string(handle.Get()->IsObjectDependency() ? "obj:" : "ds:") +
                        handle.Get()->GetName().GetString());
    EXPECT_EQ((std::vector<std::string>{"ds:", "ds:Accounts", "ds:Sales", "obj:Mailer",
                                        "obj:Sales"}),
              order);
}

TEST_F(DependencyTest, NullHandlesAreNeverLess)
{
    TDataSourceDependency sales(FourCharCode("odbc"), CText("Sales"));
    // The dependency lives on the stack. Its initial reference is never released, so the handle's
    // release brings the count from 2 to 1 and does not try to delete it.
    TDependencyHandle a(&sales), none;
    EXPECT_FALSE(TDependencyHandle::IsLess(a, none));
    EXPECT_FALSE(TDependencyHandle::IsLess(none, a));
}

TEST_F(DependencyTest, ListCountsRepeatsAndOwnsWhatItTook)
{
    {
        TDependencyList list;
        auto* sales = new CountedSource("odbc", "Sales");
        // The list takes over the creator's reference, so an accepted dependency is not released
        // by the caller.
        EXPECT_EQ(1u, AddDependencyToList(list, sales));

        auto* salesAgain = new CountedSource("odbc", "sales");
        EXPECT_EQ(0u, AddDependencyToList(list, salesAgain));
        // The repeat is counted as one more reference on the element already held: 1 taken over
        // plus 1 for the repeat gives 2.
        EXPECT_EQ(2u, sales->GetReferenceCount());
        salesAgain->ReleaseReference();  // still the caller's
        EXPECT_EQ(1, g_deleted);

        // Same key, another kind: a separate element.
        EXPECT_EQ(1u, AddDependencyToList(list, new CountedSource("oci ", "Sales")));
        EXPECT_EQ(1u, AddDependencyToList(list, new TObjectDependency(CText("Sales"), CText())));
        ASSERT_EQ(3u, list.GetCount());
        EXPECT_EQ(sales, list.GetAt(0));

    }
    // The list gives up every reference it holds, absorbed additions too:
    // both CountedSources it kept are gone.
    EXPECT_EQ(3, g_deleted);
}

TEST_F(DependencyTest, ListLeavesOutsideReferencesAlone)
{
    auto* sales = new CountedSource("odbc", "Sales");
    {
        TDependencyList list;
        EXPECT_EQ(1u, AddDependencyToList(list, sales));
        // The count is now 2, the list's and this one. Destroying the list releases just its own
        // and leaves 1.
        sales->AddReference();  // a holder outside the list
    }
    EXPECT_EQ(0, g_deleted);
    EXPECT_EQ(1u, sales->GetReferenceCount());
    sales->ReleaseReference();
    EXPECT_EQ(1, g_deleted);
}

TEST_F(DependencyTest, PlainActionsAddNothing)
{
    TQuerySpecification action;
    TDependencySet set;
    TDependencyList list;
    EXPECT_EQ(0u, action.AddDependencies(set));
    EXPECT_EQ(0u, action.AddDependenciesCounted(list));
    EXPECT_EQ(0u, set.GetCount());
    EXPECT_EQ(0u, list.GetCount());
}

}  // namespace
