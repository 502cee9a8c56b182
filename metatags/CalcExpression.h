// CCalcExpression: the evaluator of the expression language used by @CALC,
// the conditional tags, the While, If, ElseIf and Branch actions, the array
// filter, sort and set tags and the SQL generators.
//
// Everything an expression computes is a double; strings exist only as
// operands of the string comparisons; truth is 1 and 0.
//
// Calling order for an evaluation:
//   1. PrepareExpression on the raw text, so that quoted strings and
//      embedded tags become single marked operands;
//   2. TQueryThread::ExpandMetaTags over the whole prepared text;
//   3. an object with the request's decimal, currency and thousands
//      settings, then EvaluateToText.
//
// The text is evaluated in one pass as it is read (recursive descent that
// computes while it parses): tokens are offsets into the text, so nothing is
// allocated per token. Only an array reference (the copy of the array it
// names), an aggregate's list of values and a substring test allocate.
//
// Ownership: the object owns its currency text and the array references it
// holds. It is made on the caller's stack for one evaluation or comparison
// and used by one request thread, which holds the process-wide lock (array
// references are resolved through the variable stores). The request may be
// null: nothing is then reported and array references cannot be resolved.
#pragma once

#include <cstdint>
#include <memory>

#include "base/Text.h"
#include "metatags/CalcFunctions.h"
#include "threads/Threads.h"

class Array;
class TQueryThread;

// A failed evaluation is reported to the request as errnum::kExpression, with
// the evaluator's message as its detail.

// Evaluation error numbers (CCalcExpression::GetError, EvaluateToText).
enum CalcError : int32_t {
    kCalcNoError = 0,
    kCalcIllegalSymbol = 1,
    kCalcUnexpectedSymbol = 2,  // surfaces as kCalcRightOperandMissing
    kCalcArgumentsExpected = 3,
    kCalcNonexistentFunction = 4,
    kCalcComparisonExpected = 5,
    kCalcStringExpected = 6,
    kCalcStatementEndMissing = 7,
    kCalcClosingBracketMissing = 8,
    kCalcStringNotAllowed = 9,
    kCalcMalformedOperator = 10,
    kCalcUnexpectedEnd = 11,
    kCalcInvalidRadixDigit = 12,
    kCalcArrayExpected = 13,
    kCalcArrayNotAllowed = 14,
    kCalcBracketsMismatch = 15,
    kCalcContainsArgumentMissing = 16,
    kCalcOpeningBraceExpected = 17,
    kCalcClosingBraceExpected = 18,
    kCalcArgumentCount = 19,
    kCalcMissingQuote = 20,
    kCalcRightOperandMissing = 21,
    kCalcDivisionByZero = 22,
    kCalcArgumentOutOfRange = 23,
    kCalcFractionalPower = 24,
    // Parentheses, unary operators, assignments, function calls and foreach
    // clauses nested deeper than kCalcMaxNesting.
    kCalcNestingTooDeep = 25,
};

// The message of an error number ("%-.*s" stands for the statement text);
// null outside 0 to 25.
const char* CalcErrorMessage(int32_t error);

// How deeply the evaluation may recurse (each parenthesis, unary operator,
// assignment, function argument and foreach body counts).
constexpr int32_t kCalcMaxNesting = 256;

// The powers of ten that doubles hold exactly.
inline constexpr double kCalcExactPowersOfTen[23] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Control bytes of a prepared expression.
constexpr char kCalcMarker = '\x01';         // opens and closes a marked item
constexpr char kCalcSingleQuote = '\x02';    // \' inside a string
constexpr char kCalcDoubleQuote = '\x03';    // \" inside a string
constexpr char kCalcBackslash = '\x04';      // \\ inside a string

// A text compared by the string comparisons. A marked text is the content
// of a marked item: its escape bytes 0x02 to 0x04 read as the quote or
// backslash they stand for.
struct CalcTextView {
    const char* bytes;
    uint32_t length;
    bool marked = false;
};

// Compares two texts for the string comparisons: ASCII letters ignore case,
// bytes from 0x80 up compare as they are; a "*" as the last character of
// either text matches the rest of the other. <0, 0 or >0.
int CompareCalcText(CalcTextView a, CalcTextView b);

class CCalcExpression {
public:
    // Precision -1 (the general form).
    CCalcExpression(TQueryThread* request, const CText& decimal, const CText& currency,
                    const CText& thousands);
    CCalcExpression(TQueryThread* request, const CText& precision, const CText& decimal,
                    const CText& currency, const CText& thousands);
    ~CCalcExpression();

    CCalcExpression(const CCalcExpression&) = delete;
    CCalcExpression& operator=(const CCalcExpression&) = delete;

    // The integer at the start of a non-empty text (blanks, a sign and
    // digits; 0 when there are none), kept when 0 to 15, else -1 (the
    // general form); an empty text changes nothing.
    void SetPrecision(const CText& text);
    // The first character of a non-empty text; an empty text is ignored.
    void SetDecimalChar(const CText& text);
    void SetThousandsChar(const CText& text);
    void SetCurrency(const CText& text);

