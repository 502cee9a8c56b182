// Handler registration and loading: the built-in table, the handler list
// of zvhandlers.ini, the process environment, and real handler libraries
// built by the test tree and loaded through the list.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "objects/metaobj/HandlerRegistration.h"
#include "objects/metaobj/handlerlib/TestHandler.h"
#include "support/ConfigDir.h"

using namespace MetaObj;

namespace {

// A built-in handler of the test process, registered once under "Blt".
int g_builtInEnvironmentCalls = 0;
// Ignores the requested name. The caller owns the new handler and gives it up with Release.
CMetaObjectHandler* NewBuiltInHandler(const char*) { return new testhandler::TestHandler(); }
CMetaObjectHandlerInfo* NewBuiltInInfo(const char* name) { return new testhandler::TestHandlerInfo(name); }
// Reports the version the tests are built with, so the version check accepts this handler.
uint32_t BuiltInVersion() { return kHandlerInterfaceVersion; }
void BuiltInEnvironment(CMetaObjectEnvironment* environment)
{
    // Counts only calls that pass the process-wide environment itself. A copy or some other
    // environment would leave the counter alone and fail the test that expects one more call.
    if (environment == &GlobalEnvironment())
        ++g_builtInEnvironmentCalls;
}

// Makes a complete record from a short name: "C" gives the name "C handler" and the description
// "The C handler". snprintf cuts at the size of each field and always terminates it.
CStaticRegistrationInfo Registration(const char* shortName)
{
    CStaticRegistrationInfo record;
    std::snprintf(record.shortName, sizeof record.shortName, "%s", shortName);
    std::snprintf(record.name, sizeof record.name, "%s handler", shortName);
    std::snprintf(record.description, sizeof record.description, "The %s handler", shortName);
    record.getHandlerObject = NewBuiltInHandler;
    record.getHandlerInfo = NewBuiltInInfo;
    record.getHandlerVersion = BuiltInVersion;
    record.setEnvironment = BuiltInEnvironment;
    record.supportsScanning = 1;
    return record;
}

void RegisterBuiltInOnce()
{
    // A static local is initialised on the first call only. The process's table outlives the
    // single test, so each later SetUp reuses the result instead of registering the record again.
    static const bool registered = [] {
        const CStaticRegistrationInfo record = Registration("Blt");
        return RegisterStaticHandler(&record);
    }();
    // A fatal failure during SetUp makes GoogleTest skip the test body, so no test runs without
    // the built-in.
    ASSERT_TRUE(registered);
}

// What the listed handler library reports about itself.
struct LibraryProbe {
    // Opens a library by path. If the object server has it loaded already, the system hands out
    // the same image, so the calls below read the state of the server's copy. While a probe lives
    // it also keeps that library from being unloaded.
    explicit LibraryProbe(const char* path) : library(path) {}
    int IdleCalls() const { return library.Find<int (*)()>("TestHandlerIdleCalls")(); }
    const void* Environment() const { return library.Find<const void* (*)()>("TestHandlerEnvironment")(); }
    SharedLibrary library;
};

bool g_lockHeldAtUnload = false;
bool g_unloaded = false;
// Called by the test library as it is unloaded. A failing TryLock means that the lock is held at
// that moment; if it succeeds, the lock was free and is given back at once.
void OnLibraryUnload()
{
    g_unloaded = true;
    g_lockHeldAtUnload = !RegistrationLock().TryLock();
    if (!g_lockHeldAtUnload)
        RegistrationLock().Unlock();
}

class HandlerRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override { RegisterBuiltInOnce(); }
    // Unloads the libraries and clears the environment after each test, which is why tests can
    // count modules from 0. It runs before the directory member is destroyed.
    void TearDown() override { ReleaseMetaObjectEnvironment(); }

