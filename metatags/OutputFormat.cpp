#include "metatags/OutputFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/Text.h"
#include "metatags/CLocale.h"
#include "metatags/DateTime.h"

namespace {

bool IsFormatSpace(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// ASCII punctuation, as the "C" locale classifies it.
bool IsPunctuation(unsigned char c)
{
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (UpperCaseChar(a[i]) != UpperCaseChar(b[i]))
            return false;
    }
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Named formats, sorted by name ignoring case.
struct NamedFormat {
    const char* name;
    const char* format;
};

const NamedFormat kNamedFormats[] = {
    {"datetime:http", "datetime:%A, %d-%b-%Y %H:%M:%S GMT"},
    {"num:CA-accounting", "num:3-*,\\,,2,.,$ ,,($ ,)"},
    {"num:comma-float", "num:3-*,\\,,,.,,,-,"},
    {"num:comma-integer", "num:3-*,\\,,0,,,,-,"},
    {"num:simple-float", "num:,,,.,,,-,"},
    {"num:simple-integer", "num:,,0,,,,-,"},
    {"num:US-accounting", "num:3-*,\\,,2,.,$ ,,($ ,)"},
};

std::string ResolveName(const char* text)
{
    for (const NamedFormat& named : kNamedFormats) {
        if (EqualsNoCase(text, named.name))
            return named.format;
    }
    return text;
}

// A whole decimal number of digits only, at most limit; false otherwise.
bool ParseWholeNumber(std::string_view text, int32_t limit, int32_t* value)
{
    if (text.empty())
        return false;
    int64_t v = 0;
    for (char c : text) {
        if (!IsDigit(static_cast<unsigned char>(c)))
            return false;
        v = v * 10 + (c - '0');
        if (v > limit)
            return false;
    }
    *value = static_cast<int32_t>(v);
    return true;
}

constexpr size_t kMaxNumberTextField = 15;  // text fields are shorter than 16
constexpr size_t kMaxGroupEntries = 15;
constexpr int32_t kMaxGroupSize = 126;
// Fraction digits of a number written from exponent form, at most.
constexpr int kMaxExpandedDigits = 80;
constexpr double kMaxExpandedMagnitude = 1e80;

// An input in exponent form rewritten as a plain decimal number; the input
// itself when it is not wholly a number or too large or too small to write.
std::string ExpandExponent(const char* input)
{
    char* end = nullptr;
    const double value = GetCLocale() != locale_t(0) ? strtod_l(input, &end, GetCLocale())
                                                     : std::strtod(input, &end);
    if (end == input)
        return input;
    while (IsFormatSpace(static_cast<unsigned char>(*end)))
        ++end;
    const double magnitude = std::fabs(value);
    if (*end != '\0' || !(magnitude <= kMaxExpandedMagnitude))
        return input;
    int digits = 6;
    if (magnitude < 1) {
        const double scale = -std::log10(magnitude);
        if (!(scale <= kMaxExpandedDigits))  // also 0, whose logarithm is infinite
            return input;
        digits = static_cast<int>(scale) + 15;
        if (digits > kMaxExpandedDigits)
            return input;
    }
    char buffer[256];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    if (result.ec != std::errc())
        return input;
    return std::string(buffer, result.ptr);
}

int32_t CopyOut(const std::string& text, char* output, size_t size)
{
    if (text.size() + 1 > size)
        return TFormatSpec::kOutputTooLong;
    std::memcpy(output, text.data(), text.size());
    output[text.size()] = '\0';
    return TFormatSpec::kDone;
}

// A number as the "num:" formats read it: an optional "-", the digits
// before the point, and optionally "." and the digits after it.
struct NumberParts {
    bool negative = false;
    const char* integer = nullptr;
    size_t integerDigits = 0;
    const char* fraction = nullptr;  // the digits after the point
    size_t fractionDigits = 0;
};

// Reads a number from the start of s into parts; returns the first byte
// that is no part of it (a NUL, a space or an "e" never is).
const char* ReadNumberParts(const char* s, NumberParts& parts)
{
    parts.negative = *s == '-';
    if (parts.negative)
        ++s;
    parts.integer = s;
    while (IsDigit(static_cast<unsigned char>(*s)))
        ++s;
    parts.integerDigits = static_cast<size_t>(s - parts.integer);
    if (*s == '.')
        ++s;
    parts.fraction = s;
    while (IsDigit(static_cast<unsigned char>(*s)))
        ++s;
    parts.fractionDigits = static_cast<size_t>(s - parts.fraction);
    return s;
}

// A number read into parts written by layout into output (size bytes):
// the sign's texts, the digit groups and their separators, the point and
// the decimals; *length is the output's length. Inline in both roads: a
// row loop writes a number per row.
[[gnu::always_inline]] inline int32_t WriteNumberParts(const TFormatSpec::NumberLayout& layout,
                                                      const NumberParts& parts, char* output,
                                                      size_t size, size_t* length)
{
    if (parts.integerDigits == 0)
        return TFormatSpec::kInputInvalid;
    const bool negative = parts.negative;
    const size_t integerDigits = parts.integerDigits;
    const size_t fractionDigits = parts.fractionDigits;

    const std::string& prefix = negative ? layout.negativePrefix : layout.positivePrefix;
    const std::string& suffix = negative ? layout.negativeSuffix : layout.positiveSuffix;

    // Group g (from the right) holds groupSize(g) digits, 0 past the last.
    const auto groupSize = [&layout](size_t g) -> size_t {
        if (g < layout.groupSizes.size())
            return size_t(layout.groupSizes[g]);
        if (layout.repeatLastGroup && !layout.groupSizes.empty())
            return size_t(layout.groupSizes.back());
        return 0;
    };
    // The separators: one after each whole group from the right that
    // leaves digits to its left; grouped counts the digits right of the
    // leftmost one.
    size_t separators = 0;
    size_t grouped = 0;
    for (size_t g = 0; !layout.groupSizes.empty(); ++g) {
        const size_t digits = groupSize(g);
        if (digits == 0 || grouped + digits >= integerDigits)
            break;
        grouped += digits;
        ++separators;
    }

    const uint64_t decimals = layout.decimals < 0 ? fractionDigits : uint64_t(layout.decimals);
    const uint64_t needed = uint64_t(prefix.size()) + integerDigits +
                            separators * layout.thousandsSeparator.size() +
                            layout.decimalPoint.size() + decimals + suffix.size();
    if (needed + 1 > size)
        return TFormatSpec::kOutputTooLong;

    // Written in place: needed bytes and the NUL fit.
    char* out = output;
    // Most pieces are a few bytes (a group of digits, a separator, a
    // point), and the sign's texts often none: those are copied byte by
    // byte, which costs less than a call to memcpy.
    const auto put = [&out](const char* bytes, size_t n) {
        switch (n) {
        case 3:
            out[2] = bytes[2];
            [[fallthrough]];
        case 2:
            out[1] = bytes[1];
            [[fallthrough]];
        case 1:
            out[0] = bytes[0];
            [[fallthrough]];
        case 0:
            break;
        default:
            std::memcpy(out, bytes, n);
            break;
        }
        out += n;
    };
    put(prefix.data(), prefix.size());
    const char* at = parts.integer;
    const size_t leftmost = integerDigits - grouped;
    put(at, leftmost);
    at += leftmost;
    for (size_t g = separators; g > 0; --g) {
        put(layout.thousandsSeparator.data(), layout.thousandsSeparator.size());
        const size_t digits = groupSize(g - 1);
        put(at, digits);
        at += digits;
    }
    put(layout.decimalPoint.data(), layout.decimalPoint.size());
    const size_t copied = std::min<uint64_t>(decimals, fractionDigits);
    put(parts.fraction, copied);
    // The decimals the value lacks are zeros, most often one or two.
    for (uint64_t zeros = decimals - copied; zeros > 0;) {
        const size_t n = std::min<uint64_t>(zeros, 3);
        put("000", n);
        zeros -= n;
    }
    put(suffix.data(), suffix.size());
    *out = '\0';
    *length = static_cast<size_t>(out - output);
    return TFormatSpec::kDone;
}

// The input when it is not a plain number followed by nothing but spaces
// (p: its first byte that is no space): the text is the first word, and an
// "e" or "E" anywhere (a number in exponent form) has the input rewritten
// first; the text must then be wholly a number.
[[gnu::noinline]] int32_t WriteUnusualNumber(const TFormatSpec::NumberLayout& layout,
                                             const char* input, const char* p, char* output,
                                             size_t size, size_t* length)
{
    const char* end = p;
    while (*end != '\0' && !IsFormatSpace(static_cast<unsigned char>(*end)) && *end != 'e' &&
           *end != 'E')
        ++end;
    std::string_view text(p, static_cast<size_t>(end - p));
    std::string expanded;
    if (*end != '\0' && std::strpbrk(end, "eE") != nullptr) {
        expanded = ExpandExponent(input);
        text = expanded;
    }
    NumberParts parts;
    if (ReadNumberParts(text.data(), parts) != text.data() + text.size())
        return TFormatSpec::kInputInvalid;
    return WriteNumberParts(layout, parts, output, size, length);
}

}  // namespace

// ---------------------------------------------------------------- fields

int32_t SplitQuotedFields(std::vector<std::string>* fields, std::string_view source,
                          char separator)
{
    fields->clear();
    fields->emplace_back();
    char quote = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '\\') {
            if (++i >= source.size()) {
                fields->clear();
                return -1;
            }
            fields->back().push_back(source[i]);
        } else if (quote != 0) {
            if (c == quote)
                quote = 0;
            else
                fields->back().push_back(c);
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == separator) {
            fields->emplace_back();
        } else {
            fields->back().push_back(c);
        }
    }
    if (quote != 0) {
        fields->clear();
        return -1;
    }
    return static_cast<int32_t>(fields->size());
}

