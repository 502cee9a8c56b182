// @REGEX, @CIPHER and @SQL expanded on a request through the real driver.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TagRequest.h"
#include "variables/Variable.h"
#include "variables/VariableReferences.h"

namespace {

using namespace tagrequest;

// Adds to the request fixture a way to compare a whole result array as one string, which keeps the
// expected values in the tables short.
class PatternTags : public TagRequest {
protected:
    // The cells of rows and columns 1 on of the array whose reference the
    // page gives: cells joined by ',', rows by '|'; or the output itself
    // when it is no array reference.
    std::string Cells(const std::string& page)
    {
        const std::string output = Expand(page);
        // A tag that gives an array puts a reference to it into the page, not its cells, so the
        // array has to be looked up on the same request that expanded the page.
        std::unique_ptr<Variable> found = request.ParseVariableReference(Text(output));
        // Single-letter answers and messages about missing attributes are no references and come
        // back unchanged, so one table can hold both kinds of result. The check must also come
        // before the cast below.
        if (found == nullptr || !IsArray(found.get()))
            return output;
        const auto& array = static_cast<const Array&>(*found);
        std::string cells;
        for (int32_t r = 1; r <= array.GetLastRow(); ++r) {
            if (r > 1)
                cells += '|';
            for (int32_t c = 1; c <= array.GetLastCol(); ++c) {
                if (c > 1)
                    cells += ',';
                // Copied by its stored length, so a cell need not end at its first NUL.
                cells += std::string(array.GetCellData(r, c), array.GetCellLength(r, c));
            }
        }
        return cells;
    }
};

TEST_F(PatternTags, RegexAnswers)
{
    // A row of the answer is the matched text, its position counted from 1, and its length. In 'id
    // 42-abc!' the group "42" starts at 4 with length 2, and the whole match 42-abc, at 4 with
    // length 6, comes last. "C" answers a pattern that does not compile, "M" one that does not
    // match.
    const struct {
        const char* page;
        const char* expected;
    } cases[] = {
        // Missing attributes are listed in a fixed order.
        {"<@REGEX STR=xa>", "REGEX: no expression, type."},
        {"<@REGEX EXPR=a>", "REGEX: no string, type."},
        {"<@REGEX TYPE=E>", "REGEX: no expression, string."},
        {"<@REGEX EXPR=a STR=xa>", "REGEX: no type."},
        // Groups, the one that took no part, then the whole match.
        {"<@REGEX EXPR='(a)(b)?' STR=xa TYPE=E>", "a,2,1|,0,0|a,2,1"},
        {"<@REGEX EXPR='([0-9]+)-([a-z]+)' STR='id 42-abc!' TYPE=E>",
         "42,4,2|abc,7,3|42-abc,4,6"},
        // Basic syntax (either letter case): '+' is an ordinary character.
        {"<@REGEX EXPR='a+' STR='xa+' TYPE=b>", "a+,2,2"},
        {"<@REGEX EXPR='a+' STR='xaa' TYPE=E>", "aa,2,2"},
        {"<@REGEX EXPR='a+' STR='xaa' TYPE=B>", "M"},
        // Word boundaries written as the BSD classes.
        {"<@REGEX EXPR='[[:<:]]cat[[:>:]]' STR='concat cat' TYPE=E>", "cat,8,3"},
        {"<@REGEX EXPR='[[:<:]]cat[[:>:]]' STR='concat cats' TYPE=E>", "M"},
        // Bad patterns and misses answer in the output.
        {"<@REGEX EXPR='(unclosed' STR=x TYPE=E>", "C"},
        {"<@REGEX EXPR='[z-a]' STR=x TYPE=E>", "C"},
        {"<@REGEX EXPR=q STR=abc TYPE=E>", "M"},
        // A variable supplies the text.
        {"<@REGEX EXPR='b.' STR='<@VAR local$subject>' TYPE=E>", "bc,2,2"},
    };
    // Must be set before the loop, as the last row takes its subject from this variable: "b."
    // finds "bc" at position 2 of "abcd".
    PutLocal("subject", "abcd");
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, Cells(c.page)) << c.page;
        // Bad patterns and missing attributes are told in the output alone; the request must not
        // record an error for them.
        EXPECT_TRUE(TakeErrors(request).empty()) << c.page;
    }
}

TEST_F(PatternTags, RegexShownAsTableAndDeclinedWhenRestricted)
{
    CText text = Text("<@REGEX EXPR='(b)' STR=abc TYPE=E>");
    // Called directly because these flags differ from a plain Expand: the array must come out as
    // text to be shown, not as a reference.
    request.ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, true, true, false);
    EXPECT_FALSE(IsVariableReference(text));
    EXPECT_NE(std::string::npos, Str(text).find("b")) << Str(text);
    // Under restricted expansion the tag is not run at all and stays in the page as written.
    EXPECT_EQ("<@REGEX EXPR=b STR=abc TYPE=E>",
              Expand("<@REGEX EXPR=b STR=abc TYPE=E>", kExpandRestricted));
}

