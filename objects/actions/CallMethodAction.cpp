/*
 * Moves a method call between its in-memory form, its XML element and a set of numbered
 * properties, and owns the argument items in between. Writing and reading XML go through mirrored
 * helpers that share one table of type words and one set of direction words, so a change to one
 * side needs the same change on the other. An argument is written either as a variable binding or
 * as a value, and the reader looks for them in that same order. Reading appends arguments in
 * document order, and the property walk and the index lookups rely on that order.
 */
#include "objects/actions/CallMethodAction.h"

#include <new>

#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "base/ErrorNumbers.h"
#include "objects/actions/MethodInvocation.h"
#include "objects/metaobj/MetaObject.h"
#include "objects/metaobj/MetaObjectItem.h"

using MetaObj::CMetaObjectItem;
using MetaObj::CTypeDesc;

namespace {

struct TypeWord {
    uint32_t code;
    const char* word;
};

// Searched by code when writing and by word when reading, so each code and each word may appear
// once. A code without a row is written as "Unknown", which matches no row on the way back and
// therefore reads as Int.
constexpr TypeWord kTypeWords[] = {
    {MetaObj::kTypeVoid, "Void"},         {MetaObj::kTypeInt, "Int"},
    {MetaObj::kTypeReal, "Real"},         {MetaObj::kTypeString, "String"},
    {MetaObj::kTypeChar, "Char"},         {MetaObj::kTypeBool, "Bool"},
    {MetaObj::kTypeDate, "Date"},         {MetaObj::kTypeCurrency, "Currency"},
    {MetaObj::kTypeStructure, "Struct"},  {MetaObj::kTypeEnumeration, "Enum"},
    {MetaObj::kTypeObject, "Object"},
};

// Stored in the XML as they stand: changing a spelling makes existing elements with the old word
// read as InBound.
constexpr char kInBound[] = "InBound";
constexpr char kOutBound[] = "OutBound";
constexpr char kInOutBound[] = "InOutBound";

// A conversion that yields no narrow buffer becomes the empty text, so CText is not built from a
// null pointer.
CText Narrow(const CWideText& text) { return CText(text.GetNarrow() != nullptr ? text.GetNarrow() : ""); }
CWideText Wide(const CText& text) { return CWideText::ConstructFromNarrow(text.GetString()); }

void SetWideAttribute(dom::Element& element, const char* name, const CWideText& value)
{
    element.setAttribute(name, Narrow(value));
}

CWideText WideAttribute(const dom::Element& element, const char* name)
{
    return Wide(element.getAttribute(name));
}

// A direction code other than the two named ones is written as InBound, which is also what
// DirectionOf falls back to.
const char* DirectionWord(uint32_t direction)
{
    switch (direction) {
    case MetaObj::kDirectionOutBound: return kOutBound;
    case MetaObj::kDirectionInOutBound: return kInOutBound;
    default: return kInBound;
    }
}

// An absent Direction element arrives here as an empty text and gives InBound, as does an
// unrecognised word.
uint32_t DirectionOf(const CText& word)
{
    if (SameBytes(word, CText(kOutBound)))
        return MetaObj::kDirectionOutBound;
    if (SameBytes(word, CText(kInOutBound)))
        return MetaObj::kDirectionInOutBound;
    return MetaObj::kDirectionInBound;
}

// The narrow name and scope of an item's variable binding (empty when it is
// none).
void BindingOf(const CMetaObjectItem& item, CText& name, CText& scope)
{
    CWideText wideName;
    CWideText wideScope;
    // Emptied first, so that a caller passing texts already in use gets no leftovers when the item
    // has no binding.
    name.Empty();
    scope.Empty();
    if (item.IsVariableReference() && item.GetVariableReference(wideName, wideScope)) {
        name = Narrow(wideName);
        scope = Narrow(wideScope);
    }
}

// Writes one "CallParameterItem" under list; false when it cannot be made.
bool WriteParameterItem(dom::Document& document, dom::Element& list, const CMetaObjectItem& item)
{
    dom::Element element = WriteTextElement(document, list, "CallParameterItem", CText());
    if (element.IsNull())
        return false;
    WriteTypeAttributes(element, item.GetTypeDesc());
    // Specified has a meaning only next to Optional, so a required argument carries neither
    // attribute.
    if (item.IsOptional()) {
        element.setAttribute("Optional", CText("True"));
        element.setAttribute("Specified", CText(item.IsOmitted() ? "False" : "True"));
    }
    if (item.IsVariant())
        element.setAttribute("Variant", CText("True"));
    WriteTextElement(document, element, "Name", Narrow(item.GetName()));
    WriteTextElement(document, element, "Direction", CText(DirectionWord(item.GetDirection())));
    // A binding ends the element here: it gets no CallParameterValue, and its current value is not
    // written.
    if (item.IsVariableReference()) {
        CText name;
        CText scope;
        BindingOf(item, name, scope);
        dom::Element variable = WriteTextElement(document, element, "CallParameterVariable", CText());
        WriteTextElement(document, variable, "Name", name);
        WriteTextElement(document, variable, "Scope", scope);
        return true;
    }
    dom::Element value = WriteTextElement(document, element, "CallParameterValue", CText());
    // Exactly one of VariableName and Value is written. The reader tries VariableName first and
    // goes on to Value when that is absent or empty.
    if (item.HasReference()) {
        WriteTextElement(document, value, "VariableName", Narrow(item.GetReference()));
    } else {
        CWideText text;
        item.GetText(text);
        WriteTextElement(document, value, "Value", Narrow(text));
    }
    return true;
}

// Reads one "CallParameterItem" into a new item: 0, -510 or -7.
int16_t ReadParameterItem(const dom::Element& element, CMetaObjectItem*& out)
{
    out = nullptr;
    CText name;
    CText direction;
    ReadChildElementText(element, "Name", name);
    ReadChildElementText(element, "Direction", direction);
    CTypeDesc type;
    ReadTypeAttributes(element, type);
    // Serves only to make an item of the right type; the item is handed to the caller and outlives
    // it.
    const MetaObj::CMetaObject factory;
    // Held by the smart pointer until the end, so the error returns below free the item while out
    // stays null.
    std::unique_ptr<CMetaObjectItem> item(factory.CreateItem(type));
    if (item == nullptr)
        return static_cast<int16_t>(errnum::kArgumentItem);
    item->SetOptional(IsTrueAttribute(element, "Optional"));
    // An optional argument counts as omitted unless Specified is true. Optional true with
    // Specified false gives an omitted item; Optional true with no Specified gives the same.
    if (item->IsOptional())
        item->SetOmitted(!IsTrueAttribute(element, "Specified"));
    item->SetVariant(IsTrueAttribute(element, "Variant"));

    // A binding takes precedence: when it is present, a CallParameterValue beside it is not looked
    // at. This is also the only branch that uses the Direction text.
    const dom::Element variable = FindChildElement(element, "CallParameterVariable");
    if (!variable.IsNull()) {
        CText variableName;
        CText variableScope;
        ReadChildElementText(variable, "Name", variableName);
        ReadChildElementText(variable, "Scope", variableScope);
        item->SetVariableReference(Wide(variableName), Wide(variableScope));
        item->SetName(Wide(name));
        item->SetDirection(DirectionOf(direction));
        out = item.release();
        return 0;
    }
    const dom::Element value = FindChildElement(element, "CallParameterValue");
    if (value.IsNull())
        return static_cast<int16_t>(errnum::kFileStructureCorrupt);
    CText text;
    ReadChildElementText(value, "VariableName", text);
    if (!text.IsEmpty()) {
        item->SetReference(Wide(text));
    } else {
        // A missing Value is an error, but a Value that is present and empty is a legal literal:
        // the item then keeps the state it was created with.
        if (!ReadChildElementText(value, "Value", text))
            return static_cast<int16_t>(errnum::kFileStructureCorrupt);
        if (!text.IsEmpty())
            item->SetText(Wide(text));
    }
    item->SetName(Wide(name));
    // Only a variable binding carries a value back.
    item->SetDirection(MetaObj::kDirectionInBound);
    out = item.release();
    return 0;
}

}  // namespace

