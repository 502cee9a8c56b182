// The words of the expression language: its token codes and the table of
// named functions, keyword operators and constants that the lexer searches.
//
// The table is constant, sorted by name in ascending byte order, and shared
// by every request without locking.
#pragma once

#include <cstdint>

// Token codes of the expression lexer. The function table refers to them,
// so the numbers are fixed.
enum class CalcToken : int32_t {
    And = 0,
    ArrayReference = 1,
    Assign = 2,
    BeginsWith = 3,
    CloseBrace = 4,
    OpenBrace = 5,
    Colon = 6,
    Divide = 7,
    End = 8,
    EndsWith = 9,
    Equal = 10,
    Error = 11,
    Function = 12,
    Greater = 13,
    GreaterEqual = 14,
    Contains = 15,
    Len = 16,
    Less = 17,
    LessEqual = 18,
    Foreach = 19,
    Minus = 20,
    Remainder = 21,
    Multiply = 22,
    Register = 23,
    Not = 24,
    NotEqual = 25,
    Number = 26,
    Or = 27,
    CloseParen = 28,
    OpenParen = 29,
    Plus = 30,
    Power = 31,
    Choice = 32,
    StatementEnd = 33,
    String = 34,
};

enum class CalcFunctionKind : int32_t {
    Math = 0,            // one argument: name ( additive )
    Aggregate = 1,       // a list: name ( item item ... )
    StringFunction = 3,  // len and num, read by the lexer itself
    Keyword = 4,         // an operator written as a word
    Constant = 5,        // true and false
};

using CalcMathFunction = double (*)(double);
using CalcAggregateFunction = double (*)(const double* values, uint32_t count);

struct CalcFunctionRow {
    const char* name;  // lower case
    uint32_t length;
    CalcFunctionKind kind;
    CalcMathFunction math;            // kind Math
    CalcAggregateFunction aggregate;  // kind Aggregate
    int32_t opcode;                   // a CalcToken for StringFunction and Keyword; the value of a Constant
    double domainLow;                 // the arguments a Math row accepts
    double domainHigh;
};

constexpr uint32_t kCalcFunctionCount = 31;
extern const CalcFunctionRow CalcFunctionTable[kCalcFunctionCount];

// Compares the text at text[0..available) with the row's name over the
// name's length, ignoring case; when those characters are equal but the
// text goes on with a letter or digit the text counts as greater, so that
// only whole words match. <0, 0 or >0.
int CompareCalcFunctionRow(const char* text, uint32_t available, const CalcFunctionRow& row);

// The row whose name the text starts with as a whole word; null when none.
const CalcFunctionRow* FindCalcFunction(const char* text, uint32_t available);

// "0x"/"0X" then hexadecimal digits; else a leading "0" and octal digits;
// else binary digits. Digits accumulate in a 32-bit signed integer
// (wrapping) up to the first character that is not a digit of the base;
// *end receives the offset of that character.
double ScanRadixNumber(const char* text, uint32_t available, uint32_t* end);

// The aggregate routines (count >= 1) and the factorial.
double CalcSum(const double* values, uint32_t count);
double CalcMean(const double* values, uint32_t count);
// The sample variance: one value gives a value that is not a number.
double CalcVariance(const double* values, uint32_t count);
double CalcProduct(const double* values, uint32_t count);
double CalcMin(const double* values, uint32_t count);
double CalcMax(const double* values, uint32_t count);
// The argument truncated towards zero; 1 below 2; infinite from 171 up.
double CalcFactorial(double value);
