/*
 * Checks the attribute objects that can be attached to a variable: a plain base kind and two kinds
 * that carry data, cookie parts and an expiry URL. Objects are handled through the base class, so
 * the tests copy them with Clone, CreateNew and Assign and then cast back to read what travelled.
 * Cookie copies must behave as independent values even while they share their parts. The last test
 * sends the three kinds through a block file and back, to show that they add no bytes to a dump.
 */
#include "variables/VariableAttributes.h"
#include "variables/VariableDump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string Text(const Strings& s)
{
    return s.GetString();
}

TEST(VariableAttributesKinds, KindCreateNewAndCloneOfEachClass)
{
    VariableAttributes plain;
    CookieVariableAttributes cookie;
    TCreateObjectVariableInfo object;
    const struct {
        const VariableAttributes* attributes;
        uint32_t kind;
    } cases[] = {{&plain, 0}, {&cookie, 1}, {&object, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.kind, c.attributes->GetKind());
        // Both calls return a new object that the caller owns, hence the unique_ptr. They go
        // through the base pointer, so a class that merely inherited CreateNew would hand back a
        // base object of kind 0 and fail below.
        std::unique_ptr<VariableAttributes> made(c.attributes->CreateNew());
        std::unique_ptr<VariableAttributes> clone(c.attributes->Clone());
        ASSERT_NE(nullptr, made);
        ASSERT_NE(nullptr, clone);
        EXPECT_EQ(c.kind, made->GetKind());
        EXPECT_EQ(c.kind, clone->GetKind());
        EXPECT_NE(c.attributes, clone.get());
    }
}

TEST(VariableAttributesCookie, MissingPartsReadEmptyAndSecureFalse)
{
    CookieVariableAttributes cookie;
    EXPECT_EQ("", Text(cookie.GetExpires()));
    EXPECT_EQ("", Text(cookie.GetPath()));
    EXPECT_EQ("", Text(cookie.GetDomain()));
    EXPECT_FALSE(cookie.GetSecure());
    // A clone of parts that were never set reads the same.
    CookieVariableAttributes fresh;
    std::unique_ptr<VariableAttributes> clone(fresh.Clone());
    auto* copy = static_cast<CookieVariableAttributes*>(clone.get());
    EXPECT_FALSE(copy->GetSecure());
    EXPECT_EQ("", Text(copy->GetPath()));
}

TEST(VariableAttributesCookie, ClonesShareUntilOneChanges)
{
    CookieVariableAttributes source;
    source.SetExpires("Fri, 01 Jan 2027 00:00:00 GMT");
    source.SetPath("/shop");
    source.SetDomain("example.test");
    source.SetSecure(true);

    std::unique_ptr<VariableAttributes> clone(source.Clone());
    auto* copy = static_cast<CookieVariableAttributes*>(clone.get());
    // Path and secure change only in the copy: the source must keep "/shop" and true, while the
    // untouched domain must still read the same in both.
    copy->SetPath("/other");
    copy->SetSecure(false);
    EXPECT_EQ("/shop", Text(source.GetPath()));
    EXPECT_TRUE(source.GetSecure());
    EXPECT_EQ("/other", Text(copy->GetPath()));
    EXPECT_FALSE(copy->GetSecure());
    EXPECT_EQ("example.test", Text(copy->GetDomain()));

    // And the other way round: the source's later change stays its own.
    source.SetDomain("changed.test");
    EXPECT_EQ("example.test", Text(copy->GetDomain()));

    // The clone outlives its source.
    std::unique_ptr<CookieVariableAttributes> shortLived(new CookieVariableAttributes(*copy));
    // The pointer named copy refers to the object destroyed here, so only shortLived may be read
    // from now on. It was built from that object and must keep the parts alive by itself.
    clone.reset();
    EXPECT_EQ("/other", Text(shortLived->GetPath()));
}

TEST(VariableAttributesCookie, AssignTakesOnlyCookieParts)
{
    CookieVariableAttributes target;
    target.SetPath("/mine");

    VariableAttributes plain;
    // A source of another kind has no cookie parts to give, so the call must leave the path as it
    // is instead of clearing it.
    target.Assign(plain);
    EXPECT_EQ("/mine", Text(target.GetPath()));
    TCreateObjectVariableInfo object;
    target.Assign(object);
    EXPECT_EQ("/mine", Text(target.GetPath()));
    // Self-assignment must not release the parts before taking them over.
    target.Assign(target);
    EXPECT_EQ("/mine", Text(target.GetPath()));

    CookieVariableAttributes source;
    source.SetPath("/theirs");
    source.SetSecure(true);
    target.Assign(source);
    EXPECT_EQ("/theirs", Text(target.GetPath()));
    EXPECT_TRUE(target.GetSecure());
    EXPECT_EQ("", Text(target.GetDomain()));

    // Shared after the assignment, private again after a change.
    target.SetPath("/changed");
    EXPECT_EQ("/theirs", Text(source.GetPath()));
}

TEST(VariableAttributesObject, ExpiryUrlTravelsWithCloneAndAssign)
{
    TCreateObjectVariableInfo info;
    info.ExpiryUrl = "http://localhost/expired";
    std::unique_ptr<VariableAttributes> clone(info.Clone());
    EXPECT_STREQ("http://localhost/expired",
                 static_cast<TCreateObjectVariableInfo*>(clone.get())->ExpiryUrl.GetString());

    // CreateNew keeps the kind but not the values, unlike Clone, so the URL starts empty and the
    // later Assign has something to prove.
    std::unique_ptr<VariableAttributes> made(info.CreateNew());
    auto* fresh = static_cast<TCreateObjectVariableInfo*>(made.get());
    EXPECT_TRUE(fresh->ExpiryUrl.IsEmpty());

    CookieVariableAttributes cookie;
    fresh->Assign(cookie);
    EXPECT_TRUE(fresh->ExpiryUrl.IsEmpty());
    fresh->Assign(info);
    EXPECT_STREQ("http://localhost/expired", fresh->ExpiryUrl.GetString());
}

TEST(VariableAttributesDump, NoKindWritesOrReadsAnything)
{
    VariableAttributes plain;
    CookieVariableAttributes cookie;
    cookie.SetPath("/p");
    TCreateObjectVariableInfo object;
    object.ExpiryUrl = "http://localhost/x";
    VariableAttributes* all[] = {&plain, &cookie, &object};

    std::FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    {
        BlockFile out(file, false);
        // The two marker lines stand directly around the attribute writes. If a kind wrote even
        // one byte, the second ReadField below would meet that byte instead of B.
        out.WriteBytes("A\n", 2);
        for (VariableAttributes* attributes : all)
            attributes->WriteToDump(out);
        out.WriteBytes("B\n", 2);
        out.FlushBlock();
    }
    // Going from writing to reading on one stream needs a reposition in between; this one also
    // returns to the first block.
    std::rewind(file);
    {
        BlockFile in(file, false);
        char field[8];
        ASSERT_EQ(1, in.ReadField(field, '\n', 4));
        EXPECT_STREQ("A", field);
        for (VariableAttributes* attributes : all)
            EXPECT_TRUE(attributes->ReadFromDump(in));
        ASSERT_EQ(1, in.ReadField(field, '\n', 4));
        EXPECT_STREQ("B", field);
    }
    std::fclose(file);
}

}  // namespace