const char* TypeCodeWord(uint32_t code)
{
    for (const TypeWord& entry : kTypeWords)
        if (entry.code == code)
            return entry.word;
    return "Unknown";
}

void WriteTypeAttributes(dom::Element& element, const CTypeDesc& type)
{
    element.setAttribute("Type", CText(TypeCodeWord(type.TypeCode)));
    CWideText text;
    if (type.TypeCode == MetaObj::kTypeStructure) {
        type.StructureToText(text);
        SetWideAttribute(element, "Members", text);
    } else if (type.TypeCode == MetaObj::kTypeEnumeration) {
        type.EnumerationToText(text);
        SetWideAttribute(element, "Enumeration", text);
    }
    // Only the exact value 1 is recorded as a reference; other values leave the attribute out.
    if (type.ByRef == 1)
        element.setAttribute("Reference", CText("True"));
    if (type.IsArray()) {
        element.setAttribute("Array", CText("True"));
        type.BoundsToText(text);
        SetWideAttribute(element, "ArrayInfo", text);
    }
    if (!type.Description.IsEmpty())
        SetWideAttribute(element, "Description", type.Description);
    if (!type.NativeType.IsEmpty())
        SetWideAttribute(element, "NativeType", type.NativeType);
}

void ReadTypeAttributes(const dom::Element& element, CTypeDesc& type)
{
    // Int is the starting value and the loop overwrites it on a match. It runs on after a match,
    // which is harmless because the words in the table differ from each other.
    const CText word = element.getAttribute("Type");
    uint32_t code = MetaObj::kTypeInt;
    for (const TypeWord& entry : kTypeWords)
        if (SameBytes(word, CText(entry.word)))
            code = entry.code;
    // Replaces the whole descriptor, so nothing of its former content survives. This has to come
    // before the steps below, which add to the new one.
    type = CTypeDesc(code, 0, false);
    if (code == MetaObj::kTypeStructure)
        type.StructureFromText(WideAttribute(element, "Members"));
    else if (code == MetaObj::kTypeEnumeration)
        type.EnumerationFromText(WideAttribute(element, "Enumeration"));
    if (IsTrueAttribute(element, "Reference"))
        type.ByRef = 1;
    const CWideText bounds = WideAttribute(element, "ArrayInfo");
    // Both attributes are needed: Array true with an empty ArrayInfo makes no bounds list.
    if (IsTrueAttribute(element, "Array") && !bounds.IsEmpty()) {
        type.ArrayBounds = std::make_unique<std::vector<MetaObj::CArrayBound>>();
        type.BoundsFromText(bounds);
    }
    type.Description = WideAttribute(element, "Description");
    type.NativeType = WideAttribute(element, "NativeType");
}

