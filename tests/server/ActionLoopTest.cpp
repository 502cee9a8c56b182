// The action loop, its debug rows and the response text, run over
// application files written to a temporary directory or built in memory
// (for the test actions that produce rows).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/ErrorNumbers.h"
#include "datasources/QueryGenerator.h"
#include "server/ActionLoop.h"
#include "server/RequestRoadFixture.h"
#include "variables/Variable.h"
#include "variables/VariableReferences.h"

namespace {

using roadtest::FileBuilder;
using roadtest::Str;

// An executor that yields rows of (name, color) without a data source.
class RowsGenerator : public TQueryGenerator {
public:
    // Passes no data source to the base class, since the rows are made up in FetchResults.
    RowsGenerator(TQueryThread* thread, TQuerySpecification* action, int32_t rows)
        : TQueryGenerator(thread, action, nullptr), rows_(rows)
    {
    }
    int16_t Execute() override { return 0; }
    void GetText(CText& text) override { text = "SELECT name, color FROM people"; }
    Array* FetchResults(Array* results) override
    {
        // Row 0 holds the column names and the data starts at row 1. Column 0 is a filler, as the
        // loop copies columns 1 and 2 only. With three rows in the table, rows_ can be at most 2.
        const char* cells[3][3] = {{"", "name", "color"}, {"", "ann", "red"}, {"", "bob", "blue"}};
        // The bounds have to be set before Resize, and the cells can be filled only after it.
        results->SetLastRow(rows_);
        results->SetLastCol(2);
        results->Resize();
        for (int32_t r = 0; r <= rows_; ++r)
            for (int32_t c = 1; c <= 2; ++c)
                results->SetCellData(r, c, cells[r][c],
                                     static_cast<uint32_t>(std::strlen(cells[r][c])));
        return results;
    }

private:
    int32_t rows_;
};

// A search action that needs no data source. The number of rows is handed on to the generator, so
// a test chooses between an action with results and one without.
class RowsAction : public TQuerySpecification {
public:
    explicit RowsAction(int32_t rows) : TQuerySpecification(kActionSearch), rows_(rows) {}
    TQueryGenerator* CreateGenerator(TQueryThread* thread, TDataSource*) override
    {
        return new RowsGenerator(thread, this, rows_);
    }

private:
    int32_t rows_;
};

void Assign(TQuerySpecification* action, const char* name, const char* value)
{
    // Appended, so several assignments on one action keep the order of the calls; the debug rows
    // below depend on it.
    action->Assignments.Append(CText(name), CText(value));
}

void SetErrorOutput(TQuerySpecification* action, const char* text)
{
    const CText errorOutput(text);
    action->SetErrorOutput(&errorOutput);
}

// Gives the tests two ways to run an application file. RunAndRespond goes on to the response text,
// with header and encoding; RunOver stops after the loop and leaves the bare text in
// request.output and the errors in the request.
class ActionLoopTest : public roadtest::RoadFixture {
protected:
    // Runs the request's call stack, then answers its response text.
    std::string RunAndRespond()
    {
        request.RunActions();
        const char* data = nullptr;
        uint32_t length = 0;
        request.GetResponseText(data, length);
        // Built from pointer and length, so the text is not cut at a nul byte.
        return std::string(data, length);
    }
    void RunOver(FileBuilder& file)
    {
        Over(file).NextAction();
        request.RunActions();
    }
    // The empty line ends the header, so the body follows directly.
    static constexpr const char kHeader[] = "Content-Type: text/html\r\n\r\n";
};

TEST_F(ActionLoopTest, OutputsInOrderAndAssignsAfterEachAction)
{
    FileBuilder file;
    TQuerySpecification* first = file.Add(kActionNull, "First", "a<@CALC 1+1>");
    // Assignments are evaluated after the action's output, and the tag's result is what gets
    // stored: 2*3 leaves "6" in x.
    Assign(first, "local$x", "<@CALC 2*3>");
    file.Add(kActionNull, "Second", "b");
    Over(file).NextAction();
    EXPECT_EQ(RunAndRespond(), std::string(kHeader) + "a2b");
    EXPECT_EQ(Local("x"), "6");
    EXPECT_TRUE(ErrorNumbers().empty());
    EXPECT_TRUE(request.blocks.empty());
    // Nothing was pushed, so the header went out as part of the response text and not as a block
    // ahead of it.
    EXPECT_FALSE(request.headerSent);
}

TEST_F(ActionLoopTest, RowsFillResultSetAndTheFirstRowVariable)
{
    FileBuilder file;
    file.AddAction(new RowsAction(2), "Find", "found");
    TQuerySpecification* none = file.AddAction(new RowsAction(0), "Empty", " none?");
    // Without rows, NoResultsOutput takes the place of the normal output: " none?" must not
    // appear.
    none->NoResultsOutput = " nothing";
    RunOver(file);
    EXPECT_EQ(Str(request.output), "found nothing");

    // resultSet is the last action's (no rows); __Find keeps Find's row 1.
    std::unique_ptr<Variable> copy;
    VariableStore& local = *app.LocalStore(&request);
    // An action's first row is kept under two underscores and the action's name, so it outlives
    // the next action, which replaces resultSet.
    ASSERT_TRUE(local.GetVariable("__Find", request.localKey.GetString(), &copy));
    ASSERT_TRUE(IsArray(copy.get()));
    const auto& row = static_cast<const Array&>(*copy);
    EXPECT_EQ(row.GetLastCol(), 2);
    EXPECT_EQ(std::string(row.GetCellData(1, 1), row.GetCellLength(1, 1)), "ann");
    EXPECT_EQ(std::string(row.GetCellData(1, 2), row.GetCellLength(1, 2)), "red");
    ASSERT_TRUE(local.GetVariable("resultSet", request.localKey.GetString(), &copy));
    ASSERT_TRUE(IsArray(copy.get()));
    // A last row of 0 means that only the row of column names is there.
    EXPECT_EQ(static_cast<const Array&>(*copy).GetLastRow(), 0);
}

TEST_F(ActionLoopTest, AnErrorShowsOnlyTheErrorOutputAndStopsTheLoop)
{
    FileBuilder file;
    file.Add(kActionNull, "One", "one ");
    file.Add(kActionNull, "Two", "two ");
    // The open parenthesis is never closed, so the expression fails in the middle of the action's
    // output. "one " and "two " from the earlier actions are dropped along with it.
    TQuerySpecification* bad = file.Add(kActionNull, "Bad", "three <@CALC (1+> ");
    SetErrorOutput(bad, "ERR <@ERROR NUMBER1> at <@ERROR POSITION>");
    // Assignments come after the output, so the failing action must not reach its own either.
    Assign(bad, "local$badRan", "yes");
    TQuerySpecification* four = file.Add(kActionNull, "Four", "four ");
    Assign(four, "local$fourRan", "yes");
    file.Add(kActionNull, "Five", "five");
    RunOver(file);

    // Stops here when no error was recorded, because front() needs an entry.
    ASSERT_FALSE(ErrorNumbers().empty());
    const std::string expected =
        "ERR " + std::to_string(ErrorNumbers().front()) + " at Bad";
    EXPECT_EQ(Str(request.output), expected);
    // Local answers a text that starts with "#" for a variable that was never set, so only the
    // first character is compared.
    EXPECT_EQ(Local("badRan").substr(0, 1), "#");
    EXPECT_EQ(Local("fourRan").substr(0, 1), "#");
}

TEST_F(ActionLoopTest, TransactionNestingIsRefused)
{
    FileBuilder file;
    file.Add(kActionNull, "One", "one");
    // Ends a transaction that nothing has begun. The action is refused before its output counts:
    // the "2" from the tag is missing and the loop does not go on to Never.
    TQuerySpecification* end = file.Add(kActionEndTransaction, "End", "<@CALC 1+1>");
    SetErrorOutput(end, "ERR <@ERROR NUMBER1>");
    file.Add(kActionNull, "Never", "never");
    RunOver(file);
    EXPECT_EQ(ErrorNumbers(), std::vector<int32_t>{errnum::kNoOpenTransaction});
    EXPECT_EQ(Str(request.output), "ERR -17");
}

TEST_F(ActionLoopTest, PushSendsTheHeaderOnceAndTheRestAtTheEnd)
{
    FileBuilder file;
    // The first push sends the header as a block of its own, then each pushed action follows as
    // one block. Three is not pushed and waits for the response text.
    file.Add(kActionNull, "One", "one\xE9")->SetPushResults(true);
    file.Add(kActionNull, "Two", "two")->SetPushResults(true);
    file.Add(kActionNull, "Three", "three\xE9");
    SaveApp(file, "app.zaf");
    Start("/app.zaf");
    const std::string rest = RunAndRespond();
    // Pushed blocks go as they are; the final text is encoded.
    EXPECT_EQ(request.blocks, (std::vector<std::string>{kHeader, "one\xE9", "two"}));
    // Byte 0xE9 is 233, hence the numeric entity. The header is not repeated, because it already
    // went out with the first block.
    EXPECT_EQ(rest, "three&#233;");
    // The flag is down again once the response text is made, although a header was sent during the
    // run.
    EXPECT_FALSE(request.headerSent);
}

TEST_F(ActionLoopTest, PushHasNoEffectInsideAClassMethod)
{
    FileBuilder file;
    file.Add(kActionNull, "One", "one")->SetPushResults(true);
    // With pushing forbidden, the action's push setting is ignored and its text is collected like
    // any other.
    request.canPushOutput = false;
    RunOver(file);
    EXPECT_TRUE(request.blocks.empty());
    EXPECT_EQ(Str(request.output), "one");
}

TEST_F(ActionLoopTest, EncodeResultsSetting)
{
    // Only "true", in either case, turns encoding on; "yes" counts as off. Bytes from 0x80 up
    // become numeric entities (0x80 is 128, 0xE9 is 233), while "<" and "&" stay as they are,
    // since the output is already markup.
    const struct {
        const char* setting;
        const char* body;
    } cases[] = {
        {"true", "<&&#128;&#233;"},
        {"TRUE", "<&&#128;&#233;"},
        {"yes", "<&\x80\xE9"},
        {"false", "<&\x80\xE9"},
    };
    for (const auto& c : cases) {
        PutSystem("encodeResults", c.setting);
        // Set afresh for each setting, so that text encoded in one case cannot carry over into the
        // next.
        request.output = "<&\x80\xE9";
        const char* data = nullptr;
        uint32_t length = 0;
        request.GetResponseText(data, length);
        EXPECT_EQ(std::string(data, length), std::string(kHeader) + c.body) << c.setting;
    }
}

TEST_F(ActionLoopTest, DebugRowsFollowTheLevelAndMaskSecrets)
{
    FileBuilder file;
    TQuerySpecification* find = file.Add(kActionNull, "Find", "hi");
    // This value must not show up in any trace. It is masked because of the variable's name; color
    // next to it stays readable.
    Assign(find, "local$dbPassword", "s3cret");
    Assign(find, "local$color", "blue");
    PutSystem("logToResults", "true");

    // Each level adds rows to those below it: request data at 1, results at 2, assignments and
    // variables at 3, the HTML at 4. Debug mode gives the rows up to assignments even at level 0,
    // but not the HTML. The posted password is shown by its length only, 7 bytes for "hunter2".
    const struct {
        const char* title;
        int32_t level;
        bool debugMode;
        std::vector<const char*> present;
        std::vector<const char*> absent;
    } cases[] = {
        {"level 0", 0, false, {}, {"[Application"}},
        {"level 1", 1, false, {"[Application&nbsp;File]", "password=[7 bytes]"},
         {"[Results", "[Assign]"}},
        {"level 2", 2, false, {"[Application&nbsp;File]", "[Results&nbsp;Action]</tt>"},
         {"[Assign]", "[local$"}},
        {"level 3", 3, false,
         {"[Assign]</tt></b></td><td valign=top><tt> local$dbPassword=**** local$color=blue",
          "[local$&nbsp;Vars]</tt></b></td><td valign=top><tt> color=blue dbPassword=****"},
         {"[HTML]"}},
        {"level 4", 4, false, {"[HTML]</tt></b></td><td valign=top><tt> hi"}, {}},
        {"debug mode at level 0", 0, true, {"[Assign]", "[Results&nbsp;Action]"}, {"[HTML]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        app.loggingLevel = c.level;
        PutSystem("debugMode", c.debugMode ? "ForceOn" : "AppFileSetting");
        // One request serves all cases, so its texts, variables and post arguments are cleared
        // first. Otherwise rows from a higher level could satisfy or break the checks of the next
        // case.
        request.debugText.Empty();
        request.output.Empty();
        request.requestPath.Empty();
        app.PurgeLocalScope(&request);
        request.cgiFields[2] = "user=bob&password=hunter2";
        request.postArguments.Clear();
        request.ParsePostArguments();

        Over(file).NextAction();
        request.TraceRequestMarker("START ", true);
        request.RunActions();
        // Has to follow the loop, as the variables it lists are assigned there.
        request.DumpLocalVariables();
        const std::string table = Str(request.debugText);
        for (const char* text : c.present)
            EXPECT_NE(table.find(text), std::string::npos) << text << "\n" << table;
        for (const char* text : c.absent)
            EXPECT_EQ(table.find(text), std::string::npos) << text << "\n" << table;
        // Checked for every case, including those where nothing at all should be traced.
        EXPECT_EQ(table.find("s3cret"), std::string::npos);
        EXPECT_EQ(table.find("hunter2"), std::string::npos);
        // Masking affects the trace alone; the variable keeps its real value.
        EXPECT_EQ(Local("dbPassword"), "s3cret");
        request.callStack.reset();
    }
    // Closed before reading, so that the lines of all the cases are in the file. The log needs the
    // same masking as the rows in the results.
    app.CloseLogFile();
    const std::string log = dir.Read("Zarvo.log");
    EXPECT_NE(log.find("[Assign]"), std::string::npos);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
}

TEST_F(ActionLoopTest, UserVariableDumpIsSortedAndMasked)
{
    app.loggingLevel = 3;
    PutSystem("logToResults", "true");
    // Entered out of order on purpose: the dump has to sort them. "Passwd" and "Pwd" in a name
    // lead to masking just as "Password" does.
    for (const auto& [name, value] : {std::pair{"zeta", "z"}, {"configPasswd", "pw1"},
                                      {"alpha", "a"}, {"mailPwd", "pw2"}})
        app.expiringStore.SetScalarData(nullptr, name, request.userKeySetting.GetString(), value,
                                        static_cast<uint32_t>(std::strlen(value)), 0, nullptr);
    request.DumpUserVariables();
    const std::string table = Str(request.debugText);
    EXPECT_NE(table.find("[user$&nbsp;Vars]</tt></b></td><td valign=top><tt> alpha=a "
                         "configPasswd=**** mailPwd=**** zeta=z"),
              std::string::npos)
        << table;
}

TEST_F(ActionLoopTest, MethodContextKeepsTheCallersStateAndErrorsFirst)
{
    request.output = "caller output";
    request.instanceKey = "INSTANCE";
    // Two errors before the save, so that both their survival and their order can be checked after
    // the restore.
    request.ReportError(errnum::kAppFileInvalid);
    request.ReportError(errnum::kDataSourceConnect);
    // From here to RestoreMethodContext the request works on a fresh state with no errors, as a
    // method call would see it. The saved context has to be handed back to undo this.
    MethodContext* saved = request.SaveMethodContext();
    EXPECT_EQ(request.GetErrorCount(), 0u);

    request.output = "method output";
    request.instanceKey = "OBJECT";
    request.canPushOutput = false;
    request.ReportError(errnum::kMethodParameters);
    request.RestoreMethodContext(saved);

    EXPECT_EQ(Str(request.output), "caller output");
    EXPECT_EQ(Str(request.instanceKey), "INSTANCE");
    EXPECT_TRUE(request.canPushOutput);
    // Output, instance key and push permission return to the caller's values, but the method's
    // error is kept, behind the caller's two. Losing it would hide the failed method from the
    // caller.
    EXPECT_EQ(ErrorNumbers(), (std::vector<int32_t>{errnum::kAppFileInvalid,
                                                    errnum::kDataSourceConnect,
                                                    errnum::kMethodParameters}));
}

TEST_F(ActionLoopTest, ValueKindsOfMethodArguments)
{
    // The variables are stored and read back under the same key, that of the request's local
    // scope.
    const char* key = request.localKey.GetString();
    VariableStore& local = *app.LocalStore(&request);
    local.SetScalarData(nullptr, "text", key, "t", 1, 0, nullptr);
    local.SetScalarData(nullptr, "object", key, "H1", 2, VAR_OBJECT, nullptr);
    local.SetScalarData(nullptr, "none", key, "NULL", 4, VAR_NULL_OBJECT, nullptr);
    local.SetScalarData(nullptr, "doc", key, "D1", 2, VAR_DOM_DOCUMENT, nullptr);
    local.CreateArray(nullptr, "grid", key, 2, 2);
    // Kinds are 1 for text, 2 for an array, 3 for an object and 4 for a document. An object
    // variable that holds no object still counts as 3.
    const struct {
        const char* name;
        int32_t kind;
    } cases[] = {{"text", 1}, {"grid", 2}, {"object", 3}, {"none", 3}, {"doc", 4}};
    for (const auto& c : cases) {
        std::unique_ptr<Variable> copy;
        ASSERT_TRUE(local.GetVariable(c.name, key, &copy)) << c.name;
        CText reference;
        // The argument is passed as a reference in text form, and GetValueKind has to follow it to
        // the variable. Text that is no reference, as in the last check, is simply text.
        MakeVariableReference(reference, *copy);
        EXPECT_EQ(request.GetValueKind(reference), c.kind) << c.name;
    }
    EXPECT_EQ(request.GetValueKind(CText("plain text")), 1);
}

TEST(MetaStatus, MapsHandlerStatuses)
{
    // Covers the plain codes and the high ones up to 0xFFFF. 0x10000 matters most: cut to 16 bits
    // it would be 0 and pass for success, so the full 32 bits must be compared.
    const struct {
        uint32_t status;
        int16_t error;
    } cases[] = {
        {0, 0},
        {1, errnum::kMethodParameters},
        {7, errnum::kMethodCall},
        {13, errnum::kNoOpenCollection},
        {14, errnum::kObjectSecurity},
        {15, errnum::kHandlerUnknownStatus},
        {16, errnum::kMethodInvoke},
        {0xFFE0, errnum::kNativeReleased},
        {0xFFF0, errnum::kHandlerFeature},
        {0xFFFF, errnum::kUnspecified},
        {0x10000, errnum::kMethodInvoke},
    };
    for (const auto& c : cases) {
        // Starts at a value that no case expects, so status 0 passes only if the function really
        // writes 0.
        int16_t error = 1;
        MetaStatusToErrorNumber(&c.status, &error);
        EXPECT_EQ(error, c.error) << c.status;
    }
    // -818 has a text of its own.
    ErrorRecord record;
    ErrorRecordFromNumber(errnum::kHandlerUnknownStatus, record);
    EXPECT_STREQ(record.message1.GetString(), "The object handler reported an unknown status");
}

}  // namespace