// ---------------------------------------------------------------- categories

struct TFormatSpec::CategoryRow {
    const char* prefix;
    bool (TFormatSpec::*validate)();
    int32_t (TFormatSpec::*format)(char* output, size_t size, const char* input) const;
};

const TFormatSpec::CategoryRow TFormatSpec::kCategories[] = {
    {"case:", &TFormatSpec::ValidateCase, &TFormatSpec::FormatCase},
    {"datetime:", &TFormatSpec::ValidateDateTime, &TFormatSpec::FormatDateTime},
    // Reserved: no format of these categories is valid.
    {"misc:", nullptr, nullptr},
    {"num:", &TFormatSpec::ValidateNumber, &TFormatSpec::FormatNumber},
    {"tel:", &TFormatSpec::ValidateTelephone, &TFormatSpec::FormatTelephone},
    {"text:", nullptr, nullptr},
};

TFormatSpec::TFormatSpec(const char* formatText, const char* inputFormatText)
{
    if (formatText == nullptr)
        return;
    format = ResolveName(formatText);
    if (inputFormatText != nullptr) {
        inputFormat = ResolveName(inputFormatText);
        hasInputFormat = true;
    }
    for (size_t i = 0; i < sizeof kCategories / sizeof kCategories[0]; ++i) {
        if (!StartsWithNoCase(format, kCategories[i].prefix))
            continue;
        category = static_cast<int32_t>(i);
        if (kCategories[i].validate == nullptr || !(this->*kCategories[i].validate)())
            category = kCategoryNone;
        break;
    }
}

