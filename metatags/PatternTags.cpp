/*
 * Three tag handlers that read their attributes expanded through the tag iterator and leave the
 * answer in out. The pattern handler compiles the expression, matches it either in the match host
 * or in this process, and turns the group offsets into a three-column array. The cipher handler
 * settles action, method and text first, then transforms the text in place and copies it out only
 * on success. The first two return false when they decline the mode, and the pattern handler also
 * when its array cannot be built; a true return means out holds the answer, even if that is empty
 * or an error letter.
 */
#include "metatags/PatternTags.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/CipherText.h"
#include "base/ErrorNumbers.h"
#include "base/Text.h"
#include "metatags/ArrayResult.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MatchHost.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/Regex.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"

namespace {

// The decimal text of a number, for the start and length cells.
bool SetNumberCell(TQueryThread* thread, Variable* array, int32_t row, int32_t column,
                   int32_t number) REQUIRES(GetGlobalLock())
{
    // The longest value, -2147483648, takes 11 characters and a NUL, so 16 bytes hold any int32_t.
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(number));
    return SetResultCell(thread, array, row, column, digits, static_cast<uint32_t>(length));
}

// One row of the match table: the group's text, its 1-based start and its
// length; a group that took no part in the match gives "", 0, 0.
bool SetGroupRow(TQueryThread* thread, Variable* array, int32_t row, const CText& subject,
                 const CRegex::Group& group) REQUIRES(GetGlobalLock())
{
    // An unused group has a start of -1 from the matcher, which would point before the text, so
    // offset 0 stands in for it. Offsets count from 0 and the table from 1: "b(c)" on "abcd" gives
    // the group start 2, stored as "c", 3, 1.
    const char* text = subject.GetString() + (group.Matched() ? group.start : 0);
    const int32_t length = group.Length();
    return SetResultCell(thread, array, row, 1, text, static_cast<uint32_t>(length)) &&
           SetNumberCell(thread, array, row, 2, group.Matched() ? group.start + 1 : 0) &&
           SetNumberCell(thread, array, row, 3, length);
}

// "REGEX: no expression, string, type." naming the attributes that are
// missing.
void ListMissingAttributes(bool haveExpression, bool haveString, bool haveType, CText* out)
{
    // With only the expression present the list becomes "string, type", since the comma goes in
    // front of every word but the first.
    std::string list;
    auto add = [&list](bool present, const char* word) {
        if (present)
            return;
        if (!list.empty())
            list += ", ";
        list += word;
    };
    add(haveExpression, "expression");
    add(haveString, "string");
    add(haveType, "type");
    out->AssignString(("REGEX: no " + list + ".").c_str());
}

// Debug row of a cipher failure, written only when logging is on.
void WarnCipher(TQueryThread* thread, const char* row) REQUIRES(GetGlobalLock())
{
    if (thread->GetLoggingLevel() > 0)
        thread->AddDebugRow(CText(row));
}

// A long match runs in the thread's match host, where the request's time-out
// can end it; a request past its time then stops at its next check point.
bool Matches(const CRegex& regex, const CText& expression, int flags, const CText& subject,
             std::vector<CRegex::Group>& groups, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    const char* text = subject.GetString();
    const size_t length = std::strlen(text);
    // The length is taken up to the first NUL, which is also where the in-process matcher stops
    // reading. The caller must size groups beforehand, because both routes fill the same vector.
    if (matchhost::IsLong(regex, length)) {
        switch (matchhost::Match(expression.GetString(), flags, text, length, groups)) {
        case matchhost::Result::kMatched: return true;
        case matchhost::Result::kNoMatch: return false;
        case matchhost::Result::kAbandoned: return false;
        // The caller sees false here as for a plain mismatch, so the tag still answers "M"; the
        // reported error is what tells the two apart.
        case matchhost::Result::kFailed: {
            CText detail("@REGEX: the match ran out of memory or ended its process");
            thread->ReportError(errnum::kPatternBeyondBounds, &detail);
            return false;
        }
        // Without a match host the long text is matched in this process after all, by the call
        // below.
        case matchhost::Result::kUnavailable: break;
        }
    }
    return regex.Match(text, groups.data(), groups.size());
}

enum class CipherAction { kNone, kEncrypt, kDecrypt };

CipherAction CipherActionOf(const CText& action)
{
    // "hash" counts as encryption, so a digest takes the same path as a cipher. A word in neither
    // list, or no word, ends as kNone.
    for (const char* word : {"encrypt", "encipher", "hash"})
        if (action.IsEqualString(word))
            return CipherAction::kEncrypt;
    for (const char* word : {"decrypt", "decipher"})
        if (action.IsEqualString(word))
            return CipherAction::kDecrypt;
    return CipherAction::kNone;
}

}  // namespace

