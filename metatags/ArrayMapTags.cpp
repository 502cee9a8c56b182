/*
 * Derives new arrays from an array variable by transposing it, by keeping rows or by computing one
 * value per row. Each handler looks the variable up, checks that it is an array, fills a local
 * Array and passes it to StoreArrayResult, which stores it and writes the output. Filtering and
 * mapping share one routine: for each data row it copies the expression, turns the column
 * shorthand into cell references, and expands the text. Results are collected first and the array
 * is built afterwards, so an error in a row returns before anything is stored.
 */
#include "metatags/ArrayMapTags.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "base/Text.h"
#include "metatags/ArrayCells.h"
#include "metatags/ArrayResult.h"
#include "metatags/CalcExpression.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"

namespace {

// These are plain range tests on ASCII, so bytes above 127 end a column name and the locale plays
// no part.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameChar(char c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// For @TRANSPOSE the detail reads "In @TRANSPOSE, ARRAY attribute."
void ReportArrayAttribute(TQueryThread* thread, const char* tagWord) REQUIRES(GetGlobalLock())
{
    CText detail("In ");
    detail.AppendString(tagWord);
    detail.AppendString(", ARRAY attribute.");
    thread->ReportError(errnum::kArrayExpected, &detail);
}

}  // namespace

// Copies the text in alternating pieces, plain text up to a "#" and then a reference built from
// what follows it. For row 3 of an array reached as "t", "#2 > 5" becomes "@@t[3,2] > 5". The work
// goes into a separate text, which is why a failure leaves the expression untouched.
bool RewriteRowExpression(CText* expression, const Array& array, int32_t row,
                          const CText& arrayName)
{
    const char* s = expression->GetString();
    const uint32_t length = expression->GetCharCount();
    CText rewritten = CText::WithCapacity(length + 1);
    uint32_t i = 0;
    while (i < length) {
        const uint32_t start = i;
        while (i < length && s[i] != '#')
            ++i;
        if (i > start) {
            CText plain;
            plain.AssignBytes(s + start, i - start);
            rewritten.AppendText(plain);
        }
        if (i >= length)
            break;
        ++i;  // the '#'
        int64_t column = 0;
        // A leading digit decides for a number, so "#2a" is column 2 followed by a plain "a", and
        // a column whose name starts with a digit cannot be reached by name.
        if (i < length && IsDigit(s[i])) {
            while (i < length && IsDigit(s[i])) {
                // Stops accumulating once the value exceeds INT32_MAX while still consuming the
                // digits. The largest step is 2147483647 * 10 + 9, which fits in 64 bits; the
                // clamp below then makes the later cast to int32_t lossless.
                if (column <= INT32_MAX)
                    column = column * 10 + (s[i] - '0');
                ++i;
            }
            if (column > INT32_MAX)
                column = INT32_MAX;
        } else {
            const uint32_t nameStart = i;
            while (i < length && IsNameChar(s[i]))
                ++i;
            const std::string name(s + nameStart, i - nameStart);
            // A "#" with no name character after it, as in "##" or "# ", gives column 0 and fails.
            // A written "#0" does not come through here and refers to column 0, the row name.
            column = name.empty() ? 0 : array.FindColumnByName(name.c_str());
            if (column <= 0)
                return false;
        }
        rewritten.AppendString("@@");
        rewritten.AppendText(arrayName);
        rewritten.AppendChar('[');
        rewritten.AppendLong(row);
        rewritten.AppendChar(',');
        rewritten.AppendLong(static_cast<int32_t>(column));
        rewritten.AppendChar(']');
    }
    expression->AssignText(rewritten);
    return true;
}

// Swaps row and column indexes: a source of 2 rows by 3 columns gives 3 by 2, and its cell (1,3)
// moves to (3,1).
bool TransposeTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                  bool* referencesAsText, bool*, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText name, scope;
    ReadExpandedAttribute(tag, thread, kAttrARRAY, 1, &name);
    ReadExpandedAttribute(tag, thread, kAttrSCOPE, 0, &scope);
    const std::unique_ptr<Variable> found = thread->LookupVariable(name, scope);
    if (!IsArray(found.get())) {
        ReportArrayAttribute(thread, "@TRANSPOSE");
        return false;
    }
    const auto& source = static_cast<const Array&>(*found);
    // Row 0 and column 0 take part: column names become row names.
    Array result("", "", nullptr, source.GetLastCol(), source.GetLastRow());
    // Both loops start at 0 and include the last index, so the names move along with the data.
    // Cells for which PeekCell gives nothing are skipped and stay unset in the result.
    for (int32_t r = 0; r <= source.GetLastRow(); ++r)
        for (int32_t c = 0; c <= source.GetLastCol(); ++c)
            if (const DataCell* cell = source.PeekCell(r, c))
                result.SetCellData(c, r, cell->GetData(), cell->GetLength());
    return StoreArrayResult(thread, tag, result, out, htmlEncode, *referencesAsText);
}

