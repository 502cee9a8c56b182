/*
 * Exercises the containers through small hand-written sequences and compares what comes out with
 * literal expectations. The first half covers queues, stacks, plain lists and their iterators. The
 * later tests cover lists addressed by index, with and without ownership, and chains kept sorted
 * by name. Contents are usually read into a vector by one of the helpers, so one comparison checks
 * both order and length. Tests that hold pointers watch a shared count of live objects, which must
 * return to its starting value before the next such test begins.
 */
#include "base/Lists.h"
#include "base/NameChains.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Counts live instances so that tests see exactly which values a list
// deletes; ASan reports any second delete.
struct Tracked {
    // Shared by all tests in this binary that use the type. The ownership test compares it with
    // absolute numbers, so an instance left over from elsewhere would upset it.
    static int live;
    explicit Tracked(int v) : value(v) { ++live; }
    ~Tracked() { --live; }
    int value;
};
int Tracked::live = 0;

// Walks the list with an iterator and copies each value out, so the list itself is left as it was.
// An empty list gives an empty vector because the iterator tests false at once.
template <class T>
std::vector<T> Drain(const Lists<T>& list)
{
    std::vector<T> out;
    for (ListIterators<T> it(list); it; it.Next())
        out.push_back(it.Current());
    return out;
}

// Copies the characters into std::string, so the result stays valid and unchanged when the list is
// later edited or cleared.
std::vector<std::string> Texts(const Lists<CText>& list)
{
    std::vector<std::string> out;
    for (ListIterators<CText> it(list); it; it.Next())
        out.emplace_back(it.Current().GetString());
    return out;
}

// ------------------------------------------------ queues, stacks, lists

TEST(ListsQueues, FirstInFirstOutThenEmptyErrors)
{
    Queues<int> q;
    for (int v : {1, 2, 3})
        q.Enqueue(v);
    EXPECT_EQ(q.Count(), 3u);
    // Front gives a pointer to the oldest value and leaves it in the queue, which is why the first
    // Dequeue below still yields 1.
    EXPECT_EQ(*q.Front(), 1);
    int out = 0;
    for (int expected : {1, 2, 3}) {
        q.Dequeue(out);
        EXPECT_EQ(out, expected);
    }
    EXPECT_TRUE(q.IsEmpty());
    // The marker 77 shows that a Dequeue that throws leaves its output argument alone. Without it,
    // the 3 from the last successful call could hide a stray write.
    out = 77;
    EXPECT_THROW(q.Dequeue(out), Queues<int>::EmptyError);
    EXPECT_EQ(out, 77);
    // Peeking reports the error class of the underlying list, while the removing calls around it
    // report the queue's own. Callers that do both need a handler for each.
    EXPECT_THROW(q.Front(), Lists<int>::EmptyError);
    EXPECT_THROW(q.RemoveFront(), Queues<int>::EmptyError);
    // Still usable after the throws.
    q.Enqueue(9);
    EXPECT_EQ(*q.Front(), 9);
}

TEST(ListsStacks, LastInFirstOutThenEmptyErrors)
{
    Stacks<int> s;
    for (int v : {1, 2, 3})
        s.Push(v);
    EXPECT_EQ(s.Count(), 3u);
    // Top peeks at the newest value without removing it, so the loop below still starts with 3.
    EXPECT_EQ(*s.Top(), 3);
    int out = 0;
    for (int expected : {3, 2, 1}) {
        s.Pop(out);
        EXPECT_EQ(out, expected);
    }
    EXPECT_THROW(s.Pop(out), Stacks<int>::EmptyError);
    EXPECT_THROW(s.RemoveTop(), Stacks<int>::EmptyError);
    EXPECT_THROW(s.Top(), Lists<int>::EmptyError);
}

