// The While action: its condition evaluated on a request as the action loop
// walks the tree, conditions built from expression items, the 'lexp' and
// 'weit' sections and the WhileAction element read back, malformed 'weit'
// sections, and the property protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TreeBuilder.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/ExpressionInfo.h"
#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/WhileAction.h"
#include "base/DiskFile.h"
#include "metatags/TagTrie.h"
#include "support/TempDir.h"
#include "variables/RequestFixture.h"

using appfiletest::Load;
using appfiletest::Save;
using appfiletest::Str;
using appfiletest::TreeBuilder;

namespace {

// Shared by the tag below and the tests: a test sets the start value just before it walks a tree,
// and each evaluation that names the tag moves it on.
int g_countdown = 0;  // what @ZCOUNTDOWN gives, counting down on each use

bool ZCountdown(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread*)
{
    // The current value is written before it is lowered, so a start of 2 gives 2, 1, 0 and then
    // stays at 0. An expression naming the tag twice would use up two steps in one evaluation.
    out->AssignLong(g_countdown > 0 ? g_countdown-- : 0);
    return true;
}

// Each text goes through SetExpressionField, which cuts it to the record's fixed field size, so an
// item holds what a stored record could hold.
TExpressionInfo Item(const char* conjunction, const char* left, const char* op, const char* right)
{
    TExpressionInfo item;
    SetExpressionField(item.Conjunction, CText(conjunction));
    SetExpressionField(item.ExpLeft, CText(left));
    SetExpressionField(item.Operator, CText(op));
    SetExpressionField(item.ExpRight, CText(right));
    return item;
}

// The cast is unchecked: the node must have been added with kActionWhile, or the reference is to
// the wrong type.
TWhileSpecification& While(TActionNode* node)
{
    return *static_cast<TWhileSpecification*>(node->Action);
}

class WhileTest : public requestfixture::RequestFixture {
protected:
    // The tag is put into the global trie before a test evaluates an expression that names it.
    // Setting the countdown to 0 keeps a value left by an earlier test from starting a loop in the
    // next one.
    void SetUp() override
    {
        RequestFixture::SetUp();
        g_TagTrie.Insert(CText("@ZCOUNTDOWN"), ZCountdown);
        g_countdown = 0;
    }

