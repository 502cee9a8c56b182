/*
 * Tests a store that holds named variables grouped under keys: lookup, name counting, callbacks,
 * idle expiry, removal, stamps and walk order. Most tests set a StoreClock so that idle times are
 * exact, store through PutText or PutWithCallback, and read back copies with TextOf. An Events
 * object collects what the callbacks report, in order, so a test can compare the whole sequence.
 * Attach has to run before the first store if key creation is to be logged, and several tests
 * clear the log afterwards to look at removal alone. Reading a variable marks its key as used, so
 * the expiry tests check the outcome with KeyExists, which does not.
 */
#include "variables/VariableStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "support/StoreClock.h"
#include "variables/Variable.h"
#include "variables/VariableAttributes.h"

namespace {

using testsupport::StoreClock;

// Records every callback in the order it ran.
struct Events {
    std::vector<std::string> log;
    VariableStore* store = nullptr;
    // Sums, over all expired callbacks, how many variables the key still held at that moment. A
    // total above zero shows that the callback ran before the variables were taken out.
    uint32_t variablesSeenOnExpiry = 0;
};

void OnKeyCreated(void* context, const char* key, VariableStore*)
{
    static_cast<Events*>(context)->log.push_back(std::string("created ") + key);
}

void OnKeyExpired(void* context, const char* key, VariableStore* store)
{
    auto* events = static_cast<Events*>(context);
    events->log.push_back(std::string("expired ") + key);
    // Asks the store from inside its own callback, so the key must still be found at this point.
    events->variablesSeenOnExpiry += store->CountKeyVariables(key);
}

void OnRelease(void* context, Variable* variable, VariableStore*)
{
    // The context here is the one given to the variable's SetReleaseCallback, not one of the
    // store's two contexts.
    static_cast<Events*>(context)->log.push_back("release " + std::string(variable->Name().GetString()));
}

// Sets the key callbacks only. Release callbacks belong to single variables and are set in
// PutWithCallback. The store is given the address of events, so events must still be alive
// whenever a callback can run.
void Attach(VariableStore& store, Events& events)
{
    store.keyCreatedCallback = &OnKeyCreated;
    store.keyCreatedContext = &events;
    store.keyExpiredCallback = &OnKeyExpired;
    store.keyExpiredContext = &events;
}

int32_t PutText(VariableStore& store, const char* name, const char* key, const std::string& text,
                uint32_t flags = 0)
{
    // The size goes along with the pointer, so the text needs no terminator and its length is
    // exactly what the store counts.
    return store.SetScalarData(nullptr, name, key, text.data(), static_cast<uint32_t>(text.size()),
                               flags, nullptr);
}

// Stores a scalar whose release callback logs into events.
void PutWithCallback(VariableStore& store, const char* name, const char* key, Events& events,
                     uint32_t flags = 0)
{
    // This scalar ends with the function, so what the store keeps is a copy. Flags and callback
    // must be set before SetVariable, or the copy would lack them.
    Scalar value(name, key, nullptr, "v", 1);
    value.SetFlags(flags);
    value.SetReleaseCallback(&OnRelease, &events);
    ASSERT_EQ(kStoreDone, store.SetVariable(nullptr, name, key, &value));
}

std::string TextOf(VariableStore& store, const char* name, const char* key)
{
    std::unique_ptr<Variable> copy;
    if (!store.GetVariable(name, key, &copy) || copy == nullptr || copy->GetType() != VARIABLE_TYPE_SCALAR)
        return "<none>";
    auto* scalar = static_cast<Scalar*>(copy.get());
    const char* data = scalar->GetData();
    return data == nullptr ? std::string() : std::string(data, scalar->GetDataSize());
}

TEST(VariableStoreKeys, KeysAndNamesIgnoreLetterCase)
{
    StoreClock clock(100);
    VariableHeapStore store(1800);
    ASSERT_EQ(kStoreDone, PutText(store, "Total", "User1", "12"));
    // The second store differs from the first only in letter case, so it replaces the value: both
    // counts stay at 1 and "13" is read back.
    ASSERT_EQ(kStoreDone, PutText(store, "TOTAL", "USER1", "13"));
    EXPECT_EQ(1u, store.CountKeys());
    EXPECT_EQ(1u, store.CountVariables());
    EXPECT_EQ("13", TextOf(store, "total", "user1"));
    EXPECT_TRUE(store.KeyExists("uSeR1"));
}

// A new name under a key that exists already is the commonest store of all
// (a request's local variables after its first); it keeps everything any
// other store keeps: flags, attributes, a fresh stamp, the watched and
// counted names, and no second run of the key's callback.
TEST(VariableStoreKeys, ANewNameInAKnownKeyIsKeptLikeAnyOther)
{
    StoreClock clock(100);
    VariableHeapStore store(1800);
    Events events;
    Attach(store, events);
    const int32_t watch = store.WatchName("debugMode");
    ASSERT_EQ(kStoreDone, PutText(store, "first", "k", "1"));
    // Asking for the number also draws it, so anything stored from here on carries a higher stamp.
    const uint32_t before = store.NextSequenceNumber();

    CookieVariableAttributes cookie;
    cookie.SetPath("/shop");
    ASSERT_EQ(kStoreDone, store.SetScalarData(nullptr, "Second", "k", "two", 3, VAR_TRANSIENT, &cookie));
    ASSERT_EQ(kStoreDone, PutText(store, "DebugMode", "K", "ForceOn"));
    // 39 characters is the longest name kept whole, so this one fills the space without being cut.
    const std::string longest(39, 'n');
    ASSERT_EQ(kStoreDone, PutText(store, longest.c_str(), "k", "full"));

    // Four variables were stored, one of them under "K", yet the key was created once.
    EXPECT_EQ(std::vector<std::string>{"created k"}, events.log);
    EXPECT_EQ(4u, store.CountKeyVariables("k"));
    EXPECT_EQ("two", TextOf(store, "second", "k"));
    EXPECT_EQ("full", TextOf(store, longest.c_str(), "k"));
    EXPECT_TRUE(store.HasNamed(watch));
    EXPECT_TRUE(store.MayHaveNameOutside("DEBUGMODE"));

    std::unique_ptr<Variable> copy;
    ASSERT_TRUE(store.GetVariable("SECOND", "k", &copy));
    EXPECT_EQ(uint32_t{VAR_TRANSIENT}, copy->GetFlags());
    EXPECT_GT(copy->GetStamp(), before);
    // The copy's attributes keep their concrete type, so the cookie path can be read through the
    // cast.
    auto* attributes = dynamic_cast<CookieVariableAttributes*>(copy->GetAttributes());
    ASSERT_NE(nullptr, attributes);
    EXPECT_STREQ("/shop", attributes->GetPath().GetString());

    // Second is the one variable stored with this flag, which shows that the flag reached the
    // store.
    store.DeleteByFlags(VAR_TRANSIENT);
    EXPECT_EQ("<none>", TextOf(store, "second", "k"));
    EXPECT_TRUE(store.DeleteVariable("debugmode", "k"));
    EXPECT_FALSE(store.HasNamed(watch));
}

// A watched name is known to exist exactly while some key holds a variable
// of that name: every way in and out counts, and a second variable of the
// name keeps it present until the last one goes.
TEST(VariableStoreKeys, WatchedNamesFollowEveryWayInAndOut)
{
    StoreClock clock(100);
    VariableHeapStore store(1800);
    // Stored before WatchName, so starting a watch has to take in the variables already there.
    ASSERT_EQ(kStoreDone, PutText(store, "DEBUGMODE", "before", "ForceOn"));
    const int32_t watch = store.WatchName("debugMode");
    const int32_t other = store.WatchName("logToResults");
    ASSERT_GE(watch, 0);
    EXPECT_TRUE(store.HasNamed(watch));  // present before the watch began
    EXPECT_FALSE(store.HasNamed(other));

    ASSERT_EQ(kStoreDone, PutText(store, "debugmode", "u1", "x"));
    // If a replacement were counted as an addition, the name would still seem present after the
    // last removal. Counted rightly, the number goes 1, 2, 2, then 1 after DeleteVariable and 0
    // after DeleteKey.
    ASSERT_EQ(kStoreDone, PutText(store, "debugMode", "u1", "y"));  // replaced, not added
    EXPECT_TRUE(store.DeleteVariable("DebugMode", "before"));
    EXPECT_TRUE(store.HasNamed(watch));  // u1 still holds one
    EXPECT_TRUE(store.DeleteKey("U1"));
    EXPECT_FALSE(store.HasNamed(watch));

    ASSERT_EQ(kStoreDone, PutText(store, "logToResults", "u2", "true", VAR_TRANSIENT));
    EXPECT_TRUE(store.HasNamed(other));
    store.DeleteByFlags(VAR_TRANSIENT);
    EXPECT_FALSE(store.HasNamed(other));
    // For an index that stands for no watch the answer is yes, which sends the caller to the real
    // lookup and cannot hide a variable.
    EXPECT_TRUE(store.HasNamed(-1));  // an unwatched name must be looked up

    // A watch may leave one key out (where the caller reads the name itself).
    ASSERT_EQ(kStoreDone, PutText(store, "Switch", "system", "on"));
    const int32_t outside = store.WatchName("switch", "SYSTEM");
    EXPECT_FALSE(store.HasNamed(outside));
    ASSERT_EQ(kStoreDone, PutText(store, "switch", "u3", "off"));
    EXPECT_TRUE(store.HasNamed(outside));
    EXPECT_TRUE(store.DeleteVariable("switch", "u3"));
    // The variable under the left-out key was not counted on the way in, so its removal must not
    // be counted on the way out.
    EXPECT_TRUE(store.DeleteKey("system"));
    EXPECT_FALSE(store.HasNamed(outside));
}

// The name counts may only err towards "maybe": a name held under any
// counted key, whatever its letter case, subscript or length past the cut,
// is always reported, through every way in and out.
TEST(VariableStoreKeys, NameCountsNeverMissANameOutsideTheUncountedKey)
{
    StoreClock clock(100);
    VariableHeapStore store(1800);
    ASSERT_EQ(kStoreDone, PutText(store, "decimalChar", "system", ","));
    ASSERT_EQ(kStoreDone, PutText(store, "early", "u0", "1"));
    // Both variables are in the store already, so setting the key has to recount what is there:
    // decimalChar drops out and early stays.
    store.SetUncountedKey("SYSTEM");
    // A no is binding, since a caller may skip the lookup on it. A yes just means that the lookup
    // is needed.
    EXPECT_FALSE(store.MayHaveNameOutside("DECIMALCHAR"));  // only the uncounted key has it
    EXPECT_TRUE(store.MayHaveNameOutside("Early"));         // counted by the walk

    ASSERT_EQ(kStoreDone, PutText(store, "decimalchar", "u1", "."));
    // The subscript is left out of the comparison, so the plain stored name answers for it.
    EXPECT_TRUE(store.MayHaveNameOutside("decimalChar[1,1]"));
    ASSERT_EQ(kStoreDone, PutText(store, "decimalChar", "u1", ";"));  // replaced, not added
    EXPECT_TRUE(store.DeleteVariable("DecimalChar", "U1"));
    EXPECT_FALSE(store.MayHaveNameOutside("decimalChar"));

    const std::string longName(60, 'n');  // stored cut to 39 characters
    ASSERT_EQ(kStoreDone, PutText(store, longName.c_str(), "u2", "x", VAR_TRANSIENT));
    // Both texts come down to the same 39 letters, so the differing tail must not turn the answer
    // into a no.
    EXPECT_TRUE(store.MayHaveNameOutside((longName.substr(0, 39) + "tail").c_str()));
    store.DeleteByFlags(VAR_TRANSIENT);
    EXPECT_FALSE(store.MayHaveNameOutside(longName.c_str()));

    ASSERT_EQ(kStoreDone, PutText(store, "thousandsChar", "u3", "'"));
    EXPECT_TRUE(store.DeleteKey("u3"));
    EXPECT_FALSE(store.MayHaveNameOutside("thousandsChar"));
    // Key u0 was last used at 100, so at 3700 it has been idle longer than its 1800 seconds.
    // Expiry has to count its names out just as a direct removal does.
    clock.Advance(3600);
    EXPECT_TRUE(store.ExpireKeys());
    EXPECT_FALSE(store.MayHaveNameOutside("early"));  // expired with its key
}

// Every way a variable under the uncounted key changes is counted, so that
// a reading kept from there is never stale; changes elsewhere are not.
TEST(VariableStoreKeys, EveryChangeUnderTheUncountedKeyIsCounted)
{
    StoreClock clock(100);
    VariableHeapStore store(-1);
    store.SetUncountedKey("system");
    std::unique_ptr<Variable> array;
    std::unique_ptr<Variable> scalar;
    // The entries run in this order and build on each other: the array made in the fourth is
    // changed by the next three, and once mode is removed the grid is still there for the key
    // removal to count.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"new scalar", [&] { PutText(store, "mode", "system", "on"); }},
        {"replaced in place", [&] { PutText(store, "MODE", "SYSTEM", "off"); }},
        {"value set", [&] {
             // The change is made through a copy: SetValue takes what GetVariable handed out and
             // has to count a change to the stored variable.
             ASSERT_TRUE(store.GetVariable("mode", "system", &scalar));
             ASSERT_TRUE(store.SetValue(scalar.get(), "x", 1));
         }},
        {"array made", [&] { ASSERT_TRUE(store.CreateArray(&array, "grid", "system", 1, 1)); }},
        {"cell set", [&] { ASSERT_EQ(kStoreDone, store.SetArrayCell(array.get(), 1, 1, "c", 1)); }},
        {"row added", [&] { ASSERT_TRUE(store.AddArrayRow(array.get())); }},
        {"column added", [&] { ASSERT_TRUE(store.AddArrayColumn(array.get())); }},
        {"removed", [&] { ASSERT_TRUE(store.DeleteVariable("mode", "system")); }},
        {"key removed", [&] { ASSERT_TRUE(store.DeleteKey("system")); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        const uint64_t before = store.UncountedKeyChanges();
        change();
        // The number has to rise but not by a fixed step, so an operation may count more than one
        // change.
        EXPECT_GT(store.UncountedKeyChanges(), before);
    }
    // Adding, replacing and removing under another key must leave the number exactly where it was.
    const uint64_t before = store.UncountedKeyChanges();
    PutText(store, "mode", "u1", "on");
    PutText(store, "mode", "u1", "off");
    store.DeleteKey("u1");
    EXPECT_EQ(before, store.UncountedKeyChanges());
}

TEST(VariableStoreKeys, RememberedMissNeverHidesALaterInsertion)
{
    StoreClock clock(100);
    VariableHeapStore store(1800);
    // Asked three times while missing: the cache remembers the miss.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(store.KeyExists("late"));
        EXPECT_FALSE(store.VariableExists("x", "late"));
    }
    // Creates the key through another name, so the remembered miss for the key has to go while x
    // itself is still missing.
    ASSERT_EQ(kStoreDone, PutText(store, "y", "late", "1"));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(store.VariableExists("x", "late"));
    // Now the key exists and the miss for x has been asked for repeatedly; the insertion must drop
    // it.
    ASSERT_EQ(kStoreDone, PutText(store, "x", "late", "2"));
    EXPECT_TRUE(store.KeyExists("late"));
    EXPECT_EQ("2", TextOf(store, "x", "late"));
    EXPECT_EQ("1", TextOf(store, "y", "late"));
    // A stale miss on the key could have led to a second "late" key; there must be one holding
    // both names.
    EXPECT_EQ(1u, store.CountKeys());

    // A removal forgets the cached element, and storing again finds it.
    ASSERT_TRUE(store.DeleteVariable("x", "late"));
    EXPECT_FALSE(store.VariableExists("x", "late"));
    // Asked twice on purpose, so that the miss can be remembered again before x comes back.
    EXPECT_FALSE(store.VariableExists("x", "late"));
    ASSERT_EQ(kStoreDone, PutText(store, "x", "late", "3"));
    EXPECT_EQ("3", TextOf(store, "x", "late"));
    ASSERT_TRUE(store.DeleteKey("late"));
    EXPECT_FALSE(store.KeyExists("late"));
    // After DeleteKey the name has to go into a newly made key, so nothing cached for the old one
    // may be used.
    ASSERT_EQ(kStoreDone, PutText(store, "x", "late", "4"));
    EXPECT_EQ("4", TextOf(store, "x", "late"));
}

TEST(VariableStoreKeys, LongKeysAndNamesAreCutTheSameWayEverywhere)
{
    StoreClock clock(100);
    VariableHeapStore store(1800);
    const std::string key(120, 'k');
    // 43 characters, of which the store keeps 39; the key of 120 is kept to 99.
    const std::string name = std::string(39, 'n') + "tail";
    ASSERT_EQ(kStoreDone, PutText(store, name.c_str(), key.c_str(), "v"));
    EXPECT_EQ("v", TextOf(store, name.c_str(), key.c_str()));
    // The full and the cut texts lead to the same variable, so each operation has to cut before it
    // compares.
    EXPECT_EQ("v", TextOf(store, name.substr(0, 39).c_str(), key.substr(0, 99).c_str()));
    EXPECT_TRUE(store.KeyExists(key.c_str()));
    EXPECT_TRUE(store.DeleteVariable(name.c_str(), key.c_str()));
    EXPECT_TRUE(store.DeleteKey(key.c_str()));
    EXPECT_EQ(0u, store.CountKeys());
}

TEST(VariableStoreKeys, KeyTimeoutsAndCreationCallback)
{
    StoreClock clock(100);
    VariableHeapStore store(1800);
    Events events;
    Attach(store, events);

    // A missing key and a key without its own time-out both give -1, so this value cannot tell
    // them apart.
    EXPECT_EQ(-1, store.GetKeyTimeout("missing"));
    ASSERT_EQ(kStoreDone, PutText(store, "a", "k1", "1"));
    ASSERT_EQ(kStoreDone, PutText(store, "b", "k1", "2"));
    EXPECT_EQ(-1, store.GetKeyTimeout("k1"));  // never set: the store's default
    EXPECT_TRUE(store.SetKeyTimeout("k1", 120));
    EXPECT_EQ(120, store.GetKeyTimeout("K1"));

    EXPECT_TRUE(store.SetKeyTimeout("k2", 60));  // creates the key
    EXPECT_EQ(60, store.GetKeyTimeout("k2"));
    // The key exists without any variable, and making it this way runs the creation callback like
    // any other.
    EXPECT_EQ(0u, store.CountKeyVariables("k2"));
    EXPECT_EQ((std::vector<std::string>{"created k1", "created k2"}), events.log);
}

// What the server's key-created handler does: store a variable into the new
// key and set its time-out, from inside the callback.
void StoreIntoNewKey(void* context, const char* key, VariableStore* store)
{
    ++*static_cast<int*>(context);
    // The key must already be findable when the callback runs. If this store made the key again,
    // the callback would call itself without end.
    store->SetScalarData(nullptr, "variableTimeout", key, "30", 2, 0, nullptr);
    store->SetKeyTimeout(key, 1800);
}

TEST(VariableStoreKeys, CreationCallbackMayStoreIntoTheNewKey)
{
    StoreClock clock(100);
    VariableHeapStore store(-1);
    int calls = 0;
    store.keyCreatedCallback = &StoreIntoNewKey;
    store.keyCreatedContext = &calls;
    ASSERT_EQ(kStoreDone, PutText(store, "x", "user", "1"));
    EXPECT_EQ(1, calls);
    // The callback's variable goes in first and the caller's x after it, both into the same key.
    EXPECT_EQ(2u, store.CountKeyVariables("user"));
    EXPECT_EQ("30", TextOf(store, "variableTimeout", "user"));
    EXPECT_EQ("1", TextOf(store, "x", "user"));
    EXPECT_EQ(1800, store.GetKeyTimeout("user"));

    // SetKeyTimeout on a new key: the given value wins over the callback's.
    EXPECT_TRUE(store.SetKeyTimeout("other", 60));
    EXPECT_EQ(2, calls);
    EXPECT_EQ(60, store.GetKeyTimeout("other"));
}

// A variable the store takes as it is keeps the store's cut of its name and
// key, and one whose cut name carries a subscript is refused before any key
// is made for it.
TEST(VariableStoreKeys, AnOwnedVariableIsStoredUnderItsCutTexts)
{
    StoreClock clock(100);
    VariableHeapStore store(1800);
    Events events;
    Attach(store, events);
    struct Case {
        std::string name;
        std::string key;
        bool stored;
        std::string storedName;
    };
    // The cut comes before the subscript check. In the third case 39 letters and "[1]" make 42
    // characters, and the cut to 39 removes the subscript. "a[1]" is short enough to keep its
    // subscript and is refused.
    const Case cases[] = {
        {"plain", "k1", true, "plain"},
        {std::string(60, 'n'), std::string(120, 'k'), true, std::string(39, 'n')},
        {std::string(39, 'c') + "[1]", "k2", true, std::string(39, 'c')},  // the subscript is cut off
        {"a[1]", "k3", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that the log's size counts this case's key creation alone.
        events.log.clear();
        auto variable = std::make_unique<Scalar>(c.name.c_str(), c.key.c_str(), nullptr, "v", 1);
        // Ownership passes to the store here, so the checks below fetch the variable again with
        // Find.
        EXPECT_EQ(c.stored, store.StoreOwned(std::move(variable)));
        const std::string key = c.key.substr(0, kScopeKeyMax);
        EXPECT_EQ(c.stored, store.KeyExists(key.c_str()));
        // A refused variable leaves no creation event, which shows that the refusal comes before
        // any key is made.
        EXPECT_EQ(c.stored ? 1u : 0u, events.log.size());  // the key's creation
        if (!c.stored)
            continue;
        // Find gives the store's own object and not a copy, so the test must neither free it nor
        // use it once the variable is removed.
        const Variable* stored = store.Find(c.storedName.c_str(), key.c_str());
        ASSERT_NE(nullptr, stored);
        EXPECT_EQ(c.storedName, stored->Name().GetString());
        EXPECT_EQ(key, stored->UserRef().GetString());
        EXPECT_EQ(&store, stored->GetStore());
    }
}

// A request's local scope through a search: the result set made as an array
// in a new key whose creation callback stores its setting (and reads its
// copy back), the array filled through its copy and stored over itself, its
// first row stored under a second name, and the key purged at the end.
// Stamps follow the order they were drawn in, each change is counted and
// each callback runs once, in order.
void CreateWithSetting(void* context, const char* key, VariableStore* store)
{
    OnKeyCreated(context, key, store);
    // The scalar names "system" as its key but is stored under the new key. The logged line shows
    // that the copy handed back carries the key it was stored under.
    Scalar setting("variableTimeout", "system", nullptr, "30", 2);
    std::unique_ptr<Variable> copy;
    store->SetVariable(&copy, "variableTimeout", key, &setting);
    // Logs the stamp as seen inside the callback, so the test can show that the setting draws its
    // number before the array does.
    static_cast<Events*>(context)->log.push_back(
        "setting " + std::string(copy->Name().GetString()) + " " + copy->UserRef().GetString() +
        " stamp " + std::to_string(copy->GetStamp()));
    store->SetKeyTimeout(key, 1800);
}

TEST(VariableStoreKeys, ARequestScopeThroughASearchStampsCountsAndCallsInOrder)
{
    StoreClock clock(100);
    VariableHeapStore store(-1);
    Events events;
    Attach(store, events);
    store.keyCreatedCallback = &CreateWithSetting;
    const char* key = "__Local7";
    store.SetUncountedKey(key);  // its changes are counted from here
    // The call uses up a number, so the one after it is the first that the store will draw for
    // this scope.
    const uint32_t first = store.NextSequenceNumber() + 1;
    const uint64_t changes = store.UncountedKeyChanges();

    std::unique_ptr<Variable> fresh;
    ASSERT_TRUE(store.CreateArray(&fresh, "resultSet", key, 0, 0));
    ASSERT_TRUE(IsArray(fresh.get()));
    // The callback's setting takes first, the array takes first + 1 on being stored and first + 2
    // as its making ends. The copy and the stored array must agree on the last one.
    EXPECT_EQ(first + 2, fresh->GetStamp());  // drawn once more as the array was made
    EXPECT_EQ(first + 2, store.Find("resultSet", key)->GetStamp());
    EXPECT_STREQ("resultSet", fresh->Name().GetString());
    EXPECT_STREQ(key, fresh->UserRef().GetString());
    EXPECT_EQ(&store, fresh->GetStore());
    // The array's second stamp is not counted as a further change.
    EXPECT_EQ(changes + 2, store.UncountedKeyChanges());  // the setting and the array
    EXPECT_EQ(1800, store.GetKeyTimeout(key));

    auto* filled = static_cast<Array*>(fresh.get());
    // The bounds are set first and Resize follows, before any cell is written.
    filled->SetLastRow(2);
    filled->SetLastCol(1);
    filled->Resize();
    filled->SetCellData(1, 1, "r1", 2);
    filled->SetCellData(2, 1, "r2", 2);
    EXPECT_EQ(0, static_cast<Array*>(store.Find("resultSet", key))->GetLastRow());  // the copy's own
    // Storing the filled copy over the empty array is a replacement: one more stamp, first + 3,
    // and one more change, the third.
    ASSERT_EQ(kStoreDone, store.SetVariable(nullptr, "resultSet", key, filled));
    auto* stored = static_cast<Array*>(store.Find("resultSet", key));
    EXPECT_EQ(2, stored->GetLastRow());
    EXPECT_STREQ("r2", stored->GetCellData(2, 1));
    EXPECT_EQ(first + 3, stored->GetStamp());

    Array firstRow(*filled, 1, -1);
    // The new array is made from resultSet, so it is given its own name before it is stored.
    firstRow.SetName("resultRow");
    std::unique_ptr<Variable> rowCopy;
    ASSERT_EQ(kStoreDone, store.SetVariable(&rowCopy, "resultRow", key, &firstRow));
    ASSERT_TRUE(IsArray(rowCopy.get()));
    EXPECT_EQ(first + 4, rowCopy->GetStamp());
    EXPECT_EQ(first + 4, store.Find("resultRow", key)->GetStamp());
    EXPECT_STREQ("r1", static_cast<Array*>(rowCopy.get())->GetCellData(1, 1));
    EXPECT_EQ(changes + 4, store.UncountedKeyChanges());
    // The setting, resultSet and resultRow.
    EXPECT_EQ(3u, store.CountKeyVariables(key));

    ASSERT_TRUE(store.DeleteKey(key));
    EXPECT_EQ(changes + 7, store.UncountedKeyChanges());  // each of the three removed
    EXPECT_EQ(0u, store.CountKeys());
    EXPECT_EQ(3u, events.variablesSeenOnExpiry);
    // The row drew first + 4 and the removals drew nothing. This call draws a number itself, so it
    // has to come after the stamp checks.
    EXPECT_EQ(first + 5, store.NextSequenceNumber());
    EXPECT_EQ((std::vector<std::string>{"created __Local7",
                                        "setting variableTimeout __Local7 stamp " + std::to_string(first),
                                        "expired __Local7"}),
              events.log);
}

// One row of the expiry table: times are in seconds, and idle is how long the clock moves on after
// the key's last use. The -2 in keyTimeout is the table's own mark and is not passed to the store,
// unlike -1, 0 and -5, which are real settings.
struct ExpiryCase {
    const char* what;
    int32_t storeDefault;
    int32_t keyTimeout;  // -2: leave unset
    int64_t idle;
    bool removed;
};

TEST(VariableStoreExpiry, KeyIsRemovedOnceIdleForItsTimeout)
{
    // A key goes once its idle time reaches the time-out, so 1800 is removed and 1799 is kept. A
    // key's own -1 falls back to the store's default; 0 or another negative value means no expiry,
    // even where the default is 1800.
    const ExpiryCase cases[] = {
        {"default, one second short", 1800, -2, 1799, false},
        {"default, exactly reached", 1800, -2, 1800, true},
        {"default, well past", 1800, -2, 100000, true},
        {"permanent store default", -1, -2, 10000000, false},
        {"store default 0", 0, -2, 10000000, false},
        {"own timeout -1 means default", 1800, -1, 1800, true},
        {"own timeout 0 never expires", 1800, 0, 10000000, false},
        {"other negative never expires", 1800, -5, 10000000, false},
        {"own timeout shorter", 1800, 60, 60, true},
        {"own timeout longer", 60, 1800, 1799, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own clock, store and log, so no idle time carries over.
        StoreClock clock(5000);
        VariableHeapStore store(c.storeDefault);
        Events events;
        Attach(store, events);
        ASSERT_EQ(kStoreDone, PutText(store, "x", "k", "1"));
        if (c.keyTimeout != -2)
            store.SetKeyTimeout("k", c.keyTimeout);
        clock.Advance(c.idle);
        // The pass reports success even when no key was due.
        EXPECT_TRUE(store.ExpireKeys());
        EXPECT_EQ(!c.removed, store.KeyExists("k"));
        EXPECT_EQ(c.removed ? 1u : 0u, static_cast<uint32_t>(std::count(
                                             events.log.begin(), events.log.end(), "expired k")));
    }
}

TEST(VariableStoreExpiry, KeyMadeBySetKeyTimeoutAloneCountsFromClockZero)
{
    // A key made without a variable has its last use at 0. At 59 it has been idle 59 seconds and
    // stays; at 60 it reaches its time-out and goes, although it was made just one second before.
    StoreClock clock(59);
    VariableHeapStore store(1800);
    store.SetKeyTimeout("k", 60);
    store.ExpireKeys();
    EXPECT_TRUE(store.KeyExists("k"));
    clock.Set(60);
    store.ExpireKeys();
    EXPECT_FALSE(store.KeyExists("k"));

    // Touched before the pass, it keeps its full time-out.
    store.SetKeyTimeout("t", 60);
    clock.Set(1000);
    // Without this touch the key would count as idle since 0 and go in the next pass. With it, the
    // pass at 1059 sees 59 idle seconds.
    EXPECT_TRUE(store.TouchKey("t"));
    clock.Set(1059);
    store.ExpireKeys();
    EXPECT_TRUE(store.KeyExists("t"));
    // Touching a missing key reports false; unlike SetKeyTimeout, it does not create the key.
    EXPECT_FALSE(store.TouchKey("missing"));
}

TEST(VariableStoreExpiry, OnlyStoresAndFindsMarkAKeyUsed)
{
    // Each operation runs 1000 seconds after the key was made; 800 seconds
    // later the key has been idle 1800 seconds unless the operation used it.
    struct Case {
        const char* what;
        // A plain function pointer is enough, as none of the lambdas below captures anything.
        void (*run)(VariableStore&);
        bool marksUsed;
    };
    // The key is made at 10000, the operation runs at 11000 and the pass at 11800. Measured from
    // the making, the idle time is 1800 and the key goes; measured from an operation that marks it
    // used, it is 800 and the key stays.
    const Case cases[] = {
        {"GetVariable", [](VariableStore& s) { std::unique_ptr<Variable> c; s.GetVariable("x", "k", &c); }, true},
        {"VariableExists", [](VariableStore& s) { s.VariableExists("x", "k"); }, true},
        {"store a variable", [](VariableStore& s) { PutText(s, "y", "k", "2"); }, true},
        {"TouchKey", [](VariableStore& s) { s.TouchKey("k"); }, true},
        {"GetVariable of a missing name", [](VariableStore& s) { s.GetVariable("none", "k", nullptr); }, false},
        {"KeyExists", [](VariableStore& s) { s.KeyExists("k"); }, false},
        {"GetKeyTimeout", [](VariableStore& s) { s.GetKeyTimeout("k"); }, false},
        {"SetKeyTimeout", [](VariableStore& s) { s.SetKeyTimeout("k", -1); }, false},
        {"CountKeyVariables", [](VariableStore& s) { s.CountKeyVariables("k"); }, false},
        {"GetVariableByIndex", [](VariableStore& s) { s.GetVariableByIndex(1, "k", nullptr); }, false},
        {"DeleteVariable", [](VariableStore& s) { s.DeleteVariable("x", "k"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreClock clock(10000);
        VariableHeapStore store(1800);
        ASSERT_EQ(kStoreDone, PutText(store, "x", "k", "1"));
        clock.Advance(1000);
        c.run(store);
        clock.Advance(800);
        store.ExpireKeys();
        EXPECT_EQ(c.marksUsed, store.KeyExists("k"));
    }
}

TEST(VariableStoreExpiry, PassRemovesEveryIdleKeyOfABucketAndKeepsTheRest)
{
    StoreClock clock(1000);
    VariableHeapStore store(100);
    Events events;
    Attach(store, events);
    // Enough keys that buckets hold several, idle and busy ones mixed.
    std::vector<std::string> keys;
    for (int i = 0; i < 40; ++i)
        keys.push_back("key" + std::to_string(i));
    for (const auto& key : keys)
        PutWithCallback(store, "v", key.c_str(), events);
    clock.Advance(50);
    // Every third key is used again at 1050. At 1100 those have been idle 50 seconds and the
    // others 100, which is the store's time-out.
    for (size_t i = 0; i < keys.size(); i += 3)
        store.TouchKey(keys[i].c_str());
    clock.Advance(50);
    // Drops the 40 creation entries, so the log holds the events of the pass alone.
    events.log.clear();
    store.ExpireKeys();

    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(i % 3 == 0, store.KeyExists(keys[i].c_str())) << keys[i];
    size_t expired = 0;
    for (size_t i = 0; i < events.log.size(); ++i)
        if (events.log[i].rfind("expired ", 0) == 0) {
            ++expired;
            // Each key's callback comes first, then its variable's release.
            ASSERT_LT(i + 1, events.log.size());
            EXPECT_EQ("release v", events.log[i + 1]);
        }
    // Of 40 keys, (40 + 2) / 3 = 14 were touched, at indexes 0, 3 and so on up to 39, which leaves
    // 26 expired.
    EXPECT_EQ(keys.size() - (keys.size() + 2) / 3, expired);
    // Two entries for each expired key and nothing else: 52 in all.
    EXPECT_EQ(2 * expired, events.log.size());
    EXPECT_EQ(expired, events.variablesSeenOnExpiry);  // variables still present during the callback
}

TEST(VariableStoreExpiry, ClockFarPastThirtyTwoBitsStillComparesBySignedDifference)
{
    // 2^32 store seconds and more: a 32-bit word would have wrapped.
    const int64_t start = (int64_t{1} << 32) + 10;
    StoreClock clock(start);
    VariableHeapStore store(1800);
    ASSERT_EQ(kStoreDone, PutText(store, "x", "k", "1"));
    // The limit lies at the same place as with a small clock: idle 1799 stays and 1800 goes.
    clock.Advance(1799);
    store.ExpireKeys();
    EXPECT_TRUE(store.KeyExists("k"));
    clock.Advance(1);
    store.ExpireKeys();
    EXPECT_FALSE(store.KeyExists("k"));
}

TEST(VariableStoreRemoval, DeleteKeyRunsKeyCallbackOnceThenEachRelease)
{
    StoreClock clock(100);
    VariableHeapStore store(1800);
    Events events;
    Attach(store, events);
    PutWithCallback(store, "a", "k", events);
    PutWithCallback(store, "b", "k", events);
    // The same name under another key, which the removal must leave alone.
    PutWithCallback(store, "a", "other", events);
    events.log.clear();

    EXPECT_TRUE(store.DeleteKey("K"));
    ASSERT_EQ(3u, events.log.size());
    EXPECT_EQ("expired K", events.log[0]);  // the caller's key text
    EXPECT_EQ(2u, events.variablesSeenOnExpiry);
    // The releases are sorted first, since the order among one key's variables is not part of what
    // is checked.
    std::vector<std::string> releases(events.log.begin() + 1, events.log.end());
    std::sort(releases.begin(), releases.end());
    EXPECT_EQ((std::vector<std::string>{"release a", "release b"}), releases);
    EXPECT_FALSE(store.KeyExists("k"));
    EXPECT_TRUE(store.KeyExists("other"));

    events.log.clear();
    // Removing a key that is gone reports false and must not run the key callback.
    EXPECT_FALSE(store.DeleteKey("k"));
    EXPECT_TRUE(events.log.empty());
}

TEST(VariableStoreRemoval, DeleteVariableRunsReleaseOnce)
{
    StoreClock clock(100);
    VariableHeapStore store(1800);
    // Attach is not called, so key events stay out of the log and a single release entry can be
    // compared as a whole.
    Events events;
    PutWithCallback(store, "a", "k", events);
    EXPECT_FALSE(store.DeleteVariable("a", "missing"));
    EXPECT_FALSE(store.DeleteVariable("b", "k"));
    EXPECT_FALSE(store.DeleteVariable("a[1,1]", "k"));  // names are used without subscript handling
    EXPECT_TRUE(events.log.empty());
    EXPECT_TRUE(store.DeleteVariable("A", "k"));
    EXPECT_EQ((std::vector<std::string>{"release a"}), events.log);
    EXPECT_FALSE(store.VariableExists("a", "k"));
    EXPECT_TRUE(store.KeyExists("k"));  // an emptied key stays
}

// Attributes that count their living copies: they go with their variable.
struct CountedAttributes : VariableAttributes {
    static inline int alive = 0;
    CountedAttributes() { ++alive; }
    // Copies are counted too. Without this, each destroyed copy would lower the number without
    // having raised it.
    CountedAttributes(const CountedAttributes& other) : VariableAttributes(other) { ++alive; }
    ~CountedAttributes() override { --alive; }
    VariableAttributes* Clone() const override { return new CountedAttributes(*this); }
};

TEST(VariableStoreRemoval, RetiredVariablesAreFreedWhenTheOutermostScopeEnds)
{
    VariableHeapStore store(-1);
    Events events;
    // The scalar and its attributes are local to this lambda, so after it returns the one instance
    // still alive belongs to the stored variable.
    auto put = [&] {
        Scalar value("a", "k", nullptr, "v", 1);
        const CountedAttributes attributes;
        value.SetAttributes(&attributes);
        value.SetReleaseCallback(&OnRelease, &events);
        ASSERT_EQ(kStoreDone, store.SetVariable(nullptr, "a", "k", &value));
    };
    put();
    ASSERT_EQ(1, CountedAttributes::alive);
    {
        // While such an object lives, removed variables are held back instead of freed. Scopes may
        // nest: the end of the inner one frees nothing, so pointers taken under the outer one stay
        // valid until that ends.
        RetiredVariables outer;
        {
            RetiredVariables inner;
            EXPECT_TRUE(store.DeleteKey("k"));
        }
        // Released and out of the store at once; freed only now.
        EXPECT_EQ(std::vector<std::string>{"release a"}, events.log);
        EXPECT_FALSE(store.KeyExists("k"));
        EXPECT_EQ(1, CountedAttributes::alive);
    }
    EXPECT_EQ(0, CountedAttributes::alive);

    // Without a scope a removed variable is freed at once.
    put();
    EXPECT_TRUE(store.DeleteVariable("a", "k"));
    EXPECT_EQ(0, CountedAttributes::alive);
}

TEST(VariableStoreRemoval, DeleteByFlagsRemovesFlaggedVariablesAndKeepsKeys)
{
    StoreClock clock(100);
    VariableHeapStore store(1800);
    Events events;
    // The other flags make no difference: obj also carries VAR_NO_REPLACE and still goes, as
    // VAR_TRANSIENT is the flag asked for.
    PutWithCallback(store, "obj", "k1", events, VAR_TRANSIENT | VAR_OBJECT | VAR_NO_REPLACE);
    PutWithCallback(store, "dom", "k1", events, VAR_TRANSIENT | VAR_DOM_DOCUMENT);
    PutWithCallback(store, "plain", "k1", events, 0);
    PutWithCallback(store, "js", "k2", events, VAR_TRANSIENT | VAR_SCRIPT_CONTEXT);
    // Has a flag, but not the one asked for, so it stays.
    PutWithCallback(store, "null", "k2", events, VAR_NULL_OBJECT);
    events.log.clear();

    EXPECT_TRUE(store.DeleteByFlags(VAR_TRANSIENT));
    // Sorted so that the comparison does not depend on the order in which the store visits its
    // variables.
    std::sort(events.log.begin(), events.log.end());
    EXPECT_EQ((std::vector<std::string>{"release dom", "release js", "release obj"}), events.log);
    EXPECT_EQ(2u, store.CountKeys());
    EXPECT_EQ(2u, store.CountVariables());
    EXPECT_TRUE(store.VariableExists("plain", "k1"));
    EXPECT_TRUE(store.VariableExists("null", "k2"));
}

TEST(VariableStoreRemoval, DestructionReleasesOnlyTransientVariables)
{
    // Declared outside the block, because the store's destructor still runs release callbacks that
    // write into it.
    Events events;
    {
        StoreClock clock(100);
        VariableHeapStore store(1800);
        Attach(store, events);
        PutWithCallback(store, "keep", "k", events, 0);
        PutWithCallback(store, "obj", "k", events, VAR_TRANSIENT | VAR_OBJECT);
        events.log.clear();
    }
    // The plain variable goes without its release callback, and the key's expired callback does
    // not run either.
    EXPECT_EQ((std::vector<std::string>{"release obj"}), events.log);
}

TEST(VariableStoreCounters, CountsSizesAndSequence)
{
    StoreClock clock(100);
    VariableHeapStore store(1800);
    // Numbers start at 0 and each call uses one up.
    EXPECT_EQ(0u, store.NextSequenceNumber());
    EXPECT_EQ(1u, store.NextSequenceNumber());
    EXPECT_EQ(2u, store.NextSequenceNumber());

    ASSERT_EQ(kStoreDone, PutText(store, "a", "user", "abc"));
    ASSERT_EQ(kStoreDone, PutText(store, "b", "user", "de"));
    ASSERT_EQ(kStoreDone, PutText(store, "a", "__local1", "x"));
    std::unique_ptr<Variable> grid;
    ASSERT_TRUE(store.CreateArray(&grid, "grid", "app", 1, 2));
    // Row 0 holds the column names, and its text counts towards the data size below.
    ASSERT_EQ(kStoreDone, store.SetArrayCell(grid.get(), 0, 1, "col", 3));
    EXPECT_EQ(3u, store.CountKeys());  // "__" keys count too
    // The two variables named a are separate, as they lie under different keys; with b and the
    // array that makes four.
    EXPECT_EQ(4u, store.CountVariables());
    EXPECT_EQ(2u, store.CountKeyVariables("USER"));
    EXPECT_EQ(0u, store.CountKeyVariables("missing"));
    // "abc", "de", "x" and the column name "col" make 9 bytes. The array's empty cells add
    // nothing.
    EXPECT_EQ(3u + 2u + 1u + 3u, store.GetTotalDataSize());  // name cells included
}

TEST(VariableStoreCounters, EnumerationFollowsNameHashThenOrder)
{
    StoreClock clock(100);
    VariableHeapStore store(1800);
    std::vector<std::string> names;
    // Spreads 60 different numbers and switches the first letter's case: i = 1 gives "V919" and i
    // = 2 gives "v838".
    for (int i = 0; i < 60; ++i)
        names.push_back((i % 2 ? "V" : "v") + std::to_string(i * 7919 % 1000));
    // Stored in reverse: the order must not depend on the order of storing.
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        ASSERT_EQ(kStoreDone, PutText(store, it->c_str(), "k", *it));

    // Folds A to Z alone, so the expected order does not depend on the locale.
    auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return s;
    };
    std::vector<std::string> expected = names;
    // Rebuilds the walk order on its own: first the bucket that the name hashes to, then the names
    // within a bucket, compared in lower case.
    std::sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) {
        const uint32_t ha = VariableHeapStore::HashText(a.c_str(), KeyRecord::kBuckets);
        const uint32_t hb = VariableHeapStore::HashText(b.c_str(), KeyRecord::kBuckets);
        return ha != hb ? ha < hb : lower(a) < lower(b);
    });
    expected.erase(std::unique(expected.begin(), expected.end(),
                               [&](const std::string& a, const std::string& b) { return lower(a) == lower(b); }),
                   expected.end());
    ASSERT_EQ(expected.size(), store.CountKeyVariables("k"));
    for (uint32_t i = 0; i < expected.size(); ++i) {
        std::unique_ptr<Variable> copy;
        // Positions count from 1, hence i + 1.
        ASSERT_TRUE(store.GetVariableByIndex(i + 1, "k", &copy));
        EXPECT_EQ(lower(expected[i]), lower(copy->Name().GetString())) << i;
    }
}

TEST(VariableStoreCounters, HashUsesTheUpperCaseTable)
{
    // h := (h * 128 + U(c)) mod n
    EXPECT_EQ(0u, VariableHeapStore::HashText("", 7));
    // Letters count as upper case, so "a" gives 65 mod 7 = 2.
    EXPECT_EQ(static_cast<uint32_t>('A' % 7), VariableHeapStore::HashText("a", 7));
    // 65 * 128 + 66 = 8386, and 8386 mod 217 = 140. The inner remainder does not change the
    // result.
    EXPECT_EQ(static_cast<uint32_t>((('A' % 217) * 128 + 'B') % 217), VariableHeapStore::HashText("aB", 217));
    EXPECT_EQ(VariableHeapStore::HashText("User1", 7), VariableHeapStore::HashText("USER1", 7));
}

TEST(VariableStoreCounters, WalkOrderHoldsThroughRemovalsAndNewNames)
{
    StoreClock clock(100);
    VariableHeapStore store(1800);
    auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return s;
    };
    std::vector<std::string> names;
    // Gives 300 different names in mixed order: i = 1 is "n37" and i = 9 is "n32".
    for (int i = 0; i < 300; ++i)
        names.push_back("n" + std::to_string(i * 37 % 301));
    for (const auto& name : names)
        ASSERT_EQ(kStoreDone, PutText(store, name.c_str(), "k", name));
    // Read the order once, then change the key: every third name goes and
    // new ones arrive between further reads.
    std::unique_ptr<Variable> copy;
    // Reading by position before any change lets the store settle on an order, which the removals
    // and insertions below then have to keep right.
    ASSERT_TRUE(store.GetVariableByIndex(1, "k", &copy));
    for (size_t i = 0; i < names.size(); i += 3)
        ASSERT_TRUE(store.DeleteVariable(names[i].c_str(), "k"));
    // This read falls between the removals and the insertions, so each kind of change follows a
    // fresh read.
    ASSERT_TRUE(store.GetVariableByIndex(1, "k", &copy));
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(kStoreDone, PutText(store, ("m" + std::to_string(i)).c_str(), "k", "new"));

    std::vector<std::string> expected;
    for (size_t i = 0; i < names.size(); ++i)
        if (i % 3 != 0)
            expected.push_back(names[i]);
    for (int i = 0; i < 50; ++i)
        expected.push_back("m" + std::to_string(i));
    std::sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) {
        const uint32_t ha = VariableHeapStore::HashText(a.c_str(), KeyRecord::kBuckets);
        const uint32_t hb = VariableHeapStore::HashText(b.c_str(), KeyRecord::kBuckets);
        return ha != hb ? ha < hb : lower(a) < lower(b);
    });
    // 100 of the 300 names are gone and 50 have been added, so 250 remain.
    ASSERT_EQ(expected.size(), store.CountKeyVariables("k"));
    for (uint32_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(store.GetVariableByIndex(i + 1, "k", &copy));
        EXPECT_EQ(expected[i], lower(copy->Name().GetString())) << i;
    }
    // One position past the last variable is reported as false.
    EXPECT_FALSE(store.GetVariableByIndex(static_cast<uint32_t>(expected.size()) + 1, "k", &copy));
}

