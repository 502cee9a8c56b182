/*
 * Answers two page tags from server state: one reports the statistics block, the other reads or
 * sets a stopwatch. Both return false before touching their output unless the mode is normal
 * expansion. The status handler refreshes the block first and then reads one word or builds a
 * table of them. The stopwatch handler stores only a start tick per name in the request's thread,
 * and elapsed time is worked out at each reading.
 */
#include "metatags/ServerStatusTags.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "metatags/ArrayResult.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "server/ServerStatistics.h"
#include "variables/Variable.h"

namespace {

// Words past this index serve the outside watcher only.
constexpr uint32_t kLastReadableWord = kStatQryLapsedTime;
constexpr char kUnknownCategory[] = "SERVERSTATUS: unknown category";


// The whole decimal number text holds, as strtol reads it; false when it
// has no digit or anything follows the number.
bool ParseWholeNumber(const CText& text, long& value)
{
    const char* start = text.GetString();
    char* end = nullptr;
    // strtol sets errno only on failure, so a value left from earlier must be cleared for the
    // range test below to mean anything. On a false return, value may still have been overwritten.
    errno = 0;
    value = std::strtol(start, &end, 10);
    return end != start && *end == '\0' && errno == 0;
}

// Milliseconds as ticks of 1/60 s, truncated toward zero, without the
// rounding of a floating-point factor or an overflow of the product.
int64_t MillisecondsToTicks(long milliseconds)
{
    // For 1550 this gives 15 * 6 + 50 * 6 / 100 = 93 ticks. For 110 it gives 6, which reads back
    // as 100 ms.
    return static_cast<int64_t>(milliseconds / 100) * 6 + milliseconds % 100 * 6 / 100;
}

uint32_t TickNow()
{
    return static_cast<uint32_t>(GetTicks());
}

}  // namespace

bool ServerStatusTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                     bool* referencesAsText, bool*, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    TQueryApplication* app = thread->Server();
    if (app == nullptr)
        return false;
    out->Empty();
    CText value;
    if (ReadDoublyUnquotedAttribute(tag, thread, kAttrVALUE, 0, &value)) {
        app->RefreshStatistics(value.IsEqualString("VariableStoreSize"), thread);
        const int32_t index = TServerStatistics::IndexOfName(value.GetString());
        const uint32_t word = app->statistics ? app->statistics->GetValueByName(value.GetString())
                                              : TServerStatistics::kUnknownValue;
        // The index test keeps the watcher's words unreadable by name as well. A missing
        // statistics block also ends in the error text, whereas the table shows zeros for it.
        if (index >= 0 && static_cast<uint32_t>(index) <= kLastReadableWord &&
            word != TServerStatistics::kUnknownValue)
            out->AssignULong(word);
        else
            out->AssignString(kUnknownCategory);
        return true;
    }

    app->RefreshStatistics(true, thread);
    Array table("", "", nullptr, kLastReadableWord + 1, 2);
    for (uint32_t i = 0; i <= kLastReadableWord; ++i) {
        const char* name = TServerStatistics::NameOf(i);
        // Words count from 0 but table rows from 1.
        const auto row = static_cast<int32_t>(i + 1);
        CText number;
        number.AssignULong(app->statistics ? app->statistics->Get(static_cast<TStatisticsWord>(i))
                                           : 0);
        table.SetCellData(row, 1, name, static_cast<uint32_t>(std::strlen(name)));
        table.SetCellData(row, 2, number.GetString(), number.GetCharCount());
    }
    return StoreArrayResult(thread, tag, table, out, htmlEncode, *referencesAsText);
}

bool TimerTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
              TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    out->Empty();
    CText name, value;
    ReadDoublyUnquotedAttribute(tag, thread, kAttrNAME, 0, &name);
    if (name.IsEmpty())
        name.AssignString(TQueryThread::kElapsedTimer);
    const bool setting = ReadDoublyUnquotedAttribute(tag, thread, kAttrVALUE, 0, &value);
    const uint32_t now = TickNow();

    if (!setting) {
        uint32_t start = 0;
        if (thread->GetTimer(name, start)) {
            // With start 0xFFFFFFF0 and now 0x20 the difference is 48 ticks, or 800 ms. Widening
            // to 64 bits keeps the product with 1000 from overflowing.
            const auto ticks = static_cast<int64_t>(static_cast<int32_t>(now - start));
            const std::string text = std::to_string(ticks * 1000 / 60);
            out->AssignBytes(text.data(), static_cast<uint32_t>(text.size()));
        }
        return true;
    }

    long milliseconds = 0;
    uint32_t start = now;
    // Setting 1500 puts the start 90 ticks back. A negative VALUE puts it ahead of now, so
    // readings begin below zero.
    if (ParseWholeNumber(value, milliseconds))
        start = now - static_cast<uint32_t>(MillisecondsToTicks(milliseconds));
    thread->SetTimer(name, start);
    return true;
}
