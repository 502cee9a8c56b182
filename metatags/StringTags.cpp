// The string tags, the shared @RANDOM generator, @CRYPT and @HTML.

#include "metatags/StringTags.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/EncodeDecode.h"
#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "threads/Threads.h"

namespace {

constexpr int32_t kRandomHighDefault = 32767;

std::string_view View(const CText& text)
{
    return std::string_view(text.GetString(), text.GetCharCount());
}

// How these tags read an operand: found by name or position, one pair of
// quotes removed by the scanner and one more here (a value written in
// single quotes inside double quotes loses both), then expanded. The text
// being transformed is expanded with references as text, so that an array
// reference counts as the table it shows; numbers and search texts are not.
void ReadOperand(TQueryThread* thread, CTagIterator* tag, int32_t attribute, int32_t position,
                 bool referencesAsText, CText* out) REQUIRES(GetGlobalLock())
{
    if (!tag->GetAttribute(&AttributeKeyword(attribute), position, out, true))
        out->Empty();
    out->Unquote();
    thread->ExpandMetaTags(out, kExpandToEnd, kExpandNormal, false, referencesAsText, false);
}

int32_t ReadNumberOperand(TQueryThread* thread, CTagIterator* tag, int32_t attribute,
                          int32_t position) REQUIRES(GetGlobalLock())
{
    CText value;
    ReadOperand(thread, tag, attribute, position, false, &value);
    return ReadDecimalOr(value, 0);
}

// One bound of @RANDOM. A value the sscanf "%d" of the page language does
// not convert keeps the default. A minus at the start, or right after the
// leading digits, reads as 0; a sign after leading blanks still gives a
// negative number, which reads as the largest one.
int32_t ReadRandomBound(const CText& text, int32_t byDefault)
{
    if (text.IsEmpty())
        return byDefault;
    const char* s = text.GetString();
    int32_t value = ReadDecimalOr(text, byDefault);
    const char* afterDigits = s;
    while (*afterDigits >= '0' && *afterDigits <= '9')
        ++afterDigits;
    if (*afterDigits == '-')
        value = 0;
    if (value < 0)
        value = INT_MAX;
    return value;
}

// text with the position-th occurrence of find (1-based; 0: every one,
// left to right) replaced, letter case ignored. The result is built in a
// new buffer and replaced text is never searched again.
void ReplaceIgnoringCase(CText& text, const CText& find, const CText& replacement,
                         int32_t position)
{
    if (find.IsEmpty() || text.IsEmpty() || position < 0)
        return;
    std::string folded(View(text));
    for (char& c : folded)
        c = UpperCaseChar(c);
    std::string foldedFind(View(find));
    for (char& c : foldedFind)
        c = UpperCaseChar(c);

    const std::string_view source = View(text);
    std::string result;
    result.reserve(source.size());
    size_t from = 0;
    int32_t seen = 0;
    for (;;) {
        const size_t at = folded.find(foldedFind, from);
        if (at == std::string::npos)
            break;
        ++seen;
        if (position == 0 || seen == position) {
            result.append(source.substr(from, at - from));
            result.append(View(replacement));
        } else {
            result.append(source.substr(from, at - from + foldedFind.size()));
        }
        from = at + foldedFind.size();
        if (seen == position)
            break;
    }
    if (seen == 0 || (position != 0 && seen < position))
        return;
    result.append(source.substr(from));
    text.AssignBytes(result.data(), static_cast<uint32_t>(result.size()));
}

// The shared shape of the tags that read STR and transform it.
template <class Transform>
bool TransformString(uint8_t mode, CText* out, CTagIterator* tag, TQueryThread* thread,
                     Transform transform) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    ReadOperand(thread, tag, kAttrSTR, 1, true, out);
    transform(*out);
    return true;
}