namespace {

// The map flag selects the attribute, the way a row is evaluated and the shape of the result;
// tagWord serves error reports alone.
bool FilterOrMap(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool referencesAsText, TQueryThread* thread, const char* tagWord, bool map) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    CText name, scope, expression;
    ReadExpandedAttribute(tag, thread, kAttrARRAY, 1, &name);
    ReadExpandedAttribute(tag, thread, kAttrSCOPE, 0, &scope);
    // Expanded once per row, after the shorthand is rewritten.
    tag->GetAttribute(&AttributeKeyword(map ? kAttrVALUE : kAttrEXPR), 2, &expression, true);

    // The cell references of the rows carry the scope.
    if (!name.IsEmpty() && !scope.IsEmpty() && std::strchr(name.GetString(), '$') == nullptr) {
        // Scope "request" and name "t" become "request$t", so the references written for each row
        // reach the same variable as the lookup below. The separate scope is emptied because the
        // name now carries it; a name that already contains "$" is left as it is.
        CText scoped(scope);
        scoped.AppendChar('$');
        scoped.AppendText(name);
        name = scoped;
        scope.Empty();
    }
    const std::unique_ptr<Variable> found = thread->LookupVariable(name, scope);
    if (!IsArray(found.get())) {
        ReportArrayAttribute(thread, tagWord);
        return false;
    }
    const auto& source = static_cast<const Array&>(*found);
    const int32_t rows = source.GetLastRow();

    CText decimal, currency, thousands;
    thread->GetDecimalChar(decimal);
    thread->GetCurrencyChar(currency);
    thread->GetThousandsChar(thousands);
    // One evaluator serves all rows, with the separators read from the thread once before the
    // loop.
    CCalcExpression calculation(thread, decimal, currency, thousands);

    std::vector<CText> values;  // @MAP: one per data row
    std::vector<int32_t> passed;  // @FILTER: the rows kept, in order
    for (int32_t row = 1; row <= rows; ++row) {
        // Tested inside the loop, so an array without data rows yields an empty result instead of
        // this error.
        if (map && expression.IsEmpty()) {
            const CText detail("Invalid or missing VALUE expression");
            thread->ReportError(errnum::kArrayInitString, &detail);
            return false;
        }
        // A fresh copy is needed per row because rewriting fixes the row number: "#2" is "[1,2]"
        // in the first pass and "[2,2]" in the second.
        CText text(expression);
        if (!RewriteRowExpression(&text, source, row, name)) {
            const CText detail("Invalid column name.");
            thread->ReportError(errnum::kFilterExpression, &detail);
            return false;
        }
        if (map) {
            thread->ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, true, false);
            values.push_back(text);
            continue;
        }
        // Preparation sees the expression with its references still in place; the expansion that
        // follows brings in the cell contents.
        CCalcExpression::PrepareExpression(&text);
        thread->ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, false, false);
        // A row whose evaluation fails is left out without ending the tag. A result of "5" keeps
        // the row, "0" drops it.
        if (calculation.EvaluateToText(&text) == kCalcNoError && !text.IsEqualString("0"))
            passed.push_back(row);
    }

    const int32_t lastCol = map ? 1 : source.GetLastCol();
    Array result("", "", nullptr, static_cast<int32_t>(map ? values.size() : passed.size()),
                 lastCol);
    if (map) {
        for (size_t i = 0; i < values.size(); ++i)
            result.SetCellData(static_cast<int32_t>(i + 1), 1, values[i].GetString(),
                               values[i].GetCharCount());
    } else {
        // Row 0 keeps the column names, and copying from column 0 keeps the row names. Kept rows
        // close up: if rows 2 and 5 passed, they become rows 1 and 2.
        CopyArrayRowCells(source, 0, 0, lastCol, result, 0, 0);
        for (size_t i = 0; i < passed.size(); ++i)
            CopyArrayRowCells(source, passed[i], 0, lastCol, result, static_cast<int32_t>(i + 1), 0);
    }
    return StoreArrayResult(thread, tag, result, out, htmlEncode, referencesAsText);
}

}  // namespace

bool FilterTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool* referencesAsText, bool*, TQueryThread* thread)
{
    return FilterOrMap(mode, out, tag, htmlEncode, *referencesAsText, thread, "@FILTER", false);
}

bool MapTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
            bool* referencesAsText, bool*, TQueryThread* thread)
{
    return FilterOrMap(mode, out, tag, htmlEncode, *referencesAsText, thread, "@MAP", true);
}
