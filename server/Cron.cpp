// The crontab: its lines, the pass that requests the due URLs, the cron
// thread, and the server object's members that build and stop it.

#include "server/Cron.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "base/Log.h"
#include "server/ConfigVariables.h"
#include "server/QueryApplication.h"
#include "server/UrlFetcher.h"

namespace {

// Ticks of 1/60 second between passes.
constexpr std::uint32_t kCronIntervalTicks = 3600;

struct FieldBounds {
    int32_t low;
    int32_t high;
};
// minute, hour, day of the month, month, day of the week
constexpr FieldBounds kFieldBounds[5] = {{0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 6}};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number at p (advanced past it); false when there is none. Long
// digit runs saturate above every bound.
bool ReadNumber(const char*& p, int32_t& value)
{
    if (!IsDigit(*p))
        return false;
    int64_t number = 0;
    while (IsDigit(*p)) {
        if (number < 1000)
            number = number * 10 + (*p - '0');
        ++p;
    }
    value = static_cast<int32_t>(number);
    return true;
}

// One time field at p, which must be followed by white space; p ends on
// that white space.
bool ReadField(const char*& p, const FieldBounds& bounds, std::vector<int32_t>& values)
{
    const size_t most = static_cast<size_t>(bounds.high - bounds.low + 1);
    if (*p == '*') {
        ++p;
        values.assign(1, -1);
        return IsBlank(*p);
    }
    for (;;) {
        int32_t first = 0;
        if (!ReadNumber(p, first) || first < bounds.low || first > bounds.high)
            return false;
        int32_t last = first;
        if (*p == '-') {
            ++p;
            if (!ReadNumber(p, last) || last <= first || last > bounds.high)
                return false;
        }
        if (values.size() + static_cast<size_t>(last - first + 1) > most)
            return false;
        for (int32_t v = first; v <= last; ++v)
            values.push_back(v);
        if (*p != ',')
            break;
        ++p;
    }
    return IsBlank(*p);
}

void SkipBlanks(const char*& p)
{
    while (*p != '\0' && IsBlank(*p))
        ++p;
}

std::tm LocalTime(std::time_t when)
{
    std::tm parts{};
    ::localtime_r(&when, &parts);
    return parts;
}

bool Matches(int32_t value, int32_t current) { return value == -1 || value == current; }

}  // namespace

// ---- Lines ------------------------------------------------------------------

uint64_t TCronAction::EventCount() const
{
    uint64_t count = 1;
    for (const auto& field : fields)
        count *= field.size();
    return count;
}

TCronEvent TCronTable::EventAt(const TCronAction& action, uint64_t index)
{
    // Minute outermost: the weekday varies fastest.
    int32_t values[5];
    for (int f = 4; f >= 0; --f) {
        const auto& field = action.fields[f];
        values[f] = field[index % field.size()];
        index /= field.size();
    }
    return TCronEvent{values[0], values[1], values[2], values[3], values[4]};
}

TCronTable::TCronTable(const char* path, const CText& userAgent, const CText& sender,
                       CalendarClock clock)
    : userAgent_(userAgent), sender_(sender), clock_(clock)
{
    if (path != nullptr && *path != '\0')
        LoadTable(path);
    lastCheck_ = Now();
}

std::time_t TCronTable::Now() const { return clock_ != nullptr ? clock_() : std::time(nullptr); }

int64_t TCronTable::LoadTable(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return -1;
    AddLines(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    return static_cast<int64_t>(EventCount());
}

void TCronTable::AddLines(const std::string& text)
{
    // Pieces as a 256-byte line buffer reads them: up to and including a
    // line feed, at most 255 bytes; the rest of a longer line is the next
    // piece.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (end - start > kMaxLinePiece)
            end = start + kMaxLinePiece;
        const std::string piece = text.substr(start, end - start);
        start = end;
        if (piece[0] == '\r' || piece[0] == '\n' || piece[0] == '#')
            continue;
        AddLine(piece.c_str());
    }
}

int TCronTable::AddLine(const char* text)
{
    if (text == nullptr)
        return -1;
    auto action = std::make_unique<TCronAction>();
    const char* p = text;
    for (int f = 0; f < 5; ++f) {
        SkipBlanks(p);
        if (!ReadField(p, kFieldBounds[f], action->fields[f]))
            return -1;
    }
    SkipBlanks(p);
    const char* wordEnd = p;
    while (*wordEnd != '\0' && !IsBlank(*wordEnd))
        ++wordEnd;
    std::string url(p, wordEnd);
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    if (TUrlFetcher::SplitHttpUrl(url.data(), host, port, path) != 0 || host == nullptr ||
        *host == '\0')
        return -1;
    action->host.AssignString(host);
    action->port.AssignString(port != nullptr && *port != '\0' ? port : "80");
    action->path.AssignString(path != nullptr ? path : "/");
    actions_.push_back(std::move(action));
    return 0;
}

