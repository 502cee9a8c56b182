/*
 * Supplies the words of the expression language and the arithmetic behind them. A lookup halves
 * the sorted table, comparing the start of the text with one row at a time, and the row it finds
 * carries either a function pointer or an opcode, according to its kind. The radix scanner works
 * apart from the table and reports where it stopped, so that its caller can judge what follows.
 * The routines keep no state between calls; they depend on their arguments and the constant table.
 */
#include "metatags/CalcFunctions.h"

#include <cfloat>
#include <cmath>

namespace {

constexpr double kAnyLow = -DBL_MAX;
constexpr double kAnyHigh = DBL_MAX;

// The cmath functions are overloaded, so these wrappers give the table plain functions of exactly
// the CalcMathFunction type.
double Absolute(double x) { return std::fabs(x); }
double ArcCosine(double x) { return std::acos(x); }
double ArcSine(double x) { return std::asin(x); }
double ArcTangent(double x) { return std::atan(x); }
double Ceiling(double x) { return std::ceil(x); }
double Cosine(double x) { return std::cos(x); }
double Exponential(double x) { return std::exp(x); }
double Floor(double x) { return std::floor(x); }
double Logarithm(double x) { return std::log(x); }
double Logarithm10(double x) { return std::log10(x); }
double Sine(double x) { return std::sin(x); }
double SquareRoot(double x) { return std::sqrt(x); }
double Tangent(double x) { return std::tan(x); }

// The length is typed by hand and must equal the name's character count: the comparison reads that
// many characters and the lexer steps over as many. "log10" with length 3 would compare like
// "log".
constexpr CalcFunctionRow Math(const char* name, uint32_t length, CalcMathFunction f, double low,
                               double high)
{
    return {name, length, CalcFunctionKind::Math, f, nullptr, 0, low, high};
}

constexpr CalcFunctionRow Aggregate(const char* name, uint32_t length, CalcAggregateFunction f)
{
    return {name, length, CalcFunctionKind::Aggregate, nullptr, f, 0, kAnyLow, kAnyHigh};
}

constexpr CalcFunctionRow Word(const char* name, uint32_t length, CalcFunctionKind kind,
                               int32_t opcode)
{
    return {name, length, kind, nullptr, nullptr, opcode, 0, 0};
}

constexpr int32_t Op(CalcToken token) { return static_cast<int32_t>(token); }

bool IsAsciiAlnum(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The binary search needs this order, so a new row goes in at its sorted place and
// kCalcFunctionCount grows with it. A name that is a prefix of another comes first: for "log10("
// the row "log" compares as less than the text, which sends the search on towards "log10".
const CalcFunctionRow CalcFunctionTable[kCalcFunctionCount] = {
    Math("abs", 3, Absolute, kAnyLow, kAnyHigh),
    Math("acos", 4, ArcCosine, -1, 1),
    Word("and", 3, CalcFunctionKind::Keyword, Op(CalcToken::And)),
    Math("asin", 4, ArcSine, -1, 1),
    Math("atan", 4, ArcTangent, kAnyLow, kAnyHigh),
    Word("beginswith", 10, CalcFunctionKind::Keyword, Op(CalcToken::BeginsWith)),
    Math("ceil", 4, Ceiling, kAnyLow, kAnyHigh),
    Word("contains", 8, CalcFunctionKind::Keyword, Op(CalcToken::Contains)),
    Math("cos", 3, Cosine, kAnyLow, kAnyHigh),
    Word("endswith", 8, CalcFunctionKind::Keyword, Op(CalcToken::EndsWith)),
    Math("exp", 3, Exponential, kAnyLow, kAnyHigh),
    Math("fac", 3, CalcFactorial, 0, kAnyHigh),
    Word("false", 5, CalcFunctionKind::Constant, 0),
    Math("floor", 5, Floor, kAnyLow, kAnyHigh),
    Word("foreach", 7, CalcFunctionKind::Keyword, Op(CalcToken::Foreach)),
    Word("len", 3, CalcFunctionKind::StringFunction, Op(CalcToken::Len)),
    Math("log", 3, Logarithm, 0, kAnyHigh),
    Math("log10", 5, Logarithm10, 0, kAnyHigh),
    Aggregate("max", 3, CalcMax),
    Aggregate("mean", 4, CalcMean),
    Aggregate("min", 3, CalcMin),
    Word("not", 3, CalcFunctionKind::Keyword, Op(CalcToken::Not)),
    Word("num", 3, CalcFunctionKind::StringFunction, Op(CalcToken::Number)),
    Word("or", 2, CalcFunctionKind::Keyword, Op(CalcToken::Or)),
    Aggregate("prod", 4, CalcProduct),
    Math("sin", 3, Sine, kAnyLow, kAnyHigh),
    Math("sqrt", 4, SquareRoot, 0, kAnyHigh),
    Aggregate("sum", 3, CalcSum),
    Math("tan", 3, Tangent, kAnyLow, kAnyHigh),
    Word("true", 4, CalcFunctionKind::Constant, 1),
    Aggregate("var", 3, CalcVariance),
};

int CompareCalcFunctionRow(const char* text, uint32_t available, const CalcFunctionRow& row)
{
    for (uint32_t i = 0; i < row.length; ++i) {
        // Past the end of the text a 0 stands in, which sorts below the characters of a name: "lo"
        // against "log" gives -1. The unsigned type puts bytes from 0x80 up after the letters.
        const unsigned char t = i < available ? static_cast<unsigned char>(AsciiLower(text[i])) : 0;
        const unsigned char r = static_cast<unsigned char>(row.name[i]);
        if (t != r)
            return t < r ? -1 : 1;
    }
    // "sin2" is greater than "sin" because of the digit, while "sin(" matches. An underscore does
    // not extend the word here, so "sin_" matches too.
    return row.length < available && IsAsciiAlnum(text[row.length]) ? 1 : 0;
}

const CalcFunctionRow* FindCalcFunction(const char* text, uint32_t available)
{
    uint32_t low = 0;
    uint32_t high = kCalcFunctionCount;
    // The candidates are the rows in [low, high). For "sum" the probes are row 15 (len), row 23
    // (or) and row 27 (sum); 31 rows take at most five probes.
    while (low < high) {
        const uint32_t middle = (low + high) / 2;
        const int order = CompareCalcFunctionRow(text, available, CalcFunctionTable[middle]);
        if (order == 0)
            return &CalcFunctionTable[middle];
        if (order < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return nullptr;
}

// "0x1F" gives 31, "017" gives 15 and "101" gives 5. Text without a digit gives 0, with *end at 0,
// or at 2 after "0x".
double ScanRadixNumber(const char* text, uint32_t available, uint32_t* end)
{
    uint32_t p = 0;
    uint32_t base = 2;
    if (available >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        p = 2;
    } else if (available >= 1 && text[0] == '0') {
        base = 8;
    }
    uint32_t accumulated = 0;  // unsigned, so that overflow wraps as the 32-bit word does
    for (; p < available; ++p) {
        const char c = text[p];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        // "12" is read as binary, so the scan stops at the 2 with value 1 and *end 1.
        if (digit >= base)
            break;
        accumulated = accumulated * base + digit;
    }
    *end = p;
    // The top bit becomes the sign: "0xFFFFFFFF" gives -1.
    return static_cast<double>(static_cast<int32_t>(accumulated));
}

double CalcSum(const double* values, uint32_t count)
{
    double sum = 0;
    for (uint32_t i = 0; i < count; ++i)
        sum += values[i];
    return sum;
}

double CalcMean(const double* values, uint32_t count)
{
    return CalcSum(values, count) / count;
}

double CalcVariance(const double* values, uint32_t count)
{
    const double mean = CalcMean(values, count);
    double squares = 0;
    for (uint32_t i = 0; i < count; ++i)
        squares += (values[i] - mean) * (values[i] - mean);
    // For 1, 2 and 3 the mean is 2 and the squares add up to 2, so the result is 2 / 2 = 1. A
    // single value gives 0 / 0.
    return squares / (static_cast<double>(count) - 1);
}

double CalcProduct(const double* values, uint32_t count)
{
    double product = 1;
    for (uint32_t i = 0; i < count; ++i)
        product *= values[i];
    return product;
}

double CalcMin(const double* values, uint32_t count)
{
    // Starting at the largest finite value lets a smaller one replace it. A value that is not a
    // number fails the comparison and is passed over.
    double smallest = DBL_MAX;
    for (uint32_t i = 0; i < count; ++i)
        if (values[i] < smallest)
            smallest = values[i];
    return smallest;
}

double CalcMax(const double* values, uint32_t count)
{
    // The lowest double is -DBL_MAX; DBL_MIN is the smallest positive normal value and would hide
    // negative ones.
    double largest = -DBL_MAX;
    for (uint32_t i = 0; i < count; ++i)
        if (values[i] > largest)
            largest = values[i];
    return largest;
}

// The first test is written as a negated "less than" so that an argument that is not a number also
// leaves there and does not reach the integer cast.
double CalcFactorial(double value)
{
    // From 171 on the product is infinite; stopping there also keeps a huge
    // argument from looping for billions of steps.
    if (!(value < 171))
        return HUGE_VAL;
    if (value < 2)
        return 1;
    // The value lies in [2, 171) here, so the cast fits; 4.9 becomes 4 and gives 24.
    const int32_t n = static_cast<int32_t>(value);
    double product = 1;
    for (int32_t i = 2; i <= n; ++i)
        product *= i;
    return product;
}
