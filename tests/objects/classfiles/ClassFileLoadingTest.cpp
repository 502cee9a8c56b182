// Loading classes: the candidate files of both loaders, in order, and what
// a bound handler keeps of the file it found.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ClassFileFixture.h"
#include "appfiles/ClassDef.h"
#include "objects/classfiles/ClassFileLoaders.h"
#include "objects/classfiles/ZCFObject.h"
#include "objects/metaobj/MetaObjectHandler.h"

namespace zcftest {
namespace {

using MetaObj::kStatusBadState;
using MetaObj::kStatusNotFound;
using MetaObj::kStatusOk;

class ClassFileLoading : public ClassFileFixture {
protected:
    // A subdirectory of the temporary directory, with its "/".
    std::string Dir(const std::string& name)
    {
        std::filesystem::create_directories(dir.Path() / name);
        return Path(name) + "/";
    }
};

TEST_F(ClassFileLoading, OffRequestsTheDevelopmentPathComesFirstThenTheSearchPaths)
{
    const std::string dev = Dir("dev"), a = Dir("a"), b = Dir("b");
    WriteClassFile(a + "Cart.zcf", {Class("Other"), Class("Basket")});
    WriteClassFile(b + "Cart.zcf", {Class("Cart", {"Add"})});
    // The first search path lacks its "/": the loader adds it.
    SetClassSearchPaths({a.substr(0, a.size() - 1), b});

    const struct {
        const char* attributes;
        const char* devFileClass;  // a class file in dev holding this class, or none
        MetaObj::Status status;
        std::string directory;
        const char* className;
    } cases[] = {
        // Missing from the first file, found in the later one.
        {"?Class=cart", nullptr, kStatusOk, b, "Cart"},
        // Without "Class" the first file found names the class.
        {"", nullptr, kStatusOk, a, "Other"},
        {"?Class=Basket", nullptr, kStatusOk, a, "Basket"},
        // The development path is tried before the search paths.
        {"?Class=Cart?DevPath=", "Cart", kStatusOk, dev, "Cart"},
        // A development path without the class falls back to them.
        {"?Class=Cart?DevPath=", "Else", kStatusOk, b, "Cart"},
        {"?Class=Nowhere", nullptr, kStatusNotFound, "", nullptr},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(dev + "Cart.zcf");
        if (c.devFileClass != nullptr)
            WriteClassFile(dev + "Cart.zcf", {Class(c.devFileClass)});
        std::string identity = std::string("ZCF://Cart.zcf") + c.attributes;
        if (identity.find("DevPath=") != std::string::npos)
            identity += dev.substr(0, dev.size() - 1);
        SCOPED_TRACE(identity);

        TZCFObject object;
        EXPECT_EQ(c.status, object.BindClass(identity.c_str()));
        if (c.status != kStatusOk) {
            // Nothing stays loaded or bound.
            EXPECT_EQ(TZCFObject::kUnbound, object.GetState());
            EXPECT_EQ(nullptr, object.GetClassFile());
            EXPECT_EQ("", Str(object.GetClassFileName()));
            continue;
        }
        EXPECT_EQ(TZCFObject::kClassBound, object.GetState());
        ASSERT_NE(nullptr, object.GetClass());
        EXPECT_EQ(c.className, Str(object.GetClass()->Name));
        EXPECT_EQ(c.directory + "Cart.zcf", Str(object.GetClassFileName()));
        EXPECT_EQ(c.directory, Str(object.GetClassFileDirectory()));
        // A bound handler loads no second class.
        EXPECT_EQ(kStatusBadState, object.LoadClass());
        EXPECT_EQ(kStatusOk, object.UnbindClass());
        EXPECT_EQ(nullptr, object.GetClassFile());
    }
}

TEST_F(ClassFileLoading, OffRequestsThereIsNoCandidateWithoutADirectory)
{
    // The file lies in the working directory of no one: only the search
    // paths and the development path are tried.
    const std::string a = Dir("a");
    WriteClassFile(Path("Cart.zcf"), {Class("Cart")});
    SetClassSearchPaths({a});
    TZCFObject object;
    EXPECT_EQ(kStatusNotFound, object.BindClass(("ZCF://" + Path("Cart.zcf")).c_str()));

    // An unreadable file is skipped like a missing one.
    WriteClassFile(a + "Cart.zcf", {Class("Cart")});
    dir.Write("b/Cart.zcf", "<?xml version=\"1.0\"?><ZCF");
    SetClassSearchPaths({Path("b"), a});
    EXPECT_EQ(kStatusOk, object.BindClass("ZCF://Cart.zcf?Class=Cart"));
    EXPECT_EQ(a + "Cart.zcf", Str(object.GetClassFileName()));
}

TEST_F(ClassFileLoading, OnRequestsTheSearchPathPiecesComeFirstThenTheFileNameAlone)
{
    Dir("a");
    Dir("b");
    WriteClassFile(Path("a/Cart.zcf"), {Class("Other")});
    WriteClassFile(Path("Cart.zcf"), {Class("Cart", {"Add", "Clear"})});
    PutSystem("ZCFSearchPath", "a/;;b/");
    PutSystem("logToResults", "true");
    app.loggingLevel = 2;

    request.RunSteps([&] {
        // Only the server's setting counts, never a page's variable of that
        // name; empty pieces are dropped.
        app.SetVariableText(&request, CText("ZCFSearchPath"), CText("local"), CText("not/used/"));
        TZCFObject object;
        EXPECT_EQ(kStatusOk, object.BindClass("ZCF://Cart.zcf?Class=Cart"));
        EXPECT_EQ("/Cart.zcf", Str(object.GetClassFileName()));
        EXPECT_EQ("/", Str(object.GetClassFileDirectory()));
        ASSERT_NE(nullptr, object.GetClass());
        EXPECT_EQ(2u, object.GetObjectFlags());
        // b/Cart.zcf does not exist: skipped without an error.
        EXPECT_EQ(0u, request.GetErrorCount());
        object.UnbindClass();
    });
    const std::string rows = Str(request.debugText);
    const size_t first = rows.find("Looking for class Cart in a/Cart.zcf");
    const size_t second = rows.find("Looking for class Cart in b/Cart.zcf");
    const size_t third = rows.find("Looking for class Cart in Cart.zcf");
    ASSERT_NE(std::string::npos, first) << rows;
    ASSERT_NE(std::string::npos, second) << rows;
    ASSERT_NE(std::string::npos, third) << rows;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_EQ(std::string::npos, rows.find("not/used"));
}

TEST_F(ClassFileLoading, OnRequestsEachCandidateHasItsTagsExpandedAfterItsTraceRow)
{
    Dir("shop");
    WriteClassFile(Path("shop/Cart.zcf"), {Class("Cart")});
    PutSystem("ZCFSearchPath", "<@VAR NAME=where SCOPE=local>/");
    PutSystem("logToResults", "true");
    app.loggingLevel = 2;

    request.RunSteps([&] {
        app.SetVariableText(&request, CText("where"), CText("local"), CText("shop"));
        TZCFObject object;
        EXPECT_EQ(kStatusOk, object.BindClass("ZCF://Cart.zcf"));
        EXPECT_EQ("/shop/Cart.zcf", Str(object.GetClassFileName()));
        EXPECT_EQ("/shop", Str(object.GetClassFileDirectory()));
        // The last candidate is the file name alone, which does not exist.
        TZCFObject missing;
        EXPECT_EQ(kStatusNotFound, missing.BindClass("ZCF://Nothing.zcf"));
        EXPECT_EQ(0u, request.GetErrorCount());
    });
    const std::string rows = Str(request.debugText);
    EXPECT_NE(std::string::npos, rows.find("Looking for class  in &lt;@VAR NAME=where SCOPE=local&gt;/Cart.zcf"))
        << rows;
}

}  // namespace
}  // namespace zcftest
