// Fuzzes the search generator with criteria values and column names that
// come from request variables. The statement's structure (what is left
// after every literal, number, NULL and parameter placeholder becomes one
// token) must be one that plain reference values of the same criterion
// give: a value never adds, removes or changes SQL outside its literal. A
// name is either refused (no statement) or goes in whole.
//
// Input: byte 0 picks the operator, the quote flag and the back end; the
// rest is "name\nvalue" (no newline: the name is "Name").
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "datasources/DataSource.h"
#include "datasources/OdbcDataSource.h"
#include "dbactions/SelectGenerator.h"
#include "dbactions/SearchAction.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"

namespace {

constexpr const char* kLocalKey = "__fuzzLOCAL";
constexpr const char* kOperators[] = {"iseq", "isnt", "gthn", "cont", "swth",
                                      "ewth", "isin", "inul", "zzzz"};

void Put(TQueryApplication& app, TQueryThread& request, const char* name, const std::string& text)
    REQUIRES(GetGlobalLock())
{
    app.LocalStore(&request)->SetScalarData(nullptr, name, kLocalKey, text.data(),
                                            static_cast<uint32_t>(text.size()), 0, nullptr);
}

bool IsRunChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || c == '#' || c == '.' || c == '+' || c == '-';
}

// The statement with every literal, number, NULL and placeholder as "L",
// and lists of them as one "L".
std::string Skeleton(const std::string& sql)
{
    std::string out;
    for (size_t i = 0; i < sql.size();) {
        if (sql[i] == '\'') {
            size_t j = i + 1;
            while (j < sql.size()) {
                if (sql[j] == '\'' && j + 1 < sql.size() && sql[j + 1] == '\'') {
                    j += 2;
                    continue;
                }
                if (sql[j] == '\'')
                    break;
                ++j;
            }
            if (j >= sql.size())
                return "UNTERMINATED " + sql;
            out += 'L';
            i = j + 1;
            continue;
        }
        if (IsRunChar(sql[i])) {
            size_t j = i;
            while (j < sql.size() && IsRunChar(sql[j]))
                ++j;
            const CText run(sql.substr(i, j - i).c_str());
            if (sqltext::IsNumber(run) || sqltext::IsNullWord(run))
                out += 'L';
            else
                out.append(sql, i, j - i);
            i = j;
            continue;
        }
        if (sql[i] == '?')
            out += 'L';
        else
            out += sql[i];
        ++i;
    }
    for (const char* list : {"L, L", "L,L"}) {
        size_t at;
        while ((at = out.find(list)) != std::string::npos)
            out.replace(at, std::string(list).size(), "L");
    }
    return out;
}

struct Setup {
    const char* op;
    bool quote;
    bool odbc;
};

// The statement for a criterion on the column in variable n with the value
// in variable v.
std::string Generate(TQueryApplication& app, const Setup& setup, const std::string& name,
                     const std::string& value, bool& refused) REQUIRES(GetGlobalLock())
{
    TQueryThread request(&app);
    request.localKey = kLocalKey;
    Put(app, request, "n", name);
    Put(app, request, "v", value);
    TSearchSpecification action;
    action.Tables.emplace_back("Customers");
    SearchColumnRecord column;
    column.ColumnName.Set("Id");
    action.SearchColumns.Append(column);
    ColumnInfoRecord city;
    city.ColumnName.Set("City");
    city.DataType = 0x76636861u;  // 'vcha'
    action.DataDictionary.Append(city);
    CriteriaRecord criterion;
    criterion.Conjunction.Set("and ");
    criterion.Operator.Set(setup.op);
    criterion.ColumnName.Set("<@VAR n>");
    criterion.Value.Set("<@VAR v>");
    criterion.IncludeIfEmpty.Set("true");
    criterion.QuoteValue.Set(setup.quote ? "true" : "false");
    action.Criteria.Append(criterion);
    criterion.ColumnName.Set("City");
    action.Criteria.Append(criterion);

    TDataSource plain(&request);
    TODBCDataSource odbc(&request);
    TSQLSelectGenerator generator(&request, &action, setup.odbc ? &odbc : &plain);
    generator.Generate();
    refused = generator.IsRefused();
    CText sql;
    generator.GetText(sql);
    return std::string(sql.GetString(), sql.GetCharCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The code under test keeps its state under the process-wide lock.
    GlobalLockHolder lock;
    if (size < 1 || size > 512)
        return 0;
    static TQueryApplication app;
    const Setup setup = {kOperators[data[0] % (sizeof kOperators / sizeof *kOperators)],
                         (data[0] & 0x10) != 0, (data[0] & 0x20) != 0};
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = rest.find('\n');
    const std::string name = split == std::string::npos ? "Name" : rest.substr(0, split);
    const std::string value = split == std::string::npos ? rest : rest.substr(split + 1);

    bool refused = false;
    const std::string sql = Generate(app, setup, name, value, refused);
    if (refused) {
        if (!sql.empty())
            std::abort();
        return 0;
    }
    std::set<std::string> allowed;
    for (const char* reference : {"", "x", "1", "-1", "NULL", "a,b", ",", "''", "'x'"}) {
        bool referenceRefused = false;
        allowed.insert(Skeleton(Generate(app, setup, name, reference, referenceRefused)));
    }
    if (allowed.count(Skeleton(sql)) == 0)
        std::abort();
    return 0;
}
