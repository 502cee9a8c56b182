/*
 * Turns a text into a date, a time or both by trying four recognisers in a fixed order and
 * returning the index of the first that accepts it. CompileDatePatterns has to run first: it
 * compiles the shared expressions once and sets g_active, without which RecognizeDateTime
 * recognises nothing. Each recogniser clears the record, matches its expression, turns the matched
 * groups into numbers and leaves the range checks to the validating functions of the record. Only
 * the free form needs the name table, to read months, weekdays and half-day markers.
 */
#include "metatags/DateRecognizers.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "metatags/DateNames.h"
#include "metatags/Regex.h"

namespace {

// ---------------------------------------------------------------- patterns

const char kIsoCalendarPattern[] = "^([[:digit:]]{4})-?([[:digit:]]{2})-?([[:digit:]]{2})$";
// The hyphens are optional one by one here and in the calendar form, so the expression alone would
// accept a mix; IsoDate rules that out by length.
const char kIsoWeekPattern[] = "^([[:digit:]]{4})-?W([[:digit:]]{2})-?([[:digit:]])$";
// Seven digits in all, so it cannot be confused with the eight of a calendar date.
const char kIsoOrdinalPattern[] = "^([[:digit:]]{4})-?([[:digit:]]{3})$";
const char kIsoTimePattern[] =
    "^([[:digit:]]{2}):?([[:digit:]]{2}):?([[:digit:]]{2})([.,][[:digit:]]{1,9})?$";

// Here the separators are required and the fraction takes only a full stop, where the ISO forms
// let separators go and also take a comma.
const char kStrictDatePattern[] = "^([[:digit:]]{4})-([[:digit:]]{2})-([[:digit:]]{2})$";
const char kStrictTimePattern[] =
    "^([[:digit:]]{2}):([[:digit:]]{2}):([[:digit:]]{2})(\\.[[:digit:]]{1,9})?$";

// The separators are separate groups because an expression of this kind cannot demand that both be
// equal; NumericDate and NumericTime compare them afterwards.
#define ZV_NUM_DATE                                                                          \
    "(([[:digit:]]{1,4})(//|/|-|\\.)([[:digit:]]{1,4})(//|/|-|\\.)([[:digit:]]{1,4}))"
#define ZV_NUM_TIME                                                                          \
    "(([[:digit:]]{1,2})(:|\\.)([[:digit:]]{2})(:|\\.)([[:digit:]]{2})(( ?)(AM|PM|am|pm))?)"
const char kNumericPattern[] =
    "^(" ZV_NUM_DATE "|" ZV_NUM_TIME "|(" ZV_NUM_DATE "[[:space:]]" ZV_NUM_TIME "))$";
#undef ZV_NUM_DATE
#undef ZV_NUM_TIME

// The time must stand between blanks or the ends of the text. Two or more letters after it are
// taken as a half-day marker of some language, and LookUpNames decides later whether they are one.
const char kFreeTimePattern[] =
    "(^|[[:space:]])(([[:digit:]]{1,2})(:|\\.)([[:digit:]]{2})(:|\\.)([[:digit:]]{2})"
    "(( ?)([[:alpha:]]{2,}))?)($|[[:space:]])";

// A word: letters (ASCII or any byte from 0x80 up), hyphens allowed inside.
#define ZV_WORD "([a-zA-Z\x80-\xff]+(([-a-zA-Z\x80-\xff]*)[a-zA-Z\x80-\xff]+)?)"
// A separator: an optional comma or full stop, a space and an optional second one.
#define ZV_SEP "(([,.])?  ?)"
// Three orders: "Tue, Mar 5, 2024", "Tue, 5 Mar 2024" and "2024-Mar-5", the weekday being optional
// in the first two and absent from the third. The year needs 3 or 4 digits, which keeps it apart
// from the day.
const char kFreeDatePattern[] =
    "^([[:space:]]*)"
    "((" ZV_WORD ZV_SEP ")?" ZV_WORD ZV_SEP "([[:digit:]]{1,2})" ZV_SEP "([[:digit:]]{3,4}))"
    "|((" ZV_WORD ZV_SEP ")?([[:digit:]]{1,2})" ZV_SEP ZV_WORD ZV_SEP "([[:digit:]]{3,4}))"
    "|(([[:digit:]]{3,4})(" ZV_SEP "|(-))" ZV_WORD "(" ZV_SEP "|(-))([[:digit:]]{1,2}))"
    "([[:space:]]*)$";
#undef ZV_WORD
#undef ZV_SEP

// Group numbers of the numeric pattern.
enum NumericGroup {
    // Groups are numbered by their opening brackets, so a bracket added to the pattern shifts
    // every later number here. The combined form repeats the date and the time, which is why its
    // groups lie a fixed distance after the single ones.
    kNumDate = 2, kNumDateA = 3, kNumDateSep1 = 4, kNumDateB = 5, kNumDateSep2 = 6, kNumDateC = 7,
    kNumTime = 8, kNumTimeHour = 9, kNumTimeSep1 = 10, kNumTimeMinute = 11, kNumTimeSep2 = 12,
    kNumTimeSecond = 13, kNumTimeMarker = 16,
    kNumBoth = 17, kNumBothDateA = 19, kNumBothTime = 24, kNumGroups = 32,
};
// Offset from a date's or a time's first group in the combined form.
constexpr int kNumBothDateShift = kNumBothDateA - kNumDateA;
// Both shifts come to 16: 19 - 3 for the date and 24 - 8 for the time.
constexpr int kNumBothTimeShift = kNumBothTime - kNumTime;

enum FreeTimeGroup {
    kFreeTimeHour = 3, kFreeTimeMinute = 5, kFreeTimeSecond = 7, kFreeTimeMarker = 10,
    kFreeTimeGroups = 11,
};

enum FreeDateGroup {
    // Per order of the date: its outer group, which tells whether that order matched, then the
    // groups of its parts.
    kFree1 = 2, kFree1Weekday = 4, kFree1Month = 9, kFree1Day = 14, kFree1Year = 17,
    kFree2 = 18, kFree2Weekday = 20, kFree2Day = 25, kFree2Month = 28, kFree2Year = 33,
    kFree3 = 34, kFree3Year = 35, kFree3Month = 40, kFree3Day = 47, kFreeDateGroups = 48,
};

struct PatternSlot {
    CRegex* regex;
    const char* pattern;
    size_t groups;  // the group numbers above rely on this count
};

// Written only while CompileDatePatterns runs and just read afterwards, so threads share them
// without a lock once g_active is set.
CRegex g_isoCalendar, g_isoWeek, g_isoOrdinal, g_isoTime;
CRegex g_strictDate, g_strictTime;
CRegex g_numeric;
CRegex g_freeTime, g_freeDate;

// A wrong number of groups counts as a failure just like a pattern that does not compile, since
// the group numbers would then point at the wrong parts of the text.
bool CompileSlots(const PatternSlot* slots, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (!slots[i].regex->Compile(slots[i].pattern, CRegex::kExtended) ||
            slots[i].regex->GroupCount() != slots[i].groups)
            return false;
    }
    return true;
}

