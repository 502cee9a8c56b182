// Long regular-expression matches in the match host: the frames between the
// two ends, the host's answers beside the in-process matcher's, and a match
// the request's time-out ends by killing the host.
#include "metatags/MatchHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "metatags/MatchWire.h"
#include "threads/Threads.h"

namespace {

// Set before any test runs: HostProgram reads it once.
const bool g_hostNamed = ::setenv("ZARVO_MATCH_HOST", ZARVO_MATCH_HOST_PROGRAM, 0) == 0;

// Puts a four-byte length in the machine's own byte order before the body. The length counts the
// body alone, so a 21-byte body makes a 25-byte frame.
std::string Framed(const std::string& body)
{
    const uint32_t length = static_cast<uint32_t>(body.size());
    return std::string(reinterpret_cast<const char*>(&length), sizeof length) + body;
}

// Lays out one outcome byte, a four-byte group count and eight bytes for each span. Two groups
// therefore take 1 + 4 + 16 = 21 bytes. Nothing is checked here, which lets the cases build
// replies that must be refused.
std::string ReplyBody(uint8_t outcome, const std::vector<std::pair<int32_t, int32_t>>& spans)
{
    std::string body(1, static_cast<char>(outcome));
    const uint32_t count = static_cast<uint32_t>(spans.size());
    body.append(reinterpret_cast<const char*>(&count), sizeof count);
    for (const auto& [start, end] : spans) {
        body.append(reinterpret_cast<const char*>(&start), sizeof start);
        body.append(reinterpret_cast<const char*>(&end), sizeof end);
    }
    return body;
}

// A reply is taken only when it answers the request: as many groups as asked
// for, spans inside the subject, a known outcome.
TEST(MatchWire, RepliesThatDoNotAnswerTheRequestAreMalformed)
{
    // All frames are read as answers to a request for two groups on a subject of 10 bytes. A span
    // {0, 11} thus ends one byte too far, and {-1, -1} is a valid unused group while {-1, 2} is
    // not. The half frame keeps 9 of 25 bytes: the length and the first five bytes of the body.
    const struct {
        const char* what;
        std::string frame;
        matchwire::Parse parse;
    } cases[] = {
        {"matched, two groups", Framed(ReplyBody(1, {{0, 3}, {-1, -1}})), matchwire::Parse::kComplete},
        {"no match", Framed(ReplyBody(0, {})), matchwire::Parse::kComplete},
        {"half a frame", Framed(ReplyBody(1, {{0, 3}, {1, 2}})).substr(0, 9), matchwire::Parse::kIncomplete},
        {"one group too few", Framed(ReplyBody(1, {{0, 3}})), matchwire::Parse::kMalformed},
        {"groups without a match", Framed(ReplyBody(0, {{0, 3}, {1, 2}})), matchwire::Parse::kMalformed},
        {"a span past the subject", Framed(ReplyBody(1, {{0, 11}, {1, 2}})), matchwire::Parse::kMalformed},
        {"a span ending before it starts", Framed(ReplyBody(1, {{3, 2}, {1, 2}})), matchwire::Parse::kMalformed},
        {"half unused", Framed(ReplyBody(1, {{-1, 2}, {1, 2}})), matchwire::Parse::kMalformed},
        {"an unknown outcome", Framed(ReplyBody(7, {})), matchwire::Parse::kMalformed},
        {"bytes after the spans", Framed(ReplyBody(0, {}) + "x"), matchwire::Parse::kMalformed},
        {"a length past the bound", std::string("\xff\xff\xff\xff", 4), matchwire::Parse::kMalformed},
    };
    for (const auto& c : cases) {
        // The extra bytes stand for the start of a following frame. A complete reply must remove
        // exactly its own bytes; in the other cases the buffer must stay as it was. Even with
        // these four bytes the half frame has 13 of 25, so it remains incomplete.
        std::string buffer = c.frame + "next";
        matchwire::Reply reply;
        EXPECT_EQ(c.parse, matchwire::TakeReply(buffer, 2, 10, reply)) << c.what;
        if (c.parse == matchwire::Parse::kComplete)
            EXPECT_EQ("next", buffer) << c.what;
        else
            EXPECT_EQ(c.frame + "next", buffer) << c.what;
    }

    matchwire::Request request;
    request.compileFlags = CRegex::kExtended;
    request.groupCount = 3;
    // The length 6 takes in the zero byte, so the round trip shows that patterns are carried by
    // length and not cut at a terminator.
    request.pattern = std::string("a(b)\0c", 6);
    request.subject = "xxabc";
    std::string buffer;
    matchwire::AppendRequest(buffer, request);
    matchwire::Request taken;
    ASSERT_EQ(matchwire::Parse::kComplete, matchwire::TakeRequest(buffer, taken));
    EXPECT_EQ(request.pattern, taken.pattern);
    EXPECT_EQ(request.subject, taken.subject);
    EXPECT_EQ(3u, taken.groupCount);
    EXPECT_TRUE(buffer.empty());
}

// A thread of the server's kind whose work another thread can give up.
class AbandonableThread : public TThread {
public:
    explicit AbandonableThread(std::function<void()> body) : body_(std::move(body)) {}
    // Waits for the thread before the members go, since Run() may still be using body_ and the
    // flag. This also holds when an assertion leaves the test early.
    ~AbandonableThread() override { WaitForEnd(kInfinite); }
    std::uint16_t Run() override
    {
        body_();
        return 0;
    }
    // Lets a wait on this thread learn that its work has been given up. The flag is atomic because
    // the test's thread sets it while the worker is inside its match.
    bool IsWaitAbandoned() override { return abandoned.load(); }
    std::atomic<bool> abandoned{false};

private:
    std::function<void()> body_;
};

TEST(MatchHost, LongMatchesAnswerAsTheInProcessMatcherDoes)
{
    // setenv is called without overwriting and also returns 0 when the variable already exists, so
    // a host program named in the environment is kept.
    ASSERT_TRUE(g_hostNamed);
    // The subject has 3,022 bytes. The first pattern matches "other=thing" at 3011 to 3022, with
    // groups 3011 to 3016 and 3017 to 3022. The second matches at the start and leaves its group
    // unused. The last needs a "k" right after "key", finds "=", and so fails like the third.
    const std::string subject = std::string(3000, 'x') + "key=value; other=thing";
    const char* patterns[] = {"([a-z]+)=([a-z]+)$", "(q)?x{3}", "nothing here", "(k)(e)(y)\\1"};
    for (const char* pattern : patterns) {
        CRegex regex;
        ASSERT_TRUE(regex.Compile(pattern, CRegex::kExtended)) << pattern;
        // Makes sure that the subject counts as long for this pattern, which is the kind of match
        // the host is tested with.
        ASSERT_TRUE(matchhost::IsLong(regex, subject.size()));
        // One entry more than the groups, because entry 0 holds the whole match. The second vector
        // takes its size from the first, so their order in the declaration matters.
        std::vector<CRegex::Group> here(regex.GroupCount() + 1), hosted(here.size());
        const bool matched = regex.Match(subject.c_str(), here.data(), here.size());
        const matchhost::Result result =
            matchhost::Match(pattern, CRegex::kExtended, subject.c_str(), subject.size(), hosted);
        EXPECT_EQ(matched ? matchhost::Result::kMatched : matchhost::Result::kNoMatch, result) << pattern;
        // Spans are compared after a match only; without one, the outcome is the whole answer.
        for (size_t i = 0; matched && i < here.size(); ++i) {
            EXPECT_EQ(here[i].start, hosted[i].start) << pattern << " group " << i;
            EXPECT_EQ(here[i].end, hosted[i].end) << pattern << " group " << i;
        }
    }
}

// "(a+)\1x" over 3,000 bytes keeps the C library busy for minutes; a request
// that runs out of time meanwhile is answered at once, and the thread's next
// request gets a new host.
TEST(MatchHost, AMatchGivenUpEndsWithItsHost)
{
    // No "x" occurs in the subject, so the pattern cannot succeed and the matcher has to work
    // through the ways of splitting the a's before it could say so.
    const std::string subject(3000, 'a');
    CRegex regex;
    ASSERT_TRUE(regex.Compile("(a+)\\1x", CRegex::kExtended));
    ASSERT_TRUE(matchhost::IsLong(regex, subject.size()));
    std::atomic<bool> started{false};
    // Both outcomes start as something other than what is expected, so a worker that never stored
    // them would fail the checks.
    matchhost::Result slow = matchhost::Result::kMatched, next = matchhost::Result::kNoMatch;
    double seconds = 0;
    std::vector<CRegex::Group> groups(2);
    // The closure is made before the thread object exists, so it reaches the object through this
    // pointer, captured by reference. It has to be set before Start().
    AbandonableThread* self = nullptr;
    AbandonableThread thread([&] {
        const auto start = std::chrono::steady_clock::now();
        started = true;
        slow = matchhost::Match("(a+)\\1x", CRegex::kExtended, subject.c_str(), subject.size(), groups);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Cleared by the worker after the first match has returned; left set, it would make the
        // second match count as given up too.
        self->abandoned = false;  // the worker's next request
        const std::string doubled(20, 'a');
        next = matchhost::Match("(a+)\\1", CRegex::kExtended, doubled.c_str(), doubled.size(), groups);
    });
    self = &thread;
    ASSERT_EQ(0, thread.Start());
    // Waits until the worker is about to call Match, so the giving up cannot come before the clock
    // has started.
    while (!started)
        std::this_thread::yield();
    thread.abandoned = true;
    // The results are plain variables written by the worker, so they are read after it has ended.
    ASSERT_TRUE(thread.WaitForEnd(10000));
    EXPECT_EQ(matchhost::Result::kAbandoned, slow);
    EXPECT_LT(seconds, 2.0);
    EXPECT_EQ(matchhost::Result::kMatched, next);
    EXPECT_EQ(0, groups[0].start);
    EXPECT_EQ(20, groups[0].end);
    // The group and its repetition share the 20 a's equally: the longest match takes 10 for the
    // group and 10 for the back reference.
    EXPECT_EQ(10, groups[1].end);
}

}  // namespace
