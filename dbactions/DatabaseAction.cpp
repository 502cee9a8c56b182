// The database action base: effective values, connections, properties,
// dependencies and the legacy record arrays.
#include "dbactions/DatabaseAction.h"

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "appfiles/ActionRecord.h"
#include "appfiles/Dependency.h"
#include "appfiles/ZarvoFile.h"
#include "base/Arrays.h"
#include "base/ByteOrder.h"
#include "base/Crypto.h"
#include "base/DiskFile.h"
#include "base/ErrorNumbers.h"
#include "datasources/OdbcDataSource.h"
#include "datasources/OracleDataSource.h"
#include "metatags/MetaTagHandler.h"
#include "server/QueryThread.h"

namespace {

// Decides which host, login, database and kind a database action works with, and builds or vets
// connections from those answers. While the reference's kind is 'dflt' the getters ask OwnerFile;
// otherwise they read Reference, where UsesDevelopment picks between the two sets of host and
// login. CreateDataSource, the matching tests and the dependency methods all go through these
// getters, so a change to one getter reaches them all. GetDataSourceInfo ends the fallback by
// copying the file's values into Reference. The array methods at the end move records between
// memory and the big-endian legacy form, with SwapLegacyRecord as the hook for derived record
// types.
constexpr uint32_t kTagColumns = FourCharCode("cols");
// WriteLegacyArray gives these two tags their own stored sizes: columns go out as a fixed 524-byte
// image, joins two bytes shorter than in memory.
constexpr uint32_t kTagJoins = FourCharCode("join");
// The column record's file image: four 128-byte texts, two numbers and
// four flag bytes.
constexpr uint32_t kColumnImageSize = 524;
constexpr uint32_t kTextField = 128;

// Expands meta tags in place. Without a thread the text stays as written, so callers that pass a
// null thread compare and use the raw text. The caller must hold the global lock.
void Expand(TQueryThread* thread, CText& text) REQUIRES(GetGlobalLock())
{
    if (thread != nullptr)
        thread->ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, true, false);
}

// A text field copied as a NUL-terminated text: the bytes after its end
// are zero in the image whatever the record held there.
void CopyTextField(unsigned char* to, const unsigned char* from)
{
    // strncpy fills the rest of the field with zeros once it meets the NUL: "abc" gives 3 bytes
    // and 125 zeros. A plain memcpy would carry leftover record bytes into the file.
    std::strncpy(reinterpret_cast<char*>(to), reinterpret_cast<const char*>(from), kTextField);
}

// The file image of a column record held in memory (numbers in host order).
void MakeColumnImage(const unsigned char* record, unsigned char* image)
{
    // The layout is texts at 0 and 128, a number at 256, four flag bytes at 260, a number at 264,
    // and texts at 268 and 396, the last ending at 396 + 128 = 524.
    std::memset(image, 0, kColumnImageSize);
    CopyTextField(image, record);
    CopyTextField(image + 128, record + 128);
    uint32_t word = 0;
    // Copied through a local word because the record is a plain byte pointer with no promised
    // alignment. PutBigEndian then stores the value high byte first, so 1 becomes 00 00 00 01.
    std::memcpy(&word, record + 256, 4);
    PutBigEndian(word, image + 256);
    // The flags are single bytes, so they have no byte order and are copied unchanged between the
    // two swapped numbers.
    std::memcpy(image + 260, record + 260, 4);
    std::memcpy(&word, record + 264, 4);
    PutBigEndian(word, image + 264);
    CopyTextField(image + 268, record + 268);
    CopyTextField(image + 396, record + 396);
}

}  // namespace

// True only when the switch's text equals "on"; a null thread or any other text counts as off.
// CreateDataSource uses it to decide whether to expand tags, AcceptsDataSource whether a login
// containing them may be used.
bool IsPassThroughOn(TQueryThread* thread)
{
    if (thread == nullptr)
        return false;
    CText value;
    thread->GetFeatureSwitch(CText("passThroughSwitch"), value);
    return value.IsEqualString("on");
}

TSourceSpecification::TSourceSpecification(uint32_t typeCode, uint32_t recordSize)
    : TQuerySpecification(typeCode, recordSize)
{
}

TSourceSpecification::~TSourceSpecification() = default;