uint64_t TCronTable::EventCount() const
{
    uint64_t count = 0;
    for (const auto& action : actions_)
        count += action->EventCount();
    return count;
}

// ---- The pass ---------------------------------------------------------------

// The first due event of the line, in creation order. Only events whose
// hour, day, month and weekday fit the current time can be due, so the walk
// skips the rest field by field instead of visiting every combination.
bool TCronTable::IsDue(TCronAction& action, const std::tm& prev, const std::tm& cur,
                       std::time_t now, uint64_t& eventIndex) const
{
    const int32_t current[5] = {cur.tm_min, cur.tm_hour, cur.tm_mday, cur.tm_mon + 1, cur.tm_wday};
    const auto& minutes = action.fields[0];
    uint64_t inner = 1;
    for (int f = 1; f < 5; ++f)
        inner *= action.fields[f].size();

    for (size_t m = 0; m < minutes.size(); ++m) {
        const int32_t minute = minutes[m];
        // Indexes of the fitting combinations of the four inner fields.
        std::vector<uint64_t> fitting{0};
        for (int f = 1; f < 5; ++f) {
            std::vector<uint64_t> next;
            const auto& field = action.fields[f];
            for (uint64_t base : fitting)
                for (size_t i = 0; i < field.size(); ++i)
                    if (Matches(field[i], current[f]))
                        next.push_back(base * field.size() + i);
            fitting.swap(next);
            if (fitting.empty())
                return false;
        }
        for (uint64_t rest : fitting) {
            const uint64_t index = m * inner + rest;
            const auto ran = action.lastRun.find(index);
            const int64_t lastRun = ran == action.lastRun.end() ? 0 : ran->second;
            const bool minuteGone = now - lastRun >= 60;
            const bool due = (minute == -1 && minuteGone) ||
                             (minute == cur.tm_min && minuteGone) ||
                             (prev.tm_min < minute && minute < cur.tm_min) ||
                             (minute == 0 && prev.tm_min > cur.tm_min);
            if (due) {
                eventIndex = index;
                return true;
            }
        }
    }
    return false;
}

int32_t TCronTable::RunDue(TQueryApplication* app)
{
    if (actions_.empty())
        return 0;
    const std::tm prev = LocalTime(lastCheck_);
    const std::time_t now = Now();
    lastCheck_ = now;
    const std::tm cur = LocalTime(now);
    for (auto& action : actions_) {
        action->sent = false;
        // A time a minute or more back decides nothing a missing one would
        // not, so the map holds at most the events of the last minute.
        for (auto it = action->lastRun.begin(); it != action->lastRun.end();)
            it = now - it->second >= 60 ? action->lastRun.erase(it) : std::next(it);
    }

    int32_t sends = 0;
    // Indexes rather than iterators: the table stays alive through the
    // pass, and its lines never change once built.
    for (size_t a = 0; a < actions_.size(); ++a) {
        TCronAction& action = *actions_[a];
        uint64_t eventIndex = 0;
        if (action.sent || !IsDue(action, prev, cur, now, eventIndex))
            continue;
        int result;
        {
            // The fetcher counts as a taken place for as long as it lives;
            // it closes the connection unread when it goes.
            TUrlFetcher fetcher;
            GlobalLockGap outside;
            result = fetcher.SendGet(action.host.GetString(), action.port.GetString(),
                                     action.path.GetString(), userAgent_.GetString(),
                                     sender_.GetString());
        }
        const bool sent = result == 0;
        if (app != nullptr && app->GetEffectiveLoggingLevel() > 0) {
            CText message(sent ? "[Cron] Sent http://" : "[Cron] Failed http://");
            message.AppendText(action.host).AppendChar(':').AppendText(action.port).AppendText(action.path);
            CText line;
            app->FormatLogEntry(line, message, CText(), nullptr);
            app->WriteLogLine(line);
        }
        if (sent) {
            action.sent = true;
            action.lastRun[eventIndex] = now;
            ++sends;
        }
    }
    return sends;
}

int TCronTable::IsSameTable(const TCronTable& other) const
{
    if (actions_.size() != other.actions_.size())
        return -1;
    for (size_t a = 0; a < actions_.size(); ++a) {
        const TCronAction& mine = *actions_[a];
        const TCronAction& theirs = *other.actions_[a];
        for (int f = 0; f < 5; ++f)
            if (mine.fields[f] != theirs.fields[f])
                return -1;
        if (!mine.path.IsEqualText(theirs.path) || !mine.host.IsEqualText(theirs.host) ||
            !mine.port.IsEqualText(theirs.port))
            return -1;
    }
    return 0;
}

