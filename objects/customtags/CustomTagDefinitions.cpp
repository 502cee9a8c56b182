// Construction and validation of the custom tag definition records.

#include "objects/customtags/CustomTagDefinitions.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/Log.h"

namespace {

// File and PackageId read shared variables at the moment of the warning, so these must describe
// the package being validated while a Validate runs.
const char* File() { return CurrentTagFilePath.IsEmpty() ? "" : CurrentTagFilePath.GetString(); }
const char* PackageId()
{
    return CurrentTagPackageId.IsEmpty() ? "" : CurrentTagPackageId.GetString();
}
const char* Str(const CText& text) { return text.IsEmpty() ? "" : text.GetString(); }

bool IsExactly(const CText& text, const char* word)
{
    return text.IsEqualBytesCase(word, static_cast<uint32_t>(std::strlen(word)), true);
}

// Upper-cases word in place and tells whether it is one of words.
bool IsWordOf(CText& word, std::initializer_list<const char*> words)
{
    // The change stays in the caller's field even when no word matches. Validators rely on this to
    // store one spelling, "zcf" becoming "ZCF", which later IsExactly tests can compare against.
    word.ToUpper();
    for (const char* candidate : words)
        if (IsExactly(word, candidate))
            return true;
    return false;
}

// Plain ASCII ranges do not depend on the locale, and they refuse bytes of multi-byte characters,
// whether char is signed or not.
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsTagNameChar(char c) { return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

// Only reports: with logging off it returns before formatting, and the validators reach the same
// result either way.
void LogTagPackageWarning(const char* format, ...)
{
    if (!IsLoggingOn())
        return;
    // vsnprintf cuts longer messages to 511 characters and the terminator.
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    LogLinePrefix();
    // The finished text goes in as an argument, not as the format, because file paths or tag names
    // in it may contain percent signs.
    LogMessage("WARNING", "%s", message);
}

TPackageDef::TPackageDef(const CText& id, const CText& author, const CText& version,
                         const CText& copyright, const CText& description)
    : Id(id), Author(author), Version(version), Copyright(copyright), Description(description)
{
}

TObjectDef::TObjectDef(const CText& id, const CText& type, const CText& systemObject,
                       const CText& name, const CText& initString, const CText& scope,
                       const CText& user, const CText& password, const CText& varName)
    : Id(id), Type(type), SystemObject(systemObject), Name(name), InitString(initString),
      Scope(scope), User(user), Password(password), VarName(varName)
{
}

// Checks the fields and also normalises them, so they should be read only after it has run. Valid
// is lowered here but never raised: once refused, a record stays refused on later calls. Up to the
// scope checks, each block runs only while Valid still holds, so the first failure silences those
// after it.
bool TObjectDef::Validate()
{
    if (Id.IsEmpty()) {
        LogTagPackageWarning("Document did not contain an -objectid- for '%s' of '%s'.",
                             PackageId(), File());
        Valid = false;
    }
    if (Valid) {
        if (Type.IsEmpty()) {
            LogTagPackageWarning(
                "Document did not contain a -type- for object '%s' in '%s' of '%s'.", Str(Id),
                PackageId(), File());
            Valid = false;
        } else if (!IsWordOf(Type, {"COM", "JAVABEAN", "ZCF"})) {
            LogTagPackageWarning(
                "Document did not contain a valid -type- for object '%s' in '%s' of '%s'.",
                Str(Id), PackageId(), File());
            Valid = false;
        }
    }
    // Must follow the type check, which has upper-cased Type; a document's "com" counts as COM
    // only because of that. It stands outside the blocks because the last step needs it too.
    const bool isCom = IsExactly(Type, "COM");
    if (Valid) {
        // Only a COM object can attach to one that already exists.
        if (!isCom || SystemObject.IsEmpty()) {
            // For the other types this overwrites whatever the document said, without a warning: a
            // ZCF object marked "true" ends up with "FALSE".
            SystemObject = "FALSE";
        } else if (!IsWordOf(SystemObject, {"TRUE", "FALSE"})) {
            LogTagPackageWarning(
                "Document did not contain a valid -systemobject- for object '%s' in '%s' of '%s'.",
                Str(Id), PackageId(), File());
            Valid = false;
        }
    }
    if (Valid) {
        if (Name.IsEmpty()) {
            LogTagPackageWarning(
                "Document did not contain a valid -name- for object '%s' in '%s' of '%s'.",
                Str(Id), PackageId(), File());
            Valid = false;
        } else if (isCom) {
            // A COM object is kept without its initialisation string, while JAVABEAN and ZCF
            // objects keep theirs.
            InitString.Empty();
        }
    }
    // Both scope checks run whatever came before, so one object may log both.
    if (!Scope.IsEmpty() && !IsWordOf(Scope, {"APPLICATION", "DOMAIN", "USER", "LOCAL"})) {
        LogTagPackageWarning(
            "Document did not contain a valid -scope- for object '%s' in '%s' of '%s'.", Str(Id),
            PackageId(), File());
        Valid = false;
    }
    // Scope is optional, but one that is given needs a variable name. Without a scope, VarName is
    // not checked.
    if (!Scope.IsEmpty() && VarName.IsEmpty()) {
        LogTagPackageWarning(
            "Document contained a valid -scope- but not a -varname- for object '%s' in '%s' of "
            "'%s'.",
            Str(Id), PackageId(), File());
        Valid = false;
    }
    // Credentials are dropped only from a COM object that passed; a refused record keeps the
    // fields it came with.
    if (Valid && isCom) {
        User.Empty();
        Password.Empty();
    }
    return Valid;
}

TTagDef::TTagDef(const CText& name, const CText& objectId, const CText& method,
                 const CText& methodType, const CText& encoding, const CText& description)
    : Name(name), ObjectId(objectId), MethodType(methodType), Method(method), Encoding(encoding),
      Description(description)
{
}

// Only the two name checks can both log; after them the first failure ends the checking. Like the
// object's validation, it rewrites accepted words in upper case and never sets Valid back to true.
bool TTagDef::Validate()
{
    if (Name.IsEmpty()) {
        LogTagPackageWarning("Document did not contain an -name- for tag in '%s' of '%s'.",
                             PackageId(), File());
        Valid = false;
    } else {
        const char* name = Name.GetString();
        // Reading name[0] is fine here because the empty name was handled above. Digits and
        // underscores are allowed only after the first character: "cart_2" passes, "_cart" and
        // "2cart" do not.
        if (!IsAsciiLetter(name[0])) {
            LogTagPackageWarning(
                "First character in -tag name- is not a letter for tag '%s' in '%s' of '%s'.",
                name, PackageId(), File());
            Valid = false;
        }
        // Starts at 0 again, so "-cart" gets both warnings, while "2cart" gets only the one above.
        for (uint32_t i = 0; i < Name.GetCharCount(); ++i) {
            if (!IsTagNameChar(name[i])) {
                LogTagPackageWarning("The -tag name- '%s' contains non numberic or non albethical "
                                     "characters in '%s' of '%s'.",
                                     name, PackageId(), File());
                Valid = false;
                // One warning per name is enough: "a-b-c" is reported once, not for each hyphen.
                break;
            }
        }
    }
    if (Valid && ObjectId.IsEmpty()) {
        LogTagPackageWarning("Document did not contain an -objectid- for '%s' tag in '%s' of '%s'.",
                             Str(Name), PackageId(), File());
        Valid = false;
    }
    if (Valid && Method.IsEmpty()) {
        LogTagPackageWarning("Document did not contain a -method- for '%s' tag in '%s' of '%s'.",
                             Str(Name), PackageId(), File());
        Valid = false;
    }
    if (Valid) {
        if (MethodType.IsEmpty()) {
            // A missing method type is not an error but means a plain call; a given "get" is
            // stored as "GET".
            MethodType = "INVOKE";
        } else if (!IsWordOf(MethodType, {"INVOKE", "GET", "SET"})) {
            LogTagPackageWarning(
                "Document did not contain a valid -methodtype- for '%s' tag in '%s' of '%s'.",
                Str(Name), PackageId(), File());
            Valid = false;
        }
    }
    // Encoding has no default: an empty one is accepted and stays empty, which differs from an
    // explicit "NONE".
    if (Valid && !Encoding.IsEmpty() &&
        !IsWordOf(Encoding,
                  {"JAVASCRIPT", "METAHTML", "MULTILINE", "MULTILINEHTML", "NONE", "SQL", "URL"})) {
        LogTagPackageWarning(
            "Document did not contain a valid -encoding- attribute for '%s' tag in '%s' of '%s'.",
            Str(Name), PackageId(), File());
        Valid = false;
    }
    return Valid;
}

TAttrDef::TAttrDef(const CText& name, const CText& required, const CText& type,
                   const CText& defaultValue, const CText& description)
    : Name(name), Required(required), Type(type), DefaultValue(defaultValue),
      Description(description)
{
}

// tagName serves only the warnings. The attribute's name must merely be present, without the
// character rules of tag names, and Type is stored unchecked.
bool TAttrDef::Validate(const CText& tagName)
{
    if (Name.IsEmpty()) {
        LogTagPackageWarning(
            "Document has attributes but no -attribute name-, for '%s' tag in '%s' of '%s'.",
            Str(tagName), PackageId(), File());
        Valid = false;
    }
    if (Valid) {
        if (Required.IsEmpty()) {
            // Filling in the default here leaves "TRUE" and "FALSE" as the only values of a record
            // that passes.
            Required = "FALSE";
        } else if (!IsWordOf(Required, {"TRUE", "FALSE"})) {
            LogTagPackageWarning("Document has attributes but the -required- attribute is "
                                 "invalid, for '%s' tag in '%s' of '%s'.",
                                 Str(tagName), PackageId(), File());
            Valid = false;
        }
    }
    // A required attribute has to be supplied, so its default could never apply. The exact
    // comparison works because Required is upper-cased by now: "true" with the default "10" ends
    // as "TRUE" with an empty default.
    if (Valid && IsExactly(Required, "TRUE"))
        DefaultValue.Empty();
    return Valid;
}