// A derived class can pass its own new object as target, and this level then only fills in its
// part. The base call copies the rest and supplies the return value. The caller owns an object
// created here for a null target.
TQuerySpecification* TSourceSpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr)
        target = new TSourceSpecification();
    if (auto* source = dynamic_cast<TSourceSpecification*>(target))
        source->Reference.Assign(Reference);
    return TQuerySpecification::Clone(target);
}

bool TSourceSpecification::IsEqual(const TQuerySpecification& other) const
{
    if (!TQuerySpecification::IsEqual(other))
        return false;
    // The cast gives null when other is of a class without a data-source reference, and such an
    // object is never equal to this one.
    const auto* source = dynamic_cast<const TSourceSpecification*>(&other);
    return source != nullptr && Reference.IsEqual(source->Reference);
}

// ---- Effective values -------------------------------------------------------

uint32_t TSourceSpecification::GetDataSourceKind(bool resolve) const
{
    // With resolve false the caller sees 'dflt' itself and can tell an inherited source from an
    // explicit one. With resolve true the file's host type takes its place, though an action
    // without a file still yields 'dflt'.
    if (Reference.Kind != kSourceKindDefault || !resolve)
        return Reference.Kind;
    return OwnerFile != nullptr ? OwnerFile->GetHostType() : kSourceKindDefault;
}

// With a 'dflt' reference and no file, out keeps whatever the caller passed in, so callers should
// start with an empty text. GetUserName, GetPassword, GetDatabase, GetDBMS and GetDataSourceKey
// follow the same rule.
void TSourceSpecification::GetEffectiveHost(CText& out) const
{
    if (Reference.Kind == kSourceKindDefault) {
        if (OwnerFile != nullptr)
            OwnerFile->GetHost(out);
        return;
    }
    out.AssignText(UsesDevelopment() ? Reference.Host : Reference.DeploymentHost);
}

void TSourceSpecification::GetUserName(CText& out) const
{
    if (Reference.Kind == kSourceKindDefault) {
        if (OwnerFile != nullptr)
            OwnerFile->GetUserName(out);
        return;
    }
    out.AssignText(UsesDevelopment() ? Reference.UserName : Reference.DeploymentUserName);
}

void TSourceSpecification::GetPassword(CText& out) const
{
    if (Reference.Kind == kSourceKindDefault) {
        if (OwnerFile != nullptr)
            OwnerFile->GetPassword(out);
        return;
    }
    out.AssignText(UsesDevelopment() ? Reference.Password : Reference.DeploymentPassword);
}

// Unlike the host and login getters this does not consult UsesDevelopment: the reference's
// Database is returned in both modes, and the deployment database has its own getter.
void TSourceSpecification::GetDatabase(CText& out) const
{
    if (Reference.Kind != kSourceKindDefault)
        out.AssignText(Reference.Database);
    else if (OwnerFile != nullptr)
        OwnerFile->GetDatabase(out);
}

void TSourceSpecification::GetDBMS(CText& out) const
{
    if (Reference.Kind != kSourceKindDefault)
        out.AssignText(Reference.DBMS);
    else if (OwnerFile != nullptr)
        OwnerFile->GetDBMS(out);
}

// The name under which MakeDependency records the data source; an empty one means that no
// dependency is made.
void TSourceSpecification::GetDataSourceKey(CText& out) const
{
    if (Reference.Kind != kSourceKindDefault)
        out.AssignText(Reference.DataSourceName);
    else if (OwnerFile != nullptr)
        OwnerFile->GetDataSourceName(out);
}

// Empty for a 'dflt' reference, even if DeploymentType holds text. CreateDataSource relies on this
// to keep the resolved kind when there is no type word.
void TSourceSpecification::GetDeploymentTypeName(CText& out) const
{
    if (Reference.Kind == kSourceKindDefault)
        out.Empty();
    else
        out.AssignText(Reference.DeploymentType);
}

void TSourceSpecification::GetDeploymentHost(CText& out) const
{
    if (Reference.Kind == kSourceKindDefault)
        out.Empty();
    else
        out.AssignText(Reference.DeploymentHost);
}

void TSourceSpecification::GetDeploymentDatabase(CText& out) const
{
    if (Reference.Kind == kSourceKindDefault)
        out.Empty();
    else
        out.AssignText(Reference.DeploymentDatabase);
}

