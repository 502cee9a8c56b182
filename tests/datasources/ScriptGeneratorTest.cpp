// The Script action's executor on a request: the feature switch, the
// languages it refuses, and the one-cell results it leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appfiles/ActionSpecifications.h"
#include "base/ErrorNumbers.h"
#include "datasources/ScriptGenerator.h"
#include "server/RequestRoadFixture.h"
#include "variables/Variable.h"

namespace {

using roadtest::Str;

class ScriptGeneratorTest : public roadtest::RoadFixture {
protected:
    struct Run {
        int16_t status = 0;
        std::vector<int32_t> errors;
        std::string detail;  // of the first error
        bool fetched = false;
        int32_t rows = -1;
        int32_t columns = -1;
        std::string cell;
    };
    Run Execute(TScriptSpecification& action)
    {
        Run run;
        Array results("r", "", nullptr, 0, 0);
        GlobalLockHolder lock;
        TScriptQueryGenerator generator(&request, &action, nullptr);
        generator.Generate();
        run.status = generator.Execute();
        if (run.status == 0) {
            run.fetched = generator.FetchResults(&results) != nullptr;
            run.rows = results.GetLastRow();
            run.columns = results.GetLastCol();
            run.cell.assign(results.GetCellData(1, 1), results.GetCellLength(1, 1));
        }
        run.errors = ErrorNumbers();
        if (request.errors.GetCount() > 0)
            run.detail = request.errors.RecordAt(0)->message2.GetString();
        return run;
    }
};

TEST_F(ScriptGeneratorTest, SwitchAndLanguageDecideWhetherTheScriptRuns)
{
    struct Case {
        const char* switchValue;  // null: no switch
        uint32_t language;
        const char* script;
        int16_t status;
        std::vector<int32_t> errors;
        const char* cell;
    };
    const int32_t disabled = errnum::kFeatureDisabled;
    const Case cases[] = {
        {nullptr, TScriptSpecification::kJavaScript, "", 0, {}, ""},
        // A script that expands to nothing runs nothing, yet fills the grid.
        {"ON", TScriptSpecification::kJavaScript, "<@VAR NAME=nothing>", 0, {}, ""},
        {"ON", TScriptSpecification::kJavaScript, "6 * <@VAR NAME=seven>", 0, {}, "42"},
        {"on", TScriptSpecification::kJavaScript, "''", 0, {}, ""},
        {"off", TScriptSpecification::kJavaScript, "1", disabled, {disabled}, nullptr},
        {"yes", TScriptSpecification::kJavaScript, "", disabled, {disabled}, nullptr},
        // Other languages are refused without a message, whatever the switch.
        {"ON", TScriptSpecification::kVBScript, "1", disabled, {}, nullptr},
        {"off", TScriptSpecification::kAppleScript, "1", disabled, {}, nullptr},
    };
    app.SetVariableText(&request, CText("seven"), CText("local"), CText("7"));
    for (const Case& c : cases) {
        request.errors.RemoveAll();
        // Only the first case runs without the switch.
        if (c.switchValue != nullptr)
            PutSystem("javaScriptSwitch", c.switchValue);
        TScriptSpecification action;
        action.ScriptType = c.language;
        action.Script = c.script;
        const Run run = Execute(action);
        const std::string what = std::string(c.switchValue ? c.switchValue : "-") + " " + c.script;
        EXPECT_EQ(run.status, c.status) << what;
        EXPECT_EQ(run.errors, c.errors) << what;
        if (!c.errors.empty()) {
            EXPECT_EQ(run.detail, "Javascript is not available") << what;
        }
        if (c.cell == nullptr)
            continue;
        EXPECT_TRUE(run.fetched) << what;
        EXPECT_EQ(run.rows, 1) << what;
        EXPECT_EQ(run.columns, 1) << what;
        EXPECT_EQ(run.cell, c.cell) << what;
    }
}

// Under scriptEncoding a tag result in the action's script is string
// contents: a value that closes the author's quotes stays inside them.
TEST_F(ScriptGeneratorTest, ScriptEncodingKeepsValuesInsideTheirQuotes)
{
    app.SetVariableText(&request, CText("who"), CText("local"), CText("x' + 1 + '"));
    for (const char* setting : {"false", "true"}) {
        PutSystem("scriptEncoding", setting);
        request.errors.RemoveAll();
        TScriptSpecification action;
        action.Script = "'<@VAR NAME=who>'.length";
        const Run run = Execute(action);
        EXPECT_TRUE(run.errors.empty()) << setting;
        EXPECT_EQ(run.cell, std::string(setting) == "true" ? "10" : "x10") << setting;
    }
}

}  // namespace