TEST(ListsStacks, EachEmptyOperationThrowsItsOwnClassOnly)
{
    // The error classes are distinct: a handler for one does not catch
    // another.
    enum Kind { kList, kQueue, kStack };
    // Pairs an operation on an empty container with the error class it must raise. The lambdas
    // capture the containers by reference, so the cases have to run while q and s are in scope.
    struct Case {
        const char* what;
        std::function<void()> op;
        Kind kind;
    };
    Queues<int> q;
    Stacks<int> s;
    int out = 0;
    const Case cases[] = {
        {"queue front", [&] { q.Front(); }, kList},
        {"queue dequeue", [&] { q.Dequeue(out); }, kQueue},
        {"queue remove front", [&] { q.RemoveFront(); }, kQueue},
        {"stack top", [&] { s.Top(); }, kList},
        {"stack pop", [&] { s.Pop(out); }, kStack},
        {"stack drop top", [&] { s.RemoveTop(); }, kStack},
    };
    for (const Case& c : cases) {
        // The starting value equals one of the expected results, so it proves nothing alone. The
        // thrown flag is what separates a list error from no error at all.
        Kind caught = kList;
        bool thrown = false;
        // Handler order matters here. The list's class is tried first, so if the queue or stack
        // error ever derived from it, "queue dequeue" would be recorded as kList and fail.
        try {
            c.op();
        } catch (const Lists<int>::EmptyError&) {
            caught = kList;
            thrown = true;
        } catch (const Queues<int>::EmptyError&) {
            caught = kQueue;
            thrown = true;
        } catch (const Stacks<int>::EmptyError&) {
            caught = kStack;
            thrown = true;
        }
        EXPECT_TRUE(thrown) << c.what;
        EXPECT_EQ(caught, c.kind) << c.what;
    }
}

TEST(ListsTexts, AppendAssignClearAreDeep)
{
    Lists<CText> a;
    for (const char* t : {"one", "two", "three"})
        a.Append(CText(t));
    Lists<CText> b;
    b.Append(CText("old"));
    // Assign replaces the old contents instead of adding to them: b held "old" and must end with
    // exactly three texts.
    b.Assign(a);
    EXPECT_EQ(Texts(b), (std::vector<std::string>{"one", "two", "three"}));
    // Editing the source after the copy tells a deep copy from a shared one. With shared text, b
    // would also start with "changed".
    a.Front()->AssignString("changed");
    EXPECT_EQ(Texts(b).front(), "one");
    // Self-assignment must keep the contents. An implementation that cleared the target before
    // reading the source would leave nothing to copy.
    b.Assign(b);
    EXPECT_EQ(b.Count(), 3u);
    // The copy is made before b is cleared, so c must hold its own nodes and texts to pass the
    // check after Clear.
    Lists<CText> c(b);
    b.Clear();
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(Texts(c), (std::vector<std::string>{"one", "two", "three"}));
    c = a;
    EXPECT_EQ(Texts(c).front(), "changed");
}

TEST(ListsPointers, ListsNeverDeleteWhatTheyPointTo)
{
    Tracked first(1);
    Tracked second(2);
    {
        // The inner scope makes both containers run their destructors before the live count is
        // read. Deleting a stored pointer here would hit a stack object.
        Queues<Tracked*> q;
        q.Enqueue(&first);
        q.Enqueue(&second);
        Lists<Tracked*> list;
        list.Append(&first);
        list.Append(&second);
        // The first call removes the entry for this pointer and reports true. The second finds no
        // match and reports false, leaving the other entry in place.
        EXPECT_TRUE(list.Remove(&first));
        EXPECT_FALSE(list.Remove(&first));
        EXPECT_EQ(Drain(list), (std::vector<Tracked*>{&second}));
        q.RemoveAll();
        EXPECT_TRUE(q.IsEmpty());
    }
    EXPECT_EQ(Tracked::live, 2);
    EXPECT_EQ(first.value + second.value, 3);
}

TEST(ListsIterators, WalkInOrderAndThrowPastTheEnd)
{
    Lists<int> list;
    for (int v : {4, 5, 6})
        list.Append(v);
    ListIterators<int> it(list);
    // The postfix form returns the value at the old position and then advances, so 4 comes back
    // and the iterator stands on 5.
    EXPECT_EQ(it++, 4);
    EXPECT_EQ(it.Current(), 5);
    it.Next();
    // From 5, the first step reaches 6 and this one moves past the end, which is allowed. Only a
    // further step or a read from there throws.
    it.Next();
    EXPECT_FALSE(it.IsValid());
    EXPECT_THROW(it.Next(), ListIterators<int>::EndOfListError);
    EXPECT_THROW(it.Current(), ListIterators<int>::EndOfListError);
    EXPECT_THROW(it++, ListIterators<int>::EndOfListError);
    // Restart makes an exhausted iterator usable again from the head, even after it has thrown.
    it.Restart();
    EXPECT_EQ(it.Current(), 4);

    Lists<int> empty;
    ListIterators<int> none(empty);
    EXPECT_FALSE(none);
    EXPECT_THROW(none.Next(), ListIterators<int>::EndOfListError);
}