TEST_F(PatternTags, CipherOutputs)
{
    // The action hash ignores the type, and the type md5 ignores the action, so the first three
    // rows give the same digest; the third passes its values by position. Caesar shifts by 3
    // without a key and wraps at 26, so key 29 shifts by 3 again and key 26 changes nothing.
    // Characters that are not letters stay. The one-letter key b serves the whole string and moves
    // abc to cde.
    const struct {
        const char* page;
        const char* expected;
    } cases[] = {
        {"<@CIPHER ACTION=hash TYPE=Caesar STR=abc>", "900150983cd24fb0d6963f7d28e17f72"},
        {"<@CIPHER ACTION=decrypt TYPE=md5 STR=abc>", "900150983cd24fb0d6963f7d28e17f72"},
        {"<@CIPHER hash x abc>", "900150983cd24fb0d6963f7d28e17f72"},
        {"<@CIPHER ACTION=encrypt TYPE=caesar STR='Abc, xyZ'>", "Def, abC"},
        {"<@CIPHER ACTION=encipher TYPE=Caesar STR='Abc, xyZ' KEY=29>", "Def, abC"},
        {"<@CIPHER ACTION=encrypt TYPE=Caesar STR=Abc KEY=0>", "Abc"},
        {"<@CIPHER ACTION=encrypt TYPE=Caesar STR=Abc KEY=26>", "Abc"},
        {"<@CIPHER ACTION=decipher TYPE=Caesar STR=Def>", "Abc"},
        {"<@CIPHER ACTION=encrypt TYPE=Rot13 STR=Hello>", "Uryyb"},
        {"<@CIPHER ACTION=encrypt TYPE=OneTimePad STR=abc KEY=b>", "cde"},
        // Every failure gives an empty output.
        {"<@CIPHER ACTION=encrypt TYPE=Caesar STR=Abc KEY=3a>", ""},
        {"<@CIPHER ACTION=encrypt TYPE=Rot13 STR=Hello KEY=x>", ""},
        {"<@CIPHER ACTION=encrypt TYPE=OneTimePad STR=abc>", ""},
        {"<@CIPHER TYPE=Rot13 STR=Hello>", ""},
        {"<@CIPHER ACTION=scramble TYPE=Rot13 STR=Hello>", ""},
        {"<@CIPHER ACTION=encrypt TYPE=Enigma STR=Hello>", ""},
        {"<@CIPHER ACTION=encrypt TYPE=Rot13>", ""},
        {"<@CIPHER ACTION=encrypt TYPE=Rot13 STR=''>", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, Expand(c.page)) << c.page;
    // Failed rows leave no error on the request either; the empty output is their only sign here.
    EXPECT_TRUE(TakeErrors(request).empty());
    EXPECT_EQ("<@CIPHER ACTION=hash STR=abc>",
              Expand("<@CIPHER ACTION=hash STR=abc>", kExpandRestricted));
}

TEST_F(PatternTags, CipherRoundTripsEveryReversibleMethod)
{
    // Every byte but NUL, so that BitRoll meets quotes and tag brackets.
    std::string bytes;
    // The counter is an int, since a byte-sized one could never reach 256 and the loop would not
    // end.
    for (int b = 1; b < 256; ++b)
        bytes += static_cast<char>(b);
    // Passed through a variable, because quotes and brackets written straight into the page would
    // be read as part of the tag.
    PutLocal("plain", bytes);
    const struct {
        const char* type;
        const char* key;
    } methods[] = {{"BitRoll", ""}, {"Caesar", ""}, {"Caesar", "7"}, {"OneTimePad", "secret"},
                   {"Rot13", ""}};
    for (const auto& m : methods) {
        // An empty key in the table means that KEY is left out, not given as empty, so the default
        // of the method applies.
        const std::string key = *m.key ? std::string(" KEY=") + m.key : "";
        Expand(std::string("<@ASSIGN NAME=enc VALUE=\"<@CIPHER ACTION=encrypt TYPE=") + m.type +
               " STR='<@VAR local$plain>'" + key + ">\" SCOPE=local>");
        // Guards the round trip: a method that returned its input unchanged both ways would pass
        // the comparison further down.
        EXPECT_NE(bytes, Local("enc")) << m.type;
        Expand(std::string("<@ASSIGN NAME=dec VALUE=\"<@CIPHER ACTION=decrypt TYPE=") + m.type +
               " STR='<@VAR local$enc>'" + key + ">\" SCOPE=local>");
        // The encrypted bytes went through a variable and a second tag, so this also shows that
        // neither step altered them.
        EXPECT_EQ(bytes, Local("dec")) << m.type;
    }
}

TEST_F(PatternTags, CipherWarningsOnlyWhenLogging)
{
    const struct {
        const char* page;
        const char* row;
    } cases[] = {
        {"<@CIPHER TYPE=Rot13 STR=a>", "[Warning] CIPHER: no action specified"},
        {"<@CIPHER ACTION=encrypt TYPE=nope STR=a>", "[Warning] CIPHER: type not specified or unknown"},
        {"<@CIPHER ACTION=encrypt TYPE=Rot13 STR=a KEY=k>",
         "[Warning] CIPHER: specified key not valid for this cipher"},
    };
    for (const auto& c : cases) {
        // The silent run comes first; a row already written by a logged run could make the check
        // for its absence fail.
        app.loggingLevel = 0;
        Expand(c.page);
        EXPECT_FALSE(DebugRowsContain(c.row)) << c.page;
        app.loggingLevel = 1;
        Expand(c.page);
        EXPECT_TRUE(DebugRowsContain(c.row)) << c.page;
    }
}

TEST_F(PatternTags, SqlGivesTheLastStatementOfTheRequest)
{
    EXPECT_EQ("", Expand("<@SQL>"));
    request.lastSqlText = "SELECT 1";
    // Unlike REGEX and CIPHER, this tag also gives its value under restricted expansion.
    EXPECT_EQ("SELECT 1", Expand("<@SQL>", kExpandRestricted));
    // Reset must clear the statement, or the next request served by the same object would see the
    // SQL of the one before.
    request.Reset();
    EXPECT_EQ("", Expand("<@SQL>"));
}

}  // namespace
