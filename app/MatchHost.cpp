// zarvo-match-host: the process in which a request thread runs its long
// regular-expression matches (metatags/MatchHost.h). The server starts one
// per request thread with the channel (one end of a socket pair) as
// descriptor 3 and sends matches, one at a time, each answered before the
// next is read (metatags/MatchWire.h). The last pattern stays compiled.
//
// The server kills the process when the request waiting for it runs out of
// time: the C library's matcher cannot be interrupted otherwise. The host
// ends when the server's end of the channel closes, or (killed by the
// system) when the server thread that started it ends. The server passes its
// own process id as the one argument, so that a server gone before the host
// started is seen.

#include <sys/resource.h>

#include <string>
#include <vector>

#include "metatags/MatchWire.h"
#include "metatags/Regex.h"
#include "platform/HelperProcess.h"

namespace {

// A match's memory is bounded too: past it the library reports that it ran
// out of space, and the match fails. Sanitizer builds reserve address space
// of their own and are left alone.
void BoundMemory()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return;
#endif
#endif
    constexpr rlim_t kBytes = rlim_t(4) << 30;
    const rlimit limit{kBytes, kBytes};
    ::setrlimit(RLIMIT_AS, &limit);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!platform::helper::Enter(argc, argv))
        return 1;
    BoundMemory();

    CRegex regex;
    bool compiled = false;
    std::string lastPattern;
    uint32_t lastFlags = ~0u;
    std::string inbound;
    for (;;) {
        matchwire::Request request;
        const matchwire::Parse parse = matchwire::TakeRequest(inbound, request);
        if (parse == matchwire::Parse::kMalformed)
            return 2;
        if (parse == matchwire::Parse::kIncomplete) {
            if (!platform::helper::ReceiveMore(inbound))
                return 0;
            continue;
        }
        if (request.pattern != lastPattern || request.compileFlags != lastFlags) {
            compiled = regex.Compile(request.pattern.c_str(), int(request.compileFlags));
            lastPattern = request.pattern;
            lastFlags = request.compileFlags;
        }
        matchwire::Reply reply;
        if (!compiled) {
            reply.outcome = matchwire::Outcome::kNotCompiled;
        } else {
            std::vector<CRegex::Group> groups(request.groupCount);
            if (regex.Match(request.subject.c_str(), groups.data(), groups.size(),
                            int(request.matchFlags))) {
                reply.outcome = matchwire::Outcome::kMatched;
                reply.groups = std::move(groups);
            }
        }
        std::string out;
        matchwire::AppendReply(out, reply);
        if (!platform::SendAll(platform::HelperProcess::kChannel, out))
            return 0;
    }
}
