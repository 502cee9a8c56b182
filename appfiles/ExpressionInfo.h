// The structured form of an action's condition, kept beside its expression
// text by the While action (and of the same shape for If): a list of
// records, each a conjunction, a left operand, a comparison code and a right
// operand, from which ConditionsToExpression rebuilds the expression text.
// At run time only the expression text counts.
//
// A record is four NUL-terminated fields of 128 bytes (at most 127
// characters each); the same 512 bytes are its stored form in a legacy
// record's counted section ('weit' for While).
#pragma once

#include <cstdint>
#include <vector>

#include "base/Text.h"

class TDiskFile;

inline constexpr uint32_t kExpressionFieldSize = 128;

struct TExpressionInfo {
    char Conjunction[kExpressionFieldSize] = {};  // AND, OR, ...; empty for the first
    char ExpLeft[kExpressionFieldSize] = {};
    char Operator[kExpressionFieldSize] = {};     // 'iseq', 'nemp', ... as four characters
    char ExpRight[kExpressionFieldSize] = {};
};
static_assert(sizeof(TExpressionInfo) == 4 * kExpressionFieldSize);

inline constexpr uint32_t kExpressionRecordSize = sizeof(TExpressionInfo);

// Copies text into a field, cut to 127 characters, NUL-padded.
void SetExpressionField(char (&field)[kExpressionFieldSize], const CText& text);
// The field's characters up to its NUL.
CText GetExpressionField(const char (&field)[kExpressionFieldSize]);

// The records of one condition, held by value, in order.
class TExpressionInfoArray {
public:
    uint32_t GetCount() const { return static_cast<uint32_t>(m_items.size()); }
    void Append(const TExpressionInfo& item) { m_items.push_back(item); }
    // Copies element i into item; -1 (item untouched) when i is not below
    // the count, else i.
    int32_t GetAt(uint32_t i, TExpressionInfo& item) const;
    // Element i, or null when i is not below the count.
    TExpressionInfo* ElementAt(uint32_t i) { return i < m_items.size() ? &m_items[i] : nullptr; }
    const TExpressionInfo* ElementAt(uint32_t i) const
    {
        return i < m_items.size() ? &m_items[i] : nullptr;
    }
    // Removes element i, closing the gap; i, or -1 when not below the count.
    int32_t RemoveAt(uint32_t i);
    void RemoveAll() { m_items.clear(); }
    // Same count, and every record's four fields equal exactly.
    bool IsEqual(const TExpressionInfoArray& other) const;

private:
    std::vector<TExpressionInfo> m_items;
};

// "=" for iseq, "!=" isnt, "<" lthn, ">" gthn, "<=" lteq, ">=" gteq; ""
// for any other code.
const char* ComparisonOperatorText(const CText& code);

// The expression the records describe: each condition in parentheses,
// joined by its conjunction with one blank on each side, the operands
// quoted as tag attribute values ('iemp' and 'nemp' test the left operand's
// length). For x iseq 1, then AND name nemp: ('x'='1') AND (LEN('name')).
void BuildConditionsExpression(const TExpressionInfoArray& conditions, CText& out);
// True when the records describe an expression other than expression
// (letter case ignored), false when they still describe it.
bool ConditionsToExpression(const CText& expression, const TExpressionInfoArray& conditions);

// The counted section of records: a 4-byte big-endian count, then the
// records of 512 bytes. WriteCountedRecords writes it at offset and sets
// length; 0 or the stream's failure.
int16_t WriteCountedRecords(TDiskFile* stream, uint32_t offset, uint32_t& length, uint32_t tag,
                            const TExpressionInfoArray& records);
// Reads such a section (length bytes at offset) and appends its records.
// Records follow each other every (length - 4) / count bytes. A section that
// cannot hold its count word, or count records of 512 bytes, is corrupt
// (-510, nothing appended); a count of 0 appends nothing.
int16_t ReadCountedRecords(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length,
                           TExpressionInfoArray& records);
