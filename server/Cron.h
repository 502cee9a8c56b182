// Cron: URLs requested on a schedule.
//
// The crontab file (named by crontabFile) holds one line per scheduled URL:
//
//   minute hour day-of-month month day-of-week http://host[:port][/path]
//
// Each time field is "*" (any value) or a comma list of numbers and ranges
// "a-b" (b above a) within the field's bounds (0-59, 0-23, 1-31, 1-12,
// 0-6 with 0 for Sunday), listing at most as many values as the field's
// range holds. Fields are separated by white space; the URL must start with
// "http://" and name a host (port 80 and path "/" by default); the rest of
// the line is ignored. Lines are read in pieces of at most 255 characters;
// pieces that start with a line end or '#', and pieces that break a rule,
// are left out without a message.
//
// A line is one TCronAction. It stands for one event per combination of its
// field values (minute outermost, then hour, day, month, weekday; "*" counts
// as one value); each event remembers when it last fired. The combinations
// are walked on demand rather than stored, so a line that lists every value
// of every field costs its lists, not their product.
//
// A pass (RunDue) sends a GET request, without reading the answer, for each
// line with a due event, at most one per line; the request goes out with
// the process-wide lock given up, in the socket layer's bounded waits.
//
// Threads: a table is built and compared under the process-wide lock and
// walked by the cron thread's passes under the same lock. A pass keeps the
// table it walks alive (shared ownership) while it gives the lock up around
// a send, so a reload that replaces the table mid-pass is safe.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/Text.h"
#include "threads/Threads.h"

class TQueryApplication;

// One crontab line.
struct TCronAction {
    // Set when the line sent in the current pass; cleared at each pass.
    bool sent = false;
    CText host;
    CText port;
    CText path;
    // The values of the five fields in the order minute, hour, day, month,
    // weekday, as listed (duplicates kept); {-1} for "*".
    std::vector<int32_t> fields[5];
    // When each event of the line last fired (seconds since the epoch), by
    // the event's index among the line's combinations; absent: never, or a
    // minute or more ago (a pass forgets those).
    std::map<uint64_t, int64_t> lastRun;

    // The number of events the line stands for.
    uint64_t EventCount() const;
};

// One event: a combination of the line's values (-1: any).
struct TCronEvent {
    int32_t minute;
    int32_t hour;
    int32_t day;
    int32_t month;
    int32_t weekday;
};

class TCronTable {
public:
    // Calendar seconds; tests pass their own.
    using CalendarClock = std::time_t (*)();
    // The longest piece of a line that is read at once.
    static constexpr size_t kMaxLinePiece = 255;

    // Reads the file (when path is given) and records the current time as
    // the time of the previous pass. A null clock reads the system's.
    TCronTable(const char* path, const CText& userAgent, const CText& sender,
               CalendarClock clock = nullptr);

    TCronTable(const TCronTable&) = delete;
    TCronTable& operator=(const TCronTable&) = delete;

    // Adds the lines of the file; the number of events of the table, or -1
    // when the file cannot be opened.
    int64_t LoadTable(const char* path);
    // Adds the lines of a text (the file's bytes), cut into pieces as the
    // file is.
    void AddLines(const std::string& text);
    // One line (without its line end); 0 when it was added, -1 when left out.
    int AddLine(const char* text);

    // One pass at the clock's time; the number of requests sent. app (may be
    // null) receives the application log rows. Called with the process-wide
    // lock held, or by a thread that does not hold it (tests).
    int32_t RunDue(TQueryApplication* app) REQUIRES(GetGlobalLock());

    // 0 when both tables have the same lines (the same field values, host,
    // port and path, the path ignoring letter case), -1 otherwise.
    int IsSameTable(const TCronTable& other) const;

    size_t ActionCount() const { return actions_.size(); }
    uint64_t EventCount() const;
    const TCronAction& ActionAt(size_t index) const { return *actions_[index]; }
    // The index-th event (in creation order) of a line.
    static TCronEvent EventAt(const TCronAction& action, uint64_t index);

    std::time_t LastCheck() const { return lastCheck_; }

private:
    std::time_t Now() const;
    bool IsDue(TCronAction& action, const std::tm& prev, const std::tm& cur, std::time_t now,
               uint64_t& eventIndex) const;

    std::time_t lastCheck_ = 0;
    CText userAgent_;
    CText sender_;
    CalendarClock clock_;
    std::vector<std::unique_ptr<TCronAction>> actions_;
};

// The cron thread and the table it walks, owned by the server object.
//
// LoadCrontab and Stop run under the process-wide lock (a reload runs on a
// request thread); a thread that a reload stops finishes its pass on the
// table it holds and is joined later, by JoinRetired or the destructor,
// which are called without the lock.
class TCronService {
public:
    explicit TCronService(TQueryApplication& server);
    // Stops and joins every cron thread. Called without the process-wide lock.
    ~TCronService();

    TCronService(const TCronService&) = delete;
    TCronService& operator=(const TCronService&) = delete;

    // Builds the table from path (the crontabFile setting) and starts, keeps
    // or stops the thread; logs the INFO or WARNING line. An empty path
    // changes nothing. A reload keeps the current table (and its times)
    // when the new one is the same.
    void LoadCrontab(bool reload, const CText& path, const CText& userAgent,
                     const CText& sender);
    // Asks the thread to end after its current pass.
    void Stop();
    // Joins the threads that were asked to end.
    void JoinRetired();

    // The table the next pass walks; null when none.
    std::shared_ptr<TCronTable> CurrentTable() const { return table_; }
    bool IsRunning() const { return thread_ != nullptr; }
    // Tests: the calendar clock of the tables built from now on.
    void SetCalendarClock(TCronTable::CalendarClock clock) { clock_ = clock; }

    // The thread's pass: the current table's RunDue under the lock; true
    // when the thread is to end.
    bool RunPass() REQUIRES(GetGlobalLock());

private:
    class TCronThread;

    TQueryApplication& server_;
    TCronTable::CalendarClock clock_ = nullptr;
    std::shared_ptr<TCronTable> table_;
    std::unique_ptr<TCronThread> thread_;
    std::vector<std::unique_ptr<TCronThread>> retired_;
};
