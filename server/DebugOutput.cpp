// The request's trace rows: to the application log and, in debug mode or
// with logToResults, into the HTML debug table appended to the page. Values
// of secret variables (configPasswd and names ending in passwd, password or
// pwd) never reach a row, and post arguments show only their names and
// lengths.
#include "server/DebugOutput.h"

#include <map>
#include <memory>
#include <string>

#include "appfiles/QueryAction.h"
#include "base/EncodeDecode.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableLookup.h"
#include "variables/VariableStore.h"

namespace {

// One below the 255 of the CTextLocal buffers that this limit guards.
constexpr uint32_t kLineMax = 254;

using SortedPairs = std::map<std::string, std::string>;

std::string Str(const CText& text)
{
    return std::string(text.GetString(), text.GetCharCount());
}

// Takes a length because variable and cell data are handed over as a pointer and a size, with no
// reliance on a terminator.
void AppendRaw(CText& to, const char* data, uint32_t length)
{
    CText bytes;
    bytes.AssignBytes(data, length);
    to.AppendText(bytes);
}

// " name=value" for each pair, in name order.
void AppendPairs(CText& row, const SortedPairs& pairs)
{
    for (const auto& [name, value] : pairs) {
        row.AppendChar(' ');
        AppendRaw(row, name.data(), static_cast<uint32_t>(name.size()));
        row.AppendChar('=');
        AppendRaw(row, value.data(), static_cast<uint32_t>(value.size()));
    }
}

}  // namespace

// Does not look at the variable's name, so a caller has to mask secret scalars before calling, as
// DumpLocalVariables does.
bool FormatVariableForDebug(const Variable& variable, CText& out)
{
    if (IsScalar(&variable)) {
        const auto& scalar = static_cast<const Scalar&>(variable);
        CText bytes;
        if (scalar.GetData() != nullptr)
            bytes.AssignBytes(scalar.GetData(), scalar.GetDataSize());
        const uint32_t flags = variable.GetFlags();
        // The flags are tested in a fixed order, so a scalar that carries both the document and
        // the object flag shows as "[DOM]". The plain value is used only when none of the three is
        // set.
        if (flags & VAR_DOM_DOCUMENT) {
            out.AssignString("[DOM]");
        } else if (flags & VAR_OBJECT) {
            out.AssignString("[Object: ");
            out.AppendText(bytes);
            out.AppendChar(']');
        } else if (flags & VAR_NULL_OBJECT) {
            out.AssignString("[Object: NULL]");
        } else {
            out = bytes;
        }
        return true;
    }
    if (IsArray(&variable)) {
        const auto& array = static_cast<const Array&>(variable);
        out.AssignString("[Array:");
        // These are last indexes rather than counts: an array with rows 0 to 2 and last column 4
        // shows as "[Array:2x4]".
        out.AppendLong(array.GetLastRow());
        out.AppendChar('x');
        out.AppendLong(array.GetLastCol());
        out.AppendChar(']');
        return true;
    }
    return false;
}

// The trace methods compare this with 1, 2 or 3 before they build a row. Without a server object
// the level is 0, below all of those thresholds.
int32_t TQueryThread::GetLoggingLevel()
{
    // A value of 0 or more wins over everything below, debug mode included, and is returned
    // without touching the server object. A negative value means it is not set.
    if (besideLockLoggingLevel >= 0)
        return besideLockLoggingLevel;
    TQueryApplication* app = Server();
    if (app == nullptr)
        return 0;
    // Debug mode counts as level 3, the highest the trace methods ask for, whatever level the
    // application has.
    return IsDebugMode() ? 3 : app->loggingLevel;
}

// A row can go two ways: into the application log entry, and as an HTML table row into debugText,
// which EndDebugTable later puts on the page. An empty text or a missing server object adds
// nothing to either.
void TQueryThread::AddDebugRow(const CText& text)
{
    TQueryApplication* app = Server();
    if (text.IsEmpty() || app == nullptr)
        return;
    app->FormatLogEntry(logText, text, CText(), this);
    const bool debugMode = IsDebugMode();
    // In debug mode or from level 2 up the entry is written at once and logText emptied. Below
    // that the entry stays in logText when this method returns.
    if (debugMode || app->loggingLevel >= 2) {
        app->WriteLogLine(logText);
        logText.Empty();
    }
    if (!debugMode && !IsLogToResults())
        return;

    CText encoded(text);
    // Encoding works on a copy, after the log entry was made from the plain text, so only the page
    // sees entities. It must precede the table markup, which would otherwise be encoded too.
    TEncodeDecode(&encoded).Encode(TEncodeDecode::kHtmlEntities);
    debugText.AppendString("<tr>");
    // Splits a leading "[label]" from the rest. For "[Assign] a=1" the bracket closes at index 7,
    // so the label is the first 8 characters and the second cell starts at index 8 with " a=1".
    const int32_t close = encoded.Find("]", 0, 1);
    if (encoded.GetString()[0] == '[' && close > 0) {
        CTextLocal<255> label;
        // The label buffer is fixed, so a label of more than 254 characters is not copied and its
        // cell stays empty; the text after the bracket is still added.
        if (static_cast<uint32_t>(close) + 1 <= kLineMax)
            label.AssignBytes(encoded.GetString(), static_cast<uint32_t>(close) + 1);
        CText cell(label);
        // Keeps the label from wrapping. This has to follow the encoding, which would turn the
        // ampersand of "&nbsp;" into an entity of its own.
        cell.ReplaceAllExact(" ", "&nbsp;");
        debugText.AppendString("<td valign=top colspan=2><b><tt>");
        debugText.AppendText(cell);
        debugText.AppendString("</tt></b></td><td valign=top><tt>");
        AppendRaw(debugText, encoded.GetString() + close + 1,
                  encoded.GetCharCount() - static_cast<uint32_t>(close) - 1);
    } else {
        debugText.AppendString("<td colspan=2><tt>");
        debugText.AppendText(encoded);
    }
    debugText.AppendString("</tt></td></tr>\n");
}

