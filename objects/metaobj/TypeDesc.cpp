/*
 * Turns type descriptors into a one-line wide text and back, and keeps their lists of enumeration
 * members, structure members and array dimensions. Writing starts in AppendText, which picks one
 * of the list writers by kind; reading starts in ReadText, which picks the matching list reader.
 * Structures make both sides recursive, since a member is itself a descriptor written and read by
 * the same pair. The writers and readers must change together, because they share the separators
 * and keywords below.
 */
#include "objects/metaobj/TypeDesc.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

namespace MetaObj {

namespace {

using View = std::u16string_view;

constexpr View kTextSeparator = u"%%";
constexpr View kByRef = u"^Byref";
constexpr View kArrayOpen = u"Array{";
constexpr View kEnumOpen = u"Enum{";
constexpr View kStructOpen = u"Struct{";
// Wraps a member that is itself a structure. Its parentheses show where the member ends, so the
// "!" between its own members is not taken for one of the outer list.
constexpr View kMemberOpen = u"Struct(";

// The names of codes 0 to 7 in the text form.
constexpr View kCodeNames[] = {u"Void", u"Int", u"Real", u"String", u"Char", u"Bool", u"Date", u"Currency"};
constexpr View kObjectName = u"Object";
constexpr View kUnknownName = u"Unknown";

struct Keyword {
    const char* keyword;
    uint32_t code;
};
// Used only by the constructor that takes a keyword; the text form has its own names in
// kCodeNames.
constexpr Keyword kKeywords[] = {
    {"INT", kTypeInt},           {"FLOAT", kTypeReal},        {"TEXT", kTypeString},
    {"CHAR", kTypeChar},         {"BOOL", kTypeBool},         {"DATE", kTypeDate},
    {"CURRENCY", kTypeCurrency}, {"STRUCTURE", kTypeStructure}, {"ENUMERATION", kTypeEnumeration},
    {"OBJECT", kTypeObject},
};

// The view borrows the text's buffer, so it holds only while that text is unchanged.
View ViewOf(const CWideText& text) { return text.IsEmpty() ? View() : View(text.GetWide()); }

void Put(std::u16string& out, const CWideText& text) { out.append(ViewOf(text)); }

void PutNumber(std::u16string& out, int32_t n)
{
    // Room enough for the longest value, "-2147483648", and its terminator.
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "%d", n);
    for (int i = 0; i < length; ++i)
        out.push_back(static_cast<char16_t>(digits[i]));
}

CWideText ToWide(View s)
{
    // A view may end in the middle of a longer text, so it is copied first to get a terminated
    // string.
    const std::u16string copy(s);
    return CWideText::ConstructFromWide(copy.c_str());
}

// An optional sign and the leading decimal digits; 0 when there are none.
// Held to the 32-bit range.
int32_t ParseDecimal(View s)
{
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+'))
        negative = s[i++] == u'-';
    int64_t value = 0;
    // The test before each step keeps value at 21474836479 or less, far inside 64 bits; further
    // digits are passed over. "99999999999" stops growing at 9999999999 and is then held to
    // 2147483647.
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i)
        if (value <= INT32_MAX)
            value = value * 10 + (s[i] - u'0');
    // The sign is applied before the range tests, so "-2147483648" comes out exact although its
    // digits alone exceed INT32_MAX.
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The text between an opening keyword and the last character, the closing
// brace.
View Inner(View kind, size_t openLength)
{
    // For "Enum{A=1}" with an opening of 5 characters this takes 3, "A=1". A text no longer than
    // the opening gives an empty view, as the length would otherwise wrap around.
    return kind.size() > openLength ? kind.substr(openLength, kind.size() - openLength - 1) : View();
}

// The end of a member written as "Struct(" ... ")": the ")" that closes it,
// counting the parentheses of members nested in it; npos when unclosed.
size_t ClosingParenthesis(View s)
{
    // The opening "Struct(" brings the depth to 1, and the match is the ")" that returns it to 0:
    // in "Struct(a(b)c)!d" that is position 12, not 10.
    int depth = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'(')
            ++depth;
        else if (s[i] == u')' && --depth == 0)
            return i;
    }
    return View::npos;
}

}  // namespace

