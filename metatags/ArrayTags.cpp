// Stand-in: replaced when the array construction tags land.
#include "metatags/ArrayTags.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "metatags/ArrayResult.h"
#include "metatags/RowLoopTags.h"
#include "metatags/TagAttributeValue.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"

namespace {

std::vector<std::string_view> Split(std::string_view text, std::string_view delimiter)
{
    std::vector<std::string_view> parts;
    for (size_t at = text.find(delimiter); at != std::string_view::npos;
         at = text.find(delimiter)) {
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + delimiter.size());
    }
    parts.push_back(text);
    return parts;
}

}  // namespace

bool ArrayTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool*, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText rowsText, colsText, value, rowDelimiter, columnDelimiter;
    ReadExpandedAttribute(tag, thread, kAttrROWS, 1, &rowsText);
    ReadExpandedAttribute(tag, thread, kAttrCOLS, 2, &colsText);
    ReadExpandedAttribute(tag, thread, kAttrVALUE, 0, &value);
    ReadExpandedAttribute(tag, thread, kAttrRDELIM, 0, &rowDelimiter);
    ReadExpandedAttribute(tag, thread, kAttrCDELIM, 0, &columnDelimiter);
    if (rowDelimiter.IsEmpty())
        rowDelimiter = ";";
    if (columnDelimiter.IsEmpty())
        columnDelimiter = ",";
    const std::string_view text(value.GetString(), value.GetCharCount());
    const std::vector<std::string_view> rows =
        Split(text, std::string_view(rowDelimiter.GetString(), rowDelimiter.GetCharCount()));
    int32_t lastRow = ReadLoopNumber(rowsText);
    int32_t lastCol = ReadLoopNumber(colsText);
    if (lastRow <= 0)
        lastRow = static_cast<int32_t>(rows.size());
    if (lastCol <= 0)
        lastCol = 1;
    Array array("", "", nullptr, lastRow, lastCol);
    if (!value.IsEmpty()) {
        const std::string_view cellDelimiter(columnDelimiter.GetString(),
                                             columnDelimiter.GetCharCount());
        for (int32_t r = 1; r <= lastRow && r <= static_cast<int32_t>(rows.size()); ++r) {
            const std::vector<std::string_view> cells = Split(rows[r - 1], cellDelimiter);
            for (int32_t c = 1; c <= lastCol && c <= static_cast<int32_t>(cells.size()); ++c)
                array.SetCellData(r, c, cells[c - 1].data(),
                                  static_cast<uint32_t>(cells[c - 1].size()));
        }
    }
    return StoreArrayResult(thread, tag, array, out, htmlEncode, *referencesAsText);
}