    // Runs a tree as the action loop does and lists the actions visited
    // (containers left out).
    std::vector<std::string> Walk(TActionNode* root)
    {
        TQuerySpecificationServer factory;
        // The tree is linked against this empty file, which lives as long as the walk does.
        TZarvoFile file(kFileKindApplication);
        // All nodes are linked before the first one is visited. EXPECT rather than ASSERT lets the
        // pass go on to the other nodes and name each action that fails.
        for (TActionNode* n = root; n != nullptr; n = TActionNode::NextInSubtree(n, root))
            EXPECT_TRUE(n->Action->Link(&file)) << n->Action->GetNameText().GetString();
        std::vector<std::string> visited;
        // There is no node before the root, so the sentinel stands in for it. Later calls pass the
        // node just left, which tells an action from where the walk reaches it.
        TActionNode* previous = &TActionNode::EndSentinel;
        TActionNode* current = root;
        // A condition that never turns to 0 would keep the walk going, so it stops at 100 listed
        // actions and the comparison in the test then fails instead of hanging.
        while (current != &TActionNode::EndSentinel && visited.size() < 100) {
            if (!current->Action->IsContainer())
                visited.push_back(current->Action->GetNameText().GetString());
            // NextNode also reports calls to other actions through these three arguments. The walk
            // ignores them and follows only the node returned.
            bool call = false;
            CText targetFile, targetAction;
            TActionNode* next =
                current->Action->NextNode(previous, &request, call, targetFile, targetAction);
            // This must come before current is replaced, or the next call would be told that the
            // walk came from the node it is standing on.
            previous = current;
            current = next;
        }
        return visited;
    }
};

// The While is listed once more than its body, because the condition is also evaluated on the
// visit that ends the loop. With a countdown of 1 and "> 0", the first visit compares 1 and lets B
// and C run, and the second compares 0 and goes on to D.
TEST_F(WhileTest, ConditionIsEvaluatedOnEveryVisit)
{
    struct Case {
        const char* expression;
        // Start value for g_countdown; it has no effect in the rows whose expression does not name
        // the tag.
        int countdown;
        std::vector<std::string> visited;
    };
    const Case cases[] = {
        // Each visit reads the countdown once: 2, 1, then 0 ends the loop.
        {"<@ZCOUNTDOWN>", 2, {"A", "W", "B", "C", "W", "B", "C", "W", "D"}},
        {"<@ZCOUNTDOWN> > 0", 1, {"A", "W", "B", "C", "W", "D"}},
        // Any result but "0" runs the body: -1, then 0.
        {"2 - <@ZCOUNTDOWN>", 3, {"A", "W", "B", "C", "W", "D"}},
        {"", 0, {"A", "W", "D"}},
        {"0", 0, {"A", "W", "D"}},
        // An evaluation error ends the loop.
        {"1 +", 0, {"A", "W", "D"}},
    };
    for (const Case& c : cases) {
        // A new tree for each case, so no action carries state over from the loop before.
        TreeBuilder t("root");
        t.Add(t.Root(), kActionNull, "A");
        TActionNode* loop = t.Add(t.Root(), kActionWhile, "W");
        TActionNode* body = t.Add(loop, kActionContainer, "body");
        t.Add(body, kActionNull, "B");
        t.Add(body, kActionNull, "C");
        t.Add(t.Root(), kActionNull, "D");
        While(loop).Expression = c.expression;
        g_countdown = c.countdown;
        EXPECT_EQ(c.visited, Walk(t.Root())) << c.expression;
        std::vector<int32_t> errors = TakeErrors(request);
        // Only the incomplete expression leaves an error on the request. The empty one and "0" end
        // the loop without any.
        EXPECT_EQ(std::string(c.expression) == "1 +" ? 1u : 0u, errors.size()) << c.expression;
    }
}

// Both conditions are the constant "1" and never end a loop themselves, so whatever follows a loop
// can be reached only through the Break.
TEST_F(WhileTest, BreakLeavesTheLoopAndReturnEndsTheFrame)
{
    TreeBuilder t("root");
    TActionNode* loop = t.Add(t.Root(), kActionWhile, "W");
    TActionNode* body = t.Add(loop, kActionContainer, "body");
    t.Add(body, kActionNull, "B");
    t.Add(body, kActionBreak, "Brk");
    t.Add(body, kActionNull, "Never");
    t.Add(t.Root(), kActionNull, "D");
    While(loop).Expression = "1";
    // The While is listed again after Brk: the walk passes back through it on the way out, but
    // goes on to D although the condition still holds.
    EXPECT_EQ((std::vector<std::string>{"W", "B", "Brk", "W", "D"}), Walk(t.Root()));

    // A Return in a nested loop's body ends the whole tree, not the loop.
    TreeBuilder r("root");
    TActionNode* outer = r.Add(r.Root(), kActionWhile, "Outer");
    // The inner While sits in the outer one's container, so a Return that only left the inner loop
    // would show up as further visits to Inner or Outer.
    TActionNode* inner = r.Add(r.Add(outer, kActionContainer, "ob"), kActionWhile, "Inner");
    TActionNode* innerBody = r.Add(inner, kActionContainer, "ib");
    r.Add(innerBody, kActionNull, "B");
    r.Add(innerBody, kActionStop, "Ret");
    r.Add(innerBody, kActionNull, "Never");
    r.Add(r.Root(), kActionNull, "AfterLoop");
    While(outer).Expression = "1";
    While(inner).Expression = "1";
    // Nothing follows Ret: neither While is visited again, as W was after the Break, and AfterLoop
    // is not reached.
    EXPECT_EQ((std::vector<std::string>{"Outer", "Inner", "B", "Ret"}), Walk(r.Root()));
}

// The cases fix the text built from each kind of item. Spaces after a conjunction are dropped but
// its case is kept, "nemp" and "iemp" use only the left operand, an apostrophe becomes <@SQ>, and
// the double quotes around an operand go. An operator that is not known leaves the operands side
// by side, as in 'a''b', and an empty conjunction puts nothing between two groups.
TEST_F(WhileTest, ConditionsBuildExpressions)
{
    struct Case {
        std::vector<TExpressionInfo> items;
        const char* expected;
    };
    const Case cases[] = {
        {{Item("", "x", "iseq", "1"), Item("AND ", "name", "nemp", "ignored")},
         "('x'='1') AND (LEN('name'))"},
        {{Item("", "a", "isnt", "b"), Item("OR", "c", "lthn", "d"), Item("or  ", "e", "gteq", "f")},
         "('a'!='b') OR ('c'<'d') or ('e'>='f')"},
        {{Item("", "v", "iemp", "")}, "(!LEN('v'))"},
        {{Item("", "it's", "gthn", "\"q\"")}, "('it<@SQ>s'>'q')"},
        {{Item("", "<@VAR x>", "lteq", "")}, "('<@VAR x>'<='')"},
        {{Item("", "a", "what", "b"), Item("", "c", "isequal", "d")}, "('a''b')('c'='d')"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        // A fresh list for each case; the last case leaves it empty and expects an empty text.
        TExpressionInfoArray list;
        for (const TExpressionInfo& item : c.items)
            list.Append(item);
        CText built;
        BuildConditionsExpression(list, built);
        EXPECT_EQ(c.expected, Str(built));
        CText upper(c.expected);
        upper.ToUpper();
        // False means that the text is what the records build, and true that it differs. The
        // upper-cased copy still counts as the same, so letter case is ignored here, unlike in
        // IsEqual.
        EXPECT_FALSE(ConditionsToExpression(upper, list)) << c.expected;
        EXPECT_TRUE(ConditionsToExpression(CText("(other)"), list)) << c.expected;
    }

    // Expressions built from items run: a countdown compared with 0.
    TreeBuilder t("root");
    TActionNode* loop = t.Add(t.Root(), kActionWhile, "W");
    t.Add(t.Add(loop, kActionContainer, "body"), kActionNull, "B");
    While(loop).Conditions.Append(Item("", "<@ZCOUNTDOWN>", "gthn", "0"));
    // The loop runs on Expression, so the text is built from the record before the walk. It
    // becomes ('<@ZCOUNTDOWN>'>'0'), which holds for 2 and 1 and fails for 0, giving two passes
    // and a third visit to W.
    BuildConditionsExpression(While(loop).Conditions, While(loop).Expression);
    g_countdown = 2;
    EXPECT_EQ((std::vector<std::string>{"W", "B", "W", "B", "W"}), Walk(t.Root()));
}

// A While with every field filled, and its copy read back from a file.
void FillLoop(TWhileSpecification& loop)
{
    // This text covers only the first two records below. A reader that rebuilt it from all three
    // would produce a longer text, so the comparison after a round trip shows that text and
    // records are stored separately.
    loop.Expression = "('<@VAR n>'<'10') AND (LEN('x'))";
    loop.Conditions.Append(Item("", "<@VAR n>", "lthn", "10"));
    loop.Conditions.Append(Item("AND", "x", "nemp", ""));
    // A Latin-1 byte, markup characters, quotes and the end mark of a CDATA section: text that an
    // XML writer has to escape or split to get it back unchanged.
    loop.Conditions.Append(Item("OR", "caf\xE9 & <b>", "iseq", "]]> \"two\""));
    loop.ResultsOutput = "pass<br>";
    loop.Comments = "loop comment";
    loop.SetPushResults(true);
}

TEST_F(WhileTest, RoundTripsThroughXmlAndLegacyRecords)
{
    testsupport::TempDir dir;
    // The same tree goes through both formats, and asXml is added to the messages to tell which
    // one failed.
    for (bool asXml : {true, false}) {
        TZarvoFile file(kFileKindApplication);
        TreeBuilder t;
        TActionNode* loop = t.Add(t.Root(), kActionWhile, "Loop");
        t.Add(t.Add(loop, kActionContainer, "c"), kActionNull, "Inside");
        // A While with no expression and no records, to show that nothing is read back as empty
        // text and an empty list rather than as an error.
        TActionNode* bare = t.Add(t.Root(), kActionWhile, "Bare");
        t.Add(bare, kActionContainer, "c");
        FillLoop(While(loop));
        // The file takes the tree over here. The node pointers are still used below, which holds
        // only while file is alive.
        t.GiveTo(file);

        const std::string path = dir.File(asXml ? "loop.zaf" : "loop.bin");
        ASSERT_EQ(kAppFileOk, Save(file, path, asXml));
        std::unique_ptr<TZarvoFile> back = Load(path, request);
        ASSERT_NE(nullptr, back) << asXml;
        EXPECT_TRUE(file.IsEqual(*back)) << asXml;
        // The dynamic_cast also checks that the reader made a While action and not just some
        // action with that name.
        auto* read = dynamic_cast<TWhileSpecification*>(back->FindAction(CText("Loop"), nullptr));
        ASSERT_NE(nullptr, read);
        EXPECT_EQ(Str(While(loop).Expression), Str(read->Expression));
        ASSERT_EQ(3u, read->Conditions.GetCount());
        EXPECT_STREQ("caf\xE9 & <b>", read->Conditions.ElementAt(2)->ExpLeft);
        EXPECT_STREQ("]]> \"two\"", read->Conditions.ElementAt(2)->ExpRight);
        // The first record has no conjunction, and its empty field must not pick up the text of a
        // neighbouring one.
        EXPECT_STREQ("", read->Conditions.ElementAt(0)->Conjunction);
        auto* empty = dynamic_cast<TWhileSpecification*>(back->FindAction(CText("Bare"), nullptr));
        ASSERT_NE(nullptr, empty);
        EXPECT_TRUE(empty->Expression.IsEmpty());
        EXPECT_EQ(0u, empty->Conditions.GetCount());

        // A change in one field is seen.
        SetExpressionField(read->Conditions.ElementAt(1)->Operator, CText("iemp"));
        // Only the operator of the second record was changed, from "nemp" to "iemp", and
        // Expression was left alone, so the comparison has to look into the records.
        EXPECT_FALSE(file.IsEqual(*back)) << asXml;
    }
}

TEST_F(WhileTest, CloneCopiesTheCondition)
{
    TWhileSpecification loop;
    FillLoop(loop);
    // The caller owns the clone, hence the unique_ptr.
    std::unique_ptr<TQuerySpecification> copy(loop.Clone(nullptr));
    ASSERT_NE(nullptr, dynamic_cast<TWhileSpecification*>(copy.get()));
    EXPECT_TRUE(loop.IsEqual(*copy));
    // Differs from the original only in the case of the variable name.
    static_cast<TWhileSpecification&>(*copy).Expression = "('<@VAR N>'<'10') AND (LEN('x'))";
    EXPECT_FALSE(loop.IsEqual(*copy));  // expressions compare exactly
    CText kind, detail;
    loop.Describe(kind, detail);
    // The trailing space is part of the text.
    EXPECT_EQ("[While Loop Action] ", Str(kind));
}

TEST_F(WhileTest, XmlElementsMissingOrTooLong)
{
    testsupport::TempDir dir;
    // 200 characters, more than the 127 a field can hold beside its NUL.
    const std::string longText(200, 'k');
    const std::string path = dir.Write(
        "loop.zaf",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
        "<ZAF Version=\"0x02000002\"><Program><ActionRef Ref=\"W\"/></Program>"
        "<Actions><WhileAction ID=\"W\" Sig=\"whil\">"
        "<ExpressionInfo Operator=\"iseq\"><ExpLeft>a</ExpLeft></ExpressionInfo>"
        "<Other/>"
        "<ExpressionInfo Conjunction=\"" + longText + "\" Operator=\"" + longText + "\">"
        "<ExpLeft>" + longText + "</ExpLeft><ExpRight>" + longText + "</ExpRight></ExpressionInfo>"
        "</WhileAction></Actions></ZAF>");
    std::unique_ptr<TZarvoFile> file = Load(path, request);
    ASSERT_NE(nullptr, file);
    auto* loop = dynamic_cast<TWhileSpecification*>(file->FindAction(CText("W"), nullptr));
    ASSERT_NE(nullptr, loop);
    // The element has records but no expression text, and the text stays empty: reading does not
    // build it from the records.
    EXPECT_TRUE(loop->Expression.IsEmpty());
    // The unrelated element between the two ExpressionInfo elements is passed over and leaves no
    // empty record.
    ASSERT_EQ(2u, loop->Conditions.GetCount());
    const TExpressionInfo& first = *loop->Conditions.ElementAt(0);
    EXPECT_STREQ("", first.Conjunction);
    EXPECT_STREQ("a", first.ExpLeft);
    EXPECT_STREQ("iseq", first.Operator);
    EXPECT_STREQ("", first.ExpRight);
    const TExpressionInfo& second = *loop->Conditions.ElementAt(1);
    // Attributes and child elements are cut alike, to the first 127 characters.
    for (const char* field : {second.Conjunction, second.Operator, second.ExpLeft, second.ExpRight})
        EXPECT_EQ(longText.substr(0, 127), field);
}

// Appends four bytes, highest first, so 2 becomes 00 00 00 02. The cast keeps just the low eight
// bits of each shifted value.
void PutWord(std::string& bytes, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>(value >> shift));
}

TEST_F(WhileTest, MalformedConditionSections)
{
    // A record whose fields run to the end of their 128 bytes, and one with
    // a left operand only.
    const std::string full(kExpressionRecordSize, 'z');
    std::string leftOnly(kExpressionRecordSize, '\0');
    // The second field of the record is the left operand, so the text starts one field in and the
    // conjunction before it stays empty. Four characters replace four, which keeps the record at
    // its full size.
    leftOnly.replace(kExpressionFieldSize, 4, "left");
    // The count is passed apart from the body, so that a section can claim more or fewer records
    // than it holds.
    auto section = [](uint32_t count, const std::string& body) {
        std::string bytes;
        PutWord(bytes, count);
        return bytes + body;
    };
    struct Case {
        const char* title;
        std::string bytes;
        int16_t status;
        std::vector<std::string> lefts;
    };
    // The space for each record is the length after the count word divided by the count. One whole
    // record counted as two leaves 512 / 2 = 256 bytes each, too few, and the section is refused.
    // In the last case the length is 4 + 2 * 600 = 1204, so (1204 - 4) / 2 = 600: the second
    // record starts 600 bytes after the first, and the 88 bytes of filler are skipped.
    const Case cases[] = {
        {"no count word", "\0\0\0", kErrorCorruptStructure, {}},
        {"count 0", section(0, ""), kAppFileOk, {}},
        {"count 0 with bytes after it", section(0, full), kAppFileOk, {}},
        {"one record", section(1, leftOnly), kAppFileOk, {"left"}},
        {"one record cut short", section(1, leftOnly.substr(0, 511)), kErrorCorruptStructure, {}},
        {"two counted, one there", section(2, leftOnly), kErrorCorruptStructure, {}},
        {"count beyond any section", section(0xFFFFFFFFu, leftOnly), kErrorCorruptStructure, {}},
        {"fields without their NUL", section(1, full), kAppFileOk, {std::string(127, 'z')}},
        // Records wider than 512 bytes: each begins (length - 4) / count on.
        {"wider records", section(2, leftOnly + std::string(88, 'p') + full + std::string(88, 'p')),
         kAppFileOk, {"left", std::string(127, 'z')}},
    };
    for (const Case& c : cases) {
        // Three bytes stand before the section, so its count word is found only if the offset 3 is
        // honoured. The length passed below leaves them out.
        std::string bytes = "PAD" + c.bytes;
        // The buffer is exactly as long as the data, with no NUL after it, and moves into the
        // stream, which owns it from then on.
        auto buffer = std::make_unique<char[]>(bytes.size());
        std::memcpy(buffer.get(), bytes.data(), bytes.size());
        std::unique_ptr<TDataFile> stream =
            TDataFile::TDataFileOnBuffer(std::move(buffer), static_cast<uint32_t>(bytes.size()));
        TWhileSpecification loop;
        EXPECT_EQ(c.status, loop.ReadBinarySection(stream.get(), kSectionWhileConditions, 3,
                                                   static_cast<uint32_t>(c.bytes.size())))
            << c.title;
        std::vector<std::string> lefts;
        for (uint32_t i = 0; i < loop.Conditions.GetCount(); ++i)
            lefts.push_back(loop.Conditions.ElementAt(i)->ExpLeft);
        // For the refused sections this also checks that no record was left behind.
        EXPECT_EQ(c.lefts, lefts) << c.title;
    }
    TWhileSpecification loop;
    EXPECT_EQ(kErrorNoStream, loop.ReadBinarySection(nullptr, kSectionWhileConditions, 0, 4));
}

// The base's properties have index 0. The fields of a record are 40 to 43, indexed from 1, and the
// expression is 45 with index 0. Walking offers either the records or the expression, depending on
// whether the two agree.
TEST_F(WhileTest, PropertiesWalkTheRecordsWhileTheyDescribeTheExpression)
{
    TWhileSpecification loop;
    auto walk = [&loop]() {
        std::vector<std::string> steps;
        int32_t id = 0, index = 0;
        int32_t status = loop.FirstProperty(id, index);
        // The walk ends at the first status other than kPropertyOk. The limit of 40 steps stops it
        // if NextProperty never reports an end.
        while (status == kPropertyOk && steps.size() < 40) {
            CText value;
            loop.GetProperty(value, id, index);
            steps.push_back(std::to_string(id) + "/" + std::to_string(index) + "=" + Str(value));
            status = loop.NextProperty(id, index);
        }
        return steps;
    };
    loop.Name = "L";
    // No records: the base's five, then the end.
    EXPECT_EQ(5u, walk().size());

    loop.Conditions.Append(Item("", "x", "iseq", "1"));
    loop.Conditions.Append(Item("AND", "y", "nemp", ""));
    BuildConditionsExpression(loop.Conditions, loop.Expression);
    // The walk leaves out 40/1, since the first record has nothing before it to be joined to. From
    // the second record on the conjunction comes first.
    EXPECT_EQ((std::vector<std::string>{"1/0=L", "2/0=", "3/0=", "4/0=", "5/0=", "41/1=x",
                                        "42/1=iseq", "43/1=1", "40/2=AND", "41/2=y", "42/2=nemp",
                                        "43/2="}),
              walk());

    // Edited by hand, the expression no longer matches: it is offered instead.
    loop.Expression = "x > 2";
    std::vector<std::string> steps = walk();
    // The five base properties and the expression; the two records are still there but are not
    // walked.
    ASSERT_EQ(6u, steps.size());
    EXPECT_EQ("45/0=x > 2", steps.back());

    // Setting a field is cut to its size; indexes outside the records are refused.
    const CText longText(std::string(300, 'v').c_str());
    EXPECT_EQ(kPropertyOk, loop.SetProperty(&longText, kPropertyExpRight, 2));
    // Property index 2 is the second record, which is element 1 of the list.
    EXPECT_EQ(127u, std::strlen(loop.Conditions.ElementAt(1)->ExpRight));
    // With two records the valid indexes are 1 and 2, so this tries the values just outside both
    // ends and a negative one.
    for (int32_t index : {0, 3, -1}) {
        CText value("unchanged");
        EXPECT_FALSE(loop.IsValidProperty(kPropertyExpLeft, index));
        EXPECT_EQ(kPropertyUnknown, loop.GetProperty(value, kPropertyExpLeft, index));
        EXPECT_EQ(kPropertyUnknown, loop.SetProperty(&longText, kPropertyExpLeft, index));
    }
    EXPECT_TRUE(loop.IsValidProperty(kPropertyExpression, 0));
    EXPECT_FALSE(loop.IsValidProperty(44, 0));
    const CText expression("1");
    EXPECT_EQ(kPropertyOk, loop.SetProperty(&expression, kPropertyExpression, 0));
    // The text is stored as given, although the records still describe another condition.
    EXPECT_EQ("1", Str(loop.Expression));
}

}  // namespace