CTypeDesc::CTypeDesc(uint32_t code, uint32_t byRef, bool isArray) : TypeCode(code), ByRef(byRef)
{
    CreateListsForCode();
    // An empty list already marks the descriptor as an array; the writer tests for the list and
    // not for dimensions in it.
    if (isArray)
        ArrayBounds = std::make_unique<std::vector<CArrayBound>>();
}

CTypeDesc::CTypeDesc(uint32_t code, const CWideText& description, const CWideText& nativeType)
    : TypeCode(code), Description(description), NativeType(nativeType)
{
    CreateListsForCode();
}

CTypeDesc::CTypeDesc(const CText& keyword, uint32_t byRef, bool isArray)
    : CTypeDesc([&keyword] {
          // A keyword outside the table gives kTypeUnknown, and the descriptor is still built.
          for (const Keyword& k : kKeywords)
              if (keyword.IsEqualString(k.keyword))
                  return k.code;
          return kTypeUnknown;
      }(),
                byRef, isArray)
{
}

// Runs only in constructors. Code that sets TypeCode directly, as the item base class does, gets
// no list, which is why the writers test for null.
void CTypeDesc::CreateListsForCode()
{
    if (TypeCode == kTypeEnumeration)
        Enumeration = std::make_unique<std::vector<CEnumMember>>();
    if (TypeCode == kTypeStructure)
        Structure = std::make_unique<CStructureMembers>();
}

void CTypeDesc::Clear()
{
    TypeCode = kTypeVoid;
    ByRef = 0;
    Enumeration.reset();
    ArrayBounds.reset();
    Structure.reset();
    Description = CWideText();
    NativeType = CWideText();
    ExtraText = CWideText();
}

void CTypeDesc::Assign(const CTypeDesc& other)
{
    // Everything here is dropped before the copy, so other must be neither this descriptor nor one
    // of its members.
    Clear();
    TypeCode = other.TypeCode;
    ByRef = other.ByRef;
    Description = other.Description;
    NativeType = other.NativeType;
    ExtraText = other.ExtraText;
    if (other.Enumeration) {
        Enumeration = std::make_unique<std::vector<CEnumMember>>(*other.Enumeration);
        // An enumeration list decides the code: the copy becomes an enumeration whatever code
        // other had.
        TypeCode = kTypeEnumeration;
    }
    if (other.ArrayBounds)
        ArrayBounds = std::make_unique<std::vector<CArrayBound>>(*other.ArrayBounds);
    if (other.Structure) {
        Structure = std::make_unique<CStructureMembers>();
        Structure->name = other.Structure->name;
        // Each member is copied into a descriptor of its own, so changing the copy's members
        // leaves other's alone.
        for (const auto& member : other.Structure->members)
            Structure->members.push_back(std::make_unique<CTypeDesc>(*member));
    }
}

// --- Writing ---

void CTypeDesc::AppendText(std::u16string& out) const
{
    // The form is Description "," NativeType "%%", then ExtraText "%%" if there is one, then the
    // kind. Description "int", NativeType "VT_I4", ExtraText "n", an integer code and ByRef 1 give
    // "int,VT_I4%%n%%Int^Byref". Texts go in unescaped, so they must not hold the separators if
    // they are to be read back unchanged.
    Put(out, Description);
    out.push_back(u',');
    Put(out, NativeType);
    out.append(kTextSeparator);
    if (!ExtraText.IsEmpty()) {
        Put(out, ExtraText);
        out.append(kTextSeparator);
    }
    // Tested first, so an array of any code is written by its bounds alone; neither TypeCode nor
    // ByRef enters the text.
    if (ArrayBounds) {
        out.append(kArrayOpen);
        AppendBounds(out);
        out.push_back(u'}');
    } else if (TypeCode == kTypeEnumeration) {
        out.append(kEnumOpen);
        AppendEnumeration(out);
        out.push_back(u'}');
    } else if (TypeCode != kTypeStructure) {
        // The code is the index into kCodeNames. A code beyond the table, other than kTypeObject,
        // is written as "Unknown", which reads back as kTypeUnknown.
        if (TypeCode < std::size(kCodeNames))
            out.append(kCodeNames[TypeCode]);
        else
            out.append(TypeCode == kTypeObject ? kObjectName : kUnknownName);
        // Only the value 1 writes the suffix, and only for these plain kinds.
        if (ByRef == 1)
            out.append(kByRef);
    } else {
        out.append(kStructOpen);
        AppendStructure(out);
        out.push_back(u'}');
    }
}

