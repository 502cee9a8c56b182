// The class-file handler as the framework sees it: its built-in
// registration, its entry points and its description with the class-file
// listing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ClassFileFixture.h"
#include "objects/classfiles/ZCFObject.h"
#include "objects/classfiles/ZCFObjectInfo.h"
#include "objects/metaobj/HandlerRegistration.h"

namespace zcftest {
namespace {

using namespace MetaObj;

class ClassFileHandler : public ClassFileFixture {};

TEST_F(ClassFileHandler, TheServerObjectRegistersTheBuiltInHandler)
{
    CStaticRegistrationInfo record;
    ASSERT_TRUE(FindStaticRegistration("ZCF", record));
    EXPECT_STREQ("Zarvo Class Files", record.name);
    EXPECT_STREQ("Morvalent Zarvo Class File Handler", record.description);
    EXPECT_EQ(1, record.supportsScanning);
    ASSERT_NE(nullptr, record.getHandlerVersion);
    EXPECT_EQ(0x10000u, record.getHandlerVersion());
    EXPECT_EQ(kHandlerInterfaceVersion, ZCFGetHandlerVersion());

    // A second server object does not fill the table with copies.
    const uint32_t count = StaticHandlers().Count();
    { TQueryApplication second; }
    EXPECT_EQ(count, StaticHandlers().Count());

    // The framework finds the handler by its short name and hands it the
    // process's environment.
    CMetaObjectHandler* handler = LoadHandlerObject("ZCF");
    ASSERT_NE(nullptr, dynamic_cast<TZCFObject*>(handler));
    EXPECT_EQ(TZCFObject::kUnbound, static_cast<TZCFObject*>(handler)->GetState());
    EXPECT_EQ(kStatusReleased, handler->Release());

    CMetaObjectHandlerInfo* info = LoadHandlerInfo("ZCF");
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("Zarvo Class File Handler", info->GetName());
    EXPECT_STREQ("ZCF", info->GetShortName());
    EXPECT_STREQ("Meta object native object handler for Zarvo Class Files", info->GetDescription());
    EXPECT_STREQ(".", info->GetAuxText1());
    EXPECT_EQ(1u, info->GetAuxWord4());
    EXPECT_EQ(0x3005u, info->SupportsFeatures(0xFFFF));
    EXPECT_EQ(0x2000u, info->SupportsFeatures(0x2000));
    info->Destroy();

    // The description a handler object answers is one, shared, its own.
    TZCFObject first, other;
    EXPECT_EQ(first.GetHandlerInfo(), other.GetHandlerInfo());
}

TEST_F(ClassFileHandler, ScanningListsClassFilesOfDirectoriesAndFiles)
{
    std::filesystem::create_directories(dir.Path() / "apps/shop");
    dir.Write("apps/Cart.ZCF", "");
    dir.Write("apps/Cart.xml", "");
    dir.Write("apps/shop/Order.v2.zcf", "");
    dir.Write("single.zcf", "");
    TZCFObjectInfo info;

    const std::string places = dir.File("apps") + ";" + dir.File("missing") + ";;" + dir.File("single.zcf");
    CObjectRecordList* found = nullptr;
    ASSERT_EQ(1u, info.ScanForObjects(places.c_str(), found));
    ASSERT_NE(nullptr, found);
    struct Listed {
        std::string directory, name, identity;
        bool operator==(const Listed&) const = default;
    };
    std::vector<Listed> listed;
    for (CAddObjectInfo* record : *found)
        listed.push_back({record->directory.GetString(), record->name.GetString(),
                          record->identity.GetText().GetString()});
    EXPECT_EQ((std::vector<Listed>{
                  {dir.File("apps"), "Cart", "ZCF://Cart.ZCF"},
                  {dir.File("apps/shop"), "Order.v2", "ZCF://Order.v2.zcf"},
                  {dir.Path().string(), "single", "ZCF://single.zcf"},
              }),
              listed);
    EXPECT_EQ(0u, found->front()->smallIcon);
    info.FreeObjectList(found);

    found = nullptr;
    EXPECT_EQ(0u, info.ScanForObjects("", found));
    EXPECT_EQ(nullptr, found);

    // No dialog can be shown: picking counts as cancelled and lists nothing.
    CObjectRecordList* chosen = new CObjectRecordList;
    EXPECT_EQ(0u, info.BrowseForObject(0, chosen));
    EXPECT_TRUE(chosen->empty());
    info.FreeObjectList(chosen);
    CWideText identity;
    EXPECT_EQ(0u, info.SelectObject(0, identity));
    EXPECT_TRUE(identity.IsEmpty());
}

}  // namespace
}  // namespace zcftest