bool CompileIso()
{
    const PatternSlot slots[] = {{&g_isoCalendar, kIsoCalendarPattern, 3},
                                 {&g_isoWeek, kIsoWeekPattern, 3},
                                 {&g_isoOrdinal, kIsoOrdinalPattern, 2},
                                 {&g_isoTime, kIsoTimePattern, 4}};
    return CompileSlots(slots, 4);
}

bool CompileStrict()
{
    const PatternSlot slots[] = {{&g_strictDate, kStrictDatePattern, 3},
                                 {&g_strictTime, kStrictTimePattern, 4}};
    return CompileSlots(slots, 2);
}

bool CompileNumeric()
{
    const PatternSlot slot = {&g_numeric, kNumericPattern, kNumGroups};
    return CompileSlots(&slot, 1);
}

bool CompileFreeForm()
{
    const PatternSlot slots[] = {{&g_freeTime, kFreeTimePattern, kFreeTimeGroups},
                                 {&g_freeDate, kFreeDatePattern, kFreeDateGroups}};
    return CompileSlots(slots, 2);
}

struct Recognizer {
    bool (*compile)();
    bool (*match)(const char* text, DateTimeRecord* record);
};

// The position in this table is the value RecognizeDateTime returns, so the order is part of the
// interface. It also settles overlaps: "2024-03-05" fits the first three, and the ISO entry
// answers.
const Recognizer kRecognizers[kDateUnrecognized] = {
    {CompileIso, RecognizeIsoDateTime},
    {CompileStrict, RecognizeStrictDateTime},
    {CompileNumeric, RecognizeNumericDateTime},
    {CompileFreeForm, RecognizeFreeFormDateTime},
};

