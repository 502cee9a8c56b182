/*
 * Calls a method of an object held in a variable, and rewrites parameter tags into a NAME= SCOPE=
 * form. CallObjectMethod serves two uses: a tag in text, replaced by the result's text, and an
 * assignment, which stores the result in a variable. It reads the attributes, finds the object,
 * splits METHOD into name and arguments, invokes, delivers the result and then frees it. No state
 * is kept between calls.
 */
#include "objects/MethodCallTags.h"

#include <cstring>

#include "base/ErrorNumbers.h"
#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagIterator.h"
#include "objects/actions/MethodInvocation.h"
#include "objects/actions/ObjectCreation.h"
#include "objects/metaobj/ItemVariables.h"
#include "objects/metaobj/MetaObject.h"
#include "objects/metaobj/MetaObjectItem.h"
#include "server/QueryThread.h"

using MetaObj::CMetaObject;
using MetaObj::CMetaObjectItem;

namespace {

// The attribute by name (or position), one pair of quotes removed; empty
// when the tag lacks it.
CText RawAttribute(CTagIterator* tag, int32_t attribute, int32_t position)
{
    CText value;
    if (!tag->GetAttribute(&AttributeKeyword(attribute), position, &value, true))
        value.Empty();
    return value;
}

// The same, expanded on the request in normal mode without encodings.
CText ExpandedAttribute(CTagIterator* tag, TQueryThread* thread, int32_t attribute, int32_t position) REQUIRES(GetGlobalLock())
{
    CText value = RawAttribute(tag, attribute, position);
    thread->ExpandMetaTags(&value, kExpandToEnd, kExpandNormal, false, false, false);
    return value;
}

// Method kinds of the call: a method, a property read, a property write.
uint32_t MethodKind(CText type)
{
    // type is a copy, so the caller's text keeps its letter case. An empty or unknown type gives
    // 0.
    type.ToUpper();
    if (type.IsEqualString("GET"))
        return 1;
    if (type.IsEqualString("SET"))
        return 2;
    return 0;
}

// Results that have no text of their own.
bool HasNoOutput(const CMetaObjectItem& item)
{
    for (const uint32_t code : {MetaObj::kTypeVoid, MetaObj::kTypeStructure, MetaObj::kTypeUnknown,
                                MetaObj::kTypeEnumeration, MetaObj::kTypeObject})
        if (item.IsOfType(code))
            return true;
    return false;
}

// METHOD split into the method name and the text inside its parentheses:
// the name is what stands before the first "(" (all of METHOD when there is
// none or it comes first), blanks stripped; the arguments run to the last
// ")" (to the end without one).
void SplitMethod(const CText& method, CText& name, CText& arguments)
{
    const int32_t open = method.Find("(", 0, 1);
    arguments.Empty();
    if (open > 0) {
        name = method.Left(static_cast<uint32_t>(open));
        arguments.AssignString(method.GetString() + open + 1);
        // Searching backwards keeps nested parentheses whole: "Add(1, f(2)) x" leaves "1, f(2)) x"
        // here, and its last ")" at index 7 cuts that to "1, f(2)".
        const int32_t close = arguments.Find(")", static_cast<int32_t>(arguments.GetCharCount()), -1);
        // Index 0 counts as found: "Go()" leaves just ")" here, which must become an empty text
        // and not an argument.
        if (close >= 0)
            arguments = arguments.Left(static_cast<uint32_t>(close));
    } else {
        name = method;
    }
    name.TrimBlanks(true);
    name.TrimBlanks(false);
}

// Whether word begins like keyword (letter case ignored): its first
// characters up to the keyword's length, or all of a shorter word.
bool StartsLike(const CText& word, const char* keyword)
{
    // keyword must be in capitals, since only the word's characters are raised. Both "N" and
    // "NAMES" match "NAME", and an empty word matches every keyword because nothing is compared.
    const uint32_t length = static_cast<uint32_t>(std::strlen(keyword));
    const uint32_t count = word.GetCharCount() < length ? word.GetCharCount() : length;
    for (uint32_t i = 0; i < count; ++i)
        if (UpperCaseChar(word.GetString()[i]) != keyword[i])
            return false;
    return true;
}

CText Word(const CTagIterator* tag, int32_t index)
{
    CText word;
    if (!tag->GetWord(index, &word))
        word.Empty();
    return word;
}

}  // namespace

// Cuts text at commas outside quotes and appends the pieces to list, which is not emptied first. A
// comma separates only while the piece so far holds an even number of each kind of quote. With
// both flags set, 1, "a,b", 3 gives the pieces 1 then a,b then 3. An empty piece between two
// commas is kept, so later ones hold their positions; an empty text adds no piece.
void SplitArgumentList(const CText& text, Lists<CText>& list, bool unquote, bool trim)
{
    const uint32_t count = text.GetCharCount();
    if (count == 0)
        return;
    const char* s = text.GetString();
    uint32_t pieceStart = 0;
    uint32_t doubles = 0;
    uint32_t singles = 0;
    auto append = [&](uint32_t end) {
        CText piece;
        piece.AssignBytes(s + pieceStart, end - pieceStart);
        // Blanks go before quotes: a piece after ", " begins with a blank, which would hide its
        // opening quote from Unquote.
        if (trim) {
            piece.TrimBlanks(true);
            piece.TrimBlanks(false);
        }
        if (unquote)
            piece.Unquote();
        list.Append(piece);
    };
    for (uint32_t at = 0; at < count; ++at) {
        if (s[at] == '"')
            ++doubles;
        else if (s[at] == '\'')
            ++singles;
        // A comma as the very last character stays in the last piece.
        else if (s[at] == ',' && doubles % 2 == 0 && singles % 2 == 0 && at + 1 < count) {
            append(at);
            pieceStart = at + 1;
            doubles = singles = 0;
        }
    }
    append(count);
}

