// TFormatSpec: one output format of the FORMAT attribute, parsed and
// ready to format texts. An output format is a category prefix followed by
// a text whose form depends on the category:
//
//   "case:upper" | "case:lower" | "case:word"
//   "datetime:<strftime format>"   (needs a "datetime:" input format)
//   "num:<grouping>,<thousands>,<decimals>,<point>,<+prefix>,<+suffix>,<-prefix>,<-suffix>"
//   "tel:us-short" | "tel:ca-long" | ... (us or ca; short, long, intl, hyphen)
//
// or one of the named formats ("num:US-accounting", "datetime:http",
// ...), which stand for the text they name. "misc:" and "text:" are reserved
// and never accepted. Prefixes, names and keywords ignore letter case.
//
// A TFormatSpec owns everything it parsed and does not change once made, so
// a parse is kept for the values that follow (a thread's last parse, a row
// loop's formatted columns); it is never shared between threads. Formatting
// does not depend on the process locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Splits source at every separator outside quotes into fields (replacing
// its contents): a single or a double quote opens a stretch that the same
// quote closes, and neither is kept; inside a stretch the other quote and the
// separator are ordinary characters; a backslash anywhere keeps the next
// character as it is. Returns the number of fields, or -1 (fields emptied)
// for an unclosed quote or a backslash at the end.
int32_t SplitQuotedFields(std::vector<std::string>* fields, std::string_view source,
                          char separator);

class TFormatSpec {
public:
    // Category indices (rows of the category table).
    enum Category : int32_t {
        kCategoryNone = -1,
        kCategoryCase = 0,
        kCategoryDateTime = 1,
        kCategoryMisc = 2,
        kCategoryNumber = 3,
        kCategoryTelephone = 4,
        kCategoryText = 5,
    };
    // Results of Format.
    enum Result : int32_t {
        kDone = 0,
        kFormatError = 1,   // the format cannot format (or no buffer or text)
        kOutputTooLong = 2,  // the output does not fit the buffer
        kInputInvalid = 3,  // the text does not fit the category
    };

    // format and inputFormat are NUL-terminated; inputFormat may be null
    // (none). The name of a named format is replaced by its text.
    TFormatSpec(const char* format, const char* inputFormat);
    ~TFormatSpec();
    TFormatSpec(const TFormatSpec&) = delete;
    TFormatSpec& operator=(const TFormatSpec&) = delete;

    // The category index, or kCategoryNone when the format was not
    // recognised or not valid.
    int32_t GetCategory() const { return category; }

    // Formats input (NUL-terminated) into output, a buffer of size bytes
    // that receives a NUL-terminated text. kFormatError at once for a null
    // buffer or text, a size below 2, or an unrecognised format.
    int32_t Format(char* output, size_t size, const char* input) const;
    // As Format, and with kDone *length is the output's length (the offset
    // of its NUL): a number's is known as it is written, another's is
    // counted.
    // Inline: a row loop formats a cell of every row, mostly numbers.
    int32_t Format(char* output, size_t size, const char* input, size_t* length) const
    {
        if (category == kCategoryNumber && output != nullptr && input != nullptr && size >= 2)
            return WriteNumber(output, size, input, length);
        return FormatCountingLength(output, size, input, length);
    }

    // The format texts after name resolution.
    const std::string& GetFormat() const { return format; }
    const std::string& GetInputFormat() const { return inputFormat; }
    bool HasInputFormat() const { return hasInputFormat; }

    // The parsed fields of a "num:" format.
    struct NumberLayout {
        std::vector<int32_t> groupSizes;  // from the right, each 1 to 126
        bool repeatLastGroup = false;     // "*" after the sizes
        std::string thousandsSeparator;
        int32_t decimals = -1;            // -1: as many as the input has
        std::string decimalPoint;
        std::string positivePrefix, positiveSuffix;
        std::string negativePrefix, negativeSuffix;
    };
    // The layout of a recognised "num:" format; null for any other. A
    // number comes out as the value's digits and the layout's texts.
    const NumberLayout* GetNumberLayout() const
    {
        return category == kCategoryNumber ? number.get() : nullptr;
    }

private:
    struct CategoryRow;
    static const CategoryRow kCategories[];

    bool ValidateNumber();
    bool ValidateTelephone();
    bool ValidateCase();
    bool ValidateDateTime();

    int32_t FormatCase(char* output, size_t size, const char* input) const;
    int32_t FormatDateTime(char* output, size_t size, const char* input) const;
    int32_t FormatNumber(char* output, size_t size, const char* input) const;
    // FormatNumber, which also gives the output's length.
    int32_t WriteNumber(char* output, size_t size, const char* input, size_t* length) const;
    // Format of any other category, whose output's length is counted.
    int32_t FormatCountingLength(char* output, size_t size, const char* input,
                                 size_t* length) const;
    int32_t FormatTelephone(char* output, size_t size, const char* input) const;

    // The format text after the category prefix.
    std::string_view Body() const;

    int32_t category = kCategoryNone;
    std::string format;
    std::string inputFormat;
    bool hasInputFormat = false;
    int32_t telephoneStyle = 0;  // 1 short, 2 long, 3 intl, 4 hyphen
    int32_t caseMode = 0;        // 1 upper, 2 lower, 3 word
    std::unique_ptr<NumberLayout> number;
};
