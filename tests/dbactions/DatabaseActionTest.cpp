// The database action base: effective values under the development switch
// and 'dflt' resolution, connections made, matched and accepted, the
// properties, the dependency and the legacy record arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "appfiles/Dependency.h"
#include "appfiles/ZarvoFile.h"
#include "base/Arrays.h"
#include "base/DiskFile.h"
#include "base/ErrorNumbers.h"
#include "datasources/OdbcDataSource.h"
#include "dbactions/SourceSpecifications.h"
#include "metatags/TagRequest.h"
#include "support/TempDir.h"

namespace {

using requestfixture::Str;

// An action whose reference has distinct development and deployment values.
void Fill(TSourceSpecification& action, uint32_t kind, uint32_t useDevelopment)
{
    // Apart from the type, each deployment value differs from its development counterpart, so a
    // result shows which half it was taken from.
    DataSourceRef& ref = action.GetReference();
    ref.Kind = kind;
    ref.DataSourceName = "Orders";
    ref.Host = "DevDSN";
    ref.Database = "devdb";
    ref.DBMS = "PostgreSQL";
    ref.UserName = "dev";
    ref.Password = "devpw";
    // An empty deployment type leaves the choice to Kind, so the reference keeps its kind when the
    // switch is cleared.
    ref.DeploymentType = "";
    ref.DeploymentHost = "LiveDSN";
    ref.DeploymentDatabase = "livedb";
    ref.DeploymentUserName = "web";
    ref.DeploymentPassword = "webpw";
    ref.UseDevelopmentDataSource = useDevelopment;
}

// Groups the four values so that one comparison covers them all and a failure shows the whole set.
struct Effective {
    std::string host, user, password, database;
    bool operator==(const Effective&) const = default;
};

// Lets a failed EXPECT_EQ print the values as text; it has to be in the namespace of Effective for
// the test library to find it.
std::ostream& operator<<(std::ostream& out, const Effective& e)
{
    return out << e.host << " " << e.user << " " << e.password << " " << e.database;
}

Effective Read(const TSourceSpecification& action)
{
    // The "-" marks an output that was not touched. A getter with nothing to give leaves it in
    // place, which is different from a getter that sets an empty text.
    CText host("-"), user("-"), password("-"), database("-");
    action.GetEffectiveHost(host);
    action.GetUserName(user);
    action.GetPassword(password);
    action.GetDatabase(database);
    return {Str(host), Str(user), Str(password), Str(database)};
}

TEST(DatabaseAction, EffectiveValuesFollowTheDevelopmentSwitch)
{
    TSearchSpecification action;
    Fill(action, kSourceKindOdbc, 1);
    EXPECT_EQ(Read(action), (Effective{"DevDSN", "dev", "devpw", "devdb"}));
    action.GetReference().UseDevelopmentDataSource = 0;
    // No deployment database at run time.
    EXPECT_EQ(Read(action), (Effective{"LiveDSN", "web", "webpw", "devdb"}));

    // Setters write the field the switch selects.
    action.SetUserName(CText("other"));
    action.SetEffectiveHost(CText("OtherDSN"));
    EXPECT_EQ(Str(action.GetReference().DeploymentUserName), "other");
    EXPECT_EQ(Str(action.GetReference().DeploymentHost), "OtherDSN");
    EXPECT_EQ(Str(action.GetReference().UserName), "dev");
}

TEST(DatabaseAction, DefaultReferenceTakesTheFilesDataSource)
{
    TSearchSpecification action;
    // The action's own host and login are filled in but must not show up: with the default kind
    // they are ignored in favour of the file's.
    Fill(action, kSourceKindDefault, 1);
    // No file: nothing to take, the kind stays 'dflt' and no dependency.
    EXPECT_EQ(Read(action), (Effective{"-", "-", "-", "-"}));
    EXPECT_EQ(action.GetDataSourceKind(true), kSourceKindDefault);
    TDependencyList list;
    EXPECT_EQ(action.AddDependenciesCounted(list), 0u);

    TZarvoFile file(kFileKindApplication);
    file.DefaultDataSourceKind = kSourceKindOdbc;
    file.DataSourceName = "Shop";
    file.Host = "ShopDSN";
    file.UserName = "shop";
    file.Password = "shoppw";
    file.Database = "shopdb";
    action.SetOwnerFile(&file);
    EXPECT_EQ(Read(action), (Effective{"ShopDSN", "shop", "shoppw", "shopdb"}));
    // The argument asks for the default kind to be resolved: false gives the kind as stored, true
    // gives that of the file's data source.
    EXPECT_EQ(action.GetDataSourceKind(false), kSourceKindDefault);
    EXPECT_EQ(action.GetDataSourceKind(true), kSourceKindOdbc);
    CText type("-");
    action.GetDeploymentTypeName(type);
    // The "-" is gone, so this getter does set its output, to an empty text.
    EXPECT_TRUE(type.IsEmpty());

    // Made an own reference once; its name stays the action's.
    DataSourceRef* info = action.GetDataSourceInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Kind, kSourceKindOdbc);
    EXPECT_EQ(Str(info->Host), "ShopDSN");
    EXPECT_EQ(Str(info->UserName), "shop");
    EXPECT_EQ(Str(info->DataSourceName), "Orders");
    // The file is destroyed before the action, being declared later, so the action must let go of
    // it. It also proves the copy: the password is still the file's once the file is detached.
    action.SetOwnerFile(nullptr);
    EXPECT_EQ(Read(action).password, "shoppw");
}