// The expiry pass takes keys in walk order ("a" before "b"); a key whose
// callback reads a later idle key marks it used, and that key stays.
void ReadKeyB(void* context, const char* key, VariableStore* store)
{
    static_cast<Events*>(context)->log.push_back(std::string("expired ") + key);
    // The answer does not matter; a successful VariableExists restarts the idle time of key b.
    store->VariableExists("x", "b");
}

TEST(VariableStoreExpiry, AKeyUsedByAnEarlierCallbackOfThePassStays)
{
    StoreClock clock(1000);
    VariableHeapStore store(100);
    Events events;
    store.keyExpiredCallback = &ReadKeyB;
    store.keyExpiredContext = &events;
    // The test makes sense only if a is visited before b. With 7 buckets a falls into 2 and b into
    // 3; this check stops the test should the hash change.
    ASSERT_LT(VariableHeapStore::HashText("a", 7), VariableHeapStore::HashText("b", 7));
    ASSERT_EQ(kStoreDone, PutText(store, "x", "a", "1"));
    ASSERT_EQ(kStoreDone, PutText(store, "x", "b", "2"));
    ASSERT_EQ(kStoreDone, PutText(store, "x", "c", "3"));
    // All three keys are due now. The callback for a reads b, so b has been idle 0 seconds when
    // the pass reaches it. Nothing refreshes c, and it goes.
    clock.Advance(100);
    store.ExpireKeys();
    EXPECT_EQ((std::vector<std::string>{"expired a", "expired c"}), events.log);
    EXPECT_TRUE(store.KeyExists("b"));
    EXPECT_EQ(1u, store.CountKeys());
}

}  // namespace
