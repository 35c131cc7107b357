// Conversions of SQL values: to integers and doubles, to a column's storage type and by CAST, and the
// storage type names of values.
#include "sql/base/ValueConversion.h"

#include <cctype>
#include <cmath>
#include <utility>

#include "sql/base/Intervals.h"
#include "sql/base/NumberText.h"
#include "sql/base/Tokens.h"

namespace vx::rk {

using detail::sqlError;

// The value a reference refers to, one level deep.
const cvar& oneLevel(const cvar& value) {
    // A reference to another reference comes back still tagged Reference, so valueTypeName calls
    // it "var" and toInteger rejects it.
    return value.tag() == cvar::Reference ? *value.ref_ : value;
}

// The name follows the tag and not the size of the value: the integer 5 is "i8", never a narrower
// type.
cstr valueTypeName(const cvar& value) {
    switch (oneLevel(value).tag()) {
    case cvar::Bool: return "i1";
    case cvar::Integer: return "i8";
    case cvar::Float: return "f8";
    case cvar::String:
    case cvar::Symbol: return "str";
    default: return "var";
    }
}

int64_t toInteger(const cvar& given) {
    const cvar& value = oneLevel(given);
    switch (value.tag()) {
    case cvar::Bool: return value.b_ ? 1 : 0;
    case cvar::Integer: return value.i_;
    case cvar::Float: {
        const double x = value.d_;
        // The bounds are uneven because -2^63 is an exact double while 2^63 - 1 is not; the first
        // double too large is 2^63 itself. The test must come before the cast, which is undefined
        // for values out of range.
        if (!std::isfinite(x) || x < -9223372036854775808.0 || x >= 9223372036854775808.0)
            sqlError("number is outside the integer range");
        // The fraction is cut toward zero: 2.9 gives 2 and -2.9 gives -2.
        return int64_t(x);
    }
    case cvar::String: {
        const cstr& text = static_cast<const cstr&>(value);
        cstr lower;
        for (char c : text)
            lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        // The words are matched in any case, but only without blanks around them.
        if (lower == "true") return 1;
        if (lower == "false") return 0;
        const detail::NumberPrefix<int64_t> number = detail::readInteger(text);
        // The number must reach the end of the text: "  12" gives 12, while "12 ", "1.5" and an
        // empty text fail. A Float of 1.5, by contrast, converts to 1 above.
        if (!number.whole(text)) sqlError("cannot convert string to integer: " + detail::echoText(text));
        return number.value;
    }
    default: sqlError("cannot convert value to integer");
    }
}

double toDouble(const cvar& given) {
    const cvar& value = given.deref();
    switch (value.tag()) {
    case cvar::Bool: return value.b_ ? 1.0 : 0.0;
    case cvar::Integer: return double(value.i_);
    case cvar::Float: return value.d_;
    case cvar::String: {
        const cstr& text = static_cast<const cstr&>(value);
        const detail::NumberPrefix<double> number = detail::readDouble(text);
        // Stricter than a number token in a statement: "1e" reads as 1 with length 1 of 2 and
        // fails here, as does "1e400", which is out of range.
        if (!number.whole(text))
            sqlError("cannot convert string to floating point: " + detail::echoText(text));
        return number.value;
    }
    default: sqlError("cannot convert value to floating point");
    }
}

cstr storageType(cstr name) {
    cstr key;
    for (char c : name) {
        const char lower = char(std::tolower(static_cast<unsigned char>(c)));
        // Runs of spaces shrink to one, so "DOUBLE   PRECISION" finds "double precision". The
        // lookup is otherwise exact, and a name with a length such as "varchar(10)" has no entry.
        if (lower == ' ' && !key.empty() && key.back() == ' ') continue;
        key.push_back(lower);
    }
    static const struct {
        const char* name;
        const char* storage;
    } table[] = {
        {"smallint", "i2"},
        {"int2", "i2"},
        {"int", "i4"},
        {"integer", "i4"},
        {"int4", "i4"},
        {"serial", "i4"},
        {"serial4", "i4"},
        {"bigint", "i8"},
        {"int8", "i8"},
        {"bigserial", "i8"},
        {"serial8", "i8"},
        {"real", "f4"},
        {"float4", "f4"},
        {"double precision", "f8"},
        {"float8", "f8"},
        {"numeric", "f8"},
        {"decimal", "f8"},
        {"text", "str"},
        {"varchar", "str"},
        {"character varying", "str"},
        {"char", "str"},
        {"character", "str"},
        {"uuid", "str"},
        {"date", "str"},
        {"time", "str"},
        {"timestamp", "str"},
        {"timestamp with time zone", "str"},
        {"timestamp without time zone", "str"},
        {"boolean", "i1"},
        {"bool", "i1"},
        {"json", "var"},
        {"jsonb", "var"},
        {"var", "var"},
        {"cvar", "var"},
    };
    for (const auto& entry : table)
        if (key == entry.name) return entry.storage;
    sqlError("unsupported SQL type: " + detail::echoText(key));
}

cvar toStorage(const cvar& value, const cstr& given) {
    // Null passes for every type, and before the type name is looked at, so even an unknown type
    // raises no error for it.
    if (value.isNull()) return cvar();
    cstr type;
    for (char c : given)
        type.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    if (type.size() == 2 && (type[0] == 'i' || type[0] == 'u') &&
        (type[1] == '1' || type[1] == '2' || type[1] == '4' || type[1] == '8')) {
        const int64_t n = toInteger(value);
        const bool isUnsigned = type[0] == 'u';
        if (isUnsigned && n < 0) sqlError("cannot store a negative value in unsigned column");
        // The digit counts bytes: "i2" gives 16 bits and the range -32768 to 32767, "u1" gives 8
        // bits and 0 to 255.
        const int width = 8 * (type[1] - '0');
        // At 64 bits toInteger has already checked the range, and the shifts below would not fit
        // an int64_t. A "u8" column therefore ends at the largest int64_t.
        if (width < 64) {
            const int64_t low = isUnsigned ? 0 : -(int64_t(1) << (width - 1));
            const int64_t high = isUnsigned ? (int64_t(1) << width) - 1 : (int64_t(1) << (width - 1)) - 1;
            if (n < low || n > high) sqlError("number is outside the column range: " + type);
        }
        return cvar(n);
    }
    if (type == "f4" || type == "f8") {
        const double x = toDouble(value);
        if (type == "f8") return cvar(x);
        // The limit is the largest finite float. Infinities and NaN are let through, as a float
        // can hold them.
        if (std::isfinite(x) && std::fabs(x) > 3.4028234663852886e38)
            sqlError("number is outside the column range: " + type);
        // Going through float rounds to the precision the column keeps: 0.1 is stored as about
        // 0.10000000149.
        return cvar(double(float(x)));
    }
    if (type == "str") {
        if (value.isString()) return cvar(static_cast<const cstr&>(value));
        return cvar(value.deref().toString());
    }
    if (type == "var") return value;
    sqlError("unsupported Tessarin storage type: " + detail::echoText(given));
}

// Unlike toStorage, an unknown type name raises no error here but gives the default conversion.
// "f4" is grouped with the integer types under ToNumber, so code that cares about floats must also
// look at the type.
OperandConversion OperandConversion::to(const cstr& given) {
    cstr type;
    for (char c : given)
        type.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    static const char* const numbers[] = {"i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8", "f4"};
    for (const char* code : numbers)
        if (type == code) return {ToNumber, type};
    if (type == "f8") return {ToDouble, type};
    if (type == "str") return {ToText, type};
    return {};
}

bool OperandConversion::keeps(const cstr& columnType) const {
    if (kind == None) return true;
    const OperandConversion column = to(columnType);
    // A column of any value, or values of the tag its storage type gives them.
    if (column.kind == None) return false;
    // "f4" has the kind ToNumber, so the kind alone would make its values count as integers.
    const bool floats = column.kind == ToDouble || column.type == "f4";
    return !changesTag(column.kind == ToText ? cvar::String : floats ? cvar::Float : cvar::Integer);
}

bool OperandConversion::converts(cvar value, cvar& out) const {
    if (!changes(value)) {
        out = std::move(value);
        return true;
    }
    try {
        // A failed conversion throws before the assignment, so out keeps its earlier value when
        // false is returned. Only CError is caught; other exceptions pass on to the caller.
        out = converted(value);
    } catch (const CError&) {
        return false;
    }
    return true;
}

cvar castValue(const cvar& value, const cstr& type) {
    if (value.isNull()) return cvar();
    // Intervals are caught before toStorage, which would write them with the general toString. The
    // type is compared as given, so only a lowercase "str" takes this path.
    if (isInterval(value) && type == "str") return cvar(intervalText(intervalLength(value)));
    return toStorage(value, type);
}

} // namespace vx::rk