// Wraps the rows AddDebugRow has collected. debugText is left as it is, so a second call would
// append the same rows again.
void TQueryThread::EndDebugTable()
{
    output.AppendString("<hr><table>");
    output.AppendText(debugText);
    output.AppendString("</table>");
}

void TQueryThread::TraceRequestMarker(const char* label, bool withRequest)
{
    if (GetLoggingLevel() < 1)
        return;
    CText row("[Application File]\t");
    row.AppendString(label);
    row.AppendChar('\t');
    CText fileName;
    GetCurrentAppFileName(fileName);
    row.AppendText(fileName);
    if (withRequest) {
        const CText& search = cgiFields[0];
        if (!search.IsEmpty()) {
            row.AppendChar(' ');
            row.AppendText(search);
        }
        // Post bodies carry passwords and personal data: names and lengths
        // only.
        if (!cgiFields[2].IsEmpty()) {
            for (const TNamedValueList* node = postArguments.First(); node != nullptr;
                 node = node->next) {
                row.AppendChar(' ');
                row.AppendText(node->name);
                row.AppendString("=[");
                // Only the first value of a name is measured, and a name without values counts as
                // 0: a five-byte value of "user" appears as " user=[5 bytes]".
                const CText* value = node->values.Front();
                row.AppendULong(value != nullptr ? value->GetCharCount() : 0);
                row.AppendString(" bytes]");
            }
            // A body that gave no named arguments is still reported, by its total length, for
            // example " [120 bytes posted]".
            if (postArguments.IsEmpty()) {
                row.AppendString(" [");
                row.AppendULong(cgiFields[2].GetCharCount());
                row.AppendString(" bytes posted]");
            }
        }
    }
    AddDebugRow(row);
}

void TQueryThread::TraceAction(TQuerySpecification* action)
{
    if (action == nullptr || GetLoggingLevel() < 2)
        return;
    CTextLocal<255> fileName;
    CText fullName;
    GetCurrentAppFileName(fullName);
    fileName = fullName;
    // requestPath holds the file traced last, so the marker row appears only when the file
    // changes. The comparison uses the same fixed-size copy that is stored below, so both sides
    // are cut alike.
    if (!fileName.IsEqualText(requestPath)) {
        TraceRequestMarker("", false);
        requestPath = fileName;
    }
    CTextLocal<255> kind;
    CTextLocal<255> detail;
    action->Describe(kind, detail);
    CText row(kind);
    CText name;
    GetCurrentActionName(name);
    row.AppendText(name);
    row.AppendChar(' ');
    if (!detail.IsEmpty()) {
        // Tags are expanded in a copy, so the row shows values while the action's own description
        // is left alone.
        CText expanded(detail);
        ExpandMetaTags(&expanded, kExpandToEnd, kExpandNormal, false, false, false);
        row.AppendText(expanded);
    }
    AddDebugRow(row);
}