// Writes the field that GetEffectiveHost reads in the current mode, without looking at the kind.
// While the kind is 'dflt' the stored value stays hidden behind the file's, until
// GetDataSourceInfo or another change of kind brings it out.
void TSourceSpecification::SetEffectiveHost(const CText& text)
{
    (UsesDevelopment() ? Reference.Host : Reference.DeploymentHost).AssignText(text);
}

// Follows the same development switch as GetUserName, so a value set in one mode is not returned
// after switching to the other.
void TSourceSpecification::SetUserName(const CText& text)
{
    if (UsesDevelopment())
        Reference.SetUserName(text);
    else
        Reference.SetDeploymentUserName(text);
}

void TSourceSpecification::SetPassword(const CText& text)
{
    if (UsesDevelopment())
        Reference.SetPassword(text);
    else
        Reference.SetDeploymentPassword(text);
}

// ---- Connections ----------------------------------------------------------

TDataSource* TSourceSpecification::CreateDataSource(TQueryThread* thread)
{
    // The thread is needed both for the new connection and for reporting errors, so without one
    // the result is null and nothing is reported.
    if (thread == nullptr)
        return nullptr;
    CText user, password, host;
    GetUserName(user);
    GetPassword(password);
    GetEffectiveHost(host);
    const bool passThrough = IsPassThroughOn(thread);
    // The tags are expanded before the connection is built, because it receives finished texts.
    // With the switch off, the user name, password and host are handed over exactly as stored.
    if (passThrough) {
        Expand(thread, user);
        Expand(thread, password);
        Expand(thread, host);
    }
    CText database;
    GetDatabase(database);

    // In development mode this resolved kind is final. In deployment mode a type word overrides
    // it, so an action whose own kind is ODBC can still connect through Oracle when its deployment
    // type names that.
    uint32_t kind = GetDataSourceKind(true);
    if (!UsesDevelopment()) {
        CText type;
        GetDeploymentTypeName(type);
        if (passThrough)
            Expand(thread, type);
        // Without a type word the deployment data source is of the
        // reference's own kind.
        if (!type.IsEmpty())
            kind = SourceKindFromTypeName(type, false);
    }

    switch (kind) {
    case kSourceKindOdbc:
    // Both kinds are served by the same connection class, which fits KindServes letting an 'mvql'
    // action take an 'odbc' connection.
    case kSourceKindMvql: {
        auto* source = new (std::nothrow)
            TODBCDataSource(thread, host.GetString(), database.GetString());
        // A failed nothrow allocation leaves source null, so the login is set only on a real
        // object and the caller must be ready for a null result.
        if (source != nullptr)
            source->SetLogin(user, password);
        return source;
    }
    case kSourceKindOracle: {
        auto* source = new (std::nothrow)
            TOCIDataSource(thread, host.GetString(), database.GetString());
        if (source != nullptr)
            source->SetLogin(user, password);
        return source;
    }
    // Zero means no kind is known at all, which gets its own error, apart from a known kind that
    // has no connection class here.
    case 0:
        thread->ReportError(errnum::kDataSourceRequired);
        return nullptr;
    default: {
        CText detail("This server does not connect to data sources of type ");
        const char* name = SourceKindTypeName(kind);
        // A kind without a type name is shown by its code instead, so the message still identifies
        // what was asked for.
        detail.AppendText(name != nullptr ? CText(name) : TypeCodeText(kind));
        detail.AppendChar('.');
        thread->ReportError(errnum::kDataSourceMissing, &detail);
        return nullptr;
    }
    }
}

namespace {

// The kind test shared by matching and accepting: the connection has the
// action's resolved kind ('mvql' also takes 'odbc'), and a FileMaker
// connection's host is the action's database.
bool KindServes(const TSourceSpecification& action, TDataSource& connection) REQUIRES(GetGlobalLock())
{
    // The exception works one way only: an 'mvql' action accepts an 'odbc' connection, but an
    // 'odbc' action refuses an 'mvql' one.
    const uint32_t kind = action.GetDataSourceKind(true);
    const uint32_t have = connection.GetKindCode();
    if (have != kind && !(kind == kSourceKindMvql && have == kSourceKindOdbc))
        return false;
    if (have == kSourceKindFileMaker) {
        CText host, database;
        connection.GetExpandedHost(host);
        action.GetDatabase(database);
        if (!host.IsEqualText(database))
            return false;
    }
    return true;
}

}  // namespace