    // TESTH and NOVER load; OLDH answers a newer interface version; the
    // key MISSING names no stanza, so AFTER is never reached.
    void WriteHandlerList()
    {
        // The TESTH stanza covers the reading rules: "Yes" for a flag, an extra key with a value,
        // an extra key without one, and a second "serverpath" in lower case. OLDH has a flag
        // followed by a blank.
        dir.Write(kHandlerListFileName,
                  std::string("[Handlers]\nTESTH=\nOLDH=\nNOVER=\nMISSING=\nAFTER=\n\n") +
                      "[TESTH]\nServerPath=" ZARVO_TEST_HANDLER_CURRENT "\nShortName=Test Handler\n"
                      "Description=Serves the tests\nSupportsScanning=Yes\nColor=blue\nEmpty=\n"
                      "serverpath=kept as an attribute\n\n"
                      "[OLDH]\nServerPath=" ZARVO_TEST_HANDLER_NEWER "\nSupportsScanning=y \n\n"
                      "[NOVER]\nServerPath=" ZARVO_TEST_HANDLER_UNVERSIONED "\n\n"
                      "[AFTER]\nServerPath=" ZARVO_TEST_HANDLER_CURRENT "\n\n");
    }

    testsupport::ConfigDir dir;
};

TEST_F(HandlerRegistrationTest, TheBuiltInTableHoldsFiveAndFindsByExactName)
{
    // A table of its own, so filling it takes no slots from the process's table.
    CStaticRegistrationTable table;
    EXPECT_FALSE(table.Register(nullptr));
    const char* names[] = {"A", "B", "C", "D", "E"};
    for (const char* name : names) {
        const CStaticRegistrationInfo record = Registration(name);
        EXPECT_TRUE(table.Register(&record)) << name;
    }
    const CStaticRegistrationInfo sixth = Registration("F");
    // Five records fit, and the sixth is refused without displacing one of them; the count and the
    // failed search for "F" below confirm it.
    EXPECT_FALSE(table.Register(&sixth));
    EXPECT_EQ(kMaxStaticHandlers, table.Count());

    CStaticRegistrationInfo found;
    EXPECT_TRUE(table.Find("C", found));
    EXPECT_STREQ("C handler", found.name);
    EXPECT_EQ(NewBuiltInHandler, found.getHandlerObject);
    // Built-in names are matched with their letter case, unlike the libraries of the handler list.
    EXPECT_FALSE(table.Find("c", found));
    EXPECT_FALSE(table.Find("F", found));

    // A record whose texts fill their fields is cut, never left unterminated.
    CStaticRegistrationInfo full;
    // Fills the field to its last byte and leaves no room for a terminator. Registering keeps nine
    // characters and ends the text itself.
    std::memset(full.shortName, 'X', sizeof full.shortName);
    CStaticRegistrationTable other;
    ASSERT_TRUE(other.Register(&full));
    EXPECT_STREQ("XXXXXXXXX", other.At(0).shortName);

    // The process's registration refuses a null record and leaves the lock free.
    EXPECT_FALSE(RegisterStaticHandler(nullptr));
    // Taking the lock succeeds only if the refused call released it. It has to be given back, or
    // later registrations would block.
    ASSERT_TRUE(RegistrationLock().TryLock());
    RegistrationLock().Unlock();
}