// Works through the list in order and stores each value before the next one is expanded, so a
// later value can use a variable set earlier. The assignments take place at every logging level;
// only the row depends on it.
void TQueryThread::ApplyAssignments(const CGlobalAssignmentArray& assignments)
{
    TQueryApplication* app = Server();
    if (app == nullptr)
        return;
    const bool trace = GetLoggingLevel() >= 3;
    // All assignments share one row. The label takes 8 of the 254 characters, leaving 246 for the
    // parts; after a part is dropped, a shorter later one can still be added.
    CTextLocal<255> line("[Assign]");
    for (uint32_t i = 0; i < assignments.GetCount(); ++i) {
        const CGlobalAssignment& item = assignments.GetAt(i);
        CText name(item.Name);
        ExpandMetaTags(&name, kExpandToEnd, kExpandNormal, false, false, false);
        CText value(item.Value);
        // The user key settings hold tags evaluated per request.
        if (name.Find("userKey", 0, 1) < 0)
            ExpandMetaTags(&value, kExpandToEnd, kExpandNormal, false, false, false);
        app->SetVariableText(this, item.Name, CText(), value);
        if (!trace)
            continue;
        CText part(" ");
        part.AppendText(item.Name);
        part.AppendChar('=');
        CText readName(item.Name);
        CText scope;
        std::unique_ptr<Variable> copy;
        VariableStore* store = nullptr;
        // The variable is read back after it was set, so the row shows what the store holds rather
        // than the text assigned. If nothing is found, the part ends after the equals sign.
        app->FindVariable(this, readName, scope, copy, store);
        if (IsArray(copy.get())) {
            part.AppendString("[Array]");
        } else if (IsSecretVariableName(item.Name.GetString())) {
            part.AppendString(kMaskedValue);
        } else if (IsScalar(copy.get())) {
            const auto& scalar = static_cast<const Scalar&>(*copy);
            if (scalar.GetData() != nullptr)
                AppendRaw(part, scalar.GetData(), scalar.GetDataSize());
        }
        // A part that no longer fits the line is dropped whole.
        if (line.GetCharCount() + part.GetCharCount() <= kLineMax)
            line.AppendText(part);
    }
    if (trace && assignments.GetCount() > 0)
        AddDebugRow(line);
}

void TQueryThread::TraceChangedVariables()
{
    if (changedVariables.empty() || GetLoggingLevel() < 1)
        return;
    CText row("[Changed Vars]");
    // The list is only read, not emptied, so a second call would trace the same changes again.
    for (const auto& [name, value] : changedVariables) {
        row.AppendChar(' ');
        row.AppendText(name);
        row.AppendChar('=');
        row.AppendText(IsSecretVariableName(name.GetString()) ? CText(kMaskedValue) : value);
    }
    AddDebugRow(row);
}

void TQueryThread::TraceActionResults(const Array* results)
{
    if (results == nullptr || GetLoggingLevel() < 3)
        return;
    CText row("[ActionResults] ");
    // Only row 1 is shown, from column 1 on. A cell without data still adds its separating space,
    // so the cells "a", none and "c" give "a  c ".
    for (int32_t column = 1; column <= results->GetLastCol(); ++column) {
        if (const char* data = results->GetCellData(1, column))
            AppendRaw(row, data, results->GetCellLength(1, column));
        row.AppendChar(' ');
    }
    AddDebugRow(row);
}

void TQueryThread::DumpUserVariables()
{
    TQueryApplication* app = Server();
    if (app == nullptr || GetLoggingLevel() < 3)
        return;
    SortedPairs pairs;
    CText name;
    CText value;
    // Counts up from 1 until the server reports no further variable with a nonzero result. The map
    // sorts the names, and emplace keeps the first value if a name comes twice.
    for (uint32_t index = 1; app->DescribeUserVariable(this, index, name, value, nullptr) == 0;
         ++index)
        pairs.emplace(Str(name), Str(value));
    if (pairs.empty())
        return;
    CText row("[user$ Vars]");
    AppendPairs(row, pairs);
    AddDebugRow(row);
}

void TQueryThread::DumpLocalVariables()
{
    TQueryApplication* app = Server();
    if (app == nullptr || GetLoggingLevel() < 3)
        return;
    CText scope("local");
    int32_t scopeId = 0;
    // The scope text is passed in as "local" and is then used as the key for counting and
    // fetching, so it must be resolved before the calls below.
    VariableStore* store = app->ResolveScopeStore(this, CText(), scope, scopeId);
    if (store == nullptr)
        return;
    const uint32_t count = store->CountKeyVariables(scope.GetString());
    if (count == 0)
        return;
    SortedPairs pairs;
    for (uint32_t index = 1; index <= count; ++index) {
        std::unique_ptr<Variable> copy;
        if (!store->GetVariableByIndex(index, scope.GetString(), &copy) || copy == nullptr)
            continue;
        // Points into the copy, which is destroyed at the end of this round; the map stores
        // strings of its own.
        const char* varName = copy->Name().GetString();
        // Variables whose names start with an underscore are left out of the dump.
        if (varName[0] == '_')
            continue;
        CText text;
        // The name is checked before the value is formatted. An array with a secret name needs no
        // mask because its description gives only its size.
        if (IsScalar(copy.get()) && IsSecretVariableName(varName))
            text.AssignString(kMaskedValue);
        else if (!FormatVariableForDebug(*copy, text))
            text.AssignString("[Unknown type]");
        pairs.emplace(varName, Str(text));
    }
    CText row("[local$ Vars]");
    AppendPairs(row, pairs);
    AddDebugRow(row);
}
