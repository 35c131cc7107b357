// Dates, times and timestamps as ISO text: reading fixed positions, the proleptic Gregorian calendar,
// and the texts the engine writes (always UTC), with interval text and the text of any value.
#include <cstdio>
#include <ctime>

#include "sql/base/DateTimeValues.h"
#include "sql/base/Intervals.h"
#include "sql/base/NumberText.h"
#include "sql/base/Tokens.h"
#include "sql/base/ValueConversion.h"

namespace vx::rk {

using detail::sqlError;

namespace {

// Turns ISO text into numeric fields, fields into days or seconds counted from 1970-01-01, and
// such counts back into text. parseDateTime fills a DateTimeParts whose flags tell epochSeconds,
// requiredField and shiftDateTime which fields were read. Calendar work meets in daysFromCivil and
// its inverse civilFromDays, with floorDiv keeping moments before 1970 in the right day.
// shiftDateTime runs the whole path: parse, count, add, split into date and time of day, write.
// The text writers do no range checks; these sit in checkDate and checkTime.
[[noreturn]] void notDateTime() {
    sqlError("date/time extraction requires ISO date/time text");
}

// The start must lie within the text, since substr throws past its end; parseDateTime tests the
// length before its calls.
int64_t readField(const cstr& text, size_t from, size_t count) {
    const detail::NumberPrefix<int64_t> field =
        detail::readInteger(std::string_view(text).substr(from, count));
    if (field.length == 0 || field.outOfRange)
        sqlError("invalid ISO date/time text: " + detail::echoText(text));
    return field.value;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The seconds east of UTC of a zone suffix after the seconds field (a fraction may come first):
// "Z", "+HH", "+HHMM" or "+HH:MM"; anything else counts as UTC.
int64_t zoneOffset(const cstr& text, size_t i) {
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && isDigit(text[i]); ++i) {
        }
    while (i < text.size() && text[i] == ' ')
        ++i;
    // Zero stands for "Z", for no suffix and for other text alike, and parseDateTime then skips
    // the move to UTC.
    if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return 0;
    const int64_t sign = text[i] == '-' ? -1 : 1;
    ++i;
    if (i + 2 > text.size() || !isDigit(text[i]) || !isDigit(text[i + 1])) return 0;
    int64_t hours = (text[i] - '0') * 10 + (text[i + 1] - '0');
    i += 2;
    // The colon is optional: "+0530" and "+05:30" both give 5 * 3600 + 30 * 60 = 19800, and "+05"
    // leaves the minutes at 0.
    if (i < text.size() && text[i] == ':') ++i;
    int64_t minutes = 0;
    if (i + 2 <= text.size() && isDigit(text[i]) && isDigit(text[i + 1]))
        minutes = (text[i] - '0') * 10 + (text[i + 1] - '0');
    if (hours > 15 || minutes > 59) sqlError("invalid ISO date/time text: " + detail::echoText(text));
    return sign * (hours * 3600 + minutes * 60);
}

// C++ division rounds toward zero, so one is taken off when a remainder is left and the signs
// differ. The second before 1970 gives floorDiv(-1, 86400) = -1, and -1 + 86400 = 86399 is its
// second of that day; plain division would give day 0 and a negative second.
int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

bool isLeapYear(int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The month indexes the table, so it must be 1 to 12; checkDate tests it before it calls this.
int64_t monthLength(int64_t year, int64_t month) {
    static const int64_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

// An ISO year has 53 weeks when it starts or ends on a Thursday; a leap year that starts on a
// Wednesday, such as 2020, ends on one.
int64_t weeksInYear(int64_t year) {
    const int64_t jan1 = dayOfWeek(year, 1, 1);
    return jan1 == 4 || (isLeapYear(year) && jan1 == 3) ? 53 : 52;
}

cstr zeroFilled(int64_t value, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(value));
    return cstr(text);
}

} // namespace

// The separators' positions tell the forms apart: "2024-05-06" has dashes at 4 and 7, "10:20:30"
// has colons at 2 and 5. Fields are range-checked here only when a nonzero zone offset is applied;
// otherwise they come back as read.
DateTimeParts parseDateTime(const cstr& text) {
    DateTimeParts parts;
    if (text.size() < 8) notDateTime();
    if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
        parts.year = readField(text, 0, 4);
        parts.month = readField(text, 5, 2);
        parts.day = readField(text, 8, 2);
        parts.hasYear = parts.hasMonth = parts.hasDay = true;
        // A shorter tail or another separator leaves only the date fields set, without an error.
        if (text.size() >= 19 && (text[10] == 'T' || text[10] == ' ')) {
            parts.hour = readField(text, 11, 2);
            parts.minute = readField(text, 14, 2);
            parts.second = readField(text, 17, 2);
            // The flags must be set before epochSeconds runs, as it takes an unmarked hour, minute
            // or second as 0.
            parts.hasHour = parts.hasMinute = parts.hasSecond = true;
            if (const int64_t offset = zoneOffset(text, 19)) {
                // A zone offset moves the instant to UTC.
                const int64_t instant = epochSeconds(parts) - offset;
                // The date is rebuilt along with the time: "2024-01-01T00:30:00+02:00" becomes
                // 22:30:00 on 2023-12-31.
                const int64_t days = floorDiv(instant, 86400);
                const int64_t second = instant - days * 86400;
                civilFromDays(days, parts.year, parts.month, parts.day);
                parts.hour = second / 3600;
                parts.minute = second / 60 % 60;
                parts.second = second % 60;
            }
        }
        return parts;
    }
    if (text[2] == ':' && text[5] == ':') {
        parts.hour = readField(text, 0, 2);
        parts.minute = readField(text, 3, 2);
        parts.second = readField(text, 6, 2);
        parts.hasHour = parts.hasMinute = parts.hasSecond = true;
        if (const int64_t offset = zoneOffset(text, 8)) {
            // The wrap below would turn an hour of 25 into a valid one, so the fields are checked
            // before it.
            checkTime(parts.hour, parts.minute, parts.second);
            int64_t second = parts.hour * 3600 + parts.minute * 60 + parts.second - offset;
            // A bare time has no day to move, so it wraps: "01:00:00+02:00" gives 3600 - 7200 =
            // -3600, then 82800, which is 23:00:00.
            second = second - floorDiv(second, 86400) * 86400;
            parts.hour = second / 3600;
            parts.minute = second / 60 % 60;
            parts.second = second % 60;
        }
        return parts;
    }
    notDateTime();
}

void checkDate(int64_t year, int64_t month, int64_t day) {
    if (year < 1 || year > 9999) sqlError("year is out of range");
    if (month < 1 || month > 12) sqlError("month is out of range");
    if (day < 1 || day > monthLength(year, month)) sqlError("day is out of range");
}

void checkTime(int64_t hour, int64_t minute, int64_t second) {
    if (hour < 0 || hour > 23) sqlError("hour is out of range");
    if (minute < 0 || minute > 59) sqlError("minute is out of range");
    if (second < 0 || second > 59) sqlError("second is out of range");
}

int64_t dayOfWeek(int64_t year, int64_t month, int64_t day) {
    checkDate(year, month, day);
    // 1970-01-01 was a Thursday.
    const int64_t days = daysFromCivil(year, month, day);
    // The remainder can be as low as -6, so 7 is added; the 4 puts day 0 on Thursday, with Sunday
    // as 0. Day -1 gives (-1 + 7 + 4) % 7 = 3, a Wednesday.
    return (days % 7 + 7 + 4) % 7;
}

int64_t dayOfYear(int64_t year, int64_t month, int64_t day) {
    checkDate(year, month, day);
    return daysFromCivil(year, month, day) - daysFromCivil(year, 1, 1) + 1;
}

// ISO weeks start on Monday, so Sunday counts as 7. A d below -3 would number the week 0, which is
// really the last week of the year before: 2021-01-01, a Friday, has d = 1 - 5 = -4 and gets 53
// from 2020.
int64_t isoWeek(int64_t year, int64_t month, int64_t day) {
    const int64_t weekday = dayOfWeek(year, month, day);
    const int64_t d = dayOfYear(year, month, day) - (weekday == 0 ? 7 : weekday);
    if (d < -3) {
        checkDate(year - 1, 1, 1);
        return weeksInYear(year - 1);
    }
    const int64_t week = (d + 10) / 7;
    // A week 53 in a year of 52 is week 1 of the next: Monday 2024-12-30 has d = 365 - 1 = 364,
    // and 374 / 7 = 53.
    return week > weeksInYear(year) ? 1 : week;
}

// Must keep the same d and the same two tests as isoWeek, or week and year would disagree:
// 2021-01-01 belongs to 2020 and 2024-12-30 to 2025.
int64_t isoYear(int64_t year, int64_t month, int64_t day) {
    const int64_t weekday = dayOfWeek(year, month, day);
    const int64_t d = dayOfYear(year, month, day) - (weekday == 0 ? 7 : weekday);
    if (d < -3) {
        checkDate(year - 1, 1, 1);
        return year - 1;
    }
    return (d + 10) / 7 > weeksInYear(year) ? year + 1 : year;
}

int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
    // Years run from March here, so the leap day comes last and shifts no month's start; January
    // and February join the year before.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = floorDiv(year, 400);
    const int64_t yearOfEra = year - era * 400;
    // With March as month 0, the fraction gives the days before each month: 0, 31, 61, 92 and so
    // on.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Makes 1970-01-01 day 0: its era 4 gives 584388 days and its day in the era is 135080,
    // together 719468.
    return era * 146097 + dayOfEra - 719468;
}

void civilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day) {
    days += 719468;
    const int64_t era = floorDiv(days, 146097);
    const int64_t dayOfEra = days - era * 146097;
    // The quotients take out the leap days before the division by 365. The last one counts only on
    // the era's final day: 146096 gives 145999 / 365 = 399, where 146000 would give a year too
    // many.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// A date without a time counts as midnight, and a time without a date gives its second of the day,
// 0 to 86399.
int64_t epochSeconds(const DateTimeParts& parts) {
    if (parts.hasYear && parts.hasMonth && parts.hasDay) {
        checkDate(parts.year, parts.month, parts.day);
        const int64_t hour = parts.hasHour ? parts.hour : 0;
        const int64_t minute = parts.hasMinute ? parts.minute : 0;
        const int64_t second = parts.hasSecond ? parts.second : 0;
        checkTime(hour, minute, second);
        return daysFromCivil(parts.year, parts.month, parts.day) * 86400 + hour * 3600 + minute * 60 + second;
    }
    if (parts.hasHour && parts.hasMinute && parts.hasSecond) {
        checkTime(parts.hour, parts.minute, parts.second);
        return parts.hour * 3600 + parts.minute * 60 + parts.second;
    }
    sqlError("epoch extraction requires date/time text");
}

cstr dateText(int64_t year, int64_t month, int64_t day) {
    return zeroFilled(year, 4) + "-" + zeroFilled(month, 2) + "-" + zeroFilled(day, 2);
}

cstr timeText(int64_t hour, int64_t minute, int64_t second) {
    return zeroFilled(hour, 2) + ":" + zeroFilled(minute, 2) + ":" + zeroFilled(second, 2) + "Z";
}

// The seconds may be a whole instant, as only their place within the day is used. The date is not
// derived from them, so both must come from the same instant.
cstr timestampText(int64_t year, int64_t month, int64_t day, int64_t seconds) {
    const int64_t ofDay = seconds - floorDiv(seconds, 86400) * 86400;
    return dateText(year, month, day) + "T" + timeText(ofDay / 3600, ofDay / 60 % 60, ofDay % 60);
}

// No midnight is assumed here, unlike in epochSeconds: the parts of a bare date fail in
// partsTimeText.
cstr partsTimestampText(const DateTimeParts& p) {
    return dateText(requiredField("year", p.year, p.hasYear), requiredField("month", p.month, p.hasMonth),
                    requiredField("day", p.day, p.hasDay)) +
           "T" + partsTimeText(p);
}

cstr partsTimeText(const DateTimeParts& p) {
    return timeText(requiredField("hour", p.hour, p.hasHour), requiredField("minute", p.minute, p.hasMinute),
                    requiredField("second", p.second, p.hasSecond));
}

int64_t requiredField(const cstr& name, int64_t value, bool present) {
    if (!present) sqlError("date/time field is not available: " + detail::echoText(name));
    return value;
}

cstr intervalText(int64_t seconds) {
    cstr text = seconds < 0 ? "-" : "";
    // Negating as unsigned stays defined for the lowest int64_t, whose positive does not fit the
    // signed type.
    const uint64_t magnitude = seconds < 0 ? uint64_t(0) - uint64_t(seconds) : uint64_t(seconds);
    if (magnitude >= 86400)
        text += std::to_string(magnitude / 86400) + (magnitude < 172800 ? " day " : " days ");
    const uint64_t rest = magnitude % 86400;
    char clock[32];
    std::snprintf(clock, sizeof clock, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(rest / 3600),
                  static_cast<unsigned long long>(rest / 60 % 60),
                  static_cast<unsigned long long>(rest % 60));
    return text + clock;
}

cstr valueText(const cvar& value) {
    // Intervals are function values, so they must be caught before the general toString.
    if (isInterval(value)) return intervalText(intervalLength(value));
    if (value.isString()) return static_cast<const cstr&>(value);
    return value.deref().toString();
}

cstr currentTimeText(const char* pattern) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[64];
    // strftime returns 0 when the text does not fit the buffer, but also for an empty result, so
    // an empty pattern fails too.
    if (std::strftime(text, sizeof text, pattern, &parts) == 0) sqlError("failed to format current time");
    return cstr(text);
}

