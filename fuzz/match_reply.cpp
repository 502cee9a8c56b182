// Fuzzes the reader of match host replies: a reply must answer the request
// (as many spans as groups asked for, each inside the subject or unused), a
// malformed frame must leave the buffer as it was, and a whole one must be
// taken off exactly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "metatags/MatchWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 16)
        return 0;
    // The first byte picks the groups asked for (0 .. 15), the second the
    // subject's length (0 .. 255).
    const uint32_t groupCount = data[0] & 15;
    const size_t subjectLength = data[1];
    std::string buffer(reinterpret_cast<const char*>(data + 2), size - 2);
    for (;;) {
        const std::string before = buffer;
        matchwire::Reply reply;
        const matchwire::Parse parse = matchwire::TakeReply(buffer, groupCount, subjectLength, reply);
        if (parse != matchwire::Parse::kComplete) {
            if (buffer != before)
                std::abort();
            return 0;
        }
        const bool matched = reply.outcome == matchwire::Outcome::kMatched;
        if (reply.groups.size() != (matched ? groupCount : 0) || buffer.size() >= before.size())
            std::abort();
        for (const CRegex::Group& group : reply.groups)
            if (group.Matched() && (group.end < group.start || size_t(group.end) > subjectLength))
                std::abort();
        // What was taken, written again, is the frame that was read.
        std::string again;
        matchwire::AppendReply(again, reply);
        if (before.compare(0, again.size(), again) != 0 || before.size() - again.size() != buffer.size())
            std::abort();
    }
}
