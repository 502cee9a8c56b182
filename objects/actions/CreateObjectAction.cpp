/*
 * Keeps the settings of an action that creates an object and moves them between memory, numbered
 * properties and XML; CreateGenerator hands them to the generator that does the creating. The
 * action's own texts form one block of property ids behind those of the base class, and property
 * calls outside the block go to the base class. In memory the login is held as plain text. Only
 * WriteXML and ReadXML pass it through the two login functions, which share one built-in cipher
 * and depend on the protection form recorded beside the stored texts.
 */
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

// The built-in form of object logins: a 44-character passphrase and an
// 8-byte vector, other than those of data-source logins. Every copy of the
// program knows them, so they only keep logins from being read at a glance;
// an installation with its own login key ("dataSourceLoginKey") writes
// object logins under that key too.
constexpr char kObjectLoginPassphrase[45] = "Zarvo object logins are only kept from view.";
// CBC needs a starting vector of one cipher block, which is 8 bytes for Blowfish. Texts stored in
// the built-in form can be read back only with the same passphrase and vector, so a change to
// either makes existing ones unreadable.
constexpr unsigned char kObjectLoginVector[8] = {0x4F, 0x62, 0x6A, 0x4C, 0x3A, 0x91, 0x07, 0xE5};
// The array would accept a shorter literal and fill the rest with zeros. length() stops at the
// first zero, so the assertion catches that; a longer literal does not compile at all.
static_assert(std::char_traits<char>::length(kObjectLoginPassphrase) == 44, "44 characters");
constexpr LoginCipher kObjectLoginCipher = {kObjectLoginPassphrase, kObjectLoginVector};

// The editable texts in id order, from 700 on.
constexpr int32_t kFirstId = kPropertyCreateInstanceScope;
constexpr int32_t kLastId = kPropertyCreateExpiry;

}  // namespace

CText ProtectObjectLoginText(const CText& text, LoginProtection& protection)
{
    // Returns before protection is written, so the caller's value stands for an empty text.
    // WriteXML relies on this and sets a start value first.
    if (text.IsEmpty())
        return CText();
    return ProtectLoginText(text, protection, kObjectLoginCipher);
}

CText UnprotectObjectLoginText(const CText& stored, LoginProtection protection)
{
    return UnprotectLoginText(stored, protection, kObjectLoginCipher);
}

TQuerySpecification* TCreateObjectSpecification::Clone(TQuerySpecification* target) const
{
    // A null target means that this class is the one being copied; a caller may also pass a target
    // it has made itself.
    if (target == nullptr)
        target = new TCreateObjectSpecification();
    // The fields of this class are copied only into a target that has them; the base part below is
    // copied in either case. A new field must be added to this list, or copies silently lose it.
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
    // With nothrow a failed allocation gives null instead of an exception.
    return new (std::nothrow) TCreateObjectGenerator(thread, this, connection);
}

void TCreateObjectSpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Create Object Action] ");
    detail.Empty();
}

int32_t TCreateObjectSpecification::NextProperty(int32_t& id, int32_t& index)
{
    // The own block is handled before the base class is asked. Stepping from 704 gives 705 and
    // kPropertyOk; stepping from 705 gives kPropertyEnd and leaves id at 705.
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
    // The base class has run out of ids, so its end becomes the step to 700 and the walk goes on.
    id = kFirstId;
    index = 0;
    return kPropertyOk;
}

bool TCreateObjectSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    // For the own ids the index is not looked at, so 703 is valid with whatever index comes with
    // it.
    return (id >= kFirstId && id <= kLastId) || TObjectSpecification::IsValidProperty(id, index);
}

namespace {

// A template so that one switch serves both directions: a const action yields pointers to const
// texts for GetProperty, a mutable one yields writable texts for SetProperty.
template <class Action>
auto* CreatePropertyText(Action& action, int32_t id)
{
    switch (id) {
    case kPropertyCreateInstanceScope: return &action.InstanceScope;
    case kPropertyCreateInstanceName: return &action.InstanceName;
    case kPropertyCreateInitString: return &action.InitString;
    case kPropertyCreateUserName: return &action.UserName;
    case kPropertyCreatePassword: return &action.Password;
    // Takes 705 and also every id without a case, so callers check the range first, and a new id
    // needs its own case here.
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
    // A null text leaves the field as it was and still counts as success.
    if (text != nullptr)
        CreatePropertyText(*this, id)->AssignText(*text);
    return kPropertyOk;
}

dom::Element TCreateObjectSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    element = OwnActionElement(context, element, "CreateObjectAction");
    // Without an element there is nothing to write into, and the null goes back to the caller.
    if (element.IsNull())
        return element;
    dom::Document& document = context.document;
    WriteObjectPart(document, element);
    dom::Element instance = WriteTextElement(document, element, "ObjectInstance", CText());
    // ReadXML refuses an action without this element, so writing stops here rather than going on
    // without it.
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
        // One attribute describes both texts, so both are enciphered before it is set. If both are
        // empty, neither call writes protection and the attribute is that of the built-in form.
        LoginProtection protection = LoginProtection::BuiltIn;
        const CText storedUser = ProtectObjectLoginText(UserName, protection);
        const CText storedPassword = ProtectObjectLoginText(Password, protection);
        login.setAttribute("Encrypted", CText(LoginProtectionAttribute(protection)));
        WriteTextElement(document, login, "UserName", storedUser);
        WriteTextElement(document, login, "Password", storedPassword);
    }
    element.setAttribute("ConnectToExisting", CText(ConnectToExisting ? "True" : "False"));
    // Goes past TObjectSpecification to its base, since WriteObjectPart has already written the
    // object's part.
    return TQuerySpecification::WriteXML(context, element);
}

int16_t TCreateObjectSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    ReadObjectPart(element);
    const dom::Element instance = FindChildElement(element, "ObjectInstance");
    // The object part has already been read into the action at this point; the other fields keep
    // their earlier values.
    if (instance.IsNull())
        return errnum::kFileStructureCorrupt;
    ReadChildElementText(instance, "Name", InstanceName);
    ReadChildElementText(instance, "Scope", InstanceScope);
    const dom::Element login = FindChildElement(element, "UserInfo");
    if (!login.IsNull()) {
        ReadChildElementText(login, "UserName", UserName);
        ReadChildElementText(login, "Password", Password);
        // Until the next two lines have run, the fields hold the texts as stored. Both are turned
        // back with the one form that the attribute names.
        const LoginProtection protection = LoginProtectionOf(login.getAttribute("Encrypted"));
        UserName = UnprotectObjectLoginText(UserName, protection);
        Password = UnprotectObjectLoginText(Password, protection);
    }
    ReadChildElementText(element, "Expiry", Expiry);
    ReadChildElementText(element, "InitString", InitString);
    ConnectToExisting = IsTrueAttribute(element, "ConnectToExisting");
    return TQuerySpecification::ReadXML(context, element);
}
