// The File action's executor on real files in a temporary directory: the
// read template, the write modes, deletion, the switches, the errors and
// the confinement below absolutePathPrefix, and a File action run through
// the request's action loop.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "datasources/FileExecutor.h"
#include "metatags/MetaTagHandler.h"
#include "server/RequestRoadFixture.h"
#include "support/TempDir.h"

namespace {

using roadtest::Str;

// A missing file also yields an empty string, because the stream that failed to open inserts
// nothing. A test that expects an empty file must therefore check separately that the file exists.
std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The unnamed stream is destroyed at the end of the statement, so the bytes are flushed and the
// file closed before the caller goes on. An existing file is truncated first.
void Put(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Tests call Action, adjust further fields of the new action if needed, then call Run. The
// generator comes back so that a test can ask it for its trace text. Errors collect in the shared
// request, so a test that runs several actions clears them in between.
class FileExecutorTest : public roadtest::RoadFixture {
protected:
    // A File action of mode on name with content and variable texts.
    TFileQuerySpecification& Action(char mode, const std::string& name, const std::string& content = "",
                                    const std::vector<std::string>& variables = {})
    {
        // This destroys the action before it, so a reference returned by an earlier call must not
        // be used after this line.
        action = std::make_unique<TFileQuerySpecification>();
        action->Mode = mode;
        // A C string ends at its first zero byte, so a name holding one cannot be passed this way.
        // The confinement test goes through a variable instead.
        action->FileName = name.c_str();
        // The explicit length lets the content hold zero bytes, unlike the name above.
        action->Content.AssignBytes(content.data(), static_cast<uint32_t>(content.size()));
        for (const std::string& variable : variables)
            action->AddArgument(CText(variable.c_str()));
        return *action;
    }
    // Runs the action as the action loop does: Execute only without errors.
    std::unique_ptr<TQueryGenerator> Run()
    {
        std::unique_ptr<TQueryGenerator> generator(action->CreateGenerator(&request, nullptr));
        generator->Generate();
        // Errors left over from an earlier run count here too: without a RemoveAll beforehand,
        // Execute would be skipped and the test would see the old errors.
        if (request.GetErrorCount() == 0)
            generator->Execute();
        return generator;
    }
    std::string Expand(const std::string& text)
    {
        CText out(text.c_str());
        // Expansion works in place on out. The fifth argument is true here but false in the
        // variable reference test, which needs the array to come out as its @__REF text.
        request.ExpandMetaTags(&out, kExpandToEnd, kExpandNormal, false, true, false);
        return Str(out);
    }
    std::string ErrorDetail(uint32_t i) const
    {
        // The record must exist, so callers compare the error numbers first. A record without a
        // second message gives an empty string, since a std::string must not be built from a null
        // pointer.
        const char* hint = request.errors.RecordAt(i)->message2.GetString();
        return hint != nullptr ? hint : "";
    }

    std::unique_ptr<TFileQuerySpecification> action;
};

// ---- Reading ---------------------------------------------------------------------------------

TEST_F(FileExecutorTest, ReadTemplatesAssignTheirItemsInOrder)
{
    struct Case {
        const char* title;
        // A std::string, because one case holds a zero byte: with the length 5 given, the bytes a,
        // 0, b, CR and LF are all kept, where a plain literal would stop after the a.
        std::string file;
        std::string form;
        // Runs parallel to expected: the value of variables[i] is compared with expected[i], so
        // both lists need the same length.
        std::vector<std::string> variables;
        std::vector<std::string> expected;  // "#..." : not assigned
    };
    // Ranges are offset.count, with $ standing for the file's end. In abcdefghijklmnop, %10.5
    // skips ten bytes and takes klmno; in abcd, %$.-2 takes cd. An item that is no valid range
    // repeats the value before it, so %0.2%$.10 gives ab twice. When values outnumber variables,
    // the last variable is overwritten: 1,2,3 leaves 3.
    const std::vector<Case> cases = {
        {"whole empty file", "", "%0.$", {"a"}, {""}},
        {"whole file, binary bytes kept", std::string("a\0b\r\n", 5), "%0.$", {"a"}, {std::string("a\0b\r\n", 5)}},
        {"last bytes of a short file", "abcd", "%$.-10", {"a"}, {"abcd"}},
        {"last two bytes", "abcd", "%$.-2", {"a"}, {"cd"}},
        {"offset and count", "abcdefghijklmnop", "%10.5", {"a"}, {"klmno"}},
        {"a count past the end", "abcd", "%2.100", {"a"}, {"cd"}},
        {"no range keeps the value before", "abcd", "%0.2%$.10", {"a", "b"}, {"ab", "ab"}},
        {"no range first gives empty", "abcd", "%5.$", {"a"}, {""}},
        {"delimited fields", "x,y;z", "%V,%V;", {"a", "b"}, {"x", "y"}},
        {"label then rest of line", "id: 1\nName: Ann\nAge: 3\n", "Name: %V\n", {"a"}, {"Ann"}},
        {"missing label", "id: 1\nAge: 3\n", "Name: %V\n", {"a"}, {""}},
        {"label after a partial match", "NNName: Bo\n", "Name: %V\n", {"a"}, {"Bo"}},
        {"skipped field", "a,b", "%X,%V", {"a"}, {"b"}},
        {"last variable takes later values", "1,2,3", "%V,%V,%V", {"a"}, {"3"}},
        {"field after the end of the file", "one", "%V,%V", {"a", "b"}, {"one", ""}},
        {"range then delimited field", "head:body", "%0.4:%V", {"a", "b"}, {"head", "body"}},
        {"template without items", "abc", "plain", {"a"}, {"#"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // An error from an earlier case would make Run skip Execute and fail the later cases as
        // well.
        request.errors.RemoveAll();
        const std::string path = dir.File("in.txt");
        Put(path, c.file);
        // The # marker tells a variable that was never assigned from one that was assigned an
        // empty value. The template without items must leave it in place.
        for (const std::string& variable : c.variables)
            app.SetVariableText(&request, CText(variable.c_str()), CText("local"), CText("#"));
        Action('r', path, c.form, c.variables);
        Run();
        EXPECT_EQ(request.GetErrorCount(), 0u);
        for (size_t i = 0; i < c.variables.size(); ++i) {
            CText value;
            app.GetVariableText(&request, CText(c.variables[i].c_str()), CText("local"), value);
            EXPECT_EQ(Str(value), c.expected[i]) << c.variables[i];
        }
    }
}

// The text after a variable's name carries settings. ROWS, COLS and the delimiters wrap the bytes
// read in an array tag, while SCOPE selects where the result is stored.
TEST_F(FileExecutorTest, VariableSettingsMakeArraysAndChooseTheScope)
{
    const std::string path = dir.File("grid.txt");
    Put(path, "a,b,c;d,e,f");
    Action('r', path, "%0.$", {"list ROWS=2 COLS=3 RDELIM=; CDELIM=,"});
    auto generator = Run();
    ASSERT_EQ(request.GetErrorCount(), 0u);
    // Indexes start at 1 and name the row first. In a,b,c;d,e,f the semicolon splits rows and the
    // comma columns, so [2,3] is f.
    EXPECT_EQ(Expand("<@VAR 'list[1,1]'>"), "a");
    EXPECT_EQ(Expand("<@VAR 'list[2,3]'>"), "f");
    CText trace;
    generator->GetText(trace);
    EXPECT_EQ(Str(trace), "<@ASSIGN NAME=list VALUE=<@ARRAY ROWS=2 COLS=3 VALUE=\"a,b,c;d,e,f\" "
                          "RDELIM=; CDELIM=,> SCOPE=local> (read from file: " + path + ")");

    // What the file holds is data: a tag in it stays text, a quote ends
    // nothing.
    Put(path, "a,<@CALC 6*7>,c;\"d,e\",f");
    // The second row splits into "d and e" and f, because quotes do not protect a delimiter here.
    // If they did, the row would have two columns and [2,3] would not be f.
    Action('r', path, "%0.$", {"list ROWS=2 COLS=3 RDELIM=; CDELIM=,"});
    Run();
    ASSERT_EQ(request.GetErrorCount(), 0u);
    // Evaluating the tag from the file would give 42. The expected text is the tag itself,
    // unchanged.
    EXPECT_EQ(Expand("<@VAR 'list[1,2]' ENCODING=NONE>"), "<@CALC 6*7>");
    EXPECT_EQ(Expand("<@VAR 'list[2,1]' ENCODING=NONE>"), "\"d");
    EXPECT_EQ(Expand("<@VAR 'list[2,3]' ENCODING=NONE>"), "f");

    // SCOPE picks the scope; blanks around '=' are not read as a setting.
    Action('r', path, "%0.1", {"kept scope=user ROWS = 3"});
    // The range %0.1 reads one byte, the a. With ROWS = 3 ignored, the value stays plain text and
    // no array tag is built, as the trace below confirms.
    generator = Run();
    CText value;
    EXPECT_EQ(app.GetVariableText(&request, CText("kept"), CText("user"), value), 0);
    EXPECT_EQ(Str(value), "a");
    // The variable trace still holds the first text, so the comparison also requires GetText to
    // replace what it is given and not append to it.
    generator->GetText(trace);
    EXPECT_EQ(Str(trace), "<@ASSIGN NAME=kept VALUE=\"a\" SCOPE=USER> (read from file: " + path + ")");
}

TEST_F(FileExecutorTest, FileContentIsNeverTakenForAVariableReference)
{
    // A reference to an array of this request, as a page would hold it.
    CText reference("<@ARRAY ROWS=1 COLS=1 VALUE=hidden>");
    // Turns the tag into the text of a reference to the array. That text goes into the file next.
    request.ExpandMetaTags(&reference, kExpandToEnd, kExpandNormal, false, false, false);
    // Without a real reference in the file, the comparison at the end would pass on ordinary text
    // and prove nothing.
    ASSERT_NE(Str(reference).find("@__REF"), std::string::npos);
    const std::string path = dir.File("ref.txt");
    Put(path, Str(reference));
    Action('r', path, "%0.$", {"copy"});
    Run();
    // Following the reference would give the array's content, hidden. The copy must be the
    // reference's own characters.
    EXPECT_EQ(Local("copy"), Str(reference));
}

TEST(FileExecutorParts, ByteRangesAndArrayTags)
{
    struct Range {
        const char* text;
        int64_t start;
        int64_t count;  // -1: no range
    };
    // The ranges are parsed for a file of 4 bytes. $.-3 starts at 4 - 3 = 1, and $.-10 is cut to
    // the whole file. 4.$ is a valid empty range at the end, while 5.$ starts past it and is
    // refused. 10.20 passes unchanged, so parsing does not check an explicit offset and count
    // against the size. Text after the range, as in 2.3tail, is ignored.
    const Range ranges[] = {
        {"0.$", 0, 4},   {"10.20", 10, 20}, {"$.-10", 0, 4}, {"$.-3", 1, 3}, {"$.0", 4, 0},
        {"4.$", 4, 0},   {"5.$", 0, -1},    {"$.10", 0, -1}, {"-1.2", 0, -1}, {"1.-2", 0, -1},
        {"V", 0, -1},    {"", 0, -1},       {"2.3tail", 2, 3},
    };
    for (const Range& r : ranges) {
        // No row expects -7, so a range that is accepted without its outputs being set fails the
        // comparison.
        int64_t start = -7, count = -7;
        const bool ok = TFileQueryGenerator::ParseByteRange(r.text, 4, start, count);
        EXPECT_EQ(ok, r.count >= 0) << r.text;
        // For a refused range the outputs are left unchecked, so callers should not rely on them.
        if (ok && r.count >= 0) {
            EXPECT_EQ(start, r.start) << r.text;
            EXPECT_EQ(count, r.count) << r.text;
        }
    }
    EXPECT_EQ(TFileQueryGenerator::BuildArrayTag(2, 3, "a,b,c;d,e,f", ";", ","),
              "<@ARRAY ROWS=2 COLS=3 VALUE=\"a,b,c;d,e,f\" RDELIM=; CDELIM=,>");
    // Left-out settings leave their blanks, and a value may hold "%s=%s".
    EXPECT_EQ(TFileQueryGenerator::BuildArrayTag(0, 2, "%s=%s", "", ""),
              "<@ARRAY  COLS=2 VALUE=\"%s=%s\"  >");
}

TEST(FileExecutorParts, PathsAreMadeAbsoluteBelowTheProgramDirectory)
{
    // The base ends in a slash because names are appended straight to it. ProgramDirectory is held
    // to the same form below.
    const std::string base = "/opt/zarvo/bin/";
    // Backslashes become slashes and a leading ./ is dropped, but .. is kept and not resolved:
    // ..\x.txt becomes /opt/zarvo/bin/../x.txt. A name that starts with a slash or a drive letter
    // does not get the base.
    const std::pair<const char*, const char*> cases[] = {
        {"./data/x.txt", "/opt/zarvo/bin/data/x.txt"},
        {".\\data\\x.txt", "/opt/zarvo/bin/data/x.txt"},
        {"..\\x.txt", "/opt/zarvo/bin/../x.txt"},
        {"data/x.txt", "/opt/zarvo/bin/data/x.txt"},
        {"\\srv\\x.txt", "/srv/x.txt"},
        {"/srv/x.txt", "/srv/x.txt"},
        {"C:/x.txt", "C:/x.txt"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(TFileQueryGenerator::NormalizePath(name, base), expected) << name;
    const std::string program = TFileQueryGenerator::ProgramDirectory();
    EXPECT_EQ(program.back(), '/');
    EXPECT_TRUE(std::filesystem::is_directory(program));
}

// ---- Writing and deleting ---------------------------------------------------------------------

TEST_F(FileExecutorTest, WriteModesReplaceAppendOrRefuse)
{
    const std::string path = dir.File("out.txt");
    app.SetVariableText(&request, CText("who"), CText("local"), CText("Ann"));

    Action('w', path, "hello <@VAR who>");
    // Has to be set between Action and Run, since Action builds a fresh specification each time.
    action->FileNameVariable = "where";
    auto generator = Run();
    ASSERT_EQ(request.GetErrorCount(), 0u);
    EXPECT_EQ(Contents(path), "hello Ann");
    EXPECT_EQ(Local("where"), path);
    CText trace;
    generator->GetText(trace);
    EXPECT_EQ(Str(trace), "hello Ann (write to file: " + path + ")");

    ::chmod(path.c_str(), 0640);
    Action('w', path, "new");
    Run();
    EXPECT_EQ(Contents(path), "new");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask strips the file type bits from st_mode, leaving the permissions to compare.
    EXPECT_EQ(info.st_mode & 0777, 0640u);  // the replaced file keeps its mode
    // Counts the entries of the directory, so it has to come before fresh.txt and raced.txt are
    // created further down.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()), 1);  // no temporary left

    Action('a', path, std::string(1500, 'x'));  // long enough to give up the lock
    generator = Run();
    EXPECT_EQ(Contents(path), "new" + std::string(1500, 'x'));
    generator->GetText(trace);
    // The trace begins with the 1500 bytes just appended, without the older "new" from the file,
    // so the remainder starts at offset 1500.
    EXPECT_EQ(Str(trace).substr(1500), " (append to file: " + path + ")");

    Action('w', path, "");
    Run();
    // Contents gives an empty string for a missing file too, so this check is what shows that
    // writing nothing empties the file and does not remove it.
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(Contents(path), "");

    // Write-new refuses an existing file, yet hands its path out first.
    Action('e', path, "never");
    action->FileNameVariable = "again";
    Run();
    EXPECT_EQ(ErrorNumbers(), std::vector<int32_t>{errnum::kFileExists});
    EXPECT_EQ(ErrorDetail(0), path);
    EXPECT_EQ(Local("again"), path);
    // The file was emptied by the write before, so any byte here would come from the refused
    // action.
    EXPECT_EQ(Contents(path), "");

    request.errors.RemoveAll();
    const std::string fresh = dir.File("fresh.txt");
    Action('e', fresh, "first");
    Run();
    EXPECT_EQ(request.GetErrorCount(), 0u);
    EXPECT_EQ(Contents(fresh), "first");

    // A file made by someone else between the check and the write is not
    // replaced: the creation itself is exclusive.
    const std::string raced = dir.File("raced.txt");
    Action('e', raced, "second");
    // Spells out the steps of Run by hand, because the competing file has to appear after Generate
    // has passed and before Execute starts.
    std::unique_ptr<TQueryGenerator> late(action->CreateGenerator(&request, nullptr));
    late->Generate();
    ASSERT_EQ(request.GetErrorCount(), 0u);
    Put(raced, "won");
    late->Execute();
    EXPECT_EQ(ErrorNumbers(), std::vector<int32_t>{errnum::kFileExists});
    EXPECT_EQ(Contents(raced), "won");
}

// The refusal of directories is covered by the table in the next test.
TEST_F(FileExecutorTest, DeleteRemovesOnlyRegularFiles)
{
    const std::string path = dir.File("gone.txt");
    Put(path, "x");
    Action('d', path);
    auto generator = Run();
    EXPECT_EQ(request.GetErrorCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(path));
    CText trace;
    generator->GetText(trace);
    EXPECT_EQ(Str(trace), "delete: " + path);
}

TEST_F(FileExecutorTest, FailuresAreReportedWithTheirNumbers)
{
    std::filesystem::create_directory(dir.File("folder"));
    app.SetVariableText(&request, CText("empty"), CText("local"), CText(""));
    struct Case {
        const char* title;
        char mode;
        std::string name;
        int32_t error;
        std::string detail;
    };
    // A directory counts as missing for reading and deleting, but write-new on one reports an open
    // failure and not an existing file. Names are checked after expansion and unquoting, so a
    // variable with no text and a bare pair of quotes both end as kNoFileName. An empty detail
    // means that the detail is not compared.
    const std::vector<Case> cases = {
        {"read a missing file", 'r', dir.File("none.txt"), errnum::kFileMissing, dir.File("none.txt")},
        {"read a directory", 'r', dir.File("folder"), errnum::kFileMissing, dir.File("folder")},
        {"delete a missing file", 'd', dir.File("none.txt"), errnum::kFileMissing, dir.File("none.txt")},
        {"delete a directory", 'd', dir.File("folder"), errnum::kFileMissing, dir.File("folder")},
        {"write-new to a directory", 'e', dir.File("folder"), errnum::kFileOpen, ""},
        {"write below a missing directory", 'w', dir.File("no/such.txt"), errnum::kFileOpen, ""},
        {"append below a missing directory", 'a', dir.File("no/such.txt"), errnum::kFileOpen, ""},
        {"a name that expands to nothing", 'w', "<@VAR empty>", errnum::kNoFileName, ""},
        {"quotes around nothing", 'r', "''", errnum::kNoFileName, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        request.errors.RemoveAll();
        // The same text serves as the content for writes and as the template for reads.
        Action(c.mode, c.name, "data");
        Run();
        // An assertion, because ErrorDetail(0) below reads the first record and needs it to exist.
        ASSERT_EQ(ErrorNumbers(), std::vector<int32_t>{c.error});
        if (!c.detail.empty()) {
            EXPECT_EQ(ErrorDetail(0), c.detail);
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder")));
}

TEST_F(FileExecutorTest, QuotedNamesAreUnquoted)
{
    const std::string path = dir.File("q.txt");
    // The quotes are part of the name passed in. The file must turn up under the path without
    // them.
    Action('w', "\"" + path + "\"", "q");
    Run();
    EXPECT_EQ(request.GetErrorCount(), 0u);
    EXPECT_EQ(Contents(path), "q");
}

TEST_F(FileExecutorTest, PermissionFailures)
{
    // Root could delete and read these files regardless of their modes, so the expected errors
    // would not occur.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    const std::string locked = dir.File("locked");
    std::filesystem::create_directory(locked);
    // Must be written before the directory loses its write permission. On POSIX systems, deleting
    // a file needs write permission on its directory, not on the file, which is why the directory
    // is the one locked.
    Put(locked + "/x.txt", "x");
    Put(dir.File("unreadable.txt"), "x");
    ::chmod(dir.File("unreadable.txt").c_str(), 0);
    ::chmod(locked.c_str(), 0555);
    Action('d', locked + "/x.txt");
    Run();
    EXPECT_EQ(ErrorNumbers(), std::vector<int32_t>{errnum::kFilePermission});
    request.errors.RemoveAll();
    Action('r', dir.File("unreadable.txt"), "%0.$", {"v"});
    Run();
    // A file that cannot be read is reported as an open failure, unlike the delete above, which
    // has the permission error.
    EXPECT_EQ(ErrorNumbers(), std::vector<int32_t>{errnum::kFileOpen});
    ::chmod(locked.c_str(), 0755);
}

TEST_F(FileExecutorTest, SwitchesAllowOnlyWhenUnsetOrOn)
{
    const std::string path = dir.File("s.txt");
    Put(path, "x");
    struct Case {
        const char* name;
        const char* value;
        char mode;
        const char* refusal;  // null: allowed
    };
    // The value is compared without regard to case, as ON and On show, and "no" refuses just as
    // "off" does. The write switch covers the modes w, a and e but leaves deletion alone, which
    // the last row checks.
    const Case cases[] = {
        {"fileReadSwitch", "ON", 'r', nullptr},
        {"fileReadSwitch", "off", 'r', "File Read feature is not available"},
        {"fileWriteSwitch", "off", 'a', "File Write feature is not available"},
        {"fileWriteSwitch", "off", 'e', "File Write feature is not available"},
        {"fileWriteSwitch", "On", 'w', nullptr},
        {"fileDeleteSwitch", "no", 'd', "File Delete feature is not available"},
        {"fileWriteSwitch", "off", 'd', nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value + " " + c.mode);
        request.errors.RemoveAll();
        // Earlier rows may have overwritten or deleted the file, so each row starts again from the
        // single byte x.
        Put(path, "x");
        PutSystem(c.name, c.value);
        Action(c.mode, path, "y", {"v"});
        Run();
        if (c.refusal == nullptr) {
            EXPECT_EQ(request.GetErrorCount(), 0u);
        } else {
            // Mode e runs on an existing file here, yet the expected error is the disabled
            // feature, so the switch has to be checked before the file's existence.
            ASSERT_EQ(ErrorNumbers(), std::vector<int32_t>{errnum::kFeatureDisabled});
            EXPECT_EQ(ErrorDetail(0), c.refusal);
            EXPECT_EQ(Contents(path), "x");
        }
        // Clears the switch so that a refusal in a later row can come only from the switch that
        // row names.
        PutSystem(c.name, "");
    }
}

TEST_F(FileExecutorTest, NamesStayBelowTheirRoot)
{
    // The document directory (dir) holds files/ (the prefix, when set),
    // a link out of it and a dangling link; the secret lies beside both.
    testsupport::TempDir outside;
    const std::string secret = outside.Write("secret.txt", "secret");
    const std::string root = dir.File("files");
    std::filesystem::create_directories(root + "/sub");
    Put(root + "/sub/in.txt", "inside");
    ASSERT_EQ(0, ::symlink(secret.c_str(), (root + "/link").c_str()));
    // The target does not exist, so creating a file through this link would make it outside the
    // root. The last check of the test looks for exactly that file.
    ASSERT_EQ(0, ::symlink(outside.File("made.txt").c_str(), (root + "/dangling").c_str()));
    ASSERT_EQ(0, ::symlink(secret.c_str(), dir.File("doclink").c_str()));

    // With a prefix, names are joined to it; without one, the document directory is the root and
    // absolute names below it pass. While confined, a .. part is refused even if the path would
    // end inside, as sub/../sub/in.txt does. Setting confineFilePaths to false lifts the limits on
    // place and .., but a zero byte in the name is still refused.
    const struct {
        const char* prefix;
        const char* unconfined;  // the confineFilePaths setting
        char mode;
        std::string name;
        bool refused;
    } cases[] = {
        {"files", "", 'r', "sub/in.txt", false},
        {"files", "", 'r', "/sub/in.txt", false},  // joined to the prefix
        {"files", "", 'r', "../../../../../../../../../../../../etc/passwd", true},
        {"files", "", 'r', "sub/../sub/in.txt", true},
        {"files", "", 'r', "link", true},
        {"files", "", 'e', "dangling", true},
        {"files", "", 'r', std::string("sub/in.txt\0/../../secret.txt", 28), true},
        {"", "", 'r', "files/sub/in.txt", false},
        {"", "", 'r', root + "/sub/in.txt", false},
        {"", "", 'r', secret, true},
        {"", "", 'r', "doclink", true},
        {"", "", 'r', "files/../files/sub/in.txt", true},
        {"", "false", 'r', secret, false},
        {"", "false", 'r', root + "/../files/sub/in.txt", false},
        {"", "false", 'r', std::string("files/sub/in.txt\0x", 18), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + " " + c.unconfined + " " + c.name);
        request.errors.RemoveAll();
        PutSystem("absolutePathPrefix", *c.prefix != '\0' ? dir.File(c.prefix) : "");
        PutSystem("confineFilePaths", c.unconfined);
        // The name is stored with its length and expanded from the variable, which keeps the bytes
        // after a zero byte: the 28 byte name reaches the executor whole and not as sub/in.txt.
        app.SetVariableData(&request, CText("name"), CText("local"), c.name.data(),
                            static_cast<uint32_t>(c.name.size()));
        app.SetVariableText(&request, CText("v"), CText("local"), CText("unset"));
        Action(c.mode, "<@VAR name>", c.mode == 'r' ? "%0.$" : "made", {"v"});
        Run();
        if (c.refused) {
            EXPECT_EQ(ErrorNumbers(), std::vector<int32_t>{errnum::kFilePermission});
            // A refused read must leave the variable as it was, so nothing of the file gets into
            // the page.
            EXPECT_EQ(Local("v"), "unset");
        } else {
            EXPECT_EQ(request.GetErrorCount(), 0u);
            // The rows that are allowed are all reads, so v must have been overwritten by the
            // file's text.
            EXPECT_NE(Local("v"), "unset");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(outside.File("made.txt")));
}

// ---- Through the action loop ---------------------------------------------------------------

TEST_F(FileExecutorTest, AFileActionRunsInTheActionLoop)
{
    const std::string path = dir.File("page.txt");
    roadtest::FileBuilder file;
    auto* write = new TFileQuerySpecification();
    write->Mode = kFileModeWrite;
    write->FileName = path.c_str();
    write->Content = "Name: Ann\n";
    // Added before the read, because the read depends on the file this action creates.
    file.AddAction(write, "Write");
    auto* read = new TFileQuerySpecification();
    read->Mode = kFileModeRead;
    read->FileName = path.c_str();
    read->Content = "Name: %V\n";
    read->AddArgument(CText("who"));
    // The result text names the variable that this same action assigns, so it must be expanded
    // after the file has been read.
    file.AddAction(read, "Read", "Hello <@VAR who>");
    Over(file).NextAction();
    request.RunActions();
    const char* data = nullptr;
    uint32_t length = 0;
    request.GetResponseText(data, length);
    // The response comes as a pointer and a length, so the string is built from both and does not
    // rely on a terminating zero.
    const std::string response(data, length);
    EXPECT_NE(response.find("Hello Ann"), std::string::npos) << response;
    EXPECT_EQ(Contents(path), "Name: Ann\n");
}

}  // namespace