TEST(DatabaseAction, PropertiesVisitTheDataSourceTextsBetweenCommentsAndOutputs)
{
    // The data-source part alone: the Search family adds its own ids after it.
    TSourceSpecification action(kActionDelete);
    Fill(action, kSourceKindOdbc, 0);
    action.GetReference().DeploymentType = "ODBC";
    std::vector<int32_t> ids;
    int32_t id = 0, index = 0;
    // The id and index together hold the position of the walk; NextProperty continues from the
    // values the previous call left in them.
    for (int32_t r = action.FirstProperty(id, index); r == kPropertyOk;
         r = action.NextProperty(id, index))
        ids.push_back(id);
    // The data source ids 20 to 24 come between 2 and 3, so the walk is not in numerical order.
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 20, 21, 22, 23, 24, 3, 4, 5}));
    EXPECT_TRUE(action.IsValidProperty(22, 0));
    EXPECT_FALSE(action.IsValidProperty(25, 0));

    // With the switch off these are the deployment values. Property 22 gives the deployment
    // database "livedb", although GetDatabase returns the development one in the same state.
    const std::pair<int32_t, const char*> values[] = {
        {20, "ODBC"}, {21, "LiveDSN"}, {22, "livedb"}, {23, "web"}, {24, "webpw"}};
    for (const auto& [property, expected] : values) {
        CText text;
        EXPECT_EQ(action.GetProperty(text, property, 0), kPropertyOk);
        EXPECT_EQ(Str(text), expected) << property;
    }
    CText changed("newuser");
    EXPECT_EQ(action.SetProperty(&changed, 23, 0), kPropertyOk);
    // The change went to the deployment user because the switch is off.
    EXPECT_EQ(Str(action.GetReference().DeploymentUserName), "newuser");
    EXPECT_TRUE(action.ErrorOutput.IsEmpty());
    EXPECT_EQ(action.SetProperty(&changed, 30, 0), kPropertyUnknown);
}

TEST(DatabaseAction, CloneAndCompareCarryTheReference)
{
    TSearchSpecification action;
    Fill(action, kSourceKindOdbc, 0);
    // Clone fills the new action passed to it, and the pointer it returns is owned by copy.
    std::unique_ptr<TQuerySpecification> copy(action.Clone(new TSearchSpecification()));
    EXPECT_TRUE(action.IsEqual(*copy));
    // Changes a single deployment field in the copy. The comparison has to notice it, and the
    // original must not share the reference.
    static_cast<TSourceSpecification&>(*copy).GetReference().DeploymentPassword = "x";
    EXPECT_FALSE(action.IsEqual(*copy));
}

