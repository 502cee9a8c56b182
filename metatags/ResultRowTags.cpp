#include "metatags/ResultRowTags.h"

#include <memory>
#include <vector>

#include "base/ErrorNumbers.h"
#include "base/Keywords.h"
#include "base/Text.h"
#include "datasources/DataSource.h"
#include "metatags/FormatAttribute.h"
#include "metatags/KeywordTexts.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

// The innermost frame that walks an array (a @FOR frame has none); null when
// no row loop runs.
const TagLoopFrame* InnermostRowFrame(const TQueryThread* thread)
{
    for (auto frame = thread->tagLoopFrames.rbegin(); frame != thread->tagLoopFrames.rend();
         ++frame)
        if (frame->array != nullptr)
            return &*frame;
    return nullptr;
}

}  // namespace

const CText& ResultSetName()
{
    constexpr int32_t kResultSetKeyword = 41;  // among the configuration names
    return KeywordText(kKeywordConfigNames, kResultSetKeyword);
}

bool ReadResultSetCell(TQueryThread* thread, CText* out, int32_t row, int32_t column)
{
    out->Empty();
    if (row == 0 || column == 0)
        return false;
    const CText& name = ResultSetName();
    const int32_t result = thread->Server()->permanentStore.GetArrayCellText(
        name.GetString(), thread->localKey.GetString(), row, column, out);
    if (result == 1 || result == 3)
        return true;
    thread->ReportError(errnum::kBadArrayName, &name);
    return false;
}

bool CurRowTag(uint8_t mode, CText* out, CTagIterator*, bool*, bool*, bool*,
               TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    out->AssignLong(thread->tagLoopFrames.empty() ? 0 : thread->tagLoopFrames.back().row);
    return true;
}

bool CurColTag(uint8_t mode, CText* out, CTagIterator*, bool*, bool*, bool*,
               TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    out->AssignLong(thread->tagLoopFrames.empty() ? 0 : thread->tagLoopFrames.back().column);
    return true;
}

bool ColTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
            TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText number;
    if (!tag->GetAttribute(&AttributeKeyword(kAttrNUM), 1, &number, true))
        number = "<@CURCOL>";
    thread->ExpandMetaTags(&number, kExpandToEnd, kExpandNormal, false, false, false);
    const uint32_t column = number.ToULong();
    CText format;
    const bool formatted = ReadExpandedAttribute(tag, thread, kAttrFORMAT, 0, &format);

    out->Empty();
    if (const TagLoopFrame* frame = InnermostRowFrame(thread)) {
        const Array& array = *frame->array;
        if (column == 0 || column > static_cast<uint32_t>(array.GetLastCol()))
            return true;
        const auto cell = static_cast<int32_t>(column);
        const char* bytes = array.GetCellData(frame->row, cell);
        if (bytes != nullptr)
            out->AssignBytes(bytes, array.GetCellLength(frame->row, cell));
    } else if (thread->currentGenerator != nullptr) {
        if (!ReadResultSetCell(thread, out, 1, static_cast<int32_t>(column)))
            return false;
    }
    if (formatted)
        ApplyFormatAttribute(thread, out, &format, nullptr, "COL");
    return true;
}

bool NumRowsTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText name;
    const bool named = ReadExpandedAttribute(tag, thread, kAttrARRAY, 0, &name);
    if (!named)
        name.AssignText(ResultSetName());
    out->Empty();
    std::unique_ptr<Variable> found = thread->LookupVariable(name, CText());
    if (IsArray(found.get())) {
        out->AssignLong(static_cast<const Array&>(*found).GetLastRow());
    } else if (!named) {
        const std::vector<TagLoopFrame>& frames = thread->tagLoopFrames;
        const bool walks = !frames.empty() && frames.back().array != nullptr;
        out->AssignLong(walks ? frames.back().array->GetLastRow() : 0);
    }
    return true;
}

bool TotalRowsTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread* thread)
{
    out->AssignLong(thread->connection != nullptr ? thread->connection->GetTotalRows() : -1);
    return true;
}
