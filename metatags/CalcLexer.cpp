// The lexer of the expression language and its number scanner.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "metatags/CalcExpression.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Plain ranges keep the locale out of the decision, and bytes from 0x80 up are not letters.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsAlnum(char c) { return IsDigit(c) || IsLetter(c); }

// Offset of the first c at or after from, or n.
uint32_t FindChar(const char* s, uint32_t n, uint32_t from, char c)
{
    // Without this test a start past n would make n - from wrap to a huge length.
    if (from >= n)
        return n;
    const void* hit = std::memchr(s + from, c, n - from);
    return hit != nullptr ? static_cast<uint32_t>(static_cast<const char*>(hit) - s) : n;
}

// The significant digits of a numeral and its power of ten, turned into the
// nearest double. Digits past the first kMaxDigits only move the exponent
// (integer part) or are dropped (fraction): they cannot change the value.
class DigitCollector {
public:
    void Integer(char digit)
    {
        // Leading zeros carry no value and must not use up room in m_digits.
        if (m_count == 0 && digit == '0')
            return;
        if (m_count < kMaxDigits)
            m_digits[m_count++] = digit;
        else
            ++m_exponent;
    }
    void Fraction(char digit)
    {
        // A zero before the first significant digit just moves the point: "0.005" ends as the
        // digit 5 with exponent -3.
        if (m_count == 0 && digit == '0') {
            --m_exponent;
            return;
        }
        if (m_count < kMaxDigits) {
            m_digits[m_count++] = digit;
            --m_exponent;
        }
    }
    double Value(int32_t exponent) const
    {
        // Zeros were not stored, so an empty collector stands for 0 whatever the exponent.
        if (m_count == 0)
            return 0;
        const int32_t power = m_exponent + exponent;
        // Up to 15 digits and powers of ten up to 22 are exact doubles, so
        // one multiplication or division rounds correctly.
        if (m_count <= 15 && power >= -22 && power <= 22) {
            uint64_t mantissa = 0;
            for (uint32_t i = 0; i < m_count; ++i)
                mantissa = mantissa * 10 + static_cast<uint64_t>(m_digits[i] - '0');
            const double m = static_cast<double>(mantissa);
            // Negative powers of ten are not exact doubles, hence the division: "12.5" is held as
            // 125 with power -1 and becomes 125 / 10.
            return power >= 0 ? m * kCalcExactPowersOfTen[power] : m / kCalcExactPowersOfTen[-power];
        }
        // The 16 extra bytes hold the "e", a 32-bit power of at most 11 characters and the closing
        // zero.
        char buffer[kMaxDigits + 16];
        // The precision bounds the read because m_digits has no terminator. No decimal point is
        // written, so the locale's decimal character cannot disturb strtod.
        std::snprintf(buffer, sizeof buffer, "%.*se%d", static_cast<int>(m_count), m_digits,
                      static_cast<int>(power));
        return std::strtod(buffer, nullptr);
    }

private:
    static constexpr uint32_t kMaxDigits = 40;
    char m_digits[kMaxDigits];
    uint32_t m_count = 0;
    // The power of ten that scales the stored digits when they are read as one integer.
    int32_t m_exponent = 0;
};

// Exponents are capped far beyond the range of a double.
constexpr int32_t kExponentCap = 100000;

}  // namespace

