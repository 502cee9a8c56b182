/*
 * Drives the registry store, a text file of keys and values, through RegistryKey objects that work
 * on a file in a temporary directory of the test's own. Several tests write through one key object
 * and read through another, or compare the file's bytes, so that what is checked is what reached
 * the file and not what an object remembers. Methods answer 0 or an errno code, and the tests pin
 * the exact code. ASSERT is used where later steps depend on a call, EXPECT elsewhere. The last
 * test changes ZARVO_HOME, which belongs to the whole process, and so works under a guard that
 * restores it.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "support/TempDir.h"

namespace {

using platform::RegistryKey;
using platform::RegistryType;

const char* const kConfigKey = "SOFTWARE\\Morvalent Software\\Zarvo\\4.0\\Configuration";

class RegistryTest : public ::testing::Test {
protected:
    // Must stay declared before store: members are initialised in this order, and store asks dir
    // for its path.
    testsupport::TempDir dir;
    // Only the path is made here, not the file. FailuresGiveSystemCodes relies on that for its
    // ENOENT on a store that does not exist yet.
    std::string store = dir.File("zvregistry");
};

TEST_F(RegistryTest, ValuesPersistAcrossKeyObjects) {
    {
        // The block destroys this key before the second one is opened, so nothing kept in the
        // object can answer the reads below.
        RegistryKey key(store);
        ASSERT_EQ(0, key.Create(kConfigKey));
        EXPECT_EQ(0, key.WriteText("Path", "/srv/zarvo/etc"));
        // The empty name is a value in its own right. A hand-written store spells it "@", as a
        // later test shows.
        EXPECT_EQ(0, key.WriteText("", "Zarvo_2000_Server"));
        EXPECT_EQ(0, key.WriteText("EventMessageFile", "/usr/bin/zarvo", RegistryType::ExpandText));
        EXPECT_EQ(0, key.WriteDword("TypesSupported", 7));
    }
    RegistryKey again(store);
    // Paths and names compare ignoring case; stray separators do not matter.
    ASSERT_EQ(0, again.Open("\\software\\MORVALENT SOFTWARE\\Zarvo\\\\4.0\\configuration\\"));
    std::string text;
    EXPECT_EQ(0, again.ReadText("path", text));
    EXPECT_EQ("/srv/zarvo/etc", text);
    EXPECT_EQ(0, again.ReadText("", text));
    EXPECT_EQ("Zarvo_2000_Server", text);
    RegistryType type;
    EXPECT_EQ(0, again.ReadType("EventMessageFile", type));
    EXPECT_EQ(RegistryType::ExpandText, type);
    std::uint32_t n = 0;
    EXPECT_EQ(0, again.ReadDword("TypesSupported", n));
    EXPECT_EQ(7u, n);
    // Parents of a created key exist too.
    EXPECT_TRUE(RegistryKey::Exists("SOFTWARE\\Morvalent Software", store));
    EXPECT_FALSE(RegistryKey::Exists("SOFTWARE\\Other", store));
}

TEST_F(RegistryTest, FailuresGiveSystemCodes) {
    RegistryKey key(store);
    std::string text;
    // The order of these checks counts: this one needs a key that was never opened and the next a
    // store with no file, and the Create below ends both states.
    EXPECT_EQ(EBADF, key.ReadText("Path", text));                 // not open
    EXPECT_EQ(ENOENT, key.Open(kConfigKey));                      // no store yet
    // Separators alone leave no key name once stray ones are dropped, so the path itself is
    // invalid rather than missing.
    EXPECT_EQ(EINVAL, key.Open("\\\\"));
    ASSERT_EQ(0, key.Create(kConfigKey));
    EXPECT_EQ(ENOENT, key.ReadText("Path", text));
    ASSERT_EQ(0, key.WriteDword("Count", 6));
    EXPECT_EQ(EINVAL, key.ReadText("Count", text));               // wrong type
    ASSERT_EQ(0, key.WriteText("Path", "x"));
    std::uint32_t n;
    EXPECT_EQ(EINVAL, key.ReadDword("Path", n));
    // WriteText takes the type as an argument but accepts no number type; the text "x" is refused,
    // not converted.
    EXPECT_EQ(EINVAL, key.WriteText("Path", "x", RegistryType::Dword));
    EXPECT_EQ(ENOENT, key.DeleteValue("Missing"));
    EXPECT_EQ(ENOENT, key.DeleteSubKey("Missing"));
}

TEST_F(RegistryTest, DeleteValueAndSubKey) {
    const std::string base = "SOFTWARE\\Morvalent Software\\Zarvo\\4.0\\Server\\Zarvo Manager";
    RegistryKey key(store);
    // Creating the leaf also creates base above it, which is why base can be opened two lines down
    // without a Create of its own.
    ASSERT_EQ(0, key.Create(base + "\\4242"));
    ASSERT_EQ(0, key.Create(base + "\\17\\child"));
    ASSERT_EQ(0, key.Open(base));
    // Names given to DeleteSubKey are relative to the open key, and may run over several levels,
    // as "17\child" does below.
    EXPECT_EQ(0, key.DeleteSubKey("4242"));
    EXPECT_FALSE(RegistryKey::Exists(base + "\\4242", store));
    EXPECT_EQ(ENOTEMPTY, key.DeleteSubKey("17"));                 // still has a subkey
    EXPECT_EQ(0, key.DeleteSubKey("17\\child"));
    EXPECT_EQ(0, key.DeleteSubKey("17"));
    EXPECT_TRUE(RegistryKey::Exists(base, store));                // the open parent stays

    ASSERT_EQ(0, key.WriteText("Name", "v"));
    EXPECT_EQ(0, key.DeleteValue("NAME"));
    std::string text;
    EXPECT_EQ(ENOENT, key.ReadText("Name", text));

    // A key deleted behind an open handle is gone for that handle too.
    RegistryKey child(store);
    ASSERT_EQ(0, child.Create(base + "\\99"));
    ASSERT_EQ(0, key.DeleteSubKey("99"));
    // The write must not bring the deleted key back, so it fails instead of creating "99" again.
    EXPECT_EQ(ENOENT, child.WriteText("x", "y"));
}

TEST_F(RegistryTest, AwkwardBytesRoundTripAndFileIsPrivate) {
    // Names and values that collide with the file's own syntax: "=" splits an entry, "@" stands
    // for the empty name, "[" opens a key header, "#" a comment, "%" an escape, and a line end
    // finishes the entry. The explicit length 10 (3 + 1 + 6) keeps the text after the nul, which a
    // plain literal would lose.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a=b", "line one\nline two\r\n"},
        {"@", "100% sure"},
        {"[x]", "tab\there ] and ="},
        {"#hash", std::string("nul\0inside", 10)},
        {"latin", "\xC9t\xE9"},
    };
    {
        RegistryKey key(store);
        // An unescaped "]" in the key name would end its header line too early.
        ASSERT_EQ(0, key.Create("K\\with ] bracket"));
        for (const auto& [name, value] : cases) ASSERT_EQ(0, key.WriteText(name, value)) << name;
    }
    RegistryKey key(store);
    ASSERT_EQ(0, key.Open("K\\with ] bracket"));
    for (const auto& [name, value] : cases) {
        std::string text;
        ASSERT_EQ(0, key.ReadText(name, text)) << name;
        EXPECT_EQ(value, text) << name;
    }
    struct stat st{};
    ASSERT_EQ(0, ::stat(store.c_str(), &st));
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(RegistryTest, ReadsHandWrittenStoreAndRefusesToRewriteABrokenOne) {
    // Mixes what an editor may leave behind: a comment, a blank line and both CRLF and LF line
    // ends. "%25" must come back as "%" with no carriage return after it, and "0x10" as 16.
    dir.Write("zvregistry",
              "# written by the installer\r\n"
              "[SOFTWARE\\Morvalent Software\\Zarvo\\4.0\\Configuration]\r\n"
              "Path=text:/opt/zarvo/etc%25\r\n"
              "\n"
              "[SOFTWARE\\Morvalent Software\\Zarvo\\4.0\\Server\\Services]\n"
              "@=text:Main\n"
              "Level=dword:0x10\n");
    RegistryKey key(store);
    ASSERT_EQ(0, key.Open(kConfigKey));
    std::string text;
    EXPECT_EQ(0, key.ReadText("Path", text));
    EXPECT_EQ("/opt/zarvo/etc%", text);
    ASSERT_EQ(0, key.Open("SOFTWARE\\Morvalent Software\\Zarvo\\4.0\\Server\\Services"));
    EXPECT_EQ(0, key.ReadText("", text));
    EXPECT_EQ("Main", text);
    std::uint32_t n = 0;
    EXPECT_EQ(0, key.ReadDword("Level", n));
    EXPECT_EQ(16u, n);

    // The second line is neither a header nor an entry. Rewriting the store from what could be
    // parsed would lose it, so both writers answer EINVAL and the bytes stay as they were.
    const std::string broken = "[A]\nno equals sign here\n";
    dir.Write("zvregistry", broken);
    EXPECT_EQ(EINVAL, key.WriteText("x", "y"));
    EXPECT_EQ(EINVAL, key.Create("B"));
    EXPECT_EQ(broken, dir.Read("zvregistry"));
}

TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    {
        RegistryKey key(store);
        ASSERT_EQ(0, key.Create("Shared"));
    }
    constexpr int kThreads = 4, kWrites = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread has a key object of its own, so the file is all they share. If two
            // writers read the same old contents, the later one would wipe out the other's value;
            // all 4 * 10 = 40 must survive.
            RegistryKey key(store);
            // A thread that cannot open the key just ends; the reads after the join then report
            // its values as missing.
            if (key.Open("Shared") != 0) return;
            for (int i = 0; i < kWrites; ++i) key.WriteDword("v" + std::to_string(t) + "_" + std::to_string(i), i);
        });
    for (auto& th : threads) th.join();
    RegistryKey key(store);
    ASSERT_EQ(0, key.Open("Shared"));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kWrites; ++i) {
            // The threads write 0 to 9, so 99 cannot be mistaken for a value that was read.
            std::uint32_t n = 99;
            EXPECT_EQ(0, key.ReadDword("v" + std::to_string(t) + "_" + std::to_string(i), n));
            EXPECT_EQ(static_cast<std::uint32_t>(i), n);
        }
}

// Puts ZARVO_HOME back as it was, whatever the test did to it.
class ZarvoHomeGuard {
public:
    ZarvoHomeGuard() {
        const char* old = std::getenv("ZARVO_HOME");
        // An unset variable and an empty one are different states, and saved_ alone could not tell
        // them apart.
        had_ = old != nullptr;
        // Copied at once, because the pointer from getenv need not stay valid when the environment
        // is changed.
        if (old) saved_ = old;
    }
    ~ZarvoHomeGuard() {
        if (had_) ::setenv("ZARVO_HOME", saved_.c_str(), 1); else ::unsetenv("ZARVO_HOME");
    }

private:
    bool had_ = false;
    std::string saved_;
};

TEST_F(RegistryTest, DefaultStoreFollowsZarvoHome) {
    // Created before the first change, so that the variable is restored even when an ASSERT leaves
    // the test early.
    ZarvoHomeGuard guard;
    ::unsetenv("ZARVO_HOME");
    EXPECT_EQ("/opt/zarvo", platform::InstallationDirectory());
    ::setenv("ZARVO_HOME", dir.Path().c_str(), 1);
    // The answer has changed within one process, so the directory is looked up on each call and
    // not remembered from the first.
    EXPECT_EQ(dir.File("zvregistry"), platform::DefaultRegistryFile());
    {
        RegistryKey key;
        ASSERT_EQ(0, key.Create(kConfigKey));
        ASSERT_EQ(0, key.WriteText("Path", "/etc/zarvo"));
    }
    EXPECT_TRUE(RegistryKey::Exists(kConfigKey));
    // Opening the same file by its path shows that the key without a path really wrote there.
    RegistryKey explicitStore(store);
    ASSERT_EQ(0, explicitStore.Open(kConfigKey));
}

}  // namespace