// @LEFT and @RIGHT: NUMCHARS first, and STR (with what its tags would do)
// only when there is something to take.
template <class Slice>
bool SliceString(uint8_t mode, CText* out, CTagIterator* tag, TQueryThread* thread, Slice slice) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    const int32_t count = ReadNumberOperand(thread, tag, kAttrNUMCHARS, 2);
    if (count == 0) {
        out->Empty();
        return true;
    }
    ReadOperand(thread, tag, kAttrSTR, 1, true, out);
    slice(*out, static_cast<uint32_t>(count));
    return true;
}

bool FilterString(uint8_t mode, CText* out, CTagIterator* tag, TQueryThread* thread,
                  bool removeListed) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    ReadOperand(thread, tag, kAttrSTR, 1, true, out);
    CText chars;
    ReadOperand(thread, tag, kAttrCHARS, 2, true, &chars);
    out->FilterChars(chars.GetString(), removeListed);
    return true;
}

}  // namespace

// ---- The generator word of the server object ------------------------------

int32_t AdvanceRandomState(int32_t state)
{
    return static_cast<int32_t>(static_cast<uint32_t>(state) * 214013u + 2531011u);
}

int32_t RandomValueOf(int32_t state)
{
    return (state >> 16) & 0x7FFF;
}

int32_t TQueryApplication::SeedRandomState()
{
    const auto ticks = static_cast<int32_t>(static_cast<uint32_t>(GetTicks()));
    return RandomValueOf(AdvanceRandomState(ticks));
}

int32_t TQueryApplication::NextRandomValue()
{
    randomState = AdvanceRandomState(randomState);
    return RandomValueOf(randomState);
}

uint32_t RandomBetween(const CText& low, const CText& high, int32_t r)
{
    const bool given = !low.IsEmpty() || !high.IsEmpty();
    const int32_t lowValue = ReadRandomBound(low, 0);
    const int32_t highValue = ReadRandomBound(high, kRandomHighDefault);
    if (lowValue == highValue && given)
        return static_cast<uint32_t>(lowValue);
    const int64_t least = lowValue < highValue ? lowValue : highValue;
    const int64_t range = std::llabs(int64_t{highValue} - int64_t{lowValue});
    const double value = static_cast<double>(range) * r / 32767.0 + static_cast<double>(least) + 0.5;
    return static_cast<uint32_t>(std::floor(value));
}

// ---- Handlers --------------------------------------------------------------

bool LengthTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
               TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    return TransformString(mode, out, tag, thread,
                           [](CText& text) { text.AssignULong(text.GetCharCount()); });
}

bool UpperTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
              TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    return TransformString(mode, out, tag, thread, [](CText& text) { text.ToUpper(); });
}

bool LowerTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
              TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    return TransformString(mode, out, tag, thread, [](CText& text) { text.ToLower(); });
}

bool TrimTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
             TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    return TransformString(mode, out, tag, thread, [](CText& text) {
        text.TrimBlanks(true);
        text.TrimBlanks(false);
    });
}

bool RTrimTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
              TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    return TransformString(mode, out, tag, thread, [](CText& text) { text.TrimBlanks(true); });
}

bool LTrimTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
              TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    return TransformString(mode, out, tag, thread, [](CText& text) { text.TrimBlanks(false); });
}

bool UrlEncodeTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                  TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    return TransformString(mode, out, tag, thread, [](CText& text) {
        TEncodeDecode(&text).Encode(TEncodeDecode::kUrl);
    });
}

bool LeftTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
             TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    return SliceString(mode, out, tag, thread,
                       [](CText& text, uint32_t count) { text.KeepRange(0, count); });
}

bool RightTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
              TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    // A count above the length (a negative one included) makes an offset
    // past the text, which keeps it whole.
    return SliceString(mode, out, tag, thread, [](CText& text, uint32_t count) {
        text.KeepRange(text.GetCharCount() - count, count);
    });
}