TFormatSpec::~TFormatSpec() = default;

std::string_view TFormatSpec::Body() const
{
    if (category < 0)
        return {};
    return std::string_view(format).substr(std::strlen(kCategories[category].prefix));
}

int32_t TFormatSpec::Format(char* output, size_t size, const char* input) const
{
    if (output == nullptr || input == nullptr || size < 2 || category < 0 ||
        kCategories[category].format == nullptr)
        return kFormatError;
    return (this->*kCategories[category].format)(output, size, input);
}

int32_t TFormatSpec::FormatCountingLength(char* output, size_t size, const char* input,
                                          size_t* length) const
{
    const int32_t result = Format(output, size, input);
    if (result == kDone)
        *length = std::strlen(output);
    return result;
}

// ---------------------------------------------------------------- case:

bool TFormatSpec::ValidateCase()
{
    static const char* const kModes[] = {"upper", "lower", "word"};
    for (int i = 0; i < 3; ++i) {
        if (EqualsNoCase(Body(), kModes[i])) {
            caseMode = i + 1;
            return true;
        }
    }
    return false;
}

int32_t TFormatSpec::FormatCase(char* output, size_t size, const char* input) const
{
    std::string text(input);
    bool wordStart = true;
    for (char& c : text) {
        switch (caseMode) {
        case 1:
            c = UpperCaseChar(c);
            break;
        case 2:
            c = LowerCaseChar(c);
            break;
        default:
            if (IsFormatSpace(static_cast<unsigned char>(c))) {
                wordStart = true;
            } else {
                c = wordStart ? UpperCaseChar(c) : LowerCaseChar(c);
                wordStart = false;
            }
            break;
        }
    }
    return CopyOut(text, output, size);
}

// ---------------------------------------------------------------- datetime:

bool TFormatSpec::ValidateDateTime()
{
    return hasInputFormat && StartsWithNoCase(inputFormat, "datetime:");
}

int32_t TFormatSpec::FormatDateTime(char* output, size_t size, const char* input) const
{
    const std::string readFormat = inputFormat.substr(std::strlen("datetime:"));
    struct tm read;
    const char* end = ScanDateTimeByFormat(input, readFormat.c_str(), &read);
    if (end == nullptr || *end != '\0')
        return kFormatError;
    DateTimeRecord record;
    if (!TmToDateRecord(&record, read))
        return kInputInvalid;
    struct tm written = {};
    if (!DateRecordToTm(&written, record, true))
        return kInputInvalid;
    const std::string writeFormat(Body());
    const size_t length =
        GetCLocale() != locale_t(0)
            ? strftime_l(output, size, writeFormat.c_str(), &written, GetCLocale())
            : strftime(output, size, writeFormat.c_str(), &written);
    if (length == 0) {
        output[0] = '\0';
        return kOutputTooLong;
    }
    return kDone;
}