// ------------------------------------------------- doubly linked lists

std::vector<std::string> Names(const TDListImp<Tracked*>& list)
{
    // The bound matters because GetNameAt returns null past the end, and a std::string must not be
    // built from a null pointer.
    std::vector<std::string> out;
    for (uint32_t i = 0; i < list.GetCount(); ++i)
        out.emplace_back(list.GetNameAt(i));
    return out;
}

// Each case replays a list of steps on a fresh list and compares the final names. An insert index
// beyond the end appends, while a remove index beyond the end is ignored. In the middle insert
// case, b goes in at 1 to give a, b, c; removing index 2 leaves a, b; inserting d at 9 gives a, b,
// d. That last append goes wrong if the removal left the tail pointing at c.
TEST(ListsIndexed, InsertAtAndRemoveAtKeepLinksWhole)
{
    struct Step {
        char op;  // 'i' insert, 'r' remove
        uint32_t index;
        const char* name;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"index 0 becomes the head", {{'i', 0, "a"}, {'i', 9, "b"}, {'i', 0, "c"}}, {"c", "a", "b"}},
        {"index 99 on two becomes the tail", {{'i', 0, "a"}, {'i', 1, "b"}, {'i', 99, "c"}}, {"a", "b", "c"}},
        {"middle insert links both ways",
         {{'i', 0, "a"}, {'i', 1, "c"}, {'i', 1, "b"}, {'r', 2, ""}, {'i', 9, "d"}},
         {"a", "b", "d"}},
        {"remove 5 of 2 does nothing", {{'i', 0, "a"}, {'i', 1, "b"}, {'r', 5, ""}}, {"a", "b"}},
        {"remove head then tail then append",
         {{'i', 0, "a"}, {'i', 1, "b"}, {'i', 2, "c"}, {'r', 0, ""}, {'r', 1, ""}, {'i', 0, "z"}, {'i', 7, "y"}},
         {"z", "b", "y"}},
        {"empty after removing all then reused", {{'i', 0, "a"}, {'r', 0, ""}, {'i', 3, "b"}}, {"b"}},
    };
    for (const Case& c : cases) {
        // A new list per case keeps one case's leftovers out of the next. The values are null
        // since only names and positions are compared.
        TDListImp<Tracked*> list;
        for (const Step& s : c.steps) {
            if (s.op == 'i')
                EXPECT_EQ(list.InsertAt(nullptr, s.index, s.name), 0);
            else
                list.RemoveAt(s.index);
        }
        EXPECT_EQ(Names(list), c.names) << c.what;
        EXPECT_EQ(list.GetCount(), c.names.size()) << c.what;
    }
}

TEST(ListsIndexed, NamesAreCopiedAndValuesFound)
{
    Tracked v(7);
    TDListImp<Tracked*> list;
    char name[8] = "param";
    list.InsertAt(&v, 0, name);
    // Changing the caller's buffer after the insert shows that the list kept a copy of the
    // characters, not the pointer.
    name[0] = 'X';
    // A null name is stored as an empty string. Index 5 on a list of one appends, so this entry
    // lands at index 1.
    list.InsertAt(nullptr, 5, nullptr);
    EXPECT_STREQ(list.GetNameAt(0), "param");
    EXPECT_STREQ(list.GetNameAt(1), "");
    EXPECT_EQ(list.GetAt(0), &v);
    EXPECT_EQ(list.GetAt(2), nullptr);
    // A null name means there is no such entry, whereas an entry inserted without a name gives "".
    // The value cannot make that distinction, because the entry at index 1 holds a null value too.
    EXPECT_EQ(list.GetNameAt(2), nullptr);
}

