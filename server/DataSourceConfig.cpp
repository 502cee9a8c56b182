// The data-source file: per-data-source settings kept in the system array
// dsConfig (column c: row 0 "TYPE.name", row 1 MAXCONNECTIONS, row 2
// SINGLETHREADED) and in a stanza file of their own: the directory stanza
// "Data Sources" lists the data sources, each with a stanza of the three
// keys.

#include <memory>
#include <vector>

#include "base/ConfigFile.h"
#include "datasources/DataSource.h"
#include "base/Keywords.h"
#include "base/Log.h"
#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "server/ConfigVariables.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

// Names both the directory stanza the writer creates and the stanza the writer opens its file
// with; the reader gets its stanza name from the caller instead.
constexpr char kDataSourcesStanza[] = "Data Sources";
constexpr char kDefaultFileName[] = "dsConfig.ini";
// The kinds the writer recognises, in the order tried.
constexpr uint32_t kWrittenKinds[] = {kDataSourceOdbc, kDataSourceOracle, kDataSourceMvql};
// Rows are numbered from 0, so the array is created with a last row of 2, and the loops over rows
// stop before 3.
constexpr int32_t kRowCount = 3;  // TYPE (as the column name), MAXCONNECTIONS, SINGLETHREADED

// The format must hold exactly one %s, which receives the path. With logging off, the failure
// shows only in the caller's return value.
void Warn(const char* format, const char* path)
{
    if (!IsLoggingOn())
        return;
    LogLinePrefix();
    LogMessage("WARNING", format, path);
}

// Rows count from 0 and the keyword list from 1, hence the added one: row 0 asks for keyword 1,
// the type key.
const char* DataSourceKey(int32_t row)
{
    return KeywordText(kKeywordDataSourceKeys, row + 1).GetString();
}

// A cell that is absent or has no bytes gives an empty text, so callers need no null test. Bytes
// are copied by length rather than up to a terminator.
CText CellText(const Array& array, int32_t row, int32_t column)
{
    CText text;
    const char* data = array.GetCellData(row, column);
    const uint32_t length = array.GetCellLength(row, column);
    if (data != nullptr && length > 0)
        text.AssignBytes(data, length);
    return text;
}

// Splits a column name "kind.name" at the first kind name it starts with
// (ignoring case) that a full stop follows. false when none fits.
bool SplitColumnName(const CText& column, CText& kind, CText& name)
{
    for (const uint32_t code : kWrittenKinds) {
        CText kindName;
        DataSourceKindToName(code, kindName);
        const uint32_t length = kindName.GetCharCount();
        // The column must be longer than the kind name, which also keeps the index of the full
        // stop inside the text. Requiring the full stop rejects a column whose first word merely
        // begins with a kind name.
        if (column.GetCharCount() > length &&
            column.StartsWith(kindName.GetString(), length, false) &&
            column.GetString()[length] == '.') {
            kind = column.Left(length);
            // The one subtracted is the full stop: with a kind name of 4 characters, a column of
            // 10 leaves a name of 5. Later full stops stay in the name, and the name may come out
            // empty, which the writer checks for.
            name = column.Right(column.GetCharCount() - length - 1);
            return true;
        }
    }
    return false;
}

}  // namespace