// ---------------------------------------------------------------- num:

bool TFormatSpec::ValidateNumber()
{
    std::vector<std::string> fields;
    if (SplitQuotedFields(&fields, Body(), ',') != 8)
        return false;
    auto layout = std::make_unique<NumberLayout>();

    // Group sizes: "3-2-*"; an empty entry stops grouping there.
    std::vector<std::string_view> entries;
    const std::string_view grouping = fields[0];
    for (size_t start = 0;;) {
        const size_t dash = grouping.find('-', start);
        entries.push_back(grouping.substr(start, dash - start));
        if (dash == std::string_view::npos)
            break;
        start = dash + 1;
    }
    if (entries.size() > kMaxGroupEntries)
        return false;
    bool stopped = false;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string_view entry = entries[i];
        if (entry.empty()) {
            stopped = true;
        } else if (entry == "*") {
            if (i == 0 || i + 1 != entries.size())
                return false;
            if (!stopped)
                layout->repeatLastGroup = true;
        } else {
            int32_t size;
            if (!ParseWholeNumber(entry, kMaxGroupSize, &size) || size < 1)
                return false;
            if (!stopped)
                layout->groupSizes.push_back(size);
        }
    }

    if (!fields[2].empty() && !ParseWholeNumber(fields[2], INT32_MAX, &layout->decimals))
        return false;
    std::string* texts[] = {&layout->thousandsSeparator, &layout->decimalPoint,
                            &layout->positivePrefix,     &layout->positiveSuffix,
                            &layout->negativePrefix,     &layout->negativeSuffix};
    const size_t textFields[] = {1, 3, 4, 5, 6, 7};
    for (size_t i = 0; i < 6; ++i) {
        if (fields[textFields[i]].size() > kMaxNumberTextField)
            return false;
        *texts[i] = fields[textFields[i]];
    }
    number = std::move(layout);
    return true;
}

int32_t TFormatSpec::FormatNumber(char* output, size_t size, const char* input) const
{
    size_t length = 0;
    return WriteNumber(output, size, input, &length);
}

int32_t TFormatSpec::WriteNumber(char* output, size_t size, const char* input,
                                 size_t* length) const
{
    const char* p = input;
    while (IsFormatSpace(static_cast<unsigned char>(*p)))
        ++p;
    // Most values are a plain number that ends the input or is followed by
    // spaces: one walk reads it, and it is written at once. Anything else
    // takes the longer road, kept out of this one so that a plain number
    // pays for none of its working copies.
    NumberParts parts;
    const char* stop = ReadNumberParts(p, parts);
    if (*stop != '\0' && !(IsFormatSpace(static_cast<unsigned char>(*stop)) &&
                           std::strpbrk(stop, "eE") == nullptr))
        return WriteUnusualNumber(*number, input, p, output, size, length);
    return WriteNumberParts(*number, parts, output, size, length);
}

// ---------------------------------------------------------------- tel:

bool TFormatSpec::ValidateTelephone()
{
    const std::string_view body = Body();
    if (!StartsWithNoCase(body, "us-") && !StartsWithNoCase(body, "ca-"))
        return false;
    static const char* const kStyles[] = {"short", "long", "intl", "hyphen"};
    for (int i = 0; i < 4; ++i) {
        if (EqualsNoCase(body.substr(3), kStyles[i])) {
            telephoneStyle = i + 1;
            return true;
        }
    }
    return false;
}

int32_t TFormatSpec::FormatTelephone(char* output, size_t size, const char* input) const
{
    std::string digits;
    for (const char* p = input; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (IsDigit(c))
            digits += char(c);
        else if (!IsPunctuation(c) && !IsFormatSpace(c))
            return kInputInvalid;
    }
    const size_t minimum = telephoneStyle == 1 ? 7 : 10;
    if (digits.size() < minimum || digits.size() > 11)
        return kInputInvalid;
    // Right-aligned in eleven positions; the first is the country digit.
    const std::string field = std::string(11 - digits.size(), '1') + digits;
    const char* d = field.c_str();
    const size_t required[] = {0, 9, 15, 16, 15};
    if (size < required[telephoneStyle])
        return kOutputTooLong;
    switch (telephoneStyle) {
    case 1:
        std::snprintf(output, size, "%.3s-%.4s", d + 4, d + 7);
        break;
    case 2:
        std::snprintf(output, size, "(%.3s) %.3s-%.4s", d + 1, d + 4, d + 7);
        break;
    case 3:
        std::snprintf(output, size, "+%c %.3s %.3s-%.4s", d[0], d + 1, d + 4, d + 7);
        break;
    default:
        std::snprintf(output, size, "%c-%.3s-%.3s-%.4s", d[0], d + 1, d + 4, d + 7);
        break;
    }
    return kDone;
}