void CTypeDesc::AppendStructure(std::u16string& out) const
{
    // The brackets are written even around an empty name, so the reader can tell the name from the
    // first member.
    out.push_back(u'[');
    if (Structure)
        Put(out, Structure->name);
    out.push_back(u']');
    if (!Structure)
        return;
    bool first = true;
    for (const auto& member : Structure->members) {
        if (!first)
            out.push_back(u'!');
        first = false;
        // Only members with the structure code are wrapped; the others end at the next "!".
        const bool nested = member->TypeCode == kTypeStructure;
        if (nested)
            out.append(kMemberOpen);
        member->AppendText(out);
        if (nested)
            out.push_back(u')');
    }
}

// Writes "name=value" pairs in list order, such as "A=1,B=2".
void CTypeDesc::AppendEnumeration(std::u16string& out) const
{
    if (!Enumeration)
        return;
    bool first = true;
    for (const CEnumMember& member : *Enumeration) {
        if (!first)
            out.push_back(u',');
        first = false;
        Put(out, member.name);
        out.push_back(u'=');
        PutNumber(out, member.value);
    }
}

// Writes lower index and count for each dimension: 3 elements from 1 and 2 elements from 0 give
// "1,3:0,2".
void CTypeDesc::AppendBounds(std::u16string& out) const
{
    if (!ArrayBounds)
        return;
    bool first = true;
    for (const CArrayBound& bound : *ArrayBounds) {
        if (!first)
            out.push_back(u':');
        first = false;
        PutNumber(out, bound.lower);
        out.push_back(u',');
        PutNumber(out, bound.count);
    }
}

void CTypeDesc::WriteInto(CWideText& out, void (CTypeDesc::*append)(std::u16string&) const) const
{
    // The text is finished before out is touched, so out may even be one of this descriptor's own
    // texts.
    std::u16string text;
    (this->*append)(text);
    out.Assign(text.c_str());
}

int CTypeDesc::ToText(CWideText& out) const
{
    WriteInto(out, &CTypeDesc::AppendText);
    return 1;
}

// This and the two methods below write the bare list, without the keyword and braces AppendText
// puts round it. StructureFromText, EnumerationFromText and BoundsFromText expect that same bare
// form.
void CTypeDesc::StructureToText(CWideText& out) const { WriteInto(out, &CTypeDesc::AppendStructure); }

void CTypeDesc::EnumerationToText(CWideText& out) const { WriteInto(out, &CTypeDesc::AppendEnumeration); }

void CTypeDesc::BoundsToText(CWideText& out) const { WriteInto(out, &CTypeDesc::AppendBounds); }

// --- Reading ---

int CTypeDesc::FromText(const CWideText& text)
{
    // Nothing is cleared first: fields the text does not mention keep their values, so a
    // descriptor used before needs Clear to lose them. The text is read through a view while
    // fields are being replaced, so it must not be one of this descriptor's own. The result is 1
    // whatever the text holds.
    ReadText(ViewOf(text));
    return 1;
}