cvar shiftDateTime(const cvar& value, int64_t seconds) {
    if (!value.isString()) sqlError("interval arithmetic requires ISO date/time text");
    const DateTimeParts parts = parseDateTime(static_cast<const cstr&>(value));
    if (parts.hasYear && parts.hasMonth && parts.hasDay) {
        int64_t instant;
        if (__builtin_add_overflow(epochSeconds(parts), seconds, &instant)) sqlError("year is out of range");
        const int64_t days = floorDiv(instant, 86400);
        int64_t year, month, day;
        civilFromDays(days, year, month, day);
        // A sum that fits int64_t can still fall outside years 1 to 9999.
        checkDate(year, month, day);
        return cvar(timestampText(year, month, day, instant));
    }
    if (parts.hasHour && parts.hasMinute && parts.hasSecond) {
        const int64_t ofDay = parts.hour * 3600 + parts.minute * 60 + parts.second;
        // Whole days do not change a bare time, and dropping them first keeps the sum from
        // overflowing. 23:30:00 plus 3600 gives 88200, which wraps to 1800, or 00:30:00Z.
        const int64_t shifted = ofDay + (seconds % 86400);
        const int64_t wrapped = shifted - floorDiv(shifted, 86400) * 86400;
        return cvar(timeText(wrapped / 3600, wrapped / 60 % 60, wrapped % 60));
    }
    sqlError("interval arithmetic requires ISO date/time text");
}

} // namespace vx::rk