// The looser of the two tests: kind and host must agree, but the login is not compared. Use
// AcceptsDataSource when the connection must also be logged in as this action's user.
bool TSourceSpecification::MatchesDataSource(TDataSource* connection, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (connection == nullptr || !KindServes(*this, *connection))
        return false;
    CText name, host;
    connection->GetExpandedName(name);
    GetEffectiveHost(host);
    Expand(thread, host);
    return name.IsEqualText(host);
}

// Adds the login to the tests made by MatchesDataSource. A false result only means that this
// connection does not fit; no error is reported.
bool TSourceSpecification::AcceptsDataSource(TDataSource* connection, TQueryThread* thread)
{
    if (connection == nullptr || !KindServes(*this, *connection))
        return false;
    CText host, name, connectionUser, connectionPassword;
    GetEffectiveHost(host);
    Expand(thread, host);
    connection->GetExpandedName(name);
    connection->GetLogin(connectionUser, connectionPassword);

    CText user, password;
    GetUserName(user);
    GetPassword(password);
    // The originals are kept beside the expanded copies, since a difference between them is what
    // reveals a tag. A user stored as plain "guest" expands to itself and needs no pass-through;
    // one whose expansion gives other bytes does.
    CText expandedUser(user), expandedPassword(password);
    Expand(thread, expandedUser);
    Expand(thread, expandedPassword);
    // A login made of meta tags may only be used while pass-through logins
    // are allowed.
    if ((!SameBytes(expandedUser, user) || !SameBytes(expandedPassword, password)) &&
        !IsPassThroughOn(thread))
        return false;
    // Logins compare exactly: a connection logged in with one password must
    // not serve a request that gave another spelling of it.
    const bool sameName = name.IsEqualText(host);
    const bool sameUser = SameBytes(expandedUser, connectionUser);
    // Compared without stopping at the first difference, so the time taken does not tell how much
    // of a password was right. The result is computed before the final test, whether or not the
    // names agreed.
    const bool samePassword = EqualInConstantTime(expandedPassword.GetString(), expandedPassword.GetCharCount(),
                            connectionPassword.GetString(), connectionPassword.GetCharCount());
    return sameName && sameUser && samePassword;
}

// Points an existing connection at this action's database. A nonzero result from UseHost is
// reported with the database name as detail; without a thread it is dropped, and the caller gets
// no result either way.
void TSourceSpecification::AttachDataSource(TDataSource* connection, TQueryThread* thread)
{
    if (connection == nullptr)
        return;
    CText database;
    GetDatabase(database);
    const int16_t result = connection->UseHost(database);
    if (result != 0 && thread != nullptr)
        thread->ReportError(result, &database);
}

void TSourceSpecification::Describe(CText& kind, CText& detail) const
{
    kind = "[Data Source] ";
    detail.Empty();
}

// Not a plain getter: for a 'dflt' reference with a file it changes the action, turning inherited
// values into its own. Values that are empty in the file leave the reference's fields alone. The
// pointer leads into this object, so it must not be freed or kept beyond the object's life.
DataSourceRef* TSourceSpecification::GetDataSourceInfo()
{
    if (Reference.Kind == kSourceKindDefault && OwnerFile != nullptr) {
        CText value;
        OwnerFile->GetUserName(value);
        // The setters write to the development or deployment side according to the current mode,
        // so only that side's login and host are filled from the file.
        if (!value.IsEmpty())
            SetUserName(value);
        OwnerFile->GetPassword(value);
        if (!value.IsEmpty())
            SetPassword(value);
        OwnerFile->GetDatabase(value);
        if (!value.IsEmpty())
            SetDatabase(value);
        OwnerFile->GetHost(value);
        if (!value.IsEmpty())
            SetEffectiveHost(value);
        OwnerFile->GetDBMS(value);
        if (!value.IsEmpty())
            SetDBMS(value);
        // The kind must still be 'dflt' at this point, since only then does GetDataSourceKind ask
        // the file. Afterwards the getters read the copied values, and a later call copies nothing
        // more unless the file's own type is 'dflt' too.
        Reference.Kind = GetDataSourceKind(true);
    }
    return &Reference;
}

// ---- Properties -----------------------------------------------------------