void CTypeDesc::ReadText(View text)
{
    // Without any "%%" the whole text is the kind, as in "Int". Otherwise
    // "int,VT_I4%%n%%Int^Byref" splits into the head "int,VT_I4", the name "n" and the kind
    // "Int^Byref".
    View kind = text;
    const size_t separator = text.find(kTextSeparator);
    if (separator != View::npos) {
        const View head = text.substr(0, separator);
        kind = text.substr(separator + kTextSeparator.size());
        const size_t comma = head.find(u',');
        if (comma == 0) {
            Description = ToWide(head);
        } else if (comma != View::npos) {
            Description = ToWide(head.substr(0, comma));
            NativeType = ToWide(head.substr(comma + 1));
        } else {
            // A head without a comma serves as both texts.
            Description = ToWide(head);
            NativeType = ToWide(head);
        }
        // A member name ends at the next "%%". A "{" before it means the
        // "%%" belongs to a nested structure's member, not to a name here.
        const size_t next = kind.find(kTextSeparator);
        if (next != View::npos && kind.substr(0, next).find(u'{') == View::npos) {
            ExtraText = ToWide(kind.substr(0, next));
            kind.remove_prefix(next + kTextSeparator.size());
        }
    }

    if (kind.starts_with(kArrayOpen)) {
        // TypeCode and ByRef stay as they were, as the text of an array does not carry them.
        ArrayBounds = std::make_unique<std::vector<CArrayBound>>();
        ReadBounds(Inner(kind, kArrayOpen.size()));
    } else if (kind.starts_with(kEnumOpen)) {
        TypeCode = kTypeEnumeration;
        ReadEnumeration(Inner(kind, kEnumOpen.size()));
    } else if (kind.starts_with(kStructOpen)) {
        TypeCode = kTypeStructure;
        ReadStructure(Inner(kind, kStructOpen.size()));
    } else {
        // The suffix is cut off before the names are compared: "Int^Byref" sets ByRef to 1 and
        // leaves "Int". Without it byRef is npos and the kind stays whole.
        const size_t byRef = kind.find(kByRef);
        ByRef = byRef != View::npos ? 1 : 0;
        kind = kind.substr(0, byRef);
        // Stands unless a name below matches exactly, letter case included.
        TypeCode = kTypeUnknown;
        for (uint32_t code = 0; code < std::size(kCodeNames); ++code)
            if (kind == kCodeNames[code])
                TypeCode = code;
        if (kind == kObjectName)
            TypeCode = kTypeObject;
    }
}

bool CTypeDesc::StructureFromText(const CWideText& text) { return ReadStructure(ViewOf(text)); }

// Replaces the name and members held so far. The result is false only for a "[" without its "]",
// and by then the old ones are gone. Without a leading "[" the name stays empty and reading starts
// at the first member.
bool CTypeDesc::ReadStructure(View text)
{
    if (!Structure)
        Structure = std::make_unique<CStructureMembers>();
    Structure->members.clear();
    Structure->name = CWideText();
    View rest = text;
    if (rest.starts_with(u'[')) {
        const size_t close = rest.find(u']');
        if (close == View::npos)
            return false;
        Structure->name = ToWide(rest.substr(1, close - 1));
        rest.remove_prefix(close + 1);
    }
    // For "[P]a,b%%x%%Int!Struct(c,d%%s%%Struct{[Q]e,f%%y%%Real})" the first pass reads the
    // integer x up to the "!". The second finds the wrapped member, and ReadText comes back here
    // for its content, giving the structure s with the member y.
    for (;;) {
        if (rest.starts_with(kMemberOpen)) {
            const size_t close = ClosingParenthesis(rest);
            // An unclosed member takes all the remaining text.
            const View inner = rest.substr(kMemberOpen.size(),
                                           close == View::npos ? View::npos : close - kMemberOpen.size());
            auto member = std::make_unique<CTypeDesc>(kTypeStructure, 0, false);
            member->ReadText(inner);
            Structure->members.push_back(std::move(member));
            // Past the ")" and the "!" after it. A structure member at the
            // end leaves nothing to read, which ends the list.
            rest.remove_prefix(close == View::npos ? rest.size() : std::min(rest.size(), close + 2));
            if (rest.empty())
                break;
            continue;
        }
        // A plain member runs to the next "!"; with none left it takes the rest and is the last
        // one.
        const size_t bang = rest.find(u'!');
        auto member = std::make_unique<CTypeDesc>();
        member->ReadText(rest.substr(0, bang));
        Structure->members.push_back(std::move(member));
        if (bang == View::npos)
            break;
        rest.remove_prefix(bang + 1);
    }
    return true;
}