    // Rewrites a raw expression so that every quoted string, embedded tag
    // and @@ variable reference becomes one marked operand that expanding
    // the tags cannot break up; an expression that is one tag or reference
    // loses its markers and is evaluated as the text the tag produces.
    static void PrepareExpression(CText* text);

    // Evaluates the prepared, expanded text and replaces it by the result.
    // 0 with the formatted value, or the error number with the text "0"
    // (error -18 with the message is then reported on the request).
    int32_t EvaluateToText(CText* text) REQUIRES(GetGlobalLock());

    // -1, 0 or 1: as numbers when the number scanner reads both texts
    // whole, else with CompareCalcText; an empty text sorts first. Clears
    // the error number.
    int32_t CompareValues(const CText& a, const CText& b);

    // True when the lexer reads the text as a number token, optionally
    // after "-" or "+", and nothing else.
    bool IsNumber(const CText& text) REQUIRES(GetGlobalLock());

    // Reads a number at text[start..length) with this object's currency,
    // thousands and decimal characters: white space, currency, sign,
    // integer digits with separators, decimal character and fraction,
    // exponent, white space, currency. False (end not written) when no
    // digit was read.
    bool ScanNumber(const char* text, uint32_t length, uint32_t start, double* value,
                    uint32_t* end) const;

    int32_t GetError() const { return m_error; }
    int32_t GetPrecision() const { return m_precision; }
    char GetDecimalChar() const { return m_decimal; }
    char GetThousandsChar() const { return m_thousands; }

private:
    // The current token and where the scan stands. Plain data, so that a
    // string-comparison attempt can save and restore it by copying.
    struct LexerState {
        uint32_t position = 0;
        bool pushBack = false;
        CalcToken token = CalcToken::End;
        double value = 0;
        uint32_t textStart = 0;
        uint32_t textLength = 0;
        bool textMarked = false;  // the text is the content of a marked item
        const CalcFunctionRow* function = nullptr;
        int32_t registerIndex = 0;
    };
    struct SavedState {
        LexerState lexer;
        std::shared_ptr<const Array> array;
        int32_t error;
    };
    struct TokenInfo {
        CalcToken token;
        double value;
        uint32_t start;
        uint32_t length;
        bool marked;
    };

    // Lexer (CalcLexer.cpp).
    CalcToken NextToken() REQUIRES(GetGlobalLock());
    CalcToken SetToken(CalcToken token, uint32_t end, double value = 0);
    CalcToken LexError(int32_t error, uint32_t end);
    CalcToken LexQuotedString() REQUIRES(GetGlobalLock());
    CalcToken LexArrayReference(uint32_t start, uint32_t end) REQUIRES(GetGlobalLock());
    CalcToken LexWord();
    CalcToken LexStringFunction(const CalcFunctionRow& row, uint32_t wordEnd);

    // Grammar (CalcExpression.cpp).
    double StatementList() REQUIRES(GetGlobalLock());
    double Statement() REQUIRES(GetGlobalLock());
    double Logical() REQUIRES(GetGlobalLock());
    double Comparison() REQUIRES(GetGlobalLock());
    bool ParseStringComparison(double* result) REQUIRES(GetGlobalLock());
    bool ArrayContains(const Array& array, double* result) REQUIRES(GetGlobalLock());
    double Additive() REQUIRES(GetGlobalLock());
    double Multiplicative() REQUIRES(GetGlobalLock());
    double Primary() REQUIRES(GetGlobalLock());
    double CallMathFunction(const CalcFunctionRow& row) REQUIRES(GetGlobalLock());
    double CallAggregate(const CalcFunctionRow& row) REQUIRES(GetGlobalLock());
    double RunForeach(std::shared_ptr<const Array> array) REQUIRES(GetGlobalLock());
    void SkipBlock() REQUIRES(GetGlobalLock());
    double Fail(int32_t error);
    TokenInfo ReadToken() REQUIRES(GetGlobalLock());
    SavedState Save() const;
    void Restore(const SavedState& saved);
    // The number read from the first 20 characters of a cell; complete
    // tells whether the scanner read all of them.
    bool CellNumber(const char* cell, uint32_t length, double* value, bool* complete) const;

    void ResetRegisters();
    void FormatResult(double value, CText* text) const;
    void FormatMessage(CText* message) const;

    TQueryThread* m_request;
    double m_registers[26] = {};
    int32_t m_error = 0;
    int32_t m_precision = -1;
    char m_thousands = 0;  // 0: none
    char m_decimal = '.';
    CText m_currency;

    const char* m_source = nullptr;  // the text being read, m_length characters
    uint32_t m_length = 0;
    uint32_t m_statementStart = 0;
    int32_t m_depth = 0;
    LexerState m_lexer;
    std::shared_ptr<const Array> m_array;  // the current array reference
};
