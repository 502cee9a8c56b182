// The definition records of custom tag packages: a package, the objects it
// declares (made by an object handler named by the object's type), the tags
// whose use in a page calls a method of such an object, and the attributes
// of a tag, which become the method's arguments in their order.
//
// A record owns its texts; its Package and Object pointers do not own: they
// refer to records of the same registry (TCustomTagRegistry), which owns
// every record through the arrays below and frees them together. An array
// hands out pointers that stay valid until it is emptied or destroyed.
//
// Validate checks a record read from a file, turns its checked words to
// upper case in place, logs each problem as a WARNING naming
// CurrentTagPackageId and CurrentTagFilePath, and returns Valid.
//
// Object identities and wide texts are the object framework's; here the
// object's type and name stay the plain texts the file gives, and object
// creation makes the identity "TYPE://Name" from them when a tag is used.
//
// No locking: records, arrays and the two current-name texts are read and
// changed under the process-wide lock, or by the start-up code before the
// worker threads run.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/Text.h"

// The package file being read and the id of the package being read, for
// the messages of the reader and the validators; set only during a scan.
inline CText CurrentTagFilePath;
inline CText CurrentTagPackageId;

// An owning array of definition records in the order they were appended.
template <typename Record>
class TDefinitionArray {
public:
    TDefinitionArray() = default;
    TDefinitionArray(const TDefinitionArray&) = delete;
    TDefinitionArray& operator=(const TDefinitionArray&) = delete;

    uint32_t Count() const { return static_cast<uint32_t>(m_records.size()); }
    Record* At(uint32_t index) const { return m_records[index].get(); }
    // Takes ownership; false, with nothing added, for null.
    bool Append(Record* record)
    {
        if (record == nullptr)
            return false;
        m_records.emplace_back(record);
        return true;
    }
    // Deletes every record.
    void DeleteAll() { m_records.clear(); }

private:
    std::vector<std::unique_ptr<Record>> m_records;
};

// One "packagedef": its id is never empty in a registry.
struct TPackageDef {
    TPackageDef(const CText& id, const CText& author, const CText& version,
                const CText& copyright, const CText& description);

    CText Id;
    CText Author;
    CText Version;
    CText Copyright;
    CText Description;
    bool Valid = true;
};

// One "objectdef". After validation Type is COM, JAVABEAN or ZCF,
// SystemObject is "TRUE" (attach to an existing object; COM only) or
// "FALSE", Scope is empty or APPLICATION, DOMAIN, USER or LOCAL (and then
// VarName names the variable holding the object), and a COM object has no
// InitString, User or Password.
struct TObjectDef {
    TObjectDef(const CText& id, const CText& type, const CText& systemObject, const CText& name,
               const CText& initString, const CText& scope, const CText& user,
               const CText& password, const CText& varName);

    bool Validate();

    CText Id;
    CText Type;
    CText SystemObject;
    CText Name;
    CText InitString;
    CText Scope;
    CText User;
    CText Password;
    CText VarName;
    TPackageDef* Package = nullptr;
    bool Valid = true;
};

// One "attrdef". After validation Required is "TRUE" (and DefaultValue
// empty) or "FALSE"; Type is free text nothing interprets.
struct TAttrDef {
    TAttrDef(const CText& name, const CText& required, const CText& type,
             const CText& defaultValue, const CText& description);

    // tagName names the tag in the messages.
    bool Validate(const CText& tagName);

    CText Name;
    CText Required;
    CText Type;
    CText DefaultValue;
    CText Description;
    bool Valid = true;
};

using TObjectDescArray = TDefinitionArray<TObjectDef>;
using TPackageDescArray = TDefinitionArray<TPackageDef>;
using TAttrDescArray = TDefinitionArray<TAttrDef>;

// One "tagdef". Name is the tag without its "@" (a letter, then letters,
// digits and "_"); after validation MethodType is INVOKE, GET or SET and
// Encoding empty or one of the tag encodings (JAVASCRIPT, METAHTML,
// MULTILINE, MULTILINEHTML, NONE, SQL, URL). Attributes are in file order,
// the order of the method's arguments. Object is the resolved object
// definition, null while unresolved (the tag is then invisible to lookups).
struct TTagDef {
    TTagDef(const CText& name, const CText& objectId, const CText& method,
            const CText& methodType, const CText& encoding, const CText& description);

    bool Validate();
    // Takes ownership; false for null.
    bool AddAttribute(TAttrDef* attribute) { return Attributes.Append(attribute); }

    CText Name;
    CText ObjectId;
    CText MethodType;
    CText Method;
    CText Encoding;
    CText Description;
    TAttrDescArray Attributes;
    TObjectDef* Object = nullptr;
    TPackageDef* Package = nullptr;
    bool Valid = true;
};

using TTagDescArray = TDefinitionArray<TTagDef>;

// Writes one WARNING line (while the log is open), formatted as printf does.
void LogTagPackageWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
