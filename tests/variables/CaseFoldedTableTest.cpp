#include "variables/CaseFoldedTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

struct Item : CaseFoldedEntry {
    explicit Item(const std::string& t) : text(t.c_str()) {}
    const CIStrings& Text() const { return text; }
    CIStrings text;
};

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

TEST(CaseFoldedTable, HashFoldsOnlyAsciiLetters)
{
    const std::string a = "Zarvo_CGIIP-UserReference.0123";
    EXPECT_EQ(CaseFoldedHash(a.c_str(), static_cast<uint32_t>(a.size())),
              CaseFoldedHash(Lower(a).c_str(), static_cast<uint32_t>(a.size())));
    // 0xC9 and '@'/'[' sit next to the letters but are not folded.
    EXPECT_NE(CaseFoldedHash("\xC9", 1), CaseFoldedHash("e", 1));
    EXPECT_NE(CaseFoldedHash("@", 1), CaseFoldedHash("`", 1));
    EXPECT_NE(CaseFoldedHash("[", 1), CaseFoldedHash("{", 1));
    EXPECT_NE(CaseFoldedHash("ab", 2), CaseFoldedHash("ba", 2));
}

// Random inserts and removals against a map keyed by the folded text: every
// text is found exactly while present, and the walk is always the order of
// (walk bucket, folded text). Small tables wrap their probe runs often, which
// is where a removal could lose a later member of the run.
TEST(CaseFoldedTable, MatchesAReferenceMapUnderRandomChanges)
{
    std::mt19937 random(25);
    CaseFoldedTable<Item> table(217);
    std::map<std::string, Item*> present;
    auto randomText = [&] {
        std::string s;
        const int n = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < n; ++i)
            s += "aBcDeF_9xY"[random() % 10];
        return s;
    };
    for (int step = 0; step < 20000; ++step) {
        const std::string text = randomText();
        const std::string key = Lower(text);
        const auto it = present.find(key);
        ASSERT_EQ(it == present.end() ? nullptr : it->second, table.Find(text.c_str())) << text;
        if (it == present.end()) {
            Item* added = table.Insert(std::make_unique<Item>(text));
            ASSERT_NE(nullptr, added);
            present[key] = added;
            EXPECT_EQ(nullptr, table.Insert(std::make_unique<Item>(key)));  // same text, other case
        } else if (random() % 3 != 0) {
            EXPECT_EQ(it->second, table.Remove(it->second).get());
            present.erase(it);
        }
        ASSERT_EQ(present.size(), table.Size());
        if (step % 997 == 0) {
            std::vector<std::pair<uint32_t, std::string>> expected;
            for (const auto& entry : present)
                expected.emplace_back(WalkBucketOf(entry.first.c_str(), 217), entry.first);
            std::sort(expected.begin(), expected.end());
            const auto& walk = table.Walk();
            ASSERT_EQ(expected.size(), walk.size());
            for (size_t i = 0; i < walk.size(); ++i)
                ASSERT_EQ(expected[i].second, Lower(walk[i]->Text().GetString())) << i;
        }
    }
    for (const auto& entry : present)
        EXPECT_EQ(entry.second, table.Find(entry.first.c_str()));
    EXPECT_EQ(nullptr, table.Remove(nullptr).get());
}

// A table that one element enters and leaves again and again (a request's
// own key in its local store) is never walked in between: it must not keep
// a hole for every element it ever held.
TEST(CaseFoldedTable, EmptyingTheTableDropsTheHolesOfItsWalk)
{
    CaseFoldedTable<Item> table(7);
    for (int i = 0; i < 1000; ++i) {
        Item* added = table.Insert(std::make_unique<Item>("__key" + std::to_string(i)));
        ASSERT_NE(nullptr, added);
        ASSERT_EQ(added, table.Remove(added).get());
    }
    EXPECT_EQ(0u, table.Size());
    EXPECT_LE(table.Walk().capacity(), 8u);

    // Emptied, the table still finds, refuses doubles and walks as before.
    Item* b = table.Insert(std::make_unique<Item>("b"));
    Item* a = table.Insert(std::make_unique<Item>("A"));
    EXPECT_EQ(nullptr, table.Insert(std::make_unique<Item>("a")));
    EXPECT_EQ(a, table.Find("a"));
    EXPECT_EQ(b, table.Find("bxyz", 1));
    EXPECT_EQ(nullptr, table.Find("__key999"));
    ASSERT_EQ(2u, table.Walk().size());
    EXPECT_EQ(a, table.Walk()[0].get());
    EXPECT_EQ(b, table.Walk()[1].get());
}

}  // namespace
