// Fuzzes the readers of a browser's arguments: the pair reader over
// URL-encoded and multipart bodies, and the request's search, post and
// cookie parsers. Beyond "no crash, no bad access" it checks that every
// pair lies inside its source and that no name outgrows its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/RequestArguments.h"

namespace {

void ReadEveryPair(const CText& source)
{
    CValueListIterator pairs(&source);
    CTextLocal<255> name;
    CText value;
    uint32_t offset = 0, length = 0;
    while (pairs.Next(name, value, &offset, &length)) {
        if (static_cast<uint64_t>(offset) + length > source.GetCharCount() ||
            name.GetCharCount() > 254 || value.GetCharCount() > source.GetCharCount())
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The code under test keeps its state under the process-wide lock.
    GlobalLockHolder lock;
    if (size > 1 << 16)
        return 0;
    static TQueryApplication app;

    CText raw;
    raw.AssignBytes(data, static_cast<uint32_t>(size));
    ReadEveryPair(raw);

    // The same bytes as the parts of a multipart body.
    std::string body = "-----------------------------fz\r\nContent-Disposition: form-data; name=\"";
    body.append(reinterpret_cast<const char*>(data), size);
    CText multipart;
    multipart.AssignBytes(body.data(), static_cast<uint32_t>(body.size()));
    ReadEveryPair(multipart);

    TQueryThread request(&app);
    request.cookieKey = "__fuzzCOOKIE";
    request.cgiFields[0] = raw;
    request.cgiFields[2] = multipart;
    request.cgiFields[19] = raw;
    request.ParseSearchArguments();
    request.ParsePostArguments();
    request.ParseCookies();
    CText value;
    request.GetArgument(CText("a"), value);
    app.permanentStore.DeleteKey("__fuzzCOOKIE");
    return 0;
}
