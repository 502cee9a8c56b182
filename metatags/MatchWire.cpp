/*
 * Builds and parses length-prefixed frames in string buffers. The append functions add to the end
 * of a buffer. The take functions get the first whole frame from FrameBody, decode it into locals
 * through Reader, and only after every check has passed move the result out and erase the frame.
 * Incomplete or malformed input therefore leaves buffer and result untouched, and after
 * kIncomplete the caller can add bytes and call again. Later frames stay in the buffer.
 */
#include "metatags/MatchWire.h"

#include <cstring>

namespace matchwire {

namespace {

void AppendU32(std::string& out, uint32_t value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void AppendI32(std::string& out, int32_t value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads fixed-size integers off a body, failing once the body is short.
class Reader {
public:
    explicit Reader(std::string_view body) : body_(body) {}

    template <class T>
    bool Take(T& value)
    {
        // at_ never passes the body's size, so the subtraction cannot wrap; adding a count from
        // the wire to at_ instead could overflow.
        if (body_.size() - at_ < sizeof value)
            return false;
        // Copied because the integer may be unaligned: a reply's group count starts at offset 1,
        // after the outcome byte.
        std::memcpy(&value, body_.data() + at_, sizeof value);
        at_ += sizeof value;
        return true;
    }
    bool TakeBytes(size_t count, std::string& out)
    {
        if (body_.size() - at_ < count)
            return false;
        out.assign(body_.data() + at_, count);
        at_ += count;
        return true;
    }
    size_t Left() const { return body_.size() - at_; }

private:
    std::string_view body_;
    size_t at_ = 0;
};

// The body of the first frame of buffer: kIncomplete until it is whole.
Parse FrameBody(const std::string& buffer, std::string_view& body)
{
    uint32_t length = 0;
    if (buffer.size() < sizeof length)
        return Parse::kIncomplete;
    std::memcpy(&length, buffer.data(), sizeof length);
    // Tested before the body is awaited, so an oversized length is refused after four bytes
    // instead of being buffered for.
    if (length > kMaxFrame)
        return Parse::kMalformed;
    if (buffer.size() - sizeof length < length)
        return Parse::kIncomplete;
    // A view into buffer, valid only until buffer changes; callers erase the frame last.
    body = std::string_view(buffer).substr(sizeof length, length);
    return Parse::kComplete;
}

void AppendFrame(std::string& out, const std::string& body)
{
    AppendU32(out, static_cast<uint32_t>(body.size()));
    out += body;
}

}  // namespace

void AppendRequestHead(std::string& out, const Request& request, size_t subjectLength)
{
    // A pattern of 5 bytes and a subject of 2000 give 16 + 5 + 2000 = 2021. The sender must follow
    // the head with exactly subjectLength bytes, or the reader loses the start of the next frame.
    AppendU32(out, static_cast<uint32_t>(4 * sizeof(uint32_t) + request.pattern.size() + subjectLength));
    AppendU32(out, request.compileFlags);
    AppendU32(out, request.matchFlags);
    AppendU32(out, request.groupCount);
    AppendU32(out, static_cast<uint32_t>(request.pattern.size()));
    out += request.pattern;
}

void AppendRequest(std::string& out, const Request& request)
{
    AppendRequestHead(out, request, request.subject.size());
    out += request.subject;
}

void AppendReply(std::string& out, const Reply& reply)
{
    std::string body;
    body += static_cast<char>(reply.outcome);
    AppendU32(body, static_cast<uint32_t>(reply.groups.size()));
    for (const CRegex::Group& group : reply.groups) {
        AppendI32(body, group.start);
        AppendI32(body, group.end);
    }
    AppendFrame(out, body);
}

Parse TakeReply(std::string& buffer, uint32_t groupCount, size_t subjectLength, Reply& reply)
{
    std::string_view body;
    const Parse frame = FrameBody(buffer, body);
    if (frame != Parse::kComplete)
        return frame;
    Reader reader(body);
    uint8_t outcome = 0;
    uint32_t count = 0;
    // The range is checked on the raw byte, before it is cast to Outcome.
    if (!reader.Take(outcome) || !reader.Take(count) || outcome > uint8_t(Outcome::kNotCompiled))
        return Parse::kMalformed;
    const bool matched = Outcome(outcome) == Outcome::kMatched;
    // For two groups a matched reply must have 16 bytes left after the count. The exact size also
    // bounds the allocation below and means the reads in the loop cannot run short.
    if (count != (matched ? groupCount : 0) || reader.Left() != size_t(count) * 8)
        return Parse::kMalformed;
    std::vector<CRegex::Group> groups(count);
    for (CRegex::Group& group : groups) {
        reader.Take(group.start);
        reader.Take(group.end);
        // Both ends at -1 mark a group without a span; one end alone at -1 is malformed. An empty
        // span is accepted, even at the very end of the subject.
        const bool unused = group.start == -1 && group.end == -1;
        const bool inside = group.start >= 0 && group.start <= group.end &&
                            size_t(group.end) <= subjectLength;
        if (!unused && !inside)
            return Parse::kMalformed;
    }
    reply.outcome = Outcome(outcome);
    reply.groups = std::move(groups);
    buffer.erase(0, sizeof(uint32_t) + body.size());
    return Parse::kComplete;
}

Parse TakeRequest(std::string& buffer, Request& request)
{
    std::string_view body;
    const Parse frame = FrameBody(buffer, body);
    if (frame != Parse::kComplete)
        return frame;
    Reader reader(body);
    Request taken;
    uint32_t patternLength = 0;
    // The checks run left to right, so Left() is evaluated after the pattern has been taken and
    // gives the subject's length, which may be 0.
    if (!reader.Take(taken.compileFlags) || !reader.Take(taken.matchFlags) ||
        !reader.Take(taken.groupCount) || !reader.Take(patternLength) ||
        taken.groupCount > kMaxGroups || !reader.TakeBytes(patternLength, taken.pattern) ||
        !reader.TakeBytes(reader.Left(), taken.subject))
        return Parse::kMalformed;
    request = std::move(taken);
    buffer.erase(0, sizeof(uint32_t) + body.size());
    return Parse::kComplete;
}

}  // namespace matchwire