TEST(DatabaseAction, DependencyIsCountedOncePerDataSource)
{
    TSearchSpecification first, second;
    Fill(first, kSourceKindOdbc, 1);
    Fill(second, kSourceKindOdbc, 1);
    TDependencyList list;
    // The result is the number of entries added, not the length of the list: the first action adds
    // 1, and the second, which uses the same data source, adds 0.
    EXPECT_EQ(first.AddDependenciesCounted(list), 1u);
    EXPECT_EQ(second.AddDependenciesCounted(list), 0u);
    TDependencySet set;
    EXPECT_EQ(first.AddDependencies(set), 1u);
    EXPECT_EQ(set.GetCount(), 1u);
    // Without a data source name there is nothing to depend on, even though the host and login are
    // still set.
    second.GetReference().DataSourceName = "";
    EXPECT_EQ(second.AddDependencies(set), 0u);
}

class DatabaseActionRequest : public tagrequest::TagRequest {
protected:
    // The connection CreateDataSource made, or null; the errors it reported.
    std::unique_ptr<TDataSource> Create(TSourceSpecification& action)
    {
        // CreateDataSource hands over a plain pointer that the caller must delete; wrapping it at
        // once keeps a failed ASSERT from leaking it.
        return std::unique_ptr<TDataSource>(action.CreateDataSource(&request));
    }
    void PassThrough(const char* value) { PutSystem("passThroughSwitch", value); }
};

TEST_F(DatabaseActionRequest, CreateDataSourceByKind)
{
    struct Case {
        uint32_t kind;
        uint32_t useDevelopment;
        const char* deploymentType;
        int32_t error;          // 0: a connection is made
        const char* name;       // its connection name
        uint32_t madeKind;      // its kind
    };
    // With the switch on, Kind alone decides. With it off, a deployment type takes over in any
    // letter case, so Oracle with "odbc" makes an ODBC connection, and an empty one falls back to
    // Kind. An unusable type name reports kDataSourceRequired; a kind with no connection of its
    // own reports kDataSourceMissing.
    const Case cases[] = {
        {kSourceKindOdbc, 1, "", 0, "DevDSN", kDataSourceOdbc},
        {kSourceKindMvql, 1, "", 0, "DevDSN", kDataSourceOdbc},
        {kSourceKindOdbc, 0, "", 0, "LiveDSN", kDataSourceOdbc},
        {kSourceKindOracle, 0, "odbc", 0, "LiveDSN", kDataSourceOdbc},
        {kSourceKindOracle, 1, "", 0, "DevDSN", kDataSourceOracle},
        {kSourceKindOdbc, 0, "ORACLE", 0, "LiveDSN", kDataSourceOracle},
        {kSourceKindOdbc, 0, "Sybase", errnum::kDataSourceRequired, nullptr, 0},
        {kSourceKindOdbc, 0, "Default", errnum::kDataSourceRequired, nullptr, 0},
        {kSourceKindFileMaker, 1, "", errnum::kDataSourceMissing, nullptr, 0},
        {kSourceKindDam, 1, "", errnum::kDataSourceMissing, nullptr, 0},
        {kSourceKindDefault, 1, "", errnum::kDataSourceMissing, nullptr, 0},
    };
    for (const Case& c : cases) {
        TSearchSpecification action;
        Fill(action, c.kind, c.useDevelopment);
        action.GetReference().DeploymentType = c.deploymentType;
        std::unique_ptr<TDataSource> made = Create(action);
        // Taken in each round, before the checks, so that an error of one case is not counted
        // against the next.
        std::vector<int32_t> errors = TakeErrors(request);
        if (c.error != 0) {
            EXPECT_EQ(made, nullptr) << c.kind;
            // Exactly one error is expected, so a failure that is reported twice is caught as
            // well.
            EXPECT_EQ(errors, std::vector<int32_t>{c.error}) << c.kind;
            continue;
        }
        ASSERT_NE(made, nullptr) << c.kind;
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(made->GetKindCode(), c.madeKind);
        CText name, user, password;
        made->GetExpandedName(name);
        made->GetLogin(user, password);
        // The connection name is the effective host, not the data source name "Orders".
        EXPECT_EQ(Str(name), c.name);
        EXPECT_EQ(Str(user), c.useDevelopment ? "dev" : "web");
        EXPECT_EQ(Str(password), c.useDevelopment ? "devpw" : "webpw");
    }
    TSearchSpecification action;
    Fill(action, kSourceKindOdbc, 1);
    // Without a request there is no connection either; the call returns null.
    EXPECT_EQ(action.CreateDataSource(nullptr), nullptr);
}

