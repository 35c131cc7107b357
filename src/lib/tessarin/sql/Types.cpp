// SQL type names, their storage types and the conversion of values to a storage type.
#include <cctype>
#include <cmath>
#include <cstdio>

#include "sql/SQL.h"
#include "sql/base/ValueConversion.h"

namespace vx::rk {

using detail::sqlError;
using detail::Token;

cstr SQL::typeName(Parser& parser) {
    cstr name = parser.identifier();
    if (name == "character" && parser.acceptKeyword(Keyword::Varying)) {
        name = "character varying";
    } else if (name == "double" && parser.acceptKeyword(Keyword::Precision)) {
        name = "double precision";
    } else if (name == "timestamp" &&
               (parser.peekKeyword(Keyword::With) || parser.peekKeyword(Keyword::Without))) {
        name += parser.acceptKeyword(Keyword::With) ? " with" : (parser.advance(), " without");
        parser.expectKeyword(Keyword::Time);
        parser.expectKeyword(Keyword::Zone);
        name += " time zone";
    }
    if (parser.peekSymbol("(")) {
        int64_t depth = 0;
        do {
            const Token& t = parser.current();
            if (t.kind == Token::End) sqlError("unterminated type modifier");
            if (detail::isSymbol(t, "("))
                ++depth;
            else if (detail::isSymbol(t, ")"))
                --depth;
            parser.advance();
        } while (depth > 0);
    }
    return name;
}

cstr storageType(cstr name) {
    cstr key;
    for (char c : name) {
        const char lower = char(std::tolower(static_cast<unsigned char>(c)));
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
    if (value.isNull()) return cvar();
    cstr type;
    for (char c : given)
        type.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    if (type.size() == 2 && (type[0] == 'i' || type[0] == 'u') &&
        (type[1] == '1' || type[1] == '2' || type[1] == '4' || type[1] == '8')) {
        const int64_t n = toInteger(value);
        const bool isUnsigned = type[0] == 'u';
        if (isUnsigned && n < 0) sqlError("cannot store a negative value in unsigned column");
        const int width = 8 * (type[1] - '0');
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
        if (std::isfinite(x) && std::fabs(x) > 3.4028234663852886e38)
            sqlError("number is outside the column range: " + type);
        return cvar(double(float(x)));
    }
    if (type == "str") {
        if (value.isString()) return cvar(static_cast<const cstr&>(value));
        return cvar(value.deref().toString());
    }
    if (type == "var") return value;
    sqlError("unsupported Tessarin storage type: " + detail::echoText(given));
}

cvar castValue(const cvar& value, const cstr& type) {
    if (value.isNull()) return cvar();
    if (isInterval(value) && type == "str") return cvar(intervalText(intervalLength(value)));
    return toStorage(value, type);
}

} // namespace vx::rk