int32_t TSourceSpecification::NextProperty(int32_t& id, int32_t& index)
{
    // The data-source texts stand between the comments and the outputs.
    if (id == kPropertyComments) {
        id = kPropertyDeploymentType;
    } else if (id >= kPropertyDeploymentType && id < kPropertyPassword) {
        // Stepping by one needs the property numbers from deployment type to password to be
        // consecutive. A new data-source property must go inside that run and be added to
        // GetProperty and SetProperty as well.
        ++id;
    } else if (id == kPropertyPassword) {
        id = kPropertyResultsOutput;
    } else {
        return TQuerySpecification::NextProperty(id, index);
    }
    // Reached only for steps handled here; each of these properties has a single value, so its
    // index starts and stays at 0. The base class manages index for its own properties.
    index = 0;
    return kPropertyOk;
}

bool TSourceSpecification::IsValidProperty(int32_t id, int32_t index) const
{
    return (id >= kPropertyDeploymentType && id <= kPropertyPassword) ||
           TQuerySpecification::IsValidProperty(id, index);
}

// Returns effective values, so for a 'dflt' reference the user name and password come from the
// file while the three deployment texts read as empty.
int32_t TSourceSpecification::GetProperty(CText& text, int32_t id, int32_t index) const
{
    switch (id) {
    case kPropertyDeploymentType: GetDeploymentTypeName(text); return kPropertyOk;
    case kPropertyDeploymentHost: GetDeploymentHost(text); return kPropertyOk;
    case kPropertyDeploymentDatabase: GetDeploymentDatabase(text); return kPropertyOk;
    case kPropertyUserName: GetUserName(text); return kPropertyOk;
    case kPropertyPassword: GetPassword(text); return kPropertyOk;
    default: return TQuerySpecification::GetProperty(text, id, index);
    }
}

int32_t TSourceSpecification::SetProperty(const CText* text, int32_t id, int32_t index)
{
    if (id < kPropertyDeploymentType || id > kPropertyPassword)
        return TQuerySpecification::SetProperty(text, id, index);
    // A null text is accepted as a request that changes nothing; an empty text, by contrast, is
    // passed on to the setter.
    if (text == nullptr)
        return kPropertyOk;
    switch (id) {
    case kPropertyDeploymentType: SetDeploymentTypeName(*text); break;
    case kPropertyDeploymentHost: SetDeploymentHost(*text); break;
    case kPropertyDeploymentDatabase: SetDeploymentDatabase(*text); break;
    case kPropertyUserName: SetUserName(*text); break;
    // The range test above lets only data-source properties through, so what remains here is the
    // password.
    default: SetPassword(*text); break;
    }
    return kPropertyOk;
}

// ---- Dependencies ---------------------------------------------------------

namespace {

// The action's dependency (one reference, the caller's), or null.
TDataSourceDependency* MakeDependency(const TSourceSpecification& action)
{
    const uint32_t kind = action.GetDataSourceKind(true);
    CText key;
    action.GetDataSourceKey(key);
    // Without a resolved kind or a name there is nothing to identify the source by, so both
    // callers treat null as no dependency and return 0.
    if (kind == kSourceKindDefault || key.IsEmpty())
        return nullptr;
    return new (std::nothrow) TDataSourceDependency(kind, key);
}

}  // namespace

uint32_t TSourceSpecification::AddDependencies(TDependencySet& set)
{
    TDataSourceDependency* dependency = MakeDependency(*this);
    if (dependency == nullptr)
        return 0;
    set.Insert(dependency);
    // Gives back the reference received from MakeDependency once the set has been handed the
    // object. Nothing here may touch dependency after this.
    dependency->ReleaseReference();
    return 1;
}

uint32_t TSourceSpecification::AddDependenciesCounted(TDependencyList& list)
{
    TDataSourceDependency* dependency = MakeDependency(*this);
    if (dependency == nullptr)
        return 0;
    // On success the reference passes to the list and is not released here. On failure it is still
    // this method's, so it is released below and 0 is returned.
    if (AddDependencyToList(list, dependency) != 0)
        return 1;
    dependency->ReleaseReference();
    return 0;
}

// ---- Legacy record arrays -------------------------------------------------

void TSourceSpecification::SwapLegacyRecord(uint32_t, void*) {}

