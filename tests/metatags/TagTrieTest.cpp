/*
 * Checks the trie that maps tag names to handler functions, first on small tries filled inside the
 * tests, then on the process-wide one against the tag table. Walk answers with the entry of an
 * inserted name even when its handler is null, while Lookup answers with the handler itself, so
 * for Lookup a missing name and a name without handler look the same. The keyword texts are loaded
 * once before the first test of the suite.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/Keywords.h"
#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "metatags/TagTable.h"
#include "metatags/TagTrie.h"

namespace {

// The tests compare handlers by address and never call these two. Their different return values
// keep the bodies distinct, so a linker that folds identical functions cannot give both one
// address.
bool HandlerA(uint8_t, CText*, CTagIterator*, bool*, bool*, bool*, TQueryThread*)
{
    return true;
}

bool HandlerB(uint8_t, CText*, CTagIterator*, bool*, bool*, bool*, TQueryThread*)
{
    return false;
}

class TagTrieTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadKeywordTexts(); }
};

TEST_F(TagTrieTest, LookupIgnoresCaseAndNeedsAHandlerAndTheWholeName)
{
    CTagTrieNode root;
    root.Insert(CText("@IFEQUAL"), HandlerA);
    root.Insert(CText("@IFEMPTY"), HandlerA);
    root.Insert(CText("/@IF"), nullptr);
    root.Insert(CText("@VAR"), HandlerB);

    EXPECT_EQ(root.Lookup(CText("@var")), &HandlerB);
    EXPECT_EQ(root.Lookup(CText("@IfEqual")), &HandlerA);
    // A prefix of two names walks existing nodes and ends without an entry.
    EXPECT_EQ(root.Walk("@IFE", 4), nullptr);
    EXPECT_EQ(root.Lookup(CText("@IFE")), nullptr);
    EXPECT_EQ(root.Lookup(CText("@IFEQUALS")), nullptr);
    EXPECT_EQ(root.Lookup(CText("@X")), nullptr);
    // A word without handler is in the trie but is not found.
    ASSERT_NE(root.Walk("/@if", 4), nullptr);
    EXPECT_EQ(root.Lookup(CText("/@IF")), nullptr);
    EXPECT_EQ(root.Lookup(CText("")), nullptr);

    // A second insertion of a name replaces its entry.
    root.Insert(CText("@var"), HandlerA);
    EXPECT_EQ(root.Lookup(CText("@VAR")), &HandlerA);
    // The entry takes the spelling of the latest insertion, so walking "@VAR" now yields "@var".
    EXPECT_EQ(std::string(root.Walk("@VAR", 4)->name.GetString()), "@var");
}

TEST_F(TagTrieTest, TwoNodeStepsPerCharacterByNibble)
{
    CTagTrieNode root;
    // The low nibble is stepped first. Letters are folded to upper case before the split:
    // unfolded, 'a' = 0x61 would end at child 6.
    root.Insert(CText("a"), HandlerA);  // 'A' = 0x41: child 1, then child 4
    root.Insert(CText("q"), HandlerA);  // 'Q' = 0x51: child 1, then child 5
    ASSERT_NE(root.GetChild(1), nullptr);
    // Both letters share low nibble 1, so the branch appears one level down.
    EXPECT_EQ(root.GetChildCount(), 1u);
    EXPECT_EQ(root.GetChild(1)->GetChildCount(), 2u);
    ASSERT_NE(root.GetChild(1)->GetChild(4), nullptr);
    ASSERT_NE(root.GetChild(1)->GetChild(4)->GetEntry(), nullptr);
    EXPECT_EQ(root.GetChild(1)->GetChild(5)->GetEntry()->handler, &HandlerA);
}

TEST_F(TagTrieTest, EveryTableNameIsInTheProcessTrie)
{
    for (int32_t index = 1; index <= kTagKeywordCount; ++index) {
        const CText& name = TagKeyword(index);
        SCOPED_TRACE(std::to_string(index) + " " + name.GetString());
        // Walk, not Lookup, because names such as /@IF have a null handler and must still be
        // present.
        const CTagTrieEntry* entry = g_TagTrie.Walk(name.GetString(), name.GetCharCount());
        ASSERT_NE(entry, nullptr);
        EXPECT_TRUE(entry->name.IsEqualText(name));
        EXPECT_EQ(entry->handler, TagTableHandler(index));
    }
    EXPECT_EQ(LookupTagHandler(CText("@cookienames")), &DeclineTag);
    EXPECT_EQ(LookupTagHandler(CText("@JAVA")), &DeclineTag);
    EXPECT_EQ(LookupTagHandler(CText("/@JAVA")), nullptr);
    EXPECT_EQ(LookupTagHandler(CText("@IFE")), nullptr);
}

TEST_F(TagTrieTest, TagTableRows)
{
    EXPECT_EQ(TagTableHandler(kTagCOOKIENAMES), &DeclineTag);
    EXPECT_EQ(TagTableHandler(kTagEXPIRE), &DeclineTag);
    EXPECT_EQ(TagTableHandler(kTagJAVA), &DeclineTag);
    EXPECT_EQ(TagTableHandler(kTagEndIF), nullptr);
    EXPECT_EQ(TagTableHandler(0), nullptr);
    EXPECT_EQ(TagTableHandler(216), nullptr);
    // The declining body leaves its tag.
    EXPECT_FALSE(DeclineTag(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
