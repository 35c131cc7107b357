// Dates, times and timestamps as ISO text: reading their fields, the proleptic Gregorian calendar, and
// the texts the engine writes (always UTC).
#pragma once

#include <cstdint>

#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx::rk {

// The fields read from ISO text; the date fields and the time fields are set together.
struct DateTimeParts {
    int64_t year = 0;
    bool hasYear = false;
    int64_t month = 0;
    bool hasMonth = false;
    int64_t day = 0;
    bool hasDay = false;
    int64_t hour = 0;
    bool hasHour = false;
    int64_t minute = 0;
    bool hasMinute = false;
    int64_t second = 0;
    bool hasSecond = false;
};

DateTimeParts parseDateTime(const cstr& text);
void checkDate(int64_t year, int64_t month, int64_t day);
void checkTime(int64_t hour, int64_t minute, int64_t second);
int64_t dayOfWeek(int64_t year, int64_t month, int64_t day);
int64_t dayOfYear(int64_t year, int64_t month, int64_t day);
int64_t isoWeek(int64_t year, int64_t month, int64_t day);
int64_t isoYear(int64_t year, int64_t month, int64_t day);
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);
void civilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day);
int64_t epochSeconds(const DateTimeParts& parts);
cstr dateText(int64_t year, int64_t month, int64_t day);
cstr timeText(int64_t hour, int64_t minute, int64_t second);
cstr timestampText(int64_t year, int64_t month, int64_t day, int64_t seconds);
cstr partsTimestampText(const DateTimeParts& parts);
cstr partsTimeText(const DateTimeParts& parts);
int64_t requiredField(const cstr& name, int64_t value, bool present);
cstr currentTimeText(const char* pattern);
// ISO date/time text moved by a number of seconds: a date becomes a timestamp, a time wraps.
cvar shiftDateTime(const cvar& value, int64_t seconds);

} // namespace vx::rk
