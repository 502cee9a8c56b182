// The grammar and evaluation of the expression language, result formatting,
// and the comparison and number-test services of CCalcExpression.

#include "metatags/CalcExpression.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"

namespace {

// The index of a message is its error number, so the order here must follow the kCalc error
// constants. The slot inside the brackets is not handed to printf: FormatMessage cuts it out and
// puts the failing statement in its place. A message without the slot is shown as it stands.
const char* const kCalcMessages[] = {
    "No error",
    "Illegal symbol in statement [%-.*s]",
    "Unexpected symbol in statement [%-.*s]",
    "Function argument(s) expected in statement [%-.*s]",
    "Nonexistent function in statement [%-.*s]",
    "Comparison operator expected in statement [%-.*s]",
    "String expected in statement [%-.*s]",
    "Statement end missing inside [%-.*s]",
    "Closing bracket missing in statement [%-.*s]",
    "String not allowed in statement [%-.*s]",
    "Malformed operator near [%-.*s]",
    "Unexpected end of EXPR attribute near [%-.*s]",
    "Invalid digit in bin/oct/hex string in statement [%-.*s]",
    "Array reference expected in statement [%-.*s]",
    "Array reference not allowed in statement [%-.*s]",
    "Brackets don't match in statement [%-.*s]",
    "Missing argument in 'contains' clause near [%-.*s]",
    "Opening brace expected in 'foreach' clause near [%-.*s]",
    "Closing brace expected in 'foreach' clause near [%-.*s]",
    "Invalid number of arguments in statement [%-.*s]",
    "Missing quote in statement [%-.*s]",
    "Right operand missing in statement [%-.*s]",
    "Division by zero",
    "Function argument is out of range",
    "Negative number in fractional power",
    "Expression nested too deeply in statement [%-.*s]",
};

// Must match the slot in kCalcMessages byte for byte. FormatMessage searches for it, and a message
// whose slot is spelled otherwise would be taken for one without a slot and show its percent
// signs.
constexpr char kStatementSlot[] = "%-.*s";

// The five constant registers.
constexpr double kRegisterE = 2.718281828459045;
constexpr double kRegisterG = 0.381966011250105;
constexpr double kRegisterL = 0.434294481903252;
constexpr double kRegisterP = 3.141592653589793;
constexpr double kRegisterQ = 1.414213562373095;

// Cells give their number from at most this many leading characters.
constexpr uint32_t kCellNumberLength = 20;

// The fixed-point working area: the largest double has 309 integer digits,
// so a sign, those digits, the point and 15 decimals always fit.
constexpr size_t kFormatArea = 400;

// Characters of an error record's message text.
constexpr size_t kMaxMessageLength = 254;

// Counts one level of recursion for the length of a scope, so that the early returns of Statement
// and Primary also give their level back. A bracket costs two levels, one for the Primary that
// meets it and one for the Statement inside.
class NestingGuard {
public:
    explicit NestingGuard(int32_t& depth) : m_depth(depth) { ++m_depth; }
    ~NestingGuard() { --m_depth; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    int32_t& m_depth;
};

// In a marked text three special bytes take the place of the two quotes and the backslash, and are
// turned back here. In an unmarked text the same bytes are ordinary characters, so comparisons
// must read through this method and not from the bytes directly.
char CharAt(const CalcTextView& text, uint32_t i)
{
    const char c = text.bytes[i];
    if (text.marked) {
        switch (c) {
        case kCalcSingleQuote:
            return '\'';
        case kCalcDoubleQuote:
            return '"';
        case kCalcBackslash:
            return '\\';
        default:
            break;
        }
    }
    return c;
}

// Folds ASCII letters alone, so accented Latin-1 letters still differ by case. The unsigned result
// places bytes from 0x80 up after the ASCII characters, whether or not char is signed on the
// platform.
unsigned char Folded(const CalcTextView& text, uint32_t i)
{
    const char c = CharAt(text, i);
    return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

// Checks no lengths: the caller makes sure that count characters exist in both texts from the
// given starts.
bool EqualFolded(const CalcTextView& a, uint32_t ai, const CalcTextView& b, uint32_t bi,
                 uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        if (Folded(a, ai + i) != Folded(b, bi + i))
            return false;
    return true;
}

// Case-insensitive substring test, linear in both lengths (KMP).
bool ContainsText(const CalcTextView& haystack, const CalcTextView& needle)
{
    const uint32_t m = needle.length;
    if (m == 0)
        return true;
    if (m > haystack.length)
        return false;
    // border[i] is the length of the longest proper prefix of the needle that also ends at i;
    // after a mismatch the match resumes from there and the haystack is never read backwards. For
    // "aab" the borders are 0, 1, 0. In "aaab" the third "a" fails against "b", k falls from 2 to
    // 1, rises to 2 again on the same "a", and the last "b" completes the match.
    std::vector<uint32_t> border(m, 0);
    for (uint32_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && Folded(needle, i) != Folded(needle, k))
            k = border[k - 1];
        if (Folded(needle, i) == Folded(needle, k))
            ++k;
        border[i] = k;
    }
    for (uint32_t i = 0, k = 0; i < haystack.length; ++i) {
        while (k > 0 && Folded(haystack, i) != Folded(needle, k))
            k = border[k - 1];
        if (Folded(haystack, i) == Folded(needle, k))
            ++k;
        if (k == m)
            return true;
    }
    return false;
}

bool IsRelational(CalcToken token)
{
    switch (token) {
    case CalcToken::Equal:
    case CalcToken::NotEqual:
    case CalcToken::Less:
    case CalcToken::LessEqual:
    case CalcToken::Greater:
    case CalcToken::GreaterEqual:
        return true;
    default:
        return false;
    }
}

// The relation applied to an ordering (<0, 0, >0).
bool Relation(CalcToken token, int order)
{
    switch (token) {
    case CalcToken::Equal:
        return order == 0;
    case CalcToken::NotEqual:
        return order != 0;
    case CalcToken::Less:
        return order < 0;
    case CalcToken::LessEqual:
        return order <= 0;
    case CalcToken::Greater:
        return order > 0;
    case CalcToken::GreaterEqual:
        return order >= 0;
    default:
        return false;
    }
}

// A NaN on either side gives 0 here, since both comparisons are false, while NumericRelation finds
// it unequal.
int Order(double a, double b) { return a < b ? -1 : (a > b ? 1 : 0); }

// A numeric relation; a value that is not a number equals nothing.
bool NumericRelation(CalcToken token, double a, double b)
{
    switch (token) {
    case CalcToken::Equal:
        return a == b;
    case CalcToken::NotEqual:
        return a != b;
    case CalcToken::Less:
        return a < b;
    case CalcToken::LessEqual:
        return a <= b;
    case CalcToken::Greater:
        return a > b;
    case CalcToken::GreaterEqual:
        return a >= b;
    default:
        return false;
    }
}

// A number counts as text too, because its token keeps the place and length of its characters in
// the source beside its value.
bool IsText(CalcToken token) { return token == CalcToken::String || token == CalcToken::Number; }

// Leading blanks, a sign and digits, as atoi reads them; far too large
// values stay far too large.
int64_t LeadingInteger(const CText& text)
{
    // Text without leading digits gives 0, so a precision of "abc" means no decimals and not
    // "unset".
    const char* s = text.GetString();
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    bool negative = false;
    if (*s == '-' || *s == '+')
        negative = *s++ == '-';
    int64_t value = 0;
    // Digits past the cap are read but no longer added, so that a long run cannot overflow.
    // "123456789" stops growing at 1234567, which is still far outside the range SetPrecision
    // accepts.
    for (; *s >= '0' && *s <= '9'; ++s)
        if (value < 1000000)
            value = value * 10 + (*s - '0');
    return negative ? -value : value;
}

// The decimal digits of value, with "-" when negative; the count written.
int WriteWholeNumber(char* area, int64_t value)
{
    char digits[24];
    int count = 0;
    // The negation is done unsigned because the lowest int64_t has no positive counterpart. The
    // digits come out last first and are copied in reverse below; the loop runs at least once, so
    // 0 is written as "0". The area needs room for a sign, 19 digits and the final zero byte.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    int written = 0;
    if (value < 0)
        area[written++] = '-';
    while (count > 0)
        area[written++] = digits[--count];
    area[written] = '\0';
    return written;
}

}  // namespace

const char* CalcErrorMessage(int32_t error)
{
    constexpr int32_t count = static_cast<int32_t>(sizeof kCalcMessages / sizeof kCalcMessages[0]);
    // A number outside the table gives null, which the caller must handle; FormatMessage puts a
    // general text in its place.
    return error >= 0 && error < count ? kCalcMessages[error] : nullptr;
}

// Orders two texts without regard to ASCII case, with a final "*" on either side matching whatever
// the other side has left. "abc*" equals "abcdef", and "abc" equals "abc*". This makes it unfit
// for sorting: "ab" and "abc" both equal "ab*", yet "ab" comes before "abc".
int CompareCalcText(CalcTextView a, CalcTextView b)
{
    const uint32_t shorter = a.length < b.length ? a.length : b.length;
    for (uint32_t i = 0; i < shorter; ++i) {
        const unsigned char ca = Folded(a, i);
        const unsigned char cb = Folded(b, i);
        if (ca == cb)
            continue;
        // The star is looked at only after the characters differ, and only as the last character
        // of its text. A star further in is compared as an ordinary character.
        if ((i + 1 == a.length && CharAt(a, i) == '*') || (i + 1 == b.length && CharAt(b, i) == '*'))
            return 0;
        return ca < cb ? -1 : 1;
    }
    if (a.length == b.length)
        return 0;
    const CalcTextView& longer = a.length > b.length ? a : b;
    if (CharAt(longer, shorter) == '*')
        return 0;
    return a.length > b.length ? 1 : -1;
}

// ---- Construction and settings ----------------------------------------------

CCalcExpression::CCalcExpression(TQueryThread* request, const CText& decimal,
                                 const CText& currency, const CText& thousands)
    : m_request(request)
{
    SetDecimalChar(decimal);
    SetCurrency(currency);
    SetThousandsChar(thousands);
    ResetRegisters();
}

CCalcExpression::CCalcExpression(TQueryThread* request, const CText& precision,
                                 const CText& decimal, const CText& currency,
                                 const CText& thousands)
    : CCalcExpression(request, decimal, currency, thousands)
{
    SetPrecision(precision);
}

CCalcExpression::~CCalcExpression() = default;

void CCalcExpression::SetPrecision(const CText& text)
{
    // An empty text leaves the precision as it was.
    if (text.IsEmpty())
        return;
    const int64_t value = LeadingInteger(text);
    // A value outside 0 to 15 becomes -1, which makes FormatResult choose the general format. The
    // bound matters there: the precision is used as an index into the table of powers of ten, and
    // as the number of zeros taken from a string of 15.
    m_precision = value >= 0 && value <= 15 ? static_cast<int32_t>(value) : -1;
}

void CCalcExpression::SetDecimalChar(const CText& text)
{
    if (!text.IsEmpty())
        m_decimal = text.GetString()[0];
}

void CCalcExpression::SetThousandsChar(const CText& text)
{
    if (!text.IsEmpty())
        m_thousands = text.GetString()[0];
}

void CCalcExpression::SetCurrency(const CText& text)
{
    m_currency.AssignText(text);
}

// Run for each expression that isn't empty as well as at construction, so registers assigned in
// one expression do not carry over to the next. The constant registers are ordinary ones that an
// expression may overwrite for its own length.
void CCalcExpression::ResetRegisters()
{
    for (double& r : m_registers)
        r = 0;
    m_registers['E' - 'A'] = kRegisterE;
    m_registers['G' - 'A'] = kRegisterG;
    m_registers['L' - 'A'] = kRegisterL;
    m_registers['P' - 'A'] = kRegisterP;
    m_registers['Q' - 'A'] = kRegisterQ;
}

// ---- Evaluation ---------------------------------------------------------------

int32_t CCalcExpression::EvaluateToText(CText* text)
{
    // The lexer reads the text's own buffer, without a copy. The text may therefore be assigned
    // only after the evaluation and, on failure, after FormatMessage has quoted the statement from
    // it. The pointer is cleared at the end because that assignment may have replaced the buffer.
    m_source = text->GetString();
    m_length = static_cast<uint32_t>(strnlen(m_source, text->GetCharCount()));
    m_lexer = LexerState{};
    m_statementStart = 0;
    m_error = 0;
    m_depth = 0;
    m_array.reset();

    // An empty text is not an error: it skips the grammar and is formatted as 0, which with a
    // precision of 2 reads "0.00".
    double value = 0;
    if (m_length > 0) {
        ResetRegisters();
        value = StatementList();
    }
    m_array.reset();

    if (m_error == 0) {
        FormatResult(value, text);
    } else {
        CText message;
        FormatMessage(&message);
        if (m_request != nullptr)
            m_request->ReportError(errnum::kExpression, &message);
        text->AssignString("0");
    }
    m_source = nullptr;
    m_length = 0;
    return m_error;
}

// Keeps the first error, since later ones are usually its consequences, and returns 0 so that a
// parsing method can fail and return in one statement. Places that want to replace an error with a
// more fitting one write m_error directly.
double CCalcExpression::Fail(int32_t error)
{
    if (m_error == 0)
        m_error = error;
    return 0;
}

// Copies what the lexer holds about the token, because reading the next one overwrites it and a
// string comparison needs up to three tokens side by side. The array of an ArrayReference is not
// in the copy; take m_array before reading on.
CCalcExpression::TokenInfo CCalcExpression::ReadToken()
{
    const CalcToken token = NextToken();
    return {token, m_lexer.value, m_lexer.textStart, m_lexer.textLength, m_lexer.textMarked};
}

CCalcExpression::SavedState CCalcExpression::Save() const
{
    // The error is saved as well, so Restore also withdraws an error met while looking ahead.
    // Registers are not part of the state: nothing that can assign one may run between Save and
    // Restore.
    return {m_lexer, m_array, m_error};
}

void CCalcExpression::Restore(const SavedState& saved)
{
    m_lexer = saved.lexer;
    m_array = saved.array;
    m_error = saved.error;
}

double CCalcExpression::StatementList()
{
    // Runs the statements in order and gives the value of the last, so "1;2" is 2. An error in one
    // statement ends the list.
    m_statementStart = 0;
    for (;;) {
        const double value = Statement();
        if (m_error != 0)
            return 0;
        const CalcToken token = NextToken();
        if (token == CalcToken::End)
            return value;
        if (token != CalcToken::StatementEnd)
            return Fail(kCalcStatementEndMissing);
        // The position is taken before looking past the ";", because that look moves the lexer on.
        // It becomes the start of the next statement, from which FormatMessage quotes; for "1;2"
        // it is 2.
        const uint32_t next = m_lexer.position;
        const CalcToken after = NextToken();
        if (after == CalcToken::End)
            return value;  // a final ";"
        if (after == CalcToken::Error)
            return 0;
        m_lexer.pushBack = true;
        m_statementStart = next;
    }
}

double CCalcExpression::Statement()
{
    // A statement is a foreach over an array, an assignment to a register, or else an expression.
    // Which one it is shows only in the second token, so the state after the first is saved. When
    // neither special form follows, the lexer returns to that state and hands the first token out
    // again to Logical.
    NestingGuard guard(m_depth);
    if (m_depth > kCalcMaxNesting)
        return Fail(kCalcNestingTooDeep);

    const CalcToken token = NextToken();
    if (token == CalcToken::Error)
        return 0;
    if (token == CalcToken::ArrayReference) {
        const SavedState afterArray = Save();
        // The saved array is passed on, as reading the token after the reference may have changed
        // m_array.
        if (NextToken() == CalcToken::Foreach)
            return RunForeach(afterArray.array);
        Restore(afterArray);
    } else if (token == CalcToken::Register) {
        // The index is copied because the next token overwrites the lexer's fields.
        const int32_t index = m_lexer.registerIndex;
        const SavedState afterRegister = Save();
        const CalcToken next = NextToken();
        if (next == CalcToken::Assign) {
            // The right side is a whole statement, so chained assignments work from right to left.
            // The register is written only once that side has succeeded.
            const double value = Statement();
            if (m_error != 0)
                return 0;
            m_registers[index] = value;
            return value;
        }
        // A colon straight after a leading register is a broken assignment. The colon of a choice
        // does not come here, because its branches are read by Additive.
        if (next == CalcToken::Colon)
            return Fail(kCalcMalformedOperator);
        Restore(afterRegister);
    }
    m_lexer.pushBack = true;
    return Logical();
}

double CCalcExpression::Logical()
{
    // "And" and "or" share one level and are taken from left to right: "1 or 0 and 0" is (1 or 0)
    // and 0, which gives 0. As the right side is evaluated whatever the left one is, an error
    // there, such as a division by zero, fails the expression.
    double value = Comparison();
    for (;;) {
        if (m_error != 0)
            return 0;
        const CalcToken token = NextToken();
        if (token != CalcToken::And && token != CalcToken::Or) {
            m_lexer.pushBack = true;
            return value;
        }
        // Both sides are always evaluated.
        const double right = Comparison();
        if (token == CalcToken::And)
            value = (value != 0 && right != 0) ? 1 : 0;
        else
            value = (value != 0 || right != 0) ? 1 : 0;
    }
}

double CCalcExpression::Comparison()
{
    // The string forms are tried first because the numeric grammar below refuses a string. A true
    // result means the comparison is settled, either with a value or with an error.
    double value = 0;
    if (ParseStringComparison(&value))
        return m_error != 0 ? 0 : value;

    value = Additive();
    for (;;) {
        if (m_error != 0)
            return 0;
        const CalcToken token = NextToken();
        // Relations chain from left to right on the 1 or 0 of the one before: "3 > 2 > 1" becomes
        // 1 > 1, which is 0. A choice takes the value so far as its condition, so in "5 > 3 ? 10 :
        // 20" the condition is 1 and the result is 10.
        if (IsRelational(token)) {
            const double right = Additive();
            value = NumericRelation(token, value, right) ? 1 : 0;
        } else if (token == CalcToken::Choice) {
            // Both branches are evaluated before one is picked, so an error in the branch not
            // taken still fails the expression.
            const double first = Additive();
            if (m_error != 0)
                return 0;
            const CalcToken colon = NextToken();
            if (colon == CalcToken::Error)
                return 0;
            if (colon != CalcToken::Colon)
                return Fail(kCalcMalformedOperator);
            const double second = Additive();
            value = value != 0 ? first : second;
        } else {
            m_lexer.pushBack = true;
            return value;
        }
    }
}

// Returns true when the comparison is settled: then either the result or m_error is set. Returns
// false when the tokens are no string comparison, and then the lexer is back where it started, so
// that Comparison can read the same tokens as numbers.
bool CCalcExpression::ParseStringComparison(double* result)
{
    const SavedState start = Save();
    auto text = [this](const TokenInfo& token) {
        return CalcTextView{m_source + token.start, token.length, token.marked};
    };

    const TokenInfo first = ReadToken();
    if (first.token == CalcToken::Error)
        return true;
    // Holds the first token's array, as reading the second token may replace m_array.
    const std::shared_ptr<const Array> firstArray = m_array;
    const TokenInfo second = ReadToken();
    if (second.token == CalcToken::Error)
        return true;

    if (first.token == CalcToken::ArrayReference && second.token == CalcToken::Contains)
        return ArrayContains(*firstArray, result);

    if (second.token == CalcToken::BeginsWith || second.token == CalcToken::EndsWith) {
        if (first.token == CalcToken::ArrayReference) {
            Fail(kCalcArrayNotAllowed);
            return true;
        }
        const TokenInfo third = ReadToken();
        if (third.token == CalcToken::Error)
            return true;
        if (third.token == CalcToken::ArrayReference) {
            Fail(kCalcArrayNotAllowed);
            return true;
        }
        if (!IsText(third.token)) {
            Fail(kCalcStringExpected);
            return true;
        }
        const CalcTextView subject = text(first);
        const CalcTextView part = text(third);
        bool match = false;
        // The length test must come first, because the unsigned subtraction for the end position
        // would wrap around. "report.txt" against the ending ".txt" has lengths 10 and 4, so the
        // comparison starts at 6. An empty part matches any subject, and a star has no special
        // meaning here.
        if (part.length <= subject.length) {
            const uint32_t at =
                second.token == CalcToken::BeginsWith ? 0 : subject.length - part.length;
            match = EqualFolded(subject, at, part, 0, part.length);
        }
        *result = match ? 1 : 0;
        return true;
    }

    auto compareTexts = [&](const TokenInfo& third) {
        if (second.token == CalcToken::Contains)
            *result = ContainsText(text(first), text(third)) ? 1 : 0;
        else
            *result = Relation(second.token, CompareCalcText(text(first), text(third))) ? 1 : 0;
        return true;
    };

    // An empty quoted string comes from the lexer as a Number of length 0. It is treated as text
    // when a relation or "contains" follows, and otherwise goes back to the numeric grammar.
    const bool emptyQuoted = first.token == CalcToken::Number && first.length == 0;
    if (first.token == CalcToken::String || emptyQuoted) {
        if (IsRelational(second.token) || second.token == CalcToken::Contains) {
            const TokenInfo third = ReadToken();
            if (third.token == CalcToken::Error)
                return true;
            if (!IsText(third.token)) {
                Fail(kCalcStringExpected);
                return true;
            }
            return compareTexts(third);
        }
        if (first.token == CalcToken::String) {
            // A string alone is no operand. When a bracket follows, it was written like a call, so
            // the error names the function and not the missing comparison.
            Fail(second.token == CalcToken::OpenParen ? kCalcNonexistentFunction
                                                      : kCalcComparisonExpected);
            return true;
        }
        Restore(start);
        return false;
    }

    if (first.token == CalcToken::Number) {
        if (IsRelational(second.token)) {
            const TokenInfo third = ReadToken();
            // A number against a string is compared as text, by its characters in the source: 10
            // against "9a" is less, because "1" comes before "9".
            if (third.token == CalcToken::String ||
                (third.token == CalcToken::Number && third.length == 0))
                return compareTexts(third);
            // Two plain numbers are settled here only when they end the expression. In "1 < 2 + 3"
            // the right side goes on after the 2, so the state is restored and Additive reads the
            // whole sum.
            if (third.token == CalcToken::Number && NextToken() == CalcToken::End) {
                *result = NumericRelation(second.token, first.value, third.value) ? 1 : 0;
                return true;
            }
        } else if (second.token == CalcToken::Contains) {
            const TokenInfo third = ReadToken();
            if (IsText(third.token))
                return compareTexts(third);
        }
    }
    // Also drops an error met by the look-ahead in the number case; the numeric grammar reads the
    // same tokens again and reports what it finds.
    Restore(start);
    return false;
}

// The return value says that the comparison is settled, as in ParseStringComparison; whether a
// cell matched is in the result. The search goes row by row from row 1 and stops at the first
// match.
bool CCalcExpression::ArrayContains(const Array& array, double* result)
{
    const TokenInfo wanted = ReadToken();
    if (wanted.token == CalcToken::Error)
        return true;
    if (!IsText(wanted.token)) {
        Fail(kCalcContainsArgumentMissing);
        return true;
    }
    const CalcTextView wantedText{m_source + wanted.start, wanted.length, wanted.marked};
    for (int32_t row = 1; row <= array.GetLastRow(); ++row) {
        for (int32_t column = 1; column <= array.GetLastCol(); ++column) {
            const char* cell = array.GetCellData(row, column);
            const uint32_t length = array.GetCellLength(row, column);
            bool match;
            // A wanted number is compared by value, and only with cells that are a number to their
            // last character: a cell "5x" does not match 5. A wanted string is compared by
            // CompareCalcText, so case is ignored and a final "*" matches the rest.
            if (wanted.token == CalcToken::Number) {
                double value = 0;
                uint32_t end = 0;
                match = ScanNumber(cell, length, 0, &value, &end) && end == length &&
                        value == wanted.value;
            } else {
                match = CompareCalcText({cell != nullptr ? cell : "", length}, wantedText) == 0;
            }
            if (match) {
                *result = 1;
                return true;
            }
        }
    }
    *result = 0;
    return true;
}

double CCalcExpression::Additive()
{
    // Works from left to right, so "10 - 4 - 3" is 3. The first token that is not a plus or minus
    // is pushed back for the caller, the way each level of the grammar hands on what it cannot
    // use.
    double value = Multiplicative();
    for (;;) {
        if (m_error != 0)
            return 0;
        const CalcToken token = NextToken();
        if (token == CalcToken::Plus) {
            value += Multiplicative();
        } else if (token == CalcToken::Minus) {
            value -= Multiplicative();
        } else {
            m_lexer.pushBack = true;
            return value;
        }
    }
}

double CCalcExpression::Multiplicative()
{
    // Power has the same rank as the other three operators, and all four are taken from left to
    // right: "2 * 3 to the power 2" is 6 to the power 2, which gives 36. A leading minus belongs
    // to the operand, so minus 2 to the power 2 is 4.
    double value = Primary();
    for (;;) {
        if (m_error != 0) {
            // A token that cannot start an operand reads as a missing one.
            if (m_error == kCalcUnexpectedSymbol)
                m_error = kCalcRightOperandMissing;
            return 0;
        }
        const CalcToken token = NextToken();
        if (token != CalcToken::Multiply && token != CalcToken::Divide &&
            token != CalcToken::Remainder && token != CalcToken::Power) {
            m_lexer.pushBack = true;
            return value;
        }
        const double right = Primary();
        // Goes back to the top of the loop rather than returning, so that an error in the right
        // operand is reworded there like one in the first.
        if (m_error != 0)
            continue;
        switch (token) {
        case CalcToken::Multiply:
            value *= right;
            break;
        case CalcToken::Divide:
            if (right == 0)
                return Fail(kCalcDivisionByZero);
            value /= right;
            break;
        case CalcToken::Remainder: {
            // Both operands lose their fractions first: 7.9 and 2.5 give the remainder of 7 by 2,
            // which is 1. The zero test follows the cut, so a divisor of 0.5 is a division by
            // zero. The result has the sign of the left operand.
            const double divisor = std::trunc(right);
            if (divisor == 0)
                return Fail(kCalcDivisionByZero);
            value = std::fmod(std::trunc(value), divisor);
            break;
        }
        default:  // power
            // A negative base with a fractional exponent has no real result and pow would give a
            // NaN, so it is refused. Whole exponents are allowed.
            if (value < 0 && right != std::floor(right))
                return Fail(kCalcFractionalPower);
            value = std::pow(value, right);
            break;
        }
    }
}

double CCalcExpression::Primary()
{
    // Signs and "not" recurse into this method, so a long row of them uses up the nesting limit
    // just as brackets do.
    NestingGuard guard(m_depth);
    if (m_depth > kCalcMaxNesting)
        return Fail(kCalcNestingTooDeep);

    switch (NextToken()) {
    case CalcToken::Number:
    case CalcToken::ArrayReference:  // the number of data rows
        return m_lexer.value;
    case CalcToken::Register:
        return m_registers[m_lexer.registerIndex];
    case CalcToken::Minus: {
        const double value = Primary();
        return m_error != 0 ? 0 : -value;
    }
    case CalcToken::Plus:
        return Primary();
    case CalcToken::Not: {
        const double value = Primary();
        return m_error != 0 ? 0 : (value == 0 ? 1 : 0);
    }
    case CalcToken::OpenParen: {
        // A bracket holds a whole statement, so an assignment or a foreach may stand inside an
        // expression.
        const double value = Statement();
        if (m_error != 0)
            return 0;
        const CalcToken close = NextToken();
        if (close == CalcToken::Error)
            return 0;
        return close == CalcToken::CloseParen ? value : Fail(kCalcClosingBracketMissing);
    }
    case CalcToken::Function: {
        // The row is taken from the lexer before the bracket is read, because that read moves the
        // lexer's state on.
        const CalcFunctionRow& row = *m_lexer.function;
        // Without "(" the name is 0 and the token after it is dropped.
        if (NextToken() != CalcToken::OpenParen)
            return 0;
        return row.kind == CalcFunctionKind::Math ? CallMathFunction(row) : CallAggregate(row);
    }
    case CalcToken::String:
        return Fail(kCalcStringNotAllowed);
    case CalcToken::CloseParen:
        return Fail(kCalcBracketsMismatch);
    case CalcToken::End:
        return Fail(kCalcRightOperandMissing);
    case CalcToken::Error:
        return 0;
    default:
        return Fail(kCalcUnexpectedSymbol);
    }
}

double CCalcExpression::CallMathFunction(const CalcFunctionRow& row)
{
    // The argument is a sum, not a comparison, so a relation inside the brackets ends it and is
    // reported as a wrong number of arguments.
    const double argument = Additive();
    if (m_error != 0)
        return 0;
    // NaN needs its own test, since it is neither below the low bound nor above the high one. The
    // range is checked before the closing bracket, so of two errors the range is the one reported.
    if (std::isnan(argument) || argument < row.domainLow || argument > row.domainHigh)
        return Fail(kCalcArgumentOutOfRange);
    const CalcToken close = NextToken();
    if (close == CalcToken::Error)
        return 0;
    if (close == CalcToken::End)
        return Fail(kCalcClosingBracketMissing);
    if (close != CalcToken::CloseParen)
        return Fail(kCalcArgumentCount);
    return row.math(argument);
}

// Returns whether the cell begins with a number, while complete tells whether that number fills
// the part examined. The two callers differ: an aggregate leaves out a cell that is not complete,
// whereas foreach takes the value as it comes, with 0 for a cell that holds no number.
bool CCalcExpression::CellNumber(const char* cell, uint32_t length, double* value,
                                 bool* complete) const
{
    const uint32_t used = length < kCellNumberLength ? length : kCellNumberLength;
    uint32_t end = 0;
    if (cell == nullptr || !ScanNumber(cell, used, 0, value, &end)) {
        *value = 0;
        *complete = false;
        return false;
    }
    *complete = end == used;
    return true;
}

double CCalcExpression::CallAggregate(const CalcFunctionRow& row)
{
    // The arguments are gathered first because the aggregate function takes them as one block with
    // a count. An array adds its numeric cells, where elsewhere in an expression it stands for its
    // number of rows. When nothing was gathered, as with an array of words alone, the call fails,
    // so the function always gets at least one value.
    std::vector<double> values;
    for (;;) {
        const CalcToken token = NextToken();
        if (token == CalcToken::Error)
            return 0;
        if (token == CalcToken::CloseParen) {
            if (values.empty())
                return Fail(kCalcArgumentsExpected);
            return row.aggregate(values.data(), static_cast<uint32_t>(values.size()));
        }
        if (token == CalcToken::ArrayReference) {
            const Array& array = *m_array;
            for (int32_t r = 1; r <= array.GetLastRow(); ++r) {
                for (int32_t c = 1; c <= array.GetLastCol(); ++c) {
                    double value = 0;
                    bool complete = false;
                    if (CellNumber(array.GetCellData(r, c), array.GetCellLength(r, c), &value,
                                   &complete) &&
                        complete)
                        values.push_back(value);
                }
            }
            continue;
        }
        m_lexer.pushBack = true;
        const double value = Additive();
        if (m_error != 0) {
            // Within a call, text that stops where an argument should begin means that the bracket
            // was not closed. Multiplicative has by then turned an unexpected symbol into the same
            // error, so that case is reported this way too.
            if (m_error == kCalcRightOperandMissing)
                m_error = kCalcClosingBracketMissing;
            return 0;
        }
        values.push_back(value);
    }
}

// Runs the block once for each cell that is not empty, by setting the lexer back to the start of
// the block. The array is taken by value to keep it alive while references inside the block
// replace m_array.
double CCalcExpression::RunForeach(std::shared_ptr<const Array> array)
{
    const CalcToken brace = NextToken();
    if (brace == CalcToken::Error)
        return 0;
    if (brace != CalcToken::OpenBrace)
        return Fail(kCalcOpeningBraceExpected);
    const uint32_t bodyStart = m_lexer.position;

    double& x = m_registers['X' - 'A'];
    double& i = m_registers['I' - 'A'];
    double& j = m_registers['J' - 'A'];
    const double savedX = x, savedI = i, savedJ = j;

    double value = 0;
    bool visited = false;
    for (int32_t row = 1; row <= array->GetLastRow() && m_error == 0; ++row) {
        for (int32_t column = 1; column <= array->GetLastCol() && m_error == 0; ++column) {
            const uint32_t length = array->GetCellLength(row, column);
            if (length == 0)
                continue;
            visited = true;
            m_lexer.position = bodyStart;
            // The last token of the round before may still be marked for handing out again, and
            // would come ahead of the block's first token.
            m_lexer.pushBack = false;
            bool complete = false;
            CellNumber(array->GetCellData(row, column), length, &x, &complete);
            i = row;
            j = column;
            // Runs the statements up to the closing brace; loose semicolons are passed over. The
            // value of the last statement run, in the last cell visited, becomes the value of the
            // foreach.
            for (;;) {
                const CalcToken token = NextToken();
                if (token == CalcToken::CloseBrace || token == CalcToken::Error)
                    break;
                if (token == CalcToken::End) {
                    Fail(kCalcClosingBraceExpected);
                    break;
                }
                if (token == CalcToken::StatementEnd)
                    continue;
                m_lexer.pushBack = true;
                value = Statement();
                if (m_error != 0)
                    break;
            }
        }
    }
    x = savedX;
    i = savedI;
    j = savedJ;
    // With no cell visited the block has not been read, so the lexer still stands at its start and
    // must be moved past the closing brace before the parsing goes on. The value is then 0.
    if (!visited)
        SkipBlock();
    return m_error != 0 ? 0 : value;
}

void CCalcExpression::SkipBlock()
{
    // The opening brace has been read already, hence the start at 1; nested blocks raise and lower
    // the depth. The block is read as tokens, so lexical errors in it are still reported, but its
    // grammar is not checked and nothing is evaluated.
    for (int32_t depth = 1;;) {
        switch (NextToken()) {
        case CalcToken::OpenBrace:
            ++depth;
            break;
        case CalcToken::CloseBrace:
            if (--depth == 0)
                return;
            break;
        case CalcToken::End:
            Fail(kCalcClosingBraceExpected);
            return;
        case CalcToken::Error:
            return;
        default:
            break;
        }
    }
}

// ---- Result and message -------------------------------------------------------

void CCalcExpression::FormatResult(double value, CText* text) const
{
    char area[kFormatArea];
    int written = 0;
    // A NaN is spelled out only in the general format. With a fixed precision it falls through to
    // the last branch, where whole stays 0, and it shows as zero: "0.00" at a precision of 2. An
    // infinity is spelled out in both formats.
    if (std::isnan(value) && m_precision < 0) {
        written = std::snprintf(area, sizeof area, "nan");
    } else if (std::isinf(value)) {
        written = std::snprintf(area, sizeof area, value < 0 ? "-inf" : "inf");
    } else if (m_precision < 0 && value == std::trunc(value) && std::fabs(value) < 1e15) {
        // A whole number of at most 15 digits is what "%.15g" writes for it,
        // without the cost of the general conversion (the usual result of a
        // condition or a count). A negative zero shows as 0.
        written = WriteWholeNumber(area, static_cast<int64_t>(value));
    } else if (m_precision < 0) {
        written = std::snprintf(area, sizeof area, "%.*g", 15, value);
    } else {
        const int precision = m_precision;
        double whole = 0;
        if (value != 0 && !std::isnan(value)) {
            // Rounds half away from zero by scaling to a whole number. At a precision of 2, 2.125
            // becomes 212.5, then 213, and the digits are split before the last two as "2.13";
            // -2.125 gives -213 and "-2.13".
            double scaled = value * kCalcExactPowersOfTen[precision];
            scaled += value > 0 ? 0.5 : -0.5;
            whole = std::trunc(scaled);
        }
        if (whole == 0)
            whole = 0;  // no sign on a value that rounds to zero
        char digits[kFormatArea];
        int count;
        if (std::isinf(whole)) {
            // Scaling overflowed: the value is far above 2^53 and so has no
            // fraction; its own digits followed by zero decimals are exact.
            count = std::snprintf(digits, sizeof digits, "%.0f%.*s", value, precision,
                                  "000000000000000");
        } else {
            count = std::snprintf(digits, sizeof digits, "%0*.0f", precision + 1, whole);
        }
        if (count < 0 || static_cast<size_t>(count) >= sizeof digits) {
            written = std::snprintf(area, sizeof area, "%.*g", 15, value);
        } else if (precision == 0) {
            written = std::snprintf(area, sizeof area, "%s", digits);
        } else {
            const int head = count - precision;
            written = std::snprintf(area, sizeof area, "%.*s.%s", head, digits, digits + head);
        }
    }
    if (written < 0 || static_cast<size_t>(written) >= sizeof area)
        written = std::snprintf(area, sizeof area, "%.*g", 15, value);
    // The point is replaced at the very end, one byte for one byte, so the length stays valid. The
    // currency and thousands characters play no part in the result.
    if (m_decimal != '.') {
        for (int k = 0; k < written; ++k)
            if (area[k] == '.')
                area[k] = m_decimal;
    }
    text->AssignBytes(area, static_cast<uint32_t>(written));
}

void CCalcExpression::FormatMessage(CText* message) const
{
    const char* pattern = CalcErrorMessage(m_error);
    if (pattern == nullptr)
        pattern = "Unknown error";
    // Splices the statement in as plain characters instead of formatting it, so a percent sign in
    // an expression comes out as itself.
    const char* slot = std::strstr(pattern, kStatementSlot);
    if (slot == nullptr) {
        message->AssignString(pattern);
        return;
    }
    // The quoted part runs from the start of the failing statement to the next semicolon byte or
    // the end of the text.
    uint32_t end = m_statementStart;
    while (end < m_length && m_source[end] != ';')
        ++end;
    // The request's error record holds kMaxMessageLength characters; a long
    // statement is cut so that the message still reaches it.
    const size_t fixed = std::strlen(pattern) - (sizeof kStatementSlot - 1);
    if (fixed < kMaxMessageLength && end - m_statementStart > kMaxMessageLength - fixed)
        end = m_statementStart + static_cast<uint32_t>(kMaxMessageLength - fixed);
    std::string out(pattern, slot);
    out.reserve(out.size() + (end - m_statementStart) + 8);
    // The marker byte is internal to the expression text and is shown as a double quote.
    for (uint32_t k = m_statementStart; k < end; ++k)
        out += m_source[k] == kCalcMarker ? '"' : m_source[k];
    out += slot + sizeof kStatementSlot - 1;
    message->AssignBytes(out.data(), static_cast<uint32_t>(out.size()));
}

// ---- Comparison and number test -------------------------------------------

int32_t CCalcExpression::CompareValues(const CText& a, const CText& b)
{
    // An empty value comes before any other, and two empty ones are equal. Two values that are
    // numbers to their last character are compared as numbers, so "10" comes after "9". Otherwise
    // both are compared as text, where "10" comes before "9a" and a final "*" matches the rest.
    m_error = 0;
    if (a.IsEmpty())
        return b.IsEmpty() ? 0 : -1;
    if (b.IsEmpty())
        return 1;
    const uint32_t aLength = a.GetCharCount();
    const uint32_t bLength = b.GetCharCount();
    double aValue = 0, bValue = 0;
    uint32_t aEnd = 0, bEnd = 0;
    if (ScanNumber(a.GetString(), aLength, 0, &aValue, &aEnd) && aEnd == aLength &&
        ScanNumber(b.GetString(), bLength, 0, &bValue, &bEnd) && bEnd == bLength)
        return Order(aValue, bValue);
    const int order = CompareCalcText({a.GetString(), aLength}, {b.GetString(), bLength});
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool CCalcExpression::IsNumber(const CText& text)
{
    if (text.IsEmpty())
        return false;
    // Borrows the lexer to read the text, so the error state is set aside and put back: a text
    // that fails to scan is just not a number, not an error of the object. The pointer into the
    // caller's text is cleared before returning.
    const int32_t savedError = m_error;
    m_source = text.GetString();
    m_length = static_cast<uint32_t>(strnlen(m_source, text.GetCharCount()));
    m_lexer = LexerState{};
    m_error = 0;

    CalcToken token = NextToken();
    // One sign is allowed before the number, and nothing after it: "-5" passes, while "--5" and
    // "5+1" do not.
    if (token == CalcToken::Minus || token == CalcToken::Plus)
        token = NextToken();
    const bool number = token == CalcToken::Number && NextToken() == CalcToken::End;

    // Reading tokens may have set an array, which must not stay held after the test.
    m_array.reset();
    m_error = savedError;
    m_source = nullptr;
    m_length = 0;
    return number;
}
