// Tag results in a direct SQL statement: SQL-encoded whatever ENCODING
// names, backslashes doubled for connections that read them as escapes;
// and what @BIND reads from its attributes.
#include <gtest/gtest.h>

#include <string>

#include "dbactions/BindTag.h"
#include "tests/metatags/TagRequest.h"

namespace {

class StrictSqlEncoding : public tagrequest::TagRequest {};

TEST_F(StrictSqlEncoding, EveryEncodingEndsQuotedForSql)
{
    PutLocal("v", "O'Brien \\ <b>");
    PutLocal("inner", "<@VAR v>'");
    const struct {
        const char* page;
        const char* relaxed;    // SQL encoding as every page has it
        const char* strict;     // in a direct SQL statement
        const char* backslash;  // ... on a connection reading escapes
    } kCases[] = {
        {"<@VAR v>", "O''Brien \\ <b>", "O''Brien \\ <b>", "O''Brien \\\\ <b>"},
        {"<@VAR v ENCODING=NONE>", "O'Brien \\ <b>", "O''Brien \\ <b>", "O''Brien \\\\ <b>"},
        {"<@VAR v ENCODING=SQL>", "O''Brien \\ <b>", "O''Brien \\ <b>", "O''Brien \\\\ <b>"},
        {"<@VAR v ENCODING=URL>", "O%27Brien%20%5C%20%3Cb%3E", "O%27Brien%20%5C%20%3Cb%3E",
         "O%27Brien%20%5C%20%3Cb%3E"},
        // The nested result is quoted once, with the text around it.
        {"<@VAR inner ENCODING=METAHTML>", "O''Brien \\ <b>'", "O''Brien \\ <b>''",
         "O''Brien \\\\ <b>''"},
        // Written by the author on purpose.
        {"<@SQ>", "'", "'", "'"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(Expand(c.page, kExpandNormal, false, true), c.relaxed) << c.page;
        request.strictSqlEncoding = true;
        EXPECT_EQ(Expand(c.page, kExpandNormal, false, true), c.strict) << c.page;
        request.sqlBackslashEscapes = true;
        EXPECT_EQ(Expand(c.page, kExpandNormal, false, true), c.backslash) << c.page;
        // Without SQL encoding the strict state changes nothing.
        EXPECT_EQ(Expand("<@VAR v ENCODING=NONE>"), "O'Brien \\ <b>");
        request.strictSqlEncoding = request.sqlBackslashEscapes = false;
    }
}

TEST_F(StrictSqlEncoding, BindOutsideADirectStatementStays)
{
    PutLocal("id", "7");
    EXPECT_EQ(Expand("WHERE Id = <@BIND NAME=id>", kExpandNormal, false, true),
              "WHERE Id = <@BIND NAME=id>");
}

TEST(BindAttributes, TypesAndDirections)
{
    const struct {
        const char* text;
        const char* type;
        uint32_t direction;
    } kCases[] = {
        {"", "vcha", 0},       {"integer", "long", 0},  {"CHAR", "text", 0},
        {"real", "dobl", 0},   {"Decimal", "deci", 0},  {"timestamp", "tims", 0},
        {"text", "vcha", 0},   {"out", "vcha", 1},      {"IN/OUT", "vcha", 2},
        {"inout", "vcha", 0},  {"In", "vcha", 0},
    };
    for (const auto& c : kCases) {
        const uint32_t code = BindDataTypeCode(CText(c.text));
        const std::string type{static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                               static_cast<char>(code >> 8), static_cast<char>(code)};
        EXPECT_EQ(type, c.type) << c.text;
        EXPECT_EQ(BindDirection(CText(c.text)), c.direction) << c.text;
    }
}

}  // namespace
