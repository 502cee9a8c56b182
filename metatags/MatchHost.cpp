/*
 * Exchanges one request frame and one reply frame with the calling thread's host process per
 * match. Match sends the request, then loops over parsing host.inbound, checking for a stop and
 * waiting for more bytes. A failure once sending has begun kills the host, because a half-sent
 * request or a late reply would otherwise be taken as part of the next match; the next call then
 * spawns a fresh one. After a whole reply the host keeps running.
 */
#include "metatags/MatchHost.h"

#include "metatags/MatchWire.h"
#include "platform/HelperProcess.h"
#include "threads/Threads.h"

namespace matchhost {

namespace {

platform::HelperProcess& ThreadHost()
{
    thread_local platform::HelperProcess host;
    return host;
}

}  // namespace

bool IsLong(const CRegex& regex, size_t subjectLength)
{
    // With a back-reference 16 bytes are already long; without one, 1023 bytes are not.
    return subjectLength >= (regex.HasBackReferences() ? kHostedSubjectWithBackReferences
                                                       : kHostedSubject);
}

std::string HostProgram()
{
    // Looked up once, so later changes to the environment variable have no effect.
    static const std::string program =
        platform::HelperProcess::Beside("ZARVO_MATCH_HOST", "zarvo-match-host");
    return program;
}

Result Match(const std::string& pattern, int compileFlags, const char* subject, size_t length,
             std::vector<CRegex::Group>& groups)
{
    TThread* self = TThread::Current();
    if (self != nullptr && self->IsWaitAbandoned())
        return Result::kAbandoned;
    // At most 2^29 bytes of pattern and subject, plus 16 bytes of header integers, stay below
    // kMaxFrame, so the 32-bit frame length cannot overflow.
    if (length + pattern.size() > matchwire::kMaxFrame / 2)
        return Result::kUnavailable;
    platform::HelperProcess& host = ThreadHost();
    if (!host.IsRunning() && !host.Spawn(HostProgram()))
        return Result::kUnavailable;
    matchwire::Request request;
    request.compileFlags = static_cast<uint32_t>(compileFlags);
    request.groupCount = static_cast<uint32_t>(groups.size());
    request.pattern = pattern;
    std::string head;
    matchwire::AppendRequestHead(head, request, length);
    if (!host.Send(head) || !host.Send(std::string_view(subject, length))) {
        host.Kill();
        return Result::kUnavailable;
    }

    // Lasts until the function returns; the sends above still run with the lock held.
    GlobalLockGap gap;
    matchwire::Reply reply;
    for (;;) {
        // Parsing comes before waiting, so a reply that is already buffered is used without
        // another read.
        const matchwire::Parse parse =
            matchwire::TakeReply(host.inbound, static_cast<uint32_t>(groups.size()), length, reply);
        if (parse == matchwire::Parse::kComplete)
            break;
        if (parse == matchwire::Parse::kMalformed) {
            host.Kill();
            return Result::kFailed;
        }
        if (self != nullptr && self->IsWaitAbandoned()) {
            host.Kill();
            return Result::kAbandoned;
        }
        try {
            StopPoint();
        } catch (...) {
            // The host outlives this call, so it has to be killed before the exception leaves; its
            // unread reply would answer the next request.
            host.Kill();
            throw;
        }
        if (host.WaitAndRead(kWaitSlice) == platform::HelperProcess::Read::kClosed) {
            host.Kill();
            return Result::kFailed;
        }
    }
    switch (reply.outcome) {
    case matchwire::Outcome::kMatched:
        groups = std::move(reply.groups);
        return Result::kMatched;
    case matchwire::Outcome::kNoMatch:
        return Result::kNoMatch;
    case matchwire::Outcome::kNotCompiled:
        break;
    }
    // The exchange itself was complete, so the host is kept although it could not compile the
    // pattern.
    return Result::kUnavailable;
}

}  // namespace matchhost
