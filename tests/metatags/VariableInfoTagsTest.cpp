// @VARINFO, @VARNAMES and @PURGE expanded on a request through the real
// driver and stores.
#include <gtest/gtest.h>

#include <string>

#include "ArrayGrid.h"
#include "base/ErrorNumbers.h"
#include "variables/Variable.h"

namespace {

using namespace tagrequest;
using requestfixture::kLocalKey;
using requestfixture::kUserKey;

// Seeds the request's local scope or the server's stores, expands a page that holds one of the
// tags, and compares the text that comes back. Where a tag answers with a reference to an array,
// GridOfReference turns it into grid text, with rows parted by semicolons and cells by bars. The
// deletion tests also read the stores afterwards, since an empty expansion alone does not tell a
// deletion from a refusal.
class VariableInfoTags : public arraygrid::ArrayTagRequest {};

TEST_F(VariableInfoTags, VarInfoTellsKindDimensionsAndSize)
{
    PutLocal("word", "hello");
    PutLocal("doc", "D1", VAR_DOM_DOCUMENT);
    PutLocal("obj", "O1", VAR_OBJECT);
    PutLocal("none", "NULL", VAR_NULL_OBJECT);
    // The first row holds the column names and the first cell of a later row its row name. This
    // text is therefore 3 rows by 2 columns, which are the numbers expected below.
    PutArray("grid", "|a|b;r1|1|2;r2|3|4;r3|5|6");
    // Attribute words match in either case. A plain text has 0 rows, and an unknown attribute, a
    // missing variable or a missing NAME gives empty text instead of leaving the tag.
    const struct {
        const char* page;
        const char* expected;
    } cases[] = {
        {"<@VARINFO NAME=word ATTRIBUTE=type SCOPE=local>", "TEXT"},
        {"<@VARINFO NAME=doc ATTRIBUTE=type SCOPE=local>", "DOM"},
        {"<@VARINFO NAME=obj ATTRIBUTE=type SCOPE=local>", "OBJECT"},
        {"<@VARINFO NAME=none ATTRIBUTE=type SCOPE=local>", "OBJECT"},
        {"<@VARINFO NAME=grid ATTRIBUTE=type SCOPE=local>", "ARRAY"},
        {"<@VARINFO grid rows SCOPE=local>", "3"},
        {"<@VARINFO NAME=grid ATTRIBUTE=ROWS SCOPE=local>", "3"},
        {"<@VARINFO NAME=grid ATTRIBUTE=cols SCOPE=local>", "2"},
        {"<@VARINFO NAME=word ATTRIBUTE=rows SCOPE=local>", "0"},
        {"<@VARINFO NAME=word ATTRIBUTE=size SCOPE=local>", "5"},
        {"<@VARINFO NAME=word ATTRIBUTE=colour SCOPE=local>", ""},
        {"<@VARINFO NAME=missing ATTRIBUTE=type SCOPE=local>", ""},
        {"<@VARINFO ATTRIBUTE=type SCOPE=local>", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Expand(c.page)) << c.page;
}

TEST_F(VariableInfoTags, VarInfoExpandsItsAttributesAndFollowsReferences)
{
    PutLocal("which", "grid");
    PutLocal("what", "ROWS");
    PutArray("grid", "|a;r1|1;r2|2");
    // The inner tags expand first, to grid and ROWS, so the outer tag counts the two rows r1 and
    // r2.
    EXPECT_EQ("2", Expand("<@VARINFO NAME=\"<@VAR which>\" ATTRIBUTE=\"<@VAR what>\" "
                          "SCOPE=local>"));
    // A reference produced by an array tag names the array itself.
    EXPECT_EQ("ARRAY", Expand("<@VARINFO NAME=\"<@ARRAY ROWS=2 COLS=2>\" ATTRIBUTE=type>"));
}

TEST_F(VariableInfoTags, VarInfoStaysWithoutAUserKeyAndInRestrictedMode)
{
    PutLocal("word", "hello");
    const std::string page = "<@VARINFO NAME=word ATTRIBUTE=type SCOPE=local>";
    EXPECT_EQ(page, Expand(page, kExpandRestricted));
    // The three fields are emptied together so that no user key is left; the tag then stays,
    // although the variable it names is local.
    request.userKeySetting.Empty();
    request.altuserKeySetting.Empty();
    request.userKeyCache.Empty();
    EXPECT_EQ(page, Expand(page));
}

TEST_F(VariableInfoTags, VarNamesListsTheScopeSortedWithoutInternalNames)
{
    // The names are stored out of order to prove the sorting. The expected text is an empty header
    // row, then one single-cell row per listed name.
    PutLocal("b", "1");
    PutLocal("a", "2");
    PutLocal("_hidden", "3");
    PutLocal("Z", "4");
    // Upper case sorts before lower case: the order is by byte value.
    EXPECT_EQ("|;|Z;|a;|b", GridOfReference(Expand("<@VARNAMES SCOPE=local>")));
}

TEST_F(VariableInfoTags, VarNamesOfAnEmptyOrUnresolvedScope)
{
    // A scope without variables still yields an array, with a header and no rows, not an empty
    // text.
    EXPECT_EQ("|", GridOfReference(Expand("<@VARNAMES SCOPE=user>")));
    EXPECT_EQ("|", GridOfReference(Expand("<@VARNAMES>")));
    const std::string page = "<@VARNAMES SCOPE=local>";
    EXPECT_EQ(page, Expand(page, kExpandRestricted));
}

TEST_F(VariableInfoTags, VarNamesShownAsTextWhenReferencesAreText)
{
    PutLocal("a", "2");
    CText text = Text("<@VARNAMES SCOPE=local APREFIX=\"\" ASUFFIX=\"\" RPREFIX=\"\" "
                      "RSUFFIX=; CPREFIX=( CSUFFIX=)>");
    // The fifth argument asks for references as text, so the one-row array is written out in
    // place: (a) for the cell, then the row suffix.
    request.ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, true, true, false);
    EXPECT_EQ("(a);", Str(text));
}

TEST_F(VariableInfoTags, PurgeDeletesOneVariableOrAWholeScope)
{
    PutLocal("a", "1");
    PutLocal("b", "2");
    EXPECT_EQ("", Expand("<@PURGE NAME=a SCOPE=local>"));
    EXPECT_EQ("<none>", Local("a"));
    EXPECT_EQ("2", Local("b"));

    Put(app.expiringStore, kUserKey, "u1", "x");
    Put(app.expiringStore, kUserKey, "u2", "y");
    // Without NAME the whole user scope goes, while the local b survives.
    EXPECT_EQ("", Expand("<@PURGE SCOPE=user>"));
    EXPECT_EQ("<none>", Stored(app.expiringStore, kUserKey, "u1"));
    EXPECT_EQ("<none>", Stored(app.expiringStore, kUserKey, "u2"));
    EXPECT_EQ("2", Local("b"));
}

TEST_F(VariableInfoTags, PurgeRefusesTheSystemScopeAndNeedsANameOrScope)
{
    PutSystem("keep", "1");
    PutLocal("b", "2");
    // The refusal shows in the error number and the kept value; the tag itself still expands to
    // nothing.
    EXPECT_EQ("", Expand("<@PURGE SCOPE=system>"));
    EXPECT_EQ("1", Stored(app.permanentStore, kSystemScopeKey, "keep"));
    EXPECT_EQ(std::vector<int32_t>{errnum::kPurgeSystemScope}, TakeErrors(request));
    EXPECT_EQ("", Expand("<@PURGE>"));
    EXPECT_EQ("2", Local("b"));
    const std::string page = "<@PURGE NAME=b SCOPE=local>";
    EXPECT_EQ(page, Expand(page, kExpandRestricted));
    EXPECT_EQ("2", Local("b"));
}

}  // namespace