TEST(ListsIndexed, OwnershipDecidesWhoDeletesValues)
{
    // The counts below are absolute, so the test stops here if some instance is already alive.
    ASSERT_EQ(Tracked::live, 0);
    {
        TDListImp<Tracked*> borrowing;
        // Declared after the list, so it is destroyed first. The list's destructor then runs while
        // still holding this address and must not touch what it points to.
        Tracked kept(1);
        borrowing.InsertAt(&kept, 0, "kept");
        borrowing.RemoveAt(0);
        borrowing.InsertAt(&kept, 0, "kept");
        EXPECT_EQ(Tracked::live, 1);
    }
    EXPECT_EQ(Tracked::live, 0);
    {
        TIListImp<Tracked> owning;
        EXPECT_TRUE(owning.OwnsElements());
        for (int i = 0; i < 4; ++i)
            owning.InsertAt(new Tracked(i), 99, "p");
        EXPECT_EQ(Tracked::live, 4);
        // Removing index 1 deletes the object with value 1. The survivors are 0, 2 and 3, so index
        // 1 now yields 2 and three objects remain.
        owning.RemoveAt(1);
        EXPECT_EQ(Tracked::live, 3);
        EXPECT_EQ(owning.GetAt(1)->value, 2);
        owning.RemoveAt(10);
        EXPECT_EQ(Tracked::live, 3);
        // Removing through the base class still deletes the value once.
        TDListImp<Tracked*>& base = owning;
        base.RemoveAt(0);
        EXPECT_EQ(Tracked::live, 2);
    }
    EXPECT_EQ(Tracked::live, 0);
    {
        Tracked outside(5);
        // Passing false turns ownership off. The object is inserted again after the removal so
        // that both RemoveAt and the destructor meet a pointer they must not delete.
        TIListImp<Tracked> notOwning(false);
        notOwning.InsertAt(&outside, 0, "x");
        notOwning.RemoveAt(0);
        notOwning.InsertAt(&outside, 0, "x");
    }
    EXPECT_EQ(Tracked::live, 0);
    {
        // Destroyed through a base pointer, the owning list frees everything.
        TDListImp<Tracked*>* list = new TIListImp<Tracked>();
        list->InsertAt(new Tracked(1), 0, "a");
        list->InsertAt(new Tracked(2), 0, "b");
        delete list;
    }
    EXPECT_EQ(Tracked::live, 0);
}

// ------------------------------------------------------ sorted name chains

std::vector<std::string> ChainNames(const TNamedValueChain& chain)
{
    // Follows the next pointers directly instead of searching, so the result shows the real link
    // order, including any misplaced or repeated node.
    std::vector<std::string> out;
    for (const TNamedValueList* n = chain.First(); n != nullptr; n = n->next)
        out.emplace_back(n->name.GetString());
    return out;
}

