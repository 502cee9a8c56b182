/*
 * Writes pieces of the current request as tag output: plain texts copied from the thread, cookie
 * header lines and arrays of argument names. The cookie lines come from a walk over the
 * cookie-scope store, where a filter picks the variables to send and one string collects their
 * lines before out is assigned. The name arrays are sized from the argument counts first, then
 * filled row by row, then handed to FinishArrayResult, so the counts and the rows must come from
 * the same chains. A false result means the mode was declined or an array could not be built;
 * having nothing to report is still true.
 */
#include "metatags/RequestTags.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "base/Cookie.h"
#include "base/NameChains.h"
#include "base/Text.h"
#include "metatags/ArrayResult.h"
#include "metatags/MetaTagHandler.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Scopes.h"
#include "variables/Variable.h"
#include "variables/VariableAttributes.h"
#include "variables/VariableStore.h"

namespace {

constexpr const char kVisitorCookie[] = "QRV_VisitorID";
// Bounds the bytes of the name read before escaping, not the length of the escaped text: a
// 300-byte name contributes its first 254 bytes.
constexpr size_t kCookieNameMax = 254;

// An attribute text of a cookie line without CR and LF bytes.
void AppendWithoutLineBreaks(std::string& line, const char* text)
{
    // A line break left in place would end the header line early; "a\r\nb" becomes "ab".
    for (const char* p = text; *p != '\0'; ++p)
        if (*p != '\r' && *p != '\n')
            line += *p;
}

// The Set-cookie line of a cookie variable the request assigned, or nothing
// when the variable is not one to send.
void AppendCookieLine(std::string& lines, Variable& variable, uint32_t requestSequenceStart)
{
    // The cast also gives null when the attributes are of another kind, so such variables are
    // skipped.
    auto* cookie = dynamic_cast<CookieVariableAttributes*>(variable.GetAttributes());
    // The stamps are compared by signed difference so that the order survives a wrap of the
    // counter: start 0xFFFFFFFE and stamp 5 differ by 7, which is sent. An equal stamp gives 0 and
    // is skipped. This holds while the two are less than 2^31 apart.
    if (cookie == nullptr || (variable.GetFlags() & VAR_TRANSIENT) != 0 ||
        variable.GetType() != VARIABLE_TYPE_SCALAR ||
        static_cast<int32_t>(variable.GetStamp() - requestSequenceStart) <= 0)
        return;
    const char* name = variable.Name().GetString();
    // Valid only after the type test above has turned away everything but scalars.
    const auto& scalar = static_cast<const Scalar&>(variable);
    lines += "Set-cookie: ";
    CCookie::AppendEscaped(lines, name,
                           static_cast<uint32_t>(std::min(std::strlen(name), kCookieNameMax)));
    lines += '=';
    // A scalar without data still gets a line, with nothing between '=' and ';'.
    if (scalar.GetData() != nullptr)
        CCookie::AppendEscaped(lines, scalar.GetData(), scalar.GetDataSize());
    lines += ';';
    // The path is written even when empty, as "/", whereas an empty expires or domain is left out.
    // Without expires a browser keeps the cookie for its session; without domain it returns it
    // only to the host that set it.
    const Strings path = cookie->GetPath();
    lines += " path=";
    AppendWithoutLineBreaks(lines, path.GetString()[0] != '\0' ? path.GetString() : "/");
    lines += ';';
    const Strings expires = cookie->GetExpires();
    if (expires.GetString()[0] != '\0') {
        lines += " expires=";
        AppendWithoutLineBreaks(lines, expires.GetString());
        lines += ';';
    }
    const Strings domain = cookie->GetDomain();
    if (domain.GetString()[0] != '\0') {
        lines += " domain=";
        AppendWithoutLineBreaks(lines, domain.GetString());
        lines += ';';
    }
    if (cookie->GetSecure())
        lines += " secure";
    // Ends this cookie's header so the next one can follow. A name a and value 1 that need no
    // escaping, with no other attributes set, give "Set-cookie: a=1; path=/;" and the line break.
    lines += "\r\n";
}

using ArgumentChain = TNameChain<TNamedValueList>;

// Rows firstRow on of the names of one argument map: column 1 the name and,
// when origin is given, column 2 the origin.
bool SetNameRows(TQueryThread* thread, Variable* array, int32_t firstRow,
                 const ArgumentChain& arguments, const char* origin) REQUIRES(GetGlobalLock())
{
    // The array must already have a row for each node from firstRow on, and a second column when
    // origin is given. A failure leaves the earlier rows set, so callers give up the whole array.
    int32_t row = firstRow;
    for (const TNamedValueList* node = arguments.First(); node != nullptr; node = node->next, ++row) {
        if (!SetResultCell(thread, array, row, 1, node->name.GetString(),
                           node->name.GetCharCount()))
            return false;
        if (origin != nullptr &&
            !SetResultCell(thread, array, row, 2, origin, static_cast<uint32_t>(std::strlen(origin))))
            return false;
    }
    return true;
}

// The array of the names of one argument map.
bool NameArray(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
               bool referencesAsText, TQueryThread* thread, const ArgumentChain& arguments) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    std::unique_ptr<Variable> array;
    // The order of the tests matters: the array is filled only once it was created and is not
    // null.
    if (!CreateResultArray(thread, static_cast<int32_t>(arguments.Count()), 1, &array) ||
        array == nullptr || !SetNameRows(thread, array.get(), 1, arguments, nullptr))
        return false;
    FinishArrayResult(thread, tag, *array, out, htmlEncode, referencesAsText);
    return true;
}

}  // namespace