TEST_F(DatabaseActionRequest, PassThroughExpandsLoginAndHostOnlyWhenSwitchedOn)
{
    PutLocal("who", "alice");
    PutLocal("dsn", "AliceDSN");
    TSearchSpecification action;
    Fill(action, kSourceKindOdbc, 1);
    action.GetReference().UserName = "<@VAR who>";
    action.GetReference().Host = "<@VAR dsn>";
    // "off" leaves the tag as literal text and "ON" expands it, which also shows that the switch
    // is read in any letter case.
    for (const char* value : {"off", "ON"}) {
        PassThrough(value);
        std::unique_ptr<TDataSource> made = Create(action);
        ASSERT_NE(made, nullptr);
        CText user, password;
        made->GetLogin(user, password);
        const bool on = std::string(value) == "ON";
        EXPECT_EQ(Str(user), on ? "alice" : "<@VAR who>") << value;
    }
}

// The connection already held: name "Sample", logged in as Admin/Secret.
TEST_F(DatabaseActionRequest, AcceptsOnlyTheSameLoginExactly)
{
    // The host of the held connection is given here and its login is set separately below, as the
    // cases vary the two independently.
    TODBCDataSource held(&request, "Sample", "");
    held.SetLogin(CText("Admin"), CText("Secret"));
    PutLocal("user", "Admin");
    PutLocal("goodpw", "Secret");
    PutLocal("wrongcase", "secret");
    struct Case {
        const char* what;
        uint32_t kind;
        const char* host;
        const char* user;
        const char* password;
        const char* passThrough;
        bool matches;
        bool accepts;
    };
    // Matching looks at kind and host only, ignoring the case of the host; accepting also needs a
    // login that is equal to the letter. So "admin" for "Admin" matches but is not accepted. With
    // pass-through on, the tags are expanded before the comparison; with it off, the text of the
    // tag itself is compared and differs.
    const Case cases[] = {
        {"same login, host case ignored", kSourceKindOdbc, "SAMPLE", "Admin", "Secret", "off", true, true},
        {"user name in other case", kSourceKindOdbc, "Sample", "admin", "Secret", "off", true, false},
        {"password in other case", kSourceKindOdbc, "Sample", "Admin", "SECRET", "off", true, false},
        {"other password", kSourceKindOdbc, "Sample", "Admin", "Secret2", "off", true, false},
        {"other host", kSourceKindOdbc, "Other", "Admin", "Secret", "off", false, false},
        {"mvql takes odbc", kSourceKindMvql, "Sample", "Admin", "Secret", "off", true, true},
        {"oracle does not", kSourceKindOracle, "Sample", "Admin", "Secret", "off", false, false},
        {"pass-through login", kSourceKindOdbc, "Sample", "<@VAR user>", "<@VAR goodpw>", "on", true, true},
        {"pass-through, wrong case", kSourceKindOdbc, "Sample", "<@VAR user>", "<@VAR wrongcase>", "on", true, false},
        {"tags while switched off", kSourceKindOdbc, "Sample", "<@VAR user>", "<@VAR goodpw>", "off", true, false},
    };
    for (const Case& c : cases) {
        PassThrough(c.passThrough);
        TSearchSpecification action;
        // The switch is on, so the development host and login replaced below are the ones in
        // effect.
        Fill(action, c.kind, 1);
        action.GetReference().Host = c.host;
        action.GetReference().UserName = c.user;
        action.GetReference().Password = c.password;
        EXPECT_EQ(action.MatchesDataSource(&held, &request), c.matches) << c.what;
        EXPECT_EQ(action.AcceptsDataSource(&held, &request), c.accepts) << c.what;
        EXPECT_FALSE(action.AcceptsDataSource(nullptr, &request)) << c.what;
    }
}

// ---- Legacy record arrays ---------------------------------------------------

constexpr uint32_t kOrderRecord = 384;

// A record of three 128-byte texts.
std::vector<char> OrderRecord(const char* column, const char* table, const char* ascending)
{
    // The record starts out zeroed and each copy stops at 127 bytes, so every text ends in a null
    // and the unused bytes are defined, which the memcmp of whole records relies on.
    std::vector<char> record(kOrderRecord, 0);
    std::strncpy(record.data(), column, 127);
    std::strncpy(record.data() + 128, table, 127);
    std::strncpy(record.data() + 256, ascending, 127);
    return record;
}

