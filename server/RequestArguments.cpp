// The pair reader over search strings and post bodies, and the request
// context's argument maps, their parsers and getters.
#include "server/RequestArguments.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Cookie.h"
#include "base/EncodeDecode.h"
#include "base/Keywords.h"
#include "base/NameChains.h"
#include "server/ConfigVariables.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"

namespace {

constexpr std::string_view kMultipartLead = "-----------------------------";
constexpr std::string_view kContentDisposition = "Content-Disposition";
constexpr std::string_view kFormDataName = "Content-Disposition: form-data; name=\"";

std::string_view View(const CText* text)
{
    if (text == nullptr || text->IsEmpty())
        return {};
    return std::string_view(text->GetString(), text->GetCharCount());
}

std::string_view View(const CText& text) { return View(&text); }

void AssignView(CText& text, std::string_view bytes)
{
    if (!bytes.empty())
        text.AssignBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

// ===== CValueListIterator =====

CValueListIterator::CValueListIterator(const CText* source) : CValueListIterator(View(source)) {}

CValueListIterator::CValueListIterator(std::string_view source) : m_source(source)
{
    const std::string_view data = m_source;
    if (!data.starts_with(kMultipartLead))
        return;
    const size_t disposition = data.find(kContentDisposition);
    if (disposition == std::string_view::npos)
        return;
    m_isMultipart = true;
    const bool crlf = disposition >= 2 && data[disposition - 2] == '\r';
    m_lineEnd = crlf ? "\r\n" : "\n";
    const size_t firstLineEnd = data.find(View(m_lineEnd));
    AssignView(m_boundary, data.substr(0, firstLineEnd));
}

bool CValueListIterator::Next(CText& name, CText& value, uint32_t* pairOffset,
                              uint32_t* pairLength, bool* isMultipart)
{
    name.Empty();
    value.Empty();
    if (isMultipart != nullptr)
        *isMultipart = m_isMultipart;
    if (m_finished || m_source.empty())
        return false;
    uint32_t length = 0;
    const bool found = m_isMultipart ? NextPart(name, value, length)
                                     : NextUrlEncoded(name, value, length);
    m_started = true;
    if (!found) {
        m_finished = true;
        return false;
    }
    if (pairOffset != nullptr)
        *pairOffset = m_offset;
    if (pairLength != nullptr)
        *pairLength = length;
    return true;
}

bool CValueListIterator::NextUrlEncoded(CText& name, CText& value, uint32_t& length)
{
    const std::string_view data = m_source;
    size_t start = 0;
    if (m_started) {
        const size_t ampersand = data.find('&', m_offset);
        if (ampersand == std::string_view::npos)
            return false;
        start = ampersand + 1;
    }
    const size_t equals = data.find('=', start);
    if (equals == std::string_view::npos)
        return false;
    m_offset = static_cast<uint32_t>(start);
    const size_t nextAmpersand = data.find('&', start);
    if (nextAmpersand < equals) {
        // A pair without '=': an empty pair.
        length = static_cast<uint32_t>(nextAmpersand - start);
        return true;
    }
    const size_t end = nextAmpersand == std::string_view::npos ? data.size() : nextAmpersand;
    AssignView(name, data.substr(start, equals - start));
    if (name.GetCharCount() != equals - start)
        name.Empty();  // did not fit: never a cut-off name
    AssignView(value, data.substr(equals + 1, end - equals - 1));
    length = static_cast<uint32_t>(end - start);
    return true;
}

size_t CValueListIterator::FindBlankLine(std::string_view data, size_t from)
{
    if (!m_blankLineKnown || (m_blankLine != std::string_view::npos && m_blankLine < from)) {
        std::string blank(View(m_lineEnd));
        blank += View(m_lineEnd);
        m_blankLine = data.find(blank, from);
        m_blankLineKnown = true;
    }
    return m_blankLine;
}

bool CValueListIterator::NextPart(CText& name, CText& value, uint32_t& length)
{
    const std::string_view data = m_source;
    const std::string_view boundary = View(m_boundary);
    const std::string_view lineEnd = View(m_lineEnd);
    if (boundary.empty() || lineEnd.empty())
        return false;

    size_t delimiter = 0;
    if (m_started) {
        delimiter = data.find(boundary, m_offset);
        if (delimiter == std::string_view::npos)
            return false;
    }
    // Past the delimiter line; the closing delimiter leaves no part.
    const size_t delimiterEnd = data.find(lineEnd, delimiter + boundary.size());
    if (delimiterEnd == std::string_view::npos)
        return false;
    const size_t partStart = delimiterEnd + lineEnd.size();
    // The headers end at the first blank line; searching from the delimiter
    // line's own end lets a part without headers end them at once.
    const size_t headersEnd = FindBlankLine(data, delimiterEnd);
    const size_t dataEnd = data.find(boundary, partStart);
    if (headersEnd == std::string_view::npos || dataEnd == std::string_view::npos)
        return false;

    m_offset = static_cast<uint32_t>(partStart);
    length = static_cast<uint32_t>(dataEnd - partStart);
    if (dataEnd < headersEnd)
        return true;  // no blank line inside this part: an empty pair

    const std::string_view headers =
        headersEnd > partStart ? data.substr(partStart, headersEnd - partStart) : std::string_view();
    const size_t nameHeader = headers.find(kFormDataName);
    if (nameHeader != std::string_view::npos) {
        const size_t nameStart = nameHeader + kFormDataName.size();
        const size_t nameEnd = headers.find('"', nameStart);
        const std::string_view text =
            headers.substr(nameStart, nameEnd == std::string_view::npos ? headers.size() - nameStart
                                                                        : nameEnd - nameStart);
        AssignView(name, text);
        if (name.GetCharCount() != text.size())
            name.Empty();
    }
    const size_t valueStart = headersEnd + 2 * lineEnd.size();
    if (dataEnd >= valueStart + lineEnd.size()) {
        const size_t valueEnd = dataEnd - lineEnd.size();
        if (data.substr(valueEnd, lineEnd.size()) == lineEnd)
            AssignView(value, data.substr(valueStart, valueEnd - valueStart));
        else
            AssignView(value, data.substr(valueStart, dataEnd - valueStart));
    } else if (dataEnd > valueStart) {
        AssignView(value, data.substr(valueStart, dataEnd - valueStart));
    }
    return true;
}

// ===== The argument maps of the request =====

namespace {

constexpr uint32_t kCgiSearchArgs = 0;
constexpr uint32_t kCgiPostArgs = 2;
constexpr uint32_t kCgiCookie = 19;
constexpr uint32_t kCookieBufferChars = 1999;

// A value list built in one pass (appending to a Lists walks it).
class ValueListBuilder : public Lists<CText> {
public:
    explicit ValueListBuilder(const std::vector<CText>& values)
    {
        for (auto value = values.rbegin(); value != values.rend(); ++value)
            PushHead(*value);
    }
};

// The pairs of one parse grouped by name (case ignored), each name with its
// first spelling and its values in arrival order. Storing rebuilds the
// sorted chain from the largest name down, so each insertion stops at the
// chain's head: a request with many arguments costs n log n, not the n^2 of
// inserting pair by pair into a sorted list.
class ArgumentBatch {
public:
    // Starts with what map already holds, so its values stay first. A name
    // keeps at most limit values: the tags turn a name's values into an
    // array, and a body of "a=&a=&..." must not make one without bound.
    ArgumentBatch(const TNameChain<TNamedValueList>& map, uint32_t limit) : m_limit(limit)
    {
        for (TNamedValueList* node = map.First(); node != nullptr; node = node->next)
            for (ListIterators<CText> value(node->values); value; value.Next())
                Add(node->name, value.Current());
    }

    // false when the name already holds the most values (value dropped).
    bool Add(const CText& name, const CText& value)
    {
        std::string key(name.GetString(), name.GetCharCount());
        for (char& c : key)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        const auto [entry, inserted] = m_index.try_emplace(std::move(key), m_groups.size());
        if (inserted)
            m_groups.push_back({name, {}});
        std::vector<CText>& values = m_groups[entry->second].values;
        if (values.size() >= m_limit)
            return false;
        values.push_back(value);
        return true;
    }

    void StoreInto(TNameChain<TNamedValueList>& map) const
    {
        std::vector<const Group*> order;
        order.reserve(m_groups.size());
        for (const Group& group : m_groups)
            order.push_back(&group);
        std::sort(order.begin(), order.end(), [](const Group* a, const Group* b) {
            return a->name.CompareNoCase(b->name) > 0;
        });
        map.Clear();
        for (const Group* group : order) {
            const ValueListBuilder values(group->values);
            bool inserted = false;
            TNamedValueList* node = map.FindOrInsert(
                group->name,
                [&](TNamedValueList* next) { return new TNamedValueList(group->name, values, next); },
                &inserted);
            if (!inserted)  // names equal only under the chain's wider folding
                for (const CText& value : group->values)
                    node->values.Append(value);
        }
    }

private:
    struct Group {
        CText name;
        std::vector<CText> values;
    };
    std::vector<Group> m_groups;
    std::unordered_map<std::string, size_t> m_index;
    uint32_t m_limit;
};

// One row for a parse that dropped values past the limit.
void TraceDroppedValues(TQueryThread& request, bool dropped) REQUIRES(GetGlobalLock())
{
    if (dropped)
        request.AddDebugRow(CText("[Warning] Argument values past argumentArrayLimit were dropped"));
}

// The first value of name in map, or empty when the name is absent.
bool FirstValue(const TNameChain<TNamedValueList>& map, const CText& name, CText& value)
{
    value.Empty();
    TNamedValueList* node = map.Find(name);
    if (node == nullptr)
        return false;
    value.AssignText(*node->values.Front());  // an empty list throws EmptyError
    return true;
}

void UrlDecode(CText& text) { TEncodeDecode(&text).Decode(TEncodeDecode::kUrlAlso); }

}  // namespace

void DecodeArgumentValue(CText& value)
{
    char* chars = value.GetBuffer();
    for (uint32_t i = 0; i < value.GetCharCount(); ++i)
        if (chars[i] == '+')
            chars[i] = ' ';
    UrlDecode(value);
}

void TQueryThread::ParseSearchArguments()
{
    // Without a query string the maps stay as the reset left them (empty);
    // the limit is not read.
    if (cgiFields[kCgiSearchArgs].IsEmpty())
        return;
    CValueListIterator pairs(&cgiFields[kCgiSearchArgs]);
    const uint32_t limit = GetArgumentArrayLimit();
    ArgumentBatch search(searchArguments, limit);
    ArgumentBatch combined(arguments, limit);
    CTextLocal<255> name;
    CText value;
    bool dropped = false;
    while (pairs.Next(name, value)) {
        UrlDecode(name);
        DecodeArgumentValue(value);
        dropped |= !search.Add(name, value);
        dropped |= !combined.Add(name, value);
    }
    TraceDroppedValues(*this, dropped);
    search.StoreInto(searchArguments);
    combined.StoreInto(arguments);
}

void TQueryThread::ParsePostArguments()
{
    // Without a body nothing is added, and the combined map already stands
    // as a batch would store it again.
    if (cgiFields[kCgiPostArgs].IsEmpty())
        return;
    CValueListIterator pairs(&cgiFields[kCgiPostArgs]);
    CText filter;
    if (!pairs.IsMultipart())
        ReadPostArgFilter(filter);
    const uint32_t limit = GetArgumentArrayLimit();
    ArgumentBatch post(postArguments, limit);
    ArgumentBatch combined(arguments, limit);
    CTextLocal<255> name;
    CText value;
    bool dropped = false;
    while (pairs.Next(name, value)) {
        UrlDecode(name);
        if (!pairs.IsMultipart()) {
            DecodeArgumentValue(value);
            if (!filter.IsEmpty())
                value.FilterChars(filter.GetString(), true);
        }
        dropped |= !post.Add(name, value);
        dropped |= !combined.Add(name, value);
    }
    TraceDroppedValues(*this, dropped);
    post.StoreInto(postArguments);
    combined.StoreInto(arguments);
}

void TQueryThread::ReadPostArgFilter(CText& filter)
{
    filter.Empty();
    std::unique_ptr<Variable> copy;
    if (!Server()->permanentStore.GetVariable(ConfigName(kConfigPostArgFilter).GetString(),
                                              kSystemScopeKey, &copy) ||
        copy == nullptr || copy->GetType() != VARIABLE_TYPE_SCALAR)
        return;
    const auto& scalar = static_cast<const Scalar&>(*copy);
    if (scalar.GetData() != nullptr && scalar.GetDataSize() > 0)
        filter.AssignBytes(scalar.GetData(), scalar.GetDataSize());
}

void TQueryThread::ParseCookies()
{
    const std::string_view header = View(cgiFields[kCgiCookie]);
    const CText cookieScope("cookie");
    size_t at = 0;
    while (at < header.size()) {
        const size_t equals = header.find('=', at);
        const size_t nameEnd = equals == std::string_view::npos ? header.size() : equals;
        const std::string_view name = header.substr(at, nameEnd - at);
        at = nameEnd;
        std::string_view value;
        if (at < header.size() && header[at] == '=') {
            const size_t semicolon = header.find(';', at + 1);
            const size_t valueEnd = semicolon == std::string_view::npos ? header.size() : semicolon;
            value = header.substr(at + 1, valueEnd - at - 1);
            at = valueEnd;
        }
        if (at < header.size() && header[at] == ';') {
            ++at;
            if (at < header.size() && header[at] == ' ')
                ++at;
        }
        AssignCookie(name, value, cookieScope);
    }
}

void TQueryThread::AssignCookie(std::string_view name, std::string_view value,
                                const CText& cookieScope)
{
    // Empty cookies, nameless ones and ones too long for the cookie buffers
    // are left out; the user reference, client address and client kind are
    // read apart from the other cookies.
    if (name.empty() || value.empty() || name.size() > kCookieBufferChars ||
        value.size() > kCookieBufferChars)
        return;
    // Names and values come back as the server escaped them in its
    // Set-cookie lines (base/Cookie.h).
    CText nameText;
    AssignView(nameText, CCookie::Unescape(name.data(), static_cast<uint32_t>(name.size())));
    if (nameText.IsEqualString("Zarvo_UserReference") || nameText.IsEqualString("Zarvo_CGIIP") ||
        nameText.IsEqualString("Zarvo_Client"))
        return;
    // A cookie may not overwrite a setting. Refusing it as an error would
    // break every page for the browser that holds it, so it is only traced.
    if (Server()->IsConfigVariable(nameText, CText("system"))) {
        CText row("[Warning] Cookie skipped: ");
        row.AppendText(nameText);
        AddDebugRow(row);
        return;
    }
    // A cookie variable is written back into a Set-Cookie header line, where
    // a line break would start a header of the browser's choosing.
    if (value.find_first_of("\r\n") != std::string_view::npos) {
        CText row("[Warning] Cookie with a line break skipped: ");
        row.AppendText(nameText);
        AddDebugRow(row);
        return;
    }
    CText valueText;
    AssignView(valueText, CCookie::Unescape(value.data(), static_cast<uint32_t>(value.size())));
    Server()->SetVariableText(this, nameText, cookieScope, valueText, nullptr, 0, nullptr,
                              nullptr, AssignedTextOrigin::Outside);
}

void TQueryThread::GetArgument(const CText& name, CText& value)
{
    if (!FirstValue(arguments, name, value) && GetLoggingLevel() >= 3) {
        CText row("[Warning] Missing argument: ");
        row.AppendText(name);
        AddDebugRow(row);
    }
}

void TQueryThread::GetPostArgument(const CText& name, CText& value)
{
    if (!FirstValue(postArguments, name, value) && GetLoggingLevel() >= 3) {
        CText row("[Warning] Missing post argument: ");
        row.AppendText(name);
        AddDebugRow(row);
    }
}

void TQueryThread::GetSearchArgument(const CText& name, CText& value)
{
    FirstValue(searchArguments, name, value);
}

void TQueryThread::GetCGIFieldByName(const CText& name, CText& value)
{
    value.Empty();
    for (uint32_t field = 0; field < kCgiFieldCount; ++field) {
        const char* keyword = nullptr;
        LookupKeywordText(kKeywordCgiFields, static_cast<int16_t>(field + 1), &keyword);
        if (keyword != nullptr && name.IsEqualString(keyword)) {
            value.AssignText(cgiFields[field]);
            return;
        }
    }
}
