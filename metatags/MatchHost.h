// Long regular-expression matches run in a host process of ours
// (zarvo-match-host, app/MatchHost.cpp), one per request thread, started at
// its first long match and kept. The C library's matcher cannot be stopped
// from outside and can take minutes on a few kilobytes (quadratic in the
// subject for unanchored patterns, far steeper with back-references); in the
// host, the request's time-out ends it with the process.
//
// A match is long when its subject has kHostedSubject bytes or more, or
// kHostedSubjectWithBackReferences when the pattern refers back to a group.
// Shorter ones stay in the server, where their time is bounded by the
// pattern's bounds (metatags/Regex.h).
//
// Threads: the host belongs to the calling thread (thread-local storage;
// it is killed when the thread ends). The wait gives the process-wide lock
// up and looks every kWaitSlice milliseconds at the thread's kill mark
// (TThread::IsWaitAbandoned) and stop signal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "metatags/Regex.h"

namespace matchhost {

constexpr size_t kHostedSubject = 1024;
constexpr size_t kHostedSubjectWithBackReferences = 16;
constexpr int kWaitSlice = 10;

enum class Result {
    kMatched,
    kNoMatch,
    kAbandoned,    // the request ran out of time: the host was killed
    kFailed,       // the host ended during the match (its memory bound)
    kUnavailable,  // no host could be started or spoken to: match here
};

// Whether a match of regex over a subject of this length belongs in the host.
bool IsLong(const CRegex& regex, size_t subjectLength);

// The host program: $ZARVO_MATCH_HOST when set, else zarvo-match-host
// beside the running program.
std::string HostProgram();

// Matches subject (length bytes, NUL-terminated) against pattern compiled
// with compileFlags in the calling thread's host; groups receives as many
// spans as it has elements. The stop signal kills the host and throws
// TThreadStop.
Result Match(const std::string& pattern, int compileFlags, const char* subject, size_t length,
             std::vector<CRegex::Group>& groups);

}  // namespace matchhost