// Walks the list with First and Next, first without a list file and then with one. First(false)
// starts with the built-ins, First(true) with the entries of the file.
TEST_F(HandlerRegistrationTest, TheListGivesTheBuiltInsThenTheFileUpToAMissingStanza)
{
    CMetaObjectHandlerEnum list;
    EXPECT_STREQ("zvhandlers.ini", list.GetListFileName());
    EXPECT_FALSE(list.ListFileExists());
    std::vector<std::string> shortNames;
    // Any server object made earlier in the process registered the
    // class-file handler, which the list then gives too.
    for (CMetaObjectHandlerEnumInfo* info = list.First(false); info != nullptr; info = list.Next())
        if (std::string(info->shortName) != "ZCF")
            shortNames.push_back(info->shortName);
    EXPECT_EQ(std::vector<std::string>{"Blt"}, shortNames);

    WriteHandlerList();
    EXPECT_TRUE(list.ListFileExists());
    CMetaObjectHandlerEnumInfo* info = list.First(false);
    // The class-file handler is there only if an earlier test brought it in, so it is stepped over
    // to make the checks independent of test order.
    if (info != nullptr && std::string(info->shortName) == "ZCF")
        info = list.Next();
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("Blt", info->shortName);
    // A built-in has no library, and this fixed text takes the place of its path.
    EXPECT_STREQ("[Internal]", info->serverPath);
    EXPECT_STREQ("Blt handler", info->name);
    EXPECT_EQ(1, info->supportsScanning);

    info = list.Next();
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("TESTH", info->shortName);
    EXPECT_STREQ("Test Handler", info->name);
    EXPECT_STREQ("Serves the tests", info->description);
    EXPECT_STREQ(ZARVO_TEST_HANDLER_CURRENT, info->serverPath);
    EXPECT_EQ(0, info->supportsScanning);  // "Yes" is not a flag
    // Keys that fill no field become attributes. "Color" and the lower-case "serverpath" are kept,
    // and "Empty" is dropped because it has no value.
    ASSERT_EQ(2u, info->attributes.size());
    EXPECT_STREQ("Color", info->attributes[0]->key.GetString());
    EXPECT_STREQ("blue", info->attributes[0]->value.GetString());
    EXPECT_STREQ("TESTH", info->attributes[0]->handler.GetString());
    // Field keys are matched by exact case: "ServerPath" set the path above, while this spelling
    // is an ordinary attribute.
    EXPECT_STREQ("serverpath", info->attributes[1]->key.GetString());

    info = list.Next();
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("OLDH", info->shortName);
    // "y" with a blank after it sets the flag, whereas "Yes" in TESTH did not.
    EXPECT_EQ(1, info->supportsScanning);
    info = list.Next();
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("NOVER", info->shortName);
    EXPECT_EQ(nullptr, list.Next());  // MISSING ends the list before AFTER
    // Asking again after the end stays at the end and does not start over.
    EXPECT_EQ(nullptr, list.Next());

    // First restarts an enumeration that has run out.
    info = list.First(true);
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("TESTH", info->shortName);
}

TEST_F(HandlerRegistrationTest, StanzaValuesAreCutToTheirFields)
{
    const std::string longName(80, 'n');
    const std::string longPath(1500, 'p');
    dir.Write(kHandlerListFileName, "[Handlers]\nLONGSTANZANAME=\n\n[LONGSTANZANAME]\nServerPath=" + longPath +
                                        "\nShortName=" + longName + "\nDescription=" + std::string(300, 'd') +
                                        "\n\n");
    CMetaObjectHandlerEnum list;
    CMetaObjectHandlerEnumInfo* info = list.First(true);
    ASSERT_NE(nullptr, info);
    // The short name is cut to nine characters, but the stanza was found by its full name, or the
    // values checked below would be missing.
    EXPECT_EQ("LONGSTANZ", std::string(info->shortName));
    EXPECT_EQ(49u, std::string(info->name).size());
    EXPECT_EQ(99u, std::string(info->description).size());
    EXPECT_EQ(1023u, std::string(info->serverPath).size());
    // The cut is recorded, so that a loader can refuse the entry instead of opening whatever the
    // shortened path names.
    EXPECT_TRUE(info->serverPathCut);
}

// A link to target under the configuration directory whose path is exactly
// length characters, through directories of 100-character names.
std::string LinkWithPathLength(const testsupport::ConfigDir& dir, size_t length, const char* target)
{
    std::string path = dir.Path();
    // Each round adds 101 characters, a slash and 100 letters, and stops once 200 or fewer are
    // left. With a directory path of 30 characters and length 300, one round gives 131 and leaves
    // 169. The length must exceed that of the directory path, since the unsigned subtraction would
    // wrap.
    while (length - path.size() > 200) {
        path += "/" + std::string(100, 'd');
        // A second call for the same directory meets levels made by the first; create_directory
        // accepts an existing directory without an error.
        std::filesystem::create_directory(path);
    }
    // The last name takes what is left less its slash, 168 letters in the example, which stays
    // below the usual limit of 255 for one name.
    path += "/" + std::string(length - path.size() - 1, 'f');
    std::filesystem::create_symlink(target, path);
    return path;
}

