// extract and date_part, date_trunc, date_bin, the make_ functions and age, over ISO text read with
// parseDateTime and written in UTC.
#include <cmath>
#include <limits>

#include "sql/functions/FunctionLibrary.h"

namespace vx::rk::functions {

using detail::sqlError;
using Parts = DateTimeParts;

namespace {

// A date counts as present only when year, month and day were all read; callers test this before
// they use those fields.
bool hasDate(const Parts& p) {
    return p.hasYear && p.hasMonth && p.hasDay;
}

bool hasTime(const Parts& p) {
    return p.hasHour && p.hasMinute && p.hasSecond;
}

Parts partsOf(const cvar& value) {
    return parseDateTime(valueText(value));
}

// Rounds the quotient down, where C++ division rounds toward zero, so times before the epoch or
// before an origin fall in the earlier unit: floorDiv(-1, 86400) is -1, not 0. An exact quotient
// is left alone: floorDiv(-86400, 86400) is -1 too. The divisor must not be zero.
int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// One extract field: what it needs of the source and how its integer is computed.
struct ExtractField {
    // Must be lower case, because extract folds the requested name before comparing.
    const char* name;
    // DateOrTime is met by either half of the source alone; Nothing skips the check, so the field
    // has a value whatever parts were read.
    enum Needs { Date, Time, DateOrTime, Nothing } needs;
    // Called only once the needs check has passed, so it reads the parts without testing their
    // flags.
    int64_t (*value)(const Parts& p);
};

// Moves day 0 to the end of the week as 7; the other days keep their number.
int64_t isoWeekday(const Parts& p) {
    const int64_t w = dayOfWeek(p.year, p.month, p.day);
    return w == 0 ? 7 : w;
}

// Adding a row is enough to support another field, since extract scans this table and takes the
// first name that matches. Century and millennium round up: year 2000 gives 2099 / 100 = 20 and
// 2001 gives 21. Milliseconds and microseconds scale the whole seconds, so second 7 gives 7000
// milliseconds.
const ExtractField kExtractFields[] = {
    {"year", ExtractField::Date, [](const Parts& p) { return p.year; }},
    {"month", ExtractField::Date, [](const Parts& p) { return p.month; }},
    {"day", ExtractField::Date, [](const Parts& p) { return p.day; }},
    {"hour", ExtractField::Time, [](const Parts& p) { return p.hour; }},
    {"minute", ExtractField::Time, [](const Parts& p) { return p.minute; }},
    {"min", ExtractField::Time, [](const Parts& p) { return p.minute; }},
    {"second", ExtractField::Time, [](const Parts& p) { return p.second; }},
    {"sec", ExtractField::Time, [](const Parts& p) { return p.second; }},
    {"milliseconds", ExtractField::Time, [](const Parts& p) { return p.second * 1000; }},
    {"microseconds", ExtractField::Time, [](const Parts& p) { return p.second * 1000000; }},
    {"quarter", ExtractField::Date, [](const Parts& p) { return (p.month - 1) / 3 + 1; }},
    {"decade", ExtractField::Date, [](const Parts& p) { return p.year / 10; }},
    {"century", ExtractField::Date, [](const Parts& p) { return (p.year + 99) / 100; }},
    {"millennium", ExtractField::Date, [](const Parts& p) { return (p.year + 999) / 1000; }},
    {"doy", ExtractField::Date, [](const Parts& p) { return dayOfYear(p.year, p.month, p.day); }},
    {"dow", ExtractField::Date, [](const Parts& p) { return dayOfWeek(p.year, p.month, p.day); }},
    {"isodow", ExtractField::Date, isoWeekday},
    {"week", ExtractField::Date, [](const Parts& p) { return isoWeek(p.year, p.month, p.day); }},
    {"isoyear", ExtractField::Date, [](const Parts& p) { return isoYear(p.year, p.month, p.day); }},
    {"julian", ExtractField::Date,
     [](const Parts& p) { return daysFromCivil(p.year, p.month, p.day) + 2440588; }},
    {"epoch", ExtractField::DateOrTime, [](const Parts& p) { return epochSeconds(p); }},
    {"timezone", ExtractField::Nothing, [](const Parts&) { return int64_t(0); }},
    {"timezone_hour", ExtractField::Nothing, [](const Parts&) { return int64_t(0); }},
    {"timezone_minute", ExtractField::Nothing, [](const Parts&) { return int64_t(0); }},
};

} // namespace

// A null field or source gives null before anything is parsed. The source is parsed before the
// field name is looked up.
cvar extract(const cstr&, const Values& args) {
    if (anyNull(args)) return cvar();
    const cstr field = lowerAscii(valueText(args[0]));
    const Parts parts = partsOf(args[1]);
    for (const ExtractField& f : kExtractFields) {
        if (field != f.name) continue;
        const bool missing = (f.needs == ExtractField::Date && !hasDate(parts)) ||
                             (f.needs == ExtractField::Time && !hasTime(parts)) ||
                             (f.needs == ExtractField::DateOrTime && !hasDate(parts) && !hasTime(parts));
        if (missing) sqlError("date/time field is not available: " + detail::echoText(field));
        return cvar(f.value(parts));
    }
    // Reached when no table row matches; sqlError must not return, as no value follows it.
    sqlError("unsupported date/time field: " + detail::echoText(field));
}

// A date level always yields a full timestamp, while a time level keeps the form of its source, so
// a time without a date stays a time.
cvar dateTrunc(const cstr&, const Values& args) {
    if (anyNull(args)) return cvar();
    const cstr field = lowerAscii(valueText(args[0]));
    Parts p = partsOf(args[1]);
    const bool dateLevel = field == "year" || field == "quarter" || field == "month" || field == "day";
    const bool timeLevel = field == "hour" || field == "minute" || field == "second";
    if (!dateLevel && !timeLevel) sqlError("unsupported date_trunc field: " + detail::echoText(field));
    if (dateLevel) {
        if (!hasDate(p)) sqlError("date_trunc field requires a date value: " + detail::echoText(field));
        if (field == "year") p.month = 1;
        // Integer division drops to the first month of the quarter: August gives 7 / 3 * 3 + 1 =
        // 7.
        if (field == "quarter") p.month = (p.month - 1) / 3 * 3 + 1;
        if (field != "day") p.day = 1;
        p.hour = p.minute = p.second = 0;
        // The flags are set along with the zeros so that a source holding only a date counts as
        // having midnight as its time.
        p.hasHour = p.hasMinute = p.hasSecond = true;
        return cvar(partsTimestampText(p));
    }
    if (!hasTime(p)) sqlError("date_trunc field requires a time value: " + detail::echoText(field));
    if (field == "hour") p.minute = 0;
    // Applies to both hour and minute; truncating to second leaves the parts as they are.
    if (field != "second") p.second = 0;
    return cvar(hasDate(p) ? partsTimestampText(p) : partsTimeText(p));
}

// Finds the start of the stride-long bin, counted from the origin, that holds the source. With
// stride 900 and origin 0, second 1000 gives 1 * 900 = 900, and second -100 gives -1 * 900 = -900.
cvar dateBin(const cstr&, const Values& args) {
    if (anyNull(args)) return cvar();
    if (!isInterval(args[0])) sqlError("date_bin stride must be an interval");
    const int64_t stride = intervalLength(args[0]);
    // Also keeps zero away from the division below.
    if (stride < 1) sqlError("date_bin stride must be positive");
    const Parts source = partsOf(args[1]);
    const Parts origin = partsOf(args[2]);
    if (!hasDate(source) || !hasDate(origin)) sqlError("date_bin source and origin require date/time text");
    const int64_t s = epochSeconds(source);
    const int64_t o = epochSeconds(origin);
    // With a stride near the 64-bit limit, a source before the origin bins past every representable date.
    int64_t offset, binned;
    if (__builtin_mul_overflow(stride, floorDiv(s - o, stride), &offset) ||
        __builtin_add_overflow(o, offset, &binned))
        sqlError("year is out of range");
    int64_t year, month, day;
    // Flooring puts a negative count of seconds in the day it belongs to: -1 lies in day -1, not
    // day 0.
    civilFromDays(floorDiv(binned, 86400), year, month, day);
    checkDate(year, month, day);
    return cvar(timestampText(year, month, day, binned));
}

cvar makeDate(const cstr&, const Values& args) {
    if (anyNull(args)) return cvar();
    const int64_t year = toInteger(args[0]);
    const int64_t month = toInteger(args[1]);
    const int64_t day = toInteger(args[2]);
    checkDate(year, month, day);
    return cvar(dateText(year, month, day));
}

cvar makeTime(const cstr&, const Values& args) {
    if (anyNull(args)) return cvar();
    const int64_t hour = toInteger(args[0]);
    const int64_t minute = toInteger(args[1]);
    const int64_t second = toInteger(args[2]);
    checkTime(hour, minute, second);
    return cvar(timeText(hour, minute, second));
}

// Reads six arguments in the order year, month, day, hour, minute, second, so args must hold at
// least that many. The date is checked before the time, and both before any text is built.
cvar makeTimestamp(const cstr&, const Values& args) {
    if (anyNull(args)) return cvar();
    int64_t f[6];
    for (size_t i = 0; i < 6; ++i)
        f[i] = toInteger(args[i]);
    checkDate(f[0], f[1], f[2]);
    checkTime(f[3], f[4], f[5]);
    return cvar(dateText(f[0], f[1], f[2]) + "T" + timeText(f[3], f[4], f[5]));
}

cvar makeInterval(const cstr&, const Values& args) {
    // The count is checked ahead of the nulls, so too many arguments fail even when one of them is
    // null.
    if (args.size() > 7) sqlError("make_interval expects 0 to 7 argument(s)");
    if (anyNull(args)) return cvar();
    // Omitted trailing arguments count as zero, so a call without arguments gives an interval of
    // length zero.
    const auto integerAt = [&](size_t i) { return i < args.size() ? toInteger(args[i]) : int64_t(0); };
    if (integerAt(0) != 0 || integerAt(1) != 0)
        sqlError("make_interval does not support year or month intervals");
    // Whole units are summed exactly; a length beyond the 64-bit range fails.
    static const int64_t rates[] = {604800, 86400, 3600, 60};
    int64_t total = 0;
    // Arguments 2 to 5 pair with the rates in order: 1, 2 and 3 in the first three places give
    // 604800 + 172800 + 10800 = 788400 seconds.
    for (size_t i = 0; i < 4; ++i) {
        int64_t part;
        if (__builtin_mul_overflow(integerAt(i + 2), rates[i], &part) ||
            __builtin_add_overflow(total, part, &total))
            sqlError("interval out of range");
    }
    // Fractions round to the nearest second, halves away from zero: 2.5 becomes 3 and -2.5 becomes
    // -3.
    const double seconds = args.size() > 6 ? std::round(toDouble(args[6])) : 0.0;
    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // upper bound is exclusive because that double is one past the largest int64_t, and the cast
    // below needs a value that fits.
    if (!(seconds >= -9223372036854775808.0 && seconds < 9223372036854775808.0))
        sqlError("interval out of range");
    int64_t whole;
    if (__builtin_add_overflow(total, int64_t(seconds), &whole)) sqlError("interval out of range");
    return intervalValue(whole);
}

// The result is a plain length in seconds, first argument minus second, and so negative when the
// first is the earlier.
cvar age(const cstr&, const Values& args) {
    if (anyNull(args)) return cvar();
    const Parts a = partsOf(args[0]);
    const Parts b = partsOf(args[1]);
    int64_t difference;
    if (__builtin_sub_overflow(epochSeconds(a), epochSeconds(b), &difference))
        sqlError("interval out of range");
    return cvar(intervalText(difference));
}

} // namespace vx::rk::functions
