// @SCRIPT and the JavaScript bridge on a request: script values, contexts
// kept per scope, the "server" object's reads and writes of variables,
// script errors and the time-out.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/ErrorNumbers.h"
#include "metatags/TagRequest.h"
#include "objects/script/JavaScript.h"
#include "objects/script/ScriptHeap.h"
#include "server/ErrorRecords.h"

namespace {

using requestfixture::kAppKey;
using requestfixture::kLocalKey;
using tagrequest::Str;

// One request serves a whole test: variables, kept script contexts and unread errors from one
// Expand are still there for the next. A test that provokes an error therefore has to take it
// before it can expect an empty list.
class ScriptTag : public tagrequest::TagRequest {
protected:
    // Taking the errors also removes them from the request, so each later check sees just what was
    // raised since the last one.
    std::vector<int32_t> Errors() { return TakeErrors(request); }
    // Cell (row, column) of a stored array, or "<none>".
    std::string Cell(const char* name, int32_t row, int32_t column)
    {
        std::unique_ptr<Variable> copy;
        // A missing variable and one that is not an array give the same answer, so the cast below
        // is reached for arrays alone.
        if (!LocalScope().GetVariable(name, kLocalKey, &copy) || !IsArray(copy.get()))
            return "<none>";
        const auto& array = static_cast<const Array&>(*copy);
        const char* data = array.GetCellData(row, column);
        return data != nullptr ? std::string(data, array.GetCellLength(row, column)) : "";
    }
};

TEST_F(ScriptTag, ValuesOfScriptsAsText)
{
    // The result is the value of the script's last statement as text, so a function without a
    // return gives "undefined". Character 233 comes out as the single byte E9, not as two UTF-8
    // bytes. Tags in the script text are expanded before it runs: with who set to Ada the engine
    // sees 'Ada'.length, hence 3.
    const std::pair<const char*, const char*> cases[] = {
        {"<@SCRIPT EXPR=\"1+1\">", "2"},
        {"<@SCRIPT>1+1</@SCRIPT>", "2"},
        {"<@SCRIPT LANGUAGE=javascript EXPR='6*7'>", "42"},
        {"<@SCRIPT EXPR='function f() {} f()'>", "undefined"},
        {"<@SCRIPT EXPR='[1, 2].join(\"-\")' BLOCK=x TIMEOUT=1>", "1-2"},
        {"<@SCRIPT EXPR='String.fromCharCode(233)'>", "\xE9"},
        {"<@SCRIPT>'<@VAR local$who>'.length</@SCRIPT>", "3"},
        // Without EXPR and without a closing tag the tag stays.
        {"a<@SCRIPT>b", "a<@SCRIPT>b"},
    };
    PutLocal("who", "Ada");
    for (const auto& [page, expected] : cases)
        EXPECT_EQ(expected, Expand(page)) << page;
    // This covers the tag left in the page too: it is passed through without an error.
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ScriptTag, ContextsAreKeptPerScopeAndImmediateOnesAreNot)
{
    // The var statement has no value of its own and prints "undefined". The second tag finds n in
    // the kept context and gives 5 * 2 = 10.
    EXPECT_EQ("undefined|10",
              Expand("<@SCRIPT EXPR='var n = 5' SCOPE=local>|<@SCRIPT EXPR='n * 2' SCOPE=local>"));
    EXPECT_TRUE(Errors().empty());
    // The context lives in a script-context variable of its scope.
    uint32_t flags = 0;
    CText handle;
    ASSERT_EQ(0, app.GetVariableText(&request, "__javaScriptContext", "local", handle, &flags));
    EXPECT_EQ(VAR_NO_REPLACE | VAR_TRANSIENT | VAR_SCRIPT_CONTEXT, flags);

    // Both spellings of the immediate scope get a context of their own, so m is gone by the second
    // tag, which yields nothing and leaves an error record.
    EXPECT_EQ("undefined|",
              Expand("<@SCRIPT EXPR='var m = 5' SCOPE=immed>|<@SCRIPT EXPR='m' SCOPE=IMMEDIATE>"));
    ErrorRecord record;
    ASSERT_TRUE(request.PopError(record));
    EXPECT_EQ(uint32_t(kErrorClassJavaScript), record.errorClass);
    EXPECT_EQ("m is not defined", std::string(record.message1.GetString()));

    // Deleting the variable deletes its context: the next run starts afresh.
    ASSERT_EQ(0, app.PurgeVariable(&request, "__javaScriptContext", "local"));
    // Applying typeof to an undeclared name does not throw, so this tells a fresh context from a
    // failed script. Had the old context survived, n would still be 5 and the answer "number".
    EXPECT_EQ("undefined", Expand("<@SCRIPT EXPR='typeof n' SCOPE=local>"));
}

TEST_F(ScriptTag, ATextInTheContextVariableIsNoContext)
{
    // The first text lacks the script-context flag; the second has it, but its handle names no
    // context the engine made. Neither is accepted, and each run gives empty output and one
    // kScriptRuntimeInit error.
    PutLocal("__javaScriptContext", "00001234");
    EXPECT_EQ("", Expand("<@SCRIPT EXPR='1' SCOPE=local>"));
    PutLocal("__javaScriptContext", "00001234", VAR_SCRIPT_CONTEXT);
    EXPECT_EQ("", Expand("<@SCRIPT EXPR='1' SCOPE=local>"));
    EXPECT_EQ((std::vector<int32_t>{errnum::kScriptRuntimeInit, errnum::kScriptRuntimeInit}),
              Errors());
}

TEST_F(ScriptTag, ScriptErrorsBecomeErrorRecordsWithTheEnginesText)
{
    // Three ways to fail: an error the engine raises at run time, a value thrown by the script,
    // and text that does not parse. Each leaves the page empty and adds one record.
    EXPECT_EQ("", Expand("<@SCRIPT EXPR='missing.x'>"));
    EXPECT_EQ("", Expand("<@SCRIPT EXPR='throw \"broken\"'>"));
    EXPECT_EQ("", Expand("<@SCRIPT EXPR='1 +* 2'>"));
    std::vector<std::string> messages;
    ErrorRecord record;
    // Records come out oldest first, so messages[0] belongs to the first script. The size is 3
    // just after the last record is stored, which limits the source line check to the syntax
    // error.
    while (request.PopError(record)) {
        EXPECT_EQ(uint32_t(kErrorClassJavaScript), record.errorClass);
        messages.push_back(record.message1.GetString());
        if (messages.size() == 3) {
            EXPECT_EQ("1 +* 2", std::string(record.message2.GetString()));  // the source line
        }
    }
    // Asserted, not expected, because the lines below index three messages.
    ASSERT_EQ(3u, messages.size());
    EXPECT_EQ("missing is not defined", messages[0]);
    EXPECT_EQ("uncaught exception: broken", messages[1]);
    EXPECT_EQ("expected expression, got '*'", messages[2]);
}

TEST_F(ScriptTag, ScriptsReadServerVariables)
{
    // The length is given because the text holds a zero byte: 2 + 1 + 5 = 8 characters. Without it
    // the string would end at "hi", and substr(3) could not reach "there".
    PutLocal("greeting", std::string("hi\0there", 8));
    PutGrid(LocalScope(), kLocalKey, "grid");
    // An array variable becomes an array of rows, counted from 0, whose rows and columns can also
    // be reached by name. The row g.First is the very object g[0], not an equal one. A variable
    // that does not exist, or not in the scope asked for, reads as empty text; undefined or null
    // would show up between the brackets.
    const std::pair<const char*, const char*> cases[] = {
        {"server.getVariable('greeting').length", "8"},
        {"server.getVariable('greeting', 'local').substr(3)", "there"},
        {"var g = server.getVariable('grid'); [g.length, g[0].length, g[1][1], g.Total.Amount]",
         "2,2,2,2"},
        {"var g = server.getVariable('grid'); g.First === g[0] ? 'same' : 'other'", "same"},
        {"var g = server.getVariable('grid'); g.First[1] + g[0].Item", "1a"},
        {"'[' + server.getVariable('nothing') + ']'", "[]"},
        {"'[' + server.getVariable('greeting', 'user') + ']'", "[]"},
    };
    for (const auto& [script, expected] : cases) {
        EXPECT_EQ(expected, Expand(std::string("<@SCRIPT>") + script + "</@SCRIPT>")) << script;
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ScriptTag, ScriptsWriteServerVariables)
{
    // The last call's value is the script's result, so the empty page shows that setVariable gives
    // empty text and not "undefined".
    EXPECT_EQ("",
              Expand("<@SCRIPT>server.setVariable('five', 5, 'local');"
                     "server.setVariable('pairs', [[1, 2], [3]], 'local');"
                     "server.setVariable('column', ['a', 'b', 'c'], 'local');"
                     "server.setVariable('text', {toString: function() { return 'obj'; }}, "
                     "'local')</@SCRIPT>"));
    EXPECT_EQ("5", Local("five"));
    EXPECT_EQ("obj", Local("text"));
    // Script indexes start at 0 and cells at 1. The rows [1, 2] and [3] make a 2 by 2 array: the
    // short row is filled up with "undefined", and cell (3, 1) lies outside and reads as empty.
    EXPECT_EQ("1|2|3|undefined|",
              Cell("pairs", 1, 1) + "|" + Cell("pairs", 1, 2) + "|" + Cell("pairs", 2, 1) + "|" +
                  Cell("pairs", 2, 2) + "|" + Cell("pairs", 3, 1));
    // A flat list becomes one column with a row for each element, not one row.
    EXPECT_EQ("a|b|c", Cell("column", 1, 1) + "|" + Cell("column", 2, 1) + "|" +
                           Cell("column", 3, 1));
    // A value that fails while it is read stores nothing; the script goes on.
    EXPECT_EQ("on", Expand("<@SCRIPT>server.setVariable('bad', {toString: function() { throw 1; "
                           "}}, 'local'); 'on'</@SCRIPT>"));
    // The exception thrown by toString stays inside setVariable: no variable, no error record, and
    // the script still reaches 'on'.
    EXPECT_EQ("<none>", Local("bad"));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ScriptTag, ServerFunctionsWithoutArgumentsEndTheScript)
{
    // The cases are no arguments, a name without a value, and getVariable called without its
    // server object. The script ends at the call, so 'after' is not its result, yet no error is
    // recorded.
    for (const char* script : {"server.getVariable(); 'after'", "server.setVariable('x'); 'after'",
                               "var f = server.getVariable; f('x'); 'after'"}) {
        EXPECT_EQ("", Expand(std::string("<@SCRIPT EXPR=\"") + script + "\">")) << script;
        EXPECT_TRUE(Errors().empty()) << script;
    }
}

TEST_F(ScriptTag, TheConfigurationPasswordIsNotHandedToScripts)
{
    // The same name is put in two scopes, so the local read at the end shows that the refusal
    // depends on the scope and not on the name alone.
    PutSystem("configPasswd", "Secret");
    PutLocal("configPasswd", "mine");
    // Every secret setting of the system scope, and the application's
    // password without the privilege.
    PutSystem("monitorPassword", "Secret");
    PutSystem("dataSourceLoginKey", "Secret");
    Put(app.expiringStore, kAppKey, "configPasswd", "Secret");
    // A secret of the system scope is refused with kPasswordRead, the application's password with
    // kInvalidPassword.
    const std::pair<const char*, int32_t> secrets[] = {
        {"'monitorPassword', 'system'", errnum::kPasswordRead},
        {"'dataSourceLoginKey', 'system'", errnum::kPasswordRead},
        {"'configPasswd', 'application'", errnum::kInvalidPassword},
    };
    for (const auto& [arguments, error] : secrets) {
        // A refused read gives the script empty text and lets it go on, so the brackets are still
        // printed; the refusal shows in the error list.
        EXPECT_EQ("[]", Expand(std::string("<@SCRIPT>'[' + server.getVariable(") + arguments +
                               ") + ']'</@SCRIPT>"))
            << arguments;
        EXPECT_EQ((std::vector<int32_t>{error}), Errors()) << arguments;
    }
    // Neither the variable name nor the scope name is case-sensitive here, so capitals do not get
    // round the refusal.
    EXPECT_EQ("[]", Expand("<@SCRIPT>'[' + server.getVariable('CONFIGPASSWD', 'SYSTEM') + "
                           "']'</@SCRIPT>"));
    EXPECT_EQ((std::vector<int32_t>{errnum::kPasswordRead}), Errors());
    // A scope written as a prefix of the name is refused just like one passed as the second
    // argument.
    EXPECT_EQ("[]", Expand("<@SCRIPT>'[' + server.getVariable('system$configPasswd') + "
                           "']'</@SCRIPT>"));
    EXPECT_EQ((std::vector<int32_t>{errnum::kPasswordRead}), Errors());
    EXPECT_EQ("mine", Expand("<@SCRIPT>server.getVariable('configPasswd', 'local')</@SCRIPT>"));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ScriptTag, LanguagesAndSwitches)
{
    // While its switch is not off, an unsupported language expands to nothing and records
    // kScriptLanguage.
    EXPECT_EQ("", Expand("<@SCRIPT LANGUAGE=PERL EXPR='1'>"));
    EXPECT_EQ("", Expand("<@SCRIPT LANGUAGE=Tcl EXPR='1'>"));
    EXPECT_EQ((std::vector<int32_t>{errnum::kScriptLanguage, errnum::kScriptLanguage}), Errors());

    // With the switch off the tag stays in the page as written, and the error is about
    // availability instead of the language.
    PutSystem("perlSwitch", "off");
    EXPECT_EQ("<@SCRIPT LANGUAGE=perl EXPR='1'>", Expand("<@SCRIPT LANGUAGE=perl EXPR='1'>"));
    EXPECT_EQ("Perl is not available", TakeOnlyErrorDetail(request));

    PutSystem("javaScriptSwitch", "on");
    // The application's "off" wins over the system's "on".
    Put(app.expiringStore, kAppKey, "javaScriptSwitch", "off");
    EXPECT_EQ("<@SCRIPT EXPR='1'>", Expand("<@SCRIPT EXPR='1'>"));
    EXPECT_EQ("JavaScript is not available", TakeOnlyErrorDetail(request));
}

TEST_F(ScriptTag, ExitInsideTheScriptEndsThePageButBreakReachesNoLoop)
{
    // The text before the exit is still run as a script and gives 2; the page then ends, so "b" is
    // not written.
    EXPECT_EQ("a2", Expand("a<@SCRIPT>2<@EXIT></@SCRIPT>b<@VAR x>"));
    // Clears the exit left on the request by the page above, before the next page is expanded.
    request.ClearLoopControl();
    PutGrid(LocalScope(), kLocalKey, "grid");
    // The grid has two rows. Had the break reached the loop, the second "[1]" would be missing.
    EXPECT_EQ("[1][1]", Expand("<@ROWS ARRAY=local$grid>[<@SCRIPT>1<@BREAK></@SCRIPT>]</@ROWS>"));
}

// A request the reaper has marked: its running script is stopped at the
// next check of its time-out.
class TimedOutRequest : public TQueryThread {
public:
    using TQueryThread::TQueryThread;
    // True from the first check, so the test need not wait for a real time-out.
    bool IsKilled() override REQUIRES(GetGlobalLock()) { return true; }
};

TEST_F(ScriptTag, ARunawayScriptStopsAtTheRequestsTimeOut)
{
    TimedOutRequest late(&app);
    late.localKey = "__10.0.0.7LOCAL";
    CText page("<@SCRIPT>while (true) {}</@SCRIPT>done");
    late.ExpandMetaTags(&page, kExpandToEnd, kExpandNormal, false, false, false);
    // The stopped script yields nothing, but the text after the tag is still expanded.
    EXPECT_EQ("done", Str(page));
    EXPECT_EQ((std::vector<int32_t>{errnum::kScriptTimeout}), TakeErrors(late));
}

TEST_F(ScriptTag, EngineMemoryIsBounded)
{
    // A small heap fills quickly; the default one would take minutes, and
    // longer still under the sanitizers.
    app.javaScriptRuntime.reset();
    // Must be set before the next script, which makes the new engine with this heap size.
    PutSystem("scriptHeapSize", "1");
    // Every object stays reachable through a, so garbage collection cannot free them and the loop
    // can end only by running out of memory.
    EXPECT_EQ("", Expand("<@SCRIPT EXPR='var a = []; while (true) a.push({n: a.length})' "
                         "SCOPE=immed>"));
    ErrorRecord record;
    ASSERT_TRUE(request.PopError(record));
    EXPECT_EQ("uncaught exception: out of memory", std::string(record.message1.GetString()));
    // The memory of an ended one-time context comes back.
    EXPECT_EQ("3", Expand("<@SCRIPT EXPR='1+2' SCOPE=immed>"));
}

// Scripts of ordinary size fit the default heap; the setting is what
// bounds it.
TEST_F(ScriptTag, TheHeapSettingBoundsTheEngine)
{
    // No heap size is set yet, so these run on the default. The immediate scope gives each script
    // its own context.
    const std::pair<const char*, const char*> scripts[] = {
        {"var a = []; for (var i = 0; i < 50000; i++) a.push('s' + i); a.length", "50000"},
        {"var s = ''; for (var i = 0; i < 200000; i++) s += 'x'; s.length", "200000"},
        {"var o = []; for (var i = 0; i < 5000; i++) o.push({n: i, t: 'x' + i}); o.length",
         "5000"},
    };
    for (const auto& [script, expected] : scripts) {
        EXPECT_EQ(expected, Expand(std::string("<@SCRIPT SCOPE=immed>") + script + "</@SCRIPT>"))
            << script;
        EXPECT_TRUE(Errors().empty()) << script;
    }
    // An engine made (at its server's first script) with a 1 MB heap
    // cannot hold them.
    app.javaScriptRuntime.reset();
    PutSystem("scriptHeapSize", "1");
    // The same script that has just succeeded, so the heap size is what makes it fail.
    EXPECT_EQ("", Expand(std::string("<@SCRIPT SCOPE=immed>") + scripts[0].first + "</@SCRIPT>"));
    ErrorRecord record;
    ASSERT_TRUE(request.PopError(record));
    EXPECT_EQ("uncaught exception: out of memory", std::string(record.message1.GetString()));
}

TEST(ScriptHeapBytes, WholeMegabytesFromOneElseTheDefault)
{
    constexpr uint32_t kMegabyte = 1024 * 1024;
    // Sizes are capped at 4095 MB, since 4096 MB is 2^32 bytes and would overflow the 32-bit
    // result. Empty text, zero, a negative number or a unit suffix gives the default of 64 MB.
    const std::pair<const char*, uint32_t> cases[] = {
        {"16", 16 * kMegabyte},  {"1", kMegabyte},
        {"4095", 4095u * kMegabyte}, {"99999", 4095u * kMegabyte},
        {"", 64 * kMegabyte},    {"0", 64 * kMegabyte},
        {"16MB", 64 * kMegabyte}, {"-5", 64 * kMegabyte},
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(bytes, ScriptHeapBytes(CText(text))) << text;
}

// With scriptEncoding "true" each tag result of the script text is string
// contents, whatever its ENCODING asked for; what the tags expand inside
// (attribute values, METAHTML output) is not escaped on its own.
TEST_F(ScriptTag, ScriptEncodingMakesTagResultsStringContents)
{
    // The value closes the quote it is put in. Unescaped, the script reads 'x'+'y' and gives xy;
    // escaped, it is one string of five characters.
    PutLocal("who", "x'+'y");
    PutLocal("name", "who");
    EXPECT_EQ("xy", Expand("<@SCRIPT>'<@VAR who>'</@SCRIPT>"));  // off: the value is code
    PutSystem("scriptEncoding", "true");
    // Each tag result is escaped once, also where JAVASCRIPT encoding was asked for. The nested
    // tag must deliver plain "who", as it names the variable to read. URL encoding still applies,
    // turning the quotes into %27 and the plus into %2B.
    const std::pair<const char*, const char*> cases[] = {
        {"<@SCRIPT>'<@VAR who>'</@SCRIPT>", "x'+'y"},
        {"<@SCRIPT>'<@VAR NAME='<@VAR name>'>'</@SCRIPT>", "x'+'y"},
        {"<@SCRIPT>'<@VAR who ENCODING=NONE>'</@SCRIPT>", "x'+'y"},
        {"<@SCRIPT>'<@VAR who ENCODING=JAVASCRIPT>'</@SCRIPT>", "x'+'y"},
        {"<@SCRIPT>'<@VAR who ENCODING=METAHTML>'</@SCRIPT>", "x'+'y"},
        {"<@SCRIPT>'<@VAR who ENCODING=URL>'</@SCRIPT>", "x%27%2B%27y"},
        {"<@SCRIPT EXPR=\"'<@VAR who>'.length\">", "5"},
        // Text outside scripts is not touched.
        {"<@VAR who>", "x'+'y"},
    };
    for (const auto& [page, expected] : cases)
        EXPECT_EQ(expected, Expand(page)) << page;
    EXPECT_TRUE(Errors().empty());
}

}  // namespace
