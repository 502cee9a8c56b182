/*
 * Renders a condition held as records of four fixed-size text fields into expression text, and
 * stores those records in a counted stream section. Building reads each field back as text, quotes
 * the operands and maps the comparison code to an operator; checking an expression against its
 * records renders them afresh and compares the texts. Writing and reading copy record images byte
 * for byte, so the struct's memory layout is also the stored layout, and reading checks the
 * section's size before it copies a record.
 */
#include "appfiles/ExpressionInfo.h"

#include <cstring>
#include <string>

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "base/ByteOrder.h"
#include "base/DiskFile.h"
#include "metatags/FlowTags.h"

void SetExpressionField(char (&field)[kExpressionFieldSize], const CText& text)
{
    // The whole field is cleared first because records are stored as raw bytes: without this, the
    // tail of a longer earlier text would stay behind the new one and reach the stream.
    std::memset(field, 0, kExpressionFieldSize);
    uint32_t n = std::min(text.GetCharCount(), kExpressionFieldSize - 1);
    std::memcpy(field, text.GetString(), n);
}

CText GetExpressionField(const char (&field)[kExpressionFieldSize])
{
    CText text;
    AssignField(text, field, kExpressionFieldSize);
    return text;
}

int32_t TExpressionInfoArray::GetAt(uint32_t i, TExpressionInfo& item) const
{
    if (i >= m_items.size())
        return -1;
    item = m_items[i];
    return static_cast<int32_t>(i);
}

int32_t TExpressionInfoArray::RemoveAt(uint32_t i)
{
    if (i >= m_items.size())
        return -1;
    m_items.erase(m_items.begin() + i);
    return static_cast<int32_t>(i);
}

bool TExpressionInfoArray::IsEqual(const TExpressionInfoArray& other) const
{
    if (m_items.size() != other.m_items.size())
        return false;
    for (size_t i = 0; i < m_items.size(); ++i) {
        const TExpressionInfo& a = m_items[i];
        const TExpressionInfo& b = other.m_items[i];
        // Fields are compared as the texts they hold, whatever lies past
        // their NUL.
        if (std::strcmp(a.Conjunction, b.Conjunction) != 0 ||
            std::strcmp(a.ExpLeft, b.ExpLeft) != 0 || std::strcmp(a.ExpRight, b.ExpRight) != 0 ||
            std::strcmp(a.Operator, b.Operator) != 0)
            return false;
    }
    return true;
}

void BuildConditionsExpression(const TExpressionInfoArray& conditions, CText& out)
{
    out.Empty();
    for (uint32_t i = 0; i < conditions.GetCount(); ++i) {
        const TExpressionInfo& item = *conditions.ElementAt(i);
        CText conjunction = GetExpressionField(item.Conjunction);
        conjunction.TrimBlanks(true);
        // A record without a conjunction adds no blanks either, so its condition begins directly
        // with the parenthesis.
        if (!conjunction.IsEmpty()) {
            out.AppendChar(' ');
            out.AppendText(conjunction);
            out.AppendChar(' ');
        }
        CText left = GetExpressionField(item.ExpLeft);
        QuoteTagValue(&left);
        CText code = GetExpressionField(item.Operator);
        // The field has room for 127 characters but only the first four form the code, so the rest
        // is cut before the comparisons.
        code.KeepRange(0, 4);
        out.AppendChar('(');
        // The two emptiness codes never read ExpRight. With name as the left operand, iemp gives
        // (!LEN('name')).
        if (code.IsEqualDataCase(CText("iemp"), true)) {
            out.AppendString("!LEN(");
            out.AppendText(left);
            out.AppendChar(')');
        } else if (code.IsEqualDataCase(CText("nemp"), true)) {
            out.AppendString("LEN(");
            out.AppendText(left);
            out.AppendChar(')');
        } else {
            CText right = GetExpressionField(item.ExpRight);
            QuoteTagValue(&right);
            out.AppendText(left);
            out.AppendString(ComparisonOperatorText(code));
            out.AppendText(right);
        }
        out.AppendChar(')');
    }
}

bool ConditionsToExpression(const CText& expression, const TExpressionInfoArray& conditions)
{
    // The given expression is not parsed. The records are rendered and the texts compared, so an
    // expression with the same meaning but without the parentheses counts as different.
    CText built;
    BuildConditionsExpression(conditions, built);
    return !built.IsEqualText(expression);
}

namespace {

}  // namespace

int16_t WriteCountedRecords(TDiskFile* stream, uint32_t offset, uint32_t& length, uint32_t tag,
                            const TExpressionInfoArray& records)
{
    const uint32_t count = records.GetCount();
    // Two records take 4 + 2 * 512 = 1028 bytes; an empty list still writes its four-byte count of
    // 0.
    std::string bytes(4 + static_cast<size_t>(kExpressionRecordSize) * count, '\0');
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    PutBigEndian(count, p);
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(bytes.data() + 4 + static_cast<size_t>(kExpressionRecordSize) * i,
                    records.ElementAt(i), kExpressionRecordSize);
    length = static_cast<uint32_t>(bytes.size());
    return stream->SeekAndWrite(tag, offset, length, bytes.data());
}

int16_t ReadCountedRecords(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length,
                           TExpressionInfoArray& records)
{
    // The length is checked before the buffer is allocated, so a corrupt one cannot ask for a huge
    // buffer.
    if (length < 4 || !FitsInStream(stream, offset, length))
        return kErrorCorruptStructure;
    std::string bytes(length, '\0');
    int16_t status = stream->SeekAndRead(tag, offset, length, bytes.data());
    if (status != kDiskFileOk)
        return status;
    const uint32_t count = GetBigEndian(reinterpret_cast<const unsigned char*>(bytes.data()));
    // This return also keeps the division by count below from dividing by zero.
    if (count == 0)
        return kAppFileOk;
    // Every record must lie whole inside the section: a count the section
    // cannot hold would have each record copy past its end.
    const uint32_t space = length - 4;
    // Dividing the space avoids multiplying count by 512, which could wrap in 32 bits. A length of
    // 1028 leaves 1024 bytes, room for two records, so a count of 3 is refused.
    if (count > space / kExpressionRecordSize)
        return kErrorCorruptStructure;
    // Stored records may be wider than 512 bytes: a length of 1204 with a count of 2 gives a step
    // of 600, and the last 88 bytes of each are skipped.
    const uint32_t step = space / count;
    for (uint32_t i = 0; i < count; ++i) {
        TExpressionInfo item;
        std::memcpy(&item, bytes.data() + 4 + static_cast<size_t>(step) * i, kExpressionRecordSize);
        // Each field ends within itself, whatever the file holds.
        item.Conjunction[kExpressionFieldSize - 1] = '\0';
        item.ExpLeft[kExpressionFieldSize - 1] = '\0';
        item.Operator[kExpressionFieldSize - 1] = '\0';
        item.ExpRight[kExpressionFieldSize - 1] = '\0';
        records.Append(item);
    }
    return kAppFileOk;
}