// The list holds plain pointers, which is why copying it is disabled: two lists with the same
// items would delete them twice.
TArgumentList::~TArgumentList()
{
    for (CMetaObjectItem* item : *this)
        delete item;
}

void TCallMethodSpecification::AppendParameter(CMetaObjectItem* item)
{
    // Ignoring null lets Clone pass on the result of an item's copy unchecked; a failed copy then
    // leaves no gap in the list.
    if (item == nullptr)
        return;
    if (!Parameters)
        Parameters = std::make_unique<TArgumentList>();
    Parameters->push_back(item);
}

// The range check comes before the iterator moves, so an index equal to the count already gives
// null.
CMetaObjectItem* TCallMethodSpecification::GetParameter(uint32_t index) const
{
    if (!Parameters || index >= Parameters->size())
        return nullptr;
    auto at = Parameters->begin();
    std::advance(at, index);
    return *at;
}

TQuerySpecification* TCallMethodSpecification::Clone(TQuerySpecification* target) const
{
    // With no target a new action is made; otherwise the given one is filled. A target of another
    // type skips the block below and gets just what the base class copies.
    if (target == nullptr)
        target = new TCallMethodSpecification();
    if (auto* copy = dynamic_cast<TCallMethodSpecification*>(target)) {
        // Items are appended, so a target that already has arguments keeps them in front of the
        // copies.
        if (Parameters)
            for (const CMetaObjectItem* item : *Parameters)
                copy->AppendParameter(item->Clone());
        copy->MethodName = MethodName;
        copy->InstanceName.AssignText(InstanceName);
        copy->InstanceScope.AssignText(InstanceScope);
        copy->ResultName.AssignText(ResultName);
        copy->ResultScope.AssignText(ResultScope);
        copy->ResultType = ResultType;
    }
    return TObjectSpecification::Clone(target);
}