TEST(NameChainArguments, OneNodePerNameInSortedOrder)
{
    // Names are matched without regard to case. "A" arrives first and fixes the spelling, and the
    // later "a" only adds its value to that node. Values keep arrival order, giving "2" then "3".
    TNamedValueChain map;
    map.Add(CText("b"), CText("1"));
    map.Add(CText("A"), CText("2"));
    map.Add(CText("a"), CText("3"));
    EXPECT_EQ(ChainNames(map), (std::vector<std::string>{"A", "b"}));
    EXPECT_EQ(map.Count(), 2u);
    ASSERT_NE(map.FindValues(CText("a")), nullptr);
    EXPECT_EQ(Texts(*map.FindValues(CText("a"))), (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(Texts(*TNamedValueList::Find(map.First(), CText("B"))), (std::vector<std::string>{"1"}));
    // This name would sort between the two stored nodes, so the search has to reject a near match
    // instead of returning a neighbour.
    EXPECT_EQ(map.FindValues(CText("ab")), nullptr);
    EXPECT_EQ(map.FindValues(CText("")), nullptr);
    EXPECT_EQ(TNamedValueList::Find(nullptr, CText("a")), nullptr);
}

TEST(NameChainArguments, AnyArrivalOrderGivesAscendingNames)
{
    // The third case pins down how case is folded: '_' comes before 'b' but after 'B' in ASCII, so
    // a_ before ab holds only when letters compare as lower case.
    struct Case {
        std::vector<const char*> arrivals;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {{"c", "b", "a"}, {"a", "b", "c"}},
        {{"a", "c", "b", "C", "A"}, {"a", "b", "c"}},
        {{"ab", "a_", "AB", "a", "b"}, {"a", "a_", "ab", "b"}},
        {{"Zeta", "alpha", "MID", "mid"}, {"alpha", "MID", "Zeta"}},
    };
    for (const Case& c : cases) {
        TNamedValueChain map;
        for (const char* name : c.arrivals)
            map.Add(CText(name), CText(name));
        EXPECT_EQ(ChainNames(map), c.names);
        EXPECT_EQ(map.Count(), c.names.size());
        for (const char* name : c.arrivals)
            EXPECT_NE(map.FindValues(CText(name)), nullptr) << name;
    }
}

TEST(NameChainArguments, NodeCopiesItsNameAndValues)
{
    // The node is built from a list and a name that stay alive and are then edited, so anything it
    // shared with them would show up as "other" or "changed".
    Lists<CText> values;
    values.Append(CText("v1"));
    values.Append(CText("v2"));
    CText name("key");
    TNamedValueList node(name, values, nullptr);
    name.AssignString("other");
    values.Front()->AssignString("changed");
    EXPECT_STREQ(node.name.GetString(), "key");
    EXPECT_EQ(Texts(node.values), (std::vector<std::string>{"v1", "v2"}));
}

TEST(NameChainTimers, ExistingTimerIsKept)
{
    TNamedTimerChain timers;
    timers.Add(CText("ELAPSED"), 100);
    // Adding a name that already exists in another case returns the existing timer. Its start
    // stays 100, so 500 is discarded, and the first spelling is kept too.
    TNamedTimer* again = timers.Add(CText("elapsed"), 500);
    EXPECT_EQ(again->start, 100u);
    EXPECT_STREQ(again->name.GetString(), "ELAPSED");
    timers.Add(CText("query"), 200);
    EXPECT_EQ(timers.Count(), 2u);
    EXPECT_EQ(timers.Find(CText("QUERY"))->start, 200u);
    EXPECT_EQ(timers.Find(CText("missing")), nullptr);
    timers.Clear();
    EXPECT_TRUE(timers.IsEmpty());
    EXPECT_EQ(timers.Count(), 0u);
}

TEST(NameChainDumpEntries, OrderOfStringsKeepsFirstOfEqualNames)
{
    // Unlike the chains above, this one orders and matches names by their exact bytes. "B" and "b"
    // are two entries, and 'B' sorts ahead of 'a'. The fourth arrival repeats "b", so its value 4
    // is dropped and 1 stays.
    TNameValueEntryChain dump;
    const char* arrivals[][2] = {{"b", "1"}, {"B", "2"}, {"a", "3"}, {"b", "4"}};
    for (const auto& p : arrivals) {
        dump.FindOrInsert(p[0], [&](TNameValueEntry* next) { return new TNameValueEntry(p[0], p[1], next); });
    }
    std::vector<std::string> order;
    for (const TNameValueEntry* e = dump.First(); e != nullptr; e = e->next)
        order.push_back(std::string(e->name.GetString()) + "=" + e->value.GetString());
    EXPECT_EQ(order, (std::vector<std::string>{"B=2", "a=3", "b=1"}));
}

TEST(NameChainChangedVariables, FindOrInsertReportsWhetherItInserted)
{
    TTextPairChain changed;
    bool inserted = false;
    // Returns a factory that receives the node to link behind the new one. It captures by value
    // because the returned lambda outlives this call, and references to n and v would dangle.
    auto make = [](const char* n, const char* v) {
        return [=](TTextPair* next) { return new TTextPair(CText(n), CText(v), next); };
    };
    changed.FindOrInsert(CText("user$x"), make("user$x", "1"), &inserted);
    EXPECT_TRUE(inserted);
    // The flag is still true from the insert above, so reading false afterwards proves that a hit
    // writes it as well.
    TTextPair* same = changed.FindOrInsert(CText("USER$X"), make("USER$X", "2"), &inserted);
    EXPECT_FALSE(inserted);
    EXPECT_STREQ(same->value.GetString(), "1");
    changed.FindOrInsert(CText("local$a"), make("local$a", "3"), &inserted);
    EXPECT_TRUE(inserted);
    EXPECT_STREQ(changed.First()->name.GetString(), "local$a");
    EXPECT_EQ(changed.Count(), 2u);
}

}  // namespace
