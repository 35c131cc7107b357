// The numeric functions over 64-bit integers and doubles; scale and trailing zeros are read from the
// decimal text of a number.
#include <cmath>
#include <cstdio>
#include <limits>

#include "sql/base/NumberText.h"
#include "sql/functions/FunctionLibrary.h"

namespace vx::rk::functions {

using detail::sqlError;

namespace {

bool isNumber(const cvar& value) {
    return value.isInteger() || value.isFloat();
}

// The common rule: NULL in, NULL out; then every argument must be a number.
bool nullOrChecked(const char* canonical, const Values& args) {
    // The null test covers all arguments before a type is looked at, so mod('x', NULL) is null and
    // not an error.
    if (anyNull(args)) return true;
    for (const cvar& arg : args)
        if (!isNumber(arg)) sqlError(cstr(canonical) + " expects a numeric argument");
    return false;
}

double number(const cvar& value) {
    return toDouble(value);
}

// A float made integral by `round`, or an integer unchanged.
template <class Op> cvar integral(const char* canonical, const Values& args, Op op) {
    if (nullOrChecked(canonical, args)) return cvar();
    // Integers skip the trip through double, which cannot hold every value beyond 2^53 exactly. A
    // float stays a float after rounding.
    if (args[0].isInteger()) return args[0].deref();
    return cvar(op(number(args[0])));
}

// The number of places goes through toInteger and is not type-tested.
cvar scaled(const char* canonical, const Values& args, double (*op)(double)) {
    if (anyNull(args)) return cvar();
    if (!isNumber(args[0])) sqlError(cstr(canonical) + " expects a numeric argument");
    // Shifts the wanted places in front of the point, rounds, and shifts back: round(3.14159, 2)
    // goes 314.159, 314, 3.14. Negative places round to the left of the point: round(1234, -2)
    // goes 12.34, 12, 1200. The result is a double even for an integer.
    const double factor = std::pow(10.0, double(toInteger(args[1])));
    return cvar(op(number(args[0]) * factor) / factor);
}

int64_t trimmedInteger(const cstr& text) {
    const detail::NumberPrefix<int64_t> number = detail::readInteger(text);
    // Text with no leading integer, such as the nan that numericText writes, ends here as well as
    // a number too large for 64 bits.
    if (number.length == 0 || number.outOfRange) sqlError("trim_scale result is outside the integer range");
    return number.value;
}

} // namespace

cvar abs(const cstr&, const Values& args) {
    if (nullOrChecked("abs", args)) return cvar();
    if (args[0].isInteger()) {
        const int64_t n = args[0].deref().i_;
        // The smallest integer has no positive counterpart in 64 bits, so negating it would
        // overflow.
        if (n == std::numeric_limits<int64_t>::min()) sqlError("integer out of range");
        return cvar(n < 0 ? -n : n);
    }
    return cvar(std::fabs(number(args[0])));
}

// std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The second argument,
// if there is one, is the number of places.
cvar round(const cstr&, const Values& args) {
    if (args.size() == 2) return scaled("round", args, [](double x) { return std::round(x); });
    return integral("round", args, [](double x) { return std::round(x); });
}

cvar floor(const cstr&, const Values& args) {
    return integral("floor", args, [](double x) { return std::floor(x); });
}

cvar ceil(const cstr&, const Values& args) {
    return integral("ceil", args, [](double x) { return std::ceil(x); });
}

cvar trunc(const cstr&, const Values& args) {
    if (args.size() == 2) return scaled("trunc", args, [](double x) { return std::trunc(x); });
    return integral("trunc", args, [](double x) { return std::trunc(x); });
}

cvar power(const cstr&, const Values& args) {
    if (nullOrChecked("power", args)) return cvar();
    // Computed in doubles even for two integers, so power(2, 3) is the float 8, and a result too
    // large becomes infinity.
    return cvar(std::pow(number(args[0]), number(args[1])));
}

cvar sqrt(const cstr&, const Values& args) {
    if (nullOrChecked("sqrt", args)) return cvar();
    const double x = number(args[0]);
    if (x < 0) sqlError("sqrt expects a non-negative argument");
    return cvar(std::sqrt(x));
}

cvar mod(const cstr&, const Values& args) {
    if (nullOrChecked("mod", args)) return cvar();
    if (args[0].isInteger() && args[1].isInteger()) {
        const int64_t a = args[0].deref().i_;
        const int64_t b = args[1].deref().i_;
        if (b == 0) sqlError("division by zero in mod");
        // The remainder by -1 is zero for any integer, but the smallest integer % -1 overflows, so
        // it is answered without dividing.
        if (b == -1) return cvar(int64_t(0));
        // The result takes the sign of the dividend, so mod(-7, 3) is -1; fmod follows the same
        // rule for doubles.
        return cvar(a % b);
    }
    const double b = number(args[1]);
    if (b == 0.0) sqlError("division by zero in mod");
    return cvar(std::fmod(number(args[0]), b));
}

cvar sign(const cstr&, const Values& args) {
    if (nullOrChecked("sign", args)) return cvar();
    const double x = number(args[0]);
    return cvar(int64_t(x > 0 ? 1 : x < 0 ? -1 : 0));
}

// Splits the range from low to high into count equal buckets numbered from 1, with 0 before the
// range and count + 1 from its far bound on. For 35 in 0 to 100 with 10 buckets the share is 0.35,
// times 10 is 3.5, so bucket 4. With the bounds swapped the share is 0.65 and the bucket 7.
cvar widthBucket(const cstr&, const Values& args) {
    if (nullOrChecked("width_bucket", args)) return cvar();
    static const char* const notNumbers = "width_bucket operand and bounds must be numbers";
    const double op = number(args[0]);
    const double low = number(args[1]);
    const double high = number(args[2]);
    // NaN fails every ordering test below, so it has to be refused before the bounds are compared.
    if (std::isnan(op) || std::isnan(low) || std::isnan(high)) sqlError(notNumbers);
    const int64_t count = toInteger(args[3]);
    if (count < 1) sqlError("width_bucket count must be positive");
    if (low == high) sqlError("width_bucket bounds must not be equal");
    const bool ascending = low < high;
    if (ascending ? op < low : op > low) return cvar(int64_t(0));
    if (ascending ? op >= high : op <= high) {
        // count + 1 would overflow here.
        if (count == std::numeric_limits<int64_t>::max()) sqlError("integer out of range");
        return cvar(count + 1);
    }
    // Infinite bounds give a share only where their quotient is a number.
    const double share = ascending ? (op - low) / (high - low) : (low - op) / (low - high);
    // An infinite low bound makes the share infinity over infinity, which is NaN; an infinite high
    // bound gives 0 and so bucket 1.
    if (std::isnan(share)) sqlError(notNumbers);
    // A share that rounds up to 1 makes the largest counts' bucket 2^63, which no integer holds.
    const double below = std::floor(share * double(count));
    // The largest double under 2^63 is 2^63 - 1024, so once this passes both the cast and the
    // added 1 fit.
    if (!(below < 9223372036854775808.0)) sqlError("integer out of range");
    return cvar(int64_t(below) + 1);
}

cstr numericText(const cvar& value) {
    const cvar& v = value.deref();
    if (v.isInteger()) return cstr(std::to_string(v.i_));
    if (v.isFloat()) {
        // Handled apart from the digits, so that the words do not depend on how the C library
        // prints these values.
        if (std::isnan(v.d_)) return cstr("nan");
        if (std::isinf(v.d_)) return cstr(v.d_ < 0 ? "-inf" : "inf");
        char text[64];
        // Seventeen significant digits are enough to read the same double back. A whole float
        // prints without a point, so 2.0 becomes 2.
        std::snprintf(text, sizeof text, "%.17g", v.d_);
        return cstr(text);
    }
    if (v.isString()) {
        const cstr& text = static_cast<const cstr&>(v);
        // Text is checked but returned unchanged, so its trailing zeros survive for scale to
        // count. After the number only white space may follow.
        const detail::NumberPrefix<double> number = detail::readDouble(text);
        if (number.length == 0) sqlError("decimal helper expects numeric text");
        if (number.outOfRange || !std::isfinite(number.value))
            sqlError("decimal helper expects finite numeric text");
        for (size_t i = number.length; i < text.size(); ++i)
            if (text[i] != ' ' && (text[i] < '\t' || text[i] > '\r'))
                sqlError("decimal helper expects numeric text");
        return text;
    }
    sqlError("decimal helper expects a numeric or numeric text argument");
}

cstr decimalText(const cvar& value) {
    cstr text = numericText(value);
    // Callers look for a decimal point and count digits, which an exponent would upset, so such
    // numbers are printed again in fixed form. 1e-7 becomes 0.0000001000000000 and then 0.0000001.
    if (text.find_first_of("eE") == cstr::npos) return text;
    // The largest double has 309 digits before the point; with a sign, the point and 16 places it
    // still fits.
    char fixed[512];
    std::snprintf(fixed, sizeof fixed, "%.16f", toDouble(value));
    text = fixed;
    // Zeros are dropped only behind a point, as those of a whole number such as 1000 are part of
    // its value.
    if (text.find('.') != cstr::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

cvar scale(const cstr& name, const Values& args) {
    if (countsAsNull(args[0])) return cvar();
    const cstr text = decimalText(args[0]);
    const size_t point = text.find('.');
    if (point == cstr::npos) return cvar(int64_t(0));
    // Counts digits only, so white space after the number adds nothing: '12.50' has scale 2.
    size_t end = point + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        ++end;
    // min_scale also leaves out the closing zeros, so '12.50' gives 1 and '12.00' gives 0.
    if (name == "min_scale")
        while (end > point + 1 && text[end - 1] == '0')
            --end;
    return cvar(int64_t(end - point - 1));
}

cvar trimScale(const cstr&, const Values& args) {
    if (countsAsNull(args[0])) return cvar();
    cstr text = decimalText(args[0]);
    // Numbers without a point must leave before the zeros are stripped, or 100 would become 1.
    if (text.find('.') == cstr::npos) {
        if (args[0].isInteger()) return args[0].deref();
        return cvar(trimmedInteger(text));
    }
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    // Only zeros stood after the point, so the result is an integer: '3.00' is cut to 3. and then
    // to 3. '2.50' keeps its point and comes back as the float 2.5.
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
        return cvar(trimmedInteger(text));
    }
    if (text.find('.') != cstr::npos) return cvar(detail::readDouble(text).value);
    return cvar(trimmedInteger(text));
}

cvar isFinite(const cstr&, const Values& args) {
    const cvar& v = args[0].deref();
    if (countsAsNull(v)) return cvar();
    // Neither intervals nor integers have an infinite form here, so they need no further test.
    if (isInterval(v) || v.isInteger()) return cvar(true);
    if (v.isFloat()) return cvar(bool(std::isfinite(v.d_)));
    if (v.isString()) {
        const cstr lower = lowerAscii(static_cast<const cstr&>(v));
        if (lower == "infinity" || lower == "+infinity" || lower == "-infinity") return cvar(false);
        // The parsed value is dropped; the call is made for its check of the text, and whatever
        // gets past it counts as finite.
        parseDateTime(static_cast<const cstr&>(v));
        return cvar(true);
    }
    sqlError("isfinite expects numeric, date/time text, or interval");
}

// Unlike isFinite, this takes no text or intervals: anything but a null, a float or an integer is
// an error.
cvar isNan(const cstr&, const Values& args) {
    const cvar& v = args[0].deref();
    if (countsAsNull(v)) return cvar();
    if (v.isFloat()) return cvar(bool(std::isnan(v.d_)));
    if (v.isInteger()) return cvar(false);
    sqlError("isnan expects a numeric argument");
}

} // namespace vx::rk::functions