// Widens records stored with 32-byte text fields, as older files hold them.
class WideningAction : public TSourceSpecification {
public:
    void ConvertLegacyRecord(uint32_t, uint32_t oldSize, const void* oldItem, uint32_t,
                             void* newItem) override
    {
        ++conversions;
        // The field count follows from the old size: 96 bytes give three fields, moved from
        // offsets 0, 32 and 64 to 0, 128 and 256. Only 32 bytes of each new field are written; the
        // rest stays as the caller prepared it.
        for (uint32_t field = 0; field * 32 < oldSize; ++field)
            std::memcpy(static_cast<char*>(newItem) + field * 128,
                        static_cast<const char*>(oldItem) + field * 32, 32);
    }
    // Counts the call and leaves the bytes alone, so any reordering a test sees in a stored record
    // was not done here.
    void SwapLegacyRecord(uint32_t, void*) override { ++swaps; }
    int conversions = 0;
    int swaps = 0;
};

class LegacyArray : public ::testing::Test {
protected:
    void SetUp() override
    {
        CText name(dir.File("array.bin").c_str());
        ASSERT_EQ(stream.Open(&name, kOpenReadWrite), kDiskFileOk);
    }
    void TearDown() override { stream.Close(); }
    std::string Bytes(uint32_t offset, uint32_t length)
    {
        // The string is given its full length first, because the read writes straight into its
        // buffer.
        std::string bytes(length, '\0');
        EXPECT_EQ(stream.SeekAndRead(0, offset, length, bytes.data()), kDiskFileOk);
        return bytes;
    }
    // Declared before the stream, so the directory is still there when the stream is destroyed.
    testsupport::TempDir dir;
    TDataFile stream;
    WideningAction action;
};

TEST_F(LegacyArray, RoundTripSwapsEveryRecordAndLeavesTheSourceAlone)
{
    CDynamicArray source(kOrderRecord);
    // The record is a temporary that is gone after this statement; the array keeps its own copy,
    // which the memcmp below compares.
    source.Append(OrderRecord("name", "people", "true").data());
    source.Append(OrderRecord("age", "people", "false").data());
    uint32_t length = 0;
    ASSERT_EQ(action.WriteLegacyArray(&stream, 16, length, FourCharCode("ordr"), kOrderRecord,
                                      &source),
              kDiskFileOk);
    // A 4-byte count followed by two records of 384 bytes: 772 in all. The start offset of 16 is
    // not part of it.
    EXPECT_EQ(length, 4 + 2 * kOrderRecord);
    // The count is stored with its high byte first. The length is given explicitly because the
    // text starts with null bytes.
    EXPECT_EQ(Bytes(16, 4), std::string("\0\0\0\2", 4));
    EXPECT_EQ(action.swaps, 2);
    // The records are swapped in a copy on their way out, so the caller's array is unchanged and
    // can still be used after a save.
    EXPECT_EQ(std::memcmp(source.ElementAt(1), OrderRecord("age", "people", "false").data(),
                          kOrderRecord),
              0);

    CDynamicArray read(kOrderRecord);
    ASSERT_EQ(action.ReadLegacyArray(&stream, 16, length, FourCharCode("ordr"), kOrderRecord,
                                     &read),
              kDiskFileOk);
    ASSERT_EQ(read.GetCount(), 2u);
    // The stored records already have the full 384 bytes, so no conversion is called.
    EXPECT_EQ(action.conversions, 0);
    // Two records swapped when written and two more when read.
    EXPECT_EQ(action.swaps, 4);
    EXPECT_STREQ(static_cast<const char*>(read.ElementAt(1)) + 128, "people");
}