bool RegexTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
              bool* referencesAsText, bool*, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText expression, subject, type;
    // All three are read before the test, so that one message can name everything that is missing.
    const bool haveExpression = ReadExpandedAttribute(tag, thread, kAttrEXPR, 2, &expression);
    const bool haveString = ReadExpandedAttribute(tag, thread, kAttrSTR, 1, &subject, true);
    const bool haveType = ReadExpandedAttribute(tag, thread, kAttrTYPE, 0, &type);
    if (!haveExpression || !haveString || !haveType) {
        ListMissingAttributes(haveExpression, haveString, haveType, out);
        return true;
    }

    CRegex regex;
    // Any TYPE other than B selects extended syntax. The choice changes the rows: "(a)" has one
    // group when extended, but in basic syntax its parentheses are plain characters and only the
    // whole-match row remains.
    const int flags = type.IsEqualString("B") ? 0 : CRegex::kExtended;
    if (!regex.Compile(expression.GetString(), flags)) {
        // A pattern the matcher cannot run within its bounds is the page's
        // error, not just a pattern that failed to compile.
        if (regex.Refused()) {
            CText detail("@REGEX: ");
            detail.AppendString(regex.ErrorText().c_str());
            thread->ReportError(errnum::kPatternBeyondBounds, &detail);
        }
        // Both kinds of failure answer "C"; only a refused pattern also reports an error on the
        // request.
        out->AssignString("C");
        return true;
    }
    const size_t groupCount = regex.GroupCount();
    // The matcher puts the whole match at index 0 and the groups from 1 on, hence one extra
    // element.
    std::vector<CRegex::Group> groups(groupCount + 1);
    if (!Matches(regex, expression, flags, subject, groups, thread)) {
        out->AssignString("M");
        return true;
    }

    // For "(a)(b)" there are 2 groups and 3 rows: rows 1 and 2 take groups[1] and groups[2], and
    // row 3 takes groups[0]. Without groups the loop below does not run and the whole match is row
    // 1.
    const auto lastRow = static_cast<int32_t>(groupCount + 1);
    std::unique_ptr<Variable> array;
    if (!CreateResultArray(thread, lastRow, 3, &array) || array == nullptr)
        return false;
    for (int32_t row = 1; row < lastRow; ++row)
        if (!SetGroupRow(thread, array.get(), row, subject, groups[static_cast<size_t>(row)]))
            return false;
    if (!SetGroupRow(thread, array.get(), lastRow, subject, groups[0]))
        return false;
    // The array is still owned here and is destroyed on return, so it is handed over by reference
    // while it is alive.
    FinishArrayResult(thread, tag, *array, out, htmlEncode, *referencesAsText);
    return true;
}

bool CipherTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
               TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText action, type, key;
    ReadExpandedAttribute(tag, thread, kAttrACTION, 1, &action);
    const CipherAction operation = CipherActionOf(action);
    // TYPE is not even read for a hash, so a value given there cannot change the method.
    if (action.IsEqualString("hash"))
        type.AssignString("md5");
    else
        ReadExpandedAttribute(tag, thread, kAttrTYPE, 2, &type);
    CCipherText text;
    const bool haveString = ReadExpandedAttribute(tag, thread, kAttrSTR, 3, &text, true);
    ReadExpandedAttribute(tag, thread, kAttrKEY, 0, &key);

    const int32_t method = FindCipherMethod(type.GetString());
    // Emptied before the checks, so every early return below leaves an empty output. The action is
    // checked before the type: a tag lacking both logs only the action warning.
    out->Empty();
    if (operation == CipherAction::kNone) {
        WarnCipher(thread, "[Warning] CIPHER: no action specified");
        return true;
    }
    if (method < 0) {
        WarnCipher(thread, "[Warning] CIPHER: type not specified or unknown");
        return true;
    }
    // A missing STR ends with the empty output and no debug row.
    if (!haveString)
        return true;
    // The call works on text itself, so on failure its contents are not copied and out stays
    // empty.
    const int result = operation == CipherAction::kEncrypt ? text.Encrypt(method, &key)
                                                            : text.Decrypt(method, &key);
    if (result == CCipherText::kDone)
        out->AssignText(text);
    else if (result == CCipherText::kBadKey)
        WarnCipher(thread, "[Warning] CIPHER: specified key not valid for this cipher");
    else
        WarnCipher(thread, "[Warning] CIPHER: requested cipher type or action not possible");
    return true;
}

bool SqlTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread* thread)
{
    // No attribute is read, so nothing in the tag can alter the answer.
    out->AssignText(thread->lastSqlText);
    return true;
}
