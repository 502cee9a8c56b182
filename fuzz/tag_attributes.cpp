// Fuzzes the pattern, cipher, cookie and argument-name tags with arbitrary
// attribute values. The input is split at NUL bytes into up to four values,
// stored as local variables and read by pages whose attributes take them
// (so the values reach the handlers whole, whatever bytes they hold); the
// first value is also the search string and the cookie header. Beyond "no
// crash, no bad access" it checks that the cookie escaping reverses and that
// @SETCOOKIES never writes a line break inside a header line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/Cookie.h"
#include "metatags/KeywordTexts.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/Subsystems.h"
#include "variables/VariableStore.h"

namespace {

constexpr size_t kValueCount = 4;
constexpr size_t kMaxValue = 96;

const char* const kPages[] = {
    "<@REGEX EXPR='<@VAR local$v0>' STR='<@VAR local$v1>' TYPE='<@VAR local$v2>'>",
    "<@REGEX EXPR='<@VAR local$v0>' STR='<@VAR local$v1>' TYPE=B>",
    "<@CIPHER ACTION='<@VAR local$v0>' TYPE='<@VAR local$v1>' STR='<@VAR local$v2>' "
    "KEY='<@VAR local$v3>'>",
    "<@CIPHER ACTION=decrypt TYPE='<@VAR local$v0>' STR='<@CIPHER ACTION=encrypt "
    "TYPE=\"<@VAR local$v0>\" STR=\"<@VAR local$v1>\" KEY=\"<@VAR local$v2>\">' "
    "KEY='<@VAR local$v2>'>",
    "<@ARGNAMES><@SEARCHARGNAMES><@POSTARGNAMES><@VISITORID><@USERREFERENCEARGUMENT>",
};

void CheckEscaping(const std::string& value)
{
    std::string escaped;
    CCookie::AppendEscaped(escaped, value.data(), static_cast<uint32_t>(value.size()));
    for (unsigned char c : escaped)
        if (c < 0x20 || c == 0x7F || c == ';' || c == ',')
            std::abort();
    if (CCookie::Unescape(escaped.data(), static_cast<uint32_t>(escaped.size())) != value)
        std::abort();
}

// Every CR and LF of the header lines is a line end, and every line is a
// Set-cookie line.
void CheckCookieLines(const CText& lines)
{
    const std::string text(lines.GetString(), lines.GetCharCount());
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos || text.compare(start, 12, "Set-cookie: ") != 0)
            std::abort();
        const std::string line = text.substr(start, end - start);
        if (line.find_first_of("\r\n") != std::string::npos)
            std::abort();
        start = end + 2;
    }
}

void Expand(TQueryThread& request, const std::string& page) REQUIRES(GetGlobalLock())
{
    CText text;
    text.AssignBytes(page.data(), static_cast<uint32_t>(page.size()));
    request.ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, true, false, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The code under test keeps its state under the process-wide lock.
    GlobalLockHolder lock;
    static bool loaded = (RegisterAllSubsystems(), LoadKeywordTexts(), true);
    (void)loaded;
    static TQueryApplication app;

    std::string values[kValueCount];
    size_t count = 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    for (size_t i = 0; i < size && count < kValueCount; ++i) {
        if (bytes[i] == '\0')
            ++count;
        else if (values[count].size() < kMaxValue)
            values[count] += bytes[i];
    }

    TQueryThread request(&app);
    request.localKey = "__fuzzLOCAL";
    request.cookieKey = "__fuzzCOOKIE";
    request.userReference.AssignBytes(values[3].data(), static_cast<uint32_t>(values[3].size()));
    request.SetCGIField(0, values[0].data(), static_cast<uint32_t>(values[0].size()));
    request.SetCGIField(19, values[0].data(), static_cast<uint32_t>(values[0].size()));
    request.ParseSearchArguments();
    request.ParseCookies();
    request.storeSequence = app.permanentStore.NextSequenceNumber();
    for (size_t i = 0; i < kValueCount; ++i) {
        const std::string name = "v" + std::to_string(i);
        app.LocalStore(&request)->SetScalarData(nullptr, name.c_str(), "__fuzzLOCAL",
                                                values[i].data(),
                                                static_cast<uint32_t>(values[i].size()), 0, nullptr);
        CheckEscaping(values[i]);
    }

    for (const char* page : kPages)
        Expand(request, page);

    Expand(request,
           "<@ASSIGN NAME='<@VAR local$v0>' VALUE='<@VAR local$v1>' SCOPE=cookie "
           "PATH='<@VAR local$v2>' EXPIRES='<@VAR local$v3>' DOMAIN='<@VAR local$v2>' SECURE=true>");
    CText lines("<@SETCOOKIES>");
    request.ExpandMetaTags(&lines, kExpandToEnd, kExpandNormal, false, false, false);
    CheckCookieLines(lines);

    app.PurgeLocalScope(&request);
    app.permanentStore.DeleteKey("__fuzzCOOKIE");
    return 0;
}