// Reads optional currency, sign, integer part, fraction and exponent, in that order, then optional
// trailing currency. With "," for thousands and "." for decimals, "-1,234.5e1" collects 12345 with
// exponent -1, adds 1 and gives -12345. On failure *value and *end stay untouched, so callers can
// set their defaults beforehand.
bool CCalcExpression::ScanNumber(const char* s, uint32_t n, uint32_t start, double* value,
                                 uint32_t* end) const
{
    const char* currency = m_currency.GetString();
    const uint32_t currencyLength = m_currency.GetCharCount();
    // Callers pass at <= n, which keeps n - at from wrapping. The symbol may be several bytes
    // long, so the whole of it is compared.
    auto currencyAt = [&](uint32_t at) {
        return currencyLength > 0 && n - at >= currencyLength && s[at] == currency[0] &&
               std::memcmp(s + at, currency, currencyLength) == 0;
    };

    uint32_t p = start;
    while (p < n && IsSpace(s[p]))
        ++p;
    const bool currencyBefore = currencyAt(p);
    if (currencyBefore)
        p += currencyLength;
    while (p < n && IsSpace(s[p]))
        ++p;

    bool negative = false;
    if (p < n && (s[p] == '-' || s[p] == '+')) {
        negative = s[p] == '-';
        ++p;
    }

    DigitCollector digits;
    bool anyDigit = false;
    // True while the character just before p is a thousands separator, so that a trailing comma
    // can be handed back after the scan. A decimal point or an exponent clears it.
    bool lastWasSeparator = false;
    for (; p < n; ++p) {
        if (IsDigit(s[p])) {
            digits.Integer(s[p]);
            anyDigit = true;
            lastWasSeparator = false;
        } else if (m_thousands != 0 && s[p] == m_thousands) {
            lastWasSeparator = true;
        } else {
            break;
        }
    }
    if (p < n && s[p] == m_decimal) {
        lastWasSeparator = false;
        for (++p; p < n && IsDigit(s[p]); ++p) {
            digits.Fraction(s[p]);
            anyDigit = true;
        }
    }
    // Stops a lone sign, decimal point or currency symbol from counting as a number, while ".5"
    // and "5." pass.
    if (!anyDigit)
        return false;

    int32_t exponent = 0;
    if (p < n && (s[p] == 'E' || s[p] == 'e')) {
        lastWasSeparator = false;
        ++p;
        bool exponentNegative = false;
        if (p < n && (s[p] == '-' || s[p] == '+')) {
            exponentNegative = s[p] == '-';
            ++p;
        }
        for (; p < n && IsDigit(s[p]); ++p) {
            // Further digits are still consumed once the cap is reached, but the exponent stays
            // below 1000000, so it cannot overflow.
            if (exponent < kExponentCap)
                exponent = exponent * 10 + (s[p] - '0');
        }
        if (exponentNegative)
            exponent = -exponent;
    }
    // "1,000," ends the numeral before a comma that separates list items.
    if (lastWasSeparator && m_thousands == ',')
        --p;

    // Trailing spaces belong to the numeral; this lets LexQuotedString take a quoted "12 " as a
    // number, since the scan then reaches the closing marker.
    while (p < n && IsSpace(s[p]))
        ++p;
    // The symbol is accepted on one side: after a leading one, a second is left unread.
    if (!currencyBefore && currencyAt(p))
        p += currencyLength;

    const double magnitude = digits.Value(exponent);
    *value = negative ? -magnitude : magnitude;
    *end = p;
    return true;
}

// The length is measured from m_lexer.textStart, which must be set before the call. The next token
// is read from end.
CalcToken CCalcExpression::SetToken(CalcToken token, uint32_t end, double value)
{
    m_lexer.token = token;
    m_lexer.value = value;
    m_lexer.textLength = end - m_lexer.textStart;
    m_lexer.position = end;
    return token;
}

CalcToken CCalcExpression::LexError(int32_t error, uint32_t end)
{
    // The first error is kept, so an error met later does not hide the original cause.
    if (m_error == 0)
        m_error = error;
    return SetToken(CalcToken::Error, end);
}

