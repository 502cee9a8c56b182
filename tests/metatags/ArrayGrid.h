// Arrays for the array tag tests, written and read as text: a grid is its
// rows, row 0 first, separated by ";", and each row its cells, column 0
// first, separated by "|". "|Name|Price;r1|b|10" is an array with the
// column names Name and Price and one data row named r1.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TagRequest.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace arraygrid {

inline std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

inline std::string GridOf(const Array& array)
{
    std::string text;
    for (int32_t r = 0; r <= array.GetLastRow(); ++r) {
        if (r > 0)
            text += ';';
        for (int32_t c = 0; c <= array.GetLastCol(); ++c) {
            if (c > 0)
                text += '|';
            text.append(array.GetCellData(r, c) != nullptr ? array.GetCellData(r, c) : "",
                        array.GetCellLength(r, c));
        }
    }
    return text;
}

class ArrayTagRequest : public tagrequest::TagRequest {
protected:
    // Stores grid as the local array name.
    void PutArray(const char* name, const std::string& grid,
                  const char* key = requestfixture::kLocalKey)
    {
        VariableStore& store = StoreOf(key);
        const std::vector<std::string> rows = Split(grid, ';');
        const auto lastCol = static_cast<int32_t>(Split(rows.at(0), '|').size()) - 1;
        ASSERT_TRUE(store.CreateArray(nullptr, name, key, static_cast<int32_t>(rows.size()) - 1,
                                      lastCol));
        std::unique_ptr<Variable> copy;
        ASSERT_TRUE(store.GetVariable(name, key, &copy));
        for (size_t r = 0; r < rows.size(); ++r) {
            const std::vector<std::string> cells = Split(rows[r], '|');
            ASSERT_EQ(static_cast<size_t>(lastCol) + 1, cells.size()) << rows[r];
            for (size_t c = 0; c < cells.size(); ++c)
                ASSERT_EQ(kStoreDone,
                          store.SetArrayCell(copy.get(), static_cast<int32_t>(r),
                                             static_cast<int32_t>(c), cells[c].data(),
                                             static_cast<uint32_t>(cells[c].size())));
        }
    }
    // The stored array as a grid; "<none>" when missing, "<scalar>" when
    // not an array.
    std::string Grid(const char* name, const char* key = requestfixture::kLocalKey)
    {
        std::unique_ptr<Variable> copy;
        if (!StoreOf(key).GetVariable(name, key, &copy))
            return "<none>";
        return IsArray(copy.get()) ? GridOf(static_cast<const Array&>(*copy)) : "<scalar>";
    }
    // The grid of the array a tag's reference output names.
    std::string GridOfReference(const std::string& output)
    {
        std::unique_ptr<Variable> found = request.ParseVariableReference(tagrequest::Text(output));
        if (!IsArray(found.get()))
            return "<not an array: " + output + ">";
        return GridOf(static_cast<const Array&>(*found));
    }

    // The request reported exactly one error, with this number and detail.
    void ExpectOnlyError(const std::string& page, int32_t error, const char* detail)
    {
        ErrorRecord record;
        ASSERT_TRUE(request.PopError(record)) << page;
        EXPECT_EQ(error, record.number1) << page;
        EXPECT_STREQ(detail, record.message2.GetString()) << page;
        EXPECT_FALSE(request.PopError(record)) << page;
    }

private:
    VariableStore& StoreOf(const char* key)
    {
        if (std::string(key) == requestfixture::kLocalKey)
            return LocalScope();
        return key[0] == '_' ? static_cast<VariableStore&>(app.permanentStore)
                             : static_cast<VariableStore&>(app.expiringStore);
    }
};

}  // namespace arraygrid
