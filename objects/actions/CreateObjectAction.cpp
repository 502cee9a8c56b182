#include "objects/actions/CreateObjectAction.h"

#include <new>
#include <string>

#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "base/EncodeDecode.h"
#include "base/ErrorNumbers.h"
#include "dbactions/DataSourceElement.h"
#include "objects/actions/ObjectCreation.h"

namespace {

// The object-login cipher: a 44-character passphrase and an 8-byte vector,
// other than those of data-source logins.
constexpr char kObjectLoginPassphrase[45] = "Zarvo object logins are only kept from view.";
constexpr unsigned char kObjectLoginVector[8] = {0x4F, 0x62, 0x6A, 0x4C, 0x3A, 0x91, 0x07, 0xE5};
static_assert(std::char_traits<char>::length(kObjectLoginPassphrase) == 44, "44 characters");

// The editable texts in id order, from 700 on.
constexpr int32_t kFirstId = kPropertyCreateInstanceScope;
constexpr int32_t kLastId = kPropertyCreateExpiry;

}  // namespace

CText ProtectObjectLoginText(const CText& text)
{
    if (text.IsEmpty())
        return CText();
    std::string bytes(text.GetString(), text.GetCharCount());
    while (bytes.size() % 8 != 0)
        bytes.push_back('\n');
    EncipherWithPassphrase(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(),
                           kObjectLoginVector, kObjectLoginPassphrase);
    CText stored;
    stored.AssignBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    TEncodeDecode(&stored).Encode(TEncodeDecode::kUrl);
    return stored;
}

CText UnprotectObjectLoginText(const CText& stored)
{
    CText decoded(stored);
    TEncodeDecode(&decoded).Decode(TEncodeDecode::kUrl);
    const size_t length = decoded.GetCharCount();
    // A damaged text that is no whole number of blocks is deciphered in a
    // padded buffer, never past its end.
    std::string bytes(decoded.GetString(), length);
    bytes.resize((length + 7) / 8 * 8, '\0');
    DecipherWithPassphrase(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(),
                           kObjectLoginVector, kObjectLoginPassphrase);
    bytes.resize(length);
    while (!bytes.empty() && bytes.back() == '\n')
        bytes.pop_back();
    CText plain;
    plain.AssignBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return plain;
}

TQuerySpecification* TCreateObjectSpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr)
        target = new TCreateObjectSpecification();
    if (auto* copy = dynamic_cast<TCreateObjectSpecification*>(target)) {
        copy->InstanceName.AssignText(InstanceName);
        copy->InstanceScope.AssignText(InstanceScope);
        copy->Password.AssignText(Password);
        copy->UserName.AssignText(UserName);
        copy->Expiry.AssignText(Expiry);
        copy->InitString.AssignText(InitString);
        copy->ConnectToExisting = ConnectToExisting;
    }
    return TObjectSpecification::Clone(target);
}

TQueryGenerator* TCreateObjectSpecification::CreateGenerator(TQueryThread* thread, TDataSource* connection)
{
    return new (std::nothrow) TCreateObjectGenerator(thread, this, connection);
}

void TCreateObjectSpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Create Object Action] ");
    detail.Empty();
}

int32_t TCreateObjectSpecification::NextProperty(int32_t& id, int32_t& index)
{
    if (id >= kFirstId && id <= kLastId) {
        index = 0;
        if (id == kLastId)
            return kPropertyEnd;
        ++id;
        return kPropertyOk;
    }
    const int32_t result = TObjectSpecification::NextProperty(id, index);
    if (result != kPropertyEnd)
        return result;
    id = kFirstId;
    index = 0;
    return kPropertyOk;
}

bool TCreateObjectSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    return (id >= kFirstId && id <= kLastId) || TObjectSpecification::IsValidProperty(id, index);
}

namespace {

template <class Action>
auto* CreatePropertyText(Action& action, int32_t id)
{
    switch (id) {
    case kPropertyCreateInstanceScope: return &action.InstanceScope;
    case kPropertyCreateInstanceName: return &action.InstanceName;
    case kPropertyCreateInitString: return &action.InitString;
    case kPropertyCreateUserName: return &action.UserName;
    case kPropertyCreatePassword: return &action.Password;
    default: return &action.Expiry;
    }
}

}  // namespace

int32_t TCreateObjectSpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    if (id < kFirstId || id > kLastId)
        return TObjectSpecification::GetProperty(text, id, index);
    text.AssignText(*CreatePropertyText(*this, id));
    return kPropertyOk;
}

int32_t TCreateObjectSpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    if (id < kFirstId || id > kLastId)
        return TObjectSpecification::SetProperty(text, id, index);
    if (text != nullptr)
        CreatePropertyText(*this, id)->AssignText(*text);
    return kPropertyOk;
}

dom::Element TCreateObjectSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    element = OwnActionElement(context, element, "CreateObjectAction");
    if (element.IsNull())
        return element;
    dom::Document& document = context.document;
    WriteObjectPart(document, element);
    dom::Element instance = WriteTextElement(document, element, "ObjectInstance", CText());
    if (instance.IsNull())
        return dom::Element();
    WriteTextElement(document, instance, "Name", InstanceName);
    WriteTextElement(document, instance, "Scope", InstanceScope);
    if (!Expiry.IsEmpty())
        WriteTextElement(document, element, "Expiry", Expiry);
    if (!InitString.IsEmpty())
        WriteTextElement(document, element, "InitString", InitString);
    dom::Element login = WriteTextElement(document, element, "UserInfo", CText());
    if (!login.IsNull()) {
        login.setAttribute("Encrypted", CText("True"));
        WriteTextElement(document, login, "UserName", ProtectObjectLoginText(UserName));
        WriteTextElement(document, login, "Password", ProtectObjectLoginText(Password));
    }
    element.setAttribute("ConnectToExisting", CText(ConnectToExisting ? "True" : "False"));
    return TQuerySpecification::WriteXML(context, element);
}

int16_t TCreateObjectSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    ReadObjectPart(element);
    const dom::Element instance = FindChildElement(element, "ObjectInstance");
    if (instance.IsNull())
        return errnum::kFileStructureCorrupt;
    ReadChildElementText(instance, "Name", InstanceName);
    ReadChildElementText(instance, "Scope", InstanceScope);
    const dom::Element login = FindChildElement(element, "UserInfo");
    if (!login.IsNull()) {
        ReadChildElementText(login, "UserName", UserName);
        ReadChildElementText(login, "Password", Password);
        if (IsTrueAttribute(login, "Encrypted")) {
            UserName = UnprotectObjectLoginText(UserName);
            Password = UnprotectObjectLoginText(Password);
        }
    }
    ReadChildElementText(element, "Expiry", Expiry);
    ReadChildElementText(element, "InitString", InitString);
    ConnectToExisting = IsTrueAttribute(element, "ConnectToExisting");
    return TQuerySpecification::ReadXML(context, element);
}