CalcToken CCalcExpression::NextToken()
{
    // The pushed-back token is returned with its value, text and position as they were; the flag
    // holds one token, not a queue.
    if (m_lexer.pushBack) {
        m_lexer.pushBack = false;
        return m_lexer.token;
    }
    const char* s = m_source;
    const uint32_t n = m_length;
    uint32_t p = m_lexer.position;
    while (p < n && IsSpace(s[p]))
        ++p;
    // Set before any token is made, because SetToken and the Lex methods start from it.
    m_lexer.textStart = p;
    m_lexer.textMarked = false;
    m_lexer.function = nullptr;
    // The position stays at the end, so further calls give End again.
    if (p >= n)
        return SetToken(CalcToken::End, p);

    const char next = p + 1 < n ? s[p + 1] : '\0';
    switch (s[p]) {
    case kCalcMarker:
        return LexQuotedString();
    case '!':
        return next == '=' ? SetToken(CalcToken::NotEqual, p + 2) : SetToken(CalcToken::Not, p + 1);
    case '&':
        return next == '&' ? SetToken(CalcToken::And, p + 2) : LexError(kCalcMalformedOperator, p + 1);
    case '|':
        return next == '|' ? SetToken(CalcToken::Or, p + 2) : LexError(kCalcMalformedOperator, p + 1);
    case ':':
        return next == '=' ? SetToken(CalcToken::Assign, p + 2) : SetToken(CalcToken::Colon, p + 1);
    case '<':
        if (next == '=')
            return SetToken(CalcToken::LessEqual, p + 2);
        // Has to be tested before the plain Less, or an array reference would be split at its "<".
        // Without a closing ">" the rest of the source is taken as the reference.
        if (next == '@' && p + 2 < n && s[p + 2] == '_') {
            const uint32_t close = FindChar(s, n, p, '>');
            return LexArrayReference(p, close < n ? close + 1 : n);
        }
        return SetToken(CalcToken::Less, p + 1);
    case '>':
        return next == '=' ? SetToken(CalcToken::GreaterEqual, p + 2)
                           : SetToken(CalcToken::Greater, p + 1);
    case '=':
        return SetToken(CalcToken::Equal, p + 1);
    case '(':
        return SetToken(CalcToken::OpenParen, p + 1);
    case ')':
        return SetToken(CalcToken::CloseParen, p + 1);
    case '{':
        return SetToken(CalcToken::OpenBrace, p + 1);
    case '}':
        return SetToken(CalcToken::CloseBrace, p + 1);
    case '+':
        return SetToken(CalcToken::Plus, p + 1);
    case '-':
        return SetToken(CalcToken::Minus, p + 1);
    case '*':
        return SetToken(CalcToken::Multiply, p + 1);
    case '/':
        return SetToken(CalcToken::Divide, p + 1);
    case '%':
        return SetToken(CalcToken::Remainder, p + 1);
    case '^':
        return SetToken(CalcToken::Power, p + 1);
    case '?':
        return SetToken(CalcToken::Choice, p + 1);
    case ';':
        return SetToken(CalcToken::StatementEnd, p + 1);
    default:
        return LexWord();
    }
}

CalcToken CCalcExpression::LexQuotedString()
{
    const char* s = m_source;
    const uint32_t n = m_length;
    const uint32_t content = m_lexer.textStart + 1;

    if (n - content >= 3 && s[content] == '<' && s[content + 1] == '@' && s[content + 2] == '_') {
        const uint32_t close = FindChar(s, n, content, '>');
        if (close >= n)
            return LexError(kCalcUnexpectedEnd, n);
        if (close + 1 >= n || s[close + 1] != kCalcMarker)
            return LexError(kCalcUnexpectedEnd, close + 1);
        const CalcToken token = LexArrayReference(content, close + 1);
        // LexArrayReference stopped after the ">"; this also steps over the closing marker, which
        // would otherwise open a new quoted string.
        if (token == CalcToken::ArrayReference)
            m_lexer.position = close + 2;
        return token;
    }

    const uint32_t close = FindChar(s, n, content, kCalcMarker);
    if (close >= n)
        return LexError(kCalcMissingQuote, n);
    double value = 0;
    uint32_t stop = content;
    // The scan is bounded by the closing marker, not by n, so a numeral cannot run out of its
    // quotes.
    if (!ScanNumber(s, close, content, &value, &stop))
        stop = content;
    // The item is a number if the scan used all of it: "12" is a Number, "12 apples" a String. An
    // empty item has content equal to close, so it becomes the Number 0.
    const CalcToken token = stop == close ? CalcToken::Number : CalcToken::String;
    // The fields are set by hand because the text leaves out both markers while the position goes
    // past the closing one, which SetToken cannot express.
    m_lexer.token = token;
    m_lexer.value = token == CalcToken::Number ? value : 0;
    m_lexer.textStart = content;
    m_lexer.textLength = close - content;
    m_lexer.textMarked = true;
    m_lexer.position = close + 1;
    return token;
}

CalcToken CCalcExpression::LexArrayReference(uint32_t start, uint32_t end)
{
    m_lexer.position = end;
    std::shared_ptr<const Array> array;
    if (m_request != nullptr) {
        CText reference;
        reference.AssignBytes(m_source + start, end - start);
        std::unique_ptr<Variable> variable = m_request->ParseVariableReference(reference);
        // An array moves from the unique_ptr into shared ownership; a variable of another kind is
        // destroyed with the unique_ptr and leads to the error below.
        if (IsArray(variable.get()))
            array.reset(static_cast<const Array*>(variable.release()));
    }
    if (array == nullptr)
        return LexError(kCalcArrayExpected, end);
    m_array = std::move(array);
    // The token's value is the array's last row; the array itself stays reachable through m_array
    // until another one replaces it.
    return SetToken(CalcToken::ArrayReference, end, m_array->GetLastRow());
}