TQueryGenerator* TCallMethodSpecification::CreateGenerator(TQueryThread* thread, TDataSource* connection)
{
    // The generator receives this action itself and not a copy. The nothrow form turns a failed
    // allocation into a null result.
    return new (std::nothrow) TCallMethodGenerator(thread, this, connection);
}

void TCallMethodSpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Call Method Action] ");
    detail.Empty();
}

// Advances id and index to the next property. With two arguments the own part runs 900, 901, 902,
// 903, then 904 and 905 with index 0, then 904 and 905 with index 1, then the end.
int32_t TCallMethodSpecification::NextProperty(int32_t& id, int32_t& index)
{
    switch (id) {
    case kPropertyCallInstanceScope:
    case kPropertyCallInstanceName:
    case kPropertyCallResultScope:
        // Relies on these ids being consecutive numbers, here 900 to 903.
        ++id;
        return kPropertyOk;
    case kPropertyCallResultName:
        id = kPropertyCallArgumentScope;
        index = 0;
        return kPropertyOk;
    case kPropertyCallArgumentScope:
        id = kPropertyCallArgumentName;
        return kPropertyOk;
    case kPropertyCallArgumentName:
        // The comparison is signed. With two arguments, index 0 gives 1 < 2 and moves on to
        // argument 1; index 1 gives 2 < 2, which is false, and the walk ends.
        if (index + 1 < static_cast<int32_t>(GetParameterCount())) {
            id = kPropertyCallArgumentScope;
            ++index;
            return kPropertyOk;
        }
        return kPropertyEnd;
    default: break;
    }
    // The end of the common ids is not passed on to the caller; it is the signal to start the own
    // range at 900.
    const int32_t result = TObjectSpecification::NextProperty(id, index);
    if (result != kPropertyEnd)
        return result;
    id = kPropertyCallInstanceScope;
    index = 0;
    return kPropertyOk;
}

bool TCallMethodSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    // The index is not checked for the own ids: 904 with index 7 is valid even with two arguments,
    // and reading or setting it then changes nothing.
    return (id >= kPropertyCallInstanceScope && id <= kPropertyCallArgumentName) ||
           TObjectSpecification::IsValidProperty(id, index);
}

int32_t TCallMethodSpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    switch (id) {
    case kPropertyCallInstanceScope: text.AssignText(InstanceScope); return kPropertyOk;
    case kPropertyCallInstanceName: text.AssignText(InstanceName); return kPropertyOk;
    case kPropertyCallResultScope: text.AssignText(ResultScope); return kPropertyOk;
    case kPropertyCallResultName: text.AssignText(ResultName); return kPropertyOk;
    case kPropertyCallArgumentScope:
    case kPropertyCallArgumentName: {
        const CMetaObjectItem* item = index >= 0 ? GetParameter(static_cast<uint32_t>(index)) : nullptr;
        if (item == nullptr)
            return kPropertyOk;
        CText name;
        CText scope;
        BindingOf(*item, name, scope);
        // For an argument that is no binding, the scope comes out empty and the name is its
        // reference text.
        if (id == kPropertyCallArgumentScope)
            text.AssignText(scope);
        else
            text.AssignText(item->IsVariableReference() ? name : Narrow(item->GetReference()));
        return kPropertyOk;
    }
    default: return TObjectSpecification::GetProperty(text, id, index);
    }
}