// Yields the thread's empty text for every request, and still succeeds.
bool CgiPathTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread* thread)
{
    thread->ReturnEmptyText(*out);
    return true;
}

// Takes its text from the action path, while CgiTag takes the script name.
bool CgiNameTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread* thread)
{
    thread->GetActionPath(*out);
    return true;
}

bool CgiTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread* thread)
{
    thread->GetScriptName(*out);
    return true;
}

bool UserReferenceTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*,
                      TQueryThread* thread)
{
    out->AssignText(thread->userReference);
    return true;
}

// Builds a name=value pair without a leading '?' or '&', so the page has to supply the separator.
bool UserReferenceArgumentTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*,
                              TQueryThread* thread)
{
    out->AssignString("_UserReference=");
    out->AppendText(thread->userReference);
    return true;
}

bool SetCookiesTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*,
                   TQueryThread* thread)
{
    // Cleared first so that the early returns below succeed with empty output.
    out->Empty();
    TQueryApplication* app = thread->Server();
    if (app == nullptr)
        return true;
    // The lookup is made for the store it finds; a variable returned in ignored is dropped. The
    // same key then selects the variables to list.
    CText name;
    CText key(kScopeCookie);
    std::unique_ptr<Variable> ignored;
    VariableStore* store = nullptr;
    app->FindVariable(thread, name, key, ignored, store);
    if (store == nullptr)
        return true;
    std::string lines;
    const uint32_t count = store->CountKeyVariables(key.GetString());
    // Store indexes start at 1, so a count of 3 visits 1, 2 and 3. An index that yields no
    // variable is passed over without failing the tag.
    for (uint32_t i = 1; i <= count; ++i) {
        std::unique_ptr<Variable> variable;
        if (store->GetVariableByIndex(i, key.GetString(), &variable) && variable != nullptr)
            AppendCookieLine(lines, *variable, thread->storeSequence);
    }
    out->AssignBytes(lines.data(), static_cast<uint32_t>(lines.size()));
    return true;
}

bool VisitorIdTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread* thread)
{
    CText header;
    thread->GetCookieHeader(header);
    // The header is split at ';' before unescaping, so an escaped ';' inside the value cannot cut
    // it short.
    const CText value = CCookie(header).GetValue(CText(kVisitorCookie), ';');
    const std::string unescaped = CCookie::Unescape(value.GetString(), value.GetCharCount());
    out->AssignBytes(unescaped.data(), static_cast<uint32_t>(unescaped.size()));
    return true;
}

bool ArgNamesTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                 bool* referencesAsText, bool*, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    const ArgumentChain& search = thread->searchArguments;
    const ArgumentChain& post = thread->postArguments;
    std::unique_ptr<Variable> array;
    // Search names fill the first rows and post names follow: with 2 search and 3 post arguments
    // the array has 5 rows, and post starts at row 3. A name present in both maps is listed once
    // for each.
    if (!CreateResultArray(thread, static_cast<int32_t>(search.Count() + post.Count()), 2,
                           &array) ||
        array == nullptr || !SetNameRows(thread, array.get(), 1, search, "search") ||
        !SetNameRows(thread, array.get(), static_cast<int32_t>(search.Count()) + 1, post, "post"))
        return false;
    FinishArrayResult(thread, tag, *array, out, htmlEncode, *referencesAsText);
    return true;
}

// NameArray does the mode check, but referencesAsText is read before that call, so it must point
// to a value in either mode.
bool SearchArgNamesTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                       bool* referencesAsText, bool*, TQueryThread* thread)
{
    return NameArray(mode, out, tag, htmlEncode, *referencesAsText, thread,
                     thread->searchArguments);
}

bool PostArgNamesTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                     bool* referencesAsText, bool*, TQueryThread* thread)
{
    return NameArray(mode, out, tag, htmlEncode, *referencesAsText, thread,
                     thread->postArguments);
}