// ---- The cron thread --------------------------------------------------------

// A TrtThread that holds the process-wide lock except while it sleeps
// between passes and around each send; its stop signal ends it at its next
// sleep.
class TCronService::TCronThread : public TrtThread {
public:
    explicit TCronThread(TCronService& service)
        : TrtThread(kCronIntervalTicks, &TCronThread::Pass, this), service_(service)
    {
    }

    std::uint16_t Run() override
    {
        ThreadStopSignal::SetForCallingThread(&stop_);
        AcquireGlobalLock();
        try {
            TrtThread::Run();
        } catch (const TThreadStop&) {
        }
        ReleaseGlobalLock();
        ThreadStopSignal::SetForCallingThread(nullptr);
        return 0;
    }

    void RequestEnd()
    {
        stop_.Raise();
        Wake();
    }
    bool IsStarted() const { return started_; }
    void MarkStarted() { started_ = true; }

private:
    // Called by TrtThread::Run, inside Run's hold of the lock.
    static bool Pass(void* self) REQUIRES(GetGlobalLock())
    {
        auto* thread = static_cast<TCronThread*>(self);
        if (thread->stop_.IsRaised())
            return true;
        return thread->service_.RunPass();
    }

    TCronService& service_;
    ThreadStopSignal stop_;
    bool started_ = false;
};

TCronService::TCronService(TQueryApplication& server) : server_(server) {}

TCronService::~TCronService()
{
    Stop();
    JoinRetired();
}

bool TCronService::RunPass()
{
    // The pass keeps its table even when a reload replaces it meanwhile.
    const std::shared_ptr<TCronTable> table = table_;
    if (table)
        table->RunDue(&server_);
    return false;
}

void TCronService::Stop()
{
    if (thread_) {
        thread_->RequestEnd();
        retired_.push_back(std::move(thread_));
    }
    table_.reset();
}

void TCronService::JoinRetired()
{
    std::vector<std::unique_ptr<TCronThread>> retired;
    retired.swap(retired_);
    for (auto& thread : retired)
        thread->WaitForEnd(TThread::kInfinite);
}

void TCronService::LoadCrontab(bool reload, const CText& path, const CText& userAgent,
                               const CText& sender)
{
    if (path.IsEmpty())
        return;
    // Threads a reload stopped earlier and that have ended since.
    for (size_t i = 0; i < retired_.size();) {
        if (retired_[i]->WaitForEnd(0))
            retired_.erase(retired_.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }

    auto fresh = std::make_shared<TCronTable>(path.GetString(), userAgent, sender, clock_);
    if (!reload || !thread_) {
        if (thread_) {
            thread_->RequestEnd();
            retired_.push_back(std::move(thread_));
        }
        thread_ = std::make_unique<TCronThread>(*this);
        table_ = std::move(fresh);
    } else if (!table_ || table_->IsSameTable(*fresh) != 0) {
        table_ = std::move(fresh);
    }

    if (table_ && table_->ActionCount() > 0) {
        if (IsLoggingOn()) {
            LogLinePrefix();
            LogMessage("INFO", "Parsed %d entries in crontab %s",
                       static_cast<int>(table_->ActionCount()), path.GetString());
        }
        if (!thread_->IsStarted() && thread_->Start() == 0)
            thread_->MarkStarted();
        return;
    }
    if (IsLoggingOn()) {
        LogLinePrefix();
        LogMessage("WARNING", "crontab file %s not found or empty", path.GetString());
    }
    Stop();
}

// ---- The server object's side -----------------------------------------------

void TQueryApplication::LoadCrontab(bool reload)
{
    const CText system(kSystemScopeKey);
    CText path, userAgent, sender;
    GetVariableText(nullptr, ConfigName(kConfigCrontabFile), system, path);
    if (path.IsEmpty())
        return;
    GetVariableText(nullptr, ConfigName(kConfigUserAgent), system, userAgent);
    GetVariableText(nullptr, ConfigName(kConfigMailDefaultFrom), system, sender);
    if (!cron)
        cron = std::make_unique<TCronService>(*this);
    cron->LoadCrontab(reload, path, userAgent, sender);
}

void TQueryApplication::StartCron()
{
    AcquireGlobalLock();
    LoadCrontab(false);
    ReleaseGlobalLock();
}

void TQueryApplication::StopCron()
{
    AcquireGlobalLock();
    std::unique_ptr<TCronService> stopping = std::move(cron);
    if (stopping)
        stopping->Stop();
    ReleaseGlobalLock();
    // Joined outside the lock: a thread in its pass needs it to finish.
    stopping.reset();
}
