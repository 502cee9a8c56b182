/*
 * Tests how stanza files are read, edited, written and merged, using real files in a temporary
 * directory. The fixture redirects the key store and the log, both process-wide, and puts them
 * back afterwards. Reading tests write a text, parse it and compare the object in the short
 * notation of Describe; writing tests compare the bytes of the file or read it back through a
 * second ConfigFile. The merge tests change the file behind an object's back, and the last of them
 * lets several threads rewrite it at once.
 */
#include "base/ConfigFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Log.h"
#include "platform/Registry.h"
#include "support/TempDir.h"

namespace {

// A missing text becomes "<null>", so expectations can tell it from an empty one.
std::string Str(const CText* t)
{
    return t != nullptr && t->GetString() != nullptr ? std::string(t->GetString(), t->GetCharCount())
                                                    : std::string("<null>");
}

// Points the key store at a temporary installation whose configuration
// directory is a real directory, and captures the log.
class ConfigFileTest : public ::testing::Test {
protected:
    // The order matters: the variable must point at the temporary directory before SetConfigPath
    // creates the key, or the key would go into the real installation's store.
    void SetUp() override
    {
        const char* old = std::getenv("ZARVO_HOME");
        // Remembered apart from the value, because a variable set to nothing and one not set at
        // all must be restored differently.
        m_hadHome = old != nullptr;
        if (old)
            m_oldHome = old;
        ::setenv("ZARVO_HOME", dir.Path().c_str(), 1);
        std::filesystem::create_directory(configDir);
        SetConfigPath(configDir);

        // The log lies beside the configuration directory, not in it, because some tests check
        // that directory's exact contents.
        m_logFd = ::open(dir.File("log.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        m_oldLogFd = GetLogDescriptor();
        m_oldLogging = IsLoggingOn();
        SetLogDescriptor(m_logFd);
        SetLoggingOn(true);
    }
    void TearDown() override
    {
        // The old descriptor goes back in before ours is closed, so no message can go to a closed
        // descriptor.
        SetLogDescriptor(m_oldLogFd);
        SetLoggingOn(m_oldLogging);
        ::close(m_logFd);
        if (m_hadHome)
            ::setenv("ZARVO_HOME", m_oldHome.c_str(), 1);
        else
            ::unsetenv("ZARVO_HOME");
    }

    // May be called again within a test to change the path. A failed ASSERT leaves only this
    // function, not the test that called it.
    void SetConfigPath(const std::string& value)
    {
        platform::RegistryKey key;
        ASSERT_EQ(0, key.Create(kConfigurationKeyPath));
        ASSERT_EQ(0, key.WriteText("Path", value));
    }

    std::string Log() const { return dir.Read("log.txt"); }

    // Writes text as the file and reads it into file.
    bool Parse(const std::string& text, ConfigFile& file)
    {
        // The file object must have been built with FilePath(), or it will not see this text.
        dir.Write("cfg/test.ini", text);
        return file.Read();
    }

    std::string FilePath() const { return dir.File("cfg/test.ini"); }

    testsupport::TempDir dir;
    // Initialised from dir, so it has to stay declared after it.
    std::string configDir = dir.File("cfg");

private:
    bool m_hadHome = false;
    std::string m_oldHome;
    int m_logFd = -1;
    int m_oldLogFd = 2;
    bool m_oldLogging = false;
};

// ---- Reading ------------------------------------------------------------

struct ParseCase {
    const char* label;
    std::string text;
    // The expected result of Read. The stanzas are compared even when this is false, because those
    // completed before the error stay in the object.
    bool ok;
    // Expected stanzas as "name{key=value,...}" joined by ";".
    std::string stanzas;
    const char* logged;  // CONFIG text expected in the log, or null
};

// Writes stanzas and entries in their stored order and with their own spelling, so order,
// duplicates and letter case all count in a comparison.
std::string Describe(const ConfigFile& file)
{
    std::string out;
    for (uint32_t i = 0; i < file.StanzaCount(); ++i) {
        const Stanza* s = file.StanzaAt(i);
        if (i)
            out += ";";
        out += Str(&s->GetName()) + "{";
        const AttributeList& list = s->GetAttributes();
        for (uint32_t j = 0; j < list.Count(); ++j) {
            if (j)
                out += ",";
            out += Str(list.AttributeAt(j).GetKey()) + "=" + Str(list.AttributeAt(j).GetValue());
        }
        out += "}";
    }
    return out;
}

TEST_F(ConfigFileTest, ParsesTheGrammar)
{
    // Each of these is longer than the parser's limit for its kind: the value is cut to 4095
    // characters, while the key and the name are replaced by an empty text.
    const std::string longValue(5000, 'v');
    const std::string longKey(300, 'k');
    const std::string longName(5000, 'n');
    const std::vector<ParseCase> cases = {
        {"comments and empty lines only", "; one\n\n;two\n\n", true, "", nullptr},
        {"last line without newline", "[A]\nk=1\n\n[B]\nx=2", true, "A{k=1};B{x=2}", nullptr},
        {"name after name", "[A]\n[B]\nk=v\n", false, "", "CONFIG     Expected a key(4).\n"},
        {"comment ends the stanza", "[A]\n;c\nk=v\n", false, "A{}", "Expected a stanza name(2)."},
        {"entry before any stanza", "k=v\n", false, "", "Expected a stanza name(2)."},
        {"text after the name", "[A]x\nk=v\n", false, "", "Expected a newline(2)."},
        {"key without =", "[A]\nk\n", false, "", "Expected an '='(3)."},
        {"comment after the name", "[A] ; note\nk=v\n", true, "A{k=v}", nullptr},
        {"escapes", "[A]\nk=a\\nb\\\\c\\rd\\x\\\n", true, "A{k=a\nb\\c\rd\\x\\}", nullptr},
        {"escapes in keys and names", "[N\\\\1 2]\nk\\n\\=v\n", true, "N\\1 2{k\n\\=v}", nullptr},
        {"blanks around =", "[A]\nkey = value \n", true, "A{key = value }", nullptr},
        {"leading blanks and tabs", "[A]\n \tk=v\n", true, "A{k=v}", nullptr},
        {"value keeps ; [ and =", "[A]\nk=a;b[c=d\n", true, "A{k=a;b[c=d}", nullptr},
        {"carriage returns dropped", "[A]\r\nk=v\r\n\r\n[B]\r\n", true, "A{k=v};B{}", nullptr},
        {"lone carriage return kept", "[A]\nk=a\rb\n", true, "A{k=a\rb}", nullptr},
        {"empty key and value", "[A]\n=v\nk=\n", true, "A{=v,k=}", nullptr},
        {"word cut off by the end", "[A]\nk=1\nk2", true, "A{k=1}", nullptr},
        {"blank-only line ends a stanza", "[A]\nk=v\n  \t\n[B]\nx=y\n", true, "A{k=v};B{x=y}", nullptr},
        {"blanks after the name", "[A]  \nk=v\n", true, "A{k=v}", nullptr},
        {"duplicates kept in order", "[A]\nk=1\nK=2\n", true, "A{k=1,K=2}", nullptr},
        {"over-long value cut, next line read", "[A]\nk=" + longValue + "\nx=y\n", true,
         "A{k=" + std::string(4095, 'v') + ",x=y}", nullptr},
        {"over-long key gets an empty key", "[A]\n" + longKey + "=v\n", true, "A{=v}", nullptr},
        {"over-long first-line name unused", "[" + longName + "]\nk=v\n", true, "{k=v}", nullptr},
        {"name of 254 used", "[" + std::string(254, 'n') + "]\n", true, std::string(254, 'n') + "{}", nullptr},
        {"name line without newline at the end", "[A]\nk=v\n\n[B]", false, "A{k=v}", "Expected a newline(1)."},
        {"name cut off by the end", "[A]\n\n[B", false, "A{}", "Expected a newline(1)."},
    };
    for (const ParseCase& c : cases) {
        // A new object for each case, so no stanzas carry over. The log is both truncated and
        // rewound, since writing on at the old offset would leave a gap of zero bytes at its
        // start.
        ConfigFile file(FilePath().c_str(), "Dir");
        ::ftruncate(GetLogDescriptor(), 0);
        ::lseek(GetLogDescriptor(), 0, SEEK_SET);
        EXPECT_EQ(c.ok, Parse(c.text, file)) << c.label;
        EXPECT_EQ(c.stanzas, Describe(file)) << c.label;
        if (c.logged != nullptr)
            EXPECT_NE(std::string::npos, Log().find(c.logged)) << c.label << ": " << Log();
        else
            EXPECT_EQ("", Log()) << c.label;
    }
}

TEST_F(ConfigFileTest, MissingOrEmptyFileReadsFalse)
{
    ConfigFile missing(dir.File("cfg/none.ini").c_str(), "Dir");
    EXPECT_FALSE(missing.Read());
    ConfigFile empty(dir.Write("cfg/empty.ini", "").c_str(), "Dir");
    // An empty file fails like a missing one, and the modification time stays 0, as if nothing had
    // been read.
    EXPECT_FALSE(empty.Read());
    EXPECT_EQ(0u, empty.GetReadModificationTime());
}

TEST_F(ConfigFileTest, MissingConfigurationDirectoryIsAFailureNotAnExit)
{
    // The path value is present, but the directory it names was never created.
    SetConfigPath(dir.File("nowhere"));
    ConfigFile file(dir.File("nowhere/zvserver.ini").c_str(), "Dir");
    // The message goes to standard output, so it has to be captured there and not looked up in the
    // log.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(file.Read());
    EXPECT_EQ("Zarvo Enterprise has not been properly installed on this machine.\n",
              testing::internal::GetCapturedStdout());
    // The same without any key store at all.
    ::setenv("ZARVO_HOME", dir.File("no-install").c_str(), 1);
    // Only the result matters this time; the capture keeps the message out of the test output and
    // must be ended below.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(file.Read());
    testing::internal::GetCapturedStdout();
}

TEST_F(ConfigFileTest, LookupsIgnoreCase)
{
    ConfigFile file(FilePath().c_str(), "Dir");
    ASSERT_TRUE(Parse("[Server One]\nKey=1\nkey=2\nother=abcdef\n", file));
    EXPECT_NE(0u, file.GetReadModificationTime());
    Stanza* s = file.FindStanza("SERVER one");
    ASSERT_NE(nullptr, s);
    // Stanza names match as a whole; a common beginning is not enough.
    EXPECT_EQ(nullptr, file.FindStanza("Server"));
    EXPECT_TRUE(s->HasKey("KEY"));
    // With Key and key both present, the first one in the file wins.
    EXPECT_EQ("1", Str(s->GetValue("kEy")));
    // Counts from 1, not 0, so 2 is the second match and 3 is already one too many.
    EXPECT_EQ("2", Str(s->GetNthValue("key", 2)));
    EXPECT_EQ(nullptr, s->GetNthValue("key", 3));
    EXPECT_EQ(2u, s->CountKey("KEY"));
    EXPECT_EQ(nullptr, s->GetValue("missing"));

    // The length passed on does not include the terminator: 4 characters and a zero need 5 bytes.
    char buffer[5];
    EXPECT_EQ(buffer, s->GetValueInto("OTHER", buffer, 4));
    EXPECT_STREQ("abcd", buffer);
    // A missing key gives null and also empties the buffer, so no earlier value is left in it.
    EXPECT_EQ(nullptr, s->GetValueInto("missing", buffer, 4));
    EXPECT_STREQ("", buffer);
}

TEST(ConfigFileAttributeList, EditingOperations)
{
    AttributeList list;
    list.Add("a", "1");
    list.Add("b", nullptr);  // a null value is the empty text
    EXPECT_EQ("", Str(list.GetValue("B")));
    EXPECT_FALSE(list.AddIfAbsent(Attribute("A", "x")));
    EXPECT_TRUE(list.AddIfAbsent(Attribute("c", "3")));
    // Set ignores case and replaces the value where it stands, so a stays at index 0. The unknown
    // d is appended as the fourth entry.
    list.Set("A", "one");
    list.Set("d", "4");
    EXPECT_EQ("one", Str(list.GetValueAt(0)));
    EXPECT_EQ("d", Str(list.AttributeAt(3).GetKey()));
    // Access by index throws past the end, whereas lookups by key return null.
    EXPECT_THROW(list.AttributeAt(4), AttributeList::EndOfListError);
    EXPECT_THROW(list.GetValueAt(4), AttributeList::EndOfListError);

    AttributeList other;
    other.Add("a", "new");
    other.Add("e", "5");
    other.Add("e", "6");  // second e: Set finds the first e just appended
    list.MergeEntries(other);
    // Merging works as one Set per entry: a is replaced, the first e is appended and the second
    // overwrites it, so four entries become five.
    EXPECT_EQ(5u, list.Count());
    EXPECT_EQ("new", Str(list.GetValue("a")));
    EXPECT_EQ("6", Str(list.GetValue("e")));

    AttributeList copy;
    copy.Add("z", "0");
    // Assign replaces the whole list, so z disappears, and it keeps duplicates: both e entries
    // arrive.
    copy.Assign(other);
    EXPECT_EQ(3u, copy.Count());
    EXPECT_FALSE(copy.HasKey("z"));

    // Copies keep a null key null.
    Attribute nullKey(nullptr, "v");
    Attribute copied = nullKey;
    EXPECT_EQ(nullptr, copied.GetKey());
    // A null key is not the same as an empty one and does not match it.
    EXPECT_FALSE(copied.HasKey(""));
}

// ---- Directory ----------------------------------------------------------

TEST_F(ConfigFileTest, DirectoryEnumeration)
{
    // The second argument names the stanza that serves as the directory: its keys are the entry
    // names, and their values are left empty here.
    ConfigFile file(FilePath().c_str(), "Zarvo Definitions");
    ASSERT_TRUE(Parse("[Zarvo Definitions]\nOne=\nTwo=\nGone=\n\n[one]\nk=1\n\n[TWO]\nk=2\n", file));
    EXPECT_EQ(3u, file.CountEntries());
    CText name;
    ASSERT_TRUE(file.FirstEntryName(name));
    EXPECT_STREQ("One", name.GetString());
    ASSERT_TRUE(file.NextEntryName(name));
    EXPECT_STREQ("Two", name.GetString());
    ASSERT_TRUE(file.NextEntryName(name));
    EXPECT_STREQ("Gone", name.GetString());
    // Running past the end returns false and sets the index back to 0. A further call first moves
    // on to 1, so it yields the second name; a new pass has to begin with FirstEntryName.
    EXPECT_FALSE(file.NextEntryName(name));
    ASSERT_TRUE(file.NextEntryName(name));  // the index went back to 0
    EXPECT_STREQ("Two", name.GetString());

    EXPECT_FALSE(file.EntryNameAt(3, name));
    // The entry is spelled One and the stanza one; they are matched ignoring case.
    EXPECT_EQ("1", Str(file.FindEntryStanza(0)->GetValue("k")));
    EXPECT_EQ("2", Str(file.FindEntryStanza(1)->GetValue("k")));
    EXPECT_EQ(nullptr, file.FindEntryStanza(2));  // listed, but no such stanza
    EXPECT_EQ(nullptr, file.FindEntryStanza(7));

    AttributeList entries;
    entries.Add("k", "3");
    // The flag asks for the name to be listed in the directory too, which raises the count from 3
    // to 4. The next name is listed already and adds nothing.
    file.AddStanza(file.NewStanza(CText("Three"), entries), true);
    file.AddStanza(file.NewStanza(CText("one"), entries), true);  // already listed (case ignored)
    EXPECT_EQ(4u, file.CountEntries());

    // The directory is itself a stanza, so deleting the stanzas empties it as well.
    file.DeleteStanzas();
    EXPECT_EQ(0u, file.StanzaCount());
    EXPECT_EQ(0u, file.CountEntries());
    EXPECT_FALSE(file.FirstEntryName(name));
    file.EnsureOwnStanza();
    // The second call must find the stanza made by the first and not add another.
    file.EnsureOwnStanza();
    EXPECT_EQ(1u, file.StanzaCount());
}

// ---- Writing ------------------------------------------------------------

TEST_F(ConfigFileTest, WritesSortedEscapedAndReadsBack)
{
    ConfigFile file(FilePath().c_str(), "Dir");
    AttributeList entries;
    entries.Add("b", "2");
    // Holds the three characters that need escaping. A raw line feed would otherwise end the entry
    // in the middle of its value.
    entries.Add("A", "line\nfeed\r\\");
    entries.Add("a", "x=y;[z]");
    entries.Add(Attribute(nullptr, "nokey"));
    file.AddStanza(file.NewStanza(CText("S\\1"), entries), true);
    ASSERT_TRUE(file.Write(false));
    // The directory stanza exists although only S\1 was added. Entries are written in key order,
    // not in the order they were added: the null key first, as an empty one, then A, a and b.
    EXPECT_EQ("[Dir]\nS\\\\1=\n\n"
              "[S\\\\1]\n=nokey\nA=line\\nfeed\\r\\\\\na=x=y;[z]\nb=2\n\n",
              dir.Read("cfg/test.ini"));

    ConfigFile back(FilePath().c_str(), "Dir");
    ASSERT_TRUE(back.Read());
    const Stanza* s = back.FindStanza("S\\1");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ("line\nfeed\r\\", Str(s->GetValue("A")));
    EXPECT_EQ("line\nfeed\r\\", Str(s->GetValue("a")));  // ignoring case, A comes first
    EXPECT_EQ("x=y;[z]", Str(s->GetNthValue("A", 2)));
    // The null key comes back as an empty key, as the file cannot tell the two apart.
    EXPECT_EQ("nokey", Str(s->GetValue("")));
    EXPECT_EQ(1u, back.CountEntries());
}

TEST_F(ConfigFileTest, NewFilesArePrivateAndExistingFilesKeepTheirMode)
{
    ConfigFile file(FilePath().c_str(), "Dir");
    file.EnsureOwnStanza();
    ASSERT_TRUE(file.Write(false));
    struct stat st {};
    ASSERT_EQ(0, ::stat(FilePath().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // A mode other than the one for new files, so the check shows whether rewriting keeps it or
    // sets it anew.
    ASSERT_EQ(0, ::chmod(FilePath().c_str(), 0640));
    ASSERT_TRUE(file.Write(false));
    ASSERT_EQ(0, ::stat(FilePath().c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);

    // Nothing but the file and its lock is left beside it.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(configDir))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"test.ini", "test.ini.lock"}), names);
}

TEST_F(ConfigFileTest, FailedWriteLeavesTheOldFile)
{
    const std::string old = "[Dir]\nS=\n\n[S]\nk=old\n\n";
    dir.Write("cfg/test.ini", old);
    ConfigFile file(FilePath().c_str(), "Dir");
    AttributeList entries;
    // Twice the size limit set below, so the write is bound to fail before it is complete.
    entries.Add("k", std::string(8192, 'x').c_str());
    file.AddStanza(file.NewStanza(CText("S"), entries), true);

    // The file-size limit makes the write of the new contents fail part way,
    // whoever runs the test.
    struct rlimit oldLimit {};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &oldLimit));
    struct sigaction ignore {}, oldAction {};
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. Once it is ignored,
    // the write returns an error that the code under test can handle.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, ::sigaction(SIGXFSZ, &ignore, &oldAction));
    struct rlimit small = oldLimit;
    // Only the soft limit is lowered; an unprivileged process could not raise the hard limit
    // again.
    small.rlim_cur = 4096;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    // The results are kept and checked later, because the limit also applies to a test report
    // going to a file.
    bool written = file.Write(false);
    bool saved = file.SaveStanza("S");
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    ::sigaction(SIGXFSZ, &oldAction, nullptr);

    EXPECT_FALSE(written);
    EXPECT_FALSE(saved);
    EXPECT_EQ(old, dir.Read("cfg/test.ini"));
    // A failed write must not leave a partial file behind; only the lock file may remain.
    for (const auto& e : std::filesystem::directory_iterator(configDir)) {
        std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "test.ini" || name == "test.ini.lock") << name;
    }

    // A directory that does not exist cannot take the file either.
    ConfigFile nowhere(dir.File("missing/test.ini").c_str(), "Dir");
    nowhere.EnsureOwnStanza();
    EXPECT_FALSE(nowhere.Write(false));
}

TEST_F(ConfigFileTest, MergeKeepsWhatOthersWrote)
{
    ConfigFile mine(FilePath().c_str(), "Dir");
    AttributeList entries;
    entries.Add("k", "new");
    mine.AddStanza(mine.NewStanza(CText("S"), entries), true);
    // In the object but not in its directory: merging is expected to leave this stanza out.
    mine.AddStanza(mine.NewStanza(CText("Unlisted"), entries), false);
    mine.EnsureOwnStanza();
    mine.FindStanza("Dir")->GetAttributes().Add("Ghost", "");  // listed without a stanza

    // Meanwhile another server wrote the file.
    dir.Write("cfg/test.ini", "[Dir]\nOther=\nS=\n\n[Other]\nx=1\n\n[S]\nK=old\nextra=1\n\n");
    // Merging starts from what is in the file now. Other is kept, the value in S is replaced under
    // the file's spelling K, and extra survives because the object does not mention it. Ghost is
    // listed, with a message in the log.
    ASSERT_TRUE(mine.Write(true));

    ConfigFile back(FilePath().c_str(), "Dir");
    ASSERT_TRUE(back.Read());
    // Entries come back sorted by key: that is how they are written.
    EXPECT_EQ("Dir{Ghost=,Other=,S=};Other{x=1};S{K=new,extra=1}", Describe(back));
    EXPECT_NE(std::string::npos, Log().find("There is no stanza for directory entry \"Ghost\"."));

    // With nothing readable to merge into, the object is written as it is.
    ::unlink(FilePath().c_str());
    // Unlisted is written this time, as there is nothing to merge with. S has neither extra nor
    // the spelling K, which shows that the earlier merge did not change the object.
    ASSERT_TRUE(mine.Write(true));
    ConfigFile fresh(FilePath().c_str(), "Dir");
    ASSERT_TRUE(fresh.Read());
    EXPECT_EQ("Dir{Ghost=,S=};S{k=new};Unlisted{k=new}", Describe(fresh));
}

TEST_F(ConfigFileTest, SaveStanzaReplacesOnlyThatStanza)
{
    dir.Write("cfg/test.ini", "[Dir]\nS=\n\n[S]\nk=1\ndropped=2\n\n");
    ConfigFile mine(FilePath().c_str(), "Dir");
    ASSERT_TRUE(mine.Read());
    // Clears the entries in memory only, to show that the saved stanza replaces the one in the
    // file: the entry dropped must disappear, where a merging write would keep it.
    mine.FindStanza("S")->GetAttributes().Assign(AttributeList());
    mine.FindStanza("S")->GetAttributes().Add("k", "9");
    AttributeList entries;
    entries.Add("n", "1");
    mine.AddStanza(mine.NewStanza(CText("New"), entries), true);

    // Another process adds a stanza meanwhile.
    dir.Write("cfg/test.ini", "[Dir]\nS=\nOther=\n\n[S]\nk=1\ndropped=2\n\n[Other]\nx=1\n\n");
    // Works on a fresh copy of the file, so the stanza Other, which this object has never seen, is
    // preserved.
    ASSERT_TRUE(mine.SaveStanza("S"));
    // A stanza the file does not have yet is appended and listed in the directory.
    ASSERT_TRUE(mine.SaveStanza("New"));
    ASSERT_TRUE(mine.SaveStanza("NotMine"));  // nothing to change, file rewritten as it is

    ConfigFile back(FilePath().c_str(), "Dir");
    ASSERT_TRUE(back.Read());
    EXPECT_EQ("Dir{New=,Other=,S=};S{k=9};Other{x=1};New{n=1}", Describe(back));

    ::unlink(FilePath().c_str());
    EXPECT_FALSE(mine.SaveStanza("S"));  // nothing to read afresh
}

TEST_F(ConfigFileTest, ConcurrentRewritersLoseNothing)
{
    dir.Write("cfg/test.ini", "[Dir]\n\n");
    // Rounds run from 0 to 14, so the last value each thread stores is 14.
    constexpr int kWriters = 4, kRounds = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t)
        threads.emplace_back([this, t] {
            // Each thread has its own object and its own stanza, so the file is the only thing
            // they contend for. Reading the file and replacing it must happen under one lock;
            // otherwise a thread could write back an old copy and lose what another had just
            // stored.
            ConfigFile file(FilePath().c_str(), "Dir");
            std::string name = "T" + std::to_string(t);
            file.AddStanza(file.NewStanza(CText(name.c_str()), AttributeList()), true);
            for (int round = 0; round < kRounds; ++round) {
                file.FindStanza(name.c_str())->GetAttributes().Set("n", std::to_string(round).c_str());
                // Alternates the two ways of rewriting the file, so that they are also tested
                // against each other.
                if (round % 2)
                    file.SaveStanza(name.c_str());
                else
                    file.Write(true);
            }
        });
    for (auto& th : threads)
        th.join();
    ConfigFile back(FilePath().c_str(), "Dir");
    ASSERT_TRUE(back.Read());
    // A name lost from the directory shows here, a lost stanza or an outdated value in the loop
    // below.
    EXPECT_EQ(static_cast<uint32_t>(kWriters), back.CountEntries());
    for (int t = 0; t < kWriters; ++t) {
        const Stanza* s = back.FindStanza(("T" + std::to_string(t)).c_str());
        ASSERT_NE(nullptr, s) << t;
        EXPECT_EQ(std::to_string(kRounds - 1), Str(s->GetValue("n"))) << t;
    }
}

// ---- Configuration directory -------------------------------------------

TEST_F(ConfigFileTest, LocateConfigFileUsesThePathValue)
{
    CText path;
    ASSERT_TRUE(LocateConfigFile("zvserver.ini", path));
    EXPECT_EQ(configDir + "/zvserver.ini", Str(&path));

    // Backslashes turn into slashes, and a separator already at the end is not doubled.
    SetConfigPath("C:\\zarvo\\etc/");
    ASSERT_TRUE(LocateConfigFile("a.ini", path));
    EXPECT_EQ("C:/zarvo/etc/a.ini", Str(&path));

    char buffer[255];
    SetConfigPath(std::string(300, 'd'));
    ASSERT_TRUE(GetInstallDirectory(buffer, sizeof buffer));
    // The 255 bytes hold 253 characters of the value, the separator and the terminator; the long
    // value is cut, and the call still succeeds.
    EXPECT_EQ(std::string(253, 'd') + "/", buffer);
    // The smallest buffer holds no byte of the value, only the separator.
    char tiny[2];
    ASSERT_TRUE(GetInstallDirectory(tiny, sizeof tiny));
    EXPECT_STREQ("/", tiny);

    // An empty value counts as not found. On failure the buffer holds the error message instead of
    // a path, so the result must be checked before the buffer is used.
    SetConfigPath("");
    EXPECT_FALSE(GetInstallDirectory(buffer, sizeof buffer));
    EXPECT_STREQ("Could not find the registry value SOFTWARE\\Morvalent Software\\Zarvo\\4.0\\Configuration\\Path "
                 "Error Code: 0",
                 buffer);
    EXPECT_NE(std::string::npos, Log().find("ERROR      Could not find the registry value"));

    // The key stays and only its value goes, which gives a different message from an empty value
    // or from a missing key, the case tested last.
    platform::RegistryKey key;
    ASSERT_EQ(0, key.Open(kConfigurationKeyPath));
    ASSERT_EQ(0, key.DeleteValue("Path"));
    EXPECT_FALSE(GetInstallDirectory(buffer, sizeof buffer));
    EXPECT_STREQ("Could not open the registry value SOFTWARE\\Morvalent Software\\Zarvo\\4.0\\Configuration\\Path "
                 "Error Code: 2",
                 buffer);

    ::setenv("ZARVO_HOME", dir.File("elsewhere").c_str(), 1);
    // With no key store at the new place, both functions fail, and the message names the key
    // instead of the value.
    EXPECT_FALSE(LocateConfigFile("zvserver.ini", path));
    EXPECT_FALSE(GetInstallDirectory(buffer, sizeof buffer));
    EXPECT_STREQ("Could not open the registry key SOFTWARE\\Morvalent Software\\Zarvo\\4.0\\Configuration "
                 "Error Code: 2",
                 buffer);
}

}  // namespace
