// Interval values: a length in seconds, read from interval text.
#include "sql/base/Intervals.h"

#include <cctype>
#include <cmath>
#include <vector>

#include "sql/base/NumberText.h"
#include "sql/base/Tokens.h"

namespace vx::rk {

using detail::sqlError;

// Represents an interval as a cvar function value with a reserved name and the seconds as its one
// argument. makeInterval builds it, isInterval recognises it by name and argument count, and
// intervalLength tests that before it unpacks the number. parseIntervalText yields plain seconds,
// which makeInterval can then wrap.
cvar makeInterval(int64_t seconds) {
    return cvar(cvar::cfunc("__sql_interval", seconds));
}

bool isInterval(const cvar& value) {
    return value.isFunc("__sql_interval", 1);
}

int64_t intervalLength(const cvar& value) {
    if (!isInterval(value)) sqlError("expected interval value");
    return static_cast<long>(value.deref().asFunction().args[0]);
}

// Adds up signed terms in any order: "1 day 2:30" gives 86400 + 9000 = 95400, and "2 days -01:30"
// gives 172800 - 5400 = 167400.
int64_t parseIntervalText(const cstr& text) {
    std::vector<cstr> words;
    cstr word;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    if (words.empty()) sqlError("empty interval literal");
    // Each unit has a fixed length in seconds; months and years are not accepted, and "m" means
    // minutes.
    static const struct {
        const char* name;
        double seconds;
    } units[] = {{"second", 1},  {"seconds", 1},  {"sec", 1},   {"secs", 1},      {"s", 1},
                 {"minute", 60}, {"minutes", 60}, {"min", 60},  {"mins", 60},     {"m", 60},
                 {"hour", 3600}, {"hours", 3600}, {"hr", 3600}, {"hrs", 3600},    {"h", 3600},
                 {"day", 86400}, {"days", 86400}, {"d", 86400}, {"week", 604800}, {"weeks", 604800},
                 {"w", 604800}};
    double total = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        const cstr& w = words[i];
        if (w.find(':') != cstr::npos) {
            // [-]hours:minutes[:seconds]
            const bool negative = w[0] == '-';
            const cstr body = negative || w[0] == '+' ? cstr(w.substr(1)) : w;
            double parts[3] = {0, 0, 0};
            size_t count = 0;
            size_t start = 0;
            for (;;) {
                const size_t colon = body.find(':', start);
                const cstr part(body.substr(start, colon == cstr::npos ? cstr::npos : colon - start));
                const detail::NumberPrefix<double> x = detail::readDouble(part);
                // The count is tested before the store below, so a fourth field cannot write past
                // parts. The sign was taken off the whole word, so each field must start with a
                // digit.
                if (count == 3 || !x.whole(part) || !std::isfinite(x.value) || x.value < 0 ||
                    !std::isdigit(static_cast<unsigned char>(part[0])))
                    sqlError("invalid interval time: " + detail::echoText(w));
                parts[count++] = x.value;
                if (colon == cstr::npos) break;
                start = colon + 1;
            }
            if (count < 2) sqlError("invalid interval time: " + detail::echoText(w));
            const double seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
            total += negative ? -seconds : seconds;
            continue;
        }
        const detail::NumberPrefix<double> read = detail::readDouble(w);
        const double number = read.value;
        const size_t used = read.length;
        // An "x" or "p" within the number read marks a hexadecimal form, which is refused; when
        // neither occurs, npos is larger than the length.
        if (used == 0 || read.outOfRange || !std::isfinite(number) || w.find_first_of("xp") < used)
            sqlError("invalid interval value: " + detail::echoText(w));
        cstr unit(w.substr(used));
        if (unit.empty()) {
            // A bare number takes the next word as its unit, so "5 days" and "5days" read alike.
            if (i + 1 >= words.size()) sqlError("missing interval unit: " + detail::echoText(w));
            unit = words[++i];
        }
        double factor = 0;
        for (const auto& u : units)
            if (unit == u.name) factor = u.seconds;
        // No unit has length 0, so 0 means that no name matched.
        if (factor == 0) sqlError("unsupported interval unit: " + detail::echoText(unit));
        total += number * factor;
    }
    const double rounded = std::round(total);
    // The upper bound is exclusive because 2^63 does not fit int64_t, and casting it would be
    // undefined. The negated form also refuses NaN, which fails both comparisons.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
        sqlError("invalid interval value: " + detail::echoText(text));
    return int64_t(rounded);
}

} // namespace vx::rk
