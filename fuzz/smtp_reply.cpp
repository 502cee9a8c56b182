// Fuzzes the judgement of SMTP reply lines, which come from whatever server
// the configuration names: any bytes must give an escaped text that holds no
// markup, and a reply is accepted only for the expected code or a code from
// 200 to 399.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "datasources/SmtpDataSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    const int32_t expected = 200 + data[0] % 200;
    const std::string_view line(reinterpret_cast<const char*>(data + 1), size - 1);
    const TSmtpReply reply = JudgeSmtpReply(line, expected);
    const char* text = reply.escaped.GetString();
    for (uint32_t i = 0; i < reply.escaped.GetCharCount(); ++i)
        if (text[i] == '<' || text[i] == '>' || text[i] == '"')
            std::abort();
    if (reply.accepted && !(reply.code == expected || (reply.code >= 200 && reply.code <= 399)))
        std::abort();
    if (reply.accepted && !reply.hasCode && !reply.escaped.IsEmpty())
        std::abort();
    return 0;
}
