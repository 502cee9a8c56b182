// The messages between the server and its match host (app/MatchHost.cpp),
// the program that runs long regular-expression matches, so that a match the
// C library would keep running for minutes can be ended with its process.
//
// Every message is a frame: a 32-bit body length, then the body; integers
// are in the machine's own byte order (both ends are built from one tree and
// run on one machine). Bodies:
//
//   request  u32 compile flags (CRegex::k...), u32 match flags, u32 group
//            count, u32 pattern length, the pattern, then the subject (the
//            rest of the body)
//   reply    u8 outcome (Outcome), u32 group count, then per group i32
//            start and i32 end
//
// A reply's group count is the request's when the outcome is kMatched and 0
// otherwise; its spans lie inside the subject. No state and no locking: the
// callers own their buffers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "metatags/Regex.h"

namespace matchwire {

enum class Outcome : uint8_t { kNoMatch = 0, kMatched = 1, kNotCompiled = 2 };

// The most groups a request may ask for, and the longest frame.
constexpr uint32_t kMaxGroups = 1u << 16;
constexpr uint32_t kMaxFrame = 1u << 30;

struct Request {
    uint32_t compileFlags = 0;
    uint32_t matchFlags = 0;
    uint32_t groupCount = 0;
    std::string pattern;
    std::string subject;
};

struct Reply {
    Outcome outcome = Outcome::kNoMatch;
    std::vector<CRegex::Group> groups;
};

enum class Parse { kIncomplete, kComplete, kMalformed };

void AppendRequest(std::string& out, const Request& request);
// A request's frame up to its subject, which the sender writes after it
// without copying it first.
void AppendRequestHead(std::string& out, const Request& request, size_t subjectLength);
void AppendReply(std::string& out, const Reply& reply);

// Takes the first frame off the front of buffer when it is whole. A reply
// that does not answer a request for groupCount groups over a subject of
// subjectLength bytes is malformed; buffer is then left as it was.
Parse TakeReply(std::string& buffer, uint32_t groupCount, size_t subjectLength, Reply& reply);
// The host's side: the first request of buffer.
Parse TakeRequest(std::string& buffer, Request& request);

}  // namespace matchwire
