// format, quote_literal and quote_ident: SQL text built from values.
#include <algorithm>
#include <string_view>

#include "sql/functions/FunctionLibrary.h"

namespace vx::rk::functions {

using detail::sqlError;

namespace {

// Plain identifiers that quote_ident and %I still quote.
constexpr std::string_view kReservedWords[] = {
    "all",    "and",       "as",     "between", "by",    "case",    "create", "delete", "distinct", "drop",
    "else",   "end",       "except", "exists",  "false", "from",    "full",   "group",  "having",   "in",
    "insert", "intersect", "into",   "is",      "join",  "lateral", "left",   "like",   "limit",    "not",
    "null",   "offset",    "on",     "or",      "order", "right",   "select", "true"};

// The match is exact and lower-case only, which is enough because quoteIdentText asks after
// isPlainIdentifier has refused upper case.
bool isReservedWord(const cstr& text) {
    return std::find(std::begin(kReservedWords), std::end(kReservedWords), std::string_view(text)) !=
           std::end(kReservedWords);
}

} // namespace

// Decides whether a name has the shape to stand without quotes: a1 and _x do, while 1a, Total and
// the empty text do not.
bool isPlainIdentifier(const cstr& text) {
    if (text.empty()) return false;
    const auto lowerOrUnderscore = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
    if (!lowerOrUnderscore(text[0])) return false;
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return lowerOrUnderscore(c) || (c >= '0' && c <= '9'); });
}

// Both tests must pass for the text to come back bare: order is plain but reserved, so it becomes
// "order". Inside the quotes an inner quote is doubled, so a"b becomes "a""b".
cstr quoteIdentText(const cstr& text) {
    if (isPlainIdentifier(text) && !isReservedWord(text)) return text;
    cstr out("\"");
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

cvar quoteLiteral(const cstr&, const Values& args) {
    // A null gives a null result here, not the word NULL that %L writes in format.
    if (countsAsNull(args[0])) return cvar();
    // The engine reads backslashes in string literals as themselves, so only quotes are doubled:
    // the literal reads back as the same text.
    return cvar(detail::quoteLiteral(valueText(args[0])));
}

cvar quoteIdent(const cstr&, const Values& args) {
    if (countsAsNull(args[0])) return cvar();
    return cvar(quoteIdentText(valueText(args[0])));
}

cvar format(const cstr&, const Values& args) {
    if (args.empty()) sqlError("format expects at least 1 argument(s)");
    if (countsAsNull(args[0])) return cvar();
    const cstr pattern = valueText(args[0]);
    cstr out;
    size_t next = 1;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out.push_back(pattern[i]);
            continue;
        }
        // Steps onto the specifier character, which the loop's own increment then passes; a % that
        // ends the pattern is an error.
        if (++i >= pattern.size()) sqlError("unterminated format specifier");
        const char specifier = pattern[i];
        if (specifier == '%') {
            out.push_back('%');
            continue;
        }
        if (next >= args.size()) sqlError("format has too few arguments");
        const cvar& value = args[next++];
        switch (specifier) {
        case 's':
            if (!countsAsNull(value)) out += valueText(value);
            break;
        case 'I':
            if (countsAsNull(value)) sqlError("format %I cannot format NULL");
            out += quoteIdentText(valueText(value));
            break;
        case 'L': out += countsAsNull(value) ? cstr("NULL") : detail::quoteLiteral(valueText(value)); break;
        default: sqlError(cstr("unsupported format specifier: %") + specifier);
        }
    }
    return cvar(std::move(out));
}

} // namespace vx::rk::functions