void CTypeDesc::EnumerationFromText(const CWideText& text) { ReadEnumeration(ViewOf(text)); }

// Replaces the old list. A remainder without "=" ends the reading, so "A=1,B" gives only A.
void CTypeDesc::ReadEnumeration(View text)
{
    if (!Enumeration)
        Enumeration = std::make_unique<std::vector<CEnumMember>>();
    Enumeration->clear();
    View rest = text;
    for (;;) {
        const size_t equals = rest.find(u'=');
        if (equals == View::npos)
            break;
        // Searched from the "=" on, so a comma before it belongs to the name: "A,B=1" is one
        // member named "A,B".
        const size_t comma = rest.find(u',', equals);
        CEnumMember member;
        member.name = ToWide(rest.substr(0, equals));
        // A value without leading digits becomes 0, and one outside the 32-bit range is held to
        // its nearest end.
        member.value = ParseDecimal(rest.substr(equals + 1, comma == View::npos ? View::npos : comma - equals - 1));
        Enumeration->push_back(std::move(member));
        if (comma == View::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
}

void CTypeDesc::BoundsFromText(const CWideText& text) { ReadBounds(ViewOf(text)); }

// Replaces the old dimensions. The list exists afterwards even for an empty text, so the
// descriptor counts as an array in either case.
void CTypeDesc::ReadBounds(View text)
{
    if (!ArrayBounds)
        ArrayBounds = std::make_unique<std::vector<CArrayBound>>();
    ArrayBounds->clear();
    View rest = text;
    while (!rest.empty()) {
        const size_t colon = rest.find(u':');
        const View segment = rest.substr(0, colon);
        rest.remove_prefix(colon == View::npos ? rest.size() : colon + 1);
        // Empty segments and segments without a lower bound carry nothing.
        if (segment.empty() || segment.front() == u',')
            continue;
        const size_t comma = segment.find(u',');
        const int32_t first = ParseDecimal(segment.substr(0, comma));
        // A number standing alone is both lower index and count: "5" gives 5 and 5. With a comma
        // but no digits after it, the count is 0: "1," gives 1 and 0.
        ArrayBounds->push_back({first, comma == View::npos ? first : ParseDecimal(segment.substr(comma + 1))});
    }
}

// --- Dimensions ---

bool CTypeDesc::AddBound(int32_t lower, int32_t count)
{
    // The first dimension makes the list and thereby turns the descriptor into an array. The
    // values are stored unchecked.
    if (!ArrayBounds)
        ArrayBounds = std::make_unique<std::vector<CArrayBound>>();
    ArrayBounds->push_back({lower, count});
    return true;
}

bool CTypeDesc::GetBound(uint32_t index, int32_t& lower, int32_t& count) const
{
    // On false, lower and count keep what the caller had in them.
    if (index >= BoundCount())
        return false;
    lower = (*ArrayBounds)[index].lower;
    count = (*ArrayBounds)[index].count;
    return true;
}

void CTypeDesc::ClearBounds()
{
    // The list is emptied but kept, so the descriptor remains an array and is written as
    // "Array{}"; Clear removes the list itself.
    if (ArrayBounds)
        ArrayBounds->clear();
}

void CTypeDesc::CopyBounds(const CTypeDesc& other)
{
    // Takes over whether other is an array as well as its dimensions: without a list there, the
    // one here is removed. The copy is made before the old list goes, so other may be this
    // descriptor.
    if (other.ArrayBounds)
        ArrayBounds = std::make_unique<std::vector<CArrayBound>>(*other.ArrayBounds);
    else
        ArrayBounds.reset();
}

}  // namespace MetaObj
