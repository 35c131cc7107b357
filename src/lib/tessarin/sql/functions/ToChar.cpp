// to_char, to_number and to_text: numbers under a numeric format, ISO text under a date/time format.
#include <cmath>
#include <cstdio>
#include <string_view>

#include "sql/base/NumberText.h"
#include "sql/functions/FunctionLibrary.h"

namespace vx::rk::functions {

using detail::sqlError;

namespace {

bool contains(const cstr& text, const char* token) {
    return text.find(token) != cstr::npos;
}

// Counts the marks in the range from "from" up to but not including "to"; the defaults cover the
// whole text. "9,990" has 4 marks, as the comma does not count.
size_t countDigitMarks(const cstr& text, size_t from = 0, size_t to = cstr::npos) {
    size_t count = 0;
    for (size_t i = from; i < text.size() && i < to; ++i)
        count += text[i] == '9' || text[i] == '0';
    return count;
}

// Removes every "FM", then every "fm"; tells whether anything was removed.
cstr stripFillMode(const cstr& format, bool& fillMode) {
    // The search restarts at the front after an erase, so a mark that forms when its neighbours
    // join goes too: "FFMM" becomes "FM" and then empty.
    cstr out = format;
    for (const char* mark : {"FM", "fm"})
        for (size_t at; (at = out.find(mark)) != cstr::npos;)
            out.erase(at, 2);
    fillMode = out.size() < format.size();
    return out;
}

// Decides whether toChar treats a text value as a date/time; the order here has no effect. A token
// added to formatDateTime must be listed here too, unless it contains one already listed.
constexpr std::string_view kDateTokens[] = {
    "YYYY", "YY", "IYYY", "IY", "MONTH", "Month", "month", "MON", "Mon", "mon", "DAY", "Day",
    "day",  "DY", "Dy",   "dy", "HH24",  "HH12",  "HH",    "MI",  "SS",  "DD",  "MM",  "AM",
    "PM",   "am", "pm",   "TZ", "DDD",   "ID",    "IW",    "CC",  "Q",   "J"};

// Tokens are found as plain substrings, so a single "Q" or "J" inside a word is enough.
bool hasDateToken(const cstr& format) {
    for (std::string_view token : kDateTokens)
        if (format.find(token) != cstr::npos) return true;
    return false;
}

cstr groupThousands(const cstr& digits) {
    cstr out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the number of digits left is a multiple of 3: 1234567
        // gets one before the 2 and one before the 5. digits must hold no sign or point.
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

cstr zeroPad(int64_t value, size_t width) {
    // Pads but does not cut: 5 at width 2 gives "05", and 2024 at width 2 stays "2024".
    cstr text = std::to_string(value);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

// Prints the magnitude, then adds zeros, commas, "$", the sign and leading spaces, in that order.
// 1234.5 under "9,999.99" has 4 integer marks and 2 decimals; it prints as "1234.50" and grouping
// makes it "1,234.50".
cstr formatNumber(const cvar& value, const cstr& format) {
    bool fillMode = false;
    const cstr f = stripFillMode(format, fillMode);
    // "." and "D" both mark the decimal point. Integer width, zeros and commas are read from the
    // part before it, so that decimal marks do not widen the integer.
    const size_t marker = f.find_first_of(".D");
    const cstr pattern = f.substr(0, marker);
    const size_t fractionWidth = marker == cstr::npos ? 0 : countDigitMarks(f, marker + 1);
    const size_t digitCount = countDigitMarks(pattern);
    const bool grouping = contains(pattern, ",") || contains(pattern, "G");
    const bool brackets = contains(f, "PR") || contains(f, "pr");
    const size_t v = f.find('V');
    double x = toDouble(value);
    // Each digit mark after "V" moves the value one decimal place: 12.3 under "99V9" is multiplied
    // by 10 and prints as "123".
    if (v != cstr::npos) x *= std::pow(10.0, double(countDigitMarks(f, v + 1)));
    const bool negative = x < 0;
    char buffer[512];
    cstr digits;
    if (marker != cstr::npos) {
        std::snprintf(buffer, sizeof buffer, "%.*f", int(std::min<size_t>(fractionWidth, 300)), std::fabs(x));
        digits = buffer;
    } else if (v == cstr::npos && value.isInteger()) {
        // Printed from the integer itself, because a double holds every integer exactly only up to
        // 2^53. The unsigned negation gives the right magnitude even for the smallest int64_t.
        const int64_t n = value.deref().i_;
        digits = std::to_string(n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n));
    } else {
        std::snprintf(buffer, sizeof buffer, "%g", std::fabs(x));
        digits = buffer;
    }
    const size_t point = digits.find('.');
    cstr integer = digits.substr(0, point);
    // The fraction keeps its leading point. A format such as "99." prints no decimals and no
    // point, which leaves it empty.
    const cstr fraction = point == cstr::npos ? cstr() : cstr(digits.substr(point));
    // The zeros must go in before the commas: 42 under "0,000" becomes "0042" and then "0,042".
    if (integer.size() < digitCount && contains(pattern, "0"))
        integer.insert(0, digitCount - integer.size(), '0');
    if (grouping) integer = groupThousands(integer);
    cstr out = integer + fraction;
    // Inserted before the sign, so that the sign ends up outside: -5 under "$9" gives "-$5".
    if (contains(f, "$")) out.insert(out.begin(), '$');
    // The first branch that fits wins. "S" writes a sign either way, "PR" encloses a negative
    // number in angle brackets and "MI" puts the minus last. Without fill mode, other numbers get
    // spaces in those places, so widths stay equal: 5 under "9PR" has a space on both sides.
    if (contains(f, "S"))
        out.insert(out.begin(), negative ? '-' : '+'); // a character: GCC 12 warns falsely on a text
    else if (negative && brackets)
        out = "<" + out + ">";
    else if (!fillMode && brackets)
        out = " " + out + " ";
    else if (negative && contains(f, "MI"))
        out += "-";
    else if (!fillMode && contains(f, "MI"))
        out += " ";
    else if (negative)
        out.insert(0, "-");
    // These spaces stand for missing integer digits and go outside the sign: -5 under "999" gives
    // two spaces and "-5". A pattern with "0" was already filled with zeros.
    if (!fillMode && !contains(pattern, "0") && integer.size() < digitCount)
        out.insert(0, digitCount - integer.size(), ' ');
    return out;
}

// Format text being replaced: pieces that came from the format, and inserted pieces that are never
// searched again.
struct FormatText {
    // The flag is true while a piece may still be searched. Inserted text can contain later
    // tokens: "JUNE", put in for "MONTH", holds a "J" that would otherwise be replaced in its
    // turn.
    std::vector<std::pair<cstr, bool>> pieces; // text, from the format

    void replace(const char* token, const cstr& replacement) {
        const std::string_view t(token);
        std::vector<std::pair<cstr, bool>> out;
        for (auto& [text, fromFormat] : pieces) {
            if (!fromFormat) {
                out.emplace_back(std::move(text), false);
                continue;
            }
            // Splits the piece around each hit: replacing "YYYY" by "2024" in "YYYY-MM" leaves the
            // closed piece "2024" and the open piece "-MM".
            size_t at = 0;
            for (size_t hit; (hit = text.find(t, at)) != cstr::npos; at = hit + t.size()) {
                // An empty replacement means that the value lacks this part. The error comes only
                // when the token occurs, so formatDateTime can pass absent parts for tokens that
                // the format does not use.
                if (replacement.empty())
                    sqlError(cstr("to_char format token ") + token + " is not available for this value");
                if (hit > at) out.emplace_back(text.substr(at, hit - at), true);
                out.emplace_back(replacement, false);
            }
            if (at < text.size()) out.emplace_back(text.substr(at), true);
        }
        pieces = std::move(out);
    }

    cstr joined() const {
        cstr out;
        for (const auto& piece : pieces)
            out += piece.first;
        return out;
    }
};

const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
// Index 0 is Sunday, matching the weekday number that formatDateTime turns into 7 for "ID".
const char* const kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

cstr upperText(cstr text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// The six case forms of a name: full upper, as written, lower; then the three-letter forms.
void replaceNames(FormatText& text, const char* const (&tokens)[6], const cstr& name) {
    // forms and tokens are paired by index, so both must keep this order. The full names come
    // first; otherwise "MON" would match inside "MONTH" and leave "TH" behind.
    const cstr shortName = name.substr(0, 3);
    const cstr forms[] = {upperText(name),      name,      lowerAscii(name),
                          upperText(shortName), shortName, lowerAscii(shortName)};
    for (size_t i = 0; i < 6; ++i)
        text.replace(tokens[i], forms[i]);
}

cstr formatDateTime(const cstr& source, const cstr& format) {
    // The order of the replacements matters: a token must go before any shorter one it contains,
    // such as "IYYY" before "YYYY" before "YY", "DDD" before "DD", and "HH24" and "HH12" before
    // "HH".
    const DateTimeParts p = parseDateTime(source);
    bool fillMode = false;
    FormatText text;
    text.pieces.emplace_back(stripFillMode(format, fillMode), true);
    const bool date = p.hasYear && p.hasMonth && p.hasDay;
    // An absent part gives empty text, which FormatText::replace reports as an error if the format
    // asks for it.
    const auto field = [](bool present, int64_t value, size_t width) {
        return present ? zeroPad(value, width) : cstr();
    };
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const int64_t hour12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
    const cstr meridiem = p.hasHour && p.hour > 11 ? "PM" : "AM";
    if (date) {
        // The ISO week-based year can differ from the calendar year in the days around 1 January,
        // so it is computed apart from p.year.
        const int64_t isoYear = rk::isoYear(p.year, p.month, p.day);
        text.replace("IYYY", zeroPad(isoYear, 4));
        text.replace("IY", zeroPad(isoYear % 100, 2));
    }
    text.replace("YYYY", field(p.hasYear, p.year, 4));
    text.replace("YY", field(p.hasYear, p.year % 100, 2));
    if (p.hasMonth) {
        // This check must come before the lookup, since p.month - 1 indexes a table of 12 names.
        if (p.month < 1 || p.month > 12) sqlError("month is out of range");
        static const char* const tokens[6] = {"MONTH", "Month", "month", "MON", "Mon", "mon"};
        replaceNames(text, tokens, kMonthNames[p.month - 1]);
    }
    if (date) {
        const int64_t weekday = dayOfWeek(p.year, p.month, p.day);
        if (weekday < 0 || weekday > 6) sqlError("day of week is out of range");
        static const char* const tokens[6] = {"DAY", "Day", "day", "DY", "Dy", "dy"};
        replaceNames(text, tokens, kDayNames[weekday]);
        text.replace("DDD", zeroPad(dayOfYear(p.year, p.month, p.day), 3));
        text.replace("ID", std::to_string(weekday == 0 ? 7 : weekday));
        text.replace("IW", zeroPad(isoWeek(p.year, p.month, p.day), 2));
        text.replace("J", std::to_string(daysFromCivil(p.year, p.month, p.day) + 2440588));
    }
    // A century ends with its round year: 2000 gives 2099 / 100 = 20, and 2001 gives 21.
    if (p.hasYear) text.replace("CC", zeroPad((p.year + 99) / 100, 2));
    // Integer division groups the months by three: April gives 3 / 3 + 1 = 2.
    if (p.hasMonth) text.replace("Q", std::to_string((p.month - 1) / 3 + 1));
    text.replace("HH24", field(p.hasHour, p.hour, 2));
    text.replace("HH12", field(p.hasHour, hour12, 2));
    text.replace("HH", field(p.hasHour, hour12, 2));
    text.replace("MM", field(p.hasMonth, p.month, 2));
    text.replace("DD", field(p.hasDay, p.day, 2));
    text.replace("MI", field(p.hasMinute, p.minute, 2));
    text.replace("SS", field(p.hasSecond, p.second, 2));
    // "AM" and "PM" in a format mean the same: either prints the value's own half of the day. "PM"
    // inserted here for "AM" is closed to the next call.
    text.replace("AM", meridiem);
    text.replace("PM", meridiem);
    text.replace("am", lowerAscii(meridiem));
    text.replace("pm", lowerAscii(meridiem));
    text.replace("TZ", "UTC");
    return text.joined();
}

bool isAsciiSpace(char c) {
    // The range from "\t" to "\r" takes in tab, line feed, vertical tab, form feed and carriage
    // return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

cvar toText(const cstr&, const Values& args) {
    if (countsAsNull(args[0])) return cvar();
    return cvar(valueText(args[0]));
}

cvar toChar(const cstr&, const Values& args) {
    if (anyNull(args)) return cvar();
    const cstr format = valueText(args[1]);
    const cvar& value = args[0].deref();
    // The value's type picks the path. An interval has its own text form and ignores the format;
    // text without a date token falls through to the end and is returned as it is.
    if (isInterval(value)) return cvar(intervalText(intervalLength(value)));
    if (value.isInteger() || value.isFloat()) return cvar(formatNumber(value, format));
    if (value.isString() && hasDateToken(format))
        return cvar(formatDateTime(static_cast<const cstr&>(value), format));
    return cvar(valueText(value));
}

cvar toNumber(const cstr&, const Values& args) {
    if (anyNull(args)) return cvar();
    const cstr source = valueText(args[0]);
    const cstr format = valueText(args[1]);
    // With "D" in the format a comma is the decimal point, so "12,5" reads as 12.5. Otherwise
    // commas are skipped as grouping, and "1,234.5" reads as 1234.5.
    const bool commaIsPoint = !format.empty() && contains(format, "D");
    std::string digits;
    bool negative = false, point = false, anyDigit = false;
    for (char c : source) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
            anyDigit = true;
        } else if (c == '$' || c == '+' || c == '>' || isAsciiSpace(c) || (c == ',' && !commaIsPoint)) {
        } else if (c == '.' || c == ',') {
            if (point) sqlError("to_number input has more than one decimal point");
            point = true;
            digits.push_back('.');
        } else if (c == '-' || c == '<') {
            // The sign may stand anywhere, which lets the "PR" and "MI" output of formatNumber be
            // read back: both "<5>" and "5-" give -5, the ">" being skipped above.
            negative = true;
        } else {
            sqlError("to_number input does not match numeric format");
        }
    }
    if (!anyDigit) sqlError("to_number input does not contain digits");
    if (negative) digits.insert(digits.begin(), '-');
    const size_t v = format.find('V');
    // Reverses the "V" scaling of formatNumber: "123" under "99V9" has one place and gives 12.3. A
    // point in the input takes precedence and turns the scaling off.
    const size_t places = v != cstr::npos && !point ? countDigitMarks(format, v + 1) : 0;
    if (point || places > 0) {
        const detail::NumberPrefix<double> number = detail::readDouble(digits);
        if (number.outOfRange) sqlError("to_number input is out of range");
        return cvar(places > 0 ? number.value / std::pow(10.0, double(places)) : number.value);
    }
    // Input without a point or "V" places gives an integer. A number too large for int64_t is an
    // error and does not fall back to a double.
    const detail::NumberPrefix<int64_t> number = detail::readInteger(digits);
    if (number.outOfRange) sqlError("to_number input is out of range");
    return cvar(number.value);
}

} // namespace vx::rk::functions