bool TQueryApplication::LoadDataSourceConfig(const CText& path, const char* stanzaName)
{
    ConfigFile file(path.GetString(), stanzaName);
    if (!file.Read()) {
        Warn("Could not read dsConfig from file %s", path.GetString());
        return false;
    }
    // Both file checks come before the old array is deleted, so an unreadable file or a missing
    // directory stanza leaves the current settings in place.
    if (file.FindStanza(stanzaName) == nullptr) {
        Warn("Could not read Data Sources from file %s", path.GetString());
        return false;
    }

    const int32_t count = static_cast<int32_t>(file.CountEntries());
    const CText& arrayName = ConfigName(kConfigDsConfig);
    std::unique_ptr<Variable> array;
    permanentStore.DeleteVariable(arrayName.GetString(), kSystemScopeKey);
    // The two sizes are last indexes, not counts: rows run from 0 to 2 and columns from 0 to
    // count. Column 0 is not filled here, and the writer starts at column 1 as well.
    if (!permanentStore.CreateArray(&array, arrayName.GetString(), kSystemScopeKey, kRowCount - 1,
                                    count) ||
        array == nullptr)
        return false;

    for (int32_t column = 1; column <= count; ++column) {
        // Directory entries count from 0 and array columns from 1, so column 1 takes entry 0.
        const Stanza* source = file.FindEntryStanza(static_cast<uint32_t>(column - 1));
        if (source == nullptr) {
            Warn("Incorrect format for %s.  Configuration variable dsConfig could not be loaded.",
                 path.GetString());
            return false;
        }
        for (int32_t row = 0; row < kRowCount; ++row) {
            const CText* found = source->GetValue(DataSourceKey(row));
            CText text = found != nullptr ? *found : CText();
            // Row 0 joins the type and the stanza name with a full stop, the form SplitColumnName
            // takes apart when saving. In the other rows a missing or empty value is stored as
            // "0".
            if (row == 0) {
                text.AppendChar('.');
                text.AppendText(source->GetName());
            } else if (text.IsEmpty()) {
                text.AssignString("0");
            }
            permanentStore.SetArrayCell(array.get(), row, column, text.GetString(),
                                        text.GetCharCount());
        }
    }
    return true;
}

// Writes the array back in the layout LoadDataSourceConfig reads. The thread serves only to show a
// failed write in the request's trace and may be null.
bool TQueryApplication::SaveDataSourceConfig(TQueryThread* thread)
{
    CText path;
    GetVariableText(nullptr, ConfigName(kConfigDsConfigFile), CText(kScopeSystem), path);
    // Must be noted before LocateConfigFile fills in the path, because a path found that way is
    // stored as a setting once the write succeeds.
    const bool defaultPath = path.IsEmpty();
    if (defaultPath && !LocateConfigFile(kDefaultFileName, path)) {
        Warn("Could not read dsConfig from file %s", kDefaultFileName);
        return false;
    }

    std::unique_ptr<Variable> copy;
    permanentStore.GetVariable(ConfigName(kConfigDsConfig).GetString(), kSystemScopeKey, &copy);
    // Without an array there is nothing to write, and the file keeps what
    // it holds.
    if (!IsArray(copy.get()))
        return false;
    const auto& array = static_cast<const Array&>(*copy);

    ConfigFile file(path.GetString(), kDataSourcesStanza);
    AttributeList directory;
    struct Column {
        CText kind, name;
        int32_t index;
    };
    // The directory stanza goes in first and has to list every data source, so all columns are
    // split before any stanza is added. Each keeps its array index because skipped columns shift
    // positions: if column 2 of 3 does not split, the second element still points at column 3.
    std::vector<Column> columns;
    for (int32_t c = 1; c <= array.GetLastCol(); ++c) {
        CText kind, name;
        if (SplitColumnName(CellText(array, 0, c), kind, name) && !name.IsEmpty()) {
            // Directory entries carry only a name; the settings sit in the stanza of that name.
            directory.Add(Attribute(name, CText()));
            columns.push_back({kind, name, c});
        }
    }
    file.AddStanza(file.NewStanza(CText(kDataSourcesStanza), directory), false);
    for (const Column& column : columns) {
        AttributeList entries;
        entries.Add(Attribute(CText(DataSourceKey(0)), column.kind));
        for (int32_t row = 1; row < kRowCount; ++row)
            entries.Add(Attribute(CText(DataSourceKey(row)), CellText(array, row, column.index)));
        file.AddStanza(file.NewStanza(column.name, entries), false);
    }

    if (!file.Write(false)) {
        Warn("Could not write dsConfig to file %s.  Check value of dsConfigFile.",
             path.GetString());
        // The log line above is written whether or not there is a request; the trace row also
        // needs a request and a logging level above 0.
        if (thread != nullptr && loggingLevel > 0) {
            CText row("[WARNING] Could not write dsConfig to file ");
            row.AppendText(path);
            row.AppendString(".  Check value of dsConfigFile.");
            thread->AddDebugRow(row);
        }
        return false;
    }
    // Reached only after a good write, so a path that could not be written is not kept. The
    // variable is set before the configuration is saved so that the save can include it.
    if (defaultPath) {
        SetSystemVariable(ConfigName(kConfigDsConfigFile), path);
        SaveConfiguration(nullptr);
    }
    return true;
}