// The item is a big-endian count followed by equally sized records. They are appended to what
// array already holds, and those added before a failure stay in it.
int16_t TSourceSpecification::ReadLegacyArray(TDiskFile* stream, uint32_t offset,
                                              uint32_t length, uint32_t tag, uint32_t recordSize,
                                              CDynamicArray* array)
{
    if (stream == nullptr || array == nullptr)
        return kDiskFileFailure;
    // The first four bytes hold the count, so a shorter item cannot be read. Checking the range
    // against the stream first keeps a bad offset or length from reaching ReadData.
    if (length < 4 || !FitsInStream(stream, offset, length))
        return kDiskFileFailure;
    CData bytes;
    int16_t status = stream->ReadData(tag, offset, length, &bytes);
    if (status != kDiskFileOk)
        return status;
    const auto* item = reinterpret_cast<const unsigned char*>(bytes.GetBuffer());
    const uint32_t count = GetBigEndian(item);
    // An empty array is valid and succeeds with nothing appended. Leaving here also keeps the
    // division below from dividing by zero.
    if (count < 1)
        return kDiskFileOk;
    // The record size is not stored but derived: length 1052 with count 2 gives (1052 - 4) / 2 =
    // 524. A length of 104 claiming 300 records gives 0 and is refused. Rounding down keeps count
    // times storedSize within the item, and leftover bytes are ignored.
    const uint32_t storedSize = (length - 4) / count;
    // A count the item cannot hold would make records out of nothing.
    if (storedSize == 0 || recordSize == 0)
        return kDiskFileFailure;
    std::vector<unsigned char> record(recordSize);
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* stored = item + 4 + static_cast<size_t>(i) * storedSize;
        if (storedSize != recordSize) {
            // The buffer is reused, so it is cleared each round; otherwise fields that the
            // conversion leaves unset would show the previous record's values.
            std::fill(record.begin(), record.end(), 0);
            ConvertLegacyRecord(tag, storedSize, stored, recordSize, record.data());
        } else {
            std::memcpy(record.data(), stored, recordSize);
        }
        // Comes after any conversion, so ConvertLegacyRecord sees the numbers in their stored byte
        // order and the array receives them swapped.
        SwapLegacyRecord(tag, record.data());
        if (array->Append(record.data()) < 0)
            return kDiskFileFailure;
    }
    return kDiskFileOk;
}

int16_t TSourceSpecification::WriteLegacyArray(TDiskFile* stream, uint32_t offset,
                                               uint32_t& length, uint32_t tag,
                                               uint32_t recordSize, const CDynamicArray* array)
{
    // Set before any check, so a caller that gets a failure sees a length of 0 rather than an old
    // value.
    length = 0;
    if (stream == nullptr || array == nullptr)
        return kDiskFileFailure;
    const uint32_t count = array->GetCount();
    uint32_t written = 0;
    stream->WriteLong(tag, offset, &written, &count);
    // The first record follows directly after the count, at the distance WriteLong reported.
    uint32_t at = offset + written;
    std::vector<unsigned char> image(recordSize > kColumnImageSize ? recordSize : kColumnImageSize);
    for (uint32_t i = 0; i < count; ++i) {
        const auto* record = static_cast<const unsigned char*>(array->ElementAt(i));
        if (record == nullptr)
            break;
        uint32_t size = recordSize;
        // MakeColumnImage orders the numbers itself, so SwapLegacyRecord is not called on this
        // path. The size test keeps it from reading beyond a shorter record, and bytes past 524
        // are not written.
        if (tag == kTagColumns && recordSize >= kColumnImageSize) {
            MakeColumnImage(record, image.data());
            size = kColumnImageSize;
        } else {
            // Swapped in a copy, so the array itself is never changed.
            std::memcpy(image.data(), record, recordSize);
            SwapLegacyRecord(tag, image.data());
            // The last two bytes of a join record stay in memory only: a 100-byte record is stored
            // as 98. On reading, the sizes then differ, so the record goes through
            // ConvertLegacyRecord.
            if (tag == kTagJoins && recordSize >= 2)
                size = recordSize - 2;
        }
        stream->SeekAndWrite(tag, at, size, image.data());
        at += size;
    }
    // Covers the count and the sizes actually used, not recordSize times count: two 100-byte joins
    // after a 4-byte count give 4 + 2 * 98 = 200.
    length = at - offset;
    return kDiskFileOk;
}
