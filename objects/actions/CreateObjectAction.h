// TCreateObjectSpecification: the CreateObject action ('cobj', element
// "CreateObjectAction"). It creates an object through the handler its
// identity names and keeps it in a variable (objects/actions/ObjectCreation.h
// runs it); CallMethod actions, object tags and later requests use the
// object from there.
//
// The user name and password handed to the handler are written into the
// file enciphered (Blowfish-CBC, padded with LF to whole blocks, "%"-encoded)
// under the object-login passphrase and vector, and marked
// Encrypted="True". Like the built-in form of data-source logins, these
// values are known to every copy of the program: they keep the texts from
// being read at a glance, no more.
//
// Ownership and threads: as every action (appfiles/QueryAction.h).
#pragma once

#include "dbactions/DataSourceElement.h"
#include "objects/actions/ObjectAction.h"

// Property ids of the CreateObject action, after the common ones.
enum : int32_t {
    kPropertyCreateInstanceScope = 700,
    kPropertyCreateInstanceName = 701,
    kPropertyCreateInitString = 702,
    kPropertyCreateUserName = 703,
    kPropertyCreatePassword = 704,
    kPropertyCreateExpiry = 705,
};

class TCreateObjectSpecification : public TObjectSpecification {
public:
    TCreateObjectSpecification()
        : TObjectSpecification(kActionCreateObject, sizeof(TCreateObjectSpecification))
    {
    }
    ~TCreateObjectSpecification() override = default;

    TQuerySpecification* Clone(TQuerySpecification* target) const override;
    // A new TCreateObjectGenerator (ObjectCreation.h); null when it cannot
    // be made.
    TQueryGenerator* CreateGenerator(TQueryThread* thread, TDataSource* connection) override;
    // "[Create Object Action] ", no detail.
    void Describe(CText& kind, CText& detail) const override;

    // The common ids, then 700 InstanceScope, 701 InstanceName,
    // 702 InitString, 703 UserName, 704 Password, 705 Expiry (index 0).
    int32_t NextProperty(int32_t& id, int32_t& index) override;
    bool IsValidProperty(int32_t id, int32_t index) const override;
    int32_t GetProperty(CText& text, int32_t id, int32_t index) const override;
    int32_t SetProperty(const CText* text, int32_t id, int32_t index) override;

    // "ObjectIdentity", "ObjectName", "ObjectInstance" ("Name", "Scope"),
    // "Expiry" and "InitString" when not empty, "UserInfo" (enciphered),
    // the attribute "ConnectToExisting", then the common part.
    dom::Element WriteXML(TXmlActionContext& context, dom::Element element) override;
    // -510 without "ObjectInstance" (nothing more is read); otherwise the
    // status of the common part.
    int16_t ReadXML(TXmlActionContext& context, const dom::Element& element) override;

    CText InstanceName;
    CText InstanceScope;
    CText Password;
    CText UserName;
    // Fetched when the variable holding the object is released.
    CText Expiry;
    CText InitString;
    bool ConnectToExisting = false;
};

// A login text of the "UserInfo" element as stored, and back: the
// data-source logins' scheme (dbactions/DataSourceElement.h) with the object
// logins' own built-in passphrase and vector. protection receives the form
// used (BuiltIn, or Installation while the installation has a login key). An
// empty text stays empty.
CText ProtectObjectLoginText(const CText& text, LoginProtection& protection);
CText UnprotectObjectLoginText(const CText& stored, LoginProtection protection);