TEST_F(LegacyArray, ShortRecordsAreConvertedAndAnEmptyItemAppendsNothing)
{
    // Count 2, then two records of three 32-byte fields.
    std::string item("\0\0\0\2", 4);
    for (const char* column : {"id", "total"}) {
        std::string old(96, '\0');
        // Replaces as many bytes as it inserts, so the record stays 96 bytes long and the text
        // remains followed by nulls.
        old.replace(0, std::strlen(column), column);
        old.replace(32, 6, "orders");
        item += old;
    }
    item += std::string("\0\0\0\0", 4);  // a second item: count 0
    ASSERT_EQ(stream.SeekAndWrite(0, 0, static_cast<uint32_t>(item.size()), item.data()),
              kDiskFileOk);
    CDynamicArray read(kOrderRecord);
    // The record size comes from the item: 196 bytes less the 4 of the count, divided by 2
    // records, is 96. That differs from the 384 asked for, so each record goes through
    // ConvertLegacyRecord.
    ASSERT_EQ(action.ReadLegacyArray(&stream, 0, 4 + 2 * 96, FourCharCode("ordr"), kOrderRecord,
                                     &read),
              kDiskFileOk);
    ASSERT_EQ(read.GetCount(), 2u);
    EXPECT_EQ(action.conversions, 2);
    EXPECT_STREQ(static_cast<const char*>(read.ElementAt(1)), "total");
    EXPECT_STREQ(static_cast<const char*>(read.ElementAt(1)) + 128, "orders");
    // Reads the item with count 0 into the same array. It must not divide by the count, and it
    // must leave the two records already there.
    ASSERT_EQ(action.ReadLegacyArray(&stream, 4 + 2 * 96, 4, FourCharCode("ordr"), kOrderRecord,
                                     &read),
              kDiskFileOk);
    EXPECT_EQ(read.GetCount(), 2u);
}

TEST_F(LegacyArray, CountLargerThanTheItemIsRefused)
{
    const std::string item("\0\0\1\0" "abcd", 8);  // 256 records in 4 bytes
    // The size is passed as 8 because the item contains null bytes and has no usable end mark.
    ASSERT_EQ(stream.SeekAndWrite(0, 0, 8, item.data()), kDiskFileOk);
    CDynamicArray read(kOrderRecord);
    EXPECT_NE(action.ReadLegacyArray(&stream, 0, 8, FourCharCode("ordr"), kOrderRecord, &read),
              kDiskFileOk);
    // The count is refused before anything is added, so a bad item leaves no partial records
    // behind.
    EXPECT_EQ(read.GetCount(), 0u);
}

TEST_F(LegacyArray, ColumnImagesHaveBigEndianNumbersAndJoinsAreTwoBytesShort)
{
    // The 0xEE bytes stand out in the written image if unused memory behind a text gets into the
    // file.
    std::vector<unsigned char> column(524, 0xEE);  // garbage after the texts
    // Six bytes take in the terminating null, which marks where the text ends and the garbage
    // begins.
    std::memcpy(column.data(), "price", 6);
    std::memcpy(column.data() + 128, "items", 6);
    const uint32_t type = FourCharCode("deci");
    const uint32_t columnType = 7;
    std::memcpy(column.data() + 256, &type, 4);
    std::memcpy(column.data() + 264, &columnType, 4);
    // Two empty texts at 268 and 396, each a single null at the start of its 128 bytes; the second
    // one ends at 524, the size of the record.
    std::memcpy(column.data() + 268, "", 1);
    std::memcpy(column.data() + 396, "", 1);
    CDynamicArray columns(524);
    columns.Append(column.data());
    uint32_t length = 0;
    action.WriteLegacyArray(&stream, 0, length, FourCharCode("cols"), 524, &columns);
    ASSERT_EQ(length, 4u + 524);
    std::string image = Bytes(4, 524);
    // The code and the number were placed in the machine's own byte order, yet the file has the
    // high byte first. SwapLegacyRecord does nothing here, so WriteLegacyArray does this by itself
    // for this tag.
    EXPECT_EQ(image.substr(256, 4), "deci");
    EXPECT_EQ(image.substr(264, 4), std::string("\0\0\0\7", 4));
    EXPECT_EQ(image.substr(0, 6), std::string("price\0", 6));
    // Everything behind the null up to the end of the 128-byte field has been cleared: 6 + 122 =
    // 128.
    EXPECT_EQ(image.substr(6, 122), std::string(122, '\0'));

    CDynamicArray joins(648);
    std::vector<char> join(648, 0);
    joins.Append(join.data());
    // Offset 1000 lies well behind the 528 bytes of the column item, so the two do not overlap.
    // The record has 648 bytes in memory but 646 in the file, which makes the item 650 bytes long.
    action.WriteLegacyArray(&stream, 1000, length, FourCharCode("join"), 648, &joins);
    EXPECT_EQ(length, 4u + 646);
}

}  // namespace
