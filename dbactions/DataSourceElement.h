// The stored form of a database action's data-source part: the "DataSource"
// elements of the XML form, which actions with identical values share, and
// the items of the legacy binary record (TSourceSpecification's ReadXML,
// WriteXML, ReadBinarySection and WriteBinarySections live in
// DataSourceElement.cpp).
//
// Stored logins. In XML the user name and password are padded with LF to
// whole 8-byte blocks, enciphered with Blowfish-CBC and "%"-encoded. Files
// made elsewhere use a built-in passphrase and vector: that is obfuscation,
// not protection, since every copy of the program knows them. When the
// installation has its own login key (SetDataSourceLoginKey), logins are
// written under that key and marked Encrypted="Installation"; the built-in
// form stays readable, and is written while no key is set.
#pragma once

#include <cstddef>

#include "base/Text.h"

// The built-in form of stored logins: a 45-character passphrase and an
// 8-byte vector shared by every writer and reader of application files.
extern const char kBuiltInLoginPassphrase[46];
extern const unsigned char kBuiltInLoginVector[8];

// Blowfish-CBC over length bytes in place (length a multiple of 8), key =
// MD5 digest of passphrase, chained from a copy of iv.
void EncipherWithPassphrase(unsigned char* buffer, std::size_t length, const unsigned char iv[8],
                            const char* passphrase);
void DecipherWithPassphrase(unsigned char* buffer, std::size_t length, const unsigned char iv[8],
                            const char* passphrase);

// Removes every '<', '>', '@' and '/' from text.
void StripIdentifierCharacters(CText& text);

// The installation's key for logins written into application files (the
// setting "dataSourceLoginKey"; empty: the built-in form). Process-wide,
// set at start-up and by tools before files are written.
void SetDataSourceLoginKey(const CText& key);

// Which key a stored login is enciphered with, from the "Encrypted"
// attribute of its "UserInfo" element.
enum class LoginProtection { Plain, BuiltIn, Installation };
LoginProtection LoginProtectionOf(const CText& encryptedAttribute);

// The "Encrypted" attribute text that marks a stored login's form ("True"
// for BuiltIn, "Installation"); Plain has none.
const char* LoginProtectionAttribute(LoginProtection protection);

// The built-in passphrase and vector of one kind of stored login. The
// installation key, when set, replaces the passphrase; the vector stays.
struct LoginCipher {
    const char* passphrase;
    const unsigned char* vector;
};
extern const LoginCipher kDataSourceLoginCipher;

// A login text as stored: padded, enciphered and "%"-encoded. protection
// receives the form used (BuiltIn, or Installation while a key is set).
CText ProtectLoginText(const CText& text, LoginProtection& protection,
                       const LoginCipher& builtIn = kDataSourceLoginCipher);
// The plain text of a stored login; Plain gives the text as written. An
// installation-key text without a configured key reads as empty.
CText UnprotectLoginText(const CText& stored, LoginProtection protection,
                         const LoginCipher& builtIn = kDataSourceLoginCipher);
