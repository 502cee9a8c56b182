#include "variables/VariableNames.h"

#include "variables/Variable.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

void CopyCut(const char* text, uint32_t length, char* out, uint32_t size)
{
    if (out == nullptr || size == 0)
        return;
    if (length > size - 1)
        length = size - 1;
    if (length > 0)
        std::memcpy(out, text, length);
    out[length] = '\0';
}

// Drops the spaces before the first other character and every tab, then
// the trailing spaces.
std::string CleanHalf(const char* text, size_t length)
{
    std::string half;
    half.reserve(length);
    bool started = false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\t')
            continue;
        if (c == ' ' && !started)
            continue;
        started = true;
        half.push_back(c);
    }
    while (!half.empty() && half.back() == ' ')
        half.pop_back();
    return half;
}

// Reads a decimal number the way a 32-bit strtoul with base 10 does: white
// space, an optional sign, digits; a minus sign negates modulo 2^32 and a
// number too large gives 4294967295. consumed is 0 when no digit was read.
uint32_t ReadUnsigned32(const std::string& text, size_t& consumed)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t digitsStart = i;
    uint64_t value = 0;
    bool overflow = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (!overflow) {
            value = value * 10 + static_cast<uint64_t>(text[i] - '0');
            if (value > UINT32_MAX)
                overflow = true;
        }
        ++i;
    }
    if (i == digitsStart) {
        consumed = 0;
        return 0;
    }
    consumed = i;
    if (overflow)
        return UINT32_MAX;
    uint32_t result = static_cast<uint32_t>(value);
    if (negative)
        result = 0u - result;
    return result;
}

// One half: its index, and whether it is a name (characters left over).
int32_t ParseHalf(const std::string& half, bool& isName)
{
    isName = false;
    if (half == "*")
        return -1;
    size_t consumed = 0;
    const uint32_t value = ReadUnsigned32(half, consumed);
    if (half.empty())
        return 0;
    if (consumed < half.size())
        isName = true;
    return static_cast<int32_t>(value);
}

}  // namespace

void SplitVariableName(const char* text, char* base, uint32_t baseSize, char* subscript,
                       uint32_t subscriptSize)
{
    if (text == nullptr) {
        CopyCut("", 0, base, baseSize);
        CopyCut("", 0, subscript, subscriptSize);
        return;
    }
    const char* open = std::strchr(text, '[');
    const char* close = std::strchr(text, ']');
    if (open == nullptr || close == nullptr) {
        CopyCut(text, static_cast<uint32_t>(std::strlen(text)), base, baseSize);
        CopyCut("", 0, subscript, subscriptSize);
        return;
    }
    CopyCut(text, static_cast<uint32_t>(open - text), base, baseSize);
    const char* start = open + 1;
    const char* end = close > open ? close : start + std::strlen(start);
    CopyCut(start, static_cast<uint32_t>(end - start), subscript, subscriptSize);
}

bool ParseSubscript(const char* subscript, const Array* array, int32_t& row, int32_t& column)
{
    row = -1;
    column = -1;
    if (subscript == nullptr || subscript[0] == '\0')
        return false;
    const char* comma = std::strchr(subscript, ',');
    if (comma == nullptr)
        return false;
    const std::string rowHalf = CleanHalf(subscript, static_cast<size_t>(comma - subscript));
    const std::string columnHalf = CleanHalf(comma + 1, std::strlen(comma + 1));

    bool rowIsName = false;
    bool columnIsName = false;
    row = ParseHalf(rowHalf, rowIsName);
    column = ParseHalf(columnHalf, columnIsName);
    if (array != nullptr) {
        if (rowIsName)
            row = array->FindRowByName(rowHalf.c_str());
        if (columnIsName)
            column = array->FindColumnByName(columnHalf.c_str());
    }
    return true;
}

std::unique_ptr<Variable> CopyForSubscript(const Variable& variable, const char* subscript)
{
    const bool subscripted = subscript != nullptr && subscript[0] != '\0';
    std::unique_ptr<Variable> copy;
    if (const auto* scalar = dynamic_cast<const Scalar*>(&variable)) {
        if (subscripted)
            return nullptr;
        return std::make_unique<Scalar>(*scalar);
    }
    const auto* array = dynamic_cast<const Array*>(&variable);
    if (array == nullptr)
        return nullptr;
    int32_t row = -1;
    int32_t column = -1;
    const bool parsed = ParseSubscript(subscript, array, row, column);
    if (parsed && row >= 0 && column >= 0)
        copy = std::make_unique<Scalar>(*array, row, column);
    else
        copy = std::make_unique<Array>(*array, row, column);
    if (subscripted) {
        std::string name = variable.Name().GetString();
        name += '[';
        name += subscript;
        name += ']';
        copy->SetName(name.c_str());
    }
    return copy;
}

void CallReleaseCallback(Variable* variable, VariableStore* store)
{
    if (variable == nullptr)
        return;
    if (VariableReleaseCallback callback = variable->GetReleaseCallback())
        callback(variable->GetReleaseContext(), variable, store);
}