// Set with release and read with acquire, so a thread that sees true also sees the finished
// expressions.
std::atomic<bool> g_active{false};

// ---------------------------------------------------------------- helpers

using Group = CRegex::Group;

// The decimal value of a matched group of digits (at most 9 digits).
int32_t GroupNumber(const char* text, const Group& group)
{
    // Nine digits give at most 999999999, which fits in 32 bits; the patterns allow no longer
    // group.
    int32_t value = 0;
    for (int32_t i = group.start; i < group.end; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

bool GroupEquals(const char* text, const Group& a, const Group& b)
{
    // The lengths must agree as well, so "//" and "/" are different separators.
    return a.Length() == b.Length() &&
           std::memcmp(text + a.start, text + b.start, size_t(a.Length())) == 0;
}

// Nanoseconds from a fraction group ("." or "," and 1 to 9 digits).
int32_t FractionNanoseconds(const char* text, const Group& fraction)
{
    // A missing fraction is 0. Otherwise the digits are filled up to nine places: ".25" gives 25,
    // multiplied by ten seven times, so 250000000.
    if (!fraction.Matched() || fraction.Length() < 2)
        return 0;
    Group digits{fraction.start + 1, fraction.end};
    int32_t value = GroupNumber(text, digits);
    for (int32_t n = digits.Length(); n < 9; ++n)
        value *= 10;
    return value;
}

// Sets only the three numbers. The weekday that the free form reads afterwards is not set here, so
// that check depends on ValidateDate.
bool SetDate(DateTimeRecord* record, int32_t year, int32_t month, int32_t day)
{
    record->year = year;
    record->month = month;
    record->day = day;
    return ValidateDate(record);
}

// ---------------------------------------------------------------- ISO 8601

bool IsoDate(const char* text, DateTimeRecord* record)
{
    Group g[4];
    const size_t length = std::strlen(text);
    // With both hyphens a calendar date has 10 characters and with none 8, so 9 means that just
    // one was written, as in "2024-0305".
    if (g_isoCalendar.Match(text, g, 4)) {
        // Hyphens on one side only.
        if (length == 9)
            return false;
        return SetDate(record, GroupNumber(text, g[1]), GroupNumber(text, g[2]),
                       GroupNumber(text, g[3]));
    }
    if (g_isoWeek.Match(text, g, 4)) {
        // The same count holds for week dates: "2024-W10-2" has 10 characters and "2024W102" has
        // 8.
        if (length == 9)
            return false;
        return WeekDateToRecord(GroupNumber(text, g[1]), GroupNumber(text, g[2]),
                                GroupNumber(text, g[3]), record);
    }
    // There is only one place for a hyphen, so no mixed form can arise and no length check is
    // needed.
    if (g_isoOrdinal.Match(text, g, 3))
        return OrdinalDateToRecord(GroupNumber(text, g[1]), GroupNumber(text, g[2]), record);
    return false;
}

// Hour, minute, second and fraction from groups 1 to 4 of a time pattern.
bool TimeFromGroups(const char* text, const Group* g, DateTimeRecord* record)
{
    record->hour = GroupNumber(text, g[1]);
    record->minute = GroupNumber(text, g[2]);
    record->second = GroupNumber(text, g[3]);
    // Group 4 may be unmatched, which gives 0, so times with and without a fraction take the same
    // path.
    record->nanoseconds = FractionNanoseconds(text, g[4]);
    return ValidateTime(record);
}

bool IsoTime(const char* text, DateTimeRecord* record)
{
    // The colons are checked by the distance from the hour to the end of the seconds, 8 with both
    // and 6 with none. The fraction is left out of it because its length varies.
    Group g[5];
    if (!g_isoTime.Match(text, g, 5))
        return false;
    // Colons on one side only.
    if (g[3].end - g[1].start == 7)
        return false;
    return TimeFromGroups(text, g, record);
}

// ---------------------------------------------------------------- strict

bool StrictDate(const char* text, DateTimeRecord* record)
{
    Group g[4];
    return g_strictDate.Match(text, g, 4) &&
           SetDate(record, GroupNumber(text, g[1]), GroupNumber(text, g[2]),
                   GroupNumber(text, g[3]));
}

bool StrictTime(const char* text, DateTimeRecord* record)
{
    Group g[5];
    return g_strictTime.Match(text, g, 5) && TimeFromGroups(text, g, record);
}

// A text of at most 29 characters holding a date, a time, or a date and a
// time joined by exactly one separator (the date may be left out before the
// separator only when dateOptional).
bool DateAndTime(const char* text, char separator, bool dateOptional,
                 bool (*date)(const char*, DateTimeRecord*),
                 bool (*time)(const char*, DateTimeRecord*), DateTimeRecord* record)
{
    record->Clear();
    // The longest accepted form is 10 characters of date, 1 separator and 18 of time with nine
    // decimals, 29 in all.
    if (std::strlen(text) > 29)
        return false;
    const char* split = std::strchr(text, separator);
    // Without a separator the whole text must be one or the other.
    if (split == nullptr)
        return date(text, record) || time(text, record);
    if (std::strchr(split + 1, separator) != nullptr)
        return false;
    // "T10:20:30" is a time alone in the ISO form. When the date is not optional, a leading
    // separator gives an empty date part, which the date pattern refuses.
    if (split != text || !dateOptional) {
        const std::string datePart(text, size_t(split - text));
        if (!date(datePart.c_str(), record))
            return false;
    }
    // Once there is a separator a time must follow it, so "2024-03-05T" fails.
    return time(split + 1, record);
}

// ---------------------------------------------------------------- numeric

int32_t CurrentCentury()
{
    // The century of the local clock, 2024 giving 2000; if the clock cannot be converted, 2000 is
    // used.
    const time_t now = time(nullptr);
    struct tm local = {};
    if (localtime_r(&now, &local) == nullptr)
        return 2000;
    const int32_t year = local.tm_year + 1900;
    return year / 100 * 100;
}

// a, b and c are the date's three numbers as written (groups shift apart).
bool NumericDate(const char* text, const Group* g, int shift, DateTimeRecord* record)
{
    const Group& ga = g[kNumDateA + shift];
    const Group& gb = g[kNumDateB + shift];
    const Group& gc = g[kNumDateC + shift];
    // "5/3-2024" is refused: both separators have to be the same text.
    if (!GroupEquals(text, g[kNumDateSep1 + shift], g[kNumDateSep2 + shift]))
        return false;
    const int32_t a = GroupNumber(text, ga), b = GroupNumber(text, gb), c = GroupNumber(text, gc);
    const int32_t aDigits = ga.Length(), bDigits = gb.Length(), cDigits = gc.Length();

    int32_t year, month, day, yearDigits, monthDigits, dayDigits;
    // Month first unless only the first number can be a day.
    auto monthAndDayFromAB = [&] {
        // "25/12/2024" is 25 December because 25 cannot be a month, while "5/12/2024" is read as
        // May 12.
        if (a > 12 && b <= 12) {
            day = a, dayDigits = aDigits, month = b, monthDigits = bDigits;
        } else {
            month = a, monthDigits = aDigits, day = b, dayDigits = bDigits;
        }
    };
    // A number written with three or more digits is the year, whichever end it stands at; the
    // first number is looked at first.
    if (aDigits >= 3) {
        year = a, yearDigits = aDigits;
        month = b, monthDigits = bDigits;
        day = c, dayDigits = cDigits;
    } else if (cDigits >= 3) {
        year = c, yearDigits = cDigits;
        monthAndDayFromAB();
    } else if (a == c && a <= 31 && aDigits == cDigits) {
        // Equal outer numbers need no decision about which is the year. "10/25/10" gives 25
        // October of year 10, and "10/5/10" gives 10 May, the middle number being the month
        // whenever it can be.
        year = a, yearDigits = aDigits;
        if (b > 12) {
            day = b, dayDigits = bDigits, month = c, monthDigits = cDigits;
        } else {
            month = b, monthDigits = bDigits, day = c, dayDigits = cDigits;
        }
    } else {
        // With short numbers only one above 31 can be told to be a year. "3/5/99" passes, "3/5/04"
        // has no such number and "45/3/50" has two; both of these are refused as ambiguous.
        const bool aIsYear = aDigits == 2 && a > 31;
        const bool cIsYear = cDigits == 2 && c > 31;
        if (aIsYear == cIsYear)
            return false;
        if (aIsYear) {
            year = a, yearDigits = aDigits;
            month = b, monthDigits = bDigits;
            day = c, dayDigits = cDigits;
        } else {
            year = c, yearDigits = cDigits;
            monthAndDayFromAB();
        }
    }
    // Refuses a middle or last number padded to three digits or more, such as "2024/003/05", even
    // though its value would fit.
    if (monthDigits > 2 || dayDigits > 2)
        return false;
    // A short year always joins the current century, so in 2024 both 24 and 99 become 2024 and
    // 2099. A three-digit year stays as written.
    if (yearDigits <= 2)
        year += CurrentCentury();
    return SetDate(record, year, month, day);
}

bool NumericTime(const char* text, const Group* g, int shift, DateTimeRecord* record)
{
    const Group& sep1 = g[kNumTimeSep1 + shift];
    const Group& sep2 = g[kNumTimeSep2 + shift];
    // One character is enough here, since a time's separators are a single colon or full stop.
    if (text[sep1.start] != text[sep2.start])
        return false;
    int32_t hour = GroupNumber(text, g[kNumTimeHour + shift]);
    const Group& marker = g[kNumTimeMarker + shift];
    if (marker.Matched()) {
        // With a marker the hour is on the 12-hour clock: 12 AM becomes 0, 12 PM stays 12, 3 PM
        // becomes 15, and 13 PM is refused.
        if (hour > 12)
            return false;
        const bool pm = text[marker.start] == 'P' || text[marker.start] == 'p';
        if (!pm && hour == 12)
            hour = 0;
        else if (pm && hour < 12)
            hour += 12;
    }
    record->hour = hour;
    record->minute = GroupNumber(text, g[kNumTimeMinute + shift]);
    record->second = GroupNumber(text, g[kNumTimeSecond + shift]);
    record->nanoseconds = 0;
    return ValidateTime(record);
}

// ---------------------------------------------------------------- free form

bool IsSpaceByte(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A piece of a text owned elsewhere, without a final zero. That text must outlive it and must not
// be changed meanwhile.
struct Word {
    const char* start = nullptr;
    size_t length = 0;
    bool Present() const { return start != nullptr; }
};

Word GroupWord(const char* text, const Group& group)
{
    Word word;
    if (group.Matched()) {
        word.start = text + group.start;
        word.length = size_t(group.Length());
    }
    return word;
}

// The first row of the name table in which every given word is a name of
// its kind; false when no row fits.
bool LookUpNames(const Word& month, const Word& weekday, const Word& marker, int* monthIndex,
                 int* weekdayIndex, bool* pm)
{
    // All words must fit the same row, so languages cannot be mixed in one text. It also settles
    // short names: "mar" as a weekday beside "marzo" passes over the English row and is read as
    // Tuesday in the Spanish one.
    for (int row = 0; row < kDateNameRowCount; ++row) {
        int monthSlot = -1, weekdaySlot = -1, markerSlot = -1;
        // The 24 slots take in short and full names, which lie next to each other. "March" is
        // found in slot 14, and 14 % 12 = 2 is the month counted from 0; for "Tuesday" in slot 32,
        // (32 - 24) % 7 = 1.
        if (month.Present() &&
            !MatchDateName(row, kDateNameMonthAbbreviations, 24, month.start, month.length,
                           &monthSlot))
            continue;
        if (weekday.Present() &&
            !MatchDateName(row, kDateNameDayAbbreviations, 14, weekday.start, weekday.length,
                           &weekdaySlot))
            continue;
        if (marker.Present() &&
            !MatchDateName(row, kDateNameAM, 2, marker.start, marker.length, &markerSlot))
            continue;
        *monthIndex = monthSlot < 0 ? -1 : monthSlot % 12;
        *weekdayIndex = weekdaySlot < 0 ? -1 : (weekdaySlot - kDateNameDayAbbreviations) % 7;
        *pm = markerSlot == kDateNamePM;
        return true;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------- recognisers

bool RecognizeIsoDateTime(const char* text, DateTimeRecord* record)
{
    // The date may be missing before the T, which is what marks a text as a time.
    return DateAndTime(text, 'T', true, IsoDate, IsoTime, record);
}

bool RecognizeStrictDateTime(const char* text, DateTimeRecord* record)
{
    return DateAndTime(text, ' ', false, StrictDate, StrictTime, record);
}

bool RecognizeNumericDateTime(const char* text, DateTimeRecord* record)
{
    record->Clear();
    // One place more than the groups, since index 0 holds the whole match.
    Group g[kNumGroups + 1];
    if (!g_numeric.Match(text, g, kNumGroups + 1))
        return false;
    // The pattern's three alternatives exclude one another, so when neither a date alone nor a
    // time alone matched, it was the combined form.
    if (g[kNumDate].Matched())
        return NumericDate(text, g, 0, record);
    if (g[kNumTime].Matched())
        return NumericTime(text, g, 0, record);
    return NumericDate(text, g, kNumBothDateShift, record) &&
           NumericTime(text, g, kNumBothTimeShift, record);
}

bool RecognizeFreeFormDateTime(const char* text, DateTimeRecord* record)
{
    record->Clear();
    const size_t length = std::strlen(text);
    // Checked before the two long expressions are run, which bounds their work.
    if (length >= 100)
        return false;

    // The time first; what stands before and after it is the date part.
    std::string datePart;
    Word marker;
    bool hasTime = false;
    Group t[kFreeTimeGroups + 1];
    if (g_freeTime.Match(text, t, kFreeTimeGroups + 1)) {
        hasTime = true;
        // The match takes in the blank on each side of the time, so "5 March 2024 10:20:30" leaves
        // exactly "5 March 2024".
        datePart.assign(text, size_t(t[0].start));
        datePart.append(text + t[0].end);
        // Stored as written for now; the hour can be corrected and checked only when the marker's
        // meaning is known.
        record->hour = GroupNumber(text, t[kFreeTimeHour]);
        record->minute = GroupNumber(text, t[kFreeTimeMinute]);
        record->second = GroupNumber(text, t[kFreeTimeSecond]);
        // The marker is read from the original text, which outlives it.
        marker = GroupWord(text, t[kFreeTimeMarker]);
    } else {
        datePart.assign(text, length);
    }

    bool hasDate = false;
    // Blanks alone do not count as a date, so a time with spaces around it is still a time alone.
    for (char c : datePart) {
        if (!IsSpaceByte(c)) {
            hasDate = true;
            break;
        }
    }

    Word month, weekday;
    int32_t day = 0, year = 0;
    if (hasDate) {
        Group d[kFreeDateGroups + 1];
        // The words of the date point into datePart, which therefore must stay unchanged until
        // LookUpNames has run.
        const char* s = datePart.c_str();
        if (!g_freeDate.Match(s, d, kFreeDateGroups + 1))
            return false;
        Group yearGroup, dayGroup;
        if (d[kFree1].Matched()) {
            weekday = GroupWord(s, d[kFree1Weekday]);
            month = GroupWord(s, d[kFree1Month]);
            dayGroup = d[kFree1Day];
            yearGroup = d[kFree1Year];
        } else if (d[kFree2].Matched()) {
            weekday = GroupWord(s, d[kFree2Weekday]);
            month = GroupWord(s, d[kFree2Month]);
            dayGroup = d[kFree2Day];
            yearGroup = d[kFree2Year];
        } else {
            month = GroupWord(s, d[kFree3Month]);
            dayGroup = d[kFree3Day];
            yearGroup = d[kFree3Year];
        }
        day = GroupNumber(s, dayGroup);
        year = GroupNumber(s, yearGroup);
    } else if (!marker.Present()) {
        // Without a date this form takes a time only when it has a marker, such as "10:20:30 FM"
        // with the Swedish word.
        return false;
    }

    int monthIndex = -1, weekdayIndex = -1;
    bool pm = false;
    // The names are looked up together, after both parts are split, because the month, the weekday
    // and the marker have to come from one row.
    if (!LookUpNames(month, weekday, marker, &monthIndex, &weekdayIndex, &pm))
        return false;

    if (hasDate) {
        if (!SetDate(record, year, monthIndex + 1, day))
            return false;
        // A weekday in the text must agree with the date. The record counts from Monday as 1 and
        // the index from 0, so "Tue, Mar 5, 2024" has index 1 and needs 2. SetDate has already
        // accepted the date by then, so the date flag is taken back.
        if (weekday.Present() && record->weekday != weekdayIndex + 1) {
            record->hasDate = 0;
            return false;
        }
    }
    if (hasTime) {
        if (marker.Present()) {
            if (record->hour > 12)
                return false;
            if (!pm && record->hour == 12)
                record->hour = 0;
            else if (pm && record->hour < 12)
                record->hour += 12;
        }
        record->nanoseconds = 0;
        if (!ValidateTime(record))
            return false;
    }
    return true;
}

bool CompileDatePatterns()
{
    // The work is done once even when threads arrive together. If a pattern fails, the flag stays
    // false for good, since the once flag is used up and later calls just report the same result.
    static std::once_flag once;
    std::call_once(once, [] {
        for (const Recognizer& recognizer : kRecognizers) {
            if (!recognizer.compile())
                return;
        }
        g_active.store(true, std::memory_order_release);
    });
    return g_active.load(std::memory_order_acquire);
}

int32_t RecognizeDateTime(const char* text, DateTimeRecord* record)
{
    // Lets a caller pass null when only the kind of text matters.
    DateTimeRecord scratch;
    if (record == nullptr)
        record = &scratch;
    record->Clear();
    if (text == nullptr || !g_active.load(std::memory_order_acquire))
        return kDateUnrecognized;
    // Each recogniser clears the record when it starts, so nothing that a failed one has stored
    // reaches the next.
    for (int32_t i = 0; i < kDateUnrecognized; ++i) {
        if (kRecognizers[i].match(text, record))
            return i;
    }
    // The last attempt may have failed halfway, so its leftovers are removed before the caller
    // sees the record.
    record->Clear();
    return kDateUnrecognized;
}