bool SubstringTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                  TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    ReadOperand(thread, tag, kAttrSTR, 1, true, out);
    const int32_t start = ReadNumberOperand(thread, tag, kAttrSTART, 2);
    const int32_t count = ReadNumberOperand(thread, tag, kAttrNUMCHARS, 3);
    if (start == 0 || count == 0)
        out->Empty();
    else
        out->KeepRange(static_cast<uint32_t>(start) - 1, static_cast<uint32_t>(count));
    return true;
}

bool ReplaceTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    // An empty STR gives nothing, and none of the other attributes is
    // expanded for it.
    if (!tag->GetAttribute(&AttributeKeyword(kAttrSTR), 1, out, true) || out->IsEmpty()) {
        out->Empty();
        return true;
    }
    thread->ExpandMetaTags(out, kExpandToEnd, kExpandNormal, false, true, false);
    CText find, replacement;
    ReadOperand(thread, tag, kAttrFINDSTR, 2, true, &find);
    ReadOperand(thread, tag, kAttrREPLACESTR, 3, true, &replacement);
    const int32_t position = ReadNumberOperand(thread, tag, kAttrPOSITION, 4);
    ReplaceIgnoringCase(*out, find, replacement, position);
    return true;
}

bool LocateTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
               TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    CText text, find;
    ReadOperand(thread, tag, kAttrSTR, 1, true, &text);
    ReadOperand(thread, tag, kAttrFINDSTR, 2, false, &find);
    const int32_t at = text.Find(find.GetString(), 0, 1);
    out->AssignULong(static_cast<uint32_t>(at + 1));
    return true;
}

bool OmitTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
             TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    return FilterString(mode, out, tag, thread, true);
}

bool KeepTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
             TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    return FilterString(mode, out, tag, thread, false);
}

bool RandomTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
               TQueryThread* thread)
{
    if (mode != kExpandNormal || thread->Server() == nullptr)
        return false;
    CText low, high;
    ReadOperand(thread, tag, kAttrLOW, 0, false, &low);
    ReadOperand(thread, tag, kAttrHIGH, 1, false, &high);
    // The word advances on every call, also when the bounds fix the result.
    const int32_t r = thread->Server()->NextRandomValue();
    out->AssignULong(RandomBetween(low, high, r));
    return true;
}

bool CharTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode, bool*, bool*,
             TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    CText code;
    ReadOperand(thread, tag, kAttrCODE, 1, false, &code);
    const uint32_t value = code.ToUInt();
    out->Empty();
    if (value != 0 && value < 256) {
        const char byte = static_cast<char>(value);
        out->AssignBytes(&byte, 1);
    }
    // The character is what the page asked for, markup included.
    *htmlEncode = false;
    return true;
}

bool AsciiTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
              TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    CText text;
    ReadOperand(thread, tag, kAttrCHAR, 1, false, &text);
    out->AssignULong(text.IsEmpty() ? 0u : static_cast<unsigned char>(text.GetString()[0]));
    return true;
}

bool IsAlphaTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    CText text;
    ReadOperand(thread, tag, kAttrSTR, 1, false, &text);
    bool letters = !text.IsEmpty();
    if (letters) {
        text.TrimBlanks(true);
        for (const char c : View(text)) {
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
                letters = false;
                break;
            }
        }
    }
    out->AssignChar(letters ? '1' : '0');
    return true;
}

bool CryptTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
              TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    // The second attribute is expanded for what its tags do and then
    // dropped: the tag gives its first attribute back unchanged.
    if (!tag->GetAttribute(&AttributeKeyword(kAttrNONE), 1, out, true))
        out->Empty();
    CText second;
    if (!tag->GetAttribute(&AttributeKeyword(kAttrNONE), 2, &second, true))
        second.Empty();
    second.Unquote();
    thread->ExpandMetaTags(out, kExpandToEnd, mode, false, true, false);
    thread->ExpandMetaTags(&second, kExpandToEnd, mode, false, false, false);
    return true;
}

bool HtmlTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread*)
{
    out->AssignString("@HTML: status unknown.");
    return true;
}
