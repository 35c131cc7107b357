// The bodies of the scalar SQL functions, by family. Each takes the name it was called under and the
// evaluated arguments in order, and returns a new value; the dispatch table in Functions.cpp maps names
// and argument counts to them.
#pragma once

#include "sql/base/DateTimeValues.h"
#include "sql/base/Intervals.h"
#include "sql/base/Tokens.h"
#include "sql/base/ValueConversion.h"
#include "sql/base/ValueOperators.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx::rk::functions {

using Values = CVector<cvar>;
using Body = cvar (*)(const cstr& name, const Values& args);

// Shared argument helpers.
bool anyNull(const Values& args);
cstr lowerAscii(cstr text);

// Strings.
cvar lower(const cstr& name, const Values& args);
cvar upper(const cstr& name, const Values& args);
cvar trim(const cstr& name, const Values& args);
cvar substring(const cstr& name, const Values& args);
cvar replace(const cstr& name, const Values& args);
cvar overlay(const cstr& name, const Values& args);
cvar translate(const cstr& name, const Values& args);
cvar initcap(const cstr& name, const Values& args);
cvar ascii(const cstr& name, const Values& args);
cvar chr(const cstr& name, const Values& args);
cvar position(const cstr& name, const Values& args);
cvar concat(const cstr& name, const Values& args);
cvar left(const cstr& name, const Values& args);
cvar right(const cstr& name, const Values& args);
cvar repeat(const cstr& name, const Values& args);
cvar reverse(const cstr& name, const Values& args);
cvar pad(const cstr& name, const Values& args);
cvar splitPart(const cstr& name, const Values& args);
cvar startsWith(const cstr& name, const Values& args);
cvar md5(const cstr& name, const Values& args);
// The RFC 1321 digest of the bytes as 32 lower-case hexadecimal digits.
cstr md5Hex(const cstr& bytes);

// Format and quoting.
cvar format(const cstr& name, const Values& args);
cvar quoteLiteral(const cstr& name, const Values& args);
cvar quoteIdent(const cstr& name, const Values& args);
bool isPlainIdentifier(const cstr& text);
cstr quoteIdentText(const cstr& text);

// Regular expressions.
cvar regexpReplace(const cstr& name, const Values& args);
cvar regexpMatch(const cstr& name, const Values& args);
cvar regexpMatches(const cstr& name, const Values& args);
cvar regexpSplitToArray(const cstr& name, const Values& args);

// JSON, types and comparison.
cvar buildArray(const cstr& name, const Values& args);
cvar buildObject(const cstr& name, const Values& args);
cvar extractPath(const cstr& name, const Values& args);
cvar jsonTypeof(const cstr& name, const Values& args);
cvar pgTypeof(const cstr& name, const Values& args);
cvar greatestOrLeast(const cstr& name, const Values& args);

// Numbers.
cvar abs(const cstr& name, const Values& args);
cvar round(const cstr& name, const Values& args);
cvar floor(const cstr& name, const Values& args);
cvar ceil(const cstr& name, const Values& args);
cvar trunc(const cstr& name, const Values& args);
cvar power(const cstr& name, const Values& args);
cvar sqrt(const cstr& name, const Values& args);
cvar mod(const cstr& name, const Values& args);
cvar sign(const cstr& name, const Values& args);
cvar widthBucket(const cstr& name, const Values& args);
cvar scale(const cstr& name, const Values& args);
cvar trimScale(const cstr& name, const Values& args);
cvar isFinite(const cstr& name, const Values& args);
cvar isNan(const cstr& name, const Values& args);
cstr numericText(const cvar& value);
cstr decimalText(const cvar& value);

// Dates, times and intervals.
cvar extract(const cstr& name, const Values& args);
cvar dateTrunc(const cstr& name, const Values& args);
cvar dateBin(const cstr& name, const Values& args);
cvar makeDate(const cstr& name, const Values& args);
cvar makeTime(const cstr& name, const Values& args);
cvar makeTimestamp(const cstr& name, const Values& args);
cvar makeInterval(const cstr& name, const Values& args);
cvar age(const cstr& name, const Values& args);

// to_char, to_number and to_text.
cvar toText(const cstr& name, const Values& args);
cvar toChar(const cstr& name, const Values& args);
cvar toNumber(const cstr& name, const Values& args);

} // namespace vx::rk::functions