int32_t TCallMethodSpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    // Foreign ids leave here, so the default branch of the switch below sees just 904 and 905.
    if (id < kPropertyCallInstanceScope || id > kPropertyCallArgumentName)
        return TObjectSpecification::SetProperty(text, id, index);
    if (text == nullptr)
        return kPropertyOk;
    switch (id) {
    case kPropertyCallInstanceScope: InstanceScope.AssignText(*text); break;
    case kPropertyCallInstanceName: InstanceName.AssignText(*text); break;
    case kPropertyCallResultScope: ResultScope.AssignText(*text); break;
    case kPropertyCallResultName: ResultName.AssignText(*text); break;
    default: {
        CMetaObjectItem* item = index >= 0 ? GetParameter(static_cast<uint32_t>(index)) : nullptr;
        if (item == nullptr)
            break;
        // A binding can only be set as a pair, so the half that is not being changed is read first
        // and put back. Setting the scope of a binding "a" in "x" to "y" gives "a" in "y".
        CText name;
        CText scope;
        BindingOf(*item, name, scope);
        if (id == kPropertyCallArgumentScope)
            item->SetVariableReference(Wide(name), Wide(*text));
        else if (item->IsVariableReference())
            item->SetVariableReference(Wide(*text), Wide(scope));
        else
            item->SetReference(Wide(*text));
        break;
    }
    }
    return kPropertyOk;
}

dom::Element TCallMethodSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    element = OwnActionElement(context, element, "CallMethodAction");
    if (element.IsNull())
        return element;
    dom::Document& document = context.document;
    WriteObjectPart(document, element);
    if (!MethodName.IsEmpty())
        SetWideAttribute(element, "MethodID", MethodName);
    dom::Element instance = WriteTextElement(document, element, "ObjectInstance", CText());
    if (instance.IsNull())
        return dom::Element();
    WriteTextElement(document, instance, "Name", InstanceName);
    WriteTextElement(document, instance, "Scope", InstanceScope);
    dom::Element result = WriteTextElement(document, element, "MethodResult", CText());
    // Failing to make this element does not stop the writing, and the reader accepts its absence
    // too, unlike that of ObjectInstance and CallParameterList.
    if (!result.IsNull()) {
        WriteTypeAttributes(result, ResultType);
        // Without a result name the scope is dropped as well, so a scope on its own does not
        // survive writing and reading.
        if (!ResultName.IsEmpty()) {
            WriteTextElement(document, result, "Name", ResultName);
            WriteTextElement(document, result, "Scope", ResultScope);
        }
    }
    // Made even when there are no arguments, because ReadXML rejects an action element without it.
    dom::Element list = WriteTextElement(document, element, "CallParameterList", CText());
    if (list.IsNull())
        return dom::Element();
    if (Parameters)
        for (const CMetaObjectItem* item : *Parameters)
            WriteParameterItem(document, list, *item);
    return TQuerySpecification::WriteXML(context, element);
}

int16_t TCallMethodSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    ReadObjectPart(element);
    MethodName = WideAttribute(element, "MethodID");
    const dom::Element instance = FindChildElement(element, "ObjectInstance");
    if (instance.IsNull())
        return static_cast<int16_t>(errnum::kFileStructureCorrupt);
    ReadChildElementText(instance, "Name", InstanceName);
    ReadChildElementText(instance, "Scope", InstanceScope);
    const dom::Element result = FindChildElement(element, "MethodResult");
    if (!result.IsNull()) {
        ReadTypeAttributes(result, ResultType);
        ReadChildElementText(result, "Name", ResultName);
        ReadChildElementText(result, "Scope", ResultScope);
    }
    const dom::Element list = FindChildElement(element, "CallParameterList");
    if (list.IsNull())
        return static_cast<int16_t>(errnum::kFileStructureCorrupt);
    // Visits the children of this name in document order, which becomes the order of the
    // arguments.
    CChildElementIterator items(list, "CallParameterItem");
    for (dom::Element child = items.First(); !child.IsNull(); child = items.Next()) {
        CMetaObjectItem* item = nullptr;
        const int16_t status = ReadParameterItem(child, item);
        // A failed item has already been freed and left null here; the arguments appended before
        // it stay in the action.
        if (status != 0)
            return status;
        AppendParameter(item);
    }
    return TQuerySpecification::ReadXML(context, element);
}