// With assign the result is stored under name and scope; without it those and attributes are
// unused and the text goes to out, which may be null. False means another mode than normal or an
// object that was not found. A call that yields no result still returns true, with out left empty.
bool CallObjectMethod(uint8_t mode, CText* out, CTagIterator* valueTag, TQueryThread* thread, const CText& name,
                      const CText& scope, bool assign, const VariableAttributes* attributes)
{
    if (mode != kExpandNormal)
        return false;
    if (out != nullptr)
        out->Empty();
    const CText objectName = ExpandedAttribute(valueTag, thread, kAttrOBJECT, 1);
    // Tags inside METHOD (@VARPARAM included) reach the call as written:
    // the call expands each argument when it binds it.
    const CText method = RawAttribute(valueTag, kAttrMETHOD, 2);
    const CText objectScope = ExpandedAttribute(valueTag, thread, kAttrSCOPE, 0);
    const CText methodType = ExpandedAttribute(valueTag, thread, kAttrMETHODTYPE, 0);
    const CText parameterTypes = ExpandedAttribute(valueTag, thread, kAttrPARAMTYPES, 0);

    CMetaObject* object = FindObjectVariable(objectName, objectScope, thread);
    if (object == nullptr) {
        thread->ReportError(errnum::kObjectNotFound, &objectName);
        return false;
    }
    // The call runs on this local object, which shares the handler of the one in the variable; the
    // result is later freed through it too.
    CMetaObject facade;
    facade.ShareHandler(*object);

    CText methodName, argumentText;
    SplitMethod(method, methodName, argumentText);
    Lists<CText> arguments;
    Lists<CText> types;
    SplitArgumentList(argumentText, arguments, true, true);
    SplitArgumentList(parameterTypes, types, true, true);
    const uint32_t kind = MethodKind(methodType);
    const CWideText wideName = CWideText::ConstructFromNarrow(methodName.GetString());

    CMetaObjectItem* result = nullptr;
    {
        TCallMethodGenerator generator(thread, nullptr, nullptr);
        generator.InvokeObjectMethod(&facade, &wideName, &kind, &arguments, &types, &result, &methodName);
    }
    if (result != nullptr) {
        if (assign) {
            AssignMetaItemToVariable(*result, thread, name, scope, attributes);
        } else if (out != nullptr && !HasNoOutput(*result)) {
            CWideText text;
            result->GetText(text);
            out->AssignString(text.GetNarrow() != nullptr ? text.GetNarrow() : "");
        }
        // This function must free the result, whichever way it was delivered, and only after its
        // last use.
        facade.FreeRecord(result);
    }
    return true;
}

bool CallMethodTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread* thread)
{
    return CallObjectMethod(mode, out, tag, thread, CText(), CText(), false, nullptr);
}

// Writes the tag back in keyword form without expanding anything: SCOPE=local NAME=x and the bare
// words x local both become NAME=x SCOPE=local. A tag already in that order is copied unchanged.
bool VarParamTag(uint8_t, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    const CText first = Word(tag, 1);
    const CText second = Word(tag, 2);
    CText form("<");
    form.AppendText(tag->name).AppendChar(' ');
    if (tag->HasEquals(1) && tag->HasEquals(2)) {
        if (StartsLike(first, "NAME") && StartsLike(second, "SCOPE")) {
            out->AssignBytes(tag->tagStart, tag->tagLength);
            return true;
        }
        CText value;
        if (tag->GetAttribute("NAME", 0, &value, true))
            form.AppendString("NAME=").AppendText(value);
        if (tag->GetAttribute("SCOPE", 0, &value, true))
            form.AppendString(" SCOPE=").AppendText(value);
        for (int32_t index = 1; index < tag->wordCount; ++index) {
            const CText word = Word(tag, index);
            if (!StartsLike(word, "NAME") && !StartsLike(word, "SCOPE"))
                form.AppendChar(' ').AppendText(word);
        }
    } else {
        auto positional = [&](int32_t index, const CText& word, const char* keyword) {
            // A word with its own equals sign is kept as written, quotes included; a bare one
            // loses its quotes and gets the keyword of its position.
            if (tag->HasEquals(index)) {
                form.AppendText(word);
                return;
            }
            CText value(word);
            value.Unquote();
            form.AppendString(keyword).AppendText(value);
        };
        positional(1, first, "NAME=");
        // wordCount includes the tag's name, so a tag with one word has a count of 2 and gets no
        // SCOPE= part.
        if (tag->wordCount > 2) {
            form.AppendChar(' ');
            positional(2, second, "SCOPE=");
        }
        for (int32_t index = 3; index < tag->wordCount; ++index)
            form.AppendChar(' ').AppendText(Word(tag, index));
    }
    form.AppendChar('>');
    *out = form;
    return true;
}