TEST_F(HandlerRegistrationTest, LibraryPathsAreTakenWholeAndRelativeOnesFromTheConfigurationDirectory)
{
    const std::string path300 = LinkWithPathLength(dir, 300, ZARVO_TEST_HANDLER_CURRENT);
    // Kept whole in the list, this path would load the 1023-character one.
    const std::string path1023 = LinkWithPathLength(dir, 1023, ZARVO_TEST_HANDLER_UNVERSIONED);
    std::filesystem::create_directory(dir.File("handlers"));
    std::filesystem::create_symlink(ZARVO_TEST_HANDLER_UNVERSIONED, dir.File("handlers/own.so"));
    // CUT's path is the 1023-character link plus "/x". Cut to 1023 characters it would name
    // exactly that link, which leads to a loadable library, so only a refusal based on the full
    // length makes the case fail to load.
    dir.Write(kHandlerListFileName,
              "[Handlers]\nLONG=\nCUT=\nREL=\nSYS=\n\n"
              "[LONG]\nServerPath=" + path300 + "\n\n"
              "[CUT]\nServerPath=" + path1023 + "/x\n\n"
              "[REL]\nServerPath=handlers/own.so\n\n"
              // Found by the system's search, but not in the configuration directory.
              "[SYS]\nServerPath=libm.so.6\n\n");
    struct Case {
        const char* name;
        bool loads;
    };
    for (const Case& c : {Case{"LONG", true}, Case{"CUT", false}, Case{"REL", true}, Case{"SYS", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.loads, GlobalObjectServer().LoadHandlerModule(c.name) != 0);
    }
    // LONG and REL. The two refused entries leave no module behind.
    EXPECT_EQ(2u, GlobalObjectServer().ModuleCount());
    const std::string log = dir.Log();
    const size_t warning = log.find("WARNING");
    EXPECT_NE(std::string::npos, warning) << log;
    // The search starts at the warning's position, so the text has to follow a WARNING in the log.
    EXPECT_NE(std::string::npos, log.find("The library path of handler CUT is longer than 1023", warning)) << log;
}

TEST_F(HandlerRegistrationTest, LibrariesLoadByNameAndVersionAndGetTheEnvironment)
{
    WriteHandlerList();
    CMetaObjectEnvironment env;
    env.ClassSearchPaths.push_back(CText("/classes"));
    env.ObjectSecurity = [](CMetaObjectSecurityInfo*) { return true; };
    ASSERT_TRUE(InstallMetaObjectEnvironment(&env));
    CMetaObjectEnvironment& global = GlobalEnvironment();
    ASSERT_EQ(1u, global.ClassSearchPaths.size());
    // The lambda captures nothing and converts to a plain function pointer, so the two can be
    // compared directly.
    EXPECT_EQ(env.ObjectSecurity, global.ObjectSecurity);
    // Every extra key of every listed handler, in list order.
    ASSERT_EQ(2u, global.HandlerAttributes.size());
    EXPECT_STREQ("Color", global.HandlerAttributes[0]->key.GetString());
    EXPECT_STREQ("TESTH", global.HandlerAttributes[0]->handler.GetString());

    // A listed library is found whatever the letter case.
    CMetaObjectHandler* handler = LoadHandlerObject("testh");
    ASSERT_NE(nullptr, handler);
    EXPECT_NE(0u, handler->GetModuleHandle());
    // Read before Release, because the handler must not be used afterwards. The value is later
    // compared with the handles of other objects.
    const ModuleHandle module = handler->GetModuleHandle();
    EXPECT_EQ(kStatusReleased, handler->Release());

    LibraryProbe probe(ZARVO_TEST_HANDLER_CURRENT);
    // The library was given the address of the process-wide environment, not that of the caller's
    // env or of a copy.
    EXPECT_EQ(&global, probe.Environment());

    CMetaObjectHandlerInfo* info = LoadHandlerInfo("TESTH");
    ASSERT_NE(nullptr, info);
    EXPECT_STREQ("TESTH", info->GetShortName());
    EXPECT_EQ(module, info->GetModuleHandle());  // loaded once
    info->Destroy();

    // A newer interface version is refused; a library without the export is
    // taken; a handler listed after a missing stanza is never reached.
    EXPECT_EQ(nullptr, LoadHandlerObject("OLDH"));
    EXPECT_EQ(nullptr, LoadHandlerInfo("OLDH"));
    CMetaObjectHandler* unversioned = LoadHandlerObject("NOVER");
    ASSERT_NE(nullptr, unversioned);
    EXPECT_NE(module, unversioned->GetModuleHandle());
    unversioned->Release();
    EXPECT_EQ(nullptr, LoadHandlerObject("AFTER"));
    EXPECT_EQ(nullptr, LoadHandlerObject(nullptr));
    // TESTH and NOVER, each counted once however often it was asked for. OLDH was refused for its
    // version and is not kept.
    EXPECT_EQ(2u, GlobalObjectServer().ModuleCount());

    // The expiry thread's idle call reaches every loaded library.
    const int before = probe.IdleCalls();
    EXPECT_EQ(2u, ProcessHandlerIdleTime());
    EXPECT_EQ(before + 1, probe.IdleCalls());
}

TEST_F(HandlerRegistrationTest, BuiltInsAnswerOnlyToTheirExactNameAndGetTheEnvironment)
{
    // The counter runs on through all tests of the process, so only the difference means anything.
    const int before = g_builtInEnvironmentCalls;
    CMetaObjectHandler* handler = LoadHandlerObject("Blt");
    ASSERT_NE(nullptr, handler);
    // A handle of 0 marks an object that comes from no loaded library. The same check below shows
    // that the built-in answered and not the library listed under its name.
    EXPECT_EQ(0u, handler->GetModuleHandle());
    handler->Release();
    EXPECT_EQ(before + 1, g_builtInEnvironmentCalls);
    CMetaObjectHandlerInfo* info = LoadHandlerInfo("Blt");
    ASSERT_NE(nullptr, info);
    info->Destroy();

    EXPECT_EQ(nullptr, LoadHandlerObject("BLT"));
    EXPECT_EQ(nullptr, LoadHandlerObject("blt"));

    // A library listed under a built-in's name never replaces the built-in.
    dir.Write(kHandlerListFileName, "[Handlers]\nBlt=\n\n[Blt]\nServerPath=" ZARVO_TEST_HANDLER_CURRENT "\n\n");
    handler = LoadHandlerObject("Blt");
    ASSERT_NE(nullptr, handler);
    EXPECT_EQ(0u, handler->GetModuleHandle());
    handler->Release();
    EXPECT_EQ(0u, GlobalObjectServer().ModuleCount());
}

TEST_F(HandlerRegistrationTest, ReleaseClearsTheEnvironmentAndUnloadsUnderTheLock)
{
    WriteHandlerList();
    CMetaObjectEnvironment env;
    env.ClassSearchPaths.push_back(CText("/classes"));
    env.Word = 7;
    env.FirstText = CWideText::ConstructFromNarrow("first");
    env.SecondText = CWideText::ConstructFromNarrow("second");
    env.ObjectSecurity = [](CMetaObjectSecurityInfo*) { return false; };
    ASSERT_TRUE(InstallMetaObjectEnvironment(&env));
    EXPECT_FALSE(InstallMetaObjectEnvironment(nullptr));
    EXPECT_EQ(7u, GlobalEnvironment().Word);  // the null install changed nothing

    // Loads the library so that there is a module to unload. Releasing the handler alone does not
    // unload it.
    CMetaObjectHandler* handler = LoadHandlerObject("TESTH");
    ASSERT_NE(nullptr, handler);
    handler->Release();
    {
        // The block ends the probe's own hold on the library. If the probe lived on, the release
        // below would not be the last one and the unload callback would not run during it.
        LibraryProbe probe(ZARVO_TEST_HANDLER_CURRENT);
        probe.library.Find<void (*)(void (*)())>("TestHandlerSetUnloadProbe")(OnLibraryUnload);
    }
    // Cleared only after the probe is gone, so a true value can come only from the release on the
    // next line.
    g_unloaded = false;
    EXPECT_TRUE(ReleaseMetaObjectEnvironment());
    EXPECT_TRUE(g_unloaded);
    EXPECT_TRUE(g_lockHeldAtUnload);
    EXPECT_EQ(0u, GlobalObjectServer().ModuleCount());
    // With no modules left, the idle call reaches nobody and reports 0.
    EXPECT_EQ(0u, ProcessHandlerIdleTime());

    const CMetaObjectEnvironment& global = GlobalEnvironment();
    EXPECT_TRUE(global.ClassSearchPaths.empty());
    EXPECT_TRUE(global.HandlerAttributes.empty());
    EXPECT_EQ(0u, global.Word);
    EXPECT_TRUE(global.FirstText.IsEmpty());
    EXPECT_STREQ("second", global.SecondText.GetNarrow());  // these two stay
    EXPECT_EQ(env.ObjectSecurity, global.ObjectSecurity);
}

}  // namespace