CalcToken CCalcExpression::LexWord()
{
    const char* s = m_source;
    const uint32_t n = m_length;
    const uint32_t p = m_lexer.textStart;

    double value = 0;
    uint32_t end = p;
    // Numbers come first, since a numeral may open with a currency symbol or decimal character
    // that would be illegal as a word. A leading sign does not arrive here: NextToken makes it
    // Plus or Minus.
    if (ScanNumber(s, n, p, &value, &end))
        return SetToken(CalcToken::Number, end, value);

    const char c = s[p];
    // A letter with no letter after it is a register, so "a1" is register a followed by 1, while
    // "or" goes on to the table.
    if (IsLetter(c) && !(p + 1 < n && IsLetter(s[p + 1]))) {
        // Both cases share a register: "c" and "C" give index 2.
        const int32_t index = (c >= 'a' ? c - 'a' : c - 'A');
        m_lexer.registerIndex = index;
        // The value is the register's content at this moment; the index is kept beside it to
        // identify the register.
        return SetToken(CalcToken::Register, p + 1, m_registers[index]);
    }

    if (const CalcFunctionRow* row = FindCalcFunction(s + p, n - p)) {
        const uint32_t wordEnd = p + row->length;
        switch (row->kind) {
        case CalcFunctionKind::Math:
        case CalcFunctionKind::Aggregate:
            m_lexer.function = row;
            return SetToken(CalcToken::Function, wordEnd);
        case CalcFunctionKind::Keyword:
            return SetToken(static_cast<CalcToken>(row->opcode), wordEnd);
        case CalcFunctionKind::Constant:
            // For a Constant the opcode is the value itself, 1 for true and 0 for false.
            return SetToken(CalcToken::Number, wordEnd, row->opcode);
        case CalcFunctionKind::StringFunction:
            // The bracket must follow directly; "len (" leaves len a plain String.
            if (wordEnd < n && s[wordEnd] == '(')
                return LexStringFunction(*row, wordEnd);
            break;  // a bare word after all
        }
    }

    if (!IsAlnum(c) && static_cast<unsigned char>(c) < 0x80 && c != '_')
        return LexError(kCalcIllegalSymbol, p + 1);

    // The test above lets through just characters this loop accepts, so the word has at least one
    // character and the lexer moves forward.
    uint32_t q = p;
    while (q < n && (IsAlnum(s[q]) || s[q] == '_' || static_cast<unsigned char>(s[q]) >= 0x80))
        ++q;
    // One asterisk directly after a word joins it: "abc*" is a single String of four characters,
    // not a multiplication.
    if (q < n && s[q] == '*')
        ++q;
    return SetToken(CalcToken::String, q);
}

// Reads the whole call up to its closing bracket and turns it into one Number token, or an Error.
CalcToken CCalcExpression::LexStringFunction(const CalcFunctionRow& row, uint32_t wordEnd)
{
    const char* s = m_source;
    const uint32_t n = m_length;
    uint32_t p = wordEnd + 1;  // after "("
    const bool marked = p < n && s[p] == kCalcMarker;

    if (static_cast<CalcToken>(row.opcode) == CalcToken::Len) {
        if (marked) {
            const uint32_t close = FindChar(s, n, p + 1, kCalcMarker);
            // Covers a missing marker too, as FindChar then returns n.
            if (close + 1 >= n || s[close + 1] != ')')
                return LexError(kCalcClosingBracketMissing, close < n ? close + 1 : n);
            // Counts the bytes between the markers, so a ")" inside quoted text does not end the
            // argument.
            return SetToken(CalcToken::Number, close + 2, close - (p + 1));
        }
        const uint32_t close = FindChar(s, n, p, ')');
        if (close >= n)
            return LexError(kCalcClosingBracketMissing, n);
        // Unquoted text runs to the first ")", spaces included: len(a b) gives 3.
        return SetToken(CalcToken::Number, close + 1, close - p);
    }

    if (marked)
        ++p;
    uint32_t used = 0;
    const double value = ScanRadixNumber(s + p, n - p, &used);
    p += used;
    // A leftover letter or digit is an error, not the end of the number: num(12) fails at the 2,
    // which is no binary digit.
    if (p < n && IsAlnum(s[p]))
        return LexError(kCalcInvalidRadixDigit, p + 1);
    if (marked) {
        if (p >= n || s[p] != kCalcMarker)
            return LexError(kCalcClosingBracketMissing, p);
        ++p;
    }
    if (p >= n || s[p] != ')')
        return LexError(kCalcClosingBracketMissing, p);
    return SetToken(CalcToken::Number, p + 1, value);
}
